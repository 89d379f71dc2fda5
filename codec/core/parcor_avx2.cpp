// The AVX2 form of the conversion step (codec/core/parcor_kernels.h).
#include "codec/core/parcor_kernels.h"

#include "codec/core/parcor.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

namespace {

constexpr int kLanes = 4;

// floor(v / 2^kCoefPrecision) of signed 64-bit lanes: AVX2 has no
// arithmetic 64-bit shift, so the lanes are moved to unsigned by adding 2^63
// (a flip of the top bit), shifted, and moved back.
__attribute__((target("avx2"), always_inline)) inline __m256i ShiftCoef(__m256i v)
{
    const __m256i top = _mm256_set1_epi64x(INT64_MIN);
    const __m256i back = _mm256_set1_epi64x(int64_t(1) << (63 - kCoefPrecision));
    return _mm256_sub_epi64(_mm256_srli_epi64(_mm256_xor_si256(v, top), kCoefPrecision), back);
}

// u + ((round + p * v) >> kCoefPrecision) for four pairs, as 64-bit lanes
// (exact: |p * v| < 2^62).
__attribute__((target("avx2"), always_inline)) inline __m256i Updated(__m256i u, __m256i v, __m256i p,
                                                                       __m256i round)
{
    return _mm256_add_epi64(u, ShiftCoef(_mm256_add_epi64(round, _mm256_mul_epi32(p, v))));
}

// Lanes that leave the signed 32-bit range.
__attribute__((target("avx2"), always_inline)) inline int Outside(__m256i r)
{
    const __m256i lo = _mm256_set1_epi64x(INT32_MIN);
    const __m256i hi = _mm256_set1_epi64x(INT32_MAX);
    const __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi64(lo, r), _mm256_cmpgt_epi64(r, hi));
    return _mm256_movemask_epi8(bad);
}

// The low 32 bits of four 64-bit lanes, in order.
__attribute__((target("avx2"), always_inline)) inline __m128i Narrow(__m256i r)
{
    const __m256i packed = _mm256_permutevar8x32_epi32(r, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    return _mm256_castsi256_si128(packed);
}

}  // namespace

__attribute__((target("avx2"))) int ParcorToLpcStepAvx2(int32_t parM, int m, int32_t* cof)
{
    const __m256i p = _mm256_set1_epi64x(parM);
    const __m256i round = _mm256_set1_epi64x(int64_t(1) << (kCoefPrecision - 1));
    // Pairs i .. i + 3 read and write cof[i - 1 .. i + 2] and, reversed,
    // cof[m - i - 4 .. m - i - 1]; the two runs lie apart while i + 2 <
    // m - i - 4. Each pair is one element of each run, so groups are
    // independent: a group that overflows is left to the scalar step, which
    // goes on from its first pair exactly as the whole scalar step would.
    int i = 1;
    for (; 2 * i + 6 < m; i += kLanes) {
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cof + i - 1));
        const __m128i backRaw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cof + m - i - 4));
        const __m128i back = _mm_shuffle_epi32(backRaw, _MM_SHUFFLE(0, 1, 2, 3));  // cof[m - i - 1] first
        const __m256i u = _mm256_cvtepi32_epi64(front);
        const __m256i v = _mm256_cvtepi32_epi64(back);
        const __m256i nu = Updated(u, v, p, round);
        const __m256i nv = Updated(v, u, p, round);
        if ((Outside(nu) | Outside(nv)) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cof + i - 1), Narrow(nu));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cof + m - i - 4),
                         _mm_shuffle_epi32(Narrow(nv), _MM_SHUFFLE(0, 1, 2, 3)));
    }
    return ParcorToLpcStepFrom(parM, m, cof, i);
}

#endif  // TESSARO_X86_KERNELS
