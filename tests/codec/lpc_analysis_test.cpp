/*
 * Checks linear-prediction analysis from its building blocks up to the complete block analyser.
 * The quantiser, windows, autocorrelation and residual filter are first compared with known values
 * or with plain reference loops written here. CLpcAnalyser is then run on synthetic blocks that
 * sit behind a stretch of past samples, because prediction reads backwards from the block start.
 * Many comparisons are exact even for floating point, since a different rounding could select a
 * different order and so change the stream. An analyser or FFT object must be initialised for its
 * size before use, and the tests reuse such objects to show that earlier calls leave no trace.
 */
#include "codec/encoder/lpc_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/encoder/fft.h"
#include "codec/core/parcor.h"

namespace {

// A channel buffer with `history` samples in front of the block.
struct Channel {
    std::vector<int32_t> buf;
    int history;
    // The parameter hides the field of the same name, so buf, which is initialised first, is sized
    // from the argument and not from a field that is still unset.
    Channel(int history, int N) : buf(size_t(history + N), 0), history(history) {}
    // Points at the block's first sample, so indices from -history to -1 reach the past. A filter
    // of order K needs history >= K.
    int32_t* x() { return buf.data() + history; }
};

// Sizes the result buffers before the analysis: 1024 coefficient entries cover the highest order
// used here, 1023, and the residual has one entry more than the block.
BlockAnalysis MakeOut(int N) {
    BlockAnalysis out;
    out.quantCof.assign(1024, 0);
    out.residual.assign(size_t(N) + 1, 0);
    return out;
}

// Rounded sine plus uniform noise in [-noise, noise]. The fixed seed makes runs repeatable, and
// noise 0 draws nothing. The amplitude plus the noise must fit in 32 bits.
std::vector<int32_t> Sine(int N, double amp, double freq, uint32_t seed, int noise) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-noise, noise);
    std::vector<int32_t> v(static_cast<size_t>(N));
    for (int n = 0; n < N; ++n)
        v[n] = int32_t(std::lround(amp * std::sin(freq * n))) + (noise ? d(rng) : 0);
    return v;
}

}  // namespace

TEST(LpcQuantise, EdgeValues) {
    // The first coefficient's values agree with floor(64 * (sqrt(2) * sqrt(k + 1) - 1)): k = 0
    // gives 26.5 and so 26, and k = -0.9 gives -35.4 and so -36.
    EXPECT_EQ(QuantiseParcor(1, 0.0), 26);
    EXPECT_EQ(QuantiseParcor(1, -1.0), -64);
    EXPECT_EQ(QuantiseParcor(1, 1.0), 63);   // 64 clamped
    EXPECT_EQ(QuantiseParcor(1, -0.9), -36);
    EXPECT_EQ(QuantiseParcor(2, 0.0), 26);
    // The second coefficient uses the same curve with the sign of k reversed, so +1 lands on the
    // lowest index here, while for the first coefficient -1 does.
    EXPECT_EQ(QuantiseParcor(2, 1.0), -64);
    EXPECT_EQ(QuantiseParcor(3, 0.5), 32);
    // From the third coefficient on the scale is linear: 64 * -0.01 = -0.64 is rounded down to -1,
    // where truncation would give 0.
    EXPECT_EQ(QuantiseParcor(3, -0.01), -1);
    EXPECT_EQ(QuantiseParcor(3, 1.0), 63);
    EXPECT_EQ(QuantiseParcor(1, -1.5), -64);  // rounding beyond -1 stays defined
}

TEST(LpcWindowTest, ShapesAndShortBlocks) {
    std::vector<double> w(64);
    ComputeWindow(LpcWindow::kHann, 64, w.data());
    EXPECT_NEAR(w[0], 0.0, 1e-12);
    EXPECT_NEAR(w[63], 0.0, 1e-9);
    EXPECT_GT(w[32], 0.99);
    ComputeWindow(LpcWindow::kSineTaper4, 64, w.data());  // T = 8
    EXPECT_NEAR(w[0], 0.0, 1e-12);
    EXPECT_EQ(w[8], 1.0);
    EXPECT_EQ(w[55], 1.0);
    // Adding the full period 4 pi shows that this equals sin(4 pi * 7 / 63), the mirror of sample
    // 7. The shortened pi is deliberate to keep: with more digits the result moves by about 1e-13,
    // far beyond the tolerance of 1e-15.
    EXPECT_NEAR(w[56], std::sin(-56 * 4 * 3.14159265359 / 63), 1e-15);
    ComputeWindow(LpcWindow::kHannTaper4, 64, w.data());
    EXPECT_EQ(w[8], 1.0);
    EXPECT_NEAR(w[63], 0.0, 1e-9);
    double one = 0;
    // A single sample has no taper. The shapes above divide by N - 1, which would be zero here, so
    // the window must be 1 instead of an undefined value.
    ComputeWindow(LpcWindow::kHann, 1, &one);
    EXPECT_EQ(one, 1.0);
}

TEST(LpcAutocorrelation, FftMatchesDirect) {
    std::mt19937 rng(7);
    std::normal_distribution<double> g(0.0, 1000.0);
    CRealFft fft;
    std::vector<double> work;
    for (int N : {5, 100, 1000, 4096}) {
        // K may exceed N, as with 5 samples and 300 lags. Lags without any overlapping samples
        // must then come out as zero from the direct route and as near zero from the FFT.
        for (int K : {1, 100, 300}) {
            std::vector<double> x(static_cast<size_t>(N));
            for (double& v : x) v = g(rng);
            std::vector<double> r1(size_t(K) + 1), r2(size_t(K) + 1);
            AutocorrelationDirect(x.data(), N, K, r1.data());
            AutocorrelationFft(x.data(), N, K, r2.data(), fft, work);
            // The error allowance grows with the block's energy r1[0], because FFT rounding scales
            // with the signal and not with the single lag. The small constant covers weak blocks.
            for (int j = 0; j <= K; ++j)
                ASSERT_NEAR(r1[j], r2[j], 1e-9 * r1[0] + 1e-6) << N << " " << K << " " << j;
        }
    }
}

namespace {

// The real transform as its definition builds it: the complex transform of
// the pairs (in[2n], in[2n + 1]) by plain recursion (even and odd halves,
// X[k] = E[k] + w O[k], the twiddle formed as the table forms it, none in the
// transforms of length 2), then the split into the real transform's bins.
void RecursiveFft(std::vector<double>& re, std::vector<double>& im, size_t M) {
    // Transforms re and im in place. The length must be a power of two, and M stays the length of
    // the real transform at every depth because the twiddle angles are steps of 1/M of a circle.
    const size_t n = re.size();
    if (n == 1) return;
    std::vector<double> er(n / 2), ei(n / 2), orr(n / 2), oi(n / 2);
    for (size_t i = 0; i < n / 2; ++i) {
        er[i] = re[2 * i], ei[i] = im[2 * i];
        orr[i] = re[2 * i + 1], oi[i] = im[2 * i + 1];
    }
    RecursiveFft(er, ei, M);
    RecursiveFft(orr, oi, M);
    const double twoPi = 6.283185307179586476925286766559;
    for (size_t k = 0; k < n / 2; ++k) {
        double tr = orr[k], ti = oi[k];
        if (n > 2) {
            // Turns k of a length-n transform into a step on the circle of M: with M = 16, n = 8
            // and k = 1 the step is 2, an angle of 2 pi / 8.
            const double a = twoPi * double(k * (M / n)) / double(M);
            const double c = std::cos(a), s = -std::sin(a);
            tr = orr[k] * c - oi[k] * s;
            ti = orr[k] * s + oi[k] * c;
        }
        re[k + n / 2] = er[k] - tr;
        im[k + n / 2] = ei[k] - ti;
        re[k] = er[k] + tr;
        im[k] = ei[k] + ti;
    }
}

// Needs an even input length whose half is a power of two, and h + 1 entries in each output, since
// bins 0 to h are both written.
void PlainRealFft(const std::vector<double>& in, std::vector<double>& outRe, std::vector<double>& outIm) {
    const size_t M = in.size(), h = M / 2;
    std::vector<double> zr(h), zi(h);
    for (size_t n = 0; n < h; ++n) zr[n] = in[2 * n], zi[n] = in[2 * n + 1];
    // The packed transform has length h, but M is passed on so that the twiddles match those of
    // the full-length table.
    RecursiveFft(zr, zi, M);
    const double twoPi = 6.283185307179586476925286766559;
    for (size_t k = 0; k <= h; ++k) {
        // Bin k is paired with its mirror h - k. Only h packed bins exist, so bin h wraps to 0 and
        // bin 0 is its own mirror: for h = 4, k = 1 pairs with 3, while k = 0 and k = 4 both use
        // bin 0.
        const size_t a = (k == h) ? 0 : k, b = (k == 0) ? 0 : h - k;
        const double zkr = zr[a], zki = zi[a], zcr = zr[b], zci = -zi[b];
        // zci already carries the conjugate's sign, so half the sum is the spectrum of the even
        // samples. Half the difference divided by i, two lines down, is that of the odd samples,
        // which the last twiddle then shifts into place.
        const double er = 0.5 * (zkr + zcr), ei = 0.5 * (zki + zci);
        const double dr = zkr - zcr, di = zki - zci;
        const double o_r = 0.5 * di, oi = -0.5 * dr;
        const double ang = twoPi * double(k) / double(M);
        const double wr = std::cos(ang), wi = -std::sin(ang);
        outRe[k] = er + (o_r * wr - oi * wi);
        outIm[k] = ei + (o_r * wi + oi * wr);
    }
}

}  // namespace

// The encoder's FFT (autosort order, vector stages) gives the definition's
// values bit for bit: its rounding decides the prediction orders, so the
// streams depend on it.
TEST(LpcAutocorrelation, FftEqualsTheRecursiveDefinition) {
    std::mt19937 rng(23);
    std::normal_distribution<double> g(0.0, 1000.0);
    CRealFft fft;
    for (size_t M : {4, 8, 16, 32, 128, 1024, 8192}) {
        std::vector<double> in(M);
        for (auto& v : in) v = g(rng);
        const size_t h = M / 2;
        std::vector<double> re(h + 1), im(h + 1), pr(h + 1), pi(h + 1);
        fft.Init(M);
        fft.Forward(in.data(), re.data(), im.data());
        PlainRealFft(in, pr, pi);
        // Whole vectors are compared with no tolerance. Reordering the arithmetic in either
        // transform can fail this test even when the result is equally accurate.
        EXPECT_EQ(re, pr) << M;
        EXPECT_EQ(im, pi) << M;
    }
}

// The autocorrelation route transforms a zero-padded block and an even
// spectrum with the shortcuts of ForwardPadded and ForwardEven (no padding
// written, only the outputs used computed); both give Forward's values bit
// for bit, so the encoder's decisions do not depend on the shortcuts.
TEST(LpcAutocorrelation, FftShortcutsEqualTheFullTransform) {
    std::mt19937 rng(3);
    std::normal_distribution<double> g(0.0, 1000.0);
    CRealFft fft;
    for (size_t M : {4, 8, 64, 4096}) {
        fft.Init(M);
        const size_t h = M / 2;
        std::vector<double> in(M), re(h + 1), im(h + 1), re2(h + 1), im2(h + 1);
        for (size_t n : {size_t(1), M / 2 - 1, M / 2 + 3, M - 1, M}) {
            // For M = 4 the length M / 2 + 3 is 5, longer than the buffer, so that case is
            // skipped.
            if (n > M) continue;
            // The zeros are written for Forward, which reads all M values; ForwardPadded is told
            // that only the first n count.
            for (size_t i = 0; i < M; ++i) in[i] = i < n ? g(rng) : 0.0;
            fft.Forward(in.data(), re.data(), im.data());
            fft.ForwardPadded(in.data(), n, re2.data(), im2.data());
            EXPECT_EQ(re, re2) << M << " " << n;
            EXPECT_EQ(im, im2) << M << " " << n;
        }
        std::vector<double> p(h + 1);
        for (auto& v : p) v = std::fabs(g(rng));
        // Mirrors the h + 1 given values into a full even sequence: for M = 8, in[5] = p[3] and
        // in[7] = p[1]. The transform of such input is real, which is why only re is compared
        // below.
        for (size_t i = 0; i < M; ++i) in[i] = i <= h ? p[i] : p[M - i];
        fft.Forward(in.data(), re.data(), im.data());
        for (size_t outputs : {size_t(0), size_t(1), h / 8, h / 4 + 1, h / 2, h}) {
            // Outputs run from 0 to outputs inclusive. The -1 filling keeps an entry that was
            // never written from passing as a leftover correct value.
            std::vector<double> part(h + 1, -1.0);
            fft.ForwardEven(p.data(), outputs, part.data());
            for (size_t k = 0; k <= outputs; ++k) ASSERT_EQ(part[k], re[k]) << M << " " << outputs << " " << k;
        }
    }
}

// The grouped (and vectorised) direct route sums every lag in ascending n,
// exactly as the plain loop does.
TEST(LpcAutocorrelation, DirectEqualsPlainSumExactly) {
    std::mt19937 rng(9);
    std::normal_distribution<double> g(0.0, 3000.0);
    for (int N : {1, 7, 9, 16, 100, 2049}) {
        // K + 1 lags are computed, so 15 and 16 ask for 16 and 17 lags. Small N with large K also
        // covers lags beyond the block, whose sum is empty and must be exactly 0.
        for (int K : {0, 3, 8, 15, 16, 33, 64}) {
            std::vector<double> x(static_cast<size_t>(N));
            for (double& v : x) v = g(rng);
            std::vector<double> r(size_t(K) + 1);
            AutocorrelationDirect(x.data(), N, K, r.data());
            for (int j = 0; j <= K; ++j) {
                double s = 0.0;
                for (int n = j; n < N; ++n) s += x[n] * x[n - j];
                ASSERT_EQ(r[j], s) << N << " " << K << " " << j;
            }
        }
    }
}

TEST(LpcResidual, OrderZeroAndKnownFilter) {
    Channel ch(4, 8);
    const int32_t v[8] = {3, -7, 100, 5, 0, -1, 2, 9};
    std::copy(v, v + 8, ch.x());
    ch.x()[-1] = 10;
    ch.x()[-2] = -20;
    int32_t e[8];
    // Order 0 reads no coefficients, so a null pointer is allowed and the residual is the block
    // itself.
    PredictionResidual(ch.x(), 8, 0, nullptr, e);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(e[n], v[n]);
    // cof = (-1.0, 0.5) in Q20: e[n] = x[n] + ((-x[n-1] * 2^20 + x[n-2] * 2^19 + 2^19) >> 20).
    const int32_t cof[2] = {-(1 << 20), 1 << 19};
    PredictionResidual(ch.x(), 8, 2, cof, e);
    for (int n = 0; n < 8; ++n) {
        const int64_t x1 = ch.x()[n - 1], x2 = ch.x()[n - 2];
        // For n = 0 the past gives x1 = 10 and x2 = -20: the sum is -10 - 10 + 0.5 = -19.5, the
        // shift rounds it down to -20, and e[0] = 3 - 20 = -17.
        const int64_t p = (-x1 * (1 << 20) + x2 * (1 << 19) + (1 << 19)) >> 20;
        EXPECT_EQ(e[n], int32_t(v[n] + p)) << n;
    }
}

// Against a plain reference over full-range samples and coefficients, where
// the 64-bit sums wrap; every block length modulo 4 and orders up to 1023.
TEST(LpcResidual, MatchesPlainReferenceIncludingWrap) {
    std::mt19937 rng(21);
    for (int K : {1, 2, 3, 5, 31, 32, 1023}) {
        for (int N : {1, 2, 3, 4, 5, 67}) {
            std::vector<int32_t> buf(size_t(K + N));
            for (int32_t& v : buf) v = int32_t(rng());
            std::vector<int32_t> cof(static_cast<size_t>(K));
            for (int32_t& c : cof) c = int32_t(rng());
            const int32_t* x = buf.data() + K;
            std::vector<int32_t> e(static_cast<size_t>(N));
            PredictionResidual(x, N, K, cof.data(), e.data());
            for (int n = 0; n < N; ++n) {
                // One product of two 32-bit values fits in 64 bits, but a sum of up to 1023 need
                // not. Summing unsigned makes the wrap defined, as signed overflow would not be.
                uint64_t sum = 1u << 19;
                for (int i = 1; i <= K; ++i) sum += uint64_t(int64_t(cof[i - 1]) * x[n - i]);
                // The shift is done on the signed value to keep its sign, then the addition is
                // done modulo 2^32 because the result may leave the 32-bit range.
                const int32_t expect = int32_t(uint32_t(x[n]) + uint32_t(int64_t(sum) >> 20));
                ASSERT_EQ(e[n], expect) << K << " " << N << " " << n;
            }
        }
    }
}

TEST(LpcResidual, ProgressiveIgnoresThePast) {
    const int N = 64, K = 8;
    auto v = Sine(N, 5000, 0.05, 1, 20);
    Channel a(K, N), b(K, N);
    std::copy(v.begin(), v.end(), a.x());
    std::copy(v.begin(), v.end(), b.x());
    // Only b gets a nonzero past. Any read in front of the block would make the two residuals
    // differ.
    for (int i = 1; i <= K; ++i) b.x()[-i] = 12345 * i;  // different past
    int32_t par[K], cofA[K], cofB[K], cofFull[K];
    for (int m = 1; m <= K; ++m) par[m - 1] = ParcorFromIndex(m, m == 1 ? -60 : (m == 2 ? 40 : 3));
    std::vector<int32_t> ea(N), eb(N), ef(N);
    ASSERT_EQ(ProgressiveResidual(a.x(), N, K, par, cofA, ea.data()), 0);
    ASSERT_EQ(ProgressiveResidual(b.x(), N, K, par, cofB, eb.data()), 0);
    EXPECT_EQ(ea, eb);
    EXPECT_EQ(ea[0], v[0]);
    // After the first K samples it is the ordinary full-order filter.
    ASSERT_EQ(ParcorToLpc(par, K, cofFull), 0);
    PredictionResidual(a.x(), N, K, cofFull, ef.data());
    // From sample K on, all K predecessors lie inside the block, so both filters see the same
    // input. Before that the full-order filter reaches into the past and may differ.
    for (int n = K; n < N; ++n) EXPECT_EQ(ea[n], ef[n]) << n;
}

TEST(LpcAnalyse, ZeroAndConstantBlocks) {
    CLpcAnalyser an;
    an.Init(256, 32);
    BlockAnalysisSettings s;
    struct Case { int32_t value; int res; uint8_t type; };
    // A constant block counts as such only if its value fits the coded resolution as a signed
    // number: at 8 bits 127 and -128 do, while 128 and 300 must be analysed as normal blocks.
    const Case cases[] = {
        {0, 16, kBlockZero}, {5, 16, kBlockConstant}, {-1, 8, kBlockConstant},
        {300, 8, kBlockNormal}, {127, 8, kBlockConstant}, {-128, 8, kBlockConstant},
        {128, 8, kBlockNormal}, {INT32_MIN, 32, kBlockConstant},
    };
    for (const Case& c : cases) {
        Channel ch(32, 64);
        std::fill(ch.x(), ch.x() + 64, c.value);
        s.codedResolution = c.res;
        BlockAnalysis out = MakeOut(64);
        an.AnalyseBlock(s, ch.x(), 64, false, out);
        EXPECT_EQ(out.blockType, c.type) << c.value << " " << c.res;
        if (c.type == kBlockConstant) {
            EXPECT_EQ(out.constant, c.value);
            // The last entry shows that the residual buffer holds the sample values for a constant
            // block too, right to its end.
            EXPECT_EQ(out.residual[63], c.value);
        }
    }
}

TEST(LpcAnalyse, AdaptiveOrderLimit) {
    // The limit follows the block length but stays within the configured maximum: 256 samples
    // allow 31 and 4 samples allow 1, while 4096 samples with a maximum of 20 give 20.
    EXPECT_EQ(CLpcAnalyser::AdaptiveOrderLimit(1023, 256), 31);
    EXPECT_EQ(CLpcAnalyser::AdaptiveOrderLimit(1023, 4), 1);
    EXPECT_EQ(CLpcAnalyser::AdaptiveOrderLimit(20, 4096), 20);
    EXPECT_EQ(CLpcAnalyser::AdaptiveOrderLimit(1023, 20480), 1023);

    CLpcAnalyser an;
    an.Init(4096, 1023);
    BlockAnalysisSettings s;
    s.adaptiveOrder = true;
    s.maxOrder = 1023;
    for (int N : {4, 256}) {
        // The past is as long as the configured maximum order, although the limit for these short
        // blocks is far lower.
        Channel ch(1023, N);
        auto v = Sine(N, 10000, 0.3, 3, 50);
        std::copy(v.begin(), v.end(), ch.x());
        BlockAnalysis out = MakeOut(N);
        an.AnalyseBlock(s, ch.x(), N, false, out);
        EXPECT_LE(out.order, CLpcAnalyser::AdaptiveOrderLimit(1023, N));
        if (N == 256) {
            EXPECT_GE(out.order, 1);  // a strong sinusoid pays for a predictor
        }
    }
}

TEST(LpcAnalyse, EmptyLowBitsAndInputRestored) {
    CLpcAnalyser an;
    an.Init(512, 10);
    BlockAnalysisSettings s;
    s.emptyLsbCheck = true;
    struct Case { int mul; int shift; };
    // The shift is the number of low bits empty in every sample, at most 16: a factor of 8 gives
    // 3, but 2^20 gives only 16.
    for (const Case c : {Case{2, 1}, Case{8, 3}, Case{1 << 20, 16}, Case{1, 0}}) {
        Channel ch(10, 512);
        auto v = Sine(512, 30, 0.1, 5, 3);
        // Adding 100 keeps every sample above zero, so the block cannot be taken for a zero block.
        for (int n = 0; n < 512; ++n) ch.x()[n] = (v[n] + 100) * c.mul;
        // The past includes values such as 155 that have no empty low bits. The expected shifts
        // therefore hold only if the block alone decides them.
        for (int i = 1; i <= 10; ++i) ch.x()[-i] = 77 * i + 1;  // odd past
        const std::vector<int32_t> before = ch.buf;
        BlockAnalysis out = MakeOut(512);
        an.AnalyseBlock(s, ch.x(), 512, false, out);
        EXPECT_EQ(out.shift, c.shift) << c.mul;
        // The comparison covers the past as well as the block, so any change the analysis makes to
        // its input while working must be undone before it returns.
        EXPECT_EQ(ch.buf, before);
    }
}

TEST(LpcAnalyse, RandomAccessBlockFirstResidualIsFirstSample) {
    CLpcAnalyser an;
    an.Init(1024, 20);
    BlockAnalysisSettings s;
    s.maxOrder = 20;
    for (bool adaptive : {false, true}) {
        s.adaptiveOrder = adaptive;
        Channel ch(20, 1024);
        auto v = Sine(1024, 20000, 0.02, 9, 10);
        std::copy(v.begin(), v.end(), ch.x());
        // The past sits far above the first sample, so using it for prediction would show up in
        // the first residual.
        for (int i = 1; i <= 20; ++i) ch.x()[-i] = 30000;
        BlockAnalysis out = MakeOut(1024);
        an.AnalyseBlock(s, ch.x(), 1024, true, out);
        EXPECT_EQ(out.residual[0], v[0]);
        if (!adaptive) {
            // Fixed mode must use the configured order as it is; only adaptive mode may choose a
            // lower one.
            EXPECT_EQ(out.order, 20);
        }
    }
}

// Residuals obtained by the analysis invert exactly with the integer synthesis
// a decoder runs (checked here with the same conversion routines).
TEST(LpcAnalyse, ResidualInvertsWithIntegerSynthesis) {
    CLpcAnalyser an;
    an.Init(2048, 32);
    BlockAnalysisSettings s;
    s.maxOrder = 32;
    for (int res : {16, 24, 32}) {
        s.codedResolution = res;
        // Resolutions 16 and 32 run with adaptive order and 24 with fixed order, so both ways of
        // choosing coefficients are inverted.
        s.adaptiveOrder = res != 24;
        Channel ch(32, 2048);
        const double amp = std::ldexp(0.45, res - 1);
        auto v = Sine(2048 + 32, amp, 0.01, 11, 1000);
        // The signal fills the past as well, so the first predictions of the block rest on real
        // samples and not on zeros.
        std::copy(v.begin(), v.end(), ch.buf.begin());
        BlockAnalysis out = MakeOut(2048);
        an.AnalyseBlock(s, ch.x(), 2048, false, out);
        // Zero and constant blocks carry no predictor to invert, so the rest makes sense only for
        // a normal block.
        ASSERT_EQ(out.blockType, kBlockNormal);
        // The extra entry keeps both buffers non-empty if adaptive mode settles on order 0.
        std::vector<int32_t> par(size_t(out.order) + 1), cof(size_t(out.order) + 1);
        IndicesToParcor(out.quantCof.data(), out.order, par.data());
        ParcorToLpc(par.data(), out.order, cof.data());
        std::vector<int32_t> y(ch.buf.begin(), ch.buf.begin() + 32);
        y.resize(32 + 2048);
        // Must run in ascending order: each step reads samples that earlier steps rebuilt.
        // Subtracting the same rounded prediction that the analysis added restores each sample
        // exactly, even where the sums wrap.
        for (int n = 0; n < 2048; ++n) {
            uint64_t sum = 1 << 19;
            for (int i = 1; i <= out.order; ++i)
                sum += uint64_t(int64_t(cof[i - 1]) * y[32 + n - i]);
            y[32 + n] = int32_t(uint32_t(out.residual[n]) - uint32_t(int64_t(sum) >> 20));
        }
        EXPECT_TRUE(std::equal(y.begin() + 32, y.end(), ch.x())) << res;
    }
}

TEST(LpcAnalyse, SafeSetBoundsTheResidual) {
    CLpcAnalyser an;
    an.Init(512, 30);
    BlockAnalysisSettings s;
    s.maxOrder = 30;
    for (bool adaptive : {false, true}) {
        s.adaptiveOrder = adaptive;
        Channel ch(30, 512);
        std::mt19937 rng(4);
        for (int32_t& v : ch.buf) v = int32_t(rng() % 65536) - 32768;
        BlockAnalysis out = MakeOut(512);
        an.AnalyseBlock(s, ch.x(), 512, false, out, true);
        EXPECT_EQ(out.order, adaptive ? 1 : 30);
        // Index -36 is what -0.9 quantises to for the first coefficient, and 26 is what 0 gives
        // for the second. The longer set thus acts nearly as a first-order predictor, with
        // residuals up to about 1.9 * 32768 = 62259, below the bound of 65536.
        EXPECT_EQ(out.quantCof[0], -36);
        if (!adaptive) {
            EXPECT_EQ(out.quantCof[1], 26);
            EXPECT_EQ(out.quantCof[29], 0);
        }
        for (int n = 0; n < 512; ++n) ASSERT_LT(std::abs(out.residual[n]), 65536) << n;
    }
}

// The block-switching search analyses its candidate blocks four at a time;
// every result must be the one block's analysis alone: blocks of different
// lengths and orders in one batch, overlapping blocks of one channel with
// empty low bits (analysed shifted), the FFT, direct and lazy routes, fixed
// and adaptive order, recursions that stop early, zero and constant blocks.
TEST(LpcAnalyse, BatchEqualsSingleAnalyses) {
    struct Setting { bool adaptive; int maxOrder; int32_t rate; bool emptyLsb; };
    const Setting settings[] = {
        {true, 1023, 44100, true},   // FFT route at the long blocks
        {true, 511, 96000, true},    // lazy direct route
        {false, 40, 44100, false},   // fixed order
        {true, 15, 48000, false},
    };
    const int N = 2048, history = 1023;
    std::mt19937 rng(17);
    for (const Setting& st : settings) {
        BlockAnalysisSettings s;
        s.adaptiveOrder = st.adaptive;
        s.maxOrder = st.maxOrder;
        s.sampleRate = st.rate;
        s.emptyLsbCheck = st.emptyLsb;
        s.blockSwitchLevel = 3;
        Channel ch(history, N);
        auto v = Sine(history + N, 6000.0, 0.02, rng(), 300);
        std::copy(v.begin(), v.end(), ch.buf.begin());
        // Clearing three bits gives blocks inside the first half a shift, while the block of full
        // length also spans samples that keep their low bits. Their ranges overlap, so a shift
        // made for one must not leak into the other.
        for (int n = 0; n < N / 2; ++n) ch.x()[n] &= ~7;           // empty low bits in the first half
        for (int n = 1200; n < 1300; ++n) ch.x()[n] = 0;           // a silent stretch
        for (int n = 1536; n < 1600; ++n) ch.x()[n] = 77;          // a constant one
        Channel noise(history, N);
        for (auto& x : noise.buf) x = int32_t(rng() % 2001) - 1000;
        // A loud slow tone: its recursion meets |k| > 1 early in adaptive mode.
        Channel tone(history, N);
        auto slow = Sine(history + N, 8388000.0, 0.001, 1, 0);
        std::copy(slow.begin(), slow.end(), tone.buf.begin());
        struct Block { int32_t* x; int N; bool ra; };
        // The groups mix full-length blocks, the silent and constant stretches at 1200 and 1536,
        // and blocks of 5 samples and 1 sample that are shorter than the configured orders. The
        // flag marks random-access blocks, which must ignore their past.
        const Block groups[][4] = {
            {{ch.x(), N, true}, {ch.x(), N / 2, false}, {tone.x(), N, false}, {noise.x(), N, false}},
            {{ch.x() + 1200, 100, false}, {ch.x() + 1536, 64, false}, {ch.x() + 256, 256, true}, {noise.x() + 7, 37, false}},
            {{ch.x() + 512, 512, false}, {ch.x() + N / 2, N / 2, false}, {ch.x(), 5, false}, {ch.x() + 1000, 1, false}},
        };
        // Two separate analysers keep the reference independent of whatever state the batch calls
        // leave behind.
        CLpcAnalyser batch, single;
        batch.Init(N, st.maxOrder);
        single.Init(N, st.maxOrder);
        for (const auto& group : groups) {
            const std::vector<int32_t> before = ch.buf;
            BlockAnalysis outs[4] = {MakeOut(N), MakeOut(N), MakeOut(N), MakeOut(N)};
            BlockJob jobs[4];
            for (int l = 0; l < 4; ++l) jobs[l] = BlockJob{group[l].x, group[l].N, group[l].ra, &outs[l]};
            // Counts below four leave lanes unused. The output buffers carry over from one count
            // to the next, so each call must overwrite what the previous one left.
            for (int count = 1; count <= 4; ++count) {
                batch.AnalyseBlocks(s, jobs, count);
                for (int l = 0; l < count; ++l) {
                    SCOPED_TRACE(testing::Message() << "order " << st.maxOrder << " count " << count << " lane " << l);
                    BlockAnalysis one = MakeOut(N);
                    single.AnalyseBlock(s, group[l].x, group[l].N, group[l].ra, one);
                    EXPECT_EQ(outs[l].blockType, one.blockType);
                    EXPECT_EQ(outs[l].order, one.order);
                    EXPECT_EQ(outs[l].shift, one.shift);
                    EXPECT_EQ(outs[l].constant, one.constant);
                    // Only the first order coefficients and the first N residuals have a meaning;
                    // entries beyond them are not compared.
                    EXPECT_TRUE(std::equal(one.quantCof.begin(), one.quantCof.begin() + one.order, outs[l].quantCof.begin()));
                    EXPECT_TRUE(std::equal(one.residual.begin(), one.residual.begin() + group[l].N, outs[l].residual.begin()));
                }
            }
            EXPECT_EQ(ch.buf, before);
        }
    }
}
