// Float audio files through CAlsEncoder and CAlsDecoder: every -f mode, with
// random access, channel rearrangement, joint stereo and block switching,
// float WAVE and big-endian raw float input, decode to the input file byte
// for byte.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/container_fixtures.h"
#include "codec/decoder/als_decoder.h"
#include "codec/encoder/als_encoder.h"
#include "codec/tool_frame_fixtures.h"
#include "test_support.h"

using testsupport::FilesEqual;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Channels = std::vector<std::vector<uint32_t>>;  // float patterns per channel

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }

// Interleaved 32-bit words in either byte order.
std::vector<uint8_t> Interleave(const Channels& ch, bool msbFirst)
{
    std::vector<uint8_t> b;
    for (size_t n = 0; n < ch[0].size(); ++n)
        for (const auto& c : ch) {
            const uint32_t w = c[n];
            for (int i = 0; i < 4; ++i)
                b.push_back(uint8_t(w >> (msbFirst ? 24 - 8 * i : 8 * i)));
        }
    return b;
}

// A WAVE file of format 3 (IEEE float) with a few trailer bytes.
std::vector<uint8_t> FloatWave(const Channels& ch, int rate)
{
    fixtures::WaveSpec spec;
    spec.tag = 3;
    spec.channels = uint16_t(ch.size());
    spec.rate = uint32_t(rate);
    spec.bits = 32;
    spec.after = {'t', 'a', 'i', 'l'};
    return fixtures::Wave(spec, Interleave(ch, false));
}

enum Signal { kMixed, kAudio16, kScaled, kSilence };

// kMixed: full-precision float audio with NaN, infinities, -0.0, denormals
// and exact zeros sprinkled in; kAudio16: multiples of 2^-15; kScaled: those
// times 1.5; kSilence: +0.0 with one -0.0.
Channels MakeSignal(Signal kind, int channels, int frames, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.01);
    const uint32_t specials[] = {0x7FC00000u, 0xFF800000u, 0x7F800000u, 0x80000000u,
                                 0x00000001u, 0x807FFFFFu, 0x00000000u, 0x7F800123u};
    Channels ch(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        for (int n = 0; n < frames; ++n) {
            double v = 0.5 * std::sin(0.021 * n * (1 + 0.3 * c) + c) + noise(rng);
            v = std::clamp(v, -1.0, 1.0 - 1.0 / 32768);
            uint32_t w;
            switch (kind) {
            case kMixed:
                w = Bits(float(v));
                if (n % 97 == 13)
                    w = specials[size_t(n / 97 + c) % std::size(specials)];
                break;
            case kAudio16:
                w = Bits(float(std::floor(v * 32768) / 32768));
                break;
            case kScaled:
                w = Bits(float(std::floor(v * 32768) / 32768) * 1.5f);
                break;
            default:
                w = (n == frames / 2 && c == 0) ? 0x80000000u : 0u;
            }
            ch[size_t(c)].push_back(w);
        }
    }
    return ch;
}

struct Options {
    int f = 3;             // -f value: ACF mode f >> 1, MLZ f & 1
    float gain = 0.0f;     // for -f6 / -f7
    int randomAccess = 0;  // -r
    int raLocation = 0;    // -u
    bool joint = false;
    int level = 0;         // -g
    int frameLength = 2048;
    std::vector<int32_t> order;  // -m, 1-based
    bool raw = false;            // big-endian raw float input (-R -S1 -M)
    std::string Describe() const
    {
        std::string s = " -f" + std::to_string(f);
        if (randomAccess)
            s += " -r" + std::to_string(randomAccess) + " -u" + std::to_string(raLocation);
        if (joint)
            s += " -t";
        if (level)
            s += " -g" + std::to_string(level);
        if (!order.empty())
            s += " -m";
        if (raw)
            s += " -R -S1 -M";
        return s;
    }
};

// Encodes `in` (big-endian raw float of `channels` channels at 48000 Hz
// with o.raw) into `out`; as encfix::EncodeWith.
int Encode(const std::string& in, const std::string& out, const Options& o, int channels)
{
    const encfix::RawSetup rawFormat = [channels](AudioFileInfo& raw) {
        raw.channels = uint32_t(channels);
        raw.isFloat = 1;
        raw.resolution = 32;
        raw.intResolution = 24;
        raw.sampleRate = 48000;
        raw.msbFirst = 1;
    };
    const encfix::EncoderSetup coding = [&o](EncoderConfig& c, const AudioFileInfo&) {
        c.frameLength = o.frameLength;
        c.randomAccess = int16_t(o.randomAccess);
        c.raPlacement = encfix::PlacementOfOption(o.raLocation);
        c.jointStereo = o.joint;
        c.blockSwitchLevel = o.level;
        c.acfMode = AcfMode(o.f >> 1);
        c.acfGain = o.gain;
        c.mlz = (o.f & 1) != 0;
        for (int32_t number : o.order)
            c.channelOrder.push_back(uint16_t(number - 1));
    };
    return encfix::EncodeWith(in, out, coding, nullptr, o.raw ? rawFormat : encfix::RawSetup{});
}

// Encodes and decodes; returns the stream size (0 after a failure).
size_t RoundTrip(const TempDir& dir, const Channels& ch, const Options& o)
{
    const std::string in = dir.file(o.raw ? "in.raw" : "in.wav");
    const std::string als = dir.file("out.als");
    const std::string back = dir.file(o.raw ? "back.raw" : "back.wav");
    WriteFileBytes(in, o.raw ? Interleave(ch, true) : FloatWave(ch, 48000));
    const int rc = Encode(in, als, o, int(ch.size()));
    EXPECT_EQ(rc, 0);
    if (rc != 0)
        return 0;
    EXPECT_EQ(encfix::DecodeFile(als, back), 0);
    EXPECT_TRUE(FilesEqual(in, back));
    return ReadFileBytes(als).size();
}

TEST(FloatStreamTest, EveryModeRoundTripsThroughTheCodec)
{
    TempDir dir;
    const Channels mixed = MakeSignal(kMixed, 2, 9000, 1);
    for (int f = 0; f < 8; ++f) {
        Options o;
        o.f = f;
        o.gain = f >= 6 ? 1.5f : 0.0f;
        SCOPED_TRACE(o.Describe());
        RoundTrip(dir, mixed, o);
        RoundTrip(dir, MakeSignal(kScaled, 2, 5000, 2), o);
    }
}

TEST(FloatStreamTest, OptionCombinationsRoundTrip)
{
    TempDir dir;
    struct Case {
        Signal signal;
        int channels;
        Options o;
    };
    std::vector<Case> cases;
    auto add = [&](Signal s, int channels, auto set) {
        Case c{s, channels, Options{}};
        set(c.o);
        cases.push_back(c);
    };
    add(kMixed, 2, [](Options& o) { o.randomAccess = -1; o.raLocation = 1; });
    add(kScaled, 2, [](Options& o) { o.randomAccess = -1; o.raLocation = 2; o.f = 2; });
    add(kMixed, 3, [](Options& o) { o.randomAccess = 1; o.raLocation = 0; o.frameLength = 1024; });
    add(kMixed, 4, [](Options& o) { o.order = {3, 1, 4, 2}; o.f = 5; });
    add(kScaled, 5, [](Options& o) { o.order = {5, 4, 3, 2, 1}; o.randomAccess = -1; o.raLocation = 1; });
    add(kAudio16, 2, [](Options& o) { o.joint = true; o.level = 3; });
    add(kMixed, 2, [](Options& o) { o.joint = true; o.level = 2; o.f = 7; o.gain = -2.0f; });
    add(kMixed, 2, [](Options& o) { o.raw = true; });
    add(kScaled, 3, [](Options& o) { o.raw = true; o.order = {2, 3, 1}; o.randomAccess = -1; });
    add(kSilence, 1, [](Options& o) { o.frameLength = 256; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.o.Describe() + " channels " + std::to_string(c.channels));
        RoundTrip(dir, MakeSignal(c.signal, c.channels, 7000, 3), c.o);
    }
}

// The same samples as a 16-bit integer WAVE file.
std::vector<uint8_t> IntegerWave16(const Channels& ch, int rate)
{
    std::vector<std::vector<int32_t>> ints;
    for (const auto& c : ch) {
        std::vector<int32_t>& v = ints.emplace_back();
        for (uint32_t w : c)
            v.push_back(int16_t(std::lround(std::bit_cast<float>(w) * 32768.0f)));
    }
    return fixtures::PcmWave(ints, 16, uint32_t(rate));
}

TEST(FloatStreamTest, SixteenBitAudioAndItsScaledFormCompressLikeIntegerAudio)
{
    TempDir dir;
    const int frames = 20000;
    const Channels audio16 = MakeSignal(kAudio16, 2, frames, 4);
    WriteFileBytes(dir.file("int16.wav"), IntegerWave16(audio16, 48000));
    ASSERT_EQ(Encode(dir.file("int16.wav"), dir.file("int16.als"), Options{}, 2), 0);
    const size_t integer = ReadFileBytes(dir.file("int16.als")).size();

    const size_t a16 = RoundTrip(dir, audio16, Options{});
    const size_t scaled = RoundTrip(dir, MakeSignal(kScaled, 2, frames, 4), Options{});
    Options noFactor;
    noFactor.f = 1;  // MLZ, no common factor
    const size_t scaledWithout = RoundTrip(dir, MakeSignal(kScaled, 2, frames, 4), noFactor);
    // Only the shift and the size fields come on top of the integer coding.
    EXPECT_LT(a16, integer + integer / 50 + 200);
    EXPECT_LT(scaled, a16 + a16 / 50);  // the factor 1.5 costs next to nothing
    EXPECT_LT(scaled + scaled / 10, scaledWithout);
}

// With sizes in the frames, every frame's size field (written in front of
// it) counts the whole frame, float difference part included: the fields
// chain from the first frame to the end of the stream.
TEST(FloatStreamTest, UnitSizesInTheFramesCoverTheFloatPart)
{
    TempDir dir;
    Options o;
    o.randomAccess = -1;
    o.raLocation = 0;  // sizes in the frames
    o.frameLength = 1000;
    const int frames = 7;
    ASSERT_GT(RoundTrip(dir, MakeSignal(kMixed, 2, 1000 * frames - 300, 7), o), 0u);
    const std::vector<uint8_t> d = ReadFileBytes(dir.file("out.als"));
    bool chained = false;
    for (size_t start = 0; start < 2000 && !chained; ++start) {
        size_t p = start;
        int n = 0;
        for (; n < frames && p + 4 <= d.size(); ++n)
            p += 4 + ((size_t(d[p]) << 24) | (size_t(d[p + 1]) << 16) | (size_t(d[p + 2]) << 8) | d[p + 3]);
        chained = n == frames && p == d.size();
    }
    EXPECT_TRUE(chained);
}

// Real material converted by sox: the 16-bit piano recording as float, and
// with a gain applied in float (every mantissa bit in use).
TEST(FloatStreamTest, SoxFloatFilesOfARecordingRoundTrip)
{
    if (!testsupport::HaveTool("sox"))
        GTEST_SKIP() << "sox not installed";
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    const char* effects[] = {"trim 0 1", "trim 0 1 gain -1.7", "trim 0.5 0.7 remix 1 2 1v0.5,2v0.5"};
    int k = 0;
    for (const char* fx : effects) {
        SCOPED_TRACE(fx);
        const std::string in = dir.file("sox" + std::to_string(k++) + ".wav");
        const auto r = testsupport::Run("sox -q '" + piano + "' -e floating-point -b 32 '" + in + "' " + fx);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        for (int f : {0, 3, 5}) {
            Options o;
            o.f = f;
            o.frameLength = 0;
            ASSERT_EQ(Encode(in, dir.file("sox.als"), o, 0), 0);
            ASSERT_EQ(encfix::DecodeFile(dir.file("sox.als"), dir.file("back.wav")), 0);
            EXPECT_TRUE(FilesEqual(in, dir.file("back.wav")));
        }
    }
}

TEST(FloatStreamTest, DamagedFloatStreamsFailWithoutCrashing)
{
    TempDir dir;
    Options o;
    o.frameLength = 512;
    ASSERT_GT(RoundTrip(dir, MakeSignal(kMixed, 2, 3000, 5), o), 0u);
    const std::vector<uint8_t> good = ReadFileBytes(dir.file("out.als"));
    std::mt19937 rng(6);
    int failed = 0;
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> bad = good;
        // Leave the stream header alone (about its first 60 bytes).
        for (int k = 0; k < 1 + round % 3; ++k) {
            const size_t at = 60 + rng() % (bad.size() - 60);
            bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        }
        if (round % 5 == 0)
            bad.resize(bad.size() - rng() % 2000);
        WriteFileBytes(dir.file("bad.als"), bad);
        const int rc = encfix::DecodeFile(dir.file("bad.als"), dir.file("bad.wav"));
        failed += rc != 0 ? 1 : 0;
        // The stream carries a CRC: a cut one must fail, and a damaged one
        // may decode as exact only with the input's samples.
        if (bad.size() < good.size()) {
            EXPECT_NE(rc, 0) << "round " << round << ": a cut stream decoded as exact";
        } else if (rc == 0) {
            EXPECT_TRUE(toolframe::SamplesEqual(dir.file("in.wav"), dir.file("bad.wav"), good))
                << "round " << round << ": other samples, CRC matched";
        }
    }
    EXPECT_GT(failed, 100);  // damage shows as a failure or a CRC mismatch
}

}  // namespace
