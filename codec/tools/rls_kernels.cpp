/*
 * Portable loops that also finish the leftover elements of the AVX2 forms, so a change of rounding
 * or wrapping here must be matched there.
 */
#include "codec/tools/rls_kernels.h"

#include "codec/tools/rls_shift.h"

using namespace rlslms;

int64_t DotProductScalar(const int32_t* h, const int32_t* w, int count) {
    uint64_t acc = 0;
    for (int k = 0; k < count; ++k) {
        // Two products of 2^62 already overflow int64_t, so the sum is unsigned, where wrapping is
        // defined.
        acc += static_cast<uint64_t>(static_cast<int64_t>(h[k]) * w[k]);
    }
    return static_cast<int64_t>(acc);
}

void LmsWeightUpdateScalar(int32_t* w, const int32_t* h, int64_t u, int count) {
    for (int k = 0; k < count; ++k) {
        w[k] = Add32(w[k], Wrap32(Add64(Mul64(u, h[k]), 32768) >> 16));
    }
}

int64_t ScaledRowProductScalar(const int64_t* row, const int32_t* h, int R, int sh) {
    uint64_t acc = 0;
    for (int i = 0; i < R; ++i) {
        // Rounds to nearest: a shifted entry of 3 * 2^31, or 1.5 units of 2^32, gives 2.
        const int64_t scaled = Add64(ShiftLeft64(row[i], sh), int64_t{1} << 31) >> 32;
        acc += static_cast<uint64_t>(Mul64(scaled, h[i]));
    }
    return static_cast<int64_t>(acc);
}

RlsKernelTable ChooseRlsKernels() {
#if TESSARO_X86_KERNELS
    if (CpuHasAvx2()) return {DotProductAvx2, LmsWeightUpdateAvx2, ScaledRowProductAvx2};
#endif
    return {DotProductScalar, LmsWeightUpdateScalar, ScaledRowProductScalar};
}
