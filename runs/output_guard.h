// The refusal of an output that would destroy a file of the kind the run
// reads: a shell glob such as `tessaro25 *.wav` or `tessaro25 -x *.als`
// must not turn the last input file into an output. Overwriting a file of
// the other kind (a new compression over its old .als file) stays allowed.
//
// Only an existing regular file (followed through links) is examined:
//   compression    a file that the input analysis accepts as a sound file
//                  (WAVE, AIFF, Wave64, RF64; raw data is no evidence);
//   decompression  a file that begins with the ALS stream id, or an MP4
//                  file (an 'ftyp', 'moov' or 'mdat' box first;
//                  compressed_kind.h).
// The program prints the refusal; the library hands it back without its
// line ends.
#pragma once

#include <string>

namespace runs {

enum class RunKind { Compression, Decompression };

// "\nERROR: Output file %s exists and is <what>; it is not overwritten!\n"
// when `output` must not be written, else an empty text.
std::string OutputOfInputKindRefusal(const std::string& output, RunKind kind);

}  // namespace runs
