// The AVX2 forms of the FFT stages (codec/encoder/fft_kernels.h): four
// butterflies per pass, each lane doing the portable form's operations.
#include "codec/encoder/fft_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

namespace {

// t = b w for four butterflies j .. j + 3.
__attribute__((target("avx2"))) inline void Twiddle(const double* br, const double* bi, const double* wc,
                                                    const double* ws, __m256d& tr, __m256d& ti) {
    const __m256d c = _mm256_loadu_pd(wc), s = _mm256_loadu_pd(ws);
    const __m256d xr = _mm256_loadu_pd(br), xi = _mm256_loadu_pd(bi);
    tr = _mm256_sub_pd(_mm256_mul_pd(xr, c), _mm256_mul_pd(xi, s));
    ti = _mm256_add_pd(_mm256_mul_pd(xr, s), _mm256_mul_pd(xi, c));
}

}  // namespace

__attribute__((target("avx2"))) void FftStageAvx2(double* re, double* im, size_t h, size_t half,
                                                  const double* wc, const double* ws) {
    if (half < 4) {
        FftStageScalar(re, im, h, half, wc, ws);
        return;
    }
    for (size_t start = 0; start < h; start += 2 * half) {
        double* ar = re + start;
        double* ai = im + start;
        double* br = ar + half;
        double* bi = ai + half;
        for (size_t j = 0; j < half; j += 4) {
            __m256d tr, ti;
            Twiddle(br + j, bi + j, wc + j, ws + j, tr, ti);
            const __m256d xr = _mm256_loadu_pd(ar + j), xi = _mm256_loadu_pd(ai + j);
            _mm256_storeu_pd(br + j, _mm256_sub_pd(xr, tr));
            _mm256_storeu_pd(bi + j, _mm256_sub_pd(xi, ti));
            _mm256_storeu_pd(ar + j, _mm256_add_pd(xr, tr));
            _mm256_storeu_pd(ai + j, _mm256_add_pd(xi, ti));
        }
    }
}

__attribute__((target("avx2"))) void FftHalfStageAvx2(double* re, double* im, size_t h, size_t half,
                                                      const double* wc, const double* ws, size_t first,
                                                      size_t count, bool plus) {
    const size_t vec = count & ~size_t(3);
    for (size_t start = 0; start < h; start += 2 * half) {
        double* ar = re + start + first;
        double* ai = im + start + first;
        double* br = ar + half;
        double* bi = ai + half;
        double* outR = plus ? ar : br;
        double* outI = plus ? ai : bi;
        for (size_t j = 0; j < vec; j += 4) {
            __m256d tr, ti;
            Twiddle(br + j, bi + j, wc + first + j, ws + first + j, tr, ti);
            const __m256d xr = _mm256_loadu_pd(ar + j), xi = _mm256_loadu_pd(ai + j);
            _mm256_storeu_pd(outR + j, plus ? _mm256_add_pd(xr, tr) : _mm256_sub_pd(xr, tr));
            _mm256_storeu_pd(outI + j, plus ? _mm256_add_pd(xi, ti) : _mm256_sub_pd(xi, ti));
        }
    }
    if (vec < count)
        FftHalfStageScalar(re, im, h, half, wc, ws, first + vec, count - vec, plus);
}

#endif  // TESSARO_X86_KERNELS
