#include "codec/core/crc32_combine.h"

#include <array>

#include "codec/core/crc32.h"

namespace {

// A linear map of 32-bit registers, as the images of the 32 unit registers.
using Map = std::array<uint32_t, 32>;

uint32_t Apply(const Map& m, uint32_t v)
{
    uint32_t out = 0;
    for (int i = 0; v != 0; ++i, v >>= 1)
        if (v & 1u)
            out ^= m[size_t(i)];
    return out;
}

Map Square(const Map& m)
{
    Map out{};
    for (size_t i = 0; i < 32; ++i)
        out[i] = Apply(m, m[i]);
    return out;
}

// One zero byte fed to the register.
Map ZeroByte()
{
    const uint32_t* table = Crc32Table();
    Map m{};
    for (size_t i = 0; i < 32; ++i) {
        const uint32_t r = uint32_t(1) << i;
        m[i] = (r >> 8) ^ table[r & 0xFFu];
    }
    return m;
}

// Entry k: the map of 2^k zero bytes.
using Powers = std::array<Map, 64>;

Powers MakePowers()
{
    Powers p{};
    p[0] = ZeroByte();
    for (size_t k = 1; k < p.size(); ++k)
        p[k] = Square(p[k - 1]);
    return p;
}

}  // namespace

uint32_t Crc32ZeroBytes(uint32_t r, uint64_t count)
{
    static const Powers powers = MakePowers();
    for (size_t k = 0; count != 0; ++k, count >>= 1)
        if (count & 1u)
            r = Apply(powers[k], r);
    return r;
}
