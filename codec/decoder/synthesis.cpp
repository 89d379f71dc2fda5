/*
 * Rebuilds samples from a prediction residual by running a recursive integer filter over the
 * samples already produced. The block and pair entry points settle empty blocks and order 0 first,
 * then clamp the order and reverse the coefficients into a stack array, and finally hand that
 * array to a kernel picked by processor. The portable kernel chooses between filters unrolled per
 * order and a general loop. A block with no usable history grows its coefficients sample by sample
 * before it joins the ordinary path.
 */
#include "codec/decoder/synthesis.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "codec/core/limits.h"
#include "codec/core/parcor.h"
#include "codec/decoder/synthesis_kernels.h"

namespace {

// Filter with the order fixed at compile time: the inner loop unrolls fully.
// rc[j] = cof[K - 1 - j], so the sum runs forward over x[n-K .. n-1].
template <int K>
void SynthesiseFixed(int32_t* x, const int32_t* e, int64_t n, const int32_t* rc)
{
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        // Each product of two 32-bit values fits in 64 signed bits; summing as unsigned makes an
        // overflow wrap instead of being undefined.
        uint64_t s = kSynthesisRound;
        for (int j = 0; j < K; ++j)
            s += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        // The next output's history includes this sample, so outputs must be formed in order. e[i]
        // is read before x[i] is written, which permits e == x.
        x[i] = FinishSample(e[i], s);
    }
}

void SynthesiseAny(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    const int k4 = K & ~3;
    for (int64_t i = 0; i < n; ++i) {
        const int32_t* h = x + i - K;
        // Addition modulo 2^64 can be regrouped freely, so four partial sums give the same bits as
        // one. The rounding term goes into s0 alone, or it would count four times.
        uint64_t s0 = kSynthesisRound, s1 = 0, s2 = 0, s3 = 0;
        int j = 0;
        for (; j < k4; j += 4) {
            s0 += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
            s1 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 1]) * h[j + 1]);
            s2 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 2]) * h[j + 2]);
            s3 += static_cast<uint64_t>(static_cast<int64_t>(rc[j + 3]) * h[j + 3]);
        }
        // Takes the last K mod 4 taps: for K = 35, k4 is 32 and taps 32 to 34 are added here.
        for (; j < K; ++j)
            s0 += static_cast<uint64_t>(static_cast<int64_t>(rc[j]) * h[j]);
        x[i] = FinishSample(e[i], s0 + s1 + s2 + s3);
    }
}

using FixedFilter = void (*)(int32_t*, const int32_t*, int64_t, const int32_t*);

template <int... Ks>
constexpr auto MakeFixedTable(std::integer_sequence<int, Ks...>)
{
    // Entry K holds the filter of order K, so the order itself is the index.
    return std::array<FixedFilter, sizeof...(Ks)>{&SynthesiseFixed<Ks>...};
}

// Orders 0..32 (the common range) get a specialised filter each.
constexpr auto kFixedFilters = MakeFixedTable(std::make_integer_sequence<int, 33>{});


// Reverses the coefficients so that the sums run forward over the history.
// Returns the order used (clamped to 0..1023).
int ReverseCoefficients(int K, const int32_t* cof, int32_t* rc)
{
    // The clamp keeps the writes inside the callers' arrays of kMaxPredictionOrder entries.
    // Callers must go on with the returned order, since the kernels also use it to find the start
    // of the history.
    K = std::clamp(K, 0, kMaxPredictionOrder);
    for (int j = 0; j < K; ++j)
        rc[j] = cof[K - 1 - j];
    return K;
}

bool CopyWhenOrderZero(int32_t* x, const int32_t* e, int64_t n, int K)
{
    // Also catches negative orders, before any kernel could use one as an index.
    if (K > 0)
        return false;
    if (x != e)
        std::memmove(x, e, static_cast<size_t>(n) * sizeof(int32_t));
    return true;
}

}  // namespace

void SynthesiseReversedPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc)
{
    // K must not be negative here. Order 32 is the last in the table; 33 goes to the general loop.
    if (K < static_cast<int>(kFixedFilters.size()))
        kFixedFilters[K](x, e, n, rc);
    else
        SynthesiseAny(x, e, n, K, rc);
}

SynthesisFilter SynthesisKernel()
{
#if TESSARO_X86_KERNELS
    // Initialised once, even when several threads make the first call together.
    static const SynthesisFilter kernel = CpuHasAvx2() ? SynthesiseReversedAvx2 : SynthesiseReversedPortable;
#else
    static const SynthesisFilter kernel = SynthesiseReversedPortable;
#endif
    return kernel;
}

void SynthesisePairPortable(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1, const int32_t* rc1,
                            int64_t n)
{
    SynthesiseReversedPortable(x0, x0, n, K0, rc0);
    SynthesiseReversedPortable(x1, x1, n, K1, rc1);
}

SynthesisPairFilter SynthesisPairKernel()
{
#if TESSARO_X86_KERNELS
    static const SynthesisPairFilter kernel = CpuHasAvx2() ? SynthesisePairAvx2 : SynthesisePairPortable;
#else
    static const SynthesisPairFilter kernel = SynthesisePairPortable;
#endif
    return kernel;
}

void SynthesiseBlock(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof)
{
    if (n <= 0 || CopyWhenOrderZero(x, e, n, K))
        return;
    int32_t rc[kMaxPredictionOrder];
    K = ReverseCoefficients(K, cof, rc);
    SynthesisKernel()(x, e, n, K, rc);
}

void SynthesisePair(int32_t* x0, int K0, const int32_t* cof0, int32_t* x1, int K1, const int32_t* cof1, int64_t n)
{
    if (n <= 0)
        return;
    // The pair kernel thus sees only orders of at least 1; in place, a filter of order 0 leaves
    // its samples as they are.
    if (K0 <= 0 || K1 <= 0) {
        SynthesiseBlock(x0, x0, n, K0, cof0);
        SynthesiseBlock(x1, x1, n, K1, cof1);
        return;
    }
    int32_t rc0[kMaxPredictionOrder];
    int32_t rc1[kMaxPredictionOrder];
    K0 = ReverseCoefficients(K0, cof0, rc0);
    K1 = ReverseCoefficients(K1, cof1, rc1);
    SynthesisPairKernel()(x0, K0, rc0, x1, K1, rc1, n);
}

void SynthesiseBlockPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof)
{
    if (n <= 0 || CopyWhenOrderZero(x, e, n, K))
        return;
    int32_t rc[kMaxPredictionOrder];
    K = ReverseCoefficients(K, cof, rc);
    SynthesiseReversedPortable(x, e, n, K, rc);
}

void SynthesiseProgressive(int32_t* x, const int32_t* e, int64_t length, int K,
                           const int32_t* par, int32_t* cof)
{
    if (length <= 0)
        return;
    K = std::clamp(K, 0, kMaxPredictionOrder);
    std::fill(cof, cof + K, 0);
    // With length 4096 and K = 10, ten samples are built here and 4086 by the full filter.
    const int64_t head = std::min<int64_t>(length, K);
    for (int64_t n = 0; n < head; ++n) {
        // Order n: only the samples of this block are used.
        uint64_t s = kSynthesisRound;
        for (int64_t i = 1; i <= n; ++i)
            s += static_cast<uint64_t>(static_cast<int64_t>(cof[i - 1]) * x[n - i]);
        x[n] = FinishSample(e[n], s);
        // Must follow the sample: x[n] uses n coefficients, and this step prepares the n + 1 that
        // x[n + 1] needs.
        ParcorToLpcStep(par[n], static_cast<int>(n) + 1, cof);
    }
    if (K < length) {
        // The remaining samples have a full history inside the block.
        SynthesiseBlock(x + K, e + K, length - K, K, cof);
    }
}
