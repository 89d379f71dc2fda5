// Sum of the magnitudes |r[i]| of n 32-bit residuals (n >= 0), as an
// unsigned 64-bit integer (|INT32_MIN| counts 2^31). Integer sums are the
// same in any order, so every form gives the plain loop's result. The Rice
// parameter estimate and the long-term prediction's mean use it. There is a
// portable form and, on x86-64, an AVX-512 form (sixteen magnitudes per
// pass); MagnitudeSum runs the best one this processor supports
// (codec/core/cpu_features.h).
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"

uint64_t MagnitudeSum(const int32_t* r, int n);

uint64_t MagnitudeSumScalar(const int32_t* r, int n);
#if TESSARO_X86_KERNELS
uint64_t MagnitudeSumAvx512(const int32_t* r, int n);
#endif
