// The AVX-512 form of the autocorrelation lags (codec/core/autocorrelation.h).
#include "codec/core/autocorrelation.h"

#if TESSARO_X86_KERNELS

// AVX-512 brings fused multiply-add: a multiplication and the addition after
// it must stay two roundings here, so the compiler may not fuse them.
#if defined(__clang__)
#pragma clang fp contract(off)
#else
#pragma GCC optimize("fp-contract=off")
#endif

#include <immintrin.h>

namespace {

constexpr int kGroups = 8;            // registers of eight lags each
constexpr int kLags = 8 * kGroups;    // lags per pass

// Lags t .. t + 63 in one pass (needs t + 63 < N). Register g holds lags
// t + 8g + 7 .. t + 8g (lane 0 the highest). The passes are skewed: in step
// i register g adds the products of time i + 8g, whose older factors are
// x[i - t - 7 .. i - t] for every g, so one load serves all eight registers
// and the rest are broadcasts. The first seven times of each register are
// summed first and seed its lanes, the last 8 (7 - g) times follow the
// skewed steps one register at a time: every lag is still summed in
// ascending n from 0.0, as in the scalar form.
__attribute__((target("avx512f"))) void LagPass(const double* x, int N, int t, double* out) {
    alignas(64) double head[kLags] = {};
    for (int g = 0; g < kGroups; ++g) {
        const int tg = t + 8 * g;
        for (int n = tg; n < tg + 7; ++n)
            for (int l = 0; l <= n - tg; ++l) head[8 * g + l] += x[n] * x[n - tg - l];
    }
    const __m512i reverse = _mm512_setr_epi64(7, 6, 5, 4, 3, 2, 1, 0);
    __m512d acc[kGroups];
    for (int g = 0; g < kGroups; ++g)
        acc[g] = _mm512_maskz_permutexvar_pd(0xFF, reverse, _mm512_load_pd(head + 8 * g));
    const int end = N - 8 * (kGroups - 1);  // the skewed steps run while every register has a time
    for (int i = t + 7; i < end; ++i) {
        const __m512d older = _mm512_loadu_pd(x + i - t - 7);
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g)
            acc[g] = _mm512_add_pd(acc[g], _mm512_mul_pd(_mm512_set1_pd(x[i + 8 * g]), older));
    }
    for (int g = 0; g < kGroups; ++g) {
        for (int n = end + 8 * g; n < N; ++n)
            acc[g] = _mm512_add_pd(acc[g], _mm512_mul_pd(_mm512_set1_pd(x[n]),
                                                         _mm512_loadu_pd(x + n - t - 8 * g - 7)));
        _mm512_storeu_pd(out + 8 * g, _mm512_maskz_permutexvar_pd(0xFF, reverse, acc[g]));
    }
}

}  // namespace

__attribute__((target("avx512f"))) void AutocorrelationLagsAvx512(const double* x, int N, int first,
                                                                  int last, double* r) {
    int t = first;
    for (; t + kLags - 1 <= last && t + kLags - 1 < N; t += kLags) LagPass(x, N, t, r + t);
    // From 32 lags left on, a whole pass into a scratch array beats the
    // narrower form (each lane is its own sum, so the extra lags change
    // nothing).
    if (last - t + 1 >= 32 && t + kLags - 1 < N) {
        double part[kLags];
        LagPass(x, N, t, part);
        for (int l = 0; t + l <= last; ++l) r[t + l] = part[l];
        return;
    }
    if (t <= last) AutocorrelationLagsAvx2(x, N, t, last, r);
}

#endif  // TESSARO_X86_KERNELS
