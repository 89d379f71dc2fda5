// The AVX2 forms of the analysis kernels (codec/encoder/lpc_kernels.h).
#include "codec/encoder/lpc_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include "codec/core/parcor.h"

namespace {

// The 32-bit outputs of two registers of 64-bit sums: `even` holds the sums
// of outputs 0, 2, 4, 6, `odd` those of 1, 3, 5, 7; each output is the
// sum >> 20 taken to 32 bits (bits 20..51, the same for an arithmetic and a
// logical shift), plus the sample.
__attribute__((target("avx2"))) inline __m256i Outputs(__m256i even, __m256i odd, const int32_t* x) {
    const __m256i lo = _mm256_srli_epi64(even, kCoefPrecision);      // bits 20..51 in the low half
    const __m256i hi = _mm256_slli_epi64(odd, 32 - kCoefPrecision);  // bits 20..51 in the high half
    const __m256i pred = _mm256_blend_epi32(lo, hi, 0xAA);
    return _mm256_add_epi32(pred, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x)));
}

__attribute__((target("avx2"))) inline __m256i Load8(const int32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

}  // namespace

// AVX2 form: sixteen output samples per pass, one 64-bit lane each. The
// signed 32x32->64-bit multiply (vpmuldq) reads the low half of every 64-bit
// lane, so a plain load of eight samples gives the terms of four outputs
// (n, n + 2, n + 4, n + 6) and the load one sample later those of the four
// between: no sign extension and no horizontal sums. The lanes wrap modulo
// 2^64 like the scalar sums.
__attribute__((target("avx2"))) void FilterBlockAvx2(const int32_t* x, int N, int K,
                                                     const int32_t* rev, int32_t* e) {
    int n = 0;
    const __m256i round = _mm256_set1_epi64x(int64_t(1) << (kCoefPrecision - 1));
    for (; n + 16 <= N; n += 16) {
        const int32_t* xp = x + n - K;
        __m256i s0 = round, s1 = round, s2 = round, s3 = round;
        for (int j = 0; j < K; ++j) {
            const __m256i c = _mm256_set1_epi64x(rev[j]);
            s0 = _mm256_add_epi64(s0, _mm256_mul_epi32(Load8(xp + j), c));
            s1 = _mm256_add_epi64(s1, _mm256_mul_epi32(Load8(xp + j + 1), c));
            s2 = _mm256_add_epi64(s2, _mm256_mul_epi32(Load8(xp + j + 8), c));
            s3 = _mm256_add_epi64(s3, _mm256_mul_epi32(Load8(xp + j + 9), c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + n), Outputs(s0, s1, x + n));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + n + 8), Outputs(s2, s3, x + n + 8));
    }
    for (; n + 8 <= N; n += 8) {
        const int32_t* xp = x + n - K;
        __m256i s0 = round, s1 = round;
        for (int j = 0; j < K; ++j) {
            const __m256i c = _mm256_set1_epi64x(rev[j]);
            s0 = _mm256_add_epi64(s0, _mm256_mul_epi32(Load8(xp + j), c));
            s1 = _mm256_add_epi64(s1, _mm256_mul_epi32(Load8(xp + j + 1), c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(e + n), Outputs(s0, s1, x + n));
    }
    if (n < N) FilterBlockScalar(x + n, N - n, K, rev, e + n);
}

// AVX2 form of the recursion step: the pair update four pairs at a time
// while the two groups of four do not meet (the rest one pair at a time),
// and the next sum in one register whose lanes are the four partial sums.
// The terms of the groups just updated are added while their values are in
// registers, so the update runs beside the sum's chain of additions. Every
// lane does the scalar form's operations in its order.
__attribute__((target("avx2"))) double LevinsonStepAvx2(double* a, const double* r, int m,
                                                        double km) {
    a[m] = km;
    const __m256d k = _mm256_set1_pd(km);
    const int next = m + 1;
    __m256d acc = _mm256_setzero_pd();
    int i = 1;
    for (; 2 * i + 6 < m; i += 4) {
        const __m256d lo = _mm256_loadu_pd(a + i);
        const __m256d hi = _mm256_permute4x64_pd(_mm256_loadu_pd(a + m - i - 3), 0x1B);
        const __m256d newLo = _mm256_add_pd(lo, _mm256_mul_pd(k, hi));
        const __m256d newHi = _mm256_add_pd(hi, _mm256_mul_pd(k, lo));
        _mm256_storeu_pd(a + i, newLo);
        _mm256_storeu_pd(a + m - i - 3, _mm256_permute4x64_pd(newHi, 0x1B));
        const __m256d rv = _mm256_permute4x64_pd(_mm256_loadu_pd(r + next - i - 3), 0x1B);
        acc = _mm256_add_pd(acc, _mm256_mul_pd(rv, newLo));
    }
    for (int p = i; p <= m / 2; ++p) {
        const double ap = a[p], amp = a[m - p];
        a[m - p] = amp + km * ap;
        a[p] = ap + km * amp;
    }
    for (; i + 3 < next; i += 4) {
        const __m256d rv = _mm256_permute4x64_pd(_mm256_loadu_pd(r + next - i - 3), 0x1B);
        acc = _mm256_add_pd(acc, _mm256_mul_pd(rv, _mm256_loadu_pd(a + i)));
    }
    alignas(32) double sum[4];
    _mm256_store_pd(sum, acc);
    for (; i < next; ++i) sum[0] += r[next - i] * a[i];
    return (sum[0] + sum[1]) + (sum[2] + sum[3]);
}

namespace {

// The four partial sums of four lanes each, kept in registers.
struct LaneSums {
    __m256d s0, s1, s2, s3;
};

// Adds the term of index i (1-based) to its partial sum: the one of i mod 4
// within the groups of four (i <= full), the first after them.
__attribute__((target("avx2"))) inline void AddTerm(LaneSums& s, int i, int full, __m256d t) {
    switch (i <= full ? (i - 1) & 3 : 0) {
        case 0: s.s0 = _mm256_add_pd(s.s0, t); break;
        case 1: s.s1 = _mm256_add_pd(s.s1, t); break;
        case 2: s.s2 = _mm256_add_pd(s.s2, t); break;
        default: s.s3 = _mm256_add_pd(s.s3, t); break;
    }
}

// The pair update of index i, returning the new a[i].
__attribute__((target("avx2"))) inline __m256d UpdatePair(double* a, int m, int i, __m256d k) {
    const __m256d ai = _mm256_loadu_pd(a + 4 * i), ami = _mm256_loadu_pd(a + 4 * (m - i));
    _mm256_storeu_pd(a + 4 * (m - i), _mm256_add_pd(ami, _mm256_mul_pd(k, ai)));
    const __m256d newI = _mm256_add_pd(ai, _mm256_mul_pd(k, ami));
    _mm256_storeu_pd(a + 4 * i, newI);
    return newI;
}

__attribute__((target("avx2"))) inline __m256d Term(const double* r, int next, int i, __m256d ai) {
    return _mm256_mul_pd(_mm256_loadu_pd(r + 4 * (next - i)), ai);
}

}  // namespace

// AVX2 form of four recursions in lockstep: one lane per recursion, so
// every operation of the portable form is one vector operation and the four
// partial sums are four independent registers. The pair update adds the
// terms of the lower half while their values are in registers.
__attribute__((target("avx2"))) void LevinsonStepLanesAvx2(double* a, const double* r, int m,
                                                           const double* km, double* dot) {
    const __m256d k = _mm256_loadu_pd(km);
    _mm256_storeu_pd(a + 4 * m, k);
    const int next = m + 1;
    const int full = 4 * ((next - 1) / 4);  // terms 1..full in groups of four, the rest into s0
    const int half = m / 2;
    LaneSums s{_mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd(), _mm256_setzero_pd()};
    int i = 1;
    for (; i + 3 <= half && i + 3 <= full; i += 4) {
        s.s0 = _mm256_add_pd(s.s0, Term(r, next, i, UpdatePair(a, m, i, k)));
        s.s1 = _mm256_add_pd(s.s1, Term(r, next, i + 1, UpdatePair(a, m, i + 1, k)));
        s.s2 = _mm256_add_pd(s.s2, Term(r, next, i + 2, UpdatePair(a, m, i + 2, k)));
        s.s3 = _mm256_add_pd(s.s3, Term(r, next, i + 3, UpdatePair(a, m, i + 3, k)));
    }
    for (; i <= half; ++i) AddTerm(s, i, full, Term(r, next, i, UpdatePair(a, m, i, k)));
    for (; i <= m && ((i - 1) & 3) != 0; ++i) AddTerm(s, i, full, Term(r, next, i, _mm256_loadu_pd(a + 4 * i)));
    for (; i + 3 <= full; i += 4) {
        s.s0 = _mm256_add_pd(s.s0, Term(r, next, i, _mm256_loadu_pd(a + 4 * i)));
        s.s1 = _mm256_add_pd(s.s1, Term(r, next, i + 1, _mm256_loadu_pd(a + 4 * (i + 1))));
        s.s2 = _mm256_add_pd(s.s2, Term(r, next, i + 2, _mm256_loadu_pd(a + 4 * (i + 2))));
        s.s3 = _mm256_add_pd(s.s3, Term(r, next, i + 3, _mm256_loadu_pd(a + 4 * (i + 3))));
    }
    for (; i <= m; ++i) AddTerm(s, i, full, Term(r, next, i, _mm256_loadu_pd(a + 4 * i)));
    _mm256_storeu_pd(dot, _mm256_add_pd(_mm256_add_pd(s.s0, s.s1), _mm256_add_pd(s.s2, s.s3)));
}

#endif  // TESSARO_X86_KERNELS
