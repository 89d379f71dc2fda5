// BGMC through the whole codec: streams written with -b (alone and with
// block switching, adaptive order, random access, empty-LSB check and LTP)
// decode to the input byte for byte at every sample width and channel
// count; extreme samples force escapes; damaged BGMC streams are decoded
// without reading or writing out of bounds.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/tool_frame_fixtures.h"

using encfix::MakeSignal;
using fixtures::PcmWave;
using testsupport::FilesEqual;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

std::vector<encfix::EncodeOptions> BgmcOptionSets() {
    std::vector<encfix::EncodeOptions> all;
    auto add = [&](auto&& set) {
        encfix::EncodeOptions o;
        o.bgmc = true;
        set(o);
        all.push_back(o);
    };
    add([](encfix::EncodeOptions&) {});
    add([](encfix::EncodeOptions& o) { o.level = 3; });
    add([](encfix::EncodeOptions& o) { o.adaptive = true; o.order = 32; });
    add([](encfix::EncodeOptions& o) { o.randomAccess = -1; });
    add([](encfix::EncodeOptions& o) { o.randomAccess = 1; o.level = 2; o.frameLength = 1024; });
    add([](encfix::EncodeOptions& o) { o.adaptive = true; o.order = 15; o.level = 5; o.emptyLsb = true; });
    add([](encfix::EncodeOptions& o) { o.ltp = true; o.level = 2; o.independent = true; });
    return all;
}

TEST(BgmcRoundTrip, EveryWidthAndChannelCount) {
    const struct { const char* name; int channels; size_t frames; int bits; int rate; } inputs[] = {
        {"m8", 1, 3000, 8, 22050},
        {"s16", 2, 9000, 16, 44100},
        {"c3_24", 3, 4100, 24, 48000},
        {"s32", 2, 2500, 32, 44100},
        {"c5_16", 5, 2000, 16, 44100},
    };
    TempDir dir;
    for (const auto& in : inputs) {
        const std::string wav = dir.file(std::string(in.name) + ".wav");
        WriteFileBytes(wav, PcmWave(MakeSignal(in.channels, in.frames, in.bits, 3), in.bits, in.rate));
        for (const encfix::EncodeOptions& o : BgmcOptionSets()) {
            const std::string als = dir.file("x.als"), out = dir.file("x.wav");
            AlsStreamConfig config;
            ASSERT_EQ(encfix::EncodeFile(wav, als, o, &config), 0) << in.name << o.Describe();
            EXPECT_EQ(config.bgmc, 1) << in.name << o.Describe();
            ASSERT_EQ(encfix::DecodeFile(als, out), 0) << in.name << o.Describe();
            ASSERT_TRUE(FilesEqual(wav, out)) << in.name << o.Describe();
        }
    }
}

// Full-scale squares and alternating extremes give residuals far beyond the
// arithmetic alphabet (escapes to Rice codes); tiny files give blocks below
// 16 samples (B = 0) and random-access blocks with fewer than 3 residuals.
TEST(BgmcRoundTrip, ExtremeSamplesAndTinyFiles) {
    TempDir dir;
    const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
    for (int bits : {8, 16, 24, 32}) {
        const int64_t hi = (int64_t(1) << (bits - 1)) - 1, lo = -(int64_t(1) << (bits - 1));
        std::vector<std::vector<int32_t>> ch(2, std::vector<int32_t>(5000));
        std::mt19937 rng{unsigned(bits)};
        for (size_t n = 0; n < 5000; ++n) {
            ch[0][n] = int32_t(((n / 7) & 1) ? hi : lo);
            ch[1][n] = (n % 500 == 0) ? int32_t(hi) : int32_t(int64_t(rng() % 64) - 32);
        }
        WriteFileBytes(wav, PcmWave(ch, bits, 44100));
        for (int order : {2, 32}) {
            encfix::EncodeOptions o;
            o.bgmc = true;
            o.order = order;
            o.level = 3;
            o.adaptive = order == 32;
            ASSERT_EQ(encfix::EncodeFile(wav, als, o), 0) << bits;
            ASSERT_EQ(encfix::DecodeFile(als, out), 0) << bits << " " << order;
            EXPECT_TRUE(FilesEqual(wav, out)) << bits << " " << order;
        }
    }
    for (size_t frames : {1u, 2u, 5u, 15u, 17u}) {
        WriteFileBytes(wav, PcmWave(MakeSignal(2, frames, 16, 9), 16, 44100));
        encfix::EncodeOptions o;
        o.bgmc = true;
        o.randomAccess = -1;
        o.level = 5;
        o.adaptive = true;
        ASSERT_EQ(encfix::EncodeFile(wav, als, o), 0) << frames;
        ASSERT_EQ(encfix::DecodeFile(als, out), 0) << frames;
        EXPECT_TRUE(FilesEqual(wav, out)) << frames;
    }
}

// The optimum preset -7 turns BGMC on: through the program, mono to
// multichannel at every width, also with long-term prediction.
TEST(BgmcRoundTrip, OptimumPresetThroughTheProgram) {
    TempDir dir;
    const struct { int channels; int bits; int rate; } inputs[] = {
        {1, 8, 22050}, {2, 16, 44100}, {6, 24, 48000}, {2, 32, 96000},
    };
    for (const auto& in : inputs) {
        const std::string wav = dir.file("in.wav"), als = dir.file("x.als"), out = dir.file("x.wav");
        WriteFileBytes(wav, PcmWave(MakeSignal(in.channels, 5000, in.bits, 21), in.bits, in.rate));
        for (const char* opts : {"-7", "-7 -p"}) {
            const auto enc = testsupport::Run(testsupport::Tessaro25() + " " + opts + " " + wav + " " + als);
            ASSERT_EQ(enc.exitCode, 0) << opts << " " << in.bits << enc.err;
            const auto dec = testsupport::Run(testsupport::Tessaro25() + " -x " + als + " " + out);
            ASSERT_EQ(dec.exitCode, 0) << opts << " " << in.bits << dec.err;
            EXPECT_TRUE(FilesEqual(wav, out)) << opts << " " << in.bits << " bits, " << in.channels << " ch";
        }
    }
}

// Damaged BGMC streams: each decode ends without touching memory outside
// its buffers (the sanitizer build checks that). The stream carries a CRC: a
// cut stream must fail, and a damaged one may decode as exact only with the
// input's samples.
TEST(BgmcRoundTrip, DamagedStreamsDecodeSafely) {
    TempDir dir;
    const std::string wav = dir.file("in.wav"), als = dir.file("x.als");
    WriteFileBytes(wav, PcmWave(MakeSignal(2, 6000, 16, 4), 16, 44100));
    encfix::EncodeOptions o;
    o.bgmc = true;
    o.level = 2;
    ASSERT_EQ(encfix::EncodeFile(wav, als, o), 0);
    const std::vector<uint8_t> good = ReadFileBytes(als);
    ASSERT_GT(good.size(), 200u);
    std::mt19937 rng(77);
    int failures = 0;
    for (int trial = 0; trial < 40; ++trial) {
        std::vector<uint8_t> bad = good;
        const int flips = 1 + int(rng() % 8);
        for (int i = 0; i < flips; ++i)
            bad[64 + rng() % (bad.size() - 64)] ^= uint8_t(1u << (rng() % 8));
        const bool cut = trial % 4 == 3;
        if (cut) bad.resize(64 + rng() % (bad.size() - 64));
        const std::string damaged = dir.file("bad.als"), out = dir.file("bad.wav");
        WriteFileBytes(damaged, bad);
        const int rc = encfix::DecodeFile(damaged, out);
        failures += rc != 0 ? 1 : 0;
        if (cut) {
            EXPECT_NE(rc, 0) << "trial " << trial << ": a cut stream decoded as exact";
        } else if (rc == 0) {
            EXPECT_TRUE(toolframe::SamplesEqual(wav, out, good)) << "trial " << trial << ": other samples, CRC matched";
        }
    }
    EXPECT_GT(failures, 0);  // damage is noticed (CRC or stream errors)
}

}  // namespace
