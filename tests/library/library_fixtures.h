// Small audio inputs for the library tests: deterministic samples, and the
// bytes of a WAVE or AIFF file holding them (optionally with a chunk before
// the data and a trailer behind it).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/tessaro.h"

namespace libfixtures {

struct Signal {
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint32_t bits = 16;
    uint32_t frames = 5000;
    bool isFloat = false;
    uint32_t seed = 1;
};

// Interleaved integer samples at the signal's width (a sine per channel with
// some noise, reaching close to full scale), or floats within -1..1.
std::vector<int32_t> IntSamples(const Signal& s);
std::vector<float> FloatSamples(const Signal& s);

struct AudioFile {
    std::vector<uint8_t> header;    // the bytes before the samples
    std::vector<uint8_t> samples;   // the sample bytes
    std::vector<uint8_t> trailer;   // the bytes after them
    std::vector<uint8_t> Whole() const;
};

// A WAVE file (PCM, float, or extensible above 2 channels) with a 'LIST'
// chunk before the data when `extraChunk`, and `trailer` bytes (a chunk)
// after it.
AudioFile Wave(const Signal& s, bool extraChunk = false, size_t trailer = 0);
// An AIFF file (big-endian integer samples).
AudioFile Aiff(const Signal& s);

// The tessaro_format of a file made by Wave or Aiff.
tessaro_format FormatOf(const Signal& s, const AudioFile& file, int fileType);

}  // namespace libfixtures
