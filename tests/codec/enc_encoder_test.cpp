/*
 * Encodes generated WAVE data into a temporary directory and checks the resulting stream at fixed
 * byte offsets. Each test writes its input, runs EncodeFile and reads the output back as bytes, so
 * the layout is checked without the decoder. The offsets build on one another: a 22-byte fixed
 * part, 8 bytes of header and trailer sizes, the copied WAVE header and trailer, the CRC, and then
 * either a size table or the frames. The last test covers settings that must be refused and an
 * input without samples.
 */
#include "codec/encoder/als_encoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/core/crc32.h"
#include "enc_fixtures.h"

using encfix::EncodeFile;
using encfix::EncodeOptions;
using encfix::MakeSignal;
using fixtures::PcmWave;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Reads four bytes, most significant first, without a bounds check, so at + 3 must lie inside b.
// The casts come before the shifts because a promoted int could overflow when a byte of 0x80 or
// more moves up 24 bits.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

}  // namespace

TEST(EncEncoder, DefaultHeaderOfA16BitStereoFile) {
    TempDir dir;
    const std::vector<uint8_t> trailer = {'L', 'I', 'S', 'T', 1, 2, 3};
    const auto pcm = PcmWave(MakeSignal(2, 5000, 16, 1), 16, 44100, trailer);
    WriteFileBytes(dir.file("a.wav"), pcm);
    ASSERT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), EncodeOptions{}), 0);
    const auto als = ReadFileBytes(dir.file("a.als"));
    ASSERT_GT(als.size(), 100u);
    EXPECT_EQ(Be32(als, 0), 0x414C5300u);
    EXPECT_EQ(Be32(als, 4), 44100u);
    EXPECT_EQ(Be32(als, 8), 5000u);
    EXPECT_EQ(als[12], 0);
    // Stored as the count minus one, so two channels give 1. The frame length below follows the
    // same rule.
    EXPECT_EQ(als[13], 1);
    EXPECT_EQ(als[14], 0x24);                     // WAVE, 16 bits
    EXPECT_EQ(als[15] << 8 | als[16], 2047);      // N = 2048
    EXPECT_EQ(als[17], 0);                        // no random access
    EXPECT_EQ(als[18], 0x40);                     // ra_flag 1, coef_table 0, max order high bits 0
    EXPECT_EQ(als[19], 10);
    EXPECT_EQ(als[20], 0x18);                     // sb_part, joint_stereo
    EXPECT_EQ(als[21], 0x80);                     // CRC on
    // Header and trailer sizes precede the copied bytes: the header starts at 22 + 8 = 30, the
    // trailer at 30 + 44 = 74, and with 7 trailer bytes the CRC lands at 81.
    EXPECT_EQ(Be32(als, 22), 44u);
    EXPECT_EQ(Be32(als, 26), uint32_t(trailer.size()));
    EXPECT_TRUE(std::equal(pcm.begin(), pcm.begin() + 44, als.begin() + 30));
    EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), als.begin() + 74));
    // The CRC covers exactly the sample bytes in file order.
    const size_t crcAt = 74 + trailer.size();
    const uint32_t reg = UpdateCrc32(pcm.size() - 44 - trailer.size(), kCrc32Preset, pcm.data() + 44);
    // The stream holds the complement of the CRC register, hence the inversion before comparing.
    EXPECT_EQ(Be32(als, crcAt), ~reg);
}

TEST(EncEncoder, RandomAccessSizesInEveryFrame) {
    TempDir dir;
    // 4396 samples in frames of 1024 make four full frames and one of 300, the five counted below.
    WriteFileBytes(dir.file("a.wav"), PcmWave(MakeSignal(2, 4 * 1024 + 300, 16, 2), 16, 44100));
    EncodeOptions o;
    o.frameLength = 1024;
    o.randomAccess = -1;  // every frame
    o.raOption = 0;       // sizes in the frames
    o.level = 2;
    ASSERT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), o), 0);
    const auto als = ReadFileBytes(dir.file("a.als"));
    EXPECT_EQ(als[17], 1);
    EXPECT_EQ(als[18] >> 6, 1);
    size_t at = 22 + 8 + 44 + 0 + 4;  // fixed part, sizes, WAVE header, no trailer, CRC
    int frames = 0;
    while (at < als.size()) {
        const uint32_t size = Be32(als, at);
        ASSERT_GT(size, 0u);
        // A stored size leaves out its own four bytes. One wrong size would throw off every later
        // read, so ending exactly at the file's end confirms the whole chain.
        at += 4 + size;
        ++frames;
    }
    EXPECT_EQ(at, als.size());
    EXPECT_EQ(frames, 5);
}

TEST(EncEncoder, RandomAccessTableInTheHeader) {
    // Distance (1 * 44100) / (1470 * 10) = 3 frames; 7 frames give 3 units.
    TempDir dir;
    // 10190 samples fill six frames and part of a seventh, so the units hold 3, 3 and 1 frames.
    WriteFileBytes(dir.file("a.wav"), PcmWave(MakeSignal(1, 7 * 1470 - 100, 16, 3), 16, 44100));
    EncodeOptions o;
    o.frameLength = 1470;
    o.randomAccess = 1;
    o.raOption = 1;  // sizes in the header
    AlsStreamConfig cfg;
    ASSERT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), o, &cfg), 0);
    const auto als = ReadFileBytes(dir.file("a.als"));
    EXPECT_EQ(als[17], 3);
    EXPECT_EQ(als[18] >> 6, 2);
    const size_t table = 22 + 8 + 44 + 4;
    uint64_t sum = 0;
    for (int u = 0; u < 3; ++u) {
        EXPECT_GT(Be32(als, table + 4 * u), 0u);
        sum += Be32(als, table + 4 * u);
    }
    // Three 4-byte entries take 12 bytes, and the units they describe must account for the rest of
    // the file.
    EXPECT_EQ(table + 12 + sum, als.size());
    ASSERT_EQ(cfg.raUnitSizes.size(), 3u);

    // raLocation 0: the same frames, no sizes anywhere.
    o.raOption = 2;
    ASSERT_EQ(EncodeFile(dir.file("a.wav"), dir.file("b.als"), o), 0);
    const auto b = ReadFileBytes(dir.file("b.als"));
    EXPECT_EQ(b[18] >> 6, 0);
    EXPECT_EQ(b.size(), als.size() - 12);
}

TEST(EncEncoder, RejectedSettingsAndEmptyInput) {
    TempDir dir;
    WriteFileBytes(dir.file("a.wav"), PcmWave(MakeSignal(3, 1000, 16, 4), 16, 44100));
    EncodeOptions o;
    o.channelOrder = {1, 1, 2};  // not a permutation
    EXPECT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), o), -1);
    // The numbers are 1-based, so with three channels 4 becomes index 3, one past the last
    // channel.
    o.channelOrder = {1, 2, 4};
    EXPECT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), o), -1);
    // Clearing the order leaves the prediction order as the only setting under test.
    o.channelOrder.clear();
    o.frameLength = 64;
    o.order = 100;  // fixed order above the frame length
    EXPECT_EQ(EncodeFile(dir.file("a.wav"), dir.file("a.als"), o), -1);

    // No samples: a valid stream with a header and no frames.
    WriteFileBytes(dir.file("e.wav"), PcmWave(std::vector<std::vector<int32_t>>(2), 16, 44100));
    EXPECT_EQ(EncodeFile(dir.file("e.wav"), dir.file("e.als"), EncodeOptions{}), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("e.als")).size(), 22u + 8 + 44 + 4);
}
