// Generic box machinery: header, sizes, reading, writing, traversal, dumps.
#include "mp4/box.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include "mp4/box_reader.h"
#include "mp4/field_visitors.h"
#include "mp4/hex_dump.h"

namespace NAlsImf {

using namespace boxio;

namespace {
// Reads, writes, sizes, searches and dumps boxes of whatever type. The base class handles the
// header and drives the rest from the field lists Prefix and Fields, so one description of a box
// serves parsing, output, size calculation and text. Reading checks that a box fits its parent
// before touching its contents. For writing, UpdateSize or SetDataSize has to settle the header
// first, because Write puts out the stored size. Inner steps raise an Mp4Status; the outer calls
// run them in Guard, which records it in lastError and returns a failure value.
constexpr uint32_t kUuid = FourCC("uuid");
constexpr int64_t kMax32 = 0xFFFFFFFFll;
}  // namespace

// ---------------------------------------------------------------- CBoxVector

CBoxVector::~CBoxVector() { Clear(); }

void CBoxVector::Clear() {
    // Destroy in reverse order of creation, then drop the storage.
    while (!empty()) pop_back();
}

CBox* CBoxVector::Next(const CBox* previous) const {
    // Finds the previous box by address, then steps on. A null previous starts the walk; the last
    // box and one not in the list both give null.
    if (previous == nullptr) return empty() ? nullptr : front().get();
    for (size_t i = 0; i < size(); ++i) {
        if ((*this)[i].get() == previous) return i + 1 < size() ? (*this)[i + 1].get() : nullptr;
    }
    return nullptr;
}

// ---------------------------------------------------------------- dump helpers

void DumpIndent(std::ostream& out, int indent) {
    for (int i = 0; i < indent; ++i) out << ' ';
}

void DumpLine(std::ostream& out, int indent, const char* name, uint64_t value) {
    DumpIndent(out, indent);
    out << name << " = " << value << '\n';
}

void DumpLineText(std::ostream& out, int indent, const char* name, const std::string& value) {
    DumpIndent(out, indent);
    out << name << " = " << value << '\n';
}

// ---------------------------------------------------------------- CBox

CBox::CBox(uint32_t fixedType, const uint8_t* userType) : type(fixedType), fixedType_(fixedType) {
    if (userType != nullptr) std::memcpy(usertype, userType, 16);
}

CBox::~CBox() = default;

uint32_t CBox::GetKnownType() const { return fixedType_; }

int64_t CBox::HeaderSize() const { return (size == 1 ? 16 : 8) + (type == kUuid ? 16 : 0); }

int64_t CBox::GetDataSize() const {
    // A 64-bit size beyond the signed range would turn negative in the cast below, so it counts as
    // invalid.
    if (size == 1 && largesize > uint64_t(std::numeric_limits<int64_t>::max())) return -1;
    int64_t payload = int64_t(GetTotalSize()) - HeaderSize() - PrefixSize();
    return payload < 0 ? -1 : payload;
}

int64_t CBox::SetDataSizeOrRaise(int64_t payload) {
    int64_t fixed = 8 + (type == kUuid ? 16 : 0) + PrefixSize();
    int64_t total = AddSize(payload, fixed, Mp4Status::kSizeOverflow);
    if (total <= kMax32) {
        size = uint32_t(total);
        largesize = 0;
    } else {
        // The 64-bit size field itself adds 8 bytes. A payload of 4294967290 with an 8-byte header
        // makes 4294967298, too much for 32 bits, so the total becomes 4294967306 and size the
        // marker 1.
        total = AddSize(total, 8, Mp4Status::kSizeOverflow);
        size = 1;
        largesize = uint64_t(total);
    }
    return total;
}

int64_t CBox::SetDataSize(int64_t payload) {
    return Guard<int64_t>(lastError, -1, [&] { return SetDataSizeOrRaise(payload); });
}

int CBox::CompareEnd(CBaseStream& stream) const {
    int64_t pos = stream.Tell();
    if (pos < 0) return 1;
    int64_t end = EndPosition();
    if (pos < end) return -1;
    return pos > end ? 1 : 0;
}

void CBox::ReadHeader(CBaseStream& stream) {
    position = Tell(stream);
    size = GetU32(stream);
    uint32_t typeRead = GetU32(stream);
    if (size == 0) {
        // "Extends to the end of the file": allowed for a top-level box only.
        // The total is kept in largesize (the header stays 8 bytes).
        if (parent != nullptr) Raise(Mp4Status::kSizeZero);
        int64_t length = StreamLength(stream);
        if (length < 0 || length - position < 8) Raise(Mp4Status::kShortRead);
        largesize = uint64_t(length - position);
    } else {
        // Cleared for ordinary boxes so that a box object read twice keeps no old value.
        largesize = size == 1 ? GetU64(stream) : 0;
    }
    uint32_t known = GetKnownType();
    // A box object made for one type accepts just that type, and for uuid the same 16 extension
    // bytes; a generic one takes over the type it finds.
    if (known != 0) {
        if (typeRead != known) Raise(Mp4Status::kTypeMismatch);
        if (known == kUuid) {
            uint8_t ext[16];
            ReadExact(stream, ext, 16);
            if (std::memcmp(ext, usertype, 16) != 0) Raise(Mp4Status::kTypeMismatch);
        }
    } else {
        type = typeRead;
        if (type == kUuid) ReadExact(stream, usertype, 16);
    }
    // Keeps position plus size inside the signed 64-bit range before end positions are compared.
    if (size == 1 && largesize > uint64_t(std::numeric_limits<int64_t>::max() - position)) {
        Raise(Mp4Status::kSizeOverflow);
    }
    // The total must cover at least header and prefix: a uuid box claiming 20 bytes fails, since
    // its header alone takes 24.
    if (int64_t(GetTotalSize()) < HeaderSize() + PrefixSize()) Raise(Mp4Status::kBadBoxEnd);
    // A box must lie inside its parent; a top-level box inside the stream.
    int depth = 0;
    for (const CBox* p = parent; p != nullptr; p = p->parent) {
        // Counting the ancestors limits nesting to kMaxBoxDepth.
        if (++depth > kMaxBoxDepth) Raise(Mp4Status::kBadBoxEnd);
    }
    if (parent != nullptr) {
        if (EndPosition() > parent->EndPosition()) Raise(Mp4Status::kBadBoxEnd);
    } else {
        int64_t length = StreamLength(stream);
        if (length >= 0 && EndPosition() > length) Raise(Mp4Status::kShortRead);
    }
    // Read last, once the box is known to fit, with the box end as limit.
    ReadFieldList(stream, EndPosition(), this, Prefix());
}

bool CBox::Read(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        ReadHeader(stream);
        ReadContent(stream);
        // Content that stops short or runs over would put the next box at a wrong position.
        if (CompareEnd(stream) != 0) Raise(Mp4Status::kBadBoxEnd);
        return true;
    });
}

void CBox::WriteHeader(CBaseStream& stream) {
    PutU32(stream, size);
    PutU32(stream, type);
    if (size == 1) PutU64(stream, largesize);
    if (type == kUuid) WriteExact(stream, usertype, 16);
    WriteFieldList(stream, Prefix());
}

bool CBox::Write(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        WriteHeader(stream);
        WriteContent(stream);
        return true;
    });
}

int64_t CBox::UpdateSize() {
    return Guard<int64_t>(lastError, -1, [&] { return SetDataSizeOrRaise(ContentSize()); });
}

void CBox::ReadContent(CBaseStream& stream) { ReadFieldList(stream, EndPosition(), this, Fields()); }

void CBox::WriteContent(CBaseStream& stream) { WriteFieldList(stream, Fields()); }

int64_t CBox::ContentSize() { return FieldListSize(Fields(), Mp4Status::kSizeOverflow); }

void CBox::DumpContent(std::ostream& out, int indent) { DumpFieldList(out, indent, Fields()); }

CBox* CBox::GetNextChild(const CBox* previous) {
    const CBoxVector* list = ChildList();
    return list != nullptr ? list->Next(previous) : nullptr;
}

// The search runs depth first, and cursor is both start and result. Null finds the first match,
// this box included. Otherwise boxes are passed over until the walk meets cursor, which is then
// set to null, so the next match, possibly nested inside it, is returned. Repeated calls with the
// same variable thus list the matches in order until the result is false.
bool CBox::FindBox(uint32_t searchedType, CBox*& cursor) {
    if (cursor == nullptr && type == searchedType) {
        cursor = this;
        return true;
    }
    if (cursor == this) cursor = nullptr;
    if (const CBoxVector* list = ChildList()) {
        // Looping over the list directly avoids GetNextChild, which searches from the front at
        // each step.
        for (const auto& child : *list) {
            if (child->FindBox(searchedType, cursor)) return true;
        }
    } else {
        for (CBox* child = GetNextChild(nullptr); child != nullptr; child = GetNextChild(child)) {
            if (child->FindBox(searchedType, cursor)) return true;
        }
    }
    return false;
}

CBoxReader& CBox::Reader() {
    if (boxReader != nullptr) return *boxReader;
    static CBoxReader fallback;  // the base factory, for boxes read without one
    return fallback;
}

void CBox::DumpHeaderLine(std::ostream& out, int indent) const {
    static const char kHex[] = "0123456789abcdef";
    DumpIndent(out, indent);
    out << FourCCText(type);
    if (type == kUuid) {
        out << ':';
        for (int i = 0; i < 16; ++i) {
            out << kHex[usertype[i] >> 4] << kHex[usertype[i] & 15];
            // Dashes after the 4th, 6th, 8th and 10th byte give the usual 8-4-4-4-12 grouping.
            if (i == 3 || i == 5 || i == 7 || i == 9) out << '-';
        }
    }
    out << " (" << GetTotalSize() << " bytes)";
    if (GetKnownType() == 0) out << " [unknown]";
    out << '\n';
}

bool CBox::DumpHeader(std::ostream& out, int indent) {
    return Guard<bool>(lastError, false, [&] {
        DumpHeaderLine(out, indent);
        DumpChildHeaders(out, indent + 1, Fields());
        return bool(out);
    });
}

bool CBox::DumpHex(std::ostream& out, int indent, uint64_t maxSize) {
    DumpHeaderLine(out, indent);
    if (maxSize != 0 && GetTotalSize() > maxSize) {
        DumpIndent(out, indent);
        out << "(This box is too big to dump.)\n";
        return bool(out);
    }
    CHexDumpStream hex(out, indent);
    // The dump shows what Write produces from the current fields, not bytes kept from the input.
    // Close runs even when Write fails, so the part already written is finished off before the
    // status is returned.
    bool ok = Write(hex);
    hex.Close();
    return ok && bool(out);
}

bool CBox::DumpFields(std::ostream& out, int indent) {
    return Guard<bool>(lastError, false, [&] {
        DumpIndent(out, indent);
        out << '[' << FourCCText(type) << "]\n";
        if (size == 1) {
            DumpLine(out, indent, "largesize", largesize);
        } else {
            DumpLine(out, indent, "size", size);
        }
        DumpFieldList(out, indent, Prefix());
        DumpContent(out, indent);
        return bool(out);
    });
}

// ---------------------------------------------------------------- CFullBox

CFullBox::CFullBox(uint32_t fixedType, uint8_t v, uint32_t f) : CBox(fixedType), version(v), flags(f) {}

void CFullBox::VisitPrefix(FieldVisitor& v) {
    v.U8("version", version);
    // Together with version this makes a prefix of 1 + 3 = 4 bytes.
    v.Packed({Bits("flags", 24, flags)});
}

// ---------------------------------------------------------------- CDataBox

bool CDataBox::SetData(const uint8_t* bytes, uint64_t count) {
    return Guard<bool>(lastError, false, [&] {
        if (count > uint64_t(kMax32)) Raise(Mp4Status::kSizeOverflow);
        data.assign(bytes, bytes + count);
        // Updates the header size along with the data, so this box needs no UpdateSize before
        // Write; the sizes of enclosing boxes are not touched.
        SetDataSizeOrRaise(int64_t(count));
        return true;
    });
}

void CDataBox::ReadContent(CBaseStream& stream) {
    int64_t payload = GetDataSize();
    if (payload < 0 || payload > kMax32) Raise(Mp4Status::kBadBoxEnd);
    data.clear();
    // Gives the old storage back before the new payload is read, so the two are not held at once.
    data.shrink_to_fit();
    if (payload > 0) ReadBlock(stream, uint64_t(payload), data);
}

void CDataBox::WriteContent(CBaseStream& stream) {
    int64_t payload = GetDataSize();
    if (payload < 0 || payload > kMax32) Raise(Mp4Status::kBadBoxEnd);
    // Data changed without a size update is refused: a header promising 100 payload bytes over 80
    // would mislead a reader about where the next box starts.
    if (uint64_t(payload) != data.size()) Raise(Mp4Status::kBadBoxEnd);
    if (payload > 0) WriteExact(stream, data.data(), data.size());
}

int64_t CDataBox::ContentSize() {
    // The buffer always holds the whole payload, so its length is the size.
    return int64_t(data.size());
}

void CDataBox::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "data bytes", data.size()); }

}  // namespace NAlsImf
