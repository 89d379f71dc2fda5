#include "codec/encoder/block_coder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/parcor.h"

namespace {

BlockAnalysis Slot(int N) {
    BlockAnalysis a;
    a.quantCof.assign(1023, 0);
    a.residual.assign(size_t(N) + 1, 0);
    return a;
}

std::vector<uint8_t> Write(const BlockCodingSettings& s, const BlockAnalysis& a, int N, bool ra) {
    CodedBytes out;
    const size_t n = WriteBlock(s, a, N, ra, out);
    EXPECT_EQ(n, out.used);
    return std::vector<uint8_t>(out.data(), out.data() + n);
}

// Residuals of a Laplacian-like source with mean magnitude about `scale`.
void FillResidual(BlockAnalysis& a, int N, double scale, uint32_t seed) {
    std::mt19937 rng(seed);
    std::exponential_distribution<double> e(1.0 / scale);
    for (int n = 0; n < N; ++n) {
        const double v = e(rng);
        a.residual[n] = int32_t((rng() & 1) ? v : -v);
    }
}

}  // namespace

TEST(EncBlock, ZeroAndConstantBlockBytes) {
    struct Case { int res; int32_t value; std::vector<uint8_t> bytes; };
    const Case cases[] = {
        {8, -1, {0x40, 0x7F}},
        {16, -1, {0x40, 0xFF, 0xFF}},
        {24, -8388608, {0x40, 0x80, 0x00, 0x00}},
        {32, 0x12345678, {0x40, 0x12, 0x34, 0x56, 0x78}},
        {8, 127, {0x40, 0xFF}},
        {16, 5, {0x40, 0x00, 0x05}},
    };
    for (const Case& c : cases) {
        BlockCodingSettings s;
        s.analysis.codedResolution = c.res;
        BlockAnalysis a = Slot(16);
        a.blockType = kBlockConstant;
        a.constant = c.value;
        EXPECT_EQ(Write(s, a, 16, false), c.bytes) << c.res << " " << c.value;
    }
    BlockCodingSettings s;
    BlockAnalysis a = Slot(16);
    a.blockType = kBlockZero;
    EXPECT_EQ(Write(s, a, 16, false), std::vector<uint8_t>{0x00});
}

TEST(EncBlock, RiceParameterEstimate) {
    int s, sx;
    std::vector<int32_t> zeros(64, 0);
    EstimateRiceParameter(zeros.data(), 0, 64, s, sx);
    EXPECT_EQ(s, 0);
    EXPECT_EQ(sx, 0);
    // Mean magnitude 100: v = floor(16 * log2(138.6) + 8) = 121 -> s 7, sx 9.
    std::vector<int32_t> r(64, 100);
    for (size_t i = 0; i < r.size(); i += 2) r[i] = -100;
    EstimateRiceParameter(r.data(), 0, 64, s, sx);
    EXPECT_EQ(s, 7);
    EXPECT_EQ(sx, 9);
    // With skipped first residuals the divisor is L - 1 and r[1], r[2]
    // contribute an eighth and a half.
    std::vector<int32_t> q(9, 0);
    q[0] = 1000000;  // coded separately: ignored
    q[1] = 800;      // adds 100
    q[2] = 200;      // adds 100
    q[3] = 600;
    EstimateRiceParameter(q.data(), 3, 9, s, sx);  // A = 800, m = 100
    EXPECT_EQ(s, 7);
    EXPECT_EQ(sx, 9);
    // The most negative value has magnitude 2^31 (on a short block and on
    // one of vector width).
    for (int n : {4, 40}) {
        std::vector<int32_t> big(size_t(n), INT32_MIN);
        EstimateRiceParameter(big.data(), 0, n, s, sx);
        EXPECT_EQ(s, int(std::floor(16.0 * std::log2(1.386 * 2147483648.0) + 8)) >> 4) << n;
    }
}

TEST(EncBlock, SubBlockCountRules) {
    struct Case { int N; bool mayHaveFour; };
    for (const Case c : {Case{511, false}, Case{1020, false}, Case{512, true}, Case{4096, true}}) {
        BlockAnalysis a = Slot(c.N);
        // Quiet first half, loud second half: different parameters if allowed.
        for (int n = 0; n < c.N; ++n) a.residual[n] = (n < c.N / 2) ? (n & 1) : 5000 * ((n & 1) ? 1 : -1);
        const SubBlockParams p = ChooseSubBlocks(a.residual.data(), c.N, 0, 16, false);
        EXPECT_EQ(p.count, c.mayHaveFour ? 4 : 1) << c.N;
    }
    // Equal parameters everywhere collapse to one sub-block.
    BlockAnalysis a = Slot(1024);
    for (int n = 0; n < 1024; ++n) a.residual[n] = (n & 1) ? 300 : -300;
    EXPECT_EQ(ChooseSubBlocks(a.residual.data(), 1024, 0, 16, false).count, 1);
    // Parameters are capped at 15 up to 16 bits and 31 above.
    for (int n = 0; n < 1024; ++n) a.residual[n] = (n & 1) ? 2000000000 : -2000000000;
    EXPECT_EQ(ChooseSubBlocks(a.residual.data(), 1024, 0, 16, false).s[0], 15);
    EXPECT_EQ(ChooseSubBlocks(a.residual.data(), 1024, 0, 16, false).sx[0], 15);
    EXPECT_EQ(ChooseSubBlocks(a.residual.data(), 1024, 0, 24, false).s[0], 31);
}

TEST(EncBlock, BgmcSubBlockMerging) {
    BlockAnalysis a = Slot(4096);
    for (int n = 0; n < 4096; ++n) a.residual[n] = (n & 1) ? 77 : -77;
    EXPECT_EQ(ChooseSubBlocks(a.residual.data(), 4096, 0, 16, true).count, 1);
    for (int n = 0; n < 4096; ++n) a.residual[n] = (n < 2048) ? (n & 1) * 3 : ((n & 1) ? 9000 : -9000);
    const SubBlockParams p = ChooseSubBlocks(a.residual.data(), 4096, 0, 16, true);
    EXPECT_EQ(p.count, 2);
    EXPECT_LT(p.s[0], p.s[1]);
}

// Reads a normal block back field by field and checks every element
// (coefficient table 3, whose values are plain 7-bit fields).
TEST(EncBlock, NormalBlockLayoutReadsBack) {
    for (bool ra : {false, true}) {
        for (int res : {16, 24}) {
            const int N = 1024, K = 24;
            BlockCodingSettings s;
            s.coefTable = 3;
            s.analysis.codedResolution = res;
            s.analysis.adaptiveOrder = true;
            s.analysis.maxOrder = 1023;
            BlockAnalysis a = Slot(N);
            a.order = K;
            a.shift = 3;
            for (int i = 0; i < K; ++i) a.quantCof[i] = (i * 37) % 128 - 64;
            FillResidual(a, N, 40.0, uint32_t(res + ra));
            for (int n = N / 2; n < N; ++n) a.residual[n] *= 50;  // sub-blocks differ
            a.residual[0] = -30000;
            const std::vector<uint8_t> bytes = Write(s, a, N, ra);
            std::vector<uint8_t> buf = bytes;
            buf.resize(buf.size() + 8, 0);
            CBitReader r;
            r.Start(buf.data(), buf.size());
            EXPECT_EQ(r.ReadBits(2), 2u);
            const int count = r.ReadBits(1) ? 4 : 1;
            EXPECT_EQ(count, 4);
            int sp[4];
            sp[0] = int(r.ReadBits(res > 16 ? 5 : 4));
            for (int i = 1; i < count; ++i) sp[i] = sp[i - 1] + r.ReadRice(0);
            EXPECT_EQ(r.ReadBits(1), 1u);
            EXPECT_EQ(r.ReadBits(4), 2u);
            EXPECT_EQ(int(r.ReadBits(unsigned(OptOrderWidth(1023, N)))), K);
            for (int i = 0; i < K; ++i) EXPECT_EQ(int32_t(r.ReadBits(7)) - 64, a.quantCof[i]);
            const int E = res > 16 ? 31 : 15;
            int start = 0;
            if (ra) {
                EXPECT_EQ(r.ReadRice(unsigned(res - 4)), a.residual[0]);
                EXPECT_EQ(r.ReadRice(unsigned(std::min(sp[0] + 3, E))), a.residual[1]);
                EXPECT_EQ(r.ReadRice(unsigned(std::min(sp[0] + 1, E))), a.residual[2]);
                start = 3;
            }
            const int L = N / count;
            for (int i = 0; i < count; ++i)
                for (int n = (i == 0 ? start : i * L); n < (i + 1) * L; ++n)
                    ASSERT_EQ(r.ReadRice(unsigned(sp[i])), a.residual[n]) << n;
            EXPECT_EQ(r.Finish(), bytes.size());
        }
    }
}

TEST(EncBlock, CoefficientTable3Values) {
    BlockCodingSettings s;
    s.coefTable = 3;
    s.analysis.maxOrder = 2;
    BlockAnalysis a = Slot(64);
    a.order = 2;
    a.quantCof[0] = -64;
    a.quantCof[1] = 63;
    const std::vector<uint8_t> b = Write(s, a, 64, false);
    // 10 | ec_sub 0 | s 0000 | shift 0 | 0000000 | 1111111 | residuals (64 x "0")
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0], 0x80);  // 1 0 0 0000 0
    EXPECT_EQ(b[1], 0x01);  // 0000000 then the first 1 of 1111111
    EXPECT_EQ(b[2] & 0xFC, 0xFC);
}

TEST(EncBlock, RandomAccessHeadParameters) {
    // At 16 bits residual 0 uses Rice parameter 12.
    BlockCodingSettings s;
    s.coefTable = 3;
    s.analysis.maxOrder = 1;
    BlockAnalysis a = Slot(32);
    a.order = 1;
    a.quantCof[0] = 0;
    a.residual[0] = 4095;  // parameter 12: q = 4095 >> 11 = 1 -> "1 0 1 11111111111"
    const std::vector<uint8_t> b = Write(s, a, 32, true);
    std::vector<uint8_t> buf = b;
    buf.resize(buf.size() + 8, 0);
    CBitReader r;
    r.Start(buf.data(), buf.size());
    r.ReadBits(2 + 1 + 4 + 1 + 7);
    EXPECT_EQ(r.ReadBits(1), 1u);   // prefix one-bit
    EXPECT_EQ(r.ReadBits(1), 0u);   // prefix end
    EXPECT_EQ(r.ReadBits(12), 0xFFFu);  // sign bit 1 + 11 low bits
    EXPECT_EQ(RandomAccessHeadCount(s, a, 32, true), 1);
    EXPECT_EQ(RandomAccessHeadCount(s, a, 32, false), 0);
    a.order = 10;
    EXPECT_EQ(RandomAccessHeadCount(s, a, 2, true), 2);
    EXPECT_EQ(RandomAccessHeadCount(s, a, 32, true), 3);
}

TEST(EncBlock, HugeResidualUnderSmallParameterStillFits) {
    // Residuals far beyond what the capped parameter (15 at 16 bits) covers
    // need long unary prefixes; the writer grows its area instead of
    // overflowing the usual bound.
    BlockCodingSettings s;
    s.coefTable = 3;
    s.analysis.maxOrder = 0;
    const int N = 256;
    BlockAnalysis a = Slot(N);
    for (int n = 0; n < N; ++n) a.residual[n] = (n & 1) ? (1 << 22) : -(1 << 22);
    const std::vector<uint8_t> b = Write(s, a, N, false);
    EXPECT_GT(b.size(), BlockByteBound(16, N, 0));
    std::vector<uint8_t> buf = b;
    buf.resize(buf.size() + 8, 0);
    CBitReader r;
    r.Start(buf.data(), buf.size());
    r.ReadBits(3);
    const unsigned sp = r.ReadBits(4);
    r.ReadBits(1);
    for (int n = 0; n < N; ++n) ASSERT_EQ(r.ReadRice(sp), a.residual[n]) << n;
}

// The block-switching search sizes its candidates by counting; the count must
// be the written size for every kind of block: zero and constant blocks,
// Rice and BGMC blocks with every sub-block partition, escapes and extreme
// residuals, random-access heads, shifts, both order modes, every
// coefficient table and the long-term prediction fields.
TEST(EncBlock, CountedSizeIsTheWrittenSize) {
    std::mt19937 rng(99);
    const int lengths[] = {1, 4, 37, 256, 511, 512, 1020, 2048, 4096};
    const int resolutions[] = {8, 16, 20, 24, 32};
    for (int run = 0; run < 400; ++run) {
        BlockCodingSettings s;
        s.analysis.codedResolution = resolutions[rng() % 5];
        s.analysis.adaptiveOrder = rng() & 1;
        s.analysis.maxOrder = int(rng() % 1024);
        s.analysis.sampleRate = (rng() & 1) ? 44100 : 192000;
        s.coefTable = int(rng() % 4);
#if !TESSARO_SIMPLE_PROFILE
        s.bgmc = rng() & 1;
#endif
        s.ltp = rng() & 1;
        const int N = lengths[rng() % 9];
        const bool ra = rng() % 4 == 0;
        BlockAnalysis a = Slot(N);
        const uint32_t kind = rng() % 8;
        a.blockType = kind == 0 ? kBlockZero : kind == 1 ? kBlockConstant : kBlockNormal;
        a.constant = int32_t(rng()) >> (32 - s.analysis.codedResolution);
        a.order = std::min(int(rng() % 300), s.analysis.maxOrder);
        a.shift = (rng() & 1) ? int(rng() % 17) : 0;
        for (int i = 0; i < a.order; ++i) a.quantCof[i] = int32_t(rng() % 128) - 64;
        if (s.ltp && (rng() & 1)) {
            a.ltp.enabled = 1;
            a.ltp.lagIndex = int16_t(rng() % 256);
            for (int k = 0; k < 5; ++k) a.ltp.gainCode[k] = int16_t(int(rng() % 17) - 8);
            a.ltp.gainCode[2] = int16_t(rng() % 16);
        }
        // Mostly Laplacian residuals of a random scale, with outliers that
        // escape the BGMC alphabet and, now and then, the 32-bit extremes.
        FillResidual(a, N, std::ldexp(1.0, int(rng() % 20)), rng());
        for (int n = 0; n < N; ++n) {
            const uint32_t roll = rng() % 64;
            if (roll == 0) a.residual[n] *= 97;
            if (roll == 1 && run % 8 == 0) a.residual[n] = (rng() & 1) ? INT32_MAX : INT32_MIN;
        }
        if (run % 16 == 0) std::fill(a.residual.begin(), a.residual.end(), 0);
        SCOPED_TRACE(testing::Message() << "run " << run << " N " << N << " res "
                                        << s.analysis.codedResolution << " bgmc " << s.bgmc);
        const uint64_t bits = CountBlockBits(s, a, N, ra);
        EXPECT_EQ(BlockBytes(bits), Write(s, a, N, ra).size());
        // A residual given beside the analysis is counted in its place.
        BlockAnalysis other = a;
        FillResidual(other, N, 5.0, rng());
        EXPECT_EQ(CountBlockBits(s, a, N, ra, other.residual.data()), CountBlockBits(s, other, N, ra));
    }
}

namespace {

// A periodic signal with some noise and its past in front (history samples).
std::vector<int32_t> PeriodicSignal(int history, int N, int period, uint32_t seed, int shift) {
    std::mt19937 rng(seed);
    std::vector<int32_t> pattern(static_cast<size_t>(period));
    for (auto& v : pattern) v = int32_t(rng() % 8001) - 4000;
    std::vector<int32_t> x(size_t(history + N));
    for (size_t n = 0; n < x.size(); ++n)
        x[n] = int32_t((pattern[n % size_t(period)] + int32_t(rng() % 9) - 4) * (1 << shift));
    return x;
}

}  // namespace

// CBlockCoder::AnalyseBlock returns the size EncodeBlock then writes, with
// and without long-term prediction, and RestoreResidual rebuilds the
// analysis' residual from the rest of the analysis (as the block-switching
// search does for the blocks it writes).
TEST(EncBlock, AnalysedSizeAndRestoredResidual) {
    struct Case { bool ltp, bgmc, adaptive, emptyLsb, ra; int order, N, shift; };
    const Case cases[] = {
        {false, false, false, false, false, 10, 1024, 0},
        {true, false, false, false, false, 10, 2048, 0},
        {true, true, true, true, true, 100, 4096, 2},
        {false, true, true, false, true, 1023, 2048, 0},
        {true, true, false, true, false, 32, 1000, 3},
        {true, false, true, false, true, 20, 200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ltp " << c.ltp << " bgmc " << c.bgmc << " N " << c.N);
        BlockCodingSettings s;
        s.analysis.maxOrder = c.order;
        s.analysis.adaptiveOrder = c.adaptive;
        s.analysis.emptyLsbCheck = c.emptyLsb;
        s.ltp = c.ltp;
#if !TESSARO_SIMPLE_PROFILE
        s.bgmc = c.bgmc;
#endif
        CBlockCoder coder;
        coder.Init(s, 1, c.N);
        std::vector<int32_t> x = PeriodicSignal(c.order, c.N, 150, uint32_t(c.N), c.shift);
        const std::vector<int32_t> input = x;
        int32_t* block = x.data() + c.order;
        const size_t counted = coder.AnalyseBlock(0, block, c.N, c.ra);
        BlockAnalysis kept = coder.State().slots[0];
        CodedBytes out;
        EXPECT_EQ(coder.EncodeBlock(0, block, c.N, c.ra, out), counted);
        EXPECT_EQ(out.used, counted);
        EXPECT_EQ(WriteBlock(s, kept, c.N, c.ra, out), counted);
        BlockAnalysis restored = kept;
        std::fill(restored.residual.begin(), restored.residual.end(), 77);
        coder.RestoreResidual(block, c.N, c.ra, restored);
        EXPECT_TRUE(std::equal(kept.residual.begin(), kept.residual.begin() + c.N, restored.residual.begin()));
        EXPECT_EQ(x, input);
        if (c.ltp && !c.ra && c.N >= 1024) {
            EXPECT_EQ(kept.ltp.enabled, 1);  // the period is found
        }
    }
}
