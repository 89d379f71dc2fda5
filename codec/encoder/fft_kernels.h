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

#include "codec/core/cpu_features.h"

struct FftKernelTable {
    // Every butterfly of the stage (half >= 4 for the AVX2 form's benefit;
    // any half >= 1 works in both forms).
    void (*stage)(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
    // Butterflies j = first .. first + count - 1 of every block, writing only
    // the sum (plus) or only the difference (element j + half).
    void (*halfStage)(double* re, double* im, size_t h, size_t half, const double* wc,
                      const double* ws, size_t first, size_t count, bool plus);
};

const FftKernelTable& FftKernels();

void FftStageScalar(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
void FftHalfStageScalar(double* re, double* im, size_t h, size_t half, const double* wc,
                        const double* ws, size_t first, size_t count, bool plus);

#if TESSARO_X86_KERNELS
void FftStageAvx2(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws);
void FftHalfStageAvx2(double* re, double* im, size_t h, size_t half, const double* wc,
                      const double* ws, size_t first, size_t count, bool plus);
#endif
