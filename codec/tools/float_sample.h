// Per-sample arithmetic of the float coder that the encoder and the decoder
// must share bit for bit: floats taken apart and put together, their
// integer-only product, the float that an integer part stands for, the
// reconstruction of a sample from it and its difference, and the width of a
// difference in part B.
#pragma once

#include <bit>
#include <cstdint>

// A float taken apart: sign (0 or 1), unbiased exponent (-127 for zero and
// denormals, 128 for infinities and NaN) and the 24-bit mantissa, including
// the hidden bit for normal numbers.
struct FloatParts {
    uint32_t sign = 0;
    int32_t exponent = -127;
    uint32_t mantissa = 0;
};

FloatParts DecomposeFloat(uint32_t bits);
// sign << 31 | (exponent + 127) << 23 | (mantissa & 0x7FFFFF). False (and
// *bits untouched) when the exponent lies outside -127..128.
bool ComposeFloat(const FloatParts& parts, uint32_t* bits);
// The product of two decomposed floats, rounded to 24 bits to nearest with
// ties to even; mantissa 0 gives exponent -127.
FloatParts MultiplyFloatParts(const FloatParts& a, const FloatParts& b);
// True for exponent fields 1..254.
inline bool IsNormalFloat(uint32_t bits)
{
    const uint32_t e = (bits >> 23) & 0xFF;
    return e != 0 && e != 0xFF;
}

// c = y / 2^(R-1) as decomposed float (exponent -127, mantissa 0 for y = 0).
// Integer parts beyond 24 bits (only in invalid streams) keep their top 24
// bits.
inline FloatParts IntegerPartToFloat(int32_t y, int intResolution)
{
    FloatParts p;
    if (y == 0)
        return p;
    const uint32_t mag = y < 0 ? 0u - static_cast<uint32_t>(y) : static_cast<uint32_t>(y);
    const int bits = 32 - std::countl_zero(mag);
    p.sign = y < 0 ? 1 : 0;
    p.exponent = bits - intResolution;
    p.mantissa = bits <= 24 ? mag << (24 - bits) : mag >> (bits - 24);
    return p;
}

// The float of a sample whose integer part stands for c (non-zero), with
// factor `a` (nullptr: factor 1), shift s and difference word `word`.
// False when the word is inconsistent with the integer part or the exponent
// leaves the float range.
inline bool ReconstructFloatSample(const FloatParts& c, const FloatParts* a, int shift,
                                   uint32_t word, uint32_t* out)
{
    FloatParts g = a ? MultiplyFloatParts(c, *a) : c;
    const uint32_t byte0 = word >> 24;
    if (byte0 != 0) {
        // Only a product that underflowed may carry a sign and an exponent
        // increment in byte 0.
        if (g.exponent != -127)
            return false;
        g.sign = byte0 & 1;
        g.exponent += static_cast<int32_t>(byte0 >> 1);
    }
    uint32_t o = g.mantissa + (word & 0xFFFFFF);
    int32_t e = g.exponent;
    while (o > 0xFFFFFF) {
        o >>= 1;
        e += 1;
    }
    if (o != 0)
        e += shift;
    FloatParts r;
    r.sign = g.sign;
    r.exponent = e;
    r.mantissa = o;
    return ComposeFloat(r, out);
}

// Width in bits of a sample's difference in part B: min(8 * highestByte, 23)
// with a factor, min(8 * highestByte, 24 - R - e_c) without one (never below 0).
inline int DifferenceWidth(bool factor, int highestByte, int intResolution, int32_t cExponent)
{
    int w = 8 * highestByte;
    const int cap = factor ? 23 : 24 - intResolution - cExponent;
    if (cap < w)
        w = cap;
    return w < 0 ? 0 : w;
}
