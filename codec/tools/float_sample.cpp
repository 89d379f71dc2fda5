/*
 * Takes 32-bit floats apart, multiplies them with integer operations alone and packs them again,
 * so the floating-point rounding mode has no influence. A product's exponent is not limited to the
 * float range here; ComposeFloat rejects one that does not fit.
 */
#include "codec/tools/float_sample.h"

FloatParts DecomposeFloat(uint32_t bits)
{
    FloatParts p;
    p.sign = bits >> 31;
    const int32_t field = static_cast<int32_t>((bits >> 23) & 0xFF);
    const uint32_t fraction = bits & 0x7FFFFF;
    if (field == 0) {
        p.exponent = -127;
        p.mantissa = fraction;
    } else if (field == 0xFF) {
        p.exponent = 128;
        p.mantissa = fraction;
    } else {
        p.exponent = field - 127;
        p.mantissa = fraction | 0x800000;
    }
    return p;
}

bool ComposeFloat(const FloatParts& parts, uint32_t* bits)
{
    // An exponent of 129 would give a field of 256, which spills into the sign bit.
    if (parts.exponent < -127 || parts.exponent > 128)
        return false;
    *bits = (parts.sign << 31) | (static_cast<uint32_t>(parts.exponent + 127) << 23) |
            (parts.mantissa & 0x7FFFFF);
    return true;
}

FloatParts MultiplyFloatParts(const FloatParts& a, const FloatParts& b)
{
    FloatParts r;
    r.sign = (a.sign ^ b.sign) & 1;
    uint64_t p = static_cast<uint64_t>(a.mantissa) * b.mantissa;
    if (p == 0) {
        r.exponent = -127;
        r.mantissa = 0;
        return r;
    }
    const int n = 64 - std::countl_zero(p);
    uint64_t m;
    if (n > 24) {
        const int drop = n - 24;
        m = p >> drop;
        const bool half = (p >> (drop - 1)) & 1;
        const bool below = (p & ((uint64_t{1} << (drop - 1)) - 1)) != 0;
        // On an exact half, only an odd m goes up, which makes it even.
        if (half && ((m & 1) || below))
            m += 1;
    } else {
        m = p << (24 - n);
    }
    // 1.0 * 1.0 is 2^23 * 2^23 = 2^46, so n = 47 and e = 0; 1.5 * 1.5 has n = 48 and e = 1.
    int32_t e = a.exponent + b.exponent + n - 47;
    // Rounding up 0xFFFFFF carries into a 25th bit; the halving drops only a zero.
    if (m == (uint64_t{1} << 24)) {
        m >>= 1;
        e += 1;
    }
    r.exponent = e;
    r.mantissa = static_cast<uint32_t>(m);
    return r;
}
