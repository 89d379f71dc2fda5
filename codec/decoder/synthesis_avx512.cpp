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
// and their residuals, then their outputs (25 KiB at order 1023).
constexpr int64_t kWindow = 2048;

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

}  // namespace

TESSARO_AVX512 int64_t SynthesiseExactAvx512(int32_t* x, int64_t n, int K, const int32_t* rc)
{
    if (K < kBlock || K > kMaxPredictionOrder || n < kBlock)
        return 0;
    uint64_t absSum = 0;  // at most 1023 * 2^31
    for (int j = 0; j < K; ++j)
        absSum += static_cast<uint64_t>(rc[j] < 0 ? -static_cast<int64_t>(rc[j]) : rc[j]);
    constexpr uint64_t kExact = uint64_t(1) << 53;
    const uint64_t limit = absSum == 0 ? kExact : kExact / absSum;
    if (MaxMagnitude(x - K, K + n) > limit)
        return 0;

    alignas(64) double drc[kMaxPredictionOrder];
    alignas(64) double window[kMaxPredictionOrder + kWindow];
    int32_t tail[kBlock];
    for (int d = 1; d < kBlock; ++d)
        tail[d] = rc[K - d];
    for (int j = 0; j < K; ++j)
        drc[j] = rc[j];
    ToDoubles(x - K, K, window);

    alignas(64) int64_t sums[kBlock];
    const int64_t end = n & ~int64_t(kBlock - 1);
    int64_t done = 0;
    while (done < end) {
        const int64_t len = std::min(kWindow, end - done);
        ToDoubles(x + done, len, window + K);
        for (int64_t r = 0; r < len; r += kBlock) {
            int32_t* out = x + done + r;
            VerticalSums(window + r, K, drc, sums);
            FinishBlock<kBlock>(out, sums, tail, std::make_integer_sequence<int, kBlock>{});
            if (MaxMagnitude(out, kBlock) > limit)
                return done + r + kBlock;
            ToDoubles(out, kBlock, window + K + r);
        }
        done += len;
        std::memmove(window, window + len, static_cast<size_t>(K) * sizeof(double));
    }
    return done;
}

#endif  // TESSARO_X86_KERNELS
