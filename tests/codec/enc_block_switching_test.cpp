#include "codec/encoder/block_switching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

struct Signal {
    std::vector<int32_t> buf;
    int history;
    Signal(int history, int N) : buf(size_t(history + N), 0), history(history) {}
    int32_t* x() { return buf.data() + history; }
};

void Noise(int32_t* x, int n, int amp, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amp, amp);
    for (int i = 0; i < n; ++i) x[i] = d(rng);
}

CBlockCoder MakeCoder(int channels, int N, int order, bool adaptive = true) {
    BlockCodingSettings s;
    s.analysis.maxOrder = order;
    s.analysis.adaptiveOrder = adaptive;
    CBlockCoder c;
    c.Init(s, channels, N);
    return c;
}

}  // namespace

TEST(EncBlockSwitching, BsInfoSizesAndDepthRule) {
    EXPECT_EQ(BsInfoBytes(0), 0);
    for (int l : {1, 2, 3}) EXPECT_EQ(BsInfoBytes(l), 1);
    EXPECT_EQ(BsInfoBytes(4), 2);
    EXPECT_EQ(BsInfoBytes(5), 4);
    CodedBytes out;
    AppendBsInfo(0xC1234567u, 4, out);
    AppendBsInfo(0x89ABCDEFu, 5, out);
    AppendBsInfo(0x40FFFFFFu, 2, out);
    const std::vector<uint8_t> b(out.data(), out.data() + out.used);
    EXPECT_EQ(b, (std::vector<uint8_t>{0xC1, 0x23, 0x89, 0xAB, 0xCD, 0xEF, 0x40}));
    // Fixed order 100 with N 2048 and level 5: 2048 >> 5 = 64 < 100, depth 4.
    EXPECT_EQ(EffectiveSearchDepth(5, 2048, false, 100), 4);
    EXPECT_EQ(EffectiveSearchDepth(5, 2048, true, 100), 5);
    EXPECT_EQ(EffectiveSearchDepth(3, 64, false, 100), 0);
    EXPECT_EQ(EffectiveSearchDepth(2, 4096, false, 10), 2);
}

TEST(EncBlockSwitching, BottomUpDecision) {
    const int N = 1024;
    {
        // Ties keep the larger block.
        BlockTree t;
        t.own[0][0] = 100;
        t.own[1][0] = 50;
        t.own[1][1] = 50;
        uint32_t bs = 0;
        EXPECT_EQ(DecideTree(t, 1, N, N, &bs), 100);
        EXPECT_EQ(bs, 0u);
        t.own[1][1] = 49;
        bs = 0;
        EXPECT_EQ(DecideTree(t, 1, N, N, &bs), 99);
        EXPECT_EQ(bs, 0x40000000u);
    }
    {
        // Depth 2: right half splits internally but the root does not: its
        // bit must not appear. Then the root splits and left stays whole.
        BlockTree t;
        t.own[0][0] = 100;
        t.own[1][0] = 60;
        t.own[1][1] = 60;
        t.own[2][0] = 30;
        t.own[2][1] = 31;
        t.own[2][2] = 20;
        t.own[2][3] = 20;  // right half: 40 < 60 -> split; total 60 + 40 = 100, tie with root
        uint32_t bs = 0;
        EXPECT_EQ(DecideTree(t, 2, N, N, &bs), 100);
        EXPECT_EQ(bs, 0u);
        t.own[2][3] = 19;
        bs = 0;
        EXPECT_EQ(DecideTree(t, 2, N, N, &bs), 99);
        EXPECT_EQ(bs, 0x40000000u | (1u << 28));  // root and node 1 of depth 1
    }
    {
        // Last frame of 300 samples with N 1024: the root's second half
        // starts past the end, so the root splits without comparing, and so
        // does the depth-1 node 0 (its second child starts at 256 < 300: compared).
        BlockTree t;
        t.own[0][0] = 10;
        t.own[1][0] = 10;
        t.own[2][0] = 8;
        t.own[2][1] = 8;
        t.own[1][1] = 999;  // never read: starts at 512
        uint32_t bs = 0;
        EXPECT_EQ(DecideTree(t, 2, N, 300, &bs), 10);
        EXPECT_EQ(bs, 0x40000000u);
        t.own[2][1] = 1;
        bs = 0;
        EXPECT_EQ(DecideTree(t, 2, N, 300, &bs), 9);
        EXPECT_EQ(bs, 0x40000000u | (1u << 29));
    }
}

TEST(EncBlockSwitching, PairDifferenceRules) {
    const int N = 1024, K = 10;
    CBlockSwitcher sw;
    {
        // Right channel silent (a 1-byte zero block): never replaced.
        CBlockCoder coder = MakeCoder(2, N, K);
        Signal l(K, N), r(K, N), d(K, N);
        Noise(l.x(), N, 3000, 1);
        CodedBytes frame;
        sw.CodePair(coder, 0, 1, l.x(), r.x(), d.x(), N, N, 0, 0, false, frame);
        EXPECT_EQ(frame.buf[frame.used - 1], 0x00);
        EXPECT_EQ(frame.buf[0] & 0x40, 0);
    }
    {
        // Identical channels: the difference is a zero block; with equal
        // left and right sizes it replaces the right block (flag bit 5).
        CBlockCoder coder = MakeCoder(2, N, K);
        Signal l(K, N), r(K, N), d(K, N);
        Noise(l.x(), N, 3000, 2);
        Noise(r.x(), N, 3000, 2);
        CodedBytes frame;
        sw.CodePair(coder, 0, 1, l.x(), r.x(), d.x(), N, N, 0, 0, false, frame);
        EXPECT_EQ(frame.buf[frame.used - 1], 0x20);
        EXPECT_EQ(frame.buf[0] & 0x40, 0);
    }
    {
        // Right = left + small noise, left loud: the difference replaces the
        // larger (left) block when the right is smaller.
        CBlockCoder coder = MakeCoder(2, N, K);
        Signal l(K, N), r(K, N), d(K, N);
        Noise(l.x(), N, 20000, 3);
        for (int n = 0; n < N; ++n) r.x()[n] = l.x()[n] / 2;
        for (int n = 0; n < N; ++n) l.x()[n] += (n % 7) - 3;
        CodedBytes frame;
        sw.CodePair(coder, 0, 1, l.x(), r.x(), d.x(), N, N, 0, 0, false, frame);
        EXPECT_EQ(frame.buf[0] & 0xC0, 0xC0);  // normal block with the joint-stereo flag
        EXPECT_EQ(d.x()[5], r.x()[5] - l.x()[5]);
    }
}

TEST(EncBlockSwitching, IndependentPairCarriesFlagInBothBsInfo) {
    // Left: stationary noise under fixed order 32 (a split costs a second
    // set of 32 coefficients and gains nothing); right: silent first half, loud second
    // half (a split pays). One shared tree costs more than two trees plus
    // one more bs_info byte.
    const int N = 2048, K = 32;
    CBlockCoder coder = MakeCoder(2, N, K, false);
    CBlockSwitcher sw;
    Signal l(K, N), r(K, N), d(K, N);
    Noise(l.x(), N, 1000, 5);
    Noise(r.x() + N / 2, N / 2, 30000, 6);
    CodedBytes frame;
    sw.CodePair(coder, 0, 1, l.x(), r.x(), d.x(), N, N, 1, 1, false, frame);
    ASSERT_GT(frame.used, 4u);
    EXPECT_EQ(frame.buf[0], 0x80);  // independent, root not split
    // The right channel's bs_info (0x80 | root split) follows the left block.
    bool found = false;
    for (size_t i = 1; i + 1 < frame.used; ++i)
        if (frame.buf[i] == 0xC0 && frame.buf[i + 1] == 0x00) found = true;  // bs_info, then zero block
    EXPECT_TRUE(found);
}
