// Whole-file conversions of the C interface: an audio file to a compressed
// file and back, byte for byte, as the program converts them; and the
// properties of an audio file as the compression analyses it.
//
// Outputs are written under a temporary name beside the destination and
// moved into place only on success. The destination is refused when it is
// the source itself, or an existing file of the kind the conversion reads (a
// sound file for a compression, an ALS stream or MP4 file for a
// decompression), as the program refuses them.
#pragma once

#include <string>

#include "lib/outcome.h"
#include "lib/progress.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

Outcome CompressFile(const std::string& source, const std::string& destination,
                     const tessaro_encode_options& options, const Progress& progress);
Outcome DecompressFile(const std::string& source, const std::string& destination, const Progress& progress);
Outcome AnalyseFile(const std::string& path, tessaro_info& info);

}  // namespace tessaro_lib
