// The AVX-512 form of the residual filter (codec/encoder/lpc_kernels.h).
#include "codec/encoder/lpc_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include <vector>

#include "codec/core/parcor.h"

namespace {

constexpr int kGroups = 8;                 // registers of eight outputs each
constexpr int kOutputs = 8 * kGroups;      // outputs per pass
constexpr int kSkewedOrder = 8 * kGroups;  // the skewed pass from this order on

// True when every partial sum of every output, in any order, is an integer
// below 2^53 in magnitude: 2^19 + (sum of |rev[j]|) * max |x| < 2^53 over
// the block and its K samples of history. Then each product and each sum is
// exact in double precision, fused or not, and equals the 64-bit integer
// sum (which cannot wrap either).
bool SumsExactInDoubles(const int32_t* x, int N, int K, const int32_t* rev) {
    uint64_t coefficients = 0;
    for (int j = 0; j < K; ++j)
        coefficients += rev[j] < 0 ? 0u - uint64_t(int64_t(rev[j])) : uint64_t(rev[j]);
    uint32_t peak = 0;
    for (int i = -K; i < N; ++i) {
        const uint32_t m = x[i] < 0 ? 0u - uint32_t(x[i]) : uint32_t(x[i]);  // |INT32_MIN| = 2^31
        peak = m > peak ? m : peak;
    }
    const uint64_t limit = (uint64_t(1) << 53) - (uint64_t(1) << (kCoefPrecision - 1)) - 1;
    return peak == 0 || coefficients <= limit / peak;
}

// Stores outputs n .. n + 7 from their exact sums.
__attribute__((target("avx512f,avx512dq"))) inline void StoreOutputs(__m512d sum, const int32_t* x,
                                                                    int32_t* e) {
    const __m512i pred = _mm512_maskz_srai_epi64(0xFF, _mm512_cvtpd_epi64(sum), kCoefPrecision);
    const __m256i low = _mm512_maskz_cvtepi64_epi32(0xFF, pred);  // the low 32 bits, as the scalar form keeps them
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(e),
                        _mm256_add_epi32(low, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x))));
}

// Outputs n .. n + 63 (xd = the samples as doubles, with their history).
// Register g holds outputs n + 8g .. n + 8g + 7. In skewed step j register
// g takes coefficient j - 8g, whose samples start at xd[n - K + j] for
// every g: one load serves the eight registers. The coefficients the
// skewed steps leave out at either end are added register by register.
__attribute__((target("avx512f,avx512dq"))) void Pass(const double* xd, const int32_t* x, int n, int K,
                                                      const double* revd, int32_t* e) {
    const double* xp = xd + n - K;
    __m512d s[kGroups];
    for (int g = 0; g < kGroups; ++g) s[g] = _mm512_set1_pd(double(1 << (kCoefPrecision - 1)));
    if (K >= kSkewedOrder) {
        for (int g = 0; g < kGroups; ++g) {
            for (int c = 0; c < 8 * (kGroups - 1 - g); ++c)
                s[g] = _mm512_fmadd_pd(_mm512_loadu_pd(xp + c + 8 * g), _mm512_set1_pd(revd[c]), s[g]);
            for (int c = K - 8 * g; c < K; ++c)
                s[g] = _mm512_fmadd_pd(_mm512_loadu_pd(xp + c + 8 * g), _mm512_set1_pd(revd[c]), s[g]);
        }
        for (int j = 8 * (kGroups - 1); j < K; ++j) {
            const __m512d w = _mm512_loadu_pd(xp + j);
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) s[g] = _mm512_fmadd_pd(w, _mm512_set1_pd(revd[j - 8 * g]), s[g]);
        }
    } else {
        for (int j = 0; j < K; ++j) {
            const __m512d c = _mm512_set1_pd(revd[j]);
#pragma GCC unroll 8
            for (int g = 0; g < kGroups; ++g) s[g] = _mm512_fmadd_pd(_mm512_loadu_pd(xp + j + 8 * g), c, s[g]);
        }
    }
    for (int g = 0; g < kGroups; ++g) StoreOutputs(s[g], x + n + 8 * g, e + n + 8 * g);
}

}  // namespace

// AVX-512 form: where the sums are exact in doubles (SumsExactInDoubles;
// for audio samples and ordinary coefficients always), the products are
// fused multiply-adds in double precision, 64 outputs per pass, and the
// outputs are the same integers. Otherwise, and for the outputs after the
// last full pass, the AVX2 form.
__attribute__((target("avx512f,avx512dq"))) void FilterBlockAvx512(const int32_t* x, int N, int K,
                                                                  const int32_t* rev, int32_t* e) {
    int n = 0;
    if (N >= kOutputs && SumsExactInDoubles(x, N, K, rev)) {
        // The doubles of the samples and coefficients; the buffers keep
        // their allocation from block to block (one set per thread).
        thread_local std::vector<double> samples, coefficients;
        samples.resize(size_t(K) + size_t(N));
        coefficients.resize(size_t(K));
        for (int i = -K; i < N; ++i) samples[size_t(i + K)] = double(x[i]);
        for (int j = 0; j < K; ++j) coefficients[size_t(j)] = double(rev[j]);
        const double* xd = samples.data() + K;
        for (; n + kOutputs <= N; n += kOutputs) Pass(xd, x, n, K, coefficients.data(), e);
    }
    if (n < N) FilterBlockAvx2(x + n, N - n, K, rev, e + n);
}

// Eight samples per pass (the conversion of an int32 is exact, the product
// the scalar form's).
__attribute__((target("avx512f"))) void WindowedAvx512(const double* w, const int32_t* x, int N, double* out) {
    int n = 0;
    for (; n + 8 <= N; n += 8) {
        const __m512d v = _mm512_maskz_cvtepi32_pd(0xFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + n)));
        _mm512_storeu_pd(out + n, _mm512_mul_pd(_mm512_loadu_pd(w + n), v));
    }
    WindowedScalar(w + n, x + n, N - n, out + n);
}

// Sixteen samples per pass.
__attribute__((target("avx512f"))) bool ScanAvx512(const int32_t* x, int N, uint32_t* bits) {
    const __m512i first = _mm512_set1_epi32(x[0]);
    __m512i any = _mm512_setzero_si512();
    __mmask16 differ = 0;
    int n = 0;
    for (; n + 16 <= N; n += 16) {
        const __m512i v = _mm512_loadu_si512(x + n);
        differ |= _mm512_cmpneq_epi32_mask(v, first);
        any = _mm512_or_si512(any, v);
    }
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, any);
    uint32_t all = 0;
    for (uint32_t lane : lanes) all |= lane;
    bool equal = differ == 0;
    for (; n < N; ++n) {
        equal &= (x[n] == x[0]);
        all |= uint32_t(x[n]);
    }
    *bits = all;
    return equal;
}

#endif  // TESSARO_X86_KERNELS
