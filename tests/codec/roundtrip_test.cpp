// Encoder and decoder together: every stream the encoder writes under the
// option combinations below decodes to the input file byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decoder/als_decoder.h"
#include "enc_fixtures.h"

using encfix::DecodeFile;
using encfix::EncodeFile;
using encfix::EncodeOptions;
using encfix::MakeSignal;
using fixtures::PcmWave;
using testsupport::FilesEqual;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// One generated input. MakeSignal builds the samples from the channel, frame, bit and
// empty-low-bit values, PcmWave wraps them in a WAVE file at the given rate, and the matrix test
// sends that file through EncodeFile and DecodeFile once per option set. The name serves as file
// stem and in failure messages.
struct Input {
    const char* name;
    int channels;
    size_t frames;
    int bits;
    int rate;
    int emptyLowBits;
};

// A deterministic spread of option combinations: every prediction order of
// the list meets every block-switching level, and the other switches rotate.
std::vector<EncodeOptions> Combinations() {
    std::vector<EncodeOptions> all;
    const int orders[] = {0, 1, 10, 32, 100, 1023};
    const int frameLengths[] = {0, 0, 1030, 4096, 0, 512};
    const int ra[] = {0, -1, 5};
    int k = 0;
    for (int order : orders) {
        // k counts on across the orders, 0 to 35. With six levels per order, k % 6 equals the
        // level, so switches taken modulo 2, 3 or 6 follow the level, while those modulo 5 and 7
        // shift from order to order. k = 17 is order 10, level 5: adaptive, independent, frame
        // length 512, random access 5, raOption 2, no CRC.
        for (int level = 0; level <= 5; ++level, ++k) {
            EncodeOptions o;
            o.order = order;
            o.level = level;
            // Large orders are forced to adaptive because the header derivation refuses a fixed
            // order above the frame length, as 1023 with 512 would be.
            o.adaptive = (k % 2) == 1 || order >= 100;
            o.independent = (k % 5) == 2;
            o.emptyLsb = (k % 3) == 0;
            o.frameLength = frameLengths[k % 6];
            if (!o.adaptive && o.frameLength != 0 && o.frameLength < order) o.frameLength = 0;
            o.randomAccess = ra[k % 3];
            // Moves on every third step while the distance moves on each, so nine successive k
            // cover all nine pairs of the two.
            o.raOption = (k / 3) % 3;
            o.noCrc = (k % 7) == 3;
            all.push_back(o);
        }
    }
    return all;
}

}  // namespace

TEST(RoundTrip, OptionMatrixOverSampleFormats) {
    // The frame counts leave partial last frames: 4100 samples in frames of 4096 end in one of 4,
    // and 2500 do not fill even one.
    const Input inputs[] = {
        {"s16", 2, 9000, 16, 44100, 0},
        {"m8", 1, 3000, 8, 22050, 0},
        {"c3_24", 3, 4100, 24, 48000, 0},
        {"s32", 2, 2500, 32, 44100, 0},
        {"s20in24", 2, 3000, 24, 44100, 4},   // empty low bits
    };
    TempDir dir;
    int cases = 0;
    for (const Input& in : inputs) {
        const std::string wav = dir.file(std::string(in.name) + ".wav");
        WriteFileBytes(wav, PcmWave(MakeSignal(in.channels, in.frames, in.bits, 11, in.emptyLowBits),
                                     in.bits, in.rate, {'t', 'r'}));
        for (const EncodeOptions& o : Combinations()) {
            const std::string als = dir.file("x.als"), out = dir.file("x.wav");
            // ASSERT ends the test here: x.als and x.wav are reused, so going on after a failure
            // could compare files left by the previous combination.
            ASSERT_EQ(EncodeFile(wav, als, o), 0) << in.name << o.Describe();
            ASSERT_EQ(DecodeFile(als, out), 0) << in.name << o.Describe();
            ASSERT_TRUE(FilesEqual(wav, out)) << in.name << o.Describe();
            ++cases;
        }
    }
    // Five inputs times six orders times six levels, 180 in all; lengthening a list means changing
    // this number.
    EXPECT_EQ(cases, 5 * 36);
}

TEST(RoundTrip, EdgeShapes) {
    struct Case {
        const char* name;
        int channels;
        size_t frames;
        int bits;
        int rate;
        EncodeOptions o;
    };
    auto opt = [](int order, int level, bool adaptive, int n, int ra) {
        EncodeOptions o;
        o.order = order;
        o.level = level;
        o.adaptive = adaptive;
        o.frameLength = n;
        o.randomAccess = ra;
        return o;
    };
    // Shapes at the frame borders: 2048 + 33 leaves a last frame of 33 samples, and 256 + 3 leaves
    // 3, fewer than the fixed order 32 needs as history.
    std::vector<Case> cases = {
        {"one sample", 2, 1, 16, 44100, opt(10, 0, false, 0, 0)},
        {"five samples, g5", 2, 5, 16, 44100, opt(1023, 5, true, 0, -1)},
        {"exact frames", 2, 4 * 2048, 16, 44100, opt(10, 3, true, 2048, 0)},
        {"short last frame", 2, 2048 + 33, 16, 44100, opt(20, 5, true, 2048, -1)},
        {"last frame below order", 1, 256 + 3, 16, 44100, opt(32, 0, false, 256, 0)},
        {"96 kHz table 1", 2, 3000, 24, 96000, opt(20, 2, true, 0, 0)},
        {"192 kHz table 2", 2, 3000, 24, 192000, opt(20, 0, true, 0, 0)},
        {"384 kHz table 3", 1, 3000, 16, 384000, opt(15, 4, false, 0, 0)},
        {"5 channels", 5, 2000, 16, 44100, opt(10, 2, true, 0, 5)},
    };
    EncodeOptions sorted = opt(10, 2, true, 0, 0);
    // Entries count from 1 here, so 4 is valid for four channels;
    // EncoderHeaderSettings::channelOrder counts from 0 and refuses it.
    sorted.channelOrder = {3, 1, 4, 2};
    cases.push_back({"channel order", 4, 3000, 16, 44100, sorted});
    TempDir dir;
    for (const Case& c : cases) {
        const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
        WriteFileBytes(wav, PcmWave(MakeSignal(c.channels, c.frames, c.bits, 5), c.bits, c.rate));
        ASSERT_EQ(EncodeFile(wav, als, c.o), 0) << c.name;
        ASSERT_EQ(DecodeFile(als, out), 0) << c.name;
        EXPECT_TRUE(FilesEqual(wav, out)) << c.name;
    }
}

TEST(RoundTrip, ExtremeSampleValues) {
    // Full-scale square waves and alternating extremes stress the residual
    // range, the joint-stereo difference (which wraps at 32 bits) and the
    // coefficient overflow fallback.
    TempDir dir;
    for (int bits : {8, 16, 24, 32}) {
        // Computed in 64 bits, since 1 << 31 does not fit an int. For 8 bits this gives 127 and
        // -128.
        const int64_t hi = (int64_t(1) << (bits - 1)) - 1, lo = -(int64_t(1) << (bits - 1));
        std::vector<std::vector<int32_t>> ch(2, std::vector<int32_t>(5000));
        for (size_t n = 0; n < 5000; ++n) {
            // Channel 0 holds a level for seven samples while channel 1 flips on each, so the two
            // are often at opposite extremes.
            ch[0][n] = int32_t(((n / 7) & 1) ? hi : lo);
            ch[1][n] = int32_t((n & 1) ? lo : hi);
            if (n % 997 == 0) ch[1][n] = 0;
        }
        const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
        WriteFileBytes(wav, PcmWave(ch, bits, 44100));
        for (int order : {2, 32}) {
            EncodeOptions o;
            o.order = order;
            o.level = 3;
            o.adaptive = order == 32;
            ASSERT_EQ(EncodeFile(wav, als, o), 0) << bits;
            ASSERT_EQ(DecodeFile(als, out), 0) << bits << " " << order;
            EXPECT_TRUE(FilesEqual(wav, out)) << bits << " " << order;
        }
    }
}
