// The inner loops of the RLS-LMS cascade, in a portable form
// (rls_kernels.cpp) and, on x86-64, an AVX2 form (rls_kernels_avx2.cpp)
// with the same results bit for bit: sums and products modulo 2^64 do not
// depend on the order of their terms. ChooseRlsKernels() gives the forms
// this processor runs (codec/core/cpu_features.h).
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"

struct RlsKernelTable {
    // Sum of h[k] * w[k] over k < count, in wrapping 64-bit arithmetic.
    int64_t (*dotProduct)(const int32_t* h, const int32_t* w, int count);
    // w[k] += low 32 bits of ((u * h[k] + 32768) >> 16), products modulo 2^64.
    void (*lmsWeightUpdate)(int32_t* w, const int32_t* h, int64_t u, int count);
    // Sum over i < R of ((row[i] << sh) + 2^31) >> 32 times h[i], wrapping
    // (sh may be negative: a right shift).
    int64_t (*scaledRowProduct)(const int64_t* row, const int32_t* h, int R, int sh);
};

RlsKernelTable ChooseRlsKernels();

// The portable forms.
int64_t DotProductScalar(const int32_t* h, const int32_t* w, int count);
void LmsWeightUpdateScalar(int32_t* w, const int32_t* h, int64_t u, int count);
int64_t ScaledRowProductScalar(const int64_t* row, const int32_t* h, int R, int sh);

#if TESSARO_X86_KERNELS
// The AVX2 forms (callable only where CpuHasAvx2()); short runs and shifts
// outside 0..63 go to the portable forms.
int64_t DotProductAvx2(const int32_t* h, const int32_t* w, int count);
void LmsWeightUpdateAvx2(int32_t* w, const int32_t* h, int64_t u, int count);
int64_t ScaledRowProductAvx2(const int64_t* row, const int32_t* h, int R, int sh);
#endif
