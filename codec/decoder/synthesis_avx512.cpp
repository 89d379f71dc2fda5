// The AVX-512 form of the high-order synthesis filter
// (codec/decoder/synthesis_kernels.h): the vertical sums of blocks of 16
// outputs in doubles.
//
// Why doubles give the same bits: every sample and coefficient is an integer
// below 2^31 in magnitude, so a double holds it exactly. While every sample a
// sum reads satisfies |value| <= limit with limit * sum of |rc| <= 2^53, every
// product and every partial sum (in any order) is an integer of at most 2^53
// in magnitude, which a double also holds exactly: the fused multiply-adds
// never round and the sum equals the exact integer sum, hence the 64-bit sum
// of the integer filter. The kernel checks the residuals and the history
// before it starts and each block's outputs after it made them, and stops
// where a value leaves the bound, so the integer form goes on from there.
#include "codec/decoder/synthesis_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "codec/core/limits.h"
#include "codec/decoder/synthesis_block_finish.h"

namespace {

constexpr int kBlock = 16;
// Outputs per window of doubles: the window holds the K samples before them
// and their residuals, then their outputs (16 KiB at order 1023).
constexpr int64_t kWindow = 1024;

#define TESSARO_AVX512 __attribute__((target("avx512f,avx512dq")))

// The largest magnitude among v[0..n-1] (2^31 for INT32_MIN). The masked
// forms of the intrinsics (all lanes) start from zeros where the plain ones
// start from an undefined register, which GCC 12 warns about.
TESSARO_AVX512 uint32_t MaxMagnitude(const int32_t* v, int64_t n)
{
    constexpr __mmask16 kAll = 0xFFFF;
    __m512i m = _mm512_setzero_si512();
    int64_t i = 0;
    for (; i + 16 <= n; i += 16)
        m = _mm512_maskz_max_epu32(kAll, m, _mm512_maskz_abs_epi32(kAll, _mm512_loadu_si512(v + i)));
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, m);
    uint32_t r = 0;
    for (const uint32_t lane : lanes)
        r = std::max(r, lane);
    for (; i < n; ++i)
        r = std::max(r, v[i] < 0 ? 0u - static_cast<uint32_t>(v[i]) : static_cast<uint32_t>(v[i]));
    return r;
}

// d[0..n-1] = v[0..n-1] as doubles.
TESSARO_AVX512 void ToDoubles(const int32_t* v, int64_t n, double* d)
{
    int64_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm512_storeu_pd(d + i, _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + i))));
    for (; i < n; ++i)
        d[i] = v[i];
}

// sums[m] = sum over j of rc[j] * w[m + j], m = 0..15: each coefficient,
// broadcast, meets the 16 samples of two registers; the upper register of tap
// j is the lower one of tap j + 8, so taps go in eights with one new load
// each. Four sets of sums keep four fused multiply-adds in flight per half.
TESSARO_AVX512 __attribute__((always_inline)) inline void VerticalSums(const double* w, int K, const double* rc,
                                                                        int64_t* sums)
{
    __m512d lo[4], hi[4];
#pragma GCC unroll 4
    for (int t = 0; t < 4; ++t) {
        lo[t] = _mm512_setzero_pd();
        hi[t] = _mm512_setzero_pd();
    }
    __m512d prev[8];
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t)
        prev[t] = _mm512_loadu_pd(w + t);
    int j = 0;
    for (; j + 8 <= K; j += 8) {
#pragma GCC unroll 8
        for (int t = 0; t < 8; ++t) {
            const __m512d c = _mm512_set1_pd(rc[j + t]);
            const __m512d up = _mm512_loadu_pd(w + j + 8 + t);
            lo[t & 3] = _mm512_fmadd_pd(c, prev[t], lo[t & 3]);
            hi[t & 3] = _mm512_fmadd_pd(c, up, hi[t & 3]);
            prev[t] = up;
        }
    }
#pragma GCC unroll 8
    for (int t = 0; t < 8; ++t) {
        if (j + t >= K)
            break;
        const __m512d c = _mm512_set1_pd(rc[j + t]);
        lo[t & 3] = _mm512_fmadd_pd(c, prev[t], lo[t & 3]);
        hi[t & 3] = _mm512_fmadd_pd(c, _mm512_loadu_pd(w + j + 8 + t), hi[t & 3]);
    }
    const __m512d l = _mm512_add_pd(_mm512_add_pd(lo[0], lo[1]), _mm512_add_pd(lo[2], lo[3]));
    const __m512d h = _mm512_add_pd(_mm512_add_pd(hi[0], hi[1]), _mm512_add_pd(hi[2], hi[3]));
    _mm512_storeu_si512(sums, _mm512_cvtpd_epi64(l));
    _mm512_storeu_si512(sums + 8, _mm512_cvtpd_epi64(h));
}

// Whether all 16 values at v have magnitudes of at most limit.
TESSARO_AVX512 __attribute__((always_inline)) inline bool WithinLimit(const int32_t* v, uint32_t limit)
{
    constexpr __mmask16 kAll = 0xFFFF;
    const __m512i m = _mm512_maskz_abs_epi32(kAll, _mm512_loadu_si512(v));
    return _mm512_cmpgt_epu32_mask(m, _mm512_set1_epi32(static_cast<int32_t>(limit))) == 0;
}

// One filter in double form: its coefficients, the bound on the values, and
// the window of doubles (the K samples before the current run of outputs,
// then the run's residuals, replaced by its outputs block by block).
struct ExactFilter {
    int32_t* x = nullptr;
    int K = 0;
    uint32_t limit = 0;
    int32_t tail[kBlock] = {};
    alignas(64) double rc[kMaxPredictionOrder];
    alignas(64) double window[kMaxPredictionOrder + kWindow];

    // False when the coefficients, the history or the residuals x[0..n-1]
    // leave no room for exact sums (the filter is not set up then).
    TESSARO_AVX512 bool Start(int32_t* samples, int64_t n, int order, const int32_t* reversed)
    {
        if (order < kBlock || order > kMaxPredictionOrder)
            return false;
        uint64_t absSum = 0;  // at most 1023 * 2^31
        for (int j = 0; j < order; ++j)
            absSum += static_cast<uint64_t>(reversed[j] < 0 ? -static_cast<int64_t>(reversed[j]) : reversed[j]);
        constexpr uint64_t kExact = uint64_t(1) << 53;
        const uint64_t bound = absSum == 0 ? kExact : kExact / absSum;
        const uint32_t most = MaxMagnitude(samples - order, order + n);
        if (most > bound)
            return false;
        x = samples;
        K = order;
        limit = static_cast<uint32_t>(std::min<uint64_t>(bound, UINT32_MAX));
        for (int d = 1; d < kBlock; ++d)
            tail[d] = reversed[K - d];
        for (int j = 0; j < K; ++j)
            rc[j] = reversed[j];
        ToDoubles(x - K, K, window);
        return true;
    }

    // Loads the residuals of the len outputs from `done` on.
    TESSARO_AVX512 void Load(int64_t done, int64_t len) { ToDoubles(x + done, len, window + K); }

    // The vertical sums of the block at r of the run starting at `done`.
    TESSARO_AVX512 __attribute__((always_inline)) void Sums(int64_t r, int64_t* sums) const
    {
        VerticalSums(window + r, K, rc, sums);
    }

    // Completes that block; false when an output leaves the bound.
    TESSARO_AVX512 __attribute__((always_inline)) bool Finish(int64_t done, int64_t r, const int64_t* sums)
    {
        int32_t* out = x + done + r;
        FinishBlock<kBlock>(out, sums, tail, std::make_integer_sequence<int, kBlock>{});
        if (!WithinLimit(out, limit))
            return false;
        ToDoubles(out, kBlock, window + K + r);
        return true;
    }

    // After a run of len outputs: its last K values become the history.
    TESSARO_AVX512 void Slide(int64_t len)
    {
        std::memmove(window, window + len, static_cast<size_t>(K) * sizeof(double));
    }
};

// Runs L set-up filters over n outputs each, block by block in turn (the
// sequential pass of one overlaps the vertical sums of the next); returns the
// outputs made, up to the block where a filter's values leave the bound.
template <int L>
TESSARO_AVX512 int64_t RunExact(ExactFilter* const (&f)[L], int64_t n)
{
    alignas(64) int64_t sums[L][kBlock];
    const int64_t end = n & ~int64_t(kBlock - 1);
    int64_t done = 0;
    while (done < end) {
        const int64_t len = std::min(kWindow, end - done);
        for (ExactFilter* filter : f)
            filter->Load(done, len);
        for (int64_t r = 0; r < len; r += kBlock) {
            for (int l = 0; l < L; ++l)
                f[l]->Sums(r, sums[l]);
            bool within = true;
            for (int l = 0; l < L; ++l)
                within &= f[l]->Finish(done, r, sums[l]);
            if (!within)
                return done + r + kBlock;
        }
        done += len;
        for (ExactFilter* filter : f)
            filter->Slide(len);
    }
    return done;
}

}  // namespace

TESSARO_AVX512 int64_t SynthesiseExactAvx512(int32_t* x, int64_t n, int K, const int32_t* rc)
{
    ExactFilter f;
    if (n < kBlock || !f.Start(x, n, K, rc))
        return 0;
    ExactFilter* const filters[1] = {&f};
    return RunExact(filters, n);
}

TESSARO_AVX512 int64_t SynthesiseExactPairAvx512(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1,
                                                 const int32_t* rc1, int64_t n)
{
    ExactFilter f0, f1;
    if (n < kBlock || !f0.Start(x0, n, K0, rc0) || !f1.Start(x1, n, K1, rc1))
        return 0;
    ExactFilter* const filters[2] = {&f0, &f1};
    return RunExact(filters, n);
}

#endif  // TESSARO_X86_KERNELS
