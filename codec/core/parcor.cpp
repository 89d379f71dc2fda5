/*
 * Turns quantised reflection indices into Q20 values and folds them, one order at a time, into
 * direct-form prediction coefficients. ParcorToLpc runs the step chosen by ParcorStepKernel, and
 * ParcorToLpcStepFrom is the scalar arithmetic that the vector step also finishes with.
 * OptOrderWidth is separate integer arithmetic for a field width.
 */
#include "codec/core/parcor.h"

#include "codec/core/parcor_kernels.h"

namespace {

struct GammaTable {
    int32_t v[128];
    constexpr GammaTable() : v() {
        for (int i = 0; i < 128; ++i) {
            const int32_t t = 2 * i + 1;
            // i = 0 gives 32 - 2^20 = -1048544, i = 127 gives 32 * 255^2 - 2^20 = 1032224.
            v[i] = 32 * t * t - (1 << 20);
        }
    }
};

constexpr GammaTable kGamma;

}  // namespace

int32_t ParcorGamma(int32_t q) {
    if (q < -64) q = -64;
    if (q > 63) q = 63;
    return kGamma.v[q + 64];
}

int32_t ParcorFromIndex(int m, int32_t q) {
    if (m == 1) return ParcorGamma(q);
    if (m == 2) return -ParcorGamma(q);
    // q * 2^14 written as a multiplication: q may be negative.
    return q * (1 << 14) + (1 << 13);
}

void IndicesToParcor(const int32_t* q, int K, int32_t* par) {
    for (int m = 1; m <= K; ++m) par[m - 1] = ParcorFromIndex(m, q[m - 1]);
}

int ParcorToLpcStepFrom(int32_t parM, int m, int32_t* cof, int first) {
    const int64_t p = parM;
    const int64_t round = int64_t(1) << (kCoefPrecision - 1);
    for (int i = first; i <= m / 2; ++i) {
        // Both old values are read first, since each update needs the other's value from before
        // the step.
        const int64_t u = cof[i - 1];
        const int64_t v = cof[m - i - 1];
        const int64_t nu = u + ((round + p * v) >> kCoefPrecision);
        const int64_t nv = v + ((round + p * u) >> kCoefPrecision);
        // Tested before either store, so a failing pair keeps its old values.
        if (nu < INT32_MIN || nu > INT32_MAX || nv < INT32_MIN || nv > INT32_MAX) return 1;
        // For i == m - i both address one coefficient; the value from u wins.
        cof[m - i - 1] = static_cast<int32_t>(nv);
        cof[i - 1] = static_cast<int32_t>(nu);
    }
    cof[m - 1] = parM;
    return 0;
}

int ParcorToLpcStep(int32_t parM, int m, int32_t* cof) {
    return ParcorToLpcStepFrom(parM, m, cof, 1);
}

ParcorStepFilter ParcorStepKernel() {
#if TESSARO_X86_KERNELS
    static const ParcorStepFilter kernel = CpuHasAvx2() ? ParcorToLpcStepAvx2 : ParcorToLpcStep;
#else
    static const ParcorStepFilter kernel = ParcorToLpcStep;
#endif
    return kernel;
}

int ParcorToLpc(const int32_t* par, int K, int32_t* cof) {
    const ParcorStepFilter step = ParcorStepKernel();
    // Orders must ascend: step m builds on the m - 1 coefficients left by the step before.
    for (int m = 1; m <= K; ++m) {
        if (step(par[m - 1], m, cof) != 0) return 1;
    }
    return 0;
}

namespace {
int CeilLog2(int64_t x) {
    int i = 0;
    while ((int64_t(1) << i) < x) ++i;
    return i;
}
}  // namespace

int OptOrderWidth(int maxOrder, int N) {
    // For maxOrder 10, b1 is 4; N = 32 gives b2 = 2 and width 2, N = 4096 gives b2 = 9 and width
    // 4.
    const int b1 = CeilLog2(int64_t(maxOrder) + 1);
    int b2 = 1;
    if (N >= 8) {
        b2 = CeilLog2(N >> 3);
        if (b2 < 1) b2 = 1;
    }
    return b1 < b2 ? b1 : b2;
}
