// Interleaved sample values of the C interface and the sample bytes of the
// original file, in both directions.
//
// Values: int32 is the integer at the stored width; float of an integer file
// is that value / 2^(bits-1); a float file's samples are its IEEE floats, and
// as int32 the float times 2^31, rounded and clipped to 32 bits. Bytes: bits
// / 8 per sample in the file's byte order; 8-bit samples are offset binary
// (byte u is u - 128), except in big-endian files (AIFF), where they are
// signed bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessaro_lib {

struct PcmLayout {
    uint32_t bits = 16;       // 8, 16, 24 or 32
    bool isFloat = false;
    bool msbFirst = false;

    size_t BytesPerSample() const { return bits / 8; }
};

void BytesToInt32(const uint8_t* bytes, size_t samples, const PcmLayout& layout, int32_t* out);
void BytesToFloat(const uint8_t* bytes, size_t samples, const PcmLayout& layout, float* out);

// False (nothing written) when a value lies outside the stored width, or
// for a float layout (which takes float samples).
bool Int32ToBytes(const int32_t* values, size_t samples, const PcmLayout& layout, uint8_t* out);
// Float samples: a float layout stores them as they are; an integer layout
// multiplies by 2^(bits-1), rounds and clips to the stored width (NaN is 0).
void FloatToBytes(const float* values, size_t samples, const PcmLayout& layout, uint8_t* out);

}  // namespace tessaro_lib
