// The AVX-512 form of the long-term prediction filter (codec/tools/ltp_kernels.h).
#include "codec/tools/ltp_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

// Sixteen outputs per pass in two registers of eight 64-bit sums, as the
// AVX2 form does with four: each tap's samples sign-extended to 64 bits and
// multiplied as signed 32-bit values (vpmuldq), so the sums are the scalar
// form's; vpmovqd keeps the low 32 bits of each shifted sum, which a logical
// shift gives as well as an arithmetic one. (The zero-masked forms with
// every lane set are the plain instructions; GCC 12 warns about the plain
// intrinsics' placeholder operand.)
__attribute__((target("avx512f"))) void LtpFilterAvx512(const int32_t* r, const int32_t* x, int32_t count,
                                                       const int16_t tap[5], int32_t* out)
{
    __m512i t[5];
    for (int k = 0; k < 5; ++k)
        t[k] = _mm512_set1_epi64(tap[k]);
    const __m512i round = _mm512_set1_epi64(64);
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        __m512i s0 = round, s1 = round;
        for (int k = 0; k < 5; ++k) {
            const __m512i a = _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + k)));
            const __m512i b =
                _mm512_maskz_cvtepi32_epi64(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + i + k + 8)));
            s0 = _mm512_add_epi64(s0, _mm512_maskz_mul_epi32(0xFF, a, t[k]));
            s1 = _mm512_add_epi64(s1, _mm512_maskz_mul_epi32(0xFF, b, t[k]));
        }
        const __m256i v0 = _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_srli_epi64(0xFF, s0, 7));
        const __m256i v1 = _mm512_maskz_cvtepi64_epi32(0xFF, _mm512_maskz_srli_epi64(0xFF, s1, 7));
        const __m256i in0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
        const __m256i in1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i + 8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(in0, v0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 8), _mm256_sub_epi32(in1, v1));
    }
    if (i < count)
        LtpFilterAvx2(r + i, x + i, count - i, tap, out + i);
}

#endif  // TESSARO_X86_KERNELS
