// The AVX2 form of the synthesis filter (codec/decoder/synthesis_kernels.h).
#include "codec/decoder/synthesis_kernels.h"
#include "codec/decoder/synthesis_block_finish.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include <cstring>
#include <utility>

#include "codec/core/limits.h"

namespace {

// From this order on the vector forms beat the unrolled scalar filters.
constexpr int kAvx2MinOrder = 8;

// The filter one output at a time, with four 64-bit products per instruction
// (vpmuldq takes the low signed 32 bits of each 64-bit lane and gives the
// exact product); for the last outputs of a block that the blocked form
// leaves. The lane sums wrap modulo 2^64 like the scalar sum, so the result
// is identical bit for bit.
__attribute__((target("avx2"))) void SynthesiseAvx2(int32_t* x, const int32_t* e, int64_t n, int K,
                                                    const int32_t* rc)
{
    alignas(32) int64_t rc64[kMaxPredictionOrder + 1];
    for (int j = 0; j < K; ++j)
        rc64[j] = rc[j];
    const int k8 = K & ~7;
    const int k4 = K & ~3;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        int j = 0;
        for (; j < k8; j += 8) {
            const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)));
            const __m256i h1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + 4)));
            a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j)), h0));
            a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j + 4)), h1));
        }
        if (j < k4) {
            const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)));
            a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j)), h0));
            j += 4;
        }
        a0 = _mm256_add_epi64(a0, a1);
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1));
        uint64_t s = kSynthesisRound + static_cast<uint64_t>(_mm_cvtsi128_si64(s2)) +
                     static_cast<uint64_t>(_mm_extract_epi64(s2, 1));
        for (; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = FinishSample(e[i], s);
    }
}

// The filter in blocks of B (8 or 16) outputs, for orders of 8 and more.
// The sums of a block are taken "vertically": each coefficient, broadcast,
// multiplies the B samples it meets in the block's outputs, read straight
// from memory as 32-bit values (vpmuldq takes the even ones; the load one
// sample further gives the odd ones), so one pass over the coefficients
// serves B outputs. The block's own samples are still the residual at that
// time (the filter runs in place), so where a tap reaches into the block the
// sum holds rc * e; a short sequential pass replaces those terms by rc * x as
// the outputs are formed (it adds rc * (x - e)). Each output's sum equals the
// per-output sum modulo 2^64, so the results are identical bit for bit.
// Blocks of 8 keep the sequential pass short (28 terms a block); blocks of
// 16 load and broadcast less per product, which wins from order 256 on.
constexpr int kWideBlockOrder = 256;

// Accumulates coefficient c times the samples the outputs of one group of 8
// meet: even outputs from the load at the group's offset, odd ones from the
// load one sample further.
__attribute__((target("avx2"), always_inline)) inline void GroupTap(__m256i c, __m256i at0, __m256i at1, __m256i& even,
                                                                     __m256i& odd)
{
    even = _mm256_add_epi64(even, _mm256_mul_epi32(at0, c));
    odd = _mm256_add_epi64(odd, _mm256_mul_epi32(at1, c));
}

__attribute__((target("avx2"), always_inline)) inline __m256i LoadAt(const int32_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// Stores the sums of one group of 8 outputs (even and odd lanes) in order.
__attribute__((target("avx2"), always_inline)) inline void StoreGroup(__m256i even, __m256i odd, int64_t* sums)
{
    const __m256i lo = _mm256_unpacklo_epi64(even, odd);  // 0 1 | 4 5
    const __m256i hi = _mm256_unpackhi_epi64(even, odd);  // 2 3 | 6 7
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums + 4), _mm256_permute2x128_si256(lo, hi, 0x31));
}

// sums[m] = sum over j of rc[j] * b[m + j], m = 0..7 (b = the first output
// minus K). Taps in pairs on two sets of sums.
__attribute__((target("avx2"), always_inline)) inline void VerticalSums8(const int32_t* b, int K, const int32_t* rc,
                                                                          int64_t* sums)
{
    __m256i e0 = _mm256_setzero_si256(), o0 = _mm256_setzero_si256();
    __m256i e1 = _mm256_setzero_si256(), o1 = _mm256_setzero_si256();
    __m256i l0 = LoadAt(b);
    int j = 0;
    for (; j + 2 <= K; j += 2) {
        const __m256i l1 = LoadAt(b + j + 1);
        const __m256i l2 = LoadAt(b + j + 2);
        GroupTap(_mm256_set1_epi32(rc[j]), l0, l1, e0, o0);
        GroupTap(_mm256_set1_epi32(rc[j + 1]), l1, l2, e1, o1);
        l0 = l2;
    }
    if (j < K)
        GroupTap(_mm256_set1_epi32(rc[j]), l0, LoadAt(b + j + 1), e0, o0);
    StoreGroup(_mm256_add_epi64(e0, e1), _mm256_add_epi64(o0, o1), sums);
}

// The same for m = 0..15: two groups, each tap once.
__attribute__((target("avx2"), always_inline)) inline void VerticalSums16(const int32_t* b, int K, const int32_t* rc,
                                                                           int64_t* sums)
{
    __m256i e0 = _mm256_setzero_si256(), o0 = _mm256_setzero_si256();
    __m256i e8 = _mm256_setzero_si256(), o8 = _mm256_setzero_si256();
    __m256i l0 = LoadAt(b);
    __m256i l8 = LoadAt(b + 8);
    int j = 0;
    for (; j + 2 <= K; j += 2) {
        const __m256i l1 = LoadAt(b + j + 1);
        const __m256i l9 = LoadAt(b + j + 9);
        const __m256i l2 = LoadAt(b + j + 2);
        const __m256i l10 = LoadAt(b + j + 10);
        const __m256i c0 = _mm256_set1_epi32(rc[j]);
        const __m256i c1 = _mm256_set1_epi32(rc[j + 1]);
        GroupTap(c0, l0, l1, e0, o0);
        GroupTap(c0, l8, l9, e8, o8);
        GroupTap(c1, l1, l2, e0, o0);
        GroupTap(c1, l9, l10, e8, o8);
        l0 = l2;
        l8 = l10;
    }
    if (j < K) {
        const __m256i c0 = _mm256_set1_epi32(rc[j]);
        GroupTap(c0, l0, LoadAt(b + j + 1), e0, o0);
        GroupTap(c0, l8, LoadAt(b + j + 9), e8, o8);
    }
    StoreGroup(e0, o0, sums);
    StoreGroup(e8, o8, sums + 8);
}

// x[0..n-1] in place, blocks of B; the last n mod B outputs one by one.
template <int B>
__attribute__((target("avx2"))) void SynthesiseBlocked(int32_t* x, int64_t n, int K, const int32_t* rc)
{
    static_assert(B == 8 || B == 16);
    int32_t tail[B];
    for (int d = 1; d < B; ++d)
        tail[d] = rc[K - d];
    alignas(32) int64_t sums[B];
    int64_t i0 = 0;
    for (; i0 + B <= n; i0 += B) {
        if constexpr (B == 8)
            VerticalSums8(x + i0 - K, K, rc, sums);
        else
            VerticalSums16(x + i0 - K, K, rc, sums);
        FinishBlock<B>(x + i0, sums, tail, std::make_integer_sequence<int, B>{});
    }
    if (i0 < n)
        SynthesiseAvx2(x + i0, x + i0, n - i0, K, rc);
}

// Two filters in blocks of 8, a block of one and a block of the other in
// turn, so that each one's sequential pass overlaps the other's.
__attribute__((target("avx2"))) void SynthesiseBlockedPair(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1,
                                                           int K1, const int32_t* rc1, int64_t n)
{
    int32_t tail0[8], tail1[8];
    for (int d = 1; d < 8; ++d) {
        tail0[d] = rc0[K0 - d];
        tail1[d] = rc1[K1 - d];
    }
    alignas(32) int64_t sums0[8];
    alignas(32) int64_t sums1[8];
    int64_t i0 = 0;
    for (; i0 + 8 <= n; i0 += 8) {
        VerticalSums8(x0 + i0 - K0, K0, rc0, sums0);
        VerticalSums8(x1 + i0 - K1, K1, rc1, sums1);
        FinishBlock<8>(x0 + i0, sums0, tail0, std::make_integer_sequence<int, 8>{});
        FinishBlock<8>(x1 + i0, sums1, tail1, std::make_integer_sequence<int, 8>{});
    }
    if (i0 < n) {
        SynthesiseAvx2(x0 + i0, x0 + i0, n - i0, K0, rc0);
        SynthesiseAvx2(x1 + i0, x1 + i0, n - i0, K1, rc1);
    }
}

// In place, orders of 8 and more, in 64-bit integer lanes.
void SynthesiseIntegerAvx2(int32_t* x, int64_t n, int K, const int32_t* rc)
{
    if (K < kAvx2MinOrder)
        SynthesiseReversedPortable(x, x, n, K, rc);
    else if (K < kWideBlockOrder)
        SynthesiseBlocked<8>(x, n, K, rc);
    else
        SynthesiseBlocked<16>(x, n, K, rc);
}

// From this order on, processors with AVX-512 take the sums in doubles
// while they are exact (synthesis_avx512.cpp).
constexpr int kExactMinOrder = 16;

}  // namespace

void SynthesisePairAvx2(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1, const int32_t* rc1,
                        int64_t n)
{
    if (CpuHasAvx512() && K0 >= kExactMinOrder && K1 >= kExactMinOrder) {
        const int64_t done = SynthesiseExactPairAvx512(x0, K0, rc0, x1, K1, rc1, n);
        x0 += done;
        x1 += done;
        n -= done;
    }
    const auto blocked = [](int K) { return K >= kAvx2MinOrder && K < kWideBlockOrder; };
    if (!blocked(K0) || !blocked(K1)) {
        SynthesiseReversedAvx2(x0, x0, n, K0, rc0);
        SynthesiseReversedAvx2(x1, x1, n, K1, rc1);
        return;
    }
    SynthesiseBlockedPair(x0, K0, rc0, x1, K1, rc1, n);
}

void SynthesiseReversedAvx2(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    if (K < kAvx2MinOrder) {
        SynthesiseReversedPortable(x, e, n, K, rc);
        return;
    }
    if (x != e)
        std::memmove(x, e, static_cast<size_t>(n) * sizeof(int32_t));
    const int64_t done = CpuHasAvx512() && K >= kExactMinOrder ? SynthesiseExactAvx512(x, n, K, rc) : 0;
    SynthesiseIntegerAvx2(x + done, n - done, K, rc);
}

#endif  // TESSARO_X86_KERNELS
