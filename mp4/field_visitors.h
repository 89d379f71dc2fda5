// The operations that run over a field list (mp4/box_fields.h): reading,
// writing, sizing, the field dump and the child-header dump. CBox and
// CBaseDescriptor build their Read, Write, UpdateSize and dumps on them.
// Every operation raises status codes (boxio::Raise) on failure.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>

#include "mp4/box_fields.h"

namespace NAlsImf {

// Reads the fields at the stream position. `end` is where the enclosing box,
// descriptor or record ends: strings, raw rests and tables are bounded by it,
// and descriptors held as members must end within it. `box` is the enclosing
// box, whose reader creates child boxes (null outside boxes).
void ReadFieldList(CBaseStream& stream, int64_t end, CBox* box, const FieldList& fields);

void WriteFieldList(CBaseStream& stream, const FieldList& fields);

// Bytes the fields take on the file; an overflowing sum fails with
// `overflow` (kSizeOverflow for boxes, kDescriptorTooLarge for descriptors).
int64_t FieldListSize(const FieldList& fields, Mp4Status overflow);

// One "name = value" line per listed field at `indent`; the entries of
// tables, child boxes and descriptors one level deeper.
void DumpFieldList(std::ostream& out, int indent, const FieldList& fields);

// The summary line (DumpHeader) of every child box in the list, at `indent`.
void DumpChildHeaders(std::ostream& out, int indent, const FieldList& fields);

}  // namespace NAlsImf
