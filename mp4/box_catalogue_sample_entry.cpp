// Sample entries.
#include "mp4/box_catalogue_sample_entry.h"

#include <ostream>

namespace NAlsImf {

using namespace boxio;

// ---------------------------------------------------------------- common part

void CSampleEntry::ReadPrefix(CBaseStream& s) {
    if (type == 0) Raise(110);
    uint8_t reserved[6];
    ReadExact(s, reserved, sizeof reserved);
    data_reference_index = GetU16(s);
}

void CSampleEntry::WritePrefix(CBaseStream& s) {
    const uint8_t reserved[6] = {};
    WriteExact(s, reserved, sizeof reserved);
    PutU16(s, data_reference_index);
}

void CSampleEntry::DumpPrefix(std::ostream& out, int indent) {
    DumpLine(out, indent, "data_reference_index", data_reference_index);
}

bool CSampleEntry::DumpHeader(std::ostream& out, int indent) {
    DumpHeaderLine(out, indent);
    for (auto& c : children) c->DumpHeader(out, indent + 1);
    return bool(out);
}

// ---------------------------------------------------------------- audio

void CAudioSampleEntry::ReadAudioFields(CBaseStream& s) {
    GetU32(s);
    GetU32(s);
    channelcount = GetU16(s);
    samplesize = GetU16(s);
    pre_defined = GetU16(s);
    GetU16(s);
    samplerate = GetU32(s);
}

void CAudioSampleEntry::WriteAudioFields(CBaseStream& s) {
    PutU32(s, 0);
    PutU32(s, 0);
    PutU16(s, channelcount);
    PutU16(s, samplesize);
    PutU16(s, pre_defined);
    PutU16(s, 0);
    PutU32(s, samplerate);
}

void CAudioSampleEntry::DumpAudioFields(std::ostream& out, int indent) {
    DumpLine(out, indent, "channelcount", channelcount);
    DumpLine(out, indent, "samplesize", samplesize);
    DumpLine(out, indent, "samplerate", samplerate >> 16);
}

void CAudioSampleEntry::ReadContent(CBaseStream& s) {
    ReadAudioFields(s);
    ReadChildBoxes(s, children);
}

void CAudioSampleEntry::WriteContent(CBaseStream& s) {
    WriteAudioFields(s);
    WriteBoxes(s, children);
}

int64_t CAudioSampleEntry::ContentSize() { return AddSize(20, SumChildSizes(children), 106); }

void CAudioSampleEntry::DumpContent(std::ostream& out, int indent) {
    DumpAudioFields(out, indent);
    for (auto& c : children) c->DumpFields(out, indent + 1);
}

void CMP4AudioSampleEntry::ReadContent(CBaseStream& s) {
    ReadAudioFields(s);
    children.Clear();
    // The 'esds' box first, then any further boxes up to the entry's end.
    if (CompareEnd(s) >= 0) Raise(106);
    esds.parent = this;
    esds.boxReader = boxReader;
    if (!esds.Read(s)) Raise(uint32_t(esds.lastError));
    ReadChildBoxes(s, children);
}

void CMP4AudioSampleEntry::WriteContent(CBaseStream& s) {
    WriteAudioFields(s);
    if (!esds.Write(s)) Raise(uint32_t(esds.lastError));
    WriteBoxes(s, children);
}

int64_t CMP4AudioSampleEntry::ContentSize() {
    int64_t esdsSize = esds.UpdateSize();
    if (esdsSize < 0) Raise(uint32_t(esds.lastError));
    return AddSize(AddSize(20, esdsSize, 106), SumChildSizes(children), 106);
}

void CMP4AudioSampleEntry::DumpContent(std::ostream& out, int indent) {
    DumpAudioFields(out, indent);
    esds.DumpFields(out, indent + 1);
    for (auto& c : children) c->DumpFields(out, indent + 1);
}

// ---------------------------------------------------------------- raw

void CRawSampleEntry::ReadContent(CBaseStream& s) { ReadBlock(s, uint64_t(Remaining(s)), data); }

void CRawSampleEntry::WriteContent(CBaseStream& s) { WriteExact(s, data.data(), data.size()); }

void CRawSampleEntry::DumpContent(std::ostream& out, int indent) { DumpLine(out, indent, "data bytes", data.size()); }

// ---------------------------------------------------------------- visual

void CVisualSampleEntry::ReadContent(CBaseStream& s) {
    pre_defined1 = GetU16(s);
    reserved1 = GetU16(s);
    for (auto& p : pre_defined2) p = GetU32(s);
    width = GetU16(s);
    height = GetU16(s);
    horizresolution = GetU32(s);
    vertresolution = GetU32(s);
    reserved2 = GetU32(s);
    frame_count = GetU16(s);
    ReadExact(s, compressorname.data(), compressorname.size());
    depth = GetU16(s);
    pre_defined3 = int16_t(GetU16(s));
    ReadChildBoxes(s, children);
}

void CVisualSampleEntry::WriteContent(CBaseStream& s) {
    PutU16(s, pre_defined1);
    PutU16(s, reserved1);
    for (uint32_t p : pre_defined2) PutU32(s, p);
    PutU16(s, width);
    PutU16(s, height);
    PutU32(s, horizresolution);
    PutU32(s, vertresolution);
    PutU32(s, reserved2);
    PutU16(s, frame_count);
    WriteExact(s, compressorname.data(), compressorname.size());
    PutU16(s, depth);
    PutU16(s, uint16_t(pre_defined3));
    WriteBoxes(s, children);
}

int64_t CVisualSampleEntry::ContentSize() { return AddSize(70, SumChildSizes(children), 106); }

void CVisualSampleEntry::DumpContent(std::ostream& out, int indent) {
    DumpLine(out, indent, "width", width);
    DumpLine(out, indent, "height", height);
    DumpLine(out, indent, "horizresolution", horizresolution);
    DumpLine(out, indent, "vertresolution", vertresolution);
    DumpLine(out, indent, "frame_count", frame_count);
    DumpLine(out, indent, "depth", depth);
    for (auto& c : children) c->DumpFields(out, indent + 1);
}

}  // namespace NAlsImf
