// Sample table boxes: 'stsd' (sample descriptions), 'stts', 'ctts', 'stsc',
// 'stsz', 'stz2', 'stco', 'co64'.
//
// Every table count read from a file is checked against the bytes left in the
// box before the table is allocated (kBadBoxEnd). Further codes: 'stsd'
// outside 'stbl'/'minf'/'mdia' with a handler kNoHandler, an entry of type 0
// kSampleEntryTypeZero; 'stz2' field size not 4, 8 or 16 kBadFieldSize (also
// when sizing and writing). The entries of a handler without an entry class
// are kept raw (CRawSampleEntry).
#pragma once

#include <vector>

#include "mp4/box.h"

namespace NAlsImf {

class CBoxReader;
class CSampleEntry;

class CSampleDescriptionBox : public CFullBox {
public:
    CSampleDescriptionBox() : CFullBox(FourCC("stsd")) {}
    // Sample entries (CSampleEntry objects); not reported as children.
    CBoxVector entries;

protected:
    // Looks up the handler of the enclosing media box, then reads the fields.
    void ReadContent(CBaseStream& s) override;
    void VisitFields(FieldVisitor& v) override;

private:
    std::unique_ptr<CSampleEntry> CreateEntry(CBoxReader& reader, CBaseStream& s);
    std::unique_ptr<CBox> ReadEntry(CBaseStream& s);
    uint32_t handlerType_ = 0;  // of the media box, while reading
};

struct TimeToSampleEntry {
    uint32_t sample_count = 0;
    uint32_t sample_delta = 0;
    bool operator==(const TimeToSampleEntry&) const = default;
};

class CTimeToSampleBox : public CFullBox {
public:
    CTimeToSampleBox() : CFullBox(FourCC("stts")) {}
    std::vector<TimeToSampleEntry> entries;

protected:
    void VisitFields(FieldVisitor& v) override;
};

struct CompositionOffsetEntry {
    uint32_t sample_count = 0;
    uint32_t sample_offset = 0;
    bool operator==(const CompositionOffsetEntry&) const = default;
};

class CCompositionOffsetBox : public CFullBox {
public:
    CCompositionOffsetBox() : CFullBox(FourCC("ctts")) {}
    std::vector<CompositionOffsetEntry> entries;

protected:
    void VisitFields(FieldVisitor& v) override;
};

struct SampleToChunkEntry {
    uint32_t first_chunk = 0;
    uint32_t samples_per_chunk = 0;
    uint32_t sample_description_index = 0;
    bool operator==(const SampleToChunkEntry&) const = default;
};

class CSampleToChunkBox : public CFullBox {
public:
    CSampleToChunkBox() : CFullBox(FourCC("stsc")) {}
    std::vector<SampleToChunkEntry> entries;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// 'stsz': a uniform sample_size, or (sample_size 0) one size per sample.
class CSampleSizeBox : public CFullBox {
public:
    CSampleSizeBox() : CFullBox(FourCC("stsz")) {}
    uint32_t sample_size = 0;
    uint32_t sample_count = 0;          // with a table: its length (kept in step)
    std::vector<uint32_t> entry_sizes;  // used only when sample_size is 0

protected:
    void VisitFields(FieldVisitor& v) override;
};

// 'stz2': entries of 4, 8 or 16 bits (4-bit entries two per byte, high nibble first).
class CCompactSampleSizeBox : public CFullBox {
public:
    CCompactSampleSizeBox() : CFullBox(FourCC("stz2")) {}
    uint8_t field_size = 16;
    std::vector<uint16_t> entry_sizes;  // sample_count is their number

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CChunkOffsetBox : public CFullBox {
public:
    CChunkOffsetBox() : CFullBox(FourCC("stco")) {}
    std::vector<uint32_t> chunk_offsets;

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CChunkLargeOffsetBox : public CFullBox {
public:
    CChunkLargeOffsetBox() : CFullBox(FourCC("co64")) {}
    std::vector<uint64_t> chunk_offsets;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
