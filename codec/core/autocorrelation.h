// Autocorrelation lags of a sequence of doubles, r[t] = sum over n = t..N-1
// of x[n] x[n - t], each lag summed in ascending n from 0.0, so that every
// form gives the plain loop's result bit for bit. The linear-prediction
// analysis and the long-term prediction's lag search use it. There is a
// portable form and, on x86-64, an AVX2 form (autocorrelation_avx2.cpp) and
// an AVX-512 form (autocorrelation_avx512.cpp, 64 lags per pass, the rest
// through the AVX2 form); AutocorrelationLags runs the best one this
// processor supports (codec/core/cpu_features.h).
#pragma once

#include "codec/core/cpu_features.h"

// r[t] for t = first..last (first >= 0, last < N).
void AutocorrelationLags(const double* x, int N, int first, int last, double* r);

void AutocorrelationLagsScalar(const double* x, int N, int first, int last, double* r);
#if TESSARO_X86_KERNELS
void AutocorrelationLagsAvx2(const double* x, int N, int first, int last, double* r);
void AutocorrelationLagsAvx512(const double* x, int N, int first, int last, double* r);
#endif
