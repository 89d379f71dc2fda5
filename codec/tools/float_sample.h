// Per-sample arithmetic of the float coder that the encoder and the decoder
// must share bit for bit: the float that an integer part stands for, the
// reconstruction of a sample from it and its difference, and the width of a
// difference in part B.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/tools/float_coder.h"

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
