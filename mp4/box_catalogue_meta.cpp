// Meta and item boxes, and the original audio file information.
#include "mp4/box_catalogue_meta.h"

#include <ostream>

#include "mp4/box_reader.h"

namespace NAlsImf {

using namespace boxio;

namespace {

constexpr int64_t kMax32 = 0xFFFFFFFFll;

bool ValidWidth(unsigned width) { return width == 0 || width == 4 || width == 8; }

uint64_t GetField(CBaseStream& s, unsigned width) {
    if (!ValidWidth(width)) Raise(117);
    return GetUN(s, width);
}

void PutField(CBaseStream& s, uint64_t value, unsigned width) {
    if (!ValidWidth(width)) Raise(117);
    if (width == 4 && value > uint64_t(kMax32)) Raise(103);
    PutUN(s, value, width);
}

}  // namespace

// ---------------------------------------------------------------- 'iloc'

const ItemLocation* CItemLocationBox::FindItem(uint16_t itemId) const {
    for (const auto& item : items) {
        if (item.item_ID == itemId) return &item;
    }
    return nullptr;
}

void CItemLocationBox::ReadContent(CBaseStream& s) {
    uint8_t a = GetU8(s);
    uint8_t b = GetU8(s);
    offset_size = a >> 4;
    length_size = a & 15;
    base_offset_size = b >> 4;
    if (!ValidWidth(offset_size)) Raise(114);
    if (!ValidWidth(length_size)) Raise(115);
    if (!ValidWidth(base_offset_size)) Raise(116);
    uint16_t count = GetU16(s);
    CheckTable(s, count, 6u + base_offset_size);
    items.clear();
    items.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        ItemLocation item;
        item.item_ID = GetU16(s);
        item.data_reference_index = GetU16(s);
        item.base_offset = GetField(s, base_offset_size);
        uint16_t extents = GetU16(s);
        if (extents == 0) Raise(118);
        CheckTable(s, extents, uint64_t(offset_size) + length_size);
        item.extents.resize(extents);
        for (auto& e : item.extents) {
            e.extent_offset = GetField(s, offset_size);
            e.extent_length = GetField(s, length_size);
        }
        items.push_back(std::move(item));
    }
}

void CItemLocationBox::WriteContent(CBaseStream& s) {
    if (!ValidWidth(offset_size)) Raise(114);
    if (!ValidWidth(length_size)) Raise(115);
    if (!ValidWidth(base_offset_size)) Raise(116);
    if (items.size() > 0xFFFF) Raise(103);
    PutU8(s, uint8_t(offset_size << 4 | length_size));
    PutU8(s, uint8_t(base_offset_size << 4));
    PutU16(s, uint16_t(items.size()));
    for (const auto& item : items) {
        if (item.extents.size() > 0xFFFF) Raise(103);
        PutU16(s, item.item_ID);
        PutU16(s, item.data_reference_index);
        PutField(s, item.base_offset, base_offset_size);
        PutU16(s, uint16_t(item.extents.size()));
        for (const auto& e : item.extents) {
            PutField(s, e.extent_offset, offset_size);
            PutField(s, e.extent_length, length_size);
        }
    }
}

int64_t CItemLocationBox::ContentSize() {
    int64_t sum = 4;
    for (const auto& item : items) {
        int64_t extentBytes = MulSize(int64_t(item.extents.size()), int64_t(offset_size) + length_size, 103);
        sum = AddSize(sum, AddSize(6 + int64_t(base_offset_size), extentBytes, 103), 103);
    }
    return sum;
}

void CItemLocationBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "offset_size", offset_size);
    DumpLine(out, indent, "length_size", length_size);
    DumpLine(out, indent, "base_offset_size", base_offset_size);
    DumpLine(out, indent, "item_count", items.size());
    for (const auto& item : items) {
        DumpLine(out, indent + 1, "item_ID", item.item_ID);
        DumpLine(out, indent + 1, "data_reference_index", item.data_reference_index);
        DumpLine(out, indent + 1, "base_offset", item.base_offset);
        DumpLine(out, indent + 1, "extent_count", item.extents.size());
        for (const auto& e : item.extents) {
            DumpLine(out, indent + 2, "extent_offset", e.extent_offset);
            DumpLine(out, indent + 2, "extent_length", e.extent_length);
        }
    }
}

// ---------------------------------------------------------------- 'infe'

void CItemInfoEntry::ReadContent(CBaseStream& s) {
    other.clear();
    content_encoding.clear();
    content_location.clear();
    content_MD5.clear();
    group_ids.clear();
    if (version > 1) {
        ReadBlock(s, uint64_t(Remaining(s)), other);
        return;
    }
    item_ID = GetU16(s);
    item_protection_index = GetU16(s);
    item_name = ReadString(s, Remaining(s));
    content_type = ReadString(s, Remaining(s));
    if (version == 0) {
        if (Remaining(s) > 0) content_encoding = ReadString(s, Remaining(s));
        return;
    }
    content_encoding = ReadString(s, Remaining(s));
    content_location = ReadString(s, Remaining(s));
    content_MD5 = ReadString(s, Remaining(s));
    content_length = GetU32(s);
    transfer_length = GetU32(s);
    uint8_t count = GetU8(s);
    CheckTable(s, count, 4);
    for (unsigned i = 0; i < count; ++i) group_ids.push_back(GetU32(s));
}

void CItemInfoEntry::WriteContent(CBaseStream& s) {
    if (version > 1) {
        WriteExact(s, other.data(), other.size());
        return;
    }
    PutU16(s, item_ID);
    PutU16(s, item_protection_index);
    WriteString(s, item_name);
    WriteString(s, content_type);
    if (version == 0) {
        if (!content_encoding.empty()) WriteString(s, content_encoding);
        return;
    }
    if (group_ids.size() > 255) Raise(103);
    WriteString(s, content_encoding);
    WriteString(s, content_location);
    WriteString(s, content_MD5);
    PutU32(s, content_length);
    PutU32(s, transfer_length);
    PutU8(s, uint8_t(group_ids.size()));
    for (uint32_t g : group_ids) PutU32(s, g);
}

int64_t CItemInfoEntry::ContentSize() {
    if (version > 1) return int64_t(other.size());
    int64_t names = int64_t(item_name.size()) + int64_t(content_type.size());
    if (version == 0) return 6 + names + (content_encoding.empty() ? 0 : int64_t(content_encoding.size()) + 1);
    if (group_ids.size() > 255) Raise(103);
    return 18 + names + int64_t(content_encoding.size() + content_location.size() + content_MD5.size()) +
           4 * int64_t(group_ids.size());
}

void CItemInfoEntry::DumpContent(std::ostream& out, int indent) {
    if (version > 1) return;
    DumpLine(out, indent, "item_ID", item_ID);
    DumpLine(out, indent, "item_protection_index", item_protection_index);
    DumpLineText(out, indent, "item_name", item_name);
    DumpLineText(out, indent, "content_type", content_type);
    DumpLineText(out, indent, "content_encoding", content_encoding);
    if (version == 1) {
        DumpLineText(out, indent, "content_location", content_location);
        DumpLineText(out, indent, "content_MD5", content_MD5);
        DumpLine(out, indent, "content_length", content_length);
        DumpLine(out, indent, "transfer_length", transfer_length);
        for (uint32_t g : group_ids) DumpLine(out, indent, "group_id", g);
    }
}

// ---------------------------------------------------------------- 'iinf'

void CItemInfoBox::ReadContent(CBaseStream& s) {
    uint16_t count = GetU16(s);
    entries.Clear();
    for (unsigned i = 0; i < count; ++i) {
        if (CompareEnd(s) >= 0) Raise(106);
        entries.Add(ReadOneChild(s));
    }
}

void CItemInfoBox::WriteContent(CBaseStream& s) {
    if (entries.size() > 0xFFFF) Raise(119);
    PutU16(s, uint16_t(entries.size()));
    WriteBoxes(s, entries);
}

int64_t CItemInfoBox::ContentSize() {
    if (entries.size() > 0xFFFF) Raise(119);
    return AddSize(2, SumChildSizes(entries), 106);
}

bool CItemInfoBox::DumpHeader(std::ostream& out, int indent) {
    DumpHeaderLine(out, indent);
    for (auto& e : entries) e->DumpHeader(out, indent + 1);
    return bool(out);
}

bool CItemInfoBox::DumpHex(std::ostream& out, int indent, uint64_t maxSize) {
    bool ok = CFullBox::DumpHex(out, indent, maxSize);
    for (auto& e : entries) ok = e->DumpHeader(out, indent + 1) && ok;
    return ok;
}

void CItemInfoBox::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "entry_count", entries.size());
    for (auto& e : entries) e->DumpFields(out, indent + 1);
}

// ---------------------------------------------------------------- 'pitm', 'xml ', 'bxml'

void CPrimaryItemBox::ReadContent(CBaseStream& s) { item_ID = GetU16(s); }
void CPrimaryItemBox::WriteContent(CBaseStream& s) { PutU16(s, item_ID); }
void CPrimaryItemBox::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "item_ID", item_ID); }

void CXMLBox::ReadContent(CBaseStream& s) { xml = ReadString(s, Remaining(s)); }
void CXMLBox::WriteContent(CBaseStream& s) { WriteString(s, xml); }
void CXMLBox::DumpContent(std::ostream& out, int indent) { DumpLineText(out, indent, "xml", xml); }

bool CBinaryXMLBox::SetData(const uint8_t* bytes, uint64_t count) {
    return Guard<bool>(lastError, false, [&] {
        if (count > uint64_t(kMax32)) Raise(113);
        data.assign(bytes, bytes + count);
        SetDataSizeOrRaise(int64_t(count));
        return true;
    });
}

void CBinaryXMLBox::ReadContent(CBaseStream& s) {
    int64_t payload = GetDataSize();
    if (payload < 0 || payload > kMax32) Raise(106);
    ReadBlock(s, uint64_t(payload), data);
}

void CBinaryXMLBox::WriteContent(CBaseStream& s) {
    if (int64_t(data.size()) > kMax32) Raise(113);
    WriteExact(s, data.data(), data.size());
}

void CBinaryXMLBox::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "data bytes", data.size()); }

// ---------------------------------------------------------------- original audio file information

void OrigAudioFileInfoRecord::Read(CBaseStream& s, int64_t limit) {
    uint8_t first = GetU8(s);
    file_type = first >> 4;
    header_item_ID = GetU16(s);
    trailer_item_ID = GetU16(s);
    aux_item_ID = GetU16(s);
    original_MIME_type.clear();
    if (file_type == 15) original_MIME_type = ReadString(s, limit - 7);
}

void OrigAudioFileInfoRecord::Write(CBaseStream& s) const {
    if (file_type > 15) Raise(103);
    PutU8(s, uint8_t(file_type << 4));
    PutU16(s, header_item_ID);
    PutU16(s, trailer_item_ID);
    PutU16(s, aux_item_ID);
    if (file_type == 15) WriteString(s, original_MIME_type);
}

void OrigAudioFileInfoRecord::Dump(std::ostream& out, int indent) const {
    DumpIndent(out, indent);
    out << "(OrigAudioFileInfoRecord)\n";
    DumpLine(out, indent, "file_type", file_type);
    DumpLine(out, indent, "header_item_ID", header_item_ID);
    DumpLine(out, indent, "trailer_item_ID", trailer_item_ID);
    DumpLine(out, indent, "aux_item_ID", aux_item_ID);
    DumpLineText(out, indent, "original_MIME_type", original_MIME_type);
}

void COrigAudioFileInfoBox::ReadContent(CBaseStream& s) { record.Read(s, Remaining(s)); }
void COrigAudioFileInfoBox::WriteContent(CBaseStream& s) { record.Write(s); }
void COrigAudioFileInfoBox::DumpContent(std::ostream& out, int indent) { record.Dump(out, indent); }

}  // namespace NAlsImf
