// Sample entries.
#include "mp4/box_catalogue_sample_entry.h"

namespace NAlsImf {

using namespace boxio;

// ---------------------------------------------------------------- common part

void CSampleEntry::VisitPrefix(FieldVisitor& v) {
    // The six skipped bytes and the two of data_reference_index make up the 8 that PrefixSize()
    // returns in the header, so a change to either needs the other changed too.
    v.Skip(6);
    v.U16("data_reference_index", data_reference_index);
}

void CSampleEntry::ReadContent(CBaseStream& s) {
    // Checked before the base class reads the content, so an entry of type 0 fails before its
    // fields are read.
    if (type == 0) Raise(Mp4Status::kSampleEntryTypeZero);
    CBox::ReadContent(s);
}

// ---------------------------------------------------------------- audio

void CAudioSampleEntry::VisitAudioFields(FieldVisitor& v) {
    v.Skip(8);
    v.U16("channelcount", channelcount);
    v.U16("samplesize", samplesize);
    v.U16(Unlisted("pre_defined"), pre_defined);
    v.Skip(2);
    // Packed directly rather than U32, so that the dump shows the integer part: 48000 Hz is held
    // as 0xBB800000.
    v.Packed({Bits("samplerate", 32, samplerate, Shown::kIntegerPart)});
}

void CAudioSampleEntry::VisitFields(FieldVisitor& v) {
    VisitAudioFields(v);
    v.Boxes(Unlisted("children"), children, {});
}

void CMP4AudioSampleEntry::VisitFields(FieldVisitor& v) {
    VisitAudioFields(v);
    // The 'esds' box first, then any further boxes up to the entry's end.
    v.Member(esds);
    // Runs to the end of the payload, so it must stay last; listed before esds, it would take the
    // 'esds' box as well.
    v.Boxes(Unlisted("children"), children, {});
}

// ---------------------------------------------------------------- raw

void CRawSampleEntry::VisitFields(FieldVisitor& v) { v.Rest("data bytes", data); }

// ---------------------------------------------------------------- visual

void CVisualSampleEntry::VisitFields(FieldVisitor& v) {
    v.U16(Unlisted("pre_defined"), pre_defined1);
    v.U16(Unlisted("reserved"), reserved1);
    v.Packed({Row(Unlisted("pre_defined"), 32, pre_defined2)});
    v.U16("width", width);
    v.U16("height", height);
    v.U32("horizresolution", horizresolution);
    v.U32("vertresolution", vertresolution);
    v.U32(Unlisted("reserved"), reserved2);
    v.U16("frame_count", frame_count);
    // Always 32 raw bytes, with no search for a NUL, so depth stays at a fixed position.
    v.Packed({Row(Unlisted("compressorname"), 8, compressorname)});
    v.U16("depth", depth);
    v.U16(Unlisted("pre_defined"), pre_defined3);
    // The fields above add up to 70 bytes, and the child boxes start right after them.
    v.Boxes(Unlisted("children"), children, {});
}

}  // namespace NAlsImf
