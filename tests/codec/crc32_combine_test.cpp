// Joined CRC-32 registers equal the register of the joined bytes, for
// second parts of every length class (none, one byte, odd, beyond 2^16) and
// any first register.
#include "codec/core/crc32_combine.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/core/crc32.h"

TEST(Crc32Combine, EqualsTheRegisterOfTheJoinedBytes)
{
    std::vector<uint8_t> data(70000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const size_t splits[][2] = {{0, 0}, {0, 9}, {5, 1}, {1000, 7}, {3, 4096}, {17, 69983}, {69999, 1}};
    for (const auto& s : splits) {
        const size_t a = s[0], b = s[1];
        SCOPED_TRACE(testing::Message() << a << " + " << b);
        const uint32_t first = UpdateCrc32(a, kCrc32Preset, data.data());
        const uint32_t part = UpdateCrc32(b, 0, data.data() + a);
        EXPECT_EQ(Crc32Combine(first, part, b), UpdateCrc32(a + b, kCrc32Preset, data.data()));
    }
    EXPECT_EQ(Crc32ZeroBytes(0x12345678u, 0), 0x12345678u);
    const std::vector<uint8_t> zeros(300, 0);
    EXPECT_EQ(Crc32ZeroBytes(0xDEADBEEFu, 300), UpdateCrc32(300, 0xDEADBEEFu, zeros.data()));
}
