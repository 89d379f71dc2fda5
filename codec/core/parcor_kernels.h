// The step of the PARCOR to direct-form conversion (codec/core/parcor.h) in
// a portable form and, on x86-64, an AVX2 form (parcor_avx2.cpp) with the
// same coefficients and the same overflow status. ParcorStepKernel() is the
// form this processor runs, chosen once (codec/core/cpu_features.h).
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"

// ParcorToLpcStep's contract: extends cof[0..m-2] to order m with parM;
// 0, or 1 on overflow (the pairs before the failing one updated, the
// failing pair and cof[m - 1] untouched).
using ParcorStepFilter = int (*)(int32_t parM, int m, int32_t* cof);

ParcorStepFilter ParcorStepKernel();

// The portable step from pair `first` on (pairs 1 .. first - 1 already
// updated): ParcorToLpcStep is ParcorToLpcStepFrom(parM, m, cof, 1).
int ParcorToLpcStepFrom(int32_t parM, int m, int32_t* cof, int first);

#if TESSARO_X86_KERNELS
// Four pairs at a time where their coefficients lie apart, the pairs near
// the middle one by one (callable only where CpuHasAvx2()).
int ParcorToLpcStepAvx2(int32_t parM, int m, int32_t* cof);
#endif
