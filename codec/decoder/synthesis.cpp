#include "codec/decoder/synthesis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "codec/core/limits.h"
#include "codec/core/parcor.h"

// x86-64 builds carry a second form of the filter for processors with AVX2,
// chosen at run time; every other build uses the portable loops alone.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSARO_SYNTHESIS_AVX2 1
#include <immintrin.h>
#else
#define TESSARO_SYNTHESIS_AVX2 0
#endif

namespace {

// From this order on the vector form beats the unrolled scalar filters.
constexpr int kAvx2MinOrder = 8;
constexpr uint64_t kRound = uint64_t(1) << (kCoefPrecision - 1);

// Products are exact in 64 bits (|cof|, |x| < 2^31); the sum wraps modulo
// 2^64 (unsigned), which equals the signed sum whenever that fits.
inline int32_t Finish(int32_t e, uint64_t sum)
{
    const int64_t pred = static_cast<int64_t>(sum) >> kCoefPrecision;
    return static_cast<int32_t>(static_cast<uint32_t>(e) - static_cast<uint32_t>(pred));
}

// Filter with the order fixed at compile time: the inner loop unrolls fully.
// rc[j] = cof[K - 1 - j], so the sum runs forward over x[n-K .. n-1].
template <int K>
void SynthesiseFixed(int32_t* x, const int32_t* e, int64_t n, const int32_t* rc)
{
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        uint64_t s = kRound;
        for (int j = 0; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = Finish(e[i], s);
    }
}

void SynthesiseAny(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    const int k4 = K & ~3;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        uint64_t s0 = kRound, s1 = 0, s2 = 0, s3 = 0;
        int j = 0;
        for (; j < k4; j += 4) {
            s0 += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
            s1 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 1]) * h[j + 1]);
            s2 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 2]) * h[j + 2]);
            s3 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 3]) * h[j + 3]);
        }
        for (; j < K; ++j)
            s0 += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = Finish(e[i], s0 + s1 + s2 + s3);
    }
}

using FixedFilter = void (*)(int32_t*, const int32_t*, int64_t, const int32_t*);

template <int... Ks>
constexpr auto MakeFixedTable(std::integer_sequence<int, Ks...>)
{
    return std::array<FixedFilter, sizeof...(Ks)>{&SynthesiseFixed<Ks>...};
}

// Orders 0..32 (the common range) get a specialised filter each.
constexpr auto kFixedFilters = MakeFixedTable(std::make_integer_sequence<int, 33>{});

#if TESSARO_SYNTHESIS_AVX2
// The same filter with four 64-bit products per instruction (vpmuldq takes
// the low signed 32 bits of each 64-bit lane and gives the exact product).
// The lane sums wrap modulo 2^64 like the scalar sum, so the result is
// identical bit for bit.
__attribute__((target("avx2"))) void SynthesiseAvx2(int32_t* x, const int32_t* e, int64_t n, int K,
                                                    const int32_t* rc)
{
    alignas(32) int64_t rc64[kMaxPredictionOrder + 1];
    for (int j = 0; j < K; ++j)
        rc64[j] = rc[j];
    const int k8 = K & ~7;
    const int k4 = K & ~3;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        int j = 0;
        for (; j < k8; j += 8) {
            const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)));
            const __m256i h1 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j + 4)));
            a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j)), h0));
            a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j + 4)), h1));
        }
        if (j < k4) {
            const __m256i h0 = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + j)));
            a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(rc64 + j)), h0));
            j += 4;
        }
        a0 = _mm256_add_epi64(a0, a1);
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1));
        uint64_t s = kRound + static_cast<uint64_t>(_mm_cvtsi128_si64(s2)) +
                     static_cast<uint64_t>(_mm_extract_epi64(s2, 1));
        for (; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = Finish(e[i], s);
    }
}

// Orders 8..32 with the order known at compile time: the coefficient vectors
// stay in registers across the whole block.
template <int K>
__attribute__((target("avx2"))) void SynthesiseAvx2Fixed(int32_t* x, const int32_t* e, int64_t n,
                                                         const int32_t* rc)
{
    constexpr int kGroups = K / 4;
    __m256i c[kGroups];
    for (int g = 0; g < kGroups; ++g)
        c[g] = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rc + 4 * g)));
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        __m256i a0 = _mm256_setzero_si256();
        __m256i a1 = _mm256_setzero_si256();
        for (int g = 0; g < kGroups; ++g) {
            const __m256i hv = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4 * g)));
            if (g & 1)
                a1 = _mm256_add_epi64(a1, _mm256_mul_epi32(c[g], hv));
            else
                a0 = _mm256_add_epi64(a0, _mm256_mul_epi32(c[g], hv));
        }
        a0 = _mm256_add_epi64(a0, a1);
        const __m128i s2 = _mm_add_epi64(_mm256_castsi256_si128(a0), _mm256_extracti128_si256(a0, 1));
        uint64_t s = kRound + static_cast<uint64_t>(_mm_cvtsi128_si64(s2)) +
                     static_cast<uint64_t>(_mm_extract_epi64(s2, 1));
        for (int j = 4 * kGroups; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = Finish(e[i], s);
    }
}

template <int... Ks>
constexpr auto MakeAvx2Table(std::integer_sequence<int, Ks...>)
{
    return std::array<FixedFilter, sizeof...(Ks)>{&SynthesiseAvx2Fixed<Ks + 8>...};
}

// Orders 8..32.
constexpr auto kAvx2Filters = MakeAvx2Table(std::make_integer_sequence<int, 25>{});

bool HaveAvx2()
{
    static const bool have = __builtin_cpu_supports("avx2");
    return have;
}
#endif

}  // namespace

namespace {

// Reverses the coefficients so that the sums run forward over the history.
// Returns the order used (clamped to 0..1023).
int ReverseCoefficients(int K, const int32_t* cof, int32_t* rc)
{
    K = std::clamp(K, 0, kMaxPredictionOrder);
    for (int j = 0; j < K; ++j)
        rc[j] = cof[K - 1 - j];
    return K;
}

bool CopyWhenOrderZero(int32_t* x, const int32_t* e, int64_t n, int K)
{
    if (K > 0)
        return false;
    if (x != e)
        std::memmove(x, e, static_cast<size_t>(n) * sizeof(int32_t));
    return true;
}

void RunPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    if (K < static_cast<int>(kFixedFilters.size()))
        kFixedFilters[K](x, e, n, rc);
    else
        SynthesiseAny(x, e, n, K, rc);
}

}  // namespace

void SynthesiseBlock(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof)
{
    if (n <= 0 || CopyWhenOrderZero(x, e, n, K))
        return;
    int32_t rc[kMaxPredictionOrder];
    K = ReverseCoefficients(K, cof, rc);
#if TESSARO_SYNTHESIS_AVX2
    if (K >= kAvx2MinOrder && HaveAvx2()) {
        if (K - kAvx2MinOrder < static_cast<int>(kAvx2Filters.size()))
            kAvx2Filters[K - kAvx2MinOrder](x, e, n, rc);
        else
            SynthesiseAvx2(x, e, n, K, rc);
        return;
    }
#endif
    RunPortable(x, e, n, K, rc);
}

void SynthesiseBlockPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof)
{
    if (n <= 0 || CopyWhenOrderZero(x, e, n, K))
        return;
    int32_t rc[kMaxPredictionOrder];
    K = ReverseCoefficients(K, cof, rc);
    RunPortable(x, e, n, K, rc);
}

void SynthesiseProgressive(int32_t* x, const int32_t* e, int64_t length, int K,
                           const int32_t* par, int32_t* cof)
{
    if (length <= 0)
        return;
    K = std::clamp(K, 0, kMaxPredictionOrder);
    std::fill(cof, cof + K, 0);
    const int64_t head = std::min<int64_t>(length, K);
    for (int64_t n = 0; n < head; ++n) {
        // Order n: only the samples of this block are used.
        uint64_t s = kRound;
        for (int64_t i = 1; i <= n; ++i)
            s += static_cast<uint64_t>(static_cast<int64_t>(cof[i - 1]) * x[n - i]);
        x[n] = Finish(e[n], s);
        ParcorToLpcStep(par[n], static_cast<int>(n) + 1, cof);
    }
    if (K < length) {
        // The remaining samples have a full history inside the block.
        SynthesiseBlock(x + K, e + K, length - K, K, cof);
    }
}
