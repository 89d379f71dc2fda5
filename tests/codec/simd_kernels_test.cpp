// The AVX2 forms of the kernels give the portable forms' results bit for bit,
// on every length around the vector widths and on values that make the
// 64-bit sums wrap (the stream depends on those results, so a vector form
// that differs would write or read another stream).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "codec/core/autocorrelation.h"
#include "codec/core/cpu_features.h"
#include "codec/core/magnitude_sum.h"
#include "codec/core/parcor.h"
#include "codec/core/parcor_kernels.h"
#include "codec/decoder/synthesis_kernels.h"
#include "codec/encoder/fft_kernels.h"
#include "codec/encoder/lpc_kernels.h"
#include "codec/tools/ltp_kernels.h"
#include "codec/tools/rls_kernels.h"

namespace {

#if TESSARO_X86_KERNELS

// Random 32-bit values; every fourth run at the extremes so that sums wrap.
std::vector<int32_t> Values(size_t n, std::mt19937& rng, bool extreme) {
    std::vector<int32_t> v(n);
    for (auto& x : v)
        x = extreme ? ((rng() & 1) ? INT32_MAX : INT32_MIN) : static_cast<int32_t>(rng());
    return v;
}

TEST(SimdKernels, AvxFormsEqualThePortableForms) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(2024);
    for (int run = 0; run < 4; ++run) {
        const bool extreme = run == 3;
        for (int n : {0, 1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100}) {
            SCOPED_TRACE(testing::Message() << "n " << n << (extreme ? " extreme" : ""));
            const std::vector<int32_t> h = Values(size_t(n) + 1, rng, extreme);
            const std::vector<int32_t> w = Values(size_t(n) + 1, rng, extreme);
            EXPECT_EQ(DotProductAvx2(h.data(), w.data(), n), DotProductScalar(h.data(), w.data(), n));

            std::vector<int32_t> wa = w, ws = w;
            const int64_t u = (int64_t(int32_t(rng())) << 8) ^ int64_t(rng());
            LmsWeightUpdateAvx2(wa.data(), h.data(), u, n);
            LmsWeightUpdateScalar(ws.data(), h.data(), u, n);
            EXPECT_EQ(wa, ws);

            std::vector<int64_t> row(size_t(n) + 1);
            for (auto& r : row) r = (int64_t(int32_t(rng())) << 30) ^ int64_t(rng());
            for (int sh : {-3, 0, 1, 17, 31, 63, 64}) {
                EXPECT_EQ(ScaledRowProductAvx2(row.data(), h.data(), n, sh),
                          ScaledRowProductScalar(row.data(), h.data(), n, sh))
                    << "shift " << sh;
            }
        }
    }
}

TEST(SimdKernels, FilterFormsEqualThePortableForms) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(7);
    for (int K : {1, 2, 4, 7, 8, 9, 15, 16, 32, 33, 40, 100, 1023}) {
        for (int N : {1, 3, 4, 8, 9, 16, 37, 48, 100}) {
            SCOPED_TRACE(testing::Message() << "K " << K << " N " << N);
            const bool extreme = (K + N) % 3 == 0;
            const std::vector<int32_t> x = Values(size_t(K + N), rng, extreme);
            std::vector<int32_t> cof = Values(size_t(K), rng, extreme);
            if (!extreme)
                for (auto& c : cof) c >>= 10;   // Q20 coefficients of ordinary size
            std::vector<int32_t> ea(static_cast<size_t>(N)), es(static_cast<size_t>(N));
            FilterBlockAvx2(x.data() + K, N, K, cof.data(), ea.data());
            FilterBlockScalar(x.data() + K, N, K, cof.data(), es.data());
            EXPECT_EQ(ea, es);

            // Synthesis in place over the same history.
            std::vector<int32_t> ya = x, ys = x;
            SynthesiseReversedAvx2(ya.data() + K, ya.data() + K, N, K, cof.data());
            SynthesiseReversedPortable(ys.data() + K, ys.data() + K, N, K, cof.data());
            EXPECT_EQ(ya, ys);
        }
    }
    // The AVX-512 filter: orders on both sides of its skewed pass, lengths
    // around its 64 outputs per pass; samples of 16 and 24 bits take its
    // double-precision route, the largest sums it takes for exact (2^53
    // reached but not passed) too, and full 32-bit values the integer one.
    if (CpuHasAvx512()) {
        for (int K : {1, 9, 63, 64, 65, 100, 1023}) {
            for (int N : {37, 64, 65, 128, 200}) {
                for (int kind = 0; kind < 4; ++kind) {
                    SCOPED_TRACE(testing::Message() << "AVX-512 K " << K << " N " << N << " kind " << kind);
                    std::vector<int32_t> x = Values(size_t(K + N), rng, false);
                    std::vector<int32_t> cof = Values(size_t(K), rng, false);
                    const int bits = kind == 0 ? 16 : 24;
                    if (kind < 3) {
                        for (auto& v : x) v >>= 32 - bits;
                        for (auto& c : cof) c >>= 12;
                    }
                    if (kind == 2) {
                        // Every sample at the peak, the coefficients' magnitudes
                        // summing to the largest that keeps the sums below 2^53.
                        const int64_t peak = int64_t(1) << (bits - 1);
                        for (auto& v : x) v = (rng() & 1) ? int32_t(peak - 1) : int32_t(-peak);
                        int64_t left = (((int64_t(1) << 53) - (int64_t(1) << 19) - 1) / peak);
                        for (int j = 0; j < K; ++j) {
                            const int64_t c = j + 1 < K ? std::min<int64_t>(left / (K - j), INT32_MAX) : std::min<int64_t>(left, INT32_MAX);
                            cof[size_t(j)] = int32_t((rng() & 1) ? c : -c);
                            left -= c;
                        }
                    }
                    std::vector<int32_t> ew(static_cast<size_t>(N)), es(static_cast<size_t>(N));
                    FilterBlockAvx512(x.data() + K, N, K, cof.data(), ew.data());
                    FilterBlockScalar(x.data() + K, N, K, cof.data(), es.data());
                    EXPECT_EQ(ew, es);
                }
            }
        }
    }
    // The block scan and the window: lengths around the sixteen samples per
    // pass; one sample that differs at either end, or every sample equal.
    if (CpuHasAvx512()) {
        for (int N : {1, 15, 16, 17, 40}) {
            for (int odd : {-1, 0, N - 1}) {
                std::vector<int32_t> x(static_cast<size_t>(N), int32_t(rng()) & ~0xFF);
                if (odd >= 0) x[size_t(odd)] ^= 0x100;
                uint32_t bw = 0, bs = 0;
                EXPECT_EQ(ScanAvx512(x.data(), N, &bw), ScanScalar(x.data(), N, &bs)) << N << " " << odd;
                EXPECT_EQ(bw, bs) << N << " " << odd;
            }
            const std::vector<int32_t> x = Values(size_t(N), rng, N == 17);
            std::vector<double> w(static_cast<size_t>(N)), ow(w.size()), os(w.size());
            for (auto& v : w) v = double(rng()) / 4294967296.0;
            WindowedAvx512(w.data(), x.data(), N, ow.data());
            WindowedScalar(w.data(), x.data(), N, os.data());
            EXPECT_EQ(ow, os) << N;
        }
    }
    // Two filters at once: the same samples as each on its own, for orders
    // on both sides of the interleaved range and for different orders.
    for (const auto& [K0, K1] : {std::pair{8, 8}, std::pair{10, 33}, std::pair{255, 9}, std::pair{7, 20},
                                 std::pair{256, 12}, std::pair{1023, 300}}) {
        for (int N : {1, 8, 13, 64, 70}) {
            SCOPED_TRACE(testing::Message() << "pair K " << K0 << ", " << K1 << " N " << N);
            const bool extreme = N == 13;
            const std::vector<int32_t> x0 = Values(size_t(K0 + N), rng, extreme);
            const std::vector<int32_t> x1 = Values(size_t(K1 + N), rng, extreme);
            const std::vector<int32_t> c0 = Values(size_t(K0), rng, extreme);
            const std::vector<int32_t> c1 = Values(size_t(K1), rng, extreme);
            std::vector<int32_t> p0 = x0, p1 = x1, s0 = x0, s1 = x1;
            SynthesisePairAvx2(p0.data() + K0, K0, c0.data(), p1.data() + K1, K1, c1.data(), N);
            SynthesiseReversedPortable(s0.data() + K0, s0.data() + K0, N, K0, c0.data());
            SynthesiseReversedPortable(s1.data() + K1, s1.data() + K1, N, K1, c1.data());
            EXPECT_EQ(p0, s0);
            EXPECT_EQ(p1, s1);
        }
    }
    // Autocorrelation: every lag range that ends near the block's end.
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    // The AVX-512 form takes 64 lags per pass: lag ranges around one and
    // two passes, and blocks that end within a pass's reach.
    for (int N : {1, 2, 5, 8, 9, 13, 40, 63, 64, 65, 119, 127, 128, 257, 300}) {
        std::vector<double> x(static_cast<size_t>(N));
        for (auto& v : x) v = d(rng) * 32768.0;
        for (int first : {0, 1, 3, 70}) {
            for (int last = first; last < N && last < first + 140; last += (last < first + 20 ? 1 : 7)) {
                std::vector<double> ra(static_cast<size_t>(N), -1.0), rs(static_cast<size_t>(N), -1.0);
                AutocorrelationLagsAvx2(x.data(), N, first, last, ra.data());
                AutocorrelationLagsScalar(x.data(), N, first, last, rs.data());
                EXPECT_EQ(ra, rs) << "N " << N << " lags " << first << ".." << last;
                if (CpuHasAvx512()) {
                    std::vector<double> rw(static_cast<size_t>(N), -1.0);
                    AutocorrelationLagsAvx512(x.data(), N, first, last, rw.data());
                    EXPECT_EQ(rw, rs) << "AVX-512, N " << N << " lags " << first << ".." << last;
                }
            }
        }
    }
}

// The double-precision forms of the filter (one filter, two side by side):
// exact while the values stay within their bound (a stable filter on 24-bit
// audio), and they hand the rest to the integer form where they leave it (an
// unstable filter whose outputs grow, a history too large from the start).
TEST(SimdKernels, ExactDoubleSynthesisEqualsThePortableForm) {
    if (!CpuHasAvx512())
        GTEST_SKIP() << "no AVX-512 on this processor";
    std::mt19937 rng(11);
    enum Case { kAudio, kGrowing, kLargeHistory };
    for (int K : {16, 17, 100, 256, 1023}) {
        for (int N : {15, 16, 47, 5000}) {
            for (Case c : {kAudio, kGrowing, kLargeHistory}) {
                SCOPED_TRACE(testing::Message() << "K " << K << " N " << N << " case " << c);
                std::vector<int32_t> x(size_t(K + N));
                for (auto& v : x) v = static_cast<int32_t>(rng() % (1u << 24)) - (1 << 23);
                // Sum of |rc| about 2^19 (gain 1/2) for the stable filter, K * 2^19 otherwise.
                const uint32_t range = c == kAudio ? (1u << 21) / uint32_t(K) : 1u << 21;
                std::vector<int32_t> rc(static_cast<size_t>(K));
                for (auto& r : rc) r = static_cast<int32_t>(rng() % range) - static_cast<int32_t>(range / 2);
                if (c == kLargeHistory) x[0] = INT32_MIN;
                std::vector<int32_t> ya = x, ys = x;
                const int64_t done = SynthesiseExactAvx512(ya.data() + K, N, K, rc.data());
                SynthesiseReversedAvx2(ya.data() + K + done, ya.data() + K + done, N - done, K, rc.data());
                SynthesiseReversedPortable(ys.data() + K, ys.data() + K, N, K, rc.data());
                EXPECT_EQ(ya, ys);
                if (c == kAudio) {
                    EXPECT_EQ(done, N / 16 * 16);
                } else if (c == kGrowing && N == 5000) {
                    EXPECT_LT(done, N / 16 * 16);
                } else if (c == kLargeHistory) {
                    EXPECT_EQ(done, 0);
                }

                // The pair form beside a stable filter of another order: it
                // stops where either filter leaves the bound.
                const int K1 = 16 + K % 7;
                std::vector<int32_t> z(size_t(K1 + N));
                for (auto& v : z) v = static_cast<int32_t>(rng() % (1u << 24)) - (1 << 23);
                std::vector<int32_t> rc1(static_cast<size_t>(K1));
                for (auto& r : rc1) r = static_cast<int32_t>(rng() % ((1u << 21) / 32)) - (1 << 15);
                std::vector<int32_t> pa = x, za = z, zs = z;
                const int64_t both = SynthesiseExactPairAvx512(pa.data() + K, K, rc.data(), za.data() + K1, K1,
                                                               rc1.data(), N);
                EXPECT_EQ(both, done);
                SynthesisePairAvx2(pa.data() + K + both, K, rc.data(), za.data() + K1 + both, K1, rc1.data(),
                                   N - both);
                SynthesiseReversedPortable(zs.data() + K1, zs.data() + K1, N, K1, rc1.data());
                EXPECT_EQ(pa, ys);
                EXPECT_EQ(za, zs);
            }
        }
    }
}

// The conversion step: the same coefficients and status as the portable
// step, also where a group of pairs overflows (all coefficients at the
// extremes, or one far from the start, so that earlier groups are updated
// before the failing one).
TEST(SimdKernels, ParcorStepEqualsThePortableForm) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(5);
    enum Case { kOrdinary, kExtreme, kOneLarge };
    std::vector<int> orders;
    for (int m = 1; m <= 40; ++m) orders.push_back(m);
    for (int m : {63, 64, 100, 1023}) orders.push_back(m);
    for (int m : orders) {
        for (Case c : {kOrdinary, kExtreme, kOneLarge}) {
            SCOPED_TRACE(testing::Message() << "m " << m << " case " << c);
            std::vector<int32_t> cof = Values(size_t(m), rng, c == kExtreme);
            if (c != kExtreme)
                for (auto& v : cof) v >>= 8;
            if (c == kOneLarge) cof[size_t(m * 3 / 4)] = INT32_MAX - 5;
            const int32_t par = c == kOrdinary ? static_cast<int32_t>(rng() % (1u << 21)) - (1 << 20) : (1 << 20) - 7;
            std::vector<int32_t> va = cof, vs = cof;
            EXPECT_EQ(ParcorToLpcStepAvx2(par, m, va.data()), ParcorToLpcStep(par, m, vs.data()));
            EXPECT_EQ(va, vs);
        }
    }
}

TEST(SimdKernels, LevinsonStepEqualsThePortableForm) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (int m : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 30, 31, 32, 33, 100, 1023}) {
        std::vector<double> r(static_cast<size_t>(m) + 2), a(static_cast<size_t>(m) + 1);
        for (auto& v : r) v = d(rng) * 1e6;
        for (auto& v : a) v = d(rng);
        std::vector<double> aa = a, as = a;
        const double km = d(rng);
        const double sumA = LevinsonStepAvx2(aa.data(), r.data(), m, km);
        const double sumS = LevinsonStepScalar(as.data(), r.data(), m, km);
        EXPECT_EQ(aa, as) << "m " << m;
        EXPECT_EQ(sumA, sumS) << "m " << m;

        // Four recursions interleaved, each with its own coefficient.
        std::vector<double> ra4(4 * r.size()), a4(4 * a.size());
        for (auto& v : ra4) v = d(rng) * 1e6;
        for (auto& v : a4) v = d(rng);
        std::vector<double> la = a4, ls = a4;
        const double k4[4] = {d(rng), d(rng), 0.0, -1.0};
        double dotA[4], dotS[4];
        LevinsonStepLanesAvx2(la.data(), ra4.data(), m, k4, dotA);
        LevinsonStepLanesScalar(ls.data(), ra4.data(), m, k4, dotS);
        EXPECT_EQ(la, ls) << "lanes, m " << m;
        for (int l = 0; l < 4; ++l) EXPECT_EQ(dotA[l], dotS[l]) << "lane " << l << ", m " << m;
    }
}

TEST(SimdKernels, MagnitudeSumEqualsThePortableForm) {
    if (!CpuHasAvx512())
        GTEST_SKIP() << "no AVX-512 on this processor";
    std::mt19937 rng(8);
    for (bool extreme : {false, true})
        for (int n : {0, 1, 15, 16, 17, 33, 100}) {
            const std::vector<int32_t> r = Values(size_t(n), rng, extreme);
            EXPECT_EQ(MagnitudeSumAvx512(r.data(), n), MagnitudeSumScalar(r.data(), n)) << "n " << n;
        }
    const std::vector<int32_t> lowest(16, INT32_MIN);  // 2^31 each, in every lane
    EXPECT_EQ(MagnitudeSumAvx512(lowest.data(), 16), 16ull << 31);
}

TEST(SimdKernels, LtpKernelsEqualThePortableForms) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(21);
    for (int n : {1, 3, 4, 5, 8, 13, 16, 17, 100}) {
        SCOPED_TRACE(testing::Message() << "n " << n);
        const std::vector<int32_t> r = Values(size_t(n), rng, n == 13 || n == 17);
        for (int count : {0, 1, n / 2, n}) {
            std::vector<double> ca(static_cast<size_t>(n)), cs(static_cast<size_t>(n));
            EXPECT_EQ(LtpCompandAvx2(r.data(), n, 17.5, ca.data(), count),
                      LtpCompandScalar(r.data(), n, 17.5, cs.data(), count));
            EXPECT_EQ(ca, cs);
        }
        // Residuals of the size music gives, around the bounds of the square
        // roots looked up by magnitude: groups of four within, across and
        // beyond them, and the extremes.
        std::vector<int32_t> small(static_cast<size_t>(n));
        std::uniform_int_distribution<int32_t> nearBound(-5000, 5000);
        const int32_t edges[] = {4095, -4095, 0, -1, 4096, -4096, INT32_MIN, INT32_MAX};
        for (int i = 0; i < n; ++i) small[size_t(i)] = i < 8 ? edges[i] : nearBound(rng);
        for (int i = 8; i + 4 <= n && i < 16; ++i) small[size_t(i)] = nearBound(rng) / 2;  // one group within
        std::vector<double> ca(static_cast<size_t>(n)), cs(static_cast<size_t>(n));
        EXPECT_EQ(LtpCompandAvx2(small.data(), n, 3.25, ca.data(), n),
                  LtpCompandScalar(small.data(), n, 3.25, cs.data(), n));
        EXPECT_EQ(ca, cs);
        std::vector<double> d(static_cast<size_t>(n) + 4), c(static_cast<size_t>(n));
        std::uniform_real_distribution<double> u(-100.0, 100.0);
        for (auto& v : d) v = u(rng);
        for (auto& v : c) v = u(rng);
        double sa[5][5] = {}, ss[5][5] = {}, pa[5], ps[5];
        LtpNormalSumsAvx2(d.data(), c.data(), n, sa, pa);
        LtpNormalSumsScalar(d.data(), c.data(), n, ss, ps);
        for (int k = 0; k < 5; ++k) {
            for (int l = 0; l <= k; ++l) EXPECT_EQ(sa[k][l], ss[k][l]) << k << " " << l;
            EXPECT_EQ(pa[k], ps[k]) << k;
        }
        // The filter, with full 32-bit samples (the differences wrap) and
        // the extreme taps.
        const std::vector<int32_t> x = Values(size_t(n) + 4, rng, n == 13 || n == 17);
        const int16_t taps[5] = {-32768, 32767, 77, -5, 1};
        std::vector<int32_t> fa(static_cast<size_t>(n)), fs(static_cast<size_t>(n));
        LtpFilterAvx2(r.data(), x.data(), n, taps, fa.data());
        LtpFilterScalar(r.data(), x.data(), n, taps, fs.data());
        EXPECT_EQ(fa, fs);
        if (CpuHasAvx512()) {
            std::vector<int32_t> fw(static_cast<size_t>(n));
            LtpFilterAvx512(r.data(), x.data(), n, taps, fw.data());
            EXPECT_EQ(fw, fs) << "AVX-512";
        }
    }
}

TEST(SimdKernels, FftStagesEqualThePortableForms) {
    if (!CpuHasAvx2())
        GTEST_SKIP() << "no AVX2 on this processor";
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1000.0, 1000.0);
    const size_t h = 64;
    auto values = [&](size_t n) {
        std::vector<double> v(n);
        for (auto& x : v) x = d(rng);
        return v;
    };
    const std::vector<double> wc = values(h), ws = values(h);
    for (size_t half = 1; half < h; half <<= 1) {
        SCOPED_TRACE(testing::Message() << "half " << half);
        const std::vector<double> re = values(h), im = values(h);
        std::vector<double> ra = re, ia = im, rs = re, is = im;
        FftStageAvx2(ra.data(), ia.data(), h, half, wc.data(), ws.data());
        FftStageScalar(rs.data(), is.data(), h, half, wc.data(), ws.data());
        EXPECT_EQ(ra, rs);
        EXPECT_EQ(ia, is);
        if (4 * half <= h) {
            // Two stages in one pass, in both forms, equal the stages one by one.
            const std::vector<double> wc2 = values(2 * half), ws2 = values(2 * half);
            std::vector<double> rt = re, it = im, rp = re, ip = im, rq = re, iq = im;
            FftStageScalar(rt.data(), it.data(), h, half, wc.data(), ws.data());
            FftStageScalar(rt.data(), it.data(), h, 2 * half, wc2.data(), ws2.data());
            FftTwoStagesAvx2(rp.data(), ip.data(), h, half, wc.data(), ws.data(), wc2.data(), ws2.data());
            FftTwoStagesScalar(rq.data(), iq.data(), h, half, wc.data(), ws.data(), wc2.data(), ws2.data());
            EXPECT_EQ(rp, rt);
            EXPECT_EQ(ip, it);
            EXPECT_EQ(rq, rt);
            EXPECT_EQ(iq, it);
        }
        for (bool plus : {true, false}) {
            for (size_t first = 0; first < half; first += 3) {
                const size_t count = std::min<size_t>(half - first, 1 + (first * 7) % 9);
                ra = re, ia = im, rs = re, is = im;
                FftHalfStageAvx2(ra.data(), ia.data(), h, half, wc.data(), ws.data(), first, count, plus);
                FftHalfStageScalar(rs.data(), is.data(), h, half, wc.data(), ws.data(), first, count, plus);
                EXPECT_EQ(ra, rs) << first << " " << count << " " << plus;
                EXPECT_EQ(ia, is) << first << " " << count << " " << plus;
            }
        }
    }
}

#endif  // TESSARO_X86_KERNELS

}  // namespace
