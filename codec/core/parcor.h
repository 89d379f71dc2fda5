// PARCOR (reflection) coefficient reconstruction and conversion to direct-form
// prediction coefficients. Shared by the encoder and the decoder, which must
// compute exactly the same integers.
//
// Conventions
// - Coefficients are fixed point with kCoefPrecision (20) fractional bits (Q20).
// - Arrays are 0-based: par[m - 1] holds the PARCOR value of order m and
//   cof[i - 1] the direct-form coefficient that multiplies x[n - i].
// - Quantised PARCOR indices q lie in -64..63 as the encoder writes them; the
//   decoder also takes indices of order 3 and up beyond that, as long as
//   q * 2^14 + 2^13 fits 32 bits.
#pragma once

#include <cstdint>

inline constexpr int kCoefPrecision = 20;

// Reconstruction table entry Γ(q) = 32 * (2(q + 64) + 1)^2 - 2^20 for q in
// -64..63 (values outside are clamped into that range before the lookup).
int32_t ParcorGamma(int32_t q);

// Reconstructed Q20 PARCOR value of order m (1-based) from its index q:
// m = 1: Γ(q); m = 2: -Γ(q); m >= 3: q * 2^14 + 2^13.
int32_t ParcorFromIndex(int m, int32_t q);

// par[0..K-1] = ParcorFromIndex(m, q[m - 1]) for m = 1..K.
void IndicesToParcor(const int32_t* q, int K, int32_t* par);

// One step of the conversion: extends cof[0..m-2] (order m - 1) to order m with
// the Q20 PARCOR value parM, writing cof[0..m-1]. Returns 0, or 1 when an
// updated coefficient leaves the signed 32-bit range; the step then stops and
// the pair being updated keeps its old values (cof[m - 1] is not set).
int ParcorToLpcStep(int32_t parM, int m, int32_t* cof);

// Converts par[0..K-1] to cof[0..K-1] (K >= 0; cof needs K entries).
// Returns 0, or 1 on overflow (conversion stops at the failing step). On
// x86-64 processors with AVX2 the steps run through a vector form (chosen at
// run time, codec/core/parcor_kernels.h); the results are identical.
int ParcorToLpc(const int32_t* par, int K, int32_t* cof);

// Width in bits of the coded prediction order of a block of N samples in
// adaptive-order mode: min(ceil(log2(maxOrder + 1)), max(ceil(log2(N >> 3)), 1))
// for N >= 8, else min(ceil(log2(maxOrder + 1)), 1). ceil(log2(x)) is the
// smallest i with 2^i >= x (0 for x <= 1). Integer only, as the decoder repeats it.
int OptOrderWidth(int maxOrder, int N);
