// The AVX2 form of the synthesis filter (codec/decoder/synthesis_kernels.h).
#include "codec/decoder/synthesis_kernels.h"

#if TESSARO_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <utility>

#include "codec/core/limits.h"

namespace {

// From this order on the vector form beats the unrolled scalar filters.
constexpr int kAvx2MinOrder = 8;

using FixedFilter = void (*)(int32_t*, const int32_t*, int64_t, const int32_t*);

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
        uint64_t s = kSynthesisRound + static_cast<uint64_t>(_mm_cvtsi128_si64(s2)) +
                     static_cast<uint64_t>(_mm_extract_epi64(s2, 1));
        for (; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = FinishSample(e[i], s);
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
        uint64_t s = kSynthesisRound + static_cast<uint64_t>(_mm_cvtsi128_si64(s2)) +
                     static_cast<uint64_t>(_mm_extract_epi64(s2, 1));
        for (int j = 4 * kGroups; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = FinishSample(e[i], s);
    }
}

template <int... Ks>
constexpr auto MakeAvx2Table(std::integer_sequence<int, Ks...>)
{
    return std::array<FixedFilter, sizeof...(Ks)>{&SynthesiseAvx2Fixed<Ks + 8>...};
}

// Orders 8..32.
constexpr auto kAvx2Filters = MakeAvx2Table(std::make_integer_sequence<int, 25>{});

}  // namespace

void SynthesiseReversedAvx2(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    if (K < kAvx2MinOrder)
        SynthesiseReversedPortable(x, e, n, K, rc);
    else if (K - kAvx2MinOrder < static_cast<int>(kAvx2Filters.size()))
        kAvx2Filters[K - kAvx2MinOrder](x, e, n, rc);
    else
        SynthesiseAvx2(x, e, n, K, rc);
}

#endif  // TESSARO_X86_KERNELS
