// The AVX2 form of the autocorrelation lags (codec/core/autocorrelation.h).
#include "codec/core/autocorrelation.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

namespace {

// AVX2 form: 4 * G lags per pass in G registers (G = 4 measured best). The lanes of a load of
// x[n-t-3 .. n-t] are the terms of lags t+3 .. t; the first products of each
// lag (n < t + 4G - 1) are summed first and seed the lanes, and
// multiplication and addition stay separate instructions, so every lag is
// the same sum in the same order as in the scalar form.
template <int G>
__attribute__((target("avx2"))) inline void LagGroupAvx2(const double* x, int N, int t, double* out) {
    constexpr int L = 4 * G;
    double head[L] = {};
    for (int n = t; n < t + L - 1; ++n)
        for (int l = 0; l <= n - t; ++l) head[l] += x[n] * x[n - t - l];
    __m256d acc[G];
    for (int g = 0; g < G; ++g)
        acc[g] = _mm256_setr_pd(head[4 * g + 3], head[4 * g + 2], head[4 * g + 1], head[4 * g]);
    for (int n = t + L - 1; n < N; ++n) {
        const __m256d v = _mm256_set1_pd(x[n]);
#pragma GCC unroll 4
        for (int g = 0; g < G; ++g)
            acc[g] = _mm256_add_pd(acc[g], _mm256_mul_pd(v, _mm256_loadu_pd(x + n - t - 4 * g - 3)));
    }
    for (int g = 0; g < G; ++g) {
        alignas(32) double a[4];
        _mm256_store_pd(a, acc[g]);
        for (int l = 0; l < 4; ++l) out[4 * g + l] = a[3 - l];
    }
}

}  // namespace

__attribute__((target("avx2"))) void AutocorrelationLagsAvx2(const double* x, int N, int first,
                                                             int last, double* r) {
    int t = first;
    for (; t + 15 <= last && t + 15 < N; t += 16) LagGroupAvx2<4>(x, N, t, r + t);
    for (; t + 7 <= last && t + 7 < N; t += 8) LagGroupAvx2<2>(x, N, t, r + t);
    // The remaining lags in groups of four; a group that reaches past `last`
    // is computed whole into a scratch array (each lane is its own sum).
    for (; t <= last && t + 3 < N; t += 4) {
        if (t + 3 <= last) {
            LagGroupAvx2<1>(x, N, t, r + t);
        } else {
            double part[4];
            LagGroupAvx2<1>(x, N, t, part);
            for (int l = 0; t + l <= last; ++l) r[t + l] = part[l];
        }
    }
    if (t <= last) AutocorrelationLagsScalar(x, N, t, last, r);
}

#endif  // TESSARO_X86_KERNELS
