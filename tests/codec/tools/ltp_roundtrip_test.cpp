// Long-term prediction through the whole codec: a periodic signal whose
// period lies beyond the reach of short-term prediction makes -p pay off at
// 44.1, 96 and 192 kHz (lags that need the 8-, 9- and 10-bit lag fields), and
// every stream decodes byte for byte, also with adaptive order, block
// switching, random access, joint stereo and BGMC.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec/tool_frame_fixtures.h"

using fixtures::PcmWave;
using testsupport::FilesEqual;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// A noise-like waveform repeating every `period` samples, with a little
// fresh noise; channel 1 is a delayed, scaled copy so that joint stereo has
// something to find.
std::vector<std::vector<int32_t>> PeriodicSignal(int channels, size_t frames, int period, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> cycle(static_cast<size_t>(period));
    for (double& v : cycle) v = nd(rng) * 4000.0;
    std::vector<std::vector<int32_t>> ch(static_cast<size_t>(channels), std::vector<int32_t>(frames));
    for (int c = 0; c < channels; ++c)
        for (size_t n = 0; n < frames; ++n) {
            const double v = cycle[(n + size_t(c) * 7) % size_t(period)] * (1.0 - 0.2 * c) + nd(rng) * 30.0;
            ch[size_t(c)][n] = int32_t(std::lround(v));
        }
    return ch;
}

TEST(LtpRoundTrip, PaysOffAndDecodesAtEveryLagWidth) {
    // Periods beyond 255 + s need the 9-bit field, beyond 511 + s the 10-bit one.
    const struct { int rate; int period; } cases[] = {{44100, 200}, {96000, 450}, {192000, 900}};
    TempDir dir;
    for (const auto& c : cases) {
        const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
        WriteFileBytes(wav, PcmWave(PeriodicSignal(2, 8192, c.period, 5), 16, c.rate));
        encfix::EncodeOptions off;
        off.frameLength = 4096;
        ASSERT_EQ(encfix::EncodeFile(wav, als, off), 0);
        const size_t plain = ReadFileBytes(als).size();
        encfix::EncodeOptions on = off;
        on.ltp = true;
        AlsStreamConfig config;
        ASSERT_EQ(encfix::EncodeFile(wav, als, on, &config), 0) << c.rate;
        EXPECT_EQ(config.longTermPrediction, 1);
        const size_t withLtp = ReadFileBytes(als).size();
        EXPECT_LT(withLtp * 10, plain * 9) << c.rate << ": " << withLtp << " vs " << plain;
        ASSERT_EQ(encfix::DecodeFile(als, out), 0) << c.rate;
        EXPECT_TRUE(FilesEqual(wav, out)) << c.rate;
    }
}

TEST(LtpRoundTrip, WithOtherTools) {
    std::vector<encfix::EncodeOptions> sets;
    auto add = [&](auto&& set) {
        encfix::EncodeOptions o;
        o.ltp = true;
        set(o);
        sets.push_back(o);
    };
    add([](encfix::EncodeOptions& o) { o.adaptive = true; o.order = 20; });
    add([](encfix::EncodeOptions& o) { o.level = 3; });
    add([](encfix::EncodeOptions& o) { o.level = 5; o.adaptive = true; o.randomAccess = -1; });
    add([](encfix::EncodeOptions& o) { o.randomAccess = 1; o.frameLength = 1024; o.level = 1; });
    add([](encfix::EncodeOptions& o) { o.independent = true; o.order = 3; });
    add([](encfix::EncodeOptions& o) { o.bgmc = true; o.level = 2; o.adaptive = true; });
    add([](encfix::EncodeOptions& o) { o.emptyLsb = true; o.order = 0; });
    const struct { int channels; int bits; int rate; int period; } inputs[] = {
        {2, 16, 44100, 150}, {1, 24, 96000, 333}, {3, 8, 48000, 60}, {2, 32, 192000, 700},
    };
    TempDir dir;
    for (const auto& in : inputs) {
        const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
        auto sig = PeriodicSignal(in.channels, 3000, in.period, 11);
        const int shift = 16 - in.bits;  // scale the 16-bit-sized signal to the width
        for (auto& c : sig)
            for (int32_t& v : c) {
                const int64_t w = shift >= 0 ? int64_t(v) >> shift : int64_t(v) * (int64_t(1) << -shift);
                const int64_t hi = (int64_t(1) << (in.bits - 1)) - 1;
                v = int32_t(std::max(-hi - 1, std::min(hi, w)));
            }
        WriteFileBytes(wav, PcmWave(sig, in.bits, in.rate));
        for (const encfix::EncodeOptions& o : sets) {
            ASSERT_EQ(encfix::EncodeFile(wav, als, o), 0) << in.rate << o.Describe();
            ASSERT_EQ(encfix::DecodeFile(als, out), 0) << in.bits << " " << in.rate << o.Describe();
            ASSERT_TRUE(FilesEqual(wav, out)) << in.bits << " " << in.rate << o.Describe();
        }
    }
}

}  // namespace
