// The generic MP4 box (ISO base media file format) of the NAlsImf library:
// header and size bookkeeping, reading and writing, tree traversal and the
// diagnostic dumps, the owning child list, and the data-holding boxes.
//
// Contract
// - Every box carries `lastError` (kOk until an operation fails). Public
//   operations report success as bool (or a size, -1 on failure) and never
//   throw. Codes (mp4/mp4_status.h): the stream codes, kSizeZero (size 0
//   inside another box; a top-level box of size 0 extends to the end of the
//   file), kTypeMismatch, kSizeOverflow (size overflow or negative, a value
//   beyond its field), kStringTooLong / kStringWithoutNul, kBadBoxEnd
//   (content does not end where the header says; also: box extends past its
//   parent, nesting too deep, a child failed while sizes were summed), and
//   the class checks of box_catalogue*.h.
// - A box class lists its payload fields once (VisitFields, mp4/box_fields.h)
//   and, when it has a fixed part after the header (version and flags of
//   full boxes, the common part of sample entries), that part too
//   (VisitPrefix, of PrefixSize bytes). Read, Write, UpdateSize and the dumps
//   all run over these lists.
// - Sizes read from a file are untrusted: a box must lie inside its parent
//   (kBadBoxEnd) and a top-level box inside the stream (kShortRead); every
//   table count is checked against the bytes left in the box before anything
//   is allocated.
// - Ownership: a CBoxVector owns its boxes; `parent` and `boxReader` are plain
//   back-references that are not owned.
// - Writing: UpdateSize() then Write(stream). UpdateSize switches to the
//   64-bit header (size 1 + largesize) when the total exceeds 0xFFFFFFFF.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/box_fields.h"
#include "mp4/box_io.h"
#include "mp4/mp4_status.h"

namespace NAlsImf {

class CBox;
class CBoxReader;

// Maximum nesting depth of boxes accepted while parsing.
constexpr int kMaxBoxDepth = 32;

// An owning list of boxes.
class CBoxVector : public std::vector<std::unique_ptr<CBox>> {
public:
    CBoxVector() = default;
    CBoxVector(const CBoxVector&) = delete;
    CBoxVector& operator=(const CBoxVector&) = delete;
    virtual ~CBoxVector();
    // Destroys every box and empties the list.
    virtual void Clear();
    // The element after `previous`; the first one when `previous` is null;
    // null when `previous` is the last element or not in the list.
    virtual CBox* Next(const CBox* previous) const;
    // Appends a box (takes ownership).
    void Add(std::unique_ptr<CBox> box) { push_back(std::move(box)); }
};

class CBox {
public:
    // `fixedType` is the class's four-character code (0 for a box whose type
    // comes from the file); `userType` the 16-byte extended type of 'uuid'.
    explicit CBox(uint32_t fixedType = 0, const uint8_t* userType = nullptr);
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    // Payload size from the header fields (after the fixed part of full boxes
    // and sample entries); -1 when negative or largesize exceeds int64.
    virtual int64_t GetDataSize() const;
    // Sets the header for a payload; returns the total size, -1
    // (kSizeOverflow) on overflow or a negative payload.
    virtual int64_t SetDataSize(int64_t payload);
    virtual ~CBox();
    // Type fixed by the class, 0 when the type is taken from the file.
    virtual uint32_t GetKnownType() const;
    // Reads the box at the current position (header, fields, end check).
    virtual bool Read(CBaseStream& stream);
    // Writes header and content.
    virtual bool Write(CBaseStream& stream);
    // Computes the payload from the members, sets the header; total or -1.
    virtual int64_t UpdateSize();
    // One summary line (and the child boxes' of the field list, one space
    // deeper).
    virtual bool DumpHeader(std::ostream& out, int indent);
    // Summary line and a hex dump of the serialised box (maxSize 0 = no limit).
    virtual bool DumpHex(std::ostream& out, int indent, uint64_t maxSize);
    // The header and class fields, one per line.
    virtual bool DumpFields(std::ostream& out, int indent);
    // Child iteration (null gives the first); null at the end. By default
    // the children FindBox visits (ChildList).
    virtual CBox* GetNextChild(const CBox* previous);
    // Depth-first pre-order search; see FindBox in the description above.
    virtual bool FindBox(uint32_t searchedType, CBox*& cursor);

    // Total size from the header: largesize when size is 1, and also when size
    // is 0 (a top-level box read up to the end of the file); 0 for a new box.
    uint64_t GetTotalSize() const { return size <= 1 ? largesize : size; }
    // Size of the header on the file (8 or 16, +16 for 'uuid').
    int64_t HeaderSize() const;
    // 0: stream is at position + total size; <0 before it; >0 past it or unknown.
    int CompareEnd(CBaseStream& stream) const;
    // Position of the box's end as given by its header.
    int64_t EndPosition() const { return position + int64_t(GetTotalSize()); }
    // The reader to create children with (the box's own, or a base factory).
    CBoxReader& Reader();

    uint32_t size = 0;
    uint32_t type = 0;
    uint64_t largesize = 0;   // size 1: the total; size 0 after Read: the total up to the end of the file
    uint8_t usertype[16] = {};
    CBox* parent = nullptr;
    CBoxReader* boxReader = nullptr;
    int64_t position = 0;
    Mp4Error lastError;

protected:
    // Size of the fixed part after the header (4 full boxes, 8 sample entries).
    virtual int64_t PrefixSize() const { return 0; }
    // The fields of the fixed part and of the payload after it, in file order.
    virtual void VisitPrefix(FieldVisitor&) {}
    virtual void VisitFields(FieldVisitor&) {}
    // Class content after the fixed part: by default the field list. Raise a
    // status code on failure.
    virtual void ReadContent(CBaseStream& stream);
    virtual void WriteContent(CBaseStream& stream);
    // Payload size (without the fixed part) from the members.
    virtual int64_t ContentSize();
    virtual void DumpContent(std::ostream& out, int indent);
    // The owned children visited by FindBox (null: none).
    virtual const CBoxVector* ChildList() const { return nullptr; }

    // Reads and checks the header and the fixed part (steps 1-5 of Read).
    void ReadHeader(CBaseStream& stream);
    void WriteHeader(CBaseStream& stream);
    // Sets the header for `payload` or raises kSizeOverflow.
    int64_t SetDataSizeOrRaise(int64_t payload);
    void DumpHeaderLine(std::ostream& out, int indent) const;

private:
    FieldList Fields() { return [this](FieldVisitor& v) { VisitFields(v); }; }
    FieldList Prefix() { return [this](FieldVisitor& v) { VisitPrefix(v); }; }

    uint32_t fixedType_;
};

// Helpers for the field dumps: "<indent>name = value" lines.
void DumpLine(std::ostream& out, int indent, const char* name, uint64_t value);
void DumpLineText(std::ostream& out, int indent, const char* name, const std::string& value);
void DumpIndent(std::ostream& out, int indent);

class CFullBox : public CBox {
public:
    explicit CFullBox(uint32_t fixedType = 0, uint8_t version = 0, uint32_t flags = 0);
    uint8_t version = 0;
    uint32_t flags = 0;

protected:
    int64_t PrefixSize() const override { return 4; }
    void VisitPrefix(FieldVisitor& v) override;
};

// A box whose payload is a list of child boxes, on the plain (CBox) or the
// full (CFullBox) box header.
template <class Base>
class CContainerOf : public Base {
public:
    explicit CContainerOf(uint32_t fixedType) : Base(fixedType) {}
    CBoxVector children;

protected:
    void VisitFields(FieldVisitor& v) override { v.Boxes(Unlisted("children"), children, {}); }
    const CBoxVector* ChildList() const override { return &children; }
};

class CContainerBox : public CContainerOf<CBox> {
public:
    explicit CContainerBox(uint32_t fixedType) : CContainerOf(fixedType) {}
};

class CContainerFullBox : public CContainerOf<CFullBox> {
public:
    explicit CContainerFullBox(uint32_t fixedType) : CContainerOf(fixedType) {}
};

// A box whose payload is kept as raw bytes (data.size() == GetDataSize()).
class CDataBox : public CBox {
public:
    explicit CDataBox(uint32_t fixedType = 0, const uint8_t* userType = nullptr)
        : CBox(fixedType, userType) {}
    // Replaces the payload and sets the header; false (kSizeOverflow) when too
    // large.
    bool SetData(const uint8_t* bytes, uint64_t count);
    std::vector<uint8_t> data;

protected:
    void ReadContent(CBaseStream& stream) override;
    void WriteContent(CBaseStream& stream) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
};

// Any box type the factory does not know: kept whole and written back unchanged.
class CUnknownBox : public CDataBox {
public:
    CUnknownBox() : CDataBox(0) {}
};

// 'free' and 'skip'.
class CFreeSpaceBox : public CDataBox {
public:
    explicit CFreeSpaceBox(uint32_t freeType = FourCC("free")) : CDataBox(freeType) {}
};

// 'mdat' (callers skip it in real files rather than load it).
class CMediaDataBox : public CDataBox {
public:
    CMediaDataBox() : CDataBox(FourCC("mdat")) {}
};

}  // namespace NAlsImf
