#include "codec/core/crc32.h"

#include <array>

namespace {

// Table k maps a byte to its register contribution after k + 1 further
// bytes, so eight input bytes are folded in with eight lookups and no
// dependency between them (slicing by eight; same register as bytewise).
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables MakeTables()
{
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t a = i;
        for (int k = 0; k < 8; ++k)
            a = (a & 1u) ? (a >> 1) ^ 0xEDB88320u : (a >> 1);
        t[0][i] = a;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[size_t(k)][i] = (t[size_t(k - 1)][i] >> 8) ^ t[0][t[size_t(k - 1)][i] & 0xFFu];
    return t;
}

constexpr Crc32Tables kTables = MakeTables();

}  // namespace

void BuildCrc32Table()
{
    // The table is a compile-time constant; nothing to fill at run time.
}

const uint32_t* Crc32Table() { return kTables[0].data(); }

uint32_t UpdateCrc32(size_t length, uint32_t crc, const uint8_t* data)
{
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* p = data + i;
        const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                   uint32_t(p[3]) << 24);
        crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^
              kTables[5][(lo >> 16) & 0xFFu] ^ kTables[4][lo >> 24] ^ kTables[3][p[4]] ^
              kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    }
    for (; i < length; ++i)
        crc = (crc >> 8) ^ kTables[0][(crc ^ data[i]) & 0xFFu];
    return crc;
}
