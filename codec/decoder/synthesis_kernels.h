// The full-order synthesis filter over reversed coefficients (rc[j] =
// cof[K - 1 - j], so the sum runs forward over x[n-K .. n-1]), in a
// portable form and, on x86-64, an AVX2 form (synthesis_avx2.cpp) with the
// same results bit for bit. SynthesisKernel() is the form this processor
// runs, chosen once (codec/core/cpu_features.h).
#pragma once

#include <cstdint>

#include "codec/core/cpu_features.h"
#include "codec/core/parcor.h"

inline constexpr uint64_t kSynthesisRound = uint64_t(1) << (kCoefPrecision - 1);

// Products are exact in 64 bits (|cof|, |x| < 2^31); the sum wraps modulo
// 2^64 (unsigned), which equals the signed sum whenever that fits.
inline int32_t FinishSample(int32_t e, uint64_t sum)
{
    const int64_t pred = static_cast<int64_t>(sum) >> kCoefPrecision;
    return static_cast<int32_t>(static_cast<uint32_t>(e) - static_cast<uint32_t>(pred));
}

// x[0..n-1] from e[0..n-1] with K (0..1023) reversed coefficients.
using SynthesisFilter = void (*)(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc);

SynthesisFilter SynthesisKernel();

void SynthesiseReversedPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc);

// Two independent filters of n samples each, in place: x0 with K0 reversed
// coefficients rc0, x1 with K1 and rc1 (x0 and x1 do not overlap). The same
// samples as the two filters one after the other.
using SynthesisPairFilter = void (*)(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1,
                                     const int32_t* rc1, int64_t n);

SynthesisPairFilter SynthesisPairKernel();

void SynthesisePairPortable(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1, const int32_t* rc1,
                            int64_t n);

#if TESSARO_X86_KERNELS
// Orders of 8 and more in vector form, lower orders through the portable
// form (callable only where CpuHasAvx2()).
void SynthesiseReversedAvx2(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* rc);

// The pair with the blocks of the two filters interleaved where both orders
// lie in 8..255 (one filter's sequential pass runs while the other's waits
// on its own), otherwise one after the other (callable only where
// CpuHasAvx2()). Both forms take orders of 16 and more through the double
// forms below where the processor has AVX-512.
void SynthesisePairAvx2(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1, const int32_t* rc1,
                        int64_t n);

// The filter in place over the first outputs of x[0..n-1] (orders 16..1023),
// in blocks of 16 whose sums are taken in doubles, as long as the values stay
// small enough for those sums to be exact (every value read at most
// 2^53 / sum of |rc|): the same samples as the integer forms. Returns how many
// outputs it made (a multiple of 16; 0 when the residuals or the history are
// too large already); the integer form makes the rest. Callable only where
// CpuHasAvx512().
int64_t SynthesiseExactAvx512(int32_t* x, int64_t n, int K, const int32_t* rc);

// The same for two filters of n outputs each (as SynthesisePairAvx2 takes
// them), block by block in turn; both stop at the same output.
int64_t SynthesiseExactPairAvx512(int32_t* x0, int K0, const int32_t* rc0, int32_t* x1, int K1, const int32_t* rc1,
                                  int64_t n);
#endif
