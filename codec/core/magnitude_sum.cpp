/*
 * Adds up the absolute values of 32-bit integers in a 64-bit total. MagnitudeSum picks its form on
 * the first call and keeps it in a function-local static; the vector form hands the last 0 to 15
 * values to the scalar loop.
 */
#include "codec/core/magnitude_sum.h"

#if TESSARO_X86_KERNELS
#include <immintrin.h>
#endif

uint64_t MagnitudeSumScalar(const int32_t* r, int n) {
    uint64_t sum = 0;
    // Negated as unsigned because -INT32_MIN overflows int32_t: 0u - 0x80000000 is 2^31.
    for (int i = 0; i < n; ++i) sum += r[i] < 0 ? 0u - uint32_t(r[i]) : uint32_t(r[i]);
    return sum;
}

#if TESSARO_X86_KERNELS
// Sixteen magnitudes per pass (|INT32_MIN| is 2^31 as an unsigned lane),
// summed in 64-bit lanes: an integer sum, the same in any order.
__attribute__((target("avx512f"))) uint64_t MagnitudeSumAvx512(const int32_t* r, int n) {
    __m512i total = _mm512_setzero_si512();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m512i m = _mm512_maskz_abs_epi32(0xFFFF, _mm512_loadu_si512(r + i));
        // Zero-extended before adding: sign extension would turn the magnitude 2^31 negative.
        total = _mm512_add_epi64(total, _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, m, 0)));
        total = _mm512_add_epi64(total, _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, m, 1)));
    }
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, total);
    uint64_t sum = MagnitudeSumScalar(r + i, n - i);
    for (uint64_t lane : lanes) sum += lane;
    return sum;
}
#endif

uint64_t MagnitudeSum(const int32_t* r, int n) {
    using Form = uint64_t (*)(const int32_t*, int);
    static const Form form =
#if TESSARO_X86_KERNELS
        CpuHasAvx512() ? MagnitudeSumAvx512 :
#endif
                       MagnitudeSumScalar;
    return form(r, n);
}
