#include "codec/tools/mlz_coder.h"

#include <algorithm>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

namespace {

constexpr int kMaxCode = 32767;  // codes above this never name a string
constexpr int kMaxChildren = 4;  // matching children followed per level

// Keeps the top `bits` (1..8) bits of a byte.
inline uint8_t TopBits(uint8_t value, int bits)
{
    return static_cast<uint8_t>(value & (0xFF00u >> bits));
}

inline int ClampMask(uint8_t mask)
{
    return (mask >= 1 && mask <= 8) ? mask : 8;
}

// First bucket and step of the probe sequence of (parent, value).
inline void ProbeStart(int32_t parent, uint8_t value, int& h, int& step)
{
    h = static_cast<int>((static_cast<uint32_t>(parent) ^ (static_cast<uint32_t>(value) << 7)) %
                         CMlzCoder::kTableSize);
    step = (h == 0) ? 1 : CMlzCoder::kTableSize - h;
}

inline int ProbeNext(int h, int step)
{
    h -= step;
    if (h < 0)
        h += CMlzCoder::kTableSize;
    return h;
}

}  // namespace

CMlzCoder::CMlzCoder()
    : dict_(kTableSize),
      hash_(static_cast<size_t>(kTableSize) * kSlots, -1),
      savedDict_(kTableSize),
      savedHash_(static_cast<size_t>(kTableSize) * kSlots, -1)
{
    stack_.reserve(256);
}

// The saved copy is kept as a log of what changed since SaveState: between
// a save and a restore the dictionary and the hash table only gain entries
// and slots (a free entry or slot is filled), so restoring empties what the
// log names. Only a reset in between needs the full copy, which is then
// taken once, just before the reset, and brought back to the saved state.
void CMlzCoder::Reset()
{
    if (logging_ && !savedFull_) {
        savedDict_ = dict_;
        savedHash_ = hash_;
        UndoLog(savedDict_, savedHash_);
        savedFull_ = true;
    }
    std::fill(dict_.begin(), dict_.end(), MlzEntry{});
    std::fill(hash_.begin(), hash_.end(), -1);
    unindexedFrom_ = kAllIndexed;
    state_ = Values{};
}

// The decoder adds entries without indexing them (it never searches); an
// encoding that follows on the same dictionary first indexes them, in code
// order, as the encoder would have added them.
void CMlzCoder::IndexPending()
{
    const bool log = logging_ && !savedFull_;
    for (int32_t code = unindexedFrom_; code < state_.nextCode; ++code) {
        const MlzEntry& e = dict_[static_cast<size_t>(code)];
        if (e.code == code)
            IndexEntry(code, e.parent, e.byte, log);
    }
    unindexedFrom_ = kAllIndexed;
}

void CMlzCoder::SaveState()
{
    savedState_ = state_;
    savedUnindexedFrom_ = unindexedFrom_;
    logging_ = true;
    savedFull_ = false;
    entryLog_.clear();
    slotLog_.clear();
}

void CMlzCoder::RestoreState()
{
    if (!logging_)
        return;
    if (savedFull_) {
        dict_ = savedDict_;
        hash_ = savedHash_;
    } else {
        UndoLog(dict_, hash_);
    }
    state_ = savedState_;
    unindexedFrom_ = savedUnindexedFrom_;
}

void CMlzCoder::UndoLog(std::vector<MlzEntry>& dict, std::vector<int32_t>& hash)
{
    for (int32_t code : entryLog_)
        dict[static_cast<size_t>(code)] = MlzEntry{};
    for (size_t slot : slotLog_)
        hash[slot] = -1;
    entryLog_.clear();
    slotLog_.clear();
}

void CMlzCoder::AddEntry(int32_t code, int32_t parent, uint8_t byte, int32_t length, bool index)
{
    MlzEntry& e = dict_[static_cast<size_t>(code)];
    e.code = code;
    e.parent = parent;
    e.byte = byte;
    e.length = length;
    const bool log = logging_ && !savedFull_;
    if (log)
        entryLog_.push_back(code);
    if (!index) {
        unindexedFrom_ = std::min(unindexedFrom_, code);
        return;
    }
    IndexEntry(code, parent, byte, log);
}

void CMlzCoder::IndexEntry(int32_t code, int32_t parent, uint8_t byte, bool log)
{
    // Slot 0 finds the entry by its full byte, slot k by the top k bits.
    for (int k = 0; k < kSlots; ++k) {
        const uint8_t value = (k == 0) ? byte : TopBits(byte, k);
        int h, step;
        ProbeStart(parent, value, h, step);
        for (int probes = 0; probes < kTableSize; ++probes) {
            const size_t index = static_cast<size_t>(h) * kSlots + k;
            if (hash_[index] == -1) {
                hash_[index] = code;
                if (log)
                    slotLog_.push_back(index);
                break;
            }
            h = ProbeNext(h, step);
        }
    }
}

// Children of `parent` whose byte agrees with `value` in its top `maskBits`
// bits, at most kMaxChildren, in probe order. Returns how many were found.
int CMlzCoder::FindChildren(int32_t parent, uint8_t value, int maskBits, int32_t* children) const
{
    const uint8_t v = TopBits(value, maskBits);
    const int slotIndex = maskBits % kSlots;
    int found = 0;
    int h, step;
    ProbeStart(parent, v, h, step);
    for (int probes = 0; probes < kTableSize; ++probes) {
        const int32_t code = hash_[static_cast<size_t>(h) * kSlots + slotIndex];
        if (code == -1)
            break;
        const MlzEntry& e = dict_[static_cast<size_t>(code)];
        if (e.parent == parent && TopBits(e.byte, maskBits) == v) {
            children[found++] = code;
            if (found == kMaxChildren)
                break;
        }
        h = ProbeNext(h, step);
    }
    return found;
}

int32_t CMlzCoder::EntryLength(int32_t code) const
{
    return code < kFirstCode ? 1 : dict_[static_cast<size_t>(code)].length;
}

// The longest dictionary string that matches the input from `position`,
// starting with the input byte there. The search follows up to four matching
// children per level, depth first in probe order; a later string replaces an
// earlier one only when strictly longer. The last input byte is never taken
// into a longer string (a string may end at the last byte but one).
CMlzCoder::Match CMlzCoder::LongestMatch(size_t position)
{
    Match best{inBytes_[position], 1};
    stack_.clear();
    stack_.push_back(best);
    while (!stack_.empty()) {
        const Match node = stack_.back();
        stack_.pop_back();
        if (node.length > best.length)
            best = node;
        const size_t last = position + static_cast<size_t>(node.length) - 1;  // node's last byte
        if (last + 2 >= inCount_)
            continue;
        int32_t children[kMaxChildren];
        const int n = FindChildren(node.code, inBytes_[last + 1], ClampMask(inMasks_[last + 1]),
                                   children);
        for (int i = n - 1; i >= 0; --i)
            stack_.push_back(Match{children[i], EntryLength(children[i])});
    }
    return best;
}

size_t CMlzCoder::Encode(const uint8_t* bytes, const uint8_t* masks, size_t count, uint8_t* out,
                         size_t bitLimit)
{
    if (count == 0)
        return 0;
    if (unindexedFrom_ != kAllIndexed)
        IndexPending();
    inBytes_ = bytes;
    inMasks_ = masks;
    inCount_ = count;

    CBitWriter writer;
    writer.Start(out, (bitLimit + 7) / 8 + 8);
    size_t bits = 0;
    auto emit = [&](int32_t code) {
        const unsigned width = static_cast<unsigned>(state_.codeWidth);
        if (bits + width > bitLimit)
            return false;
        writer.WriteBits(static_cast<uint32_t>(code), width);
        bits += width;
        return true;
    };

    size_t position = 0;
    for (;;) {
        const Match m = LongestMatch(position);
        if (!emit(m.code))
            return bitLimit;
        position += static_cast<size_t>(m.length);
        if (position >= count)
            break;
        if (state_.nextCode + 1 >= state_.growCode) {
            if (state_.tableLimit > kMaxCode) {
                if (!emit(kResetCode))
                    return bitLimit;
                Reset();
                continue;
            }
            if (!emit(state_.growCode))
                return bitLimit;
            state_.tableLimit *= 2;
            state_.codeWidth += 1;
            state_.growCode = state_.tableLimit - 1;
        }
        AddEntry(state_.nextCode, m.code, bytes[position], m.length + 1, true);
        state_.nextCode += 1;
    }
    writer.Finish();
    return bits;
}

uint8_t CMlzCoder::FirstByte(int32_t code) const
{
    for (int steps = 0; code >= kFirstCode && steps <= kMaxCode; ++steps)
        code = dict_[static_cast<size_t>(code)].parent;
    return static_cast<uint8_t>(code & 0xFF);
}

size_t CMlzCoder::WriteString(int32_t code, uint8_t* out, size_t at, size_t capacity) const
{
    const size_t length = static_cast<size_t>(EntryLength(code));
    // Back to front: the entry's byte is the last one, then its parents'.
    size_t pos = at + length;
    while (pos > at) {
        --pos;
        const uint8_t b = code < kFirstCode ? static_cast<uint8_t>(code) : dict_[static_cast<size_t>(code)].byte;
        if (pos < capacity)
            out[pos] = b;
        if (code < kFirstCode)
            break;
        code = dict_[static_cast<size_t>(code)].parent;
    }
    return length;
}

// Entries from code 32767 on can never be read (15-bit codes, 32767 resets),
// so a dictionary that is not reset in time stops growing there instead of
// running past its records; the codes it can name decode the same.
void CMlzCoder::AddNextEntry(int32_t parent, uint8_t first)
{
    if (state_.nextCode >= kMaxCode)
        return;
    AddEntry(state_.nextCode, parent, first, EntryLength(parent) + 1, false);
    state_.nextCode += 1;
}

MlzDecodeResult CMlzCoder::Decode(uint8_t* out, size_t count, CBitReader& reader)
{
    MlzDecodeResult result;
    const uint64_t startBits = reader.BitPosition();
    int32_t prev = -1;
    size_t produced = 0;

    while (produced < count) {
        if (reader.BitsLeft() < static_cast<uint64_t>(state_.codeWidth))
            break;  // the codes end before the block is complete
        const int32_t code = static_cast<int32_t>(reader.ReadBits(static_cast<unsigned>(state_.codeWidth)));
        if (code == kResetCode || code == kMaxCode) {
            Reset();
            prev = -1;
            continue;
        }
        if (code == kFreezeCode) {
            // Freeze: the strings read from here on add no entries (until
            // the next reset), except the one a code names while it is
            // being defined (below).
            state_.frozen = 1;
            continue;
        }
        if (code == state_.growCode) {
            if (state_.codeWidth >= kMaxWidth)
                break;
            state_.codeWidth += 1;
            state_.tableLimit *= 2;
            state_.growCode = state_.tableLimit - 1;
            continue;
        }
        if (code < state_.nextCode) {
            const uint8_t first = FirstByte(code);
            produced += WriteString(code, out, produced, count);
            if (!state_.frozen && prev >= 0)
                AddNextEntry(prev, first);
            prev = code;
        } else {
            // The code being defined right now: the previous string followed
            // by its own first byte. A code beyond it names no string.
            if (code != state_.nextCode || prev < 0)
                break;
            const uint8_t first = FirstByte(prev);
            produced += WriteString(prev, out, produced, count);
            if (produced < count)
                out[produced] = first;
            produced += 1;
            AddNextEntry(prev, first);
            prev = code;
        }
    }
    result.produced = produced;
    result.bitsRead = static_cast<size_t>(reader.BitPosition() - startBits);
    return result;
}
