// The butterfly stages of the encoder's FFT (codec/encoder/fft.h), in a
// portable form and, on x86-64, an AVX2 form (fft_avx2.cpp) that gives the
// same results bit for bit. FftKernels() holds the forms this processor runs,
// chosen once (codec/core/cpu_features.h).
//
// A stage of half-length `half` works on blocks of 2 half elements of re/im
// (h elements in all, h a multiple of 2 half): the butterfly j of a block
// takes a = element j and b = element j + half, forms t = b w with
// w = wc[j] + i ws[j] as (b.re wc - b.im ws, b.re ws + b.im wc) and writes
// a + t to element j and a - t to element j + half.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/cpu_features.h"

struct FftKernelTable {
    // Every butterfly of the stage (half >= 4 for the AVX2 form's benefit;
    // any half >= 1 works in both forms).
    void (*stage)(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
    // The stages of half-lengths half and 2 half (h a multiple of 4 half)
    // in one pass over the data, each butterfly with the operations of its
    // stage: the same values as the two stages one after the other.
    void (*twoStages)(double* re, double* im, size_t h, size_t half, const double* wc1, const double* ws1,
                      const double* wc2, const double* ws2);
    // Butterflies j = first .. first + count - 1 of every block, writing only
    // the sum (plus) or only the difference (element j + half).
    void (*halfStage)(double* re, double* im, size_t h, size_t half, const double* wc,
                      const double* ws, size_t first, size_t count, bool plus);
    // The first two stages (h >= 4, a multiple of 4): half-length 1 with
    // twiddle 1 (a + b and a - b, no multiplication), then half-length 2
    // with wc[0..1], ws[0..1].
    void (*firstStages)(double* re, double* im, size_t h, const double* wc, const double* ws);
    // The split of the complex transform z of length h into the real
    // transform's bins k = 0..last (last <= h): with a = k (0 for k = h),
    // b = h - k (0 for k = 0), zc = conj z[b]: E = (z[a] + zc) / 2,
    // O = (z[a] - zc) / (2i) formed as (0.5 di, -0.5 dr), bin k =
    // E + O (cosTab[k] + i sinTab[k]); the imaginary parts only when im is
    // not nullptr.
    void (*split)(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                  size_t last, double* re, double* im);
};

const FftKernelTable& FftKernels();

void FftStageScalar(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
void FftTwoStagesScalar(double* re, double* im, size_t h, size_t half, const double* wc1, const double* ws1,
                        const double* wc2, const double* ws2);
void FftHalfStageScalar(double* re, double* im, size_t h, size_t half, const double* wc,
                        const double* ws, size_t first, size_t count, bool plus);
void FftFirstStagesScalar(double* re, double* im, size_t h, const double* wc, const double* ws);
// Stage 1 alone (half-length 1, twiddle 1).
void FftPairStage(double* re, double* im, size_t h);
// Bins first..last of the split, one at a time.
void FftSplitBins(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                  size_t first, size_t last, double* re, double* im);
void FftSplitScalar(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                    size_t last, double* re, double* im);

#if TESSARO_X86_KERNELS
// The inputs of the butterflies in bit-reversed order, gathered: zr[q] and
// zi[q] from pair i = rev[q] (rev is the bit reversal of length h, its own
// inverse; h a multiple of 16), callable only where CpuHasAvx512().
// Padded: in = x[0..n-1] then zeros. Even: in[j] = p[j] for j <= h, p[2h - j] above.
void FftLoadPaddedAvx512(const double* x, size_t n, size_t h, const uint32_t* rev, double* zr, double* zi);
void FftLoadEvenAvx512(const double* p, size_t h, const uint32_t* rev, double* zr, double* zi);
void FftStageAvx2(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
void FftTwoStagesAvx2(double* re, double* im, size_t h, size_t half, const double* wc1, const double* ws1,
                      const double* wc2, const double* ws2);
void FftHalfStageAvx2(double* re, double* im, size_t h, size_t half, const double* wc,
                      const double* ws, size_t first, size_t count, bool plus);
void FftFirstStagesAvx2(double* re, double* im, size_t h, const double* wc, const double* ws);
void FftSplitAvx2(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                  size_t last, double* re, double* im);
#endif
