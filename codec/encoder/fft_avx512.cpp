// The AVX-512 forms of the FFT's input step (codec/encoder/fft_kernels.h).
#include "codec/encoder/fft_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

namespace {

// Sixteen places q per pass: the sources of zr[q] and zi[q] from i =
// rev[q], gathered (lanes whose source lies at or beyond `limit` get 0.0;
// SourceEven/SourceOdd give the indices of in[2i] and in[2i + 1]).
template <class Sources>
__attribute__((target("avx512f,avx512dq"))) void GatherInput(const double* in, size_t h, const uint32_t* rev,
                                                           Sources sources, double* zr, double* zi) {
    const __m512d zero = _mm512_setzero_pd();
    for (size_t q = 0; q < h; q += 16) {
        // Each pass loads sixteen entries of rev and stores sixteen values to both zr and zi, with
        // no tail loop, so an h that is not a multiple of 16 would run past the ends of all three
        // arrays.
        const __m512i i = _mm512_loadu_si512(rev + q);
        __m512i even, odd;
        __mmask16 evenOk, oddOk;
        sources(i, even, odd, evenOk, oddOk);
        // A gather of eight doubles takes eight 32-bit indices, so the sixteen indices are split
        // into halves, and the matching mask halves are the low byte and the byte shifted down by
        // 8.
        const __m256i evenLo = _mm512_extracti32x8_epi32(even, 0), evenHi = _mm512_extracti32x8_epi32(even, 1);
        const __m256i oddLo = _mm512_extracti32x8_epi32(odd, 0), oddHi = _mm512_extracti32x8_epi32(odd, 1);
        // A lane whose mask bit is clear takes its value from zero and does not touch memory, so
        // its index may point beyond the input.
        _mm512_storeu_pd(zr + q, _mm512_mask_i32gather_pd(zero, __mmask8(evenOk), evenLo, in, 8));
        _mm512_storeu_pd(zr + q + 8, _mm512_mask_i32gather_pd(zero, __mmask8(evenOk >> 8), evenHi, in, 8));
        _mm512_storeu_pd(zi + q, _mm512_mask_i32gather_pd(zero, __mmask8(oddOk), oddLo, in, 8));
        _mm512_storeu_pd(zi + q + 8, _mm512_mask_i32gather_pd(zero, __mmask8(oddOk >> 8), oddHi, in, 8));
    }
}

}  // namespace

__attribute__((target("avx512f,avx512dq"))) void FftLoadPaddedAvx512(const double* x, size_t n, size_t h,
                                                                    const uint32_t* rev, double* zr, double* zi) {
    const __m512i limit = _mm512_set1_epi32(static_cast<int>(n));
    const __m512i one = _mm512_set1_epi32(1);
    GatherInput(x, h, rev,
                [&](__m512i i, __m512i& even, __m512i& odd, __mmask16& evenOk, __mmask16& oddOk)
                    __attribute__((target("avx512f"))) {
                    even = _mm512_add_epi32(i, i);
                    odd = _mm512_add_epi32(even, one);
                    // The two halves of a pair are tested separately because an odd n ends inside
                    // a pair: with n = 5, i = 2 gives x[4] for zr but 0.0 for zi, as index 5 is
                    // not below the limit.
                    evenOk = _mm512_cmplt_epu32_mask(even, limit);
                    oddOk = _mm512_cmplt_epu32_mask(odd, limit);
                },
                zr, zi);
}

__attribute__((target("avx512f,avx512dq"))) void FftLoadEvenAvx512(const double* p, size_t h, const uint32_t* rev,
                                                                  double* zr, double* zi) {
    const __m512i quarter = _mm512_set1_epi32(static_cast<int>(h / 2));
    const __m512i M = _mm512_set1_epi32(static_cast<int>(2 * h));
    const __m512i one = _mm512_set1_epi32(1);
    GatherInput(p, h, rev,
                [&](__m512i i, __m512i& even, __m512i& odd, __mmask16& evenOk, __mmask16& oddOk)
                    __attribute__((target("avx512f"))) {
                    // in[j] = p[j] for j <= h, p[M - j] above.
                    const __m512i j = _mm512_add_epi32(i, i);
                    // i < h / 2 means 2i < h, and as h is even, 2i + 1 stays below h too, so one
                    // mask serves both halves of the pair.
                    const __mmask16 low = _mm512_cmplt_epu32_mask(i, quarter);
                    const __m512i mirrored = _mm512_sub_epi32(M, j);
                    // The blend takes its last operand where the mask bit is set. With h = 16, i =
                    // 7 reads p[14] and p[15], i = 8 reads p[16] and p[15], and i = 15 reads p[2]
                    // and p[1].
                    even = _mm512_mask_blend_epi32(low, mirrored, j);
                    odd = _mm512_mask_blend_epi32(low, _mm512_sub_epi32(mirrored, one), _mm512_add_epi32(j, one));
                    // Both index forms stay within 0..h, so no lane needs zeroing, but p must hold
                    // h + 1 values.
                    evenOk = 0xFFFF;
                    oddOk = 0xFFFF;
                },
                zr, zi);
}

#endif  // TESSARO_X86_KERNELS
