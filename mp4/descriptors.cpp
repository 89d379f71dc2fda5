// MPEG-4 Systems descriptors: variable-length size header, fields, sizes.
#include "mp4/descriptors.h"

#include <ostream>
#include <string>

#include "mp4/box.h"
#include "mp4/box_io.h"
#include "mp4/field_visitors.h"

namespace NAlsImf {

using namespace boxio;

// Reads, writes, sizes and dumps MPEG-4 descriptors, each a tag, a size in 7-bit groups and a
// payload. CBaseDescriptor handles the header and runs the class's VisitFields with a different
// visitor for each job; CDecoderSpecificInfo handles its raw bytes itself. Nested descriptors go
// through the same methods, so one call on the outermost object covers the whole tree. Write emits
// the stored size, so UpdateSize has to run after the last change and before Write. The group
// count computed here serves both the total size and the written header, which keeps them in step.
int DescriptorSizeFieldBytes(uint32_t payload) {
    int bytes = 1;
    while (bytes < 5 && (payload >> (7 * bytes)) != 0) ++bytes;
    return bytes;
}

// ---------------------------------------------------------------- common part

CBaseDescriptor::~CBaseDescriptor() = default;

// On failure the old size stays. A payload of 200 needs two size bytes, so the result is 1 + 2 +
// 200 = 203.
int64_t CBaseDescriptor::SetSize(uint64_t payload) {
    if (payload > 0xFFFFFFFFull) {
        lastError = Mp4Status::kDescriptorTooLarge;
        return -1;
    }
    size = uint32_t(payload);
    return TotalSize();
}

bool CBaseDescriptor::Read(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        uint8_t tagRead = GetU8(stream);
        // A fixed tag of 0 accepts whatever tag is on the stream and records it.
        if (fixedTag_ == 0) {
            tag = tagRead;
        } else if (tagRead != fixedTag_) {
            Raise(Mp4Status::kUnexpectedTag);
        }
        uint32_t value = 0;
        for (;;) {
            uint8_t b = GetU8(stream);
            // Checked before the shift: 0x1FFFFFF is the largest value that can take seven more
            // bits and still fit 32. Leading zero groups pass, so 0x80 0x05 reads as 5, although
            // Write would use one byte.
            if (value > 0x1FFFFFF) Raise(Mp4Status::kBadDescriptorSize);
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) break;
        }
        size = value;
        position = Tell(stream);
        // Tested before the payload is parsed, so an oversized part is refused before its size is
        // used to read anything.
        if (EndPosition() > readLimit) Raise(Mp4Status::kBadDescriptorSize);
        ReadContent(stream);
        if (Tell(stream) != EndPosition()) Raise(Mp4Status::kBadDescriptorSize);
        return true;
    });
}

bool CBaseDescriptor::Write(CBaseStream& stream) {
    return Guard<bool>(lastError, false, [&] {
        PutU8(stream, tag);
        int bytes = DescriptorSizeFieldBytes(size);
        // The most significant group goes first, and every byte but the last has its top bit set.
        // Size 200 is written as 0x81 0x48, which Read turns back into (1 << 7) + 72.
        for (int i = bytes - 1; i >= 0; --i) {
            uint8_t group = uint8_t((size >> (7 * i)) & 0x7F);
            PutU8(stream, uint8_t(group | (i > 0 ? 0x80 : 0)));
        }
        WriteContent(stream);
        return true;
    });
}

// ContentSize calls UpdateSize on nested descriptors, so their stored sizes are refreshed before
// this one is computed.
int64_t CBaseDescriptor::UpdateSize() {
    return Guard<int64_t>(lastError, -1, [&] {
        int64_t total = SetSize(ContentSize());
        if (total < 0) Raise(Mp4Status::kDescriptorTooLarge);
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

// The null box means a descriptor's field list cannot use the default box-list reading, which
// needs an owning box.
void CBaseDescriptor::ReadContent(CBaseStream& stream) { ReadFieldList(stream, EndPosition(), nullptr, Fields()); }

void CBaseDescriptor::WriteContent(CBaseStream& stream) { WriteFieldList(stream, Fields()); }

uint64_t CBaseDescriptor::ContentSize() { return uint64_t(FieldListSize(Fields(), Mp4Status::kDescriptorTooLarge)); }

void CBaseDescriptor::DumpContent(std::ostream& out, int indent) { DumpFieldList(out, indent, Fields()); }

CDescriptorVector::~CDescriptorVector() { Clear(); }

void CDescriptorVector::Clear() {
    while (!empty()) pop_back();
}

// ---------------------------------------------------------------- object descriptors

void CObjectDescriptor::VisitFields(FieldVisitor& v) {
    v.Packed({Bits("ObjectDescriptorID", 10, ObjectDescriptorID), Bits("URL_Flag", 1, URL_Flag), Reserved(5, 0x1F)});
    // Runs right after the flag is read, before any following bytes could be taken for the wrong
    // fields.
    v.Require(!URL_Flag, Mp4Status::kUrlNotSupported);
}

void CInitialObjectDescriptor::VisitFields(FieldVisitor& v) {
    v.Packed({Bits("ObjectDescriptorID", 10, ObjectDescriptorID), Bits("URL_Flag", 1, URL_Flag),
              Bits("includeInlineProfileLevelFlag", 1, includeInlineProfileLevelFlag), Reserved(4, 0xF)});
    v.Require(!URL_Flag, Mp4Status::kUrlNotSupported);
    v.U8("ODProfileLevelIndication", ODProfileLevelIndication);
    v.U8("sceneProfileLevelIndication", sceneProfileLevelIndication);
    v.U8("audioProfileLevelIndication", audioProfileLevelIndication);
    v.U8("visualProfileLevelIndication", visualProfileLevelIndication);
    v.U8("graphicsProfileLevelIndication", graphicsProfileLevelIndication);
}

void CES_ID_Inc::VisitFields(FieldVisitor& v) { v.U32("Track_ID", Track_ID); }

void CMp4InitialObjectDescriptor::VisitFields(FieldVisitor& v) {
    CInitialObjectDescriptor::VisitFields(v);
    // Takes parts until the payload ends, so it must stay the last field. A part with a tag other
    // than 14 fails with kUnexpectedTag.
    v.Descriptors("esDescr", esDescr, [] { return std::make_unique<CES_ID_Inc>(); });
}

// ---------------------------------------------------------------- decoder configuration

bool CDecoderSpecificInfo::SetData(const uint8_t* bytes, uint32_t count) {
    return Guard<bool>(lastError, false, [&] {
        // The old bytes go before the copy is made, so the source must not point into data itself.
        data.clear();
        data.shrink_to_fit();
        if (count > 0) data.assign(bytes, bytes + count);
        size = count;
        return true;
    });
}

void CDecoderSpecificInfo::ReadContent(CBaseStream& stream) { ReadBlock(stream, size, data); }

void CDecoderSpecificInfo::WriteContent(CBaseStream& stream) {
    // Both members are public and can drift apart. Writing then would put a size in the header
    // that disagrees with the payload.
    if (data.size() != size) Raise(Mp4Status::kDescriptorTooLarge);
    WriteExact(stream, data.data(), data.size());
}

void CDecoderSpecificInfo::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "Size", data.size()); }

void CDecoderConfigDescriptor::VisitFields(FieldVisitor& v) {
    v.U8("objectTypeIndication", objectTypeIndication);
    v.Packed({Bits("streamType", 6, streamType), Bits("upStream", 1, upStream), Reserved(1, 1),
              Bits("bufferSizeDB", 24, bufferSizeDB)});
    v.U32("maxBitrate", maxBitrate);
    v.U32("avgBitrate", avgBitrate);
    // Not optional: a tag other than 5 here fails the read. The fields before it take 1 + 4 + 4 +
    // 4 = 13 bytes.
    v.Descriptor(decSpecificInfo);
}

// ---------------------------------------------------------------- SL configuration

void CSLConfigDescriptor::VisitFields(FieldVisitor& v) {
    v.U8("predefined", predefined);
    // A nonzero value ends the payload after this one byte, so on reading, a larger size fails the
    // end check in Read.
    if (predefined != 0) return;
    v.Packed({Bits("useAccessUnitStartFlag", 1, useAccessUnitStartFlag),
              Bits("useAccessUnitEndFlag", 1, useAccessUnitEndFlag),
              Bits("useRandomAccessPointFlag", 1, useRandomAccessPointFlag),
              Bits("hasRandomAccessUnitsOnlyFlag", 1, hasRandomAccessUnitsOnlyFlag),
              Bits("usePaddingFlag", 1, usePaddingFlag), Bits("useTimeStampsFlag", 1, useTimeStampsFlag),
              Bits("useIdleFlag", 1, useIdleFlag), Bits("durationFlag", 1, durationFlag)});
    v.U32("timeStampResolution", timeStampResolution);
    v.U32("OCRResolution", OCRResolution);
    v.U8("timeStampLength", timeStampLength);
    v.U8("OCRLength", OCRLength);
    v.U8("AU_Length", AU_Length);
    v.U8("instantBitrateLength", instantBitrateLength);
    v.Packed({Bits("degradationPriorityLength", 4, degradationPriorityLength),
              Bits("AU_seqNumLength", 5, AU_seqNumLength), Bits("packetSeqNumLength", 5, packetSeqNumLength),
              Reserved(2, 3)});
    // Time stamps are at most 64 bits long.
    v.Require(timeStampLength <= 64, Mp4Status::kBadDescriptorSize);
    if (durationFlag) {
        v.U32("timeScale", timeScale);
        v.U16("accessUnitDuration", accessUnitDuration);
        v.U16("compositionUnitDuration", compositionUnitDuration);
    }
    if (!useTimeStampsFlag) {
        // Whole bytes, most significant first.
        const unsigned bits = 8 * ((unsigned(timeStampLength) + 7) / 8);
        // The width is rounded up to whole bytes: a length of 33 gives 5 bytes, or 40 bits, and 0
        // reads and writes nothing. The limit of 64 checked earlier keeps the value within its
        // 64-bit member.
        v.Packed({Bits("startDecodingTimeStamp", bits, startDecodingTimeStamp)});
        v.Packed({Bits("startCompositionTimeStamp", bits, startCompositionTimeStamp)});
    }
}

// ---------------------------------------------------------------- ES descriptor

void CMp4ES_Descriptor::VisitFields(FieldVisitor& v) {
    v.U16("ES_ID", ES_ID);
    v.Packed({Bits("streamDependenceFlag", 1, streamDependenceFlag), Bits("URL_Flag", 1, URL_Flag),
              Bits("OCRstreamFlag", 1, OCRstreamFlag), Bits("streamPriority", 5, streamPriority)});
    v.Require(!URL_Flag, Mp4Status::kUrlNotSupported);
    if (streamDependenceFlag) {
        v.U16("dependsOn_ES_ID", dependsOn_ES_ID);
    } else {
        // Reading resets the member to 0, so an object that is read twice keeps no value from the
        // first time.
        v.Absent("dependsOn_ES_ID", &dependsOn_ES_ID);
    }
    if (OCRstreamFlag) {
        v.U16("OCR_ES_Id", OCR_ES_Id);
    } else {
        v.Absent("OCR_ES_Id", &OCR_ES_Id);
    }
    v.Descriptor(decConfigDescr);
    v.Descriptor(slConfigDescr);
}

}  // namespace NAlsImf
