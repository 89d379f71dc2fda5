// Long-term prediction: lag search and gain estimation on fixtures whose
// answer is known, gain quantisation, the filters' exact inverse, the
// encoder decision, and the block syntax with the invalid-stream cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/cholesky.h"
#include "codec/tools/ltp.h"

namespace {

bool AllZeroGains(const LtpParams& p)
{
    for (int16_t g : p.gainCode)
        if (g != 0)
            return false;
    return true;
}

TEST(LtpAnalyse, RatesStartLagAndWidths)
{
    EXPECT_EQ(LtpStartLag(0), 4);
    EXPECT_EQ(LtpStartLag(3), 4);
    EXPECT_EQ(LtpStartLag(10), 11);
    EXPECT_EQ(LtpStartLag(1023), 1024);
    const struct { uint32_t rate; int bits; int width; } cases[] = {
        {8000, 8, 256}, {44100, 8, 256}, {95999, 8, 256}, {96000, 9, 512},
        {191999, 9, 512}, {192000, 10, 1024}, {384000, 10, 1024},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LtpLagBits(c.rate), c.bits) << c.rate;
        EXPECT_EQ(LtpSearchWidth(c.rate), c.width) << c.rate;
    }
}

TEST(LtpAnalyse, ZeroResidualAndTooShortBlocksGiveZeroGains)
{
    // All-zero residual: the companding has nothing to scale; finite zero gains.
    std::vector<int32_t> zero(2048, 0);
    LtpParams p = LtpAnalyse(zero.data(), 2048, 10, 44100);
    EXPECT_TRUE(AllZeroGains(p));
    EXPECT_EQ(p.enabled, 0);
    // N <= s: 4 samples at order 3 (s = 4).
    const int32_t four[4] = {100, -200, 300, -400};
    p = LtpAnalyse(four, 4, 3, 44100);
    EXPECT_TRUE(AllZeroGains(p));
    EXPECT_EQ(p.lagIndex, 0);
    // No lag left after clipping: N = 20, order 10 gives W = 20 - 11 - 3 = 6;
    // N = 14 gives W = 0.
    std::vector<int32_t> shortBlock(14, 1000);
    p = LtpAnalyse(shortBlock.data(), 14, 10, 44100);
    EXPECT_TRUE(AllZeroGains(p));
}

// N = 256, P = 20: s = 21 and the width is clipped to 256 - 21 - 3 = 232, so
// lags 21..252 are examined. The fixture correlates best at lag 253 (outside),
// then at 252 (the last lag inside).
TEST(LtpAnalyse, SearchWidthClippedForShortBlock)
{
    std::vector<int32_t> r(256, 0);
    for (int i : {0, 1, 2, 253, 254, 255})
        r[static_cast<size_t>(i)] = 1000;
    const LtpParams p = LtpAnalyse(r.data(), 256, 20, 44100);
    EXPECT_EQ(p.lagIndex, 252 - 21);
}

// A noise-like residual repeating with period 100: lag 100, full centre gain,
// no side gains.
TEST(LtpAnalyse, PeriodicResidualGivesItsLag)
{
    std::mt19937 rng(100);
    std::normal_distribution<double> nd(0.0, 3000.0);
    std::vector<int32_t> period(100);
    for (auto& v : period)
        v = static_cast<int32_t>(nd(rng));
    std::vector<int32_t> r(2048);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = period[i % 100];
    const LtpParams p = LtpAnalyse(r.data(), 2048, 10, 44100);
    EXPECT_EQ(p.lagIndex, 100 - 11);
    EXPECT_EQ(p.gainCode[2], 15);
    EXPECT_EQ(p.gainCode[0], 0);
    EXPECT_EQ(p.gainCode[1], 0);
    EXPECT_EQ(p.gainCode[3], 0);
    EXPECT_EQ(p.gainCode[4], 0);
}

// The analysis as the plain formulas state it, one loop per quantity and
// every sum in increasing index, for comparison with the fast analysis.
LtpParams PlainAnalyse(const std::vector<int32_t>& res, int order, uint32_t rate)
{
    LtpParams out;
    const int n = static_cast<int>(res.size());
    const int s = LtpStartLag(order);
    int w = LtpSearchWidth(rate);
    const int m = std::min(n, 2048);
    if (s + w > m - 3)
        w = m - s - 3;
    if (n <= s || w <= 0)
        return out;
    const int t = s + w;
    std::vector<double> store(static_cast<size_t>(t + 2 + n), 0.0);
    double* c = store.data() + t + 2;
    double abs = 0.0;
    for (int i = 0; i < n; ++i)
        abs += std::fabs(static_cast<double>(res[static_cast<size_t>(i)]));
    const double mean = abs / (n + t);
    for (int i = 0; mean > 0.0 && i < n; ++i) {
        const double r = res[static_cast<size_t>(i)];
        c[i] = r / (1 + std::sqrt(std::fabs(r)) / (5 * std::sqrt(mean)));
    }
    double e = 0.1;
    for (int i = -s; i <= n - 1 - s; ++i)
        e += c[i] * c[i];
    int best = s;
    double bestScore = -0.1;
    for (int lag = s; lag < t; ++lag) {
        double f = 0.0;
        for (int i = lag; i < n; ++i)
            f += c[i] * c[i - lag];
        if (f * f / e > bestScore && f >= 0.0) {
            best = lag;
            bestScore = f * f / e;
        }
        e = e + c[-lag - 1] * c[-lag - 1] - c[n - 1 - lag] * c[n - 1 - lag];
    }
    out.lagIndex = static_cast<int16_t>(best - s);
    double R[25], p[5], g[5];
    for (int k = 0; k < 5; ++k) {
        for (int l = 0; l < 5; ++l) {
            double sum = 0.0;
            for (int i = 0; i <= n - 3; ++i)
                sum += c[i - best + k - 2] * c[i - best + l - 2];
            R[k * 5 + l] = sum;
        }
        double sum = 0.0;
        for (int i = 0; i <= n - 3; ++i)
            sum += c[i] * c[i - best + k - 2];
        p[k] = sum;
    }
    SolveCholesky(R, p, 5, g);
    for (int k : {0, 1, 3, 4})
        out.gainCode[k] = LtpQuantiseSideGain(g[k]);
    out.gainCode[2] = LtpQuantiseCentreGain(g[2]);
    return out;
}

// The fast analysis (lags through the autocorrelation kernel, the normal
// equations in one pass, vector companding, the magnitudes summed as
// integers) chooses the same lag and gains as the plain formulas, on blocks
// of every search width, short blocks, extreme residuals and silence.
TEST(LtpAnalyse, EqualsThePlainFormulas)
{
    std::mt19937 rng(8);
    struct Case { int n, order; uint32_t rate; double scale; int period; };
    const Case cases[] = {
        {4096, 10, 44100, 3000.0, 150}, {20480, 32, 44100, 200.0, 260}, {1000, 100, 96000, 50000.0, 480},
        {2048, 3, 192000, 5.0, 900},    {300, 20, 48000, 1e6, 40},      {17, 10, 44100, 100.0, 5},
        {5000, 1023, 44100, 100.0, 60}, {2048, 10, 44100, 0.0, 1},
    };
    for (const Case& c : cases) {
        std::normal_distribution<double> nd(0.0, c.scale);
        std::vector<int32_t> period(static_cast<size_t>(c.period));
        for (auto& v : period)
            v = static_cast<int32_t>(nd(rng));
        std::vector<int32_t> r(static_cast<size_t>(c.n));
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = period[i % period.size()] / 2 + static_cast<int32_t>(nd(rng) / 2);
        if (c.scale >= 1e6)
            r[7] = INT32_MIN, r[8] = INT32_MAX;
        const LtpParams fast = LtpAnalyse(r.data(), c.n, c.order, c.rate);
        const LtpParams plain = PlainAnalyse(r, c.order, c.rate);
        SCOPED_TRACE(testing::Message() << "n " << c.n << " rate " << c.rate);
        EXPECT_EQ(fast.lagIndex, plain.lagIndex);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(fast.gainCode[k], plain.gainCode[k]) << k;
    }
}

// The width per rate: a period just inside the 44.1 kHz range (266) is
// found at 44.1 kHz; a period of 500 only at 96 kHz and 1000 only at 192 kHz.
TEST(LtpAnalyse, WidthFollowsSampleRate)
{
    std::mt19937 rng(8);
    std::normal_distribution<double> nd(0.0, 3000.0);
    const struct { int period; uint32_t rate; bool found; } cases[] = {
        {266, 44100, true}, {500, 44100, false}, {500, 96000, true},
        {1000, 96000, false}, {1000, 192000, true},
    };
    for (const auto& c : cases) {
        std::vector<int32_t> base(static_cast<size_t>(c.period));
        for (auto& v : base)
            v = static_cast<int32_t>(nd(rng));
        std::vector<int32_t> r(4096);
        for (size_t i = 0; i < r.size(); ++i)
            r[i] = base[i % base.size()];
        const LtpParams p = LtpAnalyse(r.data(), 4096, 10, c.rate);
        EXPECT_EQ(p.lagIndex + 11 == c.period, c.found) << c.period << " at " << c.rate;
    }
}

TEST(LtpAnalyse, GainQuantisation)
{
    EXPECT_EQ(LtpQuantiseCentreGain(0.0), 0);
    EXPECT_EQ(LtpQuantiseCentreGain(0.5), 8);   // 64 / 128
    EXPECT_EQ(LtpQuantiseCentreGain(1.0), 15);
    EXPECT_EQ(LtpQuantiseCentreGain(5.0), 15);
    EXPECT_EQ(LtpQuantiseCentreGain(-1.0), 0);
    // Midpoint rule with a quarter step bias: 256 g + 0.5 > T[i-1] + T[i].
    EXPECT_EQ(LtpQuantiseCentreGain((8.0 - 0.5) / 256.0), 0);        // exactly at the midpoint
    EXPECT_EQ(LtpQuantiseCentreGain((8.0 - 0.5) / 256.0 + 1e-9), 1);
    EXPECT_EQ(LtpQuantiseCentreGain(std::nan("")), 0);

    EXPECT_EQ(LtpQuantiseSideGain(1.0), 8);
    EXPECT_EQ(LtpQuantiseSideGain(-1.0), -8);
    EXPECT_EQ(LtpQuantiseSideGain(3.0), 8);
    EXPECT_EQ(LtpQuantiseSideGain(-1e300), -8);
    EXPECT_EQ(LtpQuantiseSideGain(0.0), 0);
    EXPECT_EQ(LtpQuantiseSideGain(1.5 / 16.0), 2);    // half away from zero
    EXPECT_EQ(LtpQuantiseSideGain(-1.5 / 16.0), -2);
    EXPECT_EQ(LtpQuantiseSideGain(1.49 / 16.0), 1);
    EXPECT_EQ(LtpQuantiseSideGain(std::nan("")), 0);
}

// The synthesis undoes the analysis exactly, for extreme samples and taps
// and for lags whose reach is shorter or longer than the block.
TEST(LtpFilters, SynthesisInvertsAnalysis)
{
    std::mt19937 rng(4);
    for (int trial = 0; trial < 60; ++trial) {
        const int32_t n = 1 + static_cast<int32_t>(rng() % 3000);
        std::vector<int32_t> r(static_cast<size_t>(n));
        for (auto& v : r)
            v = trial % 3 == 0 ? static_cast<int32_t>(rng()) : static_cast<int32_t>(rng() % 20001) - 10000;
        if (n > 1) {
            r[0] = INT32_MIN;
            r[static_cast<size_t>(n - 1)] = INT32_MAX;
        }
        int16_t tap[5];
        for (auto& t : tap)
            t = static_cast<int16_t>(trial % 4 == 0 ? (rng() & 1 ? 32767 : -32768) : static_cast<int>(rng() % 257) - 128);
        const int32_t lag = 4 + static_cast<int32_t>(rng() % 1100);
        std::vector<int32_t> out(static_cast<size_t>(n));
        LtpFilter(r.data(), out.data(), n, lag, tap);
        ASSERT_EQ(LtpSynthesise(out.data(), n, lag, tap), 0);
        ASSERT_EQ(out, r) << "n " << n << " lag " << lag;
    }
}

TEST(LtpFilters, AnalysisArithmetic)
{
    // Lag 4, centre tap 64 (0.5): out[n] = r[n] - ((64 + 64 r[n - 4]) >> 7).
    const int16_t tap[5] = {0, 0, 64, 0, 0};
    const int32_t r[8] = {10, -3, 5, 7, 100, -1, -2, 9};
    int32_t out[8];
    LtpFilter(r, out, 8, 4, tap);
    const int32_t expect[8] = {10, -3, 5, 7, 100 - 5, -1 - (-1), -2 - 3, 9 - 4};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], expect[i]) << i;
    // The outermost taps reach L + 2 and L - 2 back.
    const int16_t outer[5] = {128, 0, 0, 0, 0};
    LtpFilter(r, out, 8, 4, outer);
    EXPECT_EQ(out[6], r[6] - r[0]);
    EXPECT_EQ(out[5], r[5]);
    const int16_t inner[5] = {0, 0, 0, 0, 128};
    LtpFilter(r, out, 8, 4, inner);
    EXPECT_EQ(out[2], r[2] - r[0]);
    EXPECT_EQ(out[1], r[1]);
}

int64_t SumAbsCost(const int32_t* r, int32_t n)
{
    int64_t s = 0;
    for (int32_t i = 0; i < n; ++i)
        s += r[i] < 0 ? -static_cast<int64_t>(r[i]) : r[i];
    return s / 8;
}

TEST(LtpTryBlock, EnablesOnlyWhenStrictlySmaller)
{
    std::mt19937 rng(12);
    std::normal_distribution<double> nd(0.0, 2000.0);
    std::vector<int32_t> base(120);
    for (auto& v : base)
        v = static_cast<int32_t>(nd(rng));
    std::vector<int32_t> r(2048);
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = base[i % base.size()];
    const std::vector<int32_t> original = r;
    LtpParams channel;
    int calls = 0;
    const auto cost = [&](const int32_t* res) {
        ++calls;
        return SumAbsCost(res, 2048);
    };
    ASSERT_TRUE(LtpTryBlock(channel, r.data(), 2048, 10, 44100, cost));
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(channel.enabled, 1);
    EXPECT_EQ(channel.lagIndex, 120 - 11);
    // The residual is the filtered one, and synthesis restores the original.
    EXPECT_NE(r, original);
    ASSERT_EQ(LtpSynthesiseBlock(channel, r.data(), 2048, 10), 0);
    EXPECT_EQ(r, original);

    // A cost that never improves keeps LTP off and the residual untouched.
    LtpParams off;
    off.enabled = 1;
    std::vector<int32_t> r2 = original;
    EXPECT_FALSE(LtpTryBlock(off, r2.data(), 2048, 10, 44100, [](const int32_t*) { return int64_t{100}; }));
    EXPECT_EQ(off.enabled, 0);
    EXPECT_EQ(r2, original);

    // An all-zero residual never enables LTP.
    std::vector<int32_t> zero(1024, 0);
    LtpParams z;
    EXPECT_FALSE(LtpTryBlock(z, zero.data(), 1024, 10, 44100,
                             [&](const int32_t* res) { return SumAbsCost(res, 1024); }));
    EXPECT_EQ(z.enabled, 0);
}

TEST(LtpSyntax, WriteReadRoundTripForEveryLagWidth)
{
    for (uint32_t rate : {44100u, 96000u, 192000u}) {
        const int bits = LtpLagBits(rate);
        LtpParams p;
        p.enabled = 1;
        p.lagIndex = static_cast<int16_t>((1 << bits) - 1);
        const int16_t gains[5] = {-8, 8, 15, 3, -1};
        for (int k = 0; k < 5; ++k)
            p.gainCode[k] = gains[k];
        uint8_t buf[32] = {};
        CBitWriter w;
        w.Start(buf, sizeof buf);
        LtpWriteParams(p, rate, w);
        // 1 + Rice(-8,1) 9 + Rice(8,2) 7 + centre 3+1+2 + Rice(3,2) 4 + Rice(-1,1) 2 + lag.
        EXPECT_EQ(w.BitPosition(), static_cast<uint64_t>(1 + 9 + 7 + 6 + 4 + 2 + bits)) << rate;
        w.Finish();
        CBitReader r;
        r.Start(buf, sizeof buf);
        LtpParams q;
        ASSERT_EQ(LtpReadParams(r, rate, q), 0);
        EXPECT_EQ(q.enabled, 1);
        EXPECT_EQ(q.lagIndex, p.lagIndex);
        for (int k = 0; k < 5; ++k)
            EXPECT_EQ(q.gainCode[k], gains[k]);
    }
    // Disabled: the single bit 0; the read clears the record.
    uint8_t buf[4] = {0xFF, 0xFF, 0, 0};
    CBitWriter w;
    w.Start(buf, sizeof buf);
    LtpWriteParams(LtpParams{}, 44100, w);
    EXPECT_EQ(w.BitPosition(), 1u);
    w.Finish();
    EXPECT_EQ(buf[0], 0x00);
    CBitReader r;
    r.Start(buf, sizeof buf);
    LtpParams q;
    q.gainCode[2] = 9;
    ASSERT_EQ(LtpReadParams(r, 44100, q), 0);
    EXPECT_EQ(q.enabled, 0);
    EXPECT_EQ(q.gainCode[2], 0);
    // The centre code: index 6 is "1", "0", "10".
    LtpParams c;
    c.enabled = 1;
    c.gainCode[2] = 6;
    uint8_t cb[8] = {};
    w.Start(cb, sizeof cb);
    LtpWriteParams(c, 44100, w);
    w.Finish();
    // 1 | 01 | 010 | 1 0 10 | 010 | 01 | lag 8 bits
    EXPECT_EQ(cb[0], 0xAA);  // 1 01 010 10
    EXPECT_EQ(cb[1], 0x92);  // 10 010 01 0

}

TEST(LtpSyntax, InvalidStreamsFailCleanly)
{
    // Centre index 16 (four one-bits).
    {
        uint8_t buf[16] = {};
        CBitWriter w;
        w.Start(buf, sizeof buf);
        w.WriteBits(1, 1);
        w.WriteRice(0, 1);
        w.WriteRice(0, 2);
        w.WriteBits(0xF, 4);
        w.WriteBits(0, 3);
        w.Finish();
        CBitReader r;
        r.Start(buf, sizeof buf);
        LtpParams p;
        EXPECT_EQ(LtpReadParams(r, 44100, p), -1);
        EXPECT_EQ(p.enabled, 0);
    }
    // Side codes whose tap leaves 16 bits: 4096 fails, 4095 and -4096 pass.
    for (int32_t code : {4096, -4097, 4095, -4096}) {
        std::vector<uint8_t> buf(1200, 0);
        CBitWriter w;
        w.Start(buf.data(), buf.size());
        w.WriteBits(1, 1);
        w.WriteRice(0, 1);
        w.WriteRice(code, 2);
        w.WriteBits(0, 3);
        w.WriteRice(0, 2);
        w.WriteRice(0, 1);
        w.WriteBits(0, 8);
        w.Finish();
        CBitReader r;
        r.Start(buf.data(), buf.size());
        LtpParams p;
        const bool valid = code >= -4096 && code <= 4095;
        EXPECT_EQ(LtpReadParams(r, 44100, p), valid ? 0 : -1) << code;
        if (valid) {
            int16_t tap[5];
            ASSERT_TRUE(LtpTaps(p, tap));
            EXPECT_EQ(tap[1], static_cast<int16_t>(8 * code));
        }
    }
    // An out-of-range centre index set directly is refused as well.
    LtpParams p;
    p.enabled = 1;
    p.gainCode[2] = 16;
    std::vector<int32_t> r(64, 5);
    const std::vector<int32_t> before = r;
    EXPECT_EQ(LtpSynthesiseBlock(p, r.data(), 64, 10), -1);
    EXPECT_EQ(r, before);
}

// A lag at or beyond the block length is valid: the taps that reach before
// the block see zeros, so only the samples whose newest taps fall inside the
// block change, and a lag of n + 2 or more leaves the block as it is.
TEST(LtpSyntax, LagsAtOrBeyondTheBlockDecode)
{
    // Order 3 (start lag 4), a block of 8 samples, all five taps 64 (0.5).
    LtpParams p;
    p.enabled = 1;
    p.gainCode[0] = p.gainCode[1] = p.gainCode[3] = p.gainCode[4] = 8;
    p.gainCode[2] = 8;
    const std::vector<int32_t> d = {100, -7, 33, 1000, -250, 9, 64, -1};
    // Lags 6 (reach 8, the block length), 8 (the block length), 9, 10 (n + 2), 1027.
    for (int16_t lagIndex : {int16_t(2), int16_t(4), int16_t(5), int16_t(6), int16_t(1023)}) {
        SCOPED_TRACE(lagIndex);
        const int32_t lag = lagIndex + 4;
        p.lagIndex = lagIndex;
        // Reference: e[i] = d[i] + ((64 + 64 * sum of e[i - lag - 2 .. i - lag + 2]) >> 7).
        std::vector<int64_t> e(d.begin(), d.end());
        for (int i = 0; i < 8; ++i) {
            int64_t sum = 64;
            for (int k = 0; k < 5; ++k) {
                const int at = i - lag + k - 2;
                if (at >= 0)
                    sum += 64 * e[static_cast<size_t>(at)];
            }
            e[static_cast<size_t>(i)] = d[static_cast<size_t>(i)] + (sum >> 7);
        }
        std::vector<int32_t> r = d;
        ASSERT_EQ(LtpSynthesiseBlock(p, r.data(), 8, 3), 0);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(r[static_cast<size_t>(i)], e[static_cast<size_t>(i)]) << i;
        if (lag >= 8 + 2) {
            EXPECT_EQ(r, d);
        }
    }
}

}  // namespace
