/*
 * Converts interleaved sample bytes to int32 or float values and back, one sample at a time and
 * without keeping state. Each multi-byte sample passes through a 32-bit word built or split by
 * shifts in the layout's byte order, so the host's own byte order does not matter. The caller
 * provides room for `samples` values on one side and samples * BytesPerSample() bytes on the
 * other.
 */
#include "lib/sample_convert.h"

#include <cmath>
#include <cstring>

namespace tessaro_lib {

namespace {

// Takes the most significant byte first whatever the file order: bytes 34 12 with msbFirst false
// are read as b[1], then b[0], giving 0x1234.
uint32_t LoadWord(const uint8_t* b, size_t width, bool msbFirst) {
    uint32_t v = 0;
    for (size_t i = 0; i < width; ++i) {
        const size_t at = msbFirst ? i : width - 1 - i;
        v = (v << 8) | b[at];
    }
    return v;
}

void StoreWord(uint8_t* b, uint32_t v, size_t width, bool msbFirst) {
    for (size_t i = 0; i < width; ++i) {
        const size_t at = msbFirst ? width - 1 - i : i;
        b[at] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The integer of one sample at the stored width.
int32_t IntegerSample(const uint8_t* b, const PcmLayout& layout) {
    if (layout.bits == 8) {
        return layout.msbFirst ? static_cast<int32_t>(static_cast<int8_t>(b[0])) : int32_t{b[0]} - 128;
    }
    const size_t width = layout.BytesPerSample();
    const uint32_t word = LoadWord(b, width, layout.msbFirst);
    // For 24 bits the shift is 8: 0xFFFFFE becomes 0xFFFFFE00 and comes back as -2.
    const unsigned shift = 32 - layout.bits;
    // Sign extension through the top of a 32-bit word.
    return static_cast<int32_t>(word << shift) >> shift;
}

float FloatSample(const uint8_t* b, const PcmLayout& layout) {
    const uint32_t word = LoadWord(b, 4, layout.msbFirst);
    float f = 0.0f;
    std::memcpy(&f, &word, sizeof f);
    return f;
}

int32_t ScaledToInt32(float f) {
    const double scaled = std::nearbyint(static_cast<double>(f) * 2147483648.0);
    // NaN fails both range comparisons below, so it must be caught before the cast.
    if (std::isnan(scaled)) {
        return 0;
    }
    // 1.0f scales to 2147483648, one more than int32 holds, and casting an out-of-range double is
    // undefined.
    if (scaled >= 2147483647.0) {
        return INT32_MAX;
    }
    if (scaled <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(scaled);
}

void StoreInteger(uint8_t* b, int32_t v, const PcmLayout& layout) {
    if (layout.bits == 8) {
        // Adding 128 maps -128..127 to 0..255, the inverse of IntegerSample.
        b[0] = layout.msbFirst ? static_cast<uint8_t>(v) : static_cast<uint8_t>(v + 128);
        return;
    }
    StoreWord(b, static_cast<uint32_t>(v), layout.BytesPerSample(), layout.msbFirst);
}

}  // namespace

void BytesToInt32(const uint8_t* bytes, size_t samples, const PcmLayout& layout, int32_t* out) {
    const size_t step = layout.BytesPerSample();
    for (size_t i = 0; i < samples; ++i, bytes += step) {
        out[i] = layout.isFloat ? ScaledToInt32(FloatSample(bytes, layout)) : IntegerSample(bytes, layout);
    }
}

void BytesToFloat(const uint8_t* bytes, size_t samples, const PcmLayout& layout, float* out) {
    const size_t step = layout.BytesPerSample();
    const double scale = 1.0 / std::ldexp(1.0, static_cast<int>(layout.bits) - 1);
    for (size_t i = 0; i < samples; ++i, bytes += step) {
        out[i] = layout.isFloat ? FloatSample(bytes, layout)
                                : static_cast<float>(IntegerSample(bytes, layout) * scale);
    }
}

bool Int32ToBytes(const int32_t* values, size_t samples, const PcmLayout& layout, uint8_t* out) {
    if (layout.isFloat) {
        return false;
    }
    // 16 bits give -32768..32767. The limits are 64-bit because 1 << 31 does not fit an int32. All
    // values are checked before the first byte is stored.
    const int64_t high = (int64_t{1} << (layout.bits - 1)) - 1;
    const int64_t low = -high - 1;
    for (size_t i = 0; i < samples; ++i) {
        if (values[i] < low || values[i] > high) {
            return false;
        }
    }
    const size_t step = layout.BytesPerSample();
    for (size_t i = 0; i < samples; ++i, out += step) {
        StoreInteger(out, values[i], layout);
    }
    return true;
}

void FloatToBytes(const float* values, size_t samples, const PcmLayout& layout, uint8_t* out) {
    const size_t step = layout.BytesPerSample();
    const double scale = std::ldexp(1.0, static_cast<int>(layout.bits) - 1);
    for (size_t i = 0; i < samples; ++i, out += step) {
        if (layout.isFloat) {
            uint32_t word = 0;
            std::memcpy(&word, &values[i], sizeof word);
            StoreWord(out, word, 4, layout.msbFirst);
            continue;
        }
        double v = std::nearbyint(static_cast<double>(values[i]) * scale);
        if (std::isnan(v)) {
            v = 0.0;
        }
        // At 16 bits 1.0 scales to 32768 and is clipped to 32767, while -1.0 gives -32768, which
        // fits.
        v = v > scale - 1.0 ? scale - 1.0 : v < -scale ? -scale : v;
        StoreInteger(out, static_cast<int32_t>(v), layout);
    }
}

}  // namespace tessaro_lib
