// MPEG-4 Systems descriptors held by the 'iods' and 'esds' boxes: the common
// header with its variable-length size, and every descriptor class with its
// field list (VisitFields, mp4/box_fields.h), from which reading, writing,
// sizing and the dump come.
//
// Contract
// - `size` is the payload size (without tag and size field). SetSize returns
//   the total size (1 + size bytes + payload) or -1 (kDescriptorTooLarge).
// - Read: tag (kUnexpectedTag when it differs from a fixed tag), size
//   (kBadDescriptorSize when it does not fit 32 bits), fields, then the
//   payload must end exactly at position + size (kBadDescriptorSize). A
//   descriptor read inside a box or another descriptor must also end inside
//   it (kBadDescriptorSize). A set URL_Flag: kUrlNotSupported (also when
//   sizing and writing).
// - Write: tag, size in the fewest 7-bit groups, fields. Call UpdateSize first.
// - Composite descriptors hold their parts as members, in file order.
// - Nothing throws; failures set lastError (an enclosing object takes the code
//   of the part that failed).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <limits>
#include <memory>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/box_fields.h"
#include "mp4/mp4_status.h"

namespace NAlsImf {

// Number of bytes of the variable-length size field for a payload (1..5).
int DescriptorSizeFieldBytes(uint32_t payload);

class CBaseDescriptor {
public:
    explicit CBaseDescriptor(uint8_t fixedTag) : tag(fixedTag), fixedTag_(fixedTag) {}
    CBaseDescriptor(const CBaseDescriptor&) = delete;
    CBaseDescriptor& operator=(const CBaseDescriptor&) = delete;

    virtual uint32_t GetSize() const { return size; }
    virtual int64_t SetSize(uint64_t payload);
    virtual ~CBaseDescriptor();
    virtual bool Read(CBaseStream& stream);
    virtual bool Write(CBaseStream& stream);
    virtual int64_t UpdateSize();
    virtual bool DumpFields(std::ostream& out, int indent);

    // Total size on the file for the current `size`.
    int64_t TotalSize() const { return 1 + DescriptorSizeFieldBytes(size) + int64_t(size); }

    uint8_t tag;
    uint32_t size = 0;
    int64_t position = 0;
    Mp4Error lastError;
    // End position the descriptor must not pass while reading (set by the
    // enclosing box or descriptor).
    int64_t readLimit = std::numeric_limits<int64_t>::max();

protected:
    // The class's payload fields in file order (none by default).
    virtual void VisitFields(FieldVisitor&) {}
    // The payload: by default the field list. Raise a status code on failure.
    virtual void ReadContent(CBaseStream& stream);
    virtual void WriteContent(CBaseStream& stream);
    virtual uint64_t ContentSize();
    virtual void DumpContent(std::ostream& out, int indent);
    int64_t EndPosition() const { return position + int64_t(size); }

private:
    FieldList Fields() { return [this](FieldVisitor& v) { VisitFields(v); }; }
    uint8_t fixedTag_;
};

// An owning list of descriptors.
class CDescriptorVector : public std::vector<std::unique_ptr<CBaseDescriptor>> {
public:
    CDescriptorVector() = default;
    CDescriptorVector(const CDescriptorVector&) = delete;
    CDescriptorVector& operator=(const CDescriptorVector&) = delete;
    virtual ~CDescriptorVector();
    virtual void Clear();
};

// Tag 1.
class CObjectDescriptor : public CBaseDescriptor {
public:
    CObjectDescriptor() : CBaseDescriptor(1) {}
    uint16_t ObjectDescriptorID = 0;  // 10 bits
    bool URL_Flag = false;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Tag 2 (and the base of the MP4 initial object descriptor, tag 16).
class CInitialObjectDescriptor : public CBaseDescriptor {
public:
    CInitialObjectDescriptor() : CBaseDescriptor(2) {}
    uint16_t ObjectDescriptorID = 0;  // 10 bits
    bool URL_Flag = false;
    bool includeInlineProfileLevelFlag = false;
    uint8_t ODProfileLevelIndication = 0;
    uint8_t sceneProfileLevelIndication = 0;
    uint8_t audioProfileLevelIndication = 0;
    uint8_t visualProfileLevelIndication = 0;
    uint8_t graphicsProfileLevelIndication = 0;

protected:
    explicit CInitialObjectDescriptor(uint8_t fixedTag) : CBaseDescriptor(fixedTag) {}
    void VisitFields(FieldVisitor& v) override;
};

// Tag 14.
class CES_ID_Inc : public CBaseDescriptor {
public:
    CES_ID_Inc() : CBaseDescriptor(14) {}
    uint32_t Track_ID = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Tag 16: the initial object descriptor followed by ES_ID_Inc descriptors.
class CMp4InitialObjectDescriptor : public CInitialObjectDescriptor {
public:
    CMp4InitialObjectDescriptor() : CInitialObjectDescriptor(16) {}
    CDescriptorVector esDescr;  // CES_ID_Inc objects

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Tag 5: opaque bytes (the AudioSpecificConfig).
class CDecoderSpecificInfo : public CBaseDescriptor {
public:
    CDecoderSpecificInfo() : CBaseDescriptor(5) {}
    // Replaces the bytes with a copy and sets size (kOutOfMemory when memory
    // runs out).
    bool SetData(const uint8_t* bytes, uint32_t count);
    std::vector<uint8_t> data;

protected:
    void ReadContent(CBaseStream& stream) override;
    void WriteContent(CBaseStream& stream) override;
    uint64_t ContentSize() override { return data.size(); }
    void DumpContent(std::ostream& out, int indent) override;
};

// Tag 4.
class CDecoderConfigDescriptor : public CBaseDescriptor {
public:
    CDecoderConfigDescriptor() : CBaseDescriptor(4) {}
    uint8_t objectTypeIndication = 0;
    uint8_t streamType = 0;  // 6 bits
    bool upStream = false;
    uint32_t bufferSizeDB = 0;  // 24 bits
    uint32_t maxBitrate = 0;
    uint32_t avgBitrate = 0;
    CDecoderSpecificInfo decSpecificInfo;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Tag 6.
class CSLConfigDescriptor : public CBaseDescriptor {
public:
    CSLConfigDescriptor() : CBaseDescriptor(6) {}
    uint8_t predefined = 0;
    bool useAccessUnitStartFlag = false;
    bool useAccessUnitEndFlag = false;
    bool useRandomAccessPointFlag = false;
    bool hasRandomAccessUnitsOnlyFlag = false;
    bool usePaddingFlag = false;
    bool useTimeStampsFlag = false;
    bool useIdleFlag = false;
    bool durationFlag = false;
    uint32_t timeStampResolution = 0;
    uint32_t OCRResolution = 0;
    uint8_t timeStampLength = 0;  // at most 64
    uint8_t OCRLength = 0;
    uint8_t AU_Length = 0;
    uint8_t instantBitrateLength = 0;
    uint8_t degradationPriorityLength = 0;  // 4 bits
    uint8_t AU_seqNumLength = 0;            // 5 bits
    uint8_t packetSeqNumLength = 0;         // 5 bits
    uint32_t timeScale = 0;
    uint16_t accessUnitDuration = 0;
    uint16_t compositionUnitDuration = 0;
    uint64_t startDecodingTimeStamp = 0;
    uint64_t startCompositionTimeStamp = 0;

protected:
    void VisitFields(FieldVisitor& v) override;
};

// Tag 3.
class CMp4ES_Descriptor : public CBaseDescriptor {
public:
    CMp4ES_Descriptor() : CBaseDescriptor(3) {}
    uint16_t ES_ID = 0;
    bool streamDependenceFlag = false;
    bool URL_Flag = false;
    bool OCRstreamFlag = false;
    uint8_t streamPriority = 0;  // 5 bits
    uint16_t dependsOn_ES_ID = 0;
    uint16_t OCR_ES_Id = 0;
    CDecoderConfigDescriptor decConfigDescr;
    CSLConfigDescriptor slConfigDescr;

protected:
    void VisitFields(FieldVisitor& v) override;
};

}  // namespace NAlsImf
