#include "codec/core/autocorrelation.h"

// Lags first..last (inclusive) of the autocorrelation. Four lags share one
// pass over the data; each lag is still summed in ascending n, so the
// result equals the plain double loop exactly.
void AutocorrelationLagsScalar(const double* x, int N, int first, int last, double* r) {
    int t = first;
    for (; t + 3 <= last; t += 4) {
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        const int start = t + 3;
        for (int n = t; n < start && n < N; ++n) {
            s0 += x[n] * x[n - t];
            if (n >= t + 1) s1 += x[n] * x[n - t - 1];
            if (n >= t + 2) s2 += x[n] * x[n - t - 2];
        }
        for (int n = start; n < N; ++n) {
            const double v = x[n];
            s0 += v * x[n - t];
            s1 += v * x[n - t - 1];
            s2 += v * x[n - t - 2];
            s3 += v * x[n - t - 3];
        }
        r[t] = s0;
        r[t + 1] = s1;
        r[t + 2] = s2;
        r[t + 3] = s3;
    }
    for (; t <= last; ++t) {
        double sum = 0.0;
        for (int n = t; n < N; ++n) sum += x[n] * x[n - t];
        r[t] = sum;
    }
}

void AutocorrelationLags(const double* x, int N, int first, int last, double* r) {
    using Form = void (*)(const double*, int, int, int, double*);
    static const Form form =
#if TESSARO_X86_KERNELS
        CpuHasAvx512() ? AutocorrelationLagsAvx512 :
        CpuHasAvx2()   ? AutocorrelationLagsAvx2 :
#endif
                     AutocorrelationLagsScalar;
    form(x, N, first, last, r);
}
