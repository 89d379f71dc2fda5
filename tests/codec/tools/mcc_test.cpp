/*
 * Exercises multi-channel correlation from its tables up to a full encode and decode of one block.
 * Entries are written to a byte buffer with CBitWriter and read back with CBitReader, both
 * directly field by field and through MccReadEntries. The round-trip test encodes residuals in
 * place, passes the entries through that syntax and reconstructs the same buffers stage by stage,
 * comparing them with a copy taken beforehand. Malformed lists, circular master references and
 * constant blocks cover the refusals and the selection limits.
 */
#include "codec/tools/mcc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

namespace {

// Takes a single entry by reference and passes its address as the list, so count may only be 0 or
// 1. The buffer is cut to the finished length plus four bytes of slack behind the stream.
std::vector<uint8_t> Write(const MccEntry& e, int count, int channel, int channels, uint32_t rate) {
    std::vector<uint8_t> buf(64, 0);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    MccWriteEntries(w, &e, count, channel, channels, rate);
    buf.resize(w.Finish() + 4);
    return buf;
}

// Crude cost: bytes of a Rice-like code of the residual.
int CostOf(const std::vector<int32_t>& r, int entries) {
    // Each entry is charged 20 bits, so a master has to save more than its side information costs.
    // A zero sample costs 1 bit and a sample of 3 costs 2 * log2(4) + 1 = 5 bits; the total is
    // truncated to whole bytes.
    double bits = entries * 20;
    for (int32_t v : r) bits += std::log2(1.0 + std::abs(double(v))) * 2 + 1;
    return static_cast<int>(bits / 8);
}

}  // namespace

TEST(MccTables, WidthsAndWeights) {
    EXPECT_EQ(MccWeightTable[0], 204);
    EXPECT_EQ(MccWeightTable[16], 0);
    EXPECT_EQ(MccWeightTable[31], -192);
    // The width is the smallest that can index every channel, but at least 1 bit even for a single
    // channel: 5 channels need 3 bits, 9 need 4.
    struct { int channels, bits; } widths[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3}, {9, 4}};
    for (auto w : widths) EXPECT_EQ(MccMasterIndexWidth(w.channels), w.bits) << w.channels;
    EXPECT_EQ(MccDelayFieldWidth(44100), 5);
    EXPECT_EQ(MccDelayFieldWidth(96000), 6);
    EXPECT_EQ(MccDelayFieldWidth(192000), 7);
    // One hertz below the 192 kHz step the 6-bit range still applies.
    EXPECT_EQ(MccMaxDelay(191999), 64);
}

TEST(MccTables, WeightQuantisation) {
    // Codes fall as the weight rises, with 16 standing for zero. 0.04 and 0.05 lie on either side
    // of the rounding boundary next to zero, while 2.0 and -3.0 saturate at the end codes 0 and
    // 31.
    struct { double h; int code; } cases[] = {{0.04, 16}, {0.05, 15}, {-0.05, 17}, {2.0, 0}, {-3.0, 31}, {0.0, 16}, {1.0, 6}};
    for (auto c : cases) EXPECT_EQ(MccQuantiseWeight(c.h), c.code) << c.h;
}

TEST(MccSyntax, EntryFieldsAndRoundTrip) {
    MccEntry e;
    e.masterChannel = 1;
    e.mode = 2;
    e.weightCode = {16, 14, 16, 15, 17, 16};
    e.delay = -3;
    auto bytes = Write(e, 1, 0, 2, 44100);
    CBitReader r;
    r.Start(bytes.data(), bytes.size());
    EXPECT_EQ(r.ReadBits(1), 0u);   // stop_flag
    EXPECT_EQ(r.ReadBits(1), 1u);   // master, 1 bit for two channels
    EXPECT_EQ(r.ReadBits(1), 1u);   // time_diff_flag
    // Weight codes are sent as differences from 16, except the second, which is relative to 14:
    // code 15 in fourth place reads as -1 and code 17 in fifth as 1.
    EXPECT_EQ(r.ReadRice(1), 0);
    EXPECT_EQ(r.ReadRice(2), 0);    // weightCode[1] = 14 is written as 0
    EXPECT_EQ(r.ReadRice(1), 0);
    EXPECT_EQ(r.ReadRice(1), -1);
    EXPECT_EQ(r.ReadRice(1), 1);
    EXPECT_EQ(r.ReadRice(1), 0);
    EXPECT_EQ(r.ReadBits(1), 1u);   // negative delay
    EXPECT_EQ(r.ReadBits(5), 0u);   // |delay| - 3
    EXPECT_EQ(r.ReadBits(1), 1u);   // stop_flag

    // The largest delay at 44.1 kHz: 34 - 3 = 31 fills the 5-bit field.
    e.delay = 34;
    bytes = Write(e, 1, 0, 2, 44100);
    MccEntry back[kMccStages];
    int count = -1;
    r.Start(bytes.data(), bytes.size());
    ASSERT_EQ(MccReadEntries(r, back, 0, 2, 44100, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(back[0].masterChannel, 1);
    EXPECT_EQ(back[0].mode, 2);
    EXPECT_EQ(back[0].delay, 34);
    EXPECT_EQ(back[0].weightCode, e.weightCode);

    // No entry: the stop flag alone.
    bytes = Write(e, 0, 0, 2, 44100);
    r.Start(bytes.data(), bytes.size());
    ASSERT_EQ(MccReadEntries(r, back, 0, 2, 44100, &count), 0);
    EXPECT_EQ(count, 0);
}

TEST(MccSyntax, ReaderRefusesBadLists) {
    // A master index not below the channel count (3 channels, 2-bit index 3).
    std::vector<uint8_t> buf(16, 0);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    w.WriteBits(0, 1);
    w.WriteBits(3, 2);
    w.Finish();
    CBitReader r;
    MccEntry back[kMccStages];
    int count;
    r.Start(buf.data(), buf.size());
    EXPECT_EQ(MccReadEntries(r, back, 0, 3, 44100, &count), -1);

    // More entries than stages: kMccStages + 1 entries "own master".
    std::fill(buf.begin(), buf.end(), 0);
    w.Start(buf.data(), buf.size());
    // Two zero bits make one entry here: stop flag 0, then master index 0, which is channel 0
    // itself. The inclusive bound adds the one entry too many, so the list is refused although a
    // proper stop flag follows.
    for (int k = 0; k <= kMccStages; ++k) {
        w.WriteBits(0, 1);
        w.WriteBits(0, 1);
    }
    w.WriteBits(1, 1);
    w.Finish();
    r.Start(buf.data(), buf.size());
    EXPECT_EQ(MccReadEntries(r, back, 0, 2, 44100, &count), -1);

    // A run of zero bits past the end of the buffer.
    std::vector<uint8_t> zeros(2, 0);
    r.Start(zeros.data(), zeros.size());
    EXPECT_EQ(MccReadEntries(r, back, 0, 2, 44100, &count), -1);
}

TEST(MccReconstruct, RefusesCyclesAndMissingRoot) {
    const int n = 16;
    std::vector<int32_t> a(n, 5), b(n, 7);
    int32_t* res[2] = {a.data(), b.data()};
    int types[2] = {kMccBlockNormal, kMccBlockNormal};
    MccBlockEntries entries;
    MccResetEntries(entries, 2);
    // The two channels name each other as master, so neither can be restored first.
    entries.channel[0][0].masterChannel = 1;
    entries.channel[0][0].mode = 1;
    entries.channel[1][0].masterChannel = 0;
    entries.channel[1][0].mode = 1;
    EXPECT_EQ(MccReconstructStage(res, types, 2, n, entries, 0), kMccNoRoot);

    std::vector<int32_t> c(n, 1);
    int32_t* res3[3] = {a.data(), b.data(), c.data()};
    int types3[3] = {0, 0, 0};
    MccResetEntries(entries, 3);
    // Channel 0 keeps its reset entry and serves as a root, but channels 1 and 2 still depend on
    // each other. That is reported as kMccInvalid, not kMccNoRoot.
    entries.channel[1][0] = {2, 1, {16, 16, 16, 16, 16, 16}, 0};
    entries.channel[2][0] = {1, 1, {16, 16, 16, 16, 16, 16}, 0};
    EXPECT_EQ(MccReconstructStage(res3, types3, 3, n, entries, 0), kMccInvalid);
}

// Channels that are scaled and delayed copies of each other: the encoder
// finds masters, the filtered residuals shrink, and the decoder restores them.
TEST(MccRoundTrip, EncodeBlockThenReconstruct) {
    const int n = 1024, channels = 4;
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 300.0);
    // The 40 extra samples leave room for the offsets below; the highest index used is 1023 + 30 =
    // 1053.
    std::vector<double> base(n + 40);
    for (auto& v : base) v = noise(rng);
    std::vector<std::vector<int32_t>> res(channels, std::vector<int32_t>(n));
    for (int i = 0; i < n; ++i) {
        res[0][i] = static_cast<int32_t>(base[i + 20]);
        res[1][i] = static_cast<int32_t>(0.8 * base[i + 20] + noise(rng) * 0.05);
        res[2][i] = static_cast<int32_t>(0.6 * base[i + 30] + noise(rng) * 0.05);  // delayed by 10
        res[3][i] = 0;
    }
    // Copied before encoding, because the encoder filters the residuals in place through ptr.
    auto original = res;
    std::vector<int32_t*> ptr;
    for (auto& r : res) ptr.push_back(r.data());
    int types[channels] = {kMccBlockNormal, kMccBlockNormal, kMccBlockNormal, kMccBlockZero};
    MccBlockEntries entries;
    std::vector<int> counts;
    MccEncodeBlock(ptr.data(), types, channels, 4, n, 44100, entries,
                   [&](int c, int k) { return CostOf(res[c], k); }, counts);
    EXPECT_EQ(counts[3], 0);
    // Of the three related channels one has to stay unpredicted as the root, which leaves two
    // entries in total.
    EXPECT_EQ(counts[0] + counts[1] + counts[2], 2);
    int modeTwo = 0;
    // The 10-sample offset of channel 2 lies within the delays of 3 to 34 that mode 2 can code at
    // this rate, so at least one entry should use it.
    for (int c = 0; c < 3; ++c) modeTwo += counts[c] && entries.channel[c][0].mode == 2;
    EXPECT_GE(modeTwo, 1);

    // What the decoder sees: entries written and read back.
    MccBlockEntries decoded;
    MccResetEntries(decoded, channels);
    for (int c = 0; c < channels; ++c) {
        auto bytes = Write(entries.channel[c][0], counts[c], c, channels, 44100);
        CBitReader r;
        r.Start(bytes.data(), bytes.size());
        int count;
        ASSERT_EQ(MccReadEntries(r, decoded.channel[c].data(), c, channels, 44100, &count), 0);
        EXPECT_EQ(count, counts[c]);
    }
    // Stages are undone last to first, the reverse of the order in which they were applied, and
    // each call handles all channels of one stage.
    for (int stage = kMccStages - 1; stage >= 0; --stage)
        ASSERT_EQ(MccReconstructStage(ptr.data(), types, channels, n, decoded, stage), kMccOk);
    EXPECT_EQ(res, original);
}

TEST(MccSelect, ConstantBlockIsNeverMaster) {
    const int n = 256;
    std::vector<int32_t> a(n), b(n, 9);
    for (int i = 0; i < n; ++i) a[i] = (i * 37) % 101 - 50;
    const int32_t* res[2] = {a.data(), b.data()};
    int types[2] = {kMccBlockNormal, kMccBlockConstant};
    int masters[2];
    MccSelectMasters(res, types, 2, 2, n, 32, masters);
    // A channel that names itself has no master, so channel 0 must not pick the constant channel
    // 1, and channel 1 gets none either.
    EXPECT_EQ(masters[0], 0);
    EXPECT_EQ(masters[1], 1);
}
