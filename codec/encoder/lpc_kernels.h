// The inner loops of the linear-prediction analysis, in a portable form and,
// on x86-64, an AVX2 form (lpc_analysis_avx2.cpp) and an AVX-512 form of the
// filter (lpc_analysis_avx512.cpp) that give the same results bit for bit. LpcKernels() holds the forms this processor runs,
// chosen once (codec/core/cpu_features.h).
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"

struct LpcKernelTable {
    // e[n] = x[n] + ((sum over j of rev[j] x[n - K + j] + 2^19) >> 20) for
    // n = 0..N-1, the products summed modulo 2^64; x has K samples of
    // history in front.
    void (*filterBlock)(const int32_t* x, int N, int K, const int32_t* rev, int32_t* e);
    // Step m (>= 1) of the Levinson-Durbin recursion with its coefficient km:
    // a[m] = km and (a[i], a[m - i]) = (a[i] + km a[m - i], a[m - i] + km a[i])
    // for i = 1..m/2; returns the next step's sum over i = 1..m of
    // r[m + 1 - i] a[i] in four partial sums s0..s3 of the i with
    // i mod 4 = 1, 2, 3, 0, each in ascending i (terms after the last full
    // group of four go to s0), as (s0 + s1) + (s2 + s3).
    double (*levinsonStep)(double* a, const double* r, int m, double km);
    // levinsonStep of four independent recursions at once: a and r hold
    // them interleaved (entry i of lane l at 4 i + l), km[l] is lane l's
    // coefficient and dot[l] receives its next sum.
    void (*levinsonStepLanes)(double* a, const double* r, int m, const double* km, double* dot);
    // out[n] = w[n] * double(x[n]) for n = 0..N-1.
    void (*windowed)(const double* w, const int32_t* x, int N, double* out);
    // Whether x[0..N-1] (N >= 1) all equal x[0]; *bits receives the OR of them all.
    bool (*scan)(const int32_t* x, int N, uint32_t* bits);
};

const LpcKernelTable& LpcKernels();

// The portable forms.
void FilterBlockScalar(const int32_t* x, int N, int K, const int32_t* rev, int32_t* e);
double LevinsonStepScalar(double* a, const double* r, int m, double km);
void LevinsonStepLanesScalar(double* a, const double* r, int m, const double* km, double* dot);
void WindowedScalar(const double* w, const int32_t* x, int N, double* out);
bool ScanScalar(const int32_t* x, int N, uint32_t* bits);

#if TESSARO_X86_KERNELS
// The AVX2 forms (callable only where CpuHasAvx2()).
void FilterBlockAvx2(const int32_t* x, int N, int K, const int32_t* rev, int32_t* e);
double LevinsonStepAvx2(double* a, const double* r, int m, double km);
void LevinsonStepLanesAvx2(double* a, const double* r, int m, const double* km, double* dot);
// The AVX-512 forms (callable only where CpuHasAvx512()).
void FilterBlockAvx512(const int32_t* x, int N, int K, const int32_t* rev, int32_t* e);
void WindowedAvx512(const double* w, const int32_t* x, int N, double* out);
bool ScanAvx512(const int32_t* x, int N, uint32_t* bits);
#endif
