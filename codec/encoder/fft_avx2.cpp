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

// Four complex values: real parts, imaginary parts.
struct Complex4 {
    __m256d re, im;
};

__attribute__((target("avx2"))) inline Complex4 Load(const double* re, const double* im) {
    return Complex4{_mm256_loadu_pd(re), _mm256_loadu_pd(im)};
}

__attribute__((target("avx2"))) inline void Store(double* re, double* im, Complex4 v) {
    _mm256_storeu_pd(re, v.re);
    _mm256_storeu_pd(im, v.im);
}

// Four butterflies: t = b w (w = wc + i ws), sum = a + t, dif = a - t.
__attribute__((target("avx2"))) inline void Butterfly(Complex4 a, Complex4 b, const double* wc, const double* ws,
                                                      Complex4& sum, Complex4& dif) {
    const __m256d c = _mm256_loadu_pd(wc), s = _mm256_loadu_pd(ws);
    const __m256d tr = _mm256_sub_pd(_mm256_mul_pd(b.re, c), _mm256_mul_pd(b.im, s));
    const __m256d ti = _mm256_add_pd(_mm256_mul_pd(b.re, s), _mm256_mul_pd(b.im, c));
    sum = Complex4{_mm256_add_pd(a.re, tr), _mm256_add_pd(a.im, ti)};
    dif = Complex4{_mm256_sub_pd(a.re, tr), _mm256_sub_pd(a.im, ti)};
}

// Stage 1 on two pairs of neighbours: v0 + v1, v0 - v1, v2 + v3, v2 - v3.
__attribute__((target("avx2"))) inline __m256d PairSums(__m256d v) {
    const __m256d a = _mm256_permute_pd(v, 0x0);  // v0 v0 v2 v2
    const __m256d b = _mm256_permute_pd(v, 0xF);  // v1 v1 v3 v3
    return _mm256_blend_pd(_mm256_add_pd(a, b), _mm256_sub_pd(a, b), 0xA);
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
            Complex4 sum, dif;
            Butterfly(Load(ar + j, ai + j), Load(br + j, bi + j), wc + j, ws + j, sum, dif);
            Store(br + j, bi + j, dif);
            Store(ar + j, ai + j, sum);
        }
    }
}

// Four butterflies of each stage per pass: elements j .. j + 3 of the four
// quarters of a block of 4 half. The first stage pairs quarters 0, 1 and
// 2, 3 (twiddles w1[j]), the second quarters 0, 2 (w2[j]) and 1, 3
// (w2[j + half]); every butterfly is FftStageAvx2's.
__attribute__((target("avx2"))) void FftTwoStagesAvx2(double* re, double* im, size_t h, size_t half,
                                                      const double* wc1, const double* ws1, const double* wc2,
                                                      const double* ws2) {
    if (half < 4) {
        FftTwoStagesScalar(re, im, h, half, wc1, ws1, wc2, ws2);
        return;
    }
    for (size_t start = 0; start < h; start += 4 * half) {
        double* r[4];
        double* i[4];
        for (size_t q = 0; q < 4; ++q) {
            r[q] = re + start + q * half;
            i[q] = im + start + q * half;
        }
        for (size_t j = 0; j < half; j += 4) {
            Complex4 a0, a1, b2, b3, out[4];
            Butterfly(Load(r[0] + j, i[0] + j), Load(r[1] + j, i[1] + j), wc1 + j, ws1 + j, a0, a1);
            Butterfly(Load(r[2] + j, i[2] + j), Load(r[3] + j, i[3] + j), wc1 + j, ws1 + j, b2, b3);
            Butterfly(a0, b2, wc2 + j, ws2 + j, out[0], out[2]);
            Butterfly(a1, b3, wc2 + half + j, ws2 + half + j, out[1], out[3]);
            for (size_t q = 0; q < 4; ++q) Store(r[q] + j, i[q] + j, out[q]);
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

// Stages 1 and 2 on two groups of four elements per pass: stage 1 on the
// pairs of neighbours (sums in the even lanes, differences in the odd ones),
// stage 2 on the halves of each group, with the lanes regrouped so that the
// twiddles w0, w1 line up.
__attribute__((target("avx2"))) void FftFirstStagesAvx2(double* re, double* im, size_t h, const double* wc,
                                                        const double* ws) {
    if (h % 8 != 0) {
        FftFirstStagesScalar(re, im, h, wc, ws);
        return;
    }
    const __m256d c = _mm256_setr_pd(wc[0], wc[1], wc[0], wc[1]);
    const __m256d s = _mm256_setr_pd(ws[0], ws[1], ws[0], ws[1]);
    for (size_t q = 0; q < h; q += 8) {
        const __m256d r0 = PairSums(_mm256_loadu_pd(re + q)), r1 = PairSums(_mm256_loadu_pd(re + q + 4));
        const __m256d i0 = PairSums(_mm256_loadu_pd(im + q)), i1 = PairSums(_mm256_loadu_pd(im + q + 4));
        const __m256d ar = _mm256_permute2f128_pd(r0, r1, 0x20), br = _mm256_permute2f128_pd(r0, r1, 0x31);
        const __m256d ai = _mm256_permute2f128_pd(i0, i1, 0x20), bi = _mm256_permute2f128_pd(i0, i1, 0x31);
        __m256d tr, ti;
        const __m256d xr = br, xi = bi;
        tr = _mm256_sub_pd(_mm256_mul_pd(xr, c), _mm256_mul_pd(xi, s));
        ti = _mm256_add_pd(_mm256_mul_pd(xr, s), _mm256_mul_pd(xi, c));
        const __m256d sr = _mm256_add_pd(ar, tr), si = _mm256_add_pd(ai, ti);
        const __m256d dr = _mm256_sub_pd(ar, tr), di = _mm256_sub_pd(ai, ti);
        _mm256_storeu_pd(re + q, _mm256_permute2f128_pd(sr, dr, 0x20));
        _mm256_storeu_pd(re + q + 4, _mm256_permute2f128_pd(sr, dr, 0x31));
        _mm256_storeu_pd(im + q, _mm256_permute2f128_pd(si, di, 0x20));
        _mm256_storeu_pd(im + q + 4, _mm256_permute2f128_pd(si, di, 0x31));
    }
}

// Four bins per pass; the partners h - k .. h - k - 3 are loaded as one
// vector and reversed.
__attribute__((target("avx2"))) void FftSplitAvx2(const double* zr, const double* zi, size_t h,
                                                  const double* cosTab, const double* sinTab, size_t last,
                                                  double* re, double* im) {
    FftSplitBins(zr, zi, h, cosTab, sinTab, 0, 0, re, im);  // bin 0 pairs with itself
    size_t k = 1;
    const __m256d half = _mm256_set1_pd(0.5), minusHalf = _mm256_set1_pd(-0.5);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    for (; k + 3 <= last && k + 3 < h; k += 4) {
        const __m256d zkr = _mm256_loadu_pd(zr + k), zki = _mm256_loadu_pd(zi + k);
        const __m256d zcr = _mm256_permute4x64_pd(_mm256_loadu_pd(zr + h - k - 3), 0x1B);
        const __m256d zci = _mm256_xor_pd(_mm256_permute4x64_pd(_mm256_loadu_pd(zi + h - k - 3), 0x1B), signBit);
        const __m256d er = _mm256_mul_pd(half, _mm256_add_pd(zkr, zcr));
        const __m256d dr = _mm256_sub_pd(zkr, zcr), di = _mm256_sub_pd(zki, zci);
        const __m256d o_r = _mm256_mul_pd(half, di), oi = _mm256_mul_pd(minusHalf, dr);
        const __m256d wr = _mm256_loadu_pd(cosTab + k), wi = _mm256_loadu_pd(sinTab + k);
        _mm256_storeu_pd(re + k, _mm256_add_pd(er, _mm256_sub_pd(_mm256_mul_pd(o_r, wr), _mm256_mul_pd(oi, wi))));
        if (im) {
            const __m256d ei = _mm256_mul_pd(half, _mm256_add_pd(zki, zci));
            _mm256_storeu_pd(im + k, _mm256_add_pd(ei, _mm256_add_pd(_mm256_mul_pd(o_r, wi), _mm256_mul_pd(oi, wr))));
        }
    }
    // The rest (and bin h) one at a time.
    FftSplitBins(zr, zi, h, cosTab, sinTab, k, last, re, im);
}

#endif  // TESSARO_X86_KERNELS
