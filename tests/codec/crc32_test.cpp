// CRC-32 check values and the incremental use the codec makes of it.
#include "codec/core/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Gives the finished CRC: the register starts at the preset, takes in the text without its
// terminator, then goes through the final step.
uint32_t CrcOf(const char* text)
{
    BuildCrc32Table();
    return Crc32Final(UpdateCrc32(std::strlen(text), kCrc32Preset, reinterpret_cast<const uint8_t*>(text)));
}

TEST(Crc32, StandardCheckValues)
{
    EXPECT_EQ(CrcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(CrcOf("abc"), 0x352441C2u);
    // No bytes leave the preset untouched, and the final inversion turns its all-one bits into 0.
    EXPECT_EQ(CrcOf(""), 0x00000000u);
    EXPECT_EQ(Crc32Table()[1], 0x77073096u);
    // Index 128 has only bit 7 set: seven shifts bring it to bit 0, and the eighth shifts it out
    // and leaves the bare reflected polynomial.
    EXPECT_EQ(Crc32Table()[128], 0xEDB88320u);
}

TEST(Crc32, PiecewiseUpdatesEqualOneUpdate)
{
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 131 + 7);
    const uint32_t whole = UpdateCrc32(data.size(), kCrc32Preset, data.data());
    uint32_t r = kCrc32Preset;
    // Steps run 1, 3, 7 up to 255, covering 502 bytes; the next, 511, is cut to the 498 left.
    for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 2 + 1) {
        const size_t n = std::min(step, data.size() - at);
        r = UpdateCrc32(n, r, data.data() + at);
    }
    EXPECT_EQ(r, whole);
    EXPECT_EQ(UpdateCrc32(0, r, nullptr), r);
}

// Every form (the table form, and the folding form where the processor has
// it) gives the table's register on every length around the folding block
// sizes, at every alignment and from any register.
TEST(Crc32, EveryFormEqualsTheTableForm)
{
    struct Form { const char* name; uint32_t (*update)(size_t, uint32_t, const uint8_t*); };
    std::vector<Form> forms = {{"dispatch", UpdateCrc32}};
#if TESSARO_X86_KERNELS
    // The build condition only says the kernel is compiled in; running it needs the processor's
    // support too.
    if (CpuHasCarrylessMultiply())
        forms.push_back({"carry-less", UpdateCrc32Carryless});
#endif
    // The longest read ends at 4999 + 7 = 5006, inside the buffer.
    std::vector<uint8_t> data(5008);
    uint32_t seed = 12345;
    for (auto& b : data) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 24);
    }
    // Bytewise reference, sharing only the lookup table with the forms under test.
    auto table = [&](size_t n, uint32_t r, const uint8_t* p) {
        for (size_t i = 0; i < n; ++i)
            r = (r >> 8) ^ Crc32Table()[(r ^ p[i]) & 0xFFu];
        return r;
    };
    for (const Form& f : forms) {
        for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 79, 80, 127, 128, 129, 200, 255, 256, 1000, 4096, 4999}) {
            for (size_t offset : {0, 1, 7}) {
                for (uint32_t r : {kCrc32Preset, 0u, 0x12345678u}) {
                    EXPECT_EQ(f.update(n, r, data.data() + offset), table(n, r, data.data() + offset))
                        << f.name << " n " << n << " offset " << offset << " r " << r;
                }
            }
        }
    }
    EXPECT_EQ(UpdateCrc32Portable(data.size(), kCrc32Preset, data.data()), table(data.size(), kCrc32Preset, data.data()));
}

}  // namespace
