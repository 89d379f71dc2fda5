// The field lists of the MP4 boxes and descriptors. Every class lists its
// payload once, in file order, as calls on a FieldVisitor (its VisitFields);
// reading, writing, sizing, the field dump and the child-header dump are
// visitors that run over that one list (mp4/field_visitors.h).
//
// A list is code: conditions on fields read earlier (a version, a flag) are
// plain `if`s, evaluated in order, so a reader sees the values it has just
// read. Visitors raise status codes (boxio::Raise) like the rest of the
// library; the public operations catch them.
//
// Field kinds and what each visitor does with them:
//   Packed        bit fields, most significant bit first, filling whole bytes;
//                 a row (count > 1) prints on one line; reserved bits are
//                 written as their fill value and ignored when read
//   String        NUL-terminated, read within the rest of the payload
//                 (kBadBoxEnd when the payload is already exhausted,
//                 kStringWithoutNul without NUL)
//   LastString    as String, but an exhausted payload reads as a missing NUL:
//                 the string that ends a payload of fixed fields
//   OptionalString  read when payload remains, written when not empty
//   Absent        a field the file leaves out here: zero when read, nothing
//                 written, still shown in the dump
//   Rest          the rest of the payload as raw bytes, at most 4 GiB - 1
//                 (kBadBoxEnd beyond); the dump shows the byte count
//   ZeroPadding   the rest of the payload must be zero bytes (kBadBoxEnd);
//                 nothing is written
//   Require       a condition the reader, the writer and the sizer enforce
//   Label         a line of the dump only
//   Table         a count and that many entries of a field list of their own
//                 (the count is checked against the bytes left, each entry
//                 taking at least one, before the entries are allocated), or
//                 entries to the end of the payload
//   PackedSizes   the 4/8/16-bit entry table of 'stz2'
//   Boxes         child boxes: counted, or to the end of the payload
//   Member        one box held as a member (the 'esds' box of 'mp4a')
//   Descriptor    one descriptor held as a member, read within the enclosing
//                 object
//   Descriptors   descriptors to the end of the payload
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/mp4_status.h"

namespace NAlsImf {

class CBox;
class CBoxVector;
class CBaseDescriptor;
class CDescriptorVector;
class FieldVisitor;

// A field's name in the dump; an unlisted field is read and written but not
// shown (reserved and pre_defined members).
struct FieldName {
    FieldName(const char* name) : text(name) {}  // implicit: lists pass string literals
    const char* text;
    bool listed = true;
};

inline FieldName Unlisted(const char* name) {
    FieldName n(name);
    n.listed = false;
    return n;
}

// An integer member of one of the widths the boxes use (null: no member).
using IntRef = std::variant<std::monostate, bool*, uint8_t*, uint16_t*, int16_t*, uint32_t*, uint64_t*>;

// How a value prints in the dump.
enum class Shown { kNumber, kFourCC, kIntegerPart };

// A member value wider than its field: its low bits are written (kMask) or
// the write fails with kSizeOverflow (kRefuse).
enum class Overflow { kMask, kRefuse };

// `count` values of `bits` bits each from `value` (a row of `count`
// consecutive elements when count > 1), or, without a member, reserved bits
// written as `fill`.
struct BitField {
    FieldName name;
    unsigned bits;
    IntRef value;
    unsigned count = 1;
    uint64_t fill = 0;
    Shown shown = Shown::kNumber;
    Overflow overflow = Overflow::kMask;
};

template <class T>
BitField Bits(FieldName name, unsigned bits, T& member, Shown shown = Shown::kNumber) {
    return BitField{name, bits, IntRef(&member), 1, 0, shown, Overflow::kMask};
}

// A row of the elements of a std::array member, `bits` bits each, dumped on
// one line.
template <class Array>
BitField Row(FieldName name, unsigned bits, Array& members) {
    return BitField{name, bits, IntRef(members.data()), unsigned(members.size()), 0, Shown::kNumber, Overflow::kMask};
}

// Reserved bits: `count` groups of `bits` written as `fill`.
inline BitField Reserved(unsigned bits, uint64_t fill = 0, unsigned count = 1) {
    return BitField{Unlisted("reserved"), bits, IntRef(), count, fill, Shown::kNumber, Overflow::kMask};
}

// Type-erased access to the entries of a table member.
class TableRef {
public:
    virtual ~TableRef() = default;
    virtual size_t Size() const = 0;
    virtual void Resize(size_t count) = 0;
    virtual void VisitEntry(size_t index, FieldVisitor& visitor) = 0;
    // Bytes of a default entry on the file (what the count is checked with).
    virtual int64_t EntryBytes() = 0;
};

struct TableRules {
    // Bytes of the count on the file; 0: no count, entries to the end of
    // the payload.
    unsigned countBytes = 4;
    // Read: a count of 0 fails with this (kOk: allowed).
    Mp4Status emptyFails = Mp4Status::kOk;
    // Write and size: more entries than the count holds fail with this.
    Mp4Status tooMany = Mp4Status::kSizeOverflow;
};

struct BoxListRules {
    // Bytes of the entry count on the file; 0: boxes to the end of the payload.
    unsigned countBytes = 0;
    // Write and size: more boxes than the count holds fail with this.
    Mp4Status tooMany = Mp4Status::kSizeOverflow;
    // Reads one entry at the current position; null: the next box of the
    // enclosing box's reader.
    std::function<std::unique_ptr<CBox>(CBaseStream&)> readEntry;
};

// A class's field list: its VisitFields (or VisitPrefix) bound to the object.
using FieldList = std::function<void(FieldVisitor&)>;

// The field kinds. Each does nothing by default: a visitor overrides the
// kinds it acts on.
class FieldVisitor {
public:
    virtual ~FieldVisitor();

    virtual void Packed(std::initializer_list<BitField>) {}
    virtual void String(FieldName, std::string&) {}
    virtual void LastString(FieldName name, std::string& value) { String(name, value); }
    virtual void OptionalString(FieldName name, std::string& value) { String(name, value); }
    virtual void Absent(FieldName, IntRef) {}
    virtual void Absent(FieldName, std::string&) {}
    virtual void Rest(FieldName, std::vector<uint8_t>&) {}
    virtual void ZeroPadding() {}
    virtual void Require(bool, Mp4Status) {}
    virtual void Label(const char*) {}
    virtual void Table(FieldName, TableRef&, const TableRules&) {}
    // sample_count 32 bits, then the entries of field_size bits each.
    virtual void PackedSizes(FieldName, std::vector<uint16_t>&, uint8_t) {}
    virtual void Boxes(FieldName, CBoxVector&, const BoxListRules&) {}
    virtual void Member(CBox&) {}
    virtual void Descriptor(CBaseDescriptor&) {}
    virtual void Descriptors(const char*, CDescriptorVector&,
                             const std::function<std::unique_ptr<CBaseDescriptor>()>&) {}

    // Whole-byte integers.
    template <class T>
    void U8(FieldName name, T& value) { Packed({Bits(name, 8, value)}); }
    template <class T>
    void U16(FieldName name, T& value) { Packed({Bits(name, 16, value)}); }
    template <class T>
    void U32(FieldName name, T& value) { Packed({Bits(name, 32, value)}); }
    void U64(FieldName name, uint64_t& value) { Packed({Bits(name, 64, value)}); }
    void FourCC(FieldName name, uint32_t& value) { Packed({Bits(name, 32, value, Shown::kFourCC)}); }
    // A value of `bytes` bytes (0 to 8) whose member may be wider: a value
    // that does not fit fails the write with kSizeOverflow.
    void Sized(FieldName name, uint64_t& value, unsigned bytes);
    // `bytes` reserved zero bytes.
    void Skip(unsigned bytes) { Packed({Reserved(8, 0, bytes)}); }

    // A table of `entries`, each described by `fields(visitor, entry)`.
    template <class T, class F>
    void Table(FieldName count, std::vector<T>& entries, const TableRules& rules, F fields);
};

// ---------------------------------------------------------------- inline

template <class T, class F>
class VectorTable : public TableRef {
public:
    VectorTable(std::vector<T>& entries, F& fields) : entries_(entries), fields_(fields) {}
    size_t Size() const override { return entries_.size(); }
    void Resize(size_t count) override { entries_.resize(count); }
    void VisitEntry(size_t index, FieldVisitor& visitor) override { fields_(visitor, entries_[index]); }
    int64_t EntryBytes() override;

private:
    std::vector<T>& entries_;
    F& fields_;
};

// Bytes of one entry as the sizer counts them (declared here, defined with
// the visitors).
int64_t EntryBytesOf(const std::function<void(FieldVisitor&)>& fields);

template <class T, class F>
int64_t VectorTable<T, F>::EntryBytes() {
    return EntryBytesOf([this](FieldVisitor& v) {
        T entry{};
        fields_(v, entry);
    });
}

template <class T, class F>
void FieldVisitor::Table(FieldName count, std::vector<T>& entries, const TableRules& rules, F fields) {
    VectorTable<T, F> table(entries, fields);
    Table(count, static_cast<TableRef&>(table), rules);
}

}  // namespace NAlsImf
