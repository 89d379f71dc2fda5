// The AVX2 forms of the RLS-LMS kernels (codec/tools/rls_kernels.h).
#include "codec/tools/rls_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

namespace {

// AVX2 forms. Sums and products modulo 2^64 do not depend on the order of
// the terms, so the lanes give exactly the scalar results.
__attribute__((target("avx2"))) int64_t DotProductVector(const int32_t* h, const int32_t* w, int count) {
    __m256i a0 = _mm256_setzero_si256(), a1 = _mm256_setzero_si256();
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k)));
        const __m256i w0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k)));
        const __m256i h1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k + 4)));
        const __m256i w1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w + k + 4)));
        a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(h0, w0));
        a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(h1, w1));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(a0, a1));
    uint64_t acc = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    acc += static_cast<uint64_t>(DotProductScalar(h + k, w + k, count - k));
    return static_cast<int64_t>(acc);
}

// The 64-bit product u * h modulo 2^64 from 32-bit multiplies (AVX2 has no
// 64-bit one): lo(u) lo(h) + ((lo(u) hi(h) + hi(u) lo(h)) << 32); then the
// rounding, and bits 16..47 of the sum, which the logical shift leaves in the
// low half as the arithmetic one would.
__attribute__((target("avx2"))) inline __m256i LmsStepAvx2(__m256i h64, __m256i u) {
    const __m256i low = _mm256_mul_epu32(h64, u);
    const __m256i cross = _mm256_mullo_epi32(_mm256_shuffle_epi32(h64, 0xB1), u);
    const __m256i crossSum = _mm256_slli_epi64(_mm256_add_epi32(cross, _mm256_srli_epi64(cross, 32)), 32);
    const __m256i sum = _mm256_add_epi64(_mm256_add_epi64(low, crossSum), _mm256_set1_epi64x(32768));
    return _mm256_srli_epi64(sum, 16);
}

__attribute__((target("avx2"))) void LmsWeightUpdateVector(int32_t* w, const int32_t* h, int64_t u, int count) {
    const __m256i uv = _mm256_set1_epi64x(u);
    int k = 0;
    for (; k + 8 <= count; k += 8) {
        const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k)));
        const __m256i h1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + k + 4)));
        const __m256i r0 = LmsStepAvx2(h0, uv);
        const __m256i r1 = LmsStepAvx2(h1, uv);
        // Low halves in order k .. k + 7.
        const __m256 packed = _mm256_shuffle_ps(_mm256_castsi256_ps(r0), _mm256_castsi256_ps(r1), 0x88);
        const __m256i steps = _mm256_permute4x64_epi64(_mm256_castps_si256(packed), 0xD8);
        __m256i* wp = reinterpret_cast<__m256i*>(w + k);
        _mm256_storeu_si256(wp, _mm256_add_epi32(_mm256_loadu_si256(wp), steps));
    }
    LmsWeightUpdateScalar(w + k, h + k, u, count - k);
}

// AVX2 form for shifts 0..63: the arithmetic shift by 32 is the signed high
// half, which the signed 32x32 multiply reads from the low half after a
// logical shift; the products are exact and the sums wrap like the scalar ones.
__attribute__((target("avx2"))) int64_t ScaledRowProductVector(const int64_t* row, const int32_t* h, int R,
                                                               int sh) {
    const __m128i count = _mm_cvtsi32_si128(sh);
    const __m256i round = _mm256_set1_epi64x(int64_t{1} << 31);
    __m256i acc = _mm256_setzero_si256();
    int i = 0;
    for (; i + 4 <= R; i += 4) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
        const __m256i scaled = _mm256_srli_epi64(_mm256_add_epi64(_mm256_sll_epi64(p, count), round), 32);
        const __m256i hv = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i)));
        acc = _mm256_add_epi64(acc, _mm256_mul_epi32(scaled, hv));
    }
    alignas(32) uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
    uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    sum += static_cast<uint64_t>(ScaledRowProductScalar(row + i, h + i, R - i, sh));
    return static_cast<int64_t>(sum);
}

}  // namespace

int64_t DotProductAvx2(const int32_t* h, const int32_t* w, int count) {
    return count >= 8 ? DotProductVector(h, w, count) : DotProductScalar(h, w, count);
}

void LmsWeightUpdateAvx2(int32_t* w, const int32_t* h, int64_t u, int count) {
    if (count >= 8)
        LmsWeightUpdateVector(w, h, u, count);
    else
        LmsWeightUpdateScalar(w, h, u, count);
}

int64_t ScaledRowProductAvx2(const int64_t* row, const int32_t* h, int R, int sh) {
    if (R >= 4 && sh >= 0 && sh <= 63) return ScaledRowProductVector(row, h, R, sh);
    return ScaledRowProductScalar(row, h, R, sh);
}

#endif  // TESSARO_X86_KERNELS
