// The RLS-LMS cascade through the whole codec: -z1 to -z4 streams (mono,
// pairs with and without joint stereo, odd channel counts, random access,
// LTP, 8 to 24 bits, the three rate classes) decode byte for byte; silence,
// identical and constant channels; frames that fall back to the small set
// (also in a later pair, whose stereo cascade shares the matrices of channels
// 0 and 1) and the frame after them; and the frames from a random-access
// frame on are the same bytes as a stream that starts there.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/encoder/rls_frame_encoder.h"
#include "codec/tool_frame_fixtures.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

TEST(RlsRoundTrip, ModesLayoutsWidthsAndRates) {
    struct Input {
        int channels, bits, rate;
        size_t frames;
    };
    const Input inputs[] = {
        {1, 16, 44100, 2500}, {2, 16, 44100, 2500}, {3, 24, 96000, 2000}, {2, 24, 192000, 2000}, {5, 8, 48000, 1200},
    };
    std::vector<encfix::EncodeOptions> sets;
    for (int mode = 1; mode <= 4; ++mode) {
        encfix::EncodeOptions o;
        o.rls = mode;
        o.frameLength = 1024;
        sets.push_back(o);
    }
    auto add = [&](auto&& set) {
        encfix::EncodeOptions o;
        o.rls = 1;
        o.frameLength = 512;
        set(o);
        sets.push_back(o);
    };
    add([](auto& o) { o.independent = true; });
    add([](auto& o) { o.randomAccess = -1; });
    add([](auto& o) { o.ltp = true; o.randomAccess = 1; o.raOption = 1; });
    add([](auto& o) { o.rls = 3; o.ltp = true; o.independent = true; o.bgmc = true; });
    TempDir dir;
    for (const Input& in : inputs) {
        const auto wave = fixtures::PcmWave(encfix::MakeSignal(in.channels, in.frames, in.bits, 17), in.bits, in.rate);
        for (const encfix::EncodeOptions& o : sets) {
            AlsStreamConfig config;
            EXPECT_EQ(encfix::RoundTrip(dir.path(), wave, o, &config), "")
                << in.channels << " ch " << in.bits << " bit " << in.rate;
            EXPECT_EQ(config.rlsLms, 1);
            EXPECT_EQ(config.jointStereo, in.channels > 1 && !o.independent ? 1 : 0);
        }
    }
}

TEST(RlsRoundTrip, SilenceIdenticalAndConstantChannels) {
    const size_t n = 1500;
    const auto base = encfix::MakeSignal(1, n, 16, 4)[0];
    const std::vector<int32_t> zeros(n, 0), constant(n, -300);
    std::vector<int32_t> gap = base;  // a whole frame of silence in the middle
    std::fill(gap.begin() + 512, gap.begin() + 1024, 0);
    const std::vector<std::vector<std::vector<int32_t>>> inputs = {
        {zeros}, {zeros, zeros}, {base, base}, {constant, base}, {base, constant}, {gap, base}, {zeros, gap, constant},
    };
    TempDir dir;
    for (size_t i = 0; i < inputs.size(); ++i)
        for (const bool independent : {false, true})
            for (const int ra : {0, -1}) {
                encfix::EncodeOptions o;
                o.rls = 2;
                o.frameLength = 512;
                o.independent = independent;
                o.randomAccess = ra;
                EXPECT_EQ(encfix::RoundTrip(dir.path(), fixtures::PcmWave(inputs[i], 16, 44100), o), "")
                    << "input " << i;
            }
}

// Frame-level view of the fallback: a noise frame installs the small set
// and sends it; the next frame sends the mode's set again.
TEST(RlsFallback, NoiseFrameFallsBackAndTheNextFrameResends) {
    const int C = 2, N = 1024;
    BlockCodingSettings s;
    s.analysis.maxOrder = 10;
    s.analysis.codedResolution = 16;
    s.rlsLms = true;
    CBlockCoder coder;
    coder.Init(s, C, N);
    CRlsLmsFrameEncoder rls(C, N, 1, 44100, 16);
    std::vector<std::vector<int32_t>> x(C);
    std::vector<int32_t*> ch(C);
    CodedBytes frame;
    auto code = [&](bool noise, uint32_t seed) {
        const auto smooth = encfix::MakeSignal(C, size_t(N), 16, seed);
        for (int c = 0; c < C; ++c) {
            x[size_t(c)] = noise ? toolframe::Noise(size_t(N), 16, seed + uint32_t(c)) : smooth[size_t(c)];
            ch[size_t(c)] = x[size_t(c)].data();
        }
        frame.Clear();
        FatalStreamError fatal;
        return rls.EncodeFrame(coder, ch.data(), N, true, false, frame, fatal);
    };
    ASSERT_EQ(code(false, 1), 0);
    EXPECT_EQ(rls.Coder().Params().stageOrder[1], 8);  // mode 1: RLS order 8
    EXPECT_EQ(rls.SendMask(), 0);
    ASSERT_EQ(code(true, 2), 0);
    EXPECT_EQ(rls.Coder().Params().stageOrder[1], 0);  // the fallback set: no RLS stage
    EXPECT_EQ(rls.Coder().Params().stageCount, RlsLmsFallbackParams().stageCount);
    EXPECT_EQ(rls.SendMask(), 0);
    ASSERT_EQ(code(false, 3), 0);
    EXPECT_EQ(rls.Coder().Params().stageOrder[1], 8);
}

TEST(RlsFallback, StreamsWithFallbackFramesDecode) {
    const size_t n = 4 * 512;
    TempDir dir;
    // Frame 2 of some channels is noise: the only pair, the odd last
    // channel, and a middle pair (a later pair's stereo cascade then runs on
    // the matrices of channels 0 and 1 that the failed attempt had touched).
    const struct { int channels, first, last; } cases[] = {{2, 0, 1}, {3, 2, 2}, {6, 2, 3}};
    for (const auto& k : cases) {
        const int channels = k.channels;
        auto sig = encfix::MakeSignal(channels, n, 16, 8);
        for (int c = k.first; c <= k.last; ++c) {
            const auto noise = toolframe::Noise(512, 16, 40 + uint32_t(c));
            std::copy(noise.begin(), noise.end(), sig[size_t(c)].begin() + 1024);
        }
        for (const bool independent : {false, true})
            for (const int mode : {1, 3}) {
                encfix::EncodeOptions o;
                o.rls = mode;
                o.frameLength = 512;
                o.independent = independent;
                EXPECT_EQ(encfix::RoundTrip(dir.path(), fixtures::PcmWave(sig, 16, 44100), o), "")
                    << channels << " channels";
            }
    }
}

// Length of the common tail of two byte strings.
size_t CommonSuffix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t k = 0;
    while (k < a.size() && k < b.size() && a[a.size() - 1 - k] == b[b.size() - 1 - k]) ++k;
    return k;
}

TEST(RandomAccessTail, FramesFromARandomAccessFrameOnEqualAStreamStartingThere) {
    // 44100 Hz, N = 1024, -r1: a random-access frame every 4 frames. A
    // stream of the samples from frame 4 on must consist of the same frame
    // bytes, so decoding from that frame gives the same samples as decoding
    // from the start.
    const int N = 1024;
    const size_t total = 11 * N + 300, from = 4 * N;
    TempDir dir;
    std::vector<encfix::EncodeOptions> sets;
    auto add = [&](auto&& set) {
        encfix::EncodeOptions o;
        o.frameLength = N;
        o.randomAccess = 1;
        set(o);
        sets.push_back(o);
    };
    add([](auto& o) { o.rls = 1; });
    add([](auto& o) { o.rls = 3; o.independent = true; o.ltp = true; });
    add([](auto& o) { o.rls = 2; o.raOption = 1; });
    add([](auto& o) { o.twoMethods = 2; o.level = 2; });
    const auto sig = encfix::MakeSignal(2, total, 16, 12);
    std::vector<std::vector<int32_t>> tail(2);
    for (int c = 0; c < 2; ++c) tail[size_t(c)].assign(sig[size_t(c)].begin() + long(from), sig[size_t(c)].end());
    const std::string a = dir.file("a.wav"), b = dir.file("b.wav"), sa = dir.file("a.als"), sb = dir.file("b.als");
    WriteFileBytes(a, fixtures::PcmWave(sig, 16, 44100));
    WriteFileBytes(b, fixtures::PcmWave(tail, 16, 44100));
    for (const encfix::EncodeOptions& o : sets) {
        AlsStreamConfig config;
        ASSERT_EQ(encfix::EncodeFile(a, sa, o, &config), 0);
        ASSERT_EQ(config.randomAccess, 4) << o.Describe();
        ASSERT_EQ(encfix::EncodeFile(b, sb, o), 0);
        const auto full = ReadFileBytes(sa), part = ReadFileBytes(sb);
        // Header: 22 fixed bytes, the two sizes, the 44-byte WAVE header,
        // the CRC, and with -u1 the table of the tail's two unit sizes.
        const size_t header = 22 + 8 + 44 + 4 + (o.raOption == 1 ? 2 * 4 : 0);
        ASSERT_GT(part.size(), header + 1000);
        EXPECT_GE(CommonSuffix(full, part), part.size() - header) << o.Describe();
        const std::string out = dir.file("b.out.wav");
        ASSERT_EQ(encfix::DecodeFile(sb, out), 0);
        EXPECT_TRUE(testsupport::FilesEqual(b, out));
    }
}

}  // namespace

namespace {

TEST(RlsRoundTrip, MccSettingGivesWayToRlsLms) {
    // The front end refuses -z# with -s#/-t#; a caller that sets both gets
    // an RLS-LMS stream without MCC.
    TempDir dir;
    encfix::EncodeOptions o;
    o.rls = 1;
    o.twoMethods = 2;
    AlsStreamConfig config;
    EXPECT_EQ(encfix::RoundTrip(dir.path(), fixtures::PcmWave(encfix::MakeSignal(2, 1500, 16, 2), 16, 44100), o,
                                   &config),
              "");
    EXPECT_EQ(config.rlsLms, 1);
    EXPECT_EQ(config.mcCoding, 0);
}

TEST(ToolStreams, DamagedRlsLmsAndMccStreamsFailCleanly) {
    // Random bit flips behind the header, some streams cut short too: the
    // decoder never reads or writes outside its buffers or hangs. The
    // streams carry a CRC: a cut stream must fail, and a flipped one may
    // decode as exact only with the input's samples (a flip in padding bits
    // or a random-access unit size changes none).
    TempDir dir;
    const std::string wav = dir.file("d.wav"), als = dir.file("d.als"), out = dir.file("d.out.wav");
    WriteFileBytes(wav, fixtures::PcmWave(encfix::MakeSignal(3, 1500, 16, 6), 16, 44100));
    std::vector<encfix::EncodeOptions> sets(3);
    sets[0].rls = 2;
    sets[1].mcc = 3;
    sets[1].level = 2;
    sets[2].twoMethods = 3;
    std::mt19937 rng(99);
    for (encfix::EncodeOptions& o : sets) {
        o.frameLength = 512;
        o.randomAccess = 1;
        ASSERT_EQ(encfix::EncodeFile(wav, als, o), 0);
        const auto good = ReadFileBytes(als);
        const size_t header = 22 + 8 + 44 + 4;
        for (int trial = 0; trial < 25; ++trial) {
            auto bad = good;
            for (int k = 0; k < 1 + trial % 4; ++k)
                bad[header + rng() % (bad.size() - header)] ^= uint8_t(1u << (rng() % 8));
            const bool cut = trial % 5 == 4;
            if (cut) bad.resize(header + rng() % (bad.size() - header));
            WriteFileBytes(als, bad);
            const int rc = encfix::DecodeFile(als, out);
            SCOPED_TRACE("trial " + std::to_string(trial) + o.Describe());
            if (cut) {
                EXPECT_TRUE(rc == 1 || rc == int(DecoderStatus::kDamaged)) << rc << ": cut to " << bad.size() << " of " << good.size();
            } else if (rc == 0) {
                EXPECT_TRUE(testsupport::FilesEqual(wav, out)) << "damage decoded as exact with other samples";
            } else {
                EXPECT_TRUE(rc == 1 || rc == int(DecoderStatus::kDamaged)) << rc;
            }
        }
    }
}

}  // namespace
