// Meta and item boxes: 'iloc' (item locations), 'iinf' (item information)
// with its 'infe' entries, 'pitm', 'xml ', 'bxml', and the
// original-audio-file-information box 'data' with its record.
//
// Codes: 'iloc' offset_size / length_size / base_offset_size not 0, 4 or 8:
// kBadOffsetSize / kBadLengthSize / kBadBaseOffsetSize; extent_count 0
// kNoExtents; more than 65535 items or extents, a value beyond its field, or
// an overflowing size: kSizeOverflow. 'iinf' with 65536 or more entries:
// kTooManyItems. 'bxml' data above 4 GiB - 1: kBinaryXmlTooLong. A record
// whose file_type is above 15: kSizeOverflow. These hold for reading,
// sizing and writing alike. Strings: kStringTooLong, kStringWithoutNul.
#pragma once

#include <string>
#include <vector>

#include "mp4/box.h"

namespace NAlsImf {

struct ItemExtent {
    uint64_t extent_offset = 0;
    uint64_t extent_length = 0;
    bool operator==(const ItemExtent&) const = default;
};

struct ItemLocation {
    uint16_t item_ID = 0;
    uint16_t data_reference_index = 0;
    uint64_t base_offset = 0;
    std::vector<ItemExtent> extents;
    bool operator==(const ItemLocation&) const = default;
};

// 'iloc', version 0 layout.
class CItemLocationBox : public CFullBox {
public:
    CItemLocationBox() : CFullBox(FourCC("iloc")) {}
    uint8_t offset_size = 0;       // 0, 4 or 8
    uint8_t length_size = 0;       // 0, 4 or 8
    uint8_t base_offset_size = 0;  // 0, 4 or 8
    std::vector<ItemLocation> items;

    // The entry for an item ID, or null.
    const ItemLocation* FindItem(uint16_t itemId) const;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// 'infe', versions 0 and 1 (the payload of other versions is kept raw).
class CItemInfoEntry : public CFullBox {
public:
    CItemInfoEntry() : CFullBox(FourCC("infe")) {}
    uint16_t item_ID = 0;
    uint16_t item_protection_index = 0;
    std::string item_name;
    std::string content_type;
    std::string content_encoding;
    std::string content_location;  // version 1
    std::string content_MD5;       // version 1
    uint32_t content_length = 0;   // version 1
    uint32_t transfer_length = 0;  // version 1
    std::vector<uint32_t> group_ids;  // version 1, at most 255
    std::vector<uint8_t> other;       // payload of versions above 1

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CItemInfoBox : public CFullBox {
public:
    CItemInfoBox() : CFullBox(FourCC("iinf")) {}
    bool DumpHex(std::ostream& out, int indent, uint64_t maxSize) override;
    CBoxVector entries;

protected:
    void VisitFields(FieldVisitor& v) override;
    const CBoxVector* ChildList() const override { return &entries; }
};

class CPrimaryItemBox : public CFullBox {
public:
    CPrimaryItemBox() : CFullBox(FourCC("pitm")) {}
    uint16_t item_ID = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CXMLBox : public CFullBox {
public:
    CXMLBox() : CFullBox(FourCC("xml ")) {}
    std::string xml;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CBinaryXMLBox : public CFullBox {
public:
    CBinaryXMLBox() : CFullBox(FourCC("bxml")) {}
    // Replaces the data and sets the size; kBinaryXmlTooLong above 4 GiB - 1
    // bytes.
    bool SetData(const uint8_t* bytes, uint64_t count);
    std::vector<uint8_t> data;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Original audio file types of the record.
enum OrigFileType : uint8_t {
    ORIG_RAW = 0, ORIG_WAVE = 1, ORIG_AIFF = 2, ORIG_BWF = 3, ORIG_W64 = 4, ORIG_RF64 = 5, ORIG_OTHER = 15
};

// What the original audio file looked like and where its parts are stored.
struct OrigAudioFileInfoRecord {
    uint8_t file_type = 0;  // 4 bits
    uint16_t header_item_ID = 0;
    uint16_t trailer_item_ID = 0;
    uint16_t aux_item_ID = 0;
    std::string original_MIME_type;  // only with file_type 15

    void VisitFields(FieldVisitor& v);
    // Reads the record at the stream position; the MIME string must end
    // within `limit` bytes from the record's start. Raises kShortRead,
    // kStringWithoutNul, kStringTooLong.
    void Read(CBaseStream& s, int64_t limit);
};

// 'data' inside a meta box with handler 'oafi'.
class COrigAudioFileInfoBox : public CFullBox {
public:
    COrigAudioFileInfoBox() : CFullBox(FourCC("data")) {}
    OrigAudioFileInfoRecord record;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
