// Meta and item boxes, and the original audio file information.
#include "mp4/box_catalogue_meta.h"

#include <ostream>

#include "mp4/field_visitors.h"

namespace NAlsImf {

using namespace boxio;

namespace {

// Inclusive limit: 4294967295 bytes of data pass, one more fails.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;

bool ValidWidth(unsigned width) { return width == 0 || width == 4 || width == 8; }

}  // namespace

// ---------------------------------------------------------------- 'iloc'

const ItemLocation* CItemLocationBox::FindItem(uint16_t itemId) const {
    // Linear search in file order, so the first entry wins when an ID occurs twice. The result
    // points into `items` and goes stale when that vector is resized or reassigned.
    for (const auto& item : items) {
        if (item.item_ID == itemId) return &item;
    }
    return nullptr;
}

// The three widths come first because the table entries are laid out by them. With offset_size 4,
// length_size 4 and base_offset_size 0, an item with two extents takes 2 + 2 + 0 + 2 + 2 * (4 + 4)
// = 22 bytes.
void CItemLocationBox::VisitFields(FieldVisitor& v) {
    v.Packed({Bits("offset_size", 4, offset_size), Bits("length_size", 4, length_size),
              Bits("base_offset_size", 4, base_offset_size), Reserved(4)});
    // A 4-bit field can hold values up to 15, so the widths are checked before any entry uses
    // them.
    v.Require(ValidWidth(offset_size), Mp4Status::kBadOffsetSize);
    v.Require(ValidWidth(length_size), Mp4Status::kBadLengthSize);
    v.Require(ValidWidth(base_offset_size), Mp4Status::kBadBaseOffsetSize);
    v.Table("item_count", items, {.countBytes = 2}, [this](FieldVisitor& e, ItemLocation& item) {
        e.U16("item_ID", item.item_ID);
        e.U16("data_reference_index", item.data_reference_index);
        e.Sized("base_offset", item.base_offset, base_offset_size);
        e.Table("extent_count", item.extents, {.countBytes = 2, .emptyFails = Mp4Status::kNoExtents},
                [this](FieldVisitor& x, ItemExtent& extent) {
                    x.Sized("extent_offset", extent.extent_offset, offset_size);
                    x.Sized("extent_length", extent.extent_length, length_size);
                });
    });
}

// ---------------------------------------------------------------- 'infe', 'iinf'

void CItemInfoEntry::VisitFields(FieldVisitor& v) {
    // The layout depends on the version, so other versions go to `other` as raw bytes and the
    // named members are left out.
    if (version > 1) {
        v.Rest(Unlisted("payload"), other);
        return;
    }
    v.U16("item_ID", item_ID);
    v.U16("item_protection_index", item_protection_index);
    v.String("item_name", item_name);
    v.String("content_type", content_type);
    // Version 0 ends here; values set in the version 1 members are not visited and so not written.
    if (version == 0) {
        v.OptionalString("content_encoding", content_encoding);
        return;
    }
    v.String("content_encoding", content_encoding);
    v.String("content_location", content_location);
    v.String("content_MD5", content_MD5);
    v.U32("content_length", content_length);
    v.U32("transfer_length", transfer_length);
    v.Table(Unlisted("entry_count"), group_ids, {.countBytes = 1},
            [](FieldVisitor& e, uint32_t& id) { e.U32("group_id", id); });
}

void CItemInfoBox::VisitFields(FieldVisitor& v) {
    BoxListRules rules;
    rules.countBytes = 2;
    rules.tooMany = Mp4Status::kTooManyItems;
    v.Boxes("entry_count", entries, rules);
}

bool CItemInfoBox::DumpHex(std::ostream& out, int indent, uint64_t maxSize) {
    bool ok = CFullBox::DumpHex(out, indent, maxSize);
    // DumpHeader stands left of `&&` so that each entry is still dumped after an earlier one has
    // failed.
    for (auto& e : entries) ok = e->DumpHeader(out, indent + 1) && ok;
    return ok;
}

// ---------------------------------------------------------------- 'pitm', 'xml ', 'bxml'

void CPrimaryItemBox::VisitFields(FieldVisitor& v) { v.U16("item_ID", item_ID); }

void CXMLBox::VisitFields(FieldVisitor& v) { v.String("xml", xml); }

bool CBinaryXMLBox::SetData(const uint8_t* bytes, uint64_t count) {
    return Guard<bool>(lastError, false, [&] {
        // Tested before the assignment, so a refused count leaves the old data in place.
        if (count > kMax32) Raise(Mp4Status::kBinaryXmlTooLong);
        data.assign(bytes, bytes + count);
        SetDataSizeOrRaise(int64_t(count));
        return true;
    });
}

void CBinaryXMLBox::VisitFields(FieldVisitor& v) {
    // `data` is public and can be filled without SetData, so the limit is tested here as well.
    v.Require(data.size() <= kMax32, Mp4Status::kBinaryXmlTooLong);
    v.Rest("data bytes", data);
}

// ---------------------------------------------------------------- original audio file information

void OrigAudioFileInfoRecord::VisitFields(FieldVisitor& v) {
    v.Packed({Bits("file_type", 4, file_type), Reserved(4)});
    // The member is a whole byte: a caller can store 16, which 4 bits cannot hold.
    v.Require(file_type <= 15, Mp4Status::kSizeOverflow);
    v.U16("header_item_ID", header_item_ID);
    v.U16("trailer_item_ID", trailer_item_ID);
    v.U16("aux_item_ID", aux_item_ID);
    // Only ORIG_OTHER carries the string; with other types the record is 1 + 3 * 2 = 7 bytes.
    if (file_type == ORIG_OTHER) {
        v.LastString("original_MIME_type", original_MIME_type);
    } else {
        v.Absent("original_MIME_type", original_MIME_type);
    }
}

void OrigAudioFileInfoRecord::Read(CBaseStream& s, int64_t limit) {
    // Turns the relative limit into an absolute end: at position 100 with limit 40, the end is
    // 140.
    ReadFieldList(s, Tell(s) + limit, nullptr, [this](FieldVisitor& v) { VisitFields(v); });
}

void COrigAudioFileInfoBox::VisitFields(FieldVisitor& v) {
    v.Label("(OrigAudioFileInfoRecord)");
    // Shares the record's own field list, so the box and the standalone Read keep one layout.
    record.VisitFields(v);
}

}  // namespace NAlsImf
