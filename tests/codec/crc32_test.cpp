// CRC-32 check values and the incremental use the codec makes of it.
#include "codec/core/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

uint32_t CrcOf(const char* text)
{
    BuildCrc32Table();
    return Crc32Final(UpdateCrc32(std::strlen(text), kCrc32Preset, reinterpret_cast<const uint8_t*>(text)));
}

TEST(Crc32, StandardCheckValues)
{
    EXPECT_EQ(CrcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(CrcOf("abc"), 0x352441C2u);
    EXPECT_EQ(CrcOf(""), 0x00000000u);
    EXPECT_EQ(Crc32Table()[1], 0x77073096u);
    EXPECT_EQ(Crc32Table()[128], 0xEDB88320u);
}

TEST(Crc32, PiecewiseUpdatesEqualOneUpdate)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint32_t whole = UpdateCrc32(data.size(), kCrc32Preset, data.data());
    uint32_t r = kCrc32Preset;
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 2 + 1) {
        const size_t n = std::min(step, data.size() - at);
        r = UpdateCrc32(n, r, data.data() + at);
    }
    EXPECT_EQ(r, whole);
    EXPECT_EQ(UpdateCrc32(0, r, nullptr), r);
}

}  // namespace
