// Meta and item boxes: 'iloc' (item locations), 'iinf' (item information)
// with its 'infe' entries, 'pitm', 'xml ', 'bxml', and the
// original-audio-file-information box 'data' with its record.
//
// Codes: 'iloc' offset_size / length_size / base_offset_size not 0, 4 or 8:
// 114 / 115 / 116; a field width other than 0, 4 or 8 asked of the value
// reader 117; extent_count 0 118; more than 65535 items or extents, or an
// overflowing size: 103. 'iinf' with 65536 or more entries: 119 (UpdateSize,
// Write). 'bxml' data above 4 GiB - 1: 113. Strings: 104, 105.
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
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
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
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
};

class CItemInfoBox : public CFullBox {
public:
    CItemInfoBox() : CFullBox(FourCC("iinf")) {}
    CBox* GetNextChild(const CBox* previous) override { return entries.Next(previous); }
    bool DumpHeader(std::ostream& out, int indent) override;
    bool DumpHex(std::ostream& out, int indent, uint64_t maxSize) override;
    CBoxVector entries;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override;
    void DumpContent(std::ostream& out, int indent) override;
    const CBoxVector* ChildList() const override { return &entries; }
};

class CPrimaryItemBox : public CFullBox {
public:
    CPrimaryItemBox() : CFullBox(FourCC("pitm")) {}
    uint16_t item_ID = 0;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override { return 2; }
    void DumpContent(std::ostream& out, int indent) override;
};

class CXMLBox : public CFullBox {
public:
    CXMLBox() : CFullBox(FourCC("xml ")) {}
    std::string xml;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override { return int64_t(xml.size()) + 1; }
    void DumpContent(std::ostream& out, int indent) override;
};

class CBinaryXMLBox : public CFullBox {
public:
    CBinaryXMLBox() : CFullBox(FourCC("bxml")) {}
    // Replaces the data and sets the size; 113 above 4 GiB - 1 bytes.
    bool SetData(const uint8_t* bytes, uint64_t count);
    std::vector<uint8_t> data;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override { return int64_t(data.size()); }
    void DumpContent(std::ostream& out, int indent) override;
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

    // Reads the record; the MIME string must end within `limit` bytes from
    // the record's start. Raises 4, 105, 104.
    void Read(CBaseStream& s, int64_t limit);
    // Raises 103 when file_type is above 15.
    void Write(CBaseStream& s) const;
    int64_t Size() const { return file_type == 15 ? 8 + int64_t(original_MIME_type.size()) : 7; }
    void Dump(std::ostream& out, int indent) const;
};

// 'data' inside a meta box with handler 'oafi'.
class COrigAudioFileInfoBox : public CFullBox {
public:
    COrigAudioFileInfoBox() : CFullBox(FourCC("data")) {}
    OrigAudioFileInfoRecord record;

protected:
    void ReadContent(CBaseStream& s) override;
    void WriteContent(CBaseStream& s) override;
    int64_t ContentSize() override { return record.Size(); }
    void DumpContent(std::ostream& out, int indent) override;
};

}  // namespace NAlsImf
