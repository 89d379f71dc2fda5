// Multi-channel correlation through the whole codec: -s# and -t# streams of
// 2 to 8 channels with groups that divide and that exceed the channel count,
// with block switching, adaptive order, LTP, BGMC and random access, decode
// byte for byte; the two-methods frame byte follows the size comparison;
// hand-made streams with up to five stages per channel decode and leave the
// simple profile; stage lists that no decoder may accept are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/encoder/mcc_frame_encoder.h"
#include "codec/mcc_stage_stream.h"
#include "codec/tool_frame_fixtures.h"

using testsupport::FilesEqual;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

TEST(MccStreamRoundTrip, GroupingsAndToolsDecodeExactly) {
    struct Case {
        int channels;
        int bits;
        int rate;
        encfix::EncodeOptions o;
        int groups;  // expected mc grouping (0: MCC ignored)
    };
    auto opt = [](auto&& set) {
        encfix::EncodeOptions o;
        o.frameLength = 1024;
        set(o);
        return o;
    };
    const std::vector<Case> cases = {
        {2, 16, 44100, opt([](auto& o) { o.mcc = 2; }), 1},
        {2, 16, 44100, opt([](auto& o) { o.twoMethods = 2; o.level = 2; }), 1},
        {3, 16, 48000, opt([](auto& o) { o.mcc = 3; o.adaptive = true; o.order = 20; }), 1},
        {3, 24, 96000, opt([](auto& o) { o.mcc = 8; o.ltp = true; }), 1},          // group exceeds C
        {3, 16, 44100, opt([](auto& o) { o.twoMethods = 3; o.randomAccess = 1; }), 1},
        {6, 16, 44100, opt([](auto& o) { o.mcc = 2; o.level = 3; }), 3},
        {6, 16, 44100, opt([](auto& o) { o.mcc = 3; o.bgmc = true; o.randomAccess = -1; o.raOption = 1; }), 2},
        {6, 8, 44100, opt([](auto& o) { o.twoMethods = 6; o.level = 1; o.adaptive = true; }), 1},
        {6, 16, 192000, opt([](auto& o) { o.twoMethods = 2; o.ltp = true; o.level = 2; }), 3},
        {8, 16, 44100, opt([](auto& o) { o.mcc = 4; o.level = 3; o.adaptive = true; o.ltp = true; o.randomAccess = 1; }), 2},
        {8, 24, 48000, opt([](auto& o) { o.twoMethods = 8; o.level = 2; o.bgmc = true; }), 1},
        {5, 16, 44100, opt([](auto& o) { o.mcc = 3; }), 0},                        // 3 does not divide 5
    };
    TempDir dir;
    for (const Case& c : cases) {
        auto sig = toolframe::SharedSignal(c.channels, 2500, c.bits, 3);
        AlsStreamConfig config;
        const std::string err = encfix::RoundTrip(dir.path(), fixtures::PcmWave(sig, c.bits, c.rate), c.o, &config);
        EXPECT_EQ(err, "") << c.channels << " channels";
        EXPECT_EQ(config.mcCoding, c.groups != 0 ? 1 : 0) << c.o.Describe();
        // -t# keeps joint stereo (two-methods mode), -s# switches it off.
        EXPECT_EQ(config.jointStereo, c.o.twoMethods != 0 && c.groups != 0 ? 1 : 0) << c.o.Describe();
    }
}

TEST(MccStreamRoundTrip, SilentAndConstantChannelsTakePart) {
    // Zero and constant blocks carry only the closing bit; a normal channel
    // beside them still gets its entry.
    TempDir dir;
    auto sig = toolframe::SharedSignal(4, 3000, 16, 9);
    for (int32_t& v : sig[1]) v = 0;
    for (size_t n = 0; n < 1500; ++n) sig[3][n] = -7;
    for (const int level : {0, 3}) {
        encfix::EncodeOptions o;
        o.mcc = 4;
        o.level = level;
        o.frameLength = 1024;
        EXPECT_EQ(encfix::RoundTrip(dir.path(), fixtures::PcmWave(sig, 16, 44100), o), "");
        o.mcc = 0;
        o.twoMethods = 2;
        EXPECT_EQ(encfix::RoundTrip(dir.path(), fixtures::PcmWave(sig, 16, 44100), o), "");
    }
}

TEST(MccStreamRoundTrip, CorrelatedChannelsGetSmaller) {
    TempDir dir;
    const auto sig = toolframe::SharedSignal(3, 8192, 16, 21);
    const std::string wav = dir.file("c.wav"), als = dir.file("c.als");
    WriteFileBytes(wav, fixtures::PcmWave(sig, 16, 44100));
    encfix::EncodeOptions plain;
    plain.independent = true;
    ASSERT_EQ(encfix::EncodeFile(wav, als, plain), 0);
    const size_t without = ReadFileBytes(als).size();
    encfix::EncodeOptions mcc;
    mcc.mcc = 3;
    ASSERT_EQ(encfix::EncodeFile(wav, als, mcc), 0);
    const size_t with = ReadFileBytes(als).size();
    EXPECT_LT(with, without);
    // The two-methods mode is never larger than the ordinary coding by more
    // than its frame bytes.
    encfix::EncodeOptions ordinary, two;
    two.twoMethods = 3;
    ASSERT_EQ(encfix::EncodeFile(wav, als, ordinary), 0);
    const size_t js = ReadFileBytes(als).size();
    AlsStreamConfig config;
    ASSERT_EQ(encfix::EncodeFile(wav, als, two, &config), 0);
    const size_t frames = size_t((8192 + config.frameLength - 1) / config.frameLength);
    EXPECT_LE(ReadFileBytes(als).size(), js + frames);
}

TEST(MccFrameByte, OrdinaryFrameOnlyWhenStrictlySmaller) {
    const int C = 2, N = 1024;
    BlockCodingSettings s;
    s.analysis.maxOrder = 10;
    s.analysis.codedResolution = 16;
    CBlockCoder coder;
    coder.Init(s, C, N);
    auto sig = toolframe::SharedSignal(C, size_t(N), 16, 5);
    std::vector<std::vector<int32_t>> buf(C, std::vector<int32_t>(size_t(10 + N), 0));
    std::vector<int32_t*> ch(C);
    for (int c = 0; c < C; ++c) {
        std::copy(sig[size_t(c)].begin(), sig[size_t(c)].end(), buf[size_t(c)].begin() + 10);
        ch[size_t(c)] = buf[size_t(c)].data() + 10;
    }
    CMccFrameEncoder mcc(C, C, 44100);
    CodedBytes frame;
    mcc.EncodeFrame(coder, ch.data(), N, N, 0, 0, true, true, false, frame);
    const size_t m = mcc.LastMccBytes();
    ASSERT_EQ(frame.used, m + 1);
    EXPECT_EQ(frame.data()[0], 0x00);  // mccAlone: always the MCC frame
    const std::vector<uint8_t> mccFrame(frame.data() + 1, frame.data() + frame.used);

    // An ordinary frame of equal size loses, one byte smaller wins.
    for (const size_t size : {m, m - 1, m + 1}) {
        frame.Clear();
        const std::vector<uint8_t> ordinary(size, 0xA5);
        frame.Append(ordinary.data(), ordinary.size());
        mcc.EncodeFrame(coder, ch.data(), N, N, 0, 0, true, true, true, frame);
        const bool wins = size < m;
        ASSERT_EQ(frame.used, (wins ? size : m) + 1) << size;
        EXPECT_EQ(frame.data()[0], wins ? 0x80 : 0x00) << size;
        EXPECT_EQ(std::vector<uint8_t>(frame.data() + 1, frame.data() + frame.used), wins ? ordinary : mccFrame);
    }
    // Without joint stereo there is no frame byte.
    frame.Clear();
    mcc.EncodeFrame(coder, ch.data(), N, N, 0, 0, true, false, false, frame);
    EXPECT_EQ(std::vector<uint8_t>(frame.data(), frame.data() + frame.used), mccFrame);
}

TEST(MccStageStreams, TwoToFiveStagesDecodeAndLeaveTheSimpleProfile) {
    TempDir dir;
    const std::string wav = dir.file("s.wav"), als = dir.file("s.als"), out = dir.file("s.out.wav");
    for (int stages = 1; stages <= kMccStages; ++stages) {
        ASSERT_TRUE(mccstream::WriteStageStream(wav, als, mccstream::SlaveStages(stages)));
        encfix::DecodeReport report;
        ASSERT_EQ(encfix::DecodeFile(als, out, &report), 0) << stages;
        EXPECT_TRUE(FilesEqual(wav, out)) << stages;
        if (stages == 1)
            EXPECT_NE(report.conformant, 0) << "one stage stays within the simple profile";
        else
            EXPECT_EQ(report.conformant, 0) << stages;
    }
}

TEST(MccStageStreams, InvalidListsAreRefused) {
    TempDir dir;
    const std::string wav = dir.file("s.wav"), als = dir.file("s.als"), out = dir.file("s.out.wav");
    // More entries than the decoder has stages: a damaged frame.
    encfix::DecodeReport report;
    ASSERT_TRUE(mccstream::WriteStageStream(wav, als, mccstream::SlaveStages(kMccStages + 1)));
    EXPECT_EQ(encfix::DecodeFile(als, out, &report), int(DecoderStatus::kDamaged));
    EXPECT_FALSE(report.fatal.Raised()) << report.fatal.message;
    // Each channel the other's master in stage 0: no channel is its own
    // master, the fatal stream error of the tool.
    ASSERT_TRUE(mccstream::WriteStageStream(wav, als, mccstream::SlaveStages(1), 1));
    EXPECT_EQ(encfix::DecodeFile(als, out, &report), int(DecoderStatus::kDamaged));
    EXPECT_EQ(report.fatal.message, "\nInvalid bit stream!\n");
    EXPECT_EQ(report.fatal.stream, MessageStream::kStderr);
}

}  // namespace
