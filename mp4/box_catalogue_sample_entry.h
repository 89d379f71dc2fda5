// Sample entries of the sample description box: the common part
// (CSampleEntry: 6 reserved bytes, data_reference_index), audio, MP4 audio
// ('mp4a', with its 'esds' box as a member), hint and visual entries.
//
// Codes: reading an entry of type 0 fails with kSampleEntryTypeZero; an
// 'mp4a' entry must start its boxes with one 'esds' box (kBadBoxEnd
// otherwise); the boxes other muxers put after it ('btrt', 'free', ...) are
// kept as trailing children.
#pragma once

#include <array>
#include <vector>

#include "mp4/box.h"
#include "mp4/box_catalogue_descriptor_boxes.h"

namespace NAlsImf {

class CSampleEntry : public CBox {
public:
    explicit CSampleEntry(uint32_t fixedType = 0) : CBox(fixedType) {}
    uint16_t data_reference_index = 0;
    CBoxVector children;  // trailing child boxes

protected:
    int64_t PrefixSize() const override { return 8; }
    void VisitPrefix(FieldVisitor& v) override;
    void ReadContent(CBaseStream& s) override;
    const CBoxVector* ChildList() const override { return &children; }
};

class CAudioSampleEntry : public CSampleEntry {
public:
    explicit CAudioSampleEntry(uint32_t fixedType = 0) : CSampleEntry(fixedType) {}
    uint16_t channelcount = 2;
    uint16_t samplesize = 16;
    uint16_t pre_defined = 0;
    uint32_t samplerate = 0;  // 16.16 fixed point

protected:
    void VisitFields(FieldVisitor& v) override;
    // The audio fields before the child boxes.
    void VisitAudioFields(FieldVisitor& v);
};

class CMP4AudioSampleEntry : public CAudioSampleEntry {
public:
    CMP4AudioSampleEntry() : CAudioSampleEntry(FourCC("mp4a")) {}
    CESDBox esds;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// An entry kept as raw bytes after the common part: hint entries, and the
// entries of tracks whose handler has no entry class (text, metadata, ...).
class CRawSampleEntry : public CSampleEntry {
public:
    CRawSampleEntry() : CSampleEntry(0) {}
    std::vector<uint8_t> data;  // the rest of the payload, raw

protected:
    void VisitFields(FieldVisitor& v) override;
};

class CHintSampleEntry : public CRawSampleEntry {};

class CVisualSampleEntry : public CSampleEntry {
public:
    CVisualSampleEntry() : CSampleEntry(0) {}
    uint16_t pre_defined1 = 0;
    uint16_t reserved1 = 0;
    std::array<uint32_t, 3> pre_defined2 = {};
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t horizresolution = 0x00480000;
    uint32_t vertresolution = 0x00480000;
    uint32_t reserved2 = 0;
    uint16_t frame_count = 1;
    std::array<uint8_t, 32> compressorname = {};
    uint16_t depth = 0x0018;
    int16_t pre_defined3 = -1;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
