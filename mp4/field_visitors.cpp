// Reading, writing, sizing and dumping a field list.
#include "mp4/field_visitors.h"

#include <algorithm>
#include <limits>
#include <ostream>

#include "mp4/box.h"
#include "mp4/box_io.h"
#include "mp4/box_reader.h"
#include "mp4/descriptors.h"

namespace NAlsImf {

using namespace boxio;

// Runs one field list against different visitors, so that reading, writing, sizing and dumping
// share a single description of the layout. Each entry point builds its visitor, hands it to the
// list and, when sizing, returns the total. Reader fills members in list order, which lets the
// list branch on fields it has just visited. Writer and Sizer must agree on the bytes of every
// field kind, so a change to one needs the same change in the other. Sizing also refreshes the
// sizes stored in nested boxes and descriptors and therefore comes before writing. Failures are
// raised as status codes for the caller to catch.
FieldVisitor::~FieldVisitor() = default;

// Treats the integer as one bit field of 8 * bytes bits. With 4 bytes, writing 0x100000000 raises
// kSizeOverflow instead of dropping the top bit.
void FieldVisitor::Sized(FieldName name, uint64_t& value, unsigned bytes) {
    Packed({BitField{name, 8 * bytes, IntRef(&value), 1, 0, Shown::kNumber, Overflow::kRefuse}});
}

namespace {

constexpr int64_t kMax32 = 0xFFFFFFFFll;

// ---------------------------------------------------------------- values

uint64_t Load(const IntRef& ref, unsigned index) {
    return std::visit(
        [index](auto p) -> uint64_t {
            if constexpr (std::is_pointer_v<decltype(p)>) {
                // Signed members are sign-extended: an int16_t of -1 becomes 64 one bits. Masked
                // to 16 bits it is written as 0xFFFF, but under kRefuse the extra bits count as
                // overflow.
                return uint64_t(p[index]);
            } else {
                return 0;
            }
        },
        ref);
}

void Store(const IntRef& ref, unsigned index, uint64_t value) {
    std::visit(
        [index, value](auto p) {
            if constexpr (std::is_pointer_v<decltype(p)>) {
                using T = std::remove_pointer_t<decltype(p)>;
                if constexpr (std::is_same_v<T, bool>) {
                    p[index] = value != 0;
                } else {
                    // Keeps only the low bits that fit the member, so a field must not be declared
                    // wider than the member that receives it.
                    p[index] = T(value);
                }
            }
        },
        ref);
}

// Fields without a member, such as reserved bits, still occupy their width in the group.
bool HasMember(const IntRef& ref) { return !std::holds_alternative<std::monostate>(ref); }

unsigned TotalBits(std::initializer_list<BitField> fields) {
    unsigned bits = 0;
    for (const BitField& f : fields) bits += f.bits * f.count;
    return bits;
}

// Shifting a 64-bit value by 64 is undefined, so full width is a case of its own. Five bits give
// 31.
uint64_t Mask(unsigned bits) { return bits >= 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1; }

// The largest count a field of `bytes` bytes holds.
uint64_t CountLimit(unsigned bytes) { return bytes >= 8 ? ~uint64_t(0) : Mask(8 * bytes); }

// A packed group's bytes, most significant bit first.
class BitBuffer {
public:
    // Rounds up to whole bytes. The zero fill matters because Put only ever sets bits and leaves
    // the others as they are.
    explicit BitBuffer(unsigned bits) : bytes_((bits + 7) / 8, 0) {}
    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return bytes_.size(); }

    // Reads on from the last position, across byte borders. From 0x01 0x5F, taking 10, 1 and 5
    // bits gives 5, 0 and 31.
    uint64_t Take(unsigned bits) {
        uint64_t v = 0;
        for (unsigned i = 0; i < bits; ++i, ++at_) v = (v << 1) | ((bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u);
        return v;
    }
    // Bits of v above the given width are ignored. The position is shared with Take, so one buffer
    // serves either reading or writing, not both in turn.
    void Put(uint64_t v, unsigned bits) {
        for (unsigned i = bits; i-- > 0; ++at_) {
            if ((v >> i) & 1u) bytes_[at_ / 8] = uint8_t(bytes_[at_ / 8] | (0x80u >> (at_ % 8)));
        }
    }

private:
    std::vector<uint8_t> bytes_;
    size_t at_ = 0;
};

void WriteBoxList(CBaseStream& s, CBoxVector& boxes) {
    for (auto& child : boxes) {
        if (!child->Write(s)) {
            Raise(child->lastError != 0 ? Mp4Status(child->lastError) : Mp4Status::kShortWrite);
        }
    }
}

// Not a plain sum: UpdateSize recomputes and stores the size of each child, which the later write
// relies on.
int64_t SumOfBoxSizes(CBoxVector& boxes) {
    int64_t sum = 0;
    for (auto& child : boxes) {
        const int64_t size = child->UpdateSize();
        if (size < 0) Raise(Mp4Status::kBadBoxEnd);
        sum = AddSize(sum, size, Mp4Status::kBadBoxEnd);
    }
    return sum;
}

// Zero count bytes means the file holds no count, so nothing limits the list. With one byte, 255
// entries pass and 256 raise the given code.
void CheckCount(uint64_t count, unsigned bytes, Mp4Status tooMany) {
    if (bytes > 0 && count > CountLimit(bytes)) Raise(tooMany);
}

// ---------------------------------------------------------------- reader

class Reader : public FieldVisitor {
public:
    // The end is an absolute stream position, not a length. The box is null when the list belongs
    // to a descriptor.
    Reader(CBaseStream& stream, int64_t end, CBox* box) : s_(stream), end_(end), box_(box) {}

    void Packed(std::initializer_list<BitField> fields) override {
        BitBuffer buffer(TotalBits(fields));
        ReadExact(s_, buffer.Data(), buffer.Size());
        for (const BitField& f : fields) {
            for (unsigned i = 0; i < f.count; ++i) {
                // Taken even when there is no member to store it in, since the following fields
                // would otherwise start at the wrong bit.
                const uint64_t v = buffer.Take(f.bits);
                if (HasMember(f.value)) Store(f.value, i, v);
            }
        }
    }
    void String(FieldName, std::string& value) override { value = ReadString(s_, Remaining()); }
    void LastString(FieldName, std::string& value) override { value = ReadString(s_, end_ - Tell(s_)); }
    void OptionalString(FieldName, std::string& value) override {
        // Cleared first so that a missing string leaves the member empty. Writer and Sizer in turn
        // leave an empty string out altogether.
        value.clear();
        if (Remaining() > 0) value = ReadString(s_, Remaining());
    }
    void Absent(FieldName, IntRef value) override { Store(value, 0, 0); }
    void Absent(FieldName, std::string& value) override { value.clear(); }
    void Rest(FieldName, std::vector<uint8_t>& bytes) override {
        const int64_t left = Remaining();
        // Refused before ReadBlock is asked for the bytes, which caps this field at 32-bit sizes.
        if (left > kMax32) Raise(Mp4Status::kBadBoxEnd);
        ReadBlock(s_, uint64_t(left), bytes);
    }
    void ZeroPadding() override {
        uint8_t chunk[256];
        for (int64_t left = Remaining(); left > 0;) {
            // A fixed buffer keeps memory use independent of the padding length: 600 bytes are
            // checked as 256, 256 and 88.
            const uint32_t piece = uint32_t(std::min<int64_t>(left, sizeof chunk));
            ReadExact(s_, chunk, piece);
            for (uint32_t i = 0; i < piece; ++i) {
                if (chunk[i] != 0) Raise(Mp4Status::kBadBoxEnd);
            }
            left -= piece;
        }
    }
    void Require(bool condition, Mp4Status failure) override {
        if (!condition) Raise(failure);
    }
    void Table(FieldName, TableRef& table, const TableRules& rules) override {
        // Every entry is charged at least one byte, so that a table of
        // empty entries cannot claim more entries than its box has bytes.
        const uint64_t entryBytes = uint64_t(std::max<int64_t>(table.EntryBytes(), 1));
        uint64_t count;
        if (rules.countBytes == 0) {
            // Without a stored count the remaining bytes decide: 25 bytes of 8-byte entries give
            // 3. The odd byte stays unread for whatever follows in the list or for the caller's
            // end check.
            count = uint64_t(Remaining()) / entryBytes;
        } else {
            count = GetUN(s_, rules.countBytes);
            if (count == 0 && rules.emptyFails != Mp4Status::kOk) Raise(rules.emptyFails);
            // Must come before Resize, so that a false count cannot cause a huge allocation. With
            // 800 bytes left and 8-byte entries, counts above 100 fail. Dividing the remainder
            // also avoids a product that could overflow.
            if (count > uint64_t(Remaining()) / entryBytes) Raise(Mp4Status::kBadBoxEnd);
        }
        table.Resize(size_t(count));
        for (size_t i = 0; i < size_t(count); ++i) table.VisitEntry(i, *this);
    }
    void PackedSizes(FieldName, std::vector<uint16_t>& entries, uint8_t fieldSize) override {
        const uint32_t count = GetU32(s_);
        if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) Raise(Mp4Status::kBadFieldSize);
        // Half-byte entries share bytes, rounded up: 5 entries take 3 bytes. The arithmetic is
        // 64-bit because a 32-bit count times 2 may not fit 32 bits.
        const uint64_t bytes = fieldSize == 4 ? (uint64_t(count) + 1) / 2 : uint64_t(count) * (fieldSize / 8);
        if (bytes > uint64_t(Remaining())) Raise(Mp4Status::kBadBoxEnd);
        std::vector<uint8_t> raw;
        ReadBlock(s_, bytes, raw);
        entries.resize(count);
        for (uint32_t i = 0; i < count; ++i) {
            if (fieldSize == 4) {
                // The earlier entry sits in the high half: 0x3A holds 3 and then 10. With an odd
                // count, the last low half is ignored.
                const uint8_t b = raw[i / 2];
                entries[i] = (i % 2 == 0) ? uint16_t(b >> 4) : uint16_t(b & 15);
            } else if (fieldSize == 8) {
                entries[i] = raw[i];
            } else {
                entries[i] = LoadU16(&raw[2 * size_t(i)]);
            }
        }
    }
    void Boxes(FieldName, CBoxVector& boxes, const BoxListRules& rules) override {
        if (rules.countBytes == 0) {
            boxes.Clear();
            for (;;) {
                const int where = CompareEnd();
                if (where == 0) return;
                // The boxes have to fill the space exactly. A child that runs past the end is
                // noticed here, after it has been read.
                if (where > 0) Raise(Mp4Status::kBadBoxEnd);
                boxes.Add(ReadEntry(rules));
            }
        }
        const uint64_t count = GetUN(s_, rules.countBytes);
        boxes.Clear();
        for (uint64_t i = 0; i < count; ++i) {
            // Stops a count larger than the number of boxes present. It also bounds the loop,
            // because a huge count fails as soon as the end is reached.
            if (CompareEnd() >= 0) Raise(Mp4Status::kBadBoxEnd);
            boxes.Add(ReadEntry(rules));
        }
    }
    void Member(CBox& member) override {
        if (CompareEnd() >= 0) Raise(Mp4Status::kBadBoxEnd);
        // A member box is not created by ReadBox, so it gets here the parent and reader links that
        // ReadBox would have set, again before it is read.
        member.parent = box_;
        member.boxReader = box_ != nullptr ? box_->boxReader : nullptr;
        if (!member.Read(s_)) Raise(member.lastError);
    }
    void Descriptor(CBaseDescriptor& part) override {
        // Passes this payload's end down, so each nesting level confines the one below it.
        part.readLimit = end_;
        if (!part.Read(s_)) Raise(part.lastError);
    }
    void Descriptors(const char*, CDescriptorVector& parts,
                     const std::function<std::unique_ptr<CBaseDescriptor>()>& make) override {
        parts.Clear();
        // Each part must end at or before end_, so the loop finishes exactly there. The object
        // comes from the callback, and its fixed tag is then checked against the stream.
        while (Tell(s_) < end_) {
            std::unique_ptr<CBaseDescriptor> part = make();
            Descriptor(*part);
            parts.push_back(std::move(part));
        }
    }

private:
    int64_t Remaining() {
        const int64_t left = end_ - Tell(s_);
        if (left < 0) Raise(Mp4Status::kBadBoxEnd);
        return left;
    }
    int CompareEnd() {
        const int64_t pos = s_.Tell();
        // A failed position query counts as past the end, so both kinds of box list stop with
        // kBadBoxEnd instead of looping.
        if (pos < 0) return 1;
        return pos < end_ ? -1 : (pos > end_ ? 1 : 0);
    }
    std::unique_ptr<CBox> ReadEntry(const BoxListRules& rules) {
        // A list with its own entry reader bypasses the factory. Otherwise box_ must not be null,
        // and an unknown type still yields a child, since only a null result counts as failure.
        if (rules.readEntry) return rules.readEntry(s_);
        CBoxReader& reader = box_->Reader();
        std::unique_ptr<CBox> child = reader.ReadBox(s_, box_);
        if (!child) Raise(reader.lastError != 0 ? Mp4Status(reader.lastError) : Mp4Status::kBadBoxEnd);
        return child;
    }

    CBaseStream& s_;
    int64_t end_;
    CBox* box_;
};

// ---------------------------------------------------------------- writer

class Writer : public FieldVisitor {
public:
    explicit Writer(CBaseStream& stream) : s_(stream) {}

    void Packed(std::initializer_list<BitField> fields) override {
        BitBuffer buffer(TotalBits(fields));
        for (const BitField& f : fields) {
            for (unsigned i = 0; i < f.count; ++i) {
                const uint64_t v = HasMember(f.value) ? Load(f.value, i) : f.fill;
                // Overflow is either refused or cut off: 33 in a 5-bit field raises under kRefuse
                // and is otherwise written as 1. The group goes out only after the loop, so a
                // refused value leaves none of it on the stream.
                if (f.overflow == Overflow::kRefuse && (v & ~Mask(f.bits)) != 0) Raise(Mp4Status::kSizeOverflow);
                buffer.Put(v & Mask(f.bits), f.bits);
            }
        }
        WriteExact(s_, buffer.Data(), buffer.Size());
    }
    void String(FieldName, std::string& value) override { WriteString(s_, value); }
    void OptionalString(FieldName, std::string& value) override {
        if (!value.empty()) WriteString(s_, value);
    }
    void Rest(FieldName, std::vector<uint8_t>& bytes) override { WriteExact(s_, bytes.data(), bytes.size()); }
    void Require(bool condition, Mp4Status failure) override {
        if (!condition) Raise(failure);
    }
    void Table(FieldName, TableRef& table, const TableRules& rules) override {
        const size_t count = table.Size();
        // The limit is tested before the count is written, because PutUN has only that many bytes
        // for it.
        CheckCount(count, rules.countBytes, rules.tooMany);
        if (rules.countBytes > 0) PutUN(s_, count, rules.countBytes);
        for (size_t i = 0; i < count; ++i) table.VisitEntry(i, *this);
    }
    void PackedSizes(FieldName, std::vector<uint16_t>& entries, uint8_t fieldSize) override {
        if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) Raise(Mp4Status::kBadFieldSize);
        CheckCount(entries.size(), 4, Mp4Status::kSizeOverflow);
        std::vector<uint8_t> packed;
        packed.reserve(4 + entries.size() * 2);
        // The 32-bit count goes into the same buffer, most significant byte first, so count and
        // entries leave in one write.
        for (int i = 3; i >= 0; --i) packed.push_back(uint8_t(entries.size() >> (8 * i)));
        for (size_t i = 0; i < entries.size(); ++i) {
            if (fieldSize == 4) {
                // Odd entries were already written together with the even one before them. Entries
                // 1, 2, 3 become 0x12 0x30, where a zero fills the unused half.
                if (i % 2 == 1) continue;
                const uint8_t hi = uint8_t(entries[i] & 15);
                const uint8_t lo = i + 1 < entries.size() ? uint8_t(entries[i + 1] & 15) : 0;
                packed.push_back(uint8_t(hi << 4 | lo));
            } else if (fieldSize == 8) {
                packed.push_back(uint8_t(entries[i]));
            } else {
                packed.push_back(uint8_t(entries[i] >> 8));
                packed.push_back(uint8_t(entries[i]));
            }
        }
        WriteExact(s_, packed.data(), packed.size());
    }
    void Boxes(FieldName, CBoxVector& boxes, const BoxListRules& rules) override {
        CheckCount(boxes.size(), rules.countBytes, rules.tooMany);
        if (rules.countBytes > 0) PutUN(s_, boxes.size(), rules.countBytes);
        WriteBoxList(s_, boxes);
    }
    void Member(CBox& box) override {
        if (!box.Write(s_)) Raise(box.lastError);
    }
    void Descriptor(CBaseDescriptor& part) override {
        if (!part.Write(s_)) Raise(part.lastError);
    }
    void Descriptors(const char*, CDescriptorVector& parts,
                     const std::function<std::unique_ptr<CBaseDescriptor>()>&) override {
        // The factory argument matters only for reading; here the parts already exist.
        for (auto& part : parts) Descriptor(*part);
    }

private:
    CBaseStream& s_;
};

// ---------------------------------------------------------------- sizer

class Sizer : public FieldVisitor {
public:
    // With checks off, Require conditions are ignored. EntryBytesOf uses this to measure a layout
    // without judging the values in it.
    Sizer(Mp4Status overflow, bool checks) : overflow_(overflow), checks_(checks) {}
    int64_t Total() const { return total_; }

    // Rounds up per group exactly as BitBuffer does, so splitting a group that is not byte-aligned
    // would change the size.
    void Packed(std::initializer_list<BitField> fields) override { Add((TotalBits(fields) + 7) / 8); }
    // The extra byte is the terminator that follows the characters.
    void String(FieldName, std::string& value) override { Add(int64_t(value.size()) + 1); }
    void OptionalString(FieldName, std::string& value) override {
        if (!value.empty()) Add(int64_t(value.size()) + 1);
    }
    void Rest(FieldName, std::vector<uint8_t>& bytes) override { Add(int64_t(bytes.size())); }
    void Require(bool condition, Mp4Status failure) override {
        if (checks_ && !condition) Raise(failure);
    }
    void Table(FieldName, TableRef& table, const TableRules& rules) override {
        const size_t count = table.Size();
        CheckCount(count, rules.countBytes, rules.tooMany);
        Add(rules.countBytes);
        for (size_t i = 0; i < count; ++i) table.VisitEntry(i, *this);
    }
    void PackedSizes(FieldName, std::vector<uint16_t>& entries, uint8_t fieldSize) override {
        if (fieldSize != 4 && fieldSize != 8 && fieldSize != 16) Raise(Mp4Status::kBadFieldSize);
        const int64_t n = int64_t(entries.size());
        // Four bytes are for the count. Five entries take 4 + 3 = 7 bytes at 4 bits each and 4 +
        // 10 = 14 at 16 bits.
        Add(4 + (fieldSize == 4 ? (n + 1) / 2 : MulSize(n, fieldSize / 8, overflow_)));
    }
    void Boxes(FieldName, CBoxVector& boxes, const BoxListRules& rules) override {
        CheckCount(boxes.size(), rules.countBytes, rules.tooMany);
        Add(rules.countBytes);
        // Overflow while adding boxes is reported as kBadBoxEnd, not with the code chosen by the
        // caller.
        Add(SumOfBoxSizes(boxes), Mp4Status::kBadBoxEnd);
    }
    void Member(CBox& box) override {
        const int64_t size = box.UpdateSize();
        if (size < 0) Raise(box.lastError);
        Add(size, Mp4Status::kBadBoxEnd);
    }
    void Descriptor(CBaseDescriptor& part) override {
        // The part stores its new size here, and its Write later puts that value in the header.
        const int64_t total = part.UpdateSize();
        if (total < 0) Raise(part.lastError);
        Add(total);
    }
    void Descriptors(const char*, CDescriptorVector& parts,
                     const std::function<std::unique_ptr<CBaseDescriptor>()>&) override {
        for (auto& part : parts) Descriptor(*part);
    }

private:
    void Add(int64_t bytes) { Add(bytes, overflow_); }
    void Add(int64_t bytes, Mp4Status code) { total_ = AddSize(total_, bytes, code); }

    Mp4Status overflow_;
    bool checks_;
    int64_t total_ = 0;
};

// ---------------------------------------------------------------- dumps

class Dumper : public FieldVisitor {
public:
    Dumper(std::ostream& out, int indent) : out_(out), indent_(indent) {}

    void Packed(std::initializer_list<BitField> fields) override {
        for (const BitField& f : fields) {
            // Unnamed output is suppressed, and so are fields without a member, which have no
            // value to show.
            if (!f.name.listed || !HasMember(f.value)) continue;
            DumpIndent(out_, indent_);
            out_ << f.name.text << (f.count == 1 ? " = " : " =");
            for (unsigned i = 0; i < f.count; ++i) {
                if (f.count > 1) out_ << ' ';
                Show(f, i);
            }
            out_ << '\n';
        }
    }
    void String(FieldName name, std::string& value) override {
        if (name.listed) DumpLineText(out_, indent_, name.text, value);
    }
    // An absent field is still listed, with the value its member holds. The width of 0 is harmless
    // because dumping never looks at it.
    void Absent(FieldName name, IntRef value) override { Packed({BitField{name, 0, value}}); }
    void Absent(FieldName name, std::string& value) override { String(name, value); }
    void Rest(FieldName name, std::vector<uint8_t>& bytes) override {
        if (name.listed) DumpLine(out_, indent_, name.text, bytes.size());
    }
    void Label(const char* text) override {
        DumpIndent(out_, indent_);
        out_ << text << '\n';
    }
    void Table(FieldName count, TableRef& table, const TableRules&) override {
        int entryIndent = indent_;
        if (count.listed) {
            DumpLine(out_, indent_, count.text, table.Size());
            ++entryIndent;
        }
        // Entries get a visitor of their own, one level deeper when a count line was printed above
        // them, so this visitor's indent stays unchanged for the fields after the table.
        Dumper entries(out_, entryIndent);
        for (size_t i = 0; i < table.Size(); ++i) table.VisitEntry(i, entries);
    }
    void PackedSizes(FieldName count, std::vector<uint16_t>& entries, uint8_t) override {
        DumpLine(out_, indent_, count.text, entries.size());
        for (uint16_t v : entries) DumpLine(out_, indent_ + 1, "entry_size", v);
    }
    void Boxes(FieldName count, CBoxVector& boxes, const BoxListRules&) override {
        if (count.listed) DumpLine(out_, indent_, count.text, boxes.size());
        for (auto& child : boxes) child->DumpFields(out_, indent_ + 1);
    }
    void Member(CBox& box) override { box.DumpFields(out_, indent_ + 1); }
    void Descriptor(CBaseDescriptor& part) override { part.DumpFields(out_, indent_ + 1); }
    void Descriptors(const char* each, CDescriptorVector& parts,
                     const std::function<std::unique_ptr<CBaseDescriptor>()>&) override {
        for (size_t i = 0; i < parts.size(); ++i) {
            DumpIndent(out_, indent_);
            out_ << each << '[' << i << "]\n";
            parts[i]->DumpFields(out_, indent_ + 1);
        }
    }

private:
    void Show(const BitField& f, unsigned index) {
        // The order of the tests matters. Flags and signed values are handled by type before the
        // display hint is looked at, and int16_t avoids Load so that -1 does not print as a huge
        // unsigned number.
        if (std::holds_alternative<bool*>(f.value)) {
            out_ << (*std::get<bool*>(f.value) ? "true" : "false");
        } else if (std::holds_alternative<int16_t*>(f.value)) {
            out_ << std::get<int16_t*>(f.value)[index];
        } else if (f.shown == Shown::kFourCC) {
            out_ << FourCCText(uint32_t(Load(f.value, index)));
        } else if (f.shown == Shown::kIntegerPart) {
            // Shows the upper part of a 16.16 fixed-point value: 0x00018000, which is 1.5, prints
            // as 1.
            out_ << (Load(f.value, index) >> 16);
        } else {
            out_ << Load(f.value, index);
        }
    }

    std::ostream& out_;
    int indent_;
};

// Prints one header per child at the given indent, where Dumper would descend into the full fields
// one level deeper.
class ChildHeaders : public FieldVisitor {
public:
    ChildHeaders(std::ostream& out, int indent) : out_(out), indent_(indent) {}
    void Boxes(FieldName, CBoxVector& boxes, const BoxListRules&) override {
        for (auto& child : boxes) child->DumpHeader(out_, indent_);
    }

private:
    std::ostream& out_;
    int indent_;
};

}  // namespace

// ---------------------------------------------------------------- entry points

void ReadFieldList(CBaseStream& stream, int64_t end, CBox* box, const FieldList& fields) {
    // Does not check that the list reached the end. The caller has to do that, as
    // CBaseDescriptor::Read does after its payload.
    Reader reader(stream, end, box);
    fields(reader);
}

void WriteFieldList(CBaseStream& stream, const FieldList& fields) {
    Writer writer(stream);
    fields(writer);
}

int64_t FieldListSize(const FieldList& fields, Mp4Status overflow) {
    // Checks are on, so content that could not be written, such as a set URL_Flag, already fails
    // when it is sized.
    Sizer sizer(overflow, true);
    fields(sizer);
    return sizer.Total();
}

void DumpFieldList(std::ostream& out, int indent, const FieldList& fields) {
    Dumper dumper(out, indent);
    fields(dumper);
}

void DumpChildHeaders(std::ostream& out, int indent, const FieldList& fields) {
    ChildHeaders lister(out, indent);
    fields(lister);
}

int64_t EntryBytesOf(const std::function<void(FieldVisitor&)>& fields) {
    // Lets a table learn the size of an entry before reading any, which Reader needs to bound the
    // count.
    Sizer sizer(Mp4Status::kSizeOverflow, false);
    fields(sizer);
    return sizer.Total();
}

}  // namespace NAlsImf
