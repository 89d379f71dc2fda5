// MPEG-4 Systems descriptors: variable-length size header, fields, sizes.
#include "mp4/descriptors.h"

#include <ostream>
#include <string>

#include "mp4/box.h"
#include "mp4/box_io.h"

namespace NAlsImf {

using namespace boxio;

int DescriptorSizeFieldBytes(uint32_t payload) {
    int bytes = 1;
    while (bytes < 5 && (payload >> (7 * bytes)) != 0) ++bytes;
    return bytes;
}

// ---------------------------------------------------------------- common part

CBaseDescriptor::~CBaseDescriptor() = default;

int64_t CBaseDescriptor::SetSize(uint64_t payload) {
    if (payload > 0xFFFFFFFFull) {
        lastError = 200;
        return -1;
    }
    size = uint32_t(payload);
    return TotalSize();
}

bool CBaseDescriptor::Read(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        uint8_t tagRead = GetU8(stream);
        if (fixedTag_ == 0) {
            tag = tagRead;
        } else if (tagRead != fixedTag_) {
            Raise(202);
        }
        uint32_t value = 0;
        for (;;) {
            uint8_t b = GetU8(stream);
            if (value > 0x1FFFFFF) Raise(201);
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        size = value;
        position = Tell(stream);
        if (EndPosition() > readLimit) Raise(201);
        ReadContent(stream);
        if (Tell(stream) != EndPosition()) Raise(201);
        return true;
    });
}

bool CBaseDescriptor::Write(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        PutU8(stream, tag);
        int bytes = DescriptorSizeFieldBytes(size);
        for (int i = bytes - 1; i >= 0; --i) {
            uint8_t group = uint8_t((size >> (7 * i)) & 0x7F);
            PutU8(stream, uint8_t(group | (i > 0 ? 0x80 : 0)));
        }
        WriteContent(stream);
        return true;
    });
}

int64_t CBaseDescriptor::UpdateSize() {
    return Guard<int64_t>(lastError, -1, [&] {
        int64_t total = SetSize(ContentSize());
        if (total < 0) Raise(200);
        return total;
    });
}

bool CBaseDescriptor::DumpFields(std::ostream& out, int indent) {
    DumpIndent(out, indent);
    out << "<Descriptor tag:" << unsigned(tag) << ">\n";
    DumpLine(out, indent, "size", size);
    DumpContent(out, indent);
    return bool(out);
}

void CBaseDescriptor::ReadPart(CBaseStream& stream, CBaseDescriptor& part) {
    part.readLimit = EndPosition();
    if (!part.Read(stream)) Raise(uint32_t(part.lastError));
}

void CBaseDescriptor::WritePart(CBaseStream& stream, CBaseDescriptor& part) {
    if (!part.Write(stream)) Raise(uint32_t(part.lastError));
}

uint64_t CBaseDescriptor::SizePart(CBaseDescriptor& part) {
    int64_t total = part.UpdateSize();
    if (total < 0) Raise(uint32_t(part.lastError));
    return uint64_t(total);
}

CDescriptorVector::~CDescriptorVector() { Clear(); }

void CDescriptorVector::Clear() {
    while (!empty()) pop_back();
}

// ---------------------------------------------------------------- object descriptors

void CObjectDescriptor::ReadContent(CBaseStream& stream) {
    uint16_t v = GetU16(stream);
    ObjectDescriptorID = uint16_t(v >> 6);
    URL_Flag = (v >> 5) & 1;
    if (URL_Flag) Raise(203);
}

void CObjectDescriptor::WriteContent(CBaseStream& stream) {
    if (URL_Flag) Raise(203);
    PutU16(stream, uint16_t(((ObjectDescriptorID & 0x3FF) << 6) | 0x1F));
}

void CObjectDescriptor::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "ObjectDescriptorID", ObjectDescriptorID);
    DumpLineBool(out, indent, "URL_Flag", URL_Flag);
}

void CInitialObjectDescriptor::ReadContent(CBaseStream& stream) {
    uint16_t v = GetU16(stream);
    ObjectDescriptorID = uint16_t(v >> 6);
    URL_Flag = (v >> 5) & 1;
    includeInlineProfileLevelFlag = (v >> 4) & 1;
    if (URL_Flag) Raise(203);
    ODProfileLevelIndication = GetU8(stream);
    sceneProfileLevelIndication = GetU8(stream);
    audioProfileLevelIndication = GetU8(stream);
    visualProfileLevelIndication = GetU8(stream);
    graphicsProfileLevelIndication = GetU8(stream);
}

void CInitialObjectDescriptor::WriteContent(CBaseStream& stream) {
    if (URL_Flag) Raise(203);
    PutU16(stream, uint16_t(((ObjectDescriptorID & 0x3FF) << 6) | (includeInlineProfileLevelFlag ? 0x10 : 0) | 0x0F));
    PutU8(stream, ODProfileLevelIndication);
    PutU8(stream, sceneProfileLevelIndication);
    PutU8(stream, audioProfileLevelIndication);
    PutU8(stream, visualProfileLevelIndication);
    PutU8(stream, graphicsProfileLevelIndication);
}

void CInitialObjectDescriptor::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "ObjectDescriptorID", ObjectDescriptorID);
    DumpLineBool(out, indent, "URL_Flag", URL_Flag);
    DumpLineBool(out, indent, "includeInlineProfileLevelFlag", includeInlineProfileLevelFlag);
    DumpLine(out, indent, "ODProfileLevelIndication", ODProfileLevelIndication);
    DumpLine(out, indent, "sceneProfileLevelIndication", sceneProfileLevelIndication);
    DumpLine(out, indent, "audioProfileLevelIndication", audioProfileLevelIndication);
    DumpLine(out, indent, "visualProfileLevelIndication", visualProfileLevelIndication);
    DumpLine(out, indent, "graphicsProfileLevelIndication", graphicsProfileLevelIndication);
}

void CES_ID_Inc::ReadContent(CBaseStream& stream) { Track_ID = GetU32(stream); }
void CES_ID_Inc::WriteContent(CBaseStream& stream) { PutU32(stream, Track_ID); }
void CES_ID_Inc::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "Track_ID", Track_ID); }

void CMp4InitialObjectDescriptor::ReadContent(CBaseStream& stream) {
    CInitialObjectDescriptor::ReadContent(stream);
    esDescr.Clear();
    while (Tell(stream) < EndPosition()) {
        auto inc = std::make_unique<CES_ID_Inc>();
        ReadPart(stream, *inc);
        esDescr.push_back(std::move(inc));
    }
}

void CMp4InitialObjectDescriptor::WriteContent(CBaseStream& stream) {
    CInitialObjectDescriptor::WriteContent(stream);
    for (auto& d : esDescr) WritePart(stream, *d);
}

uint64_t CMp4InitialObjectDescriptor::ContentSize() {
    uint64_t sum = 7;
    for (auto& d : esDescr) {
        sum += SizePart(*d);
        if (sum > 0xFFFFFFFFull) Raise(200);
    }
    return sum;
}

void CMp4InitialObjectDescriptor::DumpContent(std::ostream& out, int indent) {
    CInitialObjectDescriptor::DumpContent(out, indent);
    for (size_t i = 0; i < esDescr.size(); ++i) {
        DumpIndent(out, indent);
        out << "esDescr[" << i << "]\n";
        esDescr[i]->DumpFields(out, indent + 1);
    }
}

// ---------------------------------------------------------------- decoder configuration

bool CDecoderSpecificInfo::SetData(const uint8_t* bytes, uint32_t count) {
    return Guard<bool>(lastError, false, [&] {
        data.clear();
        data.shrink_to_fit();
        if (count > 0) data.assign(bytes, bytes + count);
        size = count;
        return true;
    });
}

void CDecoderSpecificInfo::ReadContent(CBaseStream& stream) { ReadBlock(stream, size, data); }

void CDecoderSpecificInfo::WriteContent(CBaseStream& stream) {
    if (data.size() != size) Raise(200);
    WriteExact(stream, data.data(), data.size());
}

void CDecoderSpecificInfo::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "Size", data.size()); }

void CDecoderConfigDescriptor::ReadContent(CBaseStream& stream) {
    objectTypeIndication = GetU8(stream);
    uint32_t word = GetU32(stream);
    streamType = uint8_t(word >> 26);
    upStream = (word >> 25) & 1;
    bufferSizeDB = word & 0xFFFFFF;
    maxBitrate = GetU32(stream);
    avgBitrate = GetU32(stream);
    ReadPart(stream, decSpecificInfo);
}

void CDecoderConfigDescriptor::WriteContent(CBaseStream& stream) {
    PutU8(stream, objectTypeIndication);
    PutU32(stream, (uint32_t(streamType & 0x3F) << 26) | (upStream ? 1u << 25 : 0u) | (1u << 24) |
                       (bufferSizeDB & 0xFFFFFF));
    PutU32(stream, maxBitrate);
    PutU32(stream, avgBitrate);
    WritePart(stream, decSpecificInfo);
}

uint64_t CDecoderConfigDescriptor::ContentSize() {
    uint64_t sum = 13 + SizePart(decSpecificInfo);
    if (sum > 0xFFFFFFFFull) Raise(200);
    return sum;
}

void CDecoderConfigDescriptor::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "objectTypeIndication", objectTypeIndication);
    DumpLine(out, indent, "streamType", streamType);
    DumpLineBool(out, indent, "upStream", upStream);
    DumpLine(out, indent, "bufferSizeDB", bufferSizeDB);
    DumpLine(out, indent, "maxBitrate", maxBitrate);
    DumpLine(out, indent, "avgBitrate", avgBitrate);
    decSpecificInfo.DumpFields(out, indent + 1);
}

// ---------------------------------------------------------------- SL configuration

namespace {
unsigned TimeStampBytes(uint8_t bits) { return (unsigned(bits) + 7) / 8; }
}  // namespace

void CSLConfigDescriptor::ReadContent(CBaseStream& stream) {
    predefined = GetU8(stream);
    if (predefined != 0) return;
    uint8_t f = GetU8(stream);
    useAccessUnitStartFlag = f & 0x80;
    useAccessUnitEndFlag = f & 0x40;
    useRandomAccessPointFlag = f & 0x20;
    hasRandomAccessUnitsOnlyFlag = f & 0x10;
    usePaddingFlag = f & 0x08;
    useTimeStampsFlag = f & 0x04;
    useIdleFlag = f & 0x02;
    durationFlag = f & 0x01;
    timeStampResolution = GetU32(stream);
    OCRResolution = GetU32(stream);
    timeStampLength = GetU8(stream);
    OCRLength = GetU8(stream);
    AU_Length = GetU8(stream);
    instantBitrateLength = GetU8(stream);
    uint16_t w = GetU16(stream);
    degradationPriorityLength = uint8_t(w >> 12);
    AU_seqNumLength = uint8_t((w >> 7) & 0x1F);
    packetSeqNumLength = uint8_t((w >> 2) & 0x1F);
    // Time stamps are at most 64 bits long.
    if (timeStampLength > 64) Raise(201);
    if (durationFlag) {
        timeScale = GetU32(stream);
        accessUnitDuration = GetU16(stream);
        compositionUnitDuration = GetU16(stream);
    }
    if (!useTimeStampsFlag) {
        startDecodingTimeStamp = GetUN(stream, TimeStampBytes(timeStampLength));
        startCompositionTimeStamp = GetUN(stream, TimeStampBytes(timeStampLength));
    }
}

void CSLConfigDescriptor::WriteContent(CBaseStream& stream) {
    PutU8(stream, predefined);
    if (predefined != 0) return;
    if (timeStampLength > 64) Raise(201);
    uint8_t f = uint8_t((useAccessUnitStartFlag ? 0x80 : 0) | (useAccessUnitEndFlag ? 0x40 : 0) |
                        (useRandomAccessPointFlag ? 0x20 : 0) | (hasRandomAccessUnitsOnlyFlag ? 0x10 : 0) |
                        (usePaddingFlag ? 0x08 : 0) | (useTimeStampsFlag ? 0x04 : 0) | (useIdleFlag ? 0x02 : 0) |
                        (durationFlag ? 0x01 : 0));
    PutU8(stream, f);
    PutU32(stream, timeStampResolution);
    PutU32(stream, OCRResolution);
    PutU8(stream, timeStampLength);
    PutU8(stream, OCRLength);
    PutU8(stream, AU_Length);
    PutU8(stream, instantBitrateLength);
    PutU16(stream, uint16_t(((degradationPriorityLength & 0xF) << 12) | ((AU_seqNumLength & 0x1F) << 7) |
                            ((packetSeqNumLength & 0x1F) << 2) | 0x3));
    if (durationFlag) {
        PutU32(stream, timeScale);
        PutU16(stream, accessUnitDuration);
        PutU16(stream, compositionUnitDuration);
    }
    if (!useTimeStampsFlag) {
        PutUN(stream, startDecodingTimeStamp, TimeStampBytes(timeStampLength));
        PutUN(stream, startCompositionTimeStamp, TimeStampBytes(timeStampLength));
    }
}

uint64_t CSLConfigDescriptor::ContentSize() {
    if (predefined != 0) return 1;
    if (timeStampLength > 64) Raise(201);
    uint64_t sum = 16;
    if (durationFlag) sum += 8;
    if (!useTimeStampsFlag) sum += 2 * TimeStampBytes(timeStampLength);
    return sum;
}

void CSLConfigDescriptor::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "predefined", predefined);
    if (predefined != 0) return;
    DumpLineBool(out, indent, "useAccessUnitStartFlag", useAccessUnitStartFlag);
    DumpLineBool(out, indent, "useAccessUnitEndFlag", useAccessUnitEndFlag);
    DumpLineBool(out, indent, "useRandomAccessPointFlag", useRandomAccessPointFlag);
    DumpLineBool(out, indent, "hasRandomAccessUnitsOnlyFlag", hasRandomAccessUnitsOnlyFlag);
    DumpLineBool(out, indent, "usePaddingFlag", usePaddingFlag);
    DumpLineBool(out, indent, "useTimeStampsFlag", useTimeStampsFlag);
    DumpLineBool(out, indent, "useIdleFlag", useIdleFlag);
    DumpLineBool(out, indent, "durationFlag", durationFlag);
    DumpLine(out, indent, "timeStampResolution", timeStampResolution);
    DumpLine(out, indent, "OCRResolution", OCRResolution);
    DumpLine(out, indent, "timeStampLength", timeStampLength);
    DumpLine(out, indent, "OCRLength", OCRLength);
    DumpLine(out, indent, "AU_Length", AU_Length);
    DumpLine(out, indent, "instantBitrateLength", instantBitrateLength);
    DumpLine(out, indent, "degradationPriorityLength", degradationPriorityLength);
    DumpLine(out, indent, "AU_seqNumLength", AU_seqNumLength);
    DumpLine(out, indent, "packetSeqNumLength", packetSeqNumLength);
    if (durationFlag) {
        DumpLine(out, indent, "timeScale", timeScale);
        DumpLine(out, indent, "accessUnitDuration", accessUnitDuration);
        DumpLine(out, indent, "compositionUnitDuration", compositionUnitDuration);
    }
    if (!useTimeStampsFlag) {
        DumpLine(out, indent, "startDecodingTimeStamp", startDecodingTimeStamp);
        DumpLine(out, indent, "startCompositionTimeStamp", startCompositionTimeStamp);
    }
}

// ---------------------------------------------------------------- ES descriptor

void CMp4ES_Descriptor::ReadContent(CBaseStream& stream) {
    ES_ID = GetU16(stream);
    uint8_t f = GetU8(stream);
    streamDependenceFlag = f & 0x80;
    URL_Flag = f & 0x40;
    OCRstreamFlag = f & 0x20;
    streamPriority = f & 0x1F;
    if (URL_Flag) Raise(203);
    dependsOn_ES_ID = streamDependenceFlag ? GetU16(stream) : 0;
    OCR_ES_Id = OCRstreamFlag ? GetU16(stream) : 0;
    ReadPart(stream, decConfigDescr);
    ReadPart(stream, slConfigDescr);
}

void CMp4ES_Descriptor::WriteContent(CBaseStream& stream) {
    if (URL_Flag) Raise(203);
    PutU16(stream, ES_ID);
    PutU8(stream, uint8_t((streamDependenceFlag ? 0x80 : 0) | (OCRstreamFlag ? 0x20 : 0) | (streamPriority & 0x1F)));
    if (streamDependenceFlag) PutU16(stream, dependsOn_ES_ID);
    if (OCRstreamFlag) PutU16(stream, OCR_ES_Id);
    WritePart(stream, decConfigDescr);
    WritePart(stream, slConfigDescr);
}

uint64_t CMp4ES_Descriptor::ContentSize() {
    uint64_t sum = 3 + (streamDependenceFlag ? 2 : 0) + (OCRstreamFlag ? 2 : 0);
    sum += SizePart(decConfigDescr);
    sum += SizePart(slConfigDescr);
    if (sum > 0xFFFFFFFFull) Raise(200);
    return sum;
}

void CMp4ES_Descriptor::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "ES_ID", ES_ID);
    DumpLineBool(out, indent, "streamDependenceFlag", streamDependenceFlag);
    DumpLineBool(out, indent, "URL_Flag", URL_Flag);
    DumpLineBool(out, indent, "OCRstreamFlag", OCRstreamFlag);
    DumpLine(out, indent, "streamPriority", streamPriority);
    DumpLine(out, indent, "dependsOn_ES_ID", dependsOn_ES_ID);
    DumpLine(out, indent, "OCR_ES_Id", OCR_ES_Id);
    decConfigDescr.DumpFields(out, indent + 1);
    slConfigDescr.DumpFields(out, indent + 1);
}

}  // namespace NAlsImf
