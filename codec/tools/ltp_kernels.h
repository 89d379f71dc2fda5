// The inner loops of the long-term prediction analysis (codec/tools/ltp.h),
// in a portable form and, on x86-64, an AVX2 form (ltp_avx2.cpp) and an
// AVX-512 form of the filter (ltp_avx512.cpp) that give the same results bit
// for bit. LtpKernels() holds the forms this processor
// runs, chosen once (codec/core/cpu_features.h). Encoder side only.
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"

struct LtpKernelTable {
    // Companding: c[i] = r[i] / (1 + sqrt(|r[i]|) / scale) for i = 0..n-1;
    // returns 0.1 + the sum of c[i]^2 over i = 0..energyCount-1, added in
    // increasing i (energyCount <= n).
    double (*compand)(const int32_t* r, int32_t n, double scale, double* c, int32_t energyCount);
    // The normal equations of the gains: for i = 0..count-1 in increasing i,
    // sum[k][l] += d[i + k] d[i + l] (l <= k) and rhs[k] += c[i] d[i + k],
    // k, l = 0..4, every sum starting from 0.
    void (*normalSums)(const double* d, const double* c, int32_t count, double sum[5][5], double rhs[5]);
    // The filter where every tap lies in the block: for i = 0..count-1,
    // out[i] = r[i] - ((64 + sum over k of tap[k] x[i + k]) >> 7), the sum in
    // 64 bits, the difference modulo 2^32 (x = r - lag - 2).
    void (*filter)(const int32_t* r, const int32_t* x, int32_t count, const int16_t tap[5], int32_t* out);
};

const LtpKernelTable& LtpKernels();

double LtpCompandScalar(const int32_t* r, int32_t n, double scale, double* c, int32_t energyCount);
void LtpNormalSumsScalar(const double* d, const double* c, int32_t count, double sum[5][5], double rhs[5]);
void LtpFilterScalar(const int32_t* r, const int32_t* x, int32_t count, const int16_t tap[5], int32_t* out);

#if TESSARO_X86_KERNELS
double LtpCompandAvx2(const int32_t* r, int32_t n, double scale, double* c, int32_t energyCount);
void LtpNormalSumsAvx2(const double* d, const double* c, int32_t count, double sum[5][5], double rhs[5]);
void LtpFilterAvx2(const int32_t* r, const int32_t* x, int32_t count, const int16_t tap[5], int32_t* out);
void LtpFilterAvx512(const int32_t* r, const int32_t* x, int32_t count, const int16_t tap[5], int32_t* out);
#endif
