// Output names of single-file mode: the input name with its extension
// replaced. Names are limited to 255 characters (the generated name must fit
// the same bound).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace frontend {

inline constexpr size_t kMaxGeneratedName = 255;

// Compression: the input must end in .wav .WAV .aif .AIF .aiff .AIFF .raw
// .RAW .pcm .PCM .bwf .BWF .w64 .W64 (at least 5 characters, at least 3 after
// the last '.'). Returns the name with "als" (or "mp4") behind the last '.',
// or nothing when the input name is not acceptable.
std::optional<std::string> CompressedOutputName(const std::string& input, bool mp4);

// Decompression: the input must end in .als .ALS .mp4 .MP4 under the same
// length rules. Returns the input name (the buffer whose extension
// DecodedOutputName later replaces), or nothing.
std::optional<std::string> CheckCompressedInputName(const std::string& input);

// `base` with the characters after its last '.' replaced by the extension of
// the recorded file type: 1 wav, 2 aif, 3 bwf, 4 w64, 5 bwf, other raw.
std::string DecodedOutputName(const std::string& base, unsigned fileType);

// True when the extension from the last '.' on is exactly ".mp4" or ".MP4".
bool HasMp4Extension(const std::string& name);

}  // namespace frontend
