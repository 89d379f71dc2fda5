// The AVX2 forms of the long-term prediction kernels (codec/tools/ltp_kernels.h).
#include "codec/tools/ltp_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <cmath>

namespace {

// Square roots of the magnitudes below kRootTableSize: std::sqrt of an
// integer is correctly rounded, so the table holds the values vsqrtpd gives
// and a look-up saves the divider one of its three operations per sample.
constexpr int kRootTableSize = 4096;

const double* RootTable() {
    static const std::array<double, kRootTableSize> table = [] {
        std::array<double, kRootTableSize> t{};
        for (int i = 0; i < kRootTableSize; ++i) t[size_t(i)] = std::sqrt(static_cast<double>(i));
        return t;
    }();
    return table.data();
}

}  // namespace

// Four samples per pass: vsqrtpd (or the table, when all four magnitudes
// are below its size) and vdivpd round as their scalar forms do. The energy
// then adds the four squares one after the other.
__attribute__((target("avx2"))) double LtpCompandAvx2(const int32_t* r, int32_t n, double scale, double* c,
                                                      int32_t energyCount) {
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d sc = _mm256_set1_pd(scale);
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m128i below = _mm_set1_epi32(kRootTableSize);
    const __m128i above = _mm_set1_epi32(-kRootTableSize);
    const double* root = RootTable();
    double e = 0.1;
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + i));
        const __m256d v = _mm256_cvtepi32_pd(x);
        // -size < x < size in every lane: the magnitudes index the table.
        const __m128i inside = _mm_and_si128(_mm_cmplt_epi32(x, below), _mm_cmpgt_epi32(x, above));
        const __m256d rt = _mm_movemask_ps(_mm_castsi128_ps(inside)) == 0xF
                               ? _mm256_mask_i32gather_pd(_mm256_setzero_pd(), root, _mm_abs_epi32(x),
                                                          _mm256_castsi256_pd(_mm256_set1_epi64x(-1)), 8)
                               : _mm256_sqrt_pd(_mm256_andnot_pd(signBit, v));
        const __m256d den = _mm256_add_pd(one, _mm256_div_pd(rt, sc));
        const __m256d q = _mm256_div_pd(v, den);
        _mm256_storeu_pd(c + i, q);
        if (i + 4 <= energyCount) {
            alignas(32) double part[4];
            _mm256_store_pd(part, _mm256_mul_pd(q, q));
            e += part[0];
            e += part[1];
            e += part[2];
            e += part[3];
        } else {
            for (int32_t j = i; j < i + 4 && j < energyCount; ++j) e += c[j] * c[j];
        }
    }
    for (; i < n; ++i) {
        const double v = static_cast<double>(r[i]);
        c[i] = v / (1.0 + std::sqrt(std::fabs(v)) / scale);
        if (i < energyCount) e += c[i] * c[i];
    }
    return e;
}

// One pass: the lanes of sums k hold sum[k][0..3] (the lanes beyond k are
// the same sums as sum[l][k], unused), the lanes of the right-hand side
// rhs[0..3]; sum[4][4] and rhs[4] in scalars.
__attribute__((target("avx2"))) void LtpNormalSumsAvx2(const double* d, const double* c, int32_t count,
                                                       double sum[5][5], double rhs[5]) {
    __m256d s0 = _mm256_setzero_pd(), s1 = s0, s2 = s0, s3 = s0, s4 = s0, p = s0;
    double s44 = 0.0, p4 = 0.0;
    for (int32_t i = 0; i < count; ++i) {
        const double* di = d + i;
        const __m256d v = _mm256_loadu_pd(di);
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(_mm256_broadcast_sd(di + 0), v));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(_mm256_broadcast_sd(di + 1), v));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(_mm256_broadcast_sd(di + 2), v));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(_mm256_broadcast_sd(di + 3), v));
        s4 = _mm256_add_pd(s4, _mm256_mul_pd(_mm256_broadcast_sd(di + 4), v));
        p = _mm256_add_pd(p, _mm256_mul_pd(_mm256_broadcast_sd(c + i), v));
        s44 += di[4] * di[4];
        p4 += c[i] * di[4];
    }
    alignas(32) double lane[6][4];
    _mm256_store_pd(lane[0], s0);
    _mm256_store_pd(lane[1], s1);
    _mm256_store_pd(lane[2], s2);
    _mm256_store_pd(lane[3], s3);
    _mm256_store_pd(lane[4], s4);
    _mm256_store_pd(lane[5], p);
    for (int k = 0; k < 5; ++k)
        for (int l = 0; l <= k && l < 4; ++l) sum[k][l] = lane[k][l];
    sum[4][4] = s44;
    for (int k = 0; k < 4; ++k) rhs[k] = lane[5][k];
    rhs[4] = p4;
}

// Eight outputs per pass in two registers of four 64-bit sums: each tap's
// samples sign-extended to 64 bits and multiplied as signed 32-bit values
// (vpmuldq), so the sums are the scalar form's. Bits 7..38 of a sum, its
// shift's low 32 bits, come from a logical shift as well.
__attribute__((target("avx2"))) void LtpFilterAvx2(const int32_t* r, const int32_t* x, int32_t count,
                                                   const int16_t tap[5], int32_t* out)
{
    __m256i t[5];
    for (int k = 0; k < 5; ++k)
        t[k] = _mm256_set1_epi64x(tap[k]);
    const __m256i round = _mm256_set1_epi64x(64);
    const __m256i low = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        __m256i s0 = round, s1 = round;
        for (int k = 0; k < 5; ++k) {
            const __m256i a = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + k)));
            const __m256i b = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + k + 4)));
            s0 = _mm256_add_epi64(s0, _mm256_mul_epi32(a, t[k]));
            s1 = _mm256_add_epi64(s1, _mm256_mul_epi32(b, t[k]));
        }
        // The low halves of the shifted sums, outputs 0..3 then 4..7.
        const __m256i v0 = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(s0, 7), low);
        const __m256i v1 = _mm256_permutevar8x32_epi32(_mm256_srli_epi64(s1, 7), low);
        const __m256i v = _mm256_permute2x128_si256(v0, v1, 0x20);
        const __m256i in = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_sub_epi32(in, v));
    }
    if (i < count)
        LtpFilterScalar(r + i, x + i, count - i, tap, out + i);
}

#endif  // TESSARO_X86_KERNELS
