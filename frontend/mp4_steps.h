// MP4 files on the compressed side of a run. The MP4 container steps
// (wrapping a new ALS stream into an MP4 file, unwrapping one for decoding)
// plug in here; until they exist, runs that need them are refused cleanly.
#pragma once

#include <string>

namespace frontend {

// True when this build can write and read MP4 files.
bool Mp4Supported();

// The message of a refused MP4 run (exit code 3).
std::string Mp4UnsupportedMessage();

}  // namespace frontend
