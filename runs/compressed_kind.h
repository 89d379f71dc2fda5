// Tells a bare ALS stream from an MP4 file by the first bytes of a file: the
// ALS stream id, or an MP4 box ('ftyp', 'moov' or 'mdat') with a plausible
// size (1 for a 64-bit size, else at least the 8 bytes of its header).
#pragma once

#include "audio/file_handle.h"

namespace runs {

enum class CompressedKind { kBareStream, kMp4File, kUnknown };

// From the first bytes of `file` (rewound to 0 before and after).
CompressedKind SniffCompressed(FileHandle* file);

}  // namespace runs
