// CMlzCoder: the masked-LZ coder of the floating-point difference data.
//
// An LZW-style dictionary coder with growing code width (9 to 15 bits) in
// which every input byte carries a mask: the number (1..8) of its leading
// bits that matter. A dictionary string matches the input when it agrees with
// it in those bits, so the decoder may reproduce bytes that differ from the
// input in the bits that did not matter; the caller discards them.
//
// Codes: 0..255 the single bytes, 256 reset, 257 freeze (never emitted by the
// encoder; the decoder honours it), 258.. dictionary strings;
// 2^codeWidth - 1 (`growCode`) announces the next code width. At 15 bits the table is reset (code 256) instead of
// growing.
//
// Contract
// - The dictionary lives across calls: each encode adds the entries that
//   decoding its output adds on the other side. An attempt that the caller
//   does not use is undone with RestoreState (after SaveState before it).
// - Encode(bytes, masks, count, out, bitLimit): masks[i] in 1..8 (values
//   outside are taken as 8). Writes the code bits, most significant first,
//   into `out`, which must hold ceil(bitLimit / 8) + 8 bytes. Returns the
//   number of code bits, or `bitLimit` when the code would be longer than
//   bitLimit bits (encoding stops there; the dictionary then holds part of the
//   attempt and must be restored). A count of 0 produces nothing.
// - Decode(out, count, reader): reads codes from `reader` until `count` bytes
//   are produced. Never writes outside out[0 .. count-1]. The result's
//   `produced` is the number of bytes the codes stand for: `count` for a
//   well-formed block, less when the codes end early or name no string (a
//   code above the next free code, or a code equal to it with no string
//   before it since the last reset), more when the last string was longer
//   than the bytes still expected. Code 257 (freeze, which this encoder never
//   emits) sets `frozen`: from then on a string read adds no entry, except a
//   code equal to the next free code, which still defines itself (the
//   previous string and its first byte). A reset (code 256 or 32767, or
//   Reset()) clears `frozen`. Entries beyond code 32766, which no code can
//   read, are not stored.
// - SaveState/RestoreState cost what the attempt changed, except when the
//   attempt reset the table (then one full copy, about 1.7 MB).
// - The dictionary, hash table and saved copy are allocated once, at
//   construction (about 3.4 MB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CBitReader;

struct MlzEntry {
    int32_t code = -1;    // this entry's code, -1 when unused
    int32_t parent = -1;  // code of the string without its last byte
    uint8_t byte = 0;     // last byte of the string
    int32_t length = 0;   // length of the string in bytes
};

struct MlzDecodeResult {
    size_t produced = 0;  // bytes the decoded codes stand for
    size_t bitsRead = 0;  // code bits consumed
};

class CMlzCoder {
public:
    static constexpr int kTableSize = 35023;  // dictionary entries and hash buckets (prime)
    static constexpr int kSlots = 8;          // slot 0: full byte; slot k: top k bits
    static constexpr int kResetCode = 256;
    static constexpr int kFreezeCode = 257;
    static constexpr int kFirstCode = 258;
    static constexpr int kMaxWidth = 15;

    CMlzCoder();

    void Reset();
    void SaveState();
    void RestoreState();

    size_t Encode(const uint8_t* bytes, const uint8_t* masks, size_t count, uint8_t* out,
                  size_t bitLimit);
    MlzDecodeResult Decode(uint8_t* out, size_t count, CBitReader& reader);

    int CodeWidth() const { return state_.codeWidth; }
    int NextCode() const { return state_.nextCode; }
    int TableLimit() const { return state_.tableLimit; }
    int GrowCode() const { return state_.growCode; }
    bool Frozen() const { return state_.frozen != 0; }

private:
    struct Values {
        int codeWidth = 9;
        int tableLimit = 512;
        int growCode = 511;
        int nextCode = kFirstCode;
        int frozen = 0;
    };
    struct Match {
        int32_t code;
        int32_t length;
    };

    // Stores an entry; `index` also enters it into the hash table (the
    // decoder leaves that to indexPending, should it ever encode).
    void AddEntry(int32_t code, int32_t parent, uint8_t byte, int32_t length, bool index);
    // Decoder: entry nextCode = the string of `parent` and the byte `first`.
    void AddNextEntry(int32_t parent, uint8_t first);
    void IndexEntry(int32_t code, int32_t parent, uint8_t byte, bool log);
    void IndexPending();
    int FindChildren(int32_t parent, uint8_t value, int maskBits, int32_t* children) const;
    Match LongestMatch(size_t position);
    int32_t EntryLength(int32_t code) const;
    uint8_t FirstByte(int32_t code) const;
    // Writes the string of `code` at out[at..], within out[0 .. capacity-1];
    // returns its length.
    size_t WriteString(int32_t code, uint8_t* out, size_t at, size_t capacity) const;

    std::vector<MlzEntry> dict_;
    std::vector<int32_t> hash_;  // kTableSize buckets of kSlots slots
    Values state_;
    static constexpr int32_t kAllIndexed = INT32_MAX;
    int32_t unindexedFrom_ = kAllIndexed;  // entries from here on are not in hash_
    // Saved copy: the values, plus either a log of the entries and slots
    // filled since SaveState or (after a reset in between) full copies.
    void UndoLog(std::vector<MlzEntry>& dict, std::vector<int32_t>& hash);
    Values savedState_;
    int32_t savedUnindexedFrom_ = kAllIndexed;
    bool logging_ = false;    // a saved state exists
    bool savedFull_ = false;  // savedDict_/savedHash_ hold it
    std::vector<int32_t> entryLog_;
    std::vector<size_t> slotLog_;
    std::vector<MlzEntry> savedDict_;
    std::vector<int32_t> savedHash_;

    // Encoder input of the current call.
    const uint8_t* inBytes_ = nullptr;
    const uint8_t* inMasks_ = nullptr;
    size_t inCount_ = 0;
    std::vector<Match> stack_;  // depth-first search of the longest match
};
