/*
 * Table-driven CRC-32 that takes one byte per step, least significant bit first, from a table
 * computed at compile time.
 */
#include "codec/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t a = i;
        for (int k = 0; k < 8; ++k)
            a = (a & 1u) ? (a >> 1) ^ 0xEDB88320u : (a >> 1);
        table[i] = a;
    }
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

void BuildCrc32Table()
{
    // The table is a compile-time constant; nothing to fill at run time.
}

const uint32_t* Crc32Table() { return kTable.data(); }

// Preset and final step are left to the caller, so passing the result back as crc continues over
// the next buffer.
uint32_t UpdateCrc32(size_t length, uint32_t crc, const uint8_t* data)
{
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFFu];
    return crc;
}
