// One compression, as the program runs it: an analysed audio input coded
// into a bare ALS stream or an MP4 file under the given options.
//
// The input is the whole original file (header, samples, trailer) opened for
// reading and analysed into `info` (AnalyseSource); `sourceName` is its name,
// from which an MP4 file's record of the original header and trailer is
// copied. The output is written to `outputName`, a file the caller moves into
// place on success (and removes otherwise). An MP4 run codes into a private
// scratch stream and wraps it. Nothing is printed.
#pragma once

#include <string>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "lib/outcome.h"
#include "lib/progress.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

// Analyses the open `input` (positioned at 0) as the compression does:
// headerless samples when `raw` is not null (its format, header and trailer
// sizes), else a WAVE, AIFF, Wave64 or RF64 file; a format beyond the
// Simple Profile level of `options` fails as well. TESSARO_ERROR_FORMAT.
Outcome AnalyseSource(FileHandle* input, const AudioFileInfo* raw, const tessaro_encode_options& options,
                      AudioFileInfo& info);

// Codes `input` (taken over and closed) into `outputName`.
Outcome EncodeStream(FileHandle* input, const std::string& sourceName, const AudioFileInfo& info,
                     const tessaro_encode_options& options, const std::string& outputName,
                     const Progress& progress);

}  // namespace tessaro_lib
