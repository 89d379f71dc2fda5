// The decoder's short-term synthesis filters: the inverse of the encoder's
// prediction residual, in exact integer arithmetic.
//
// Arithmetic (both sides must agree bit for bit): coefficients are Q20
// (cof[i - 1] multiplies x[n - i]); the prediction is
//   p = (sum over i = 1..K of cof[i - 1] * x[n - i] + 2^19) >> 20
// with 64-bit products and sum and an arithmetic shift, and
//   x[n] = e[n] - p   taken modulo 2^32.
// Sums that leave the 64-bit range (only possible in streams no encoder
// writes) wrap instead of being undefined.
#pragma once

#include <cstdint>

// Full-order synthesis of x[0..n-1] from the residual e[0..n-1] (e may equal
// x: in place). Reads the K samples x[-K..-1] in front of the block.
// cof holds K coefficients, K 0..1023.
// On x86-64 processors with AVX2 orders of 8 and more run through a vector
// form (chosen at run time); the results are identical.
void SynthesiseBlock(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof);

// Two full-order syntheses of n samples each, in place, with K0 and K1
// coefficients (x0 and x1 do not overlap, each has its K samples of history
// in front): the same samples as SynthesiseBlock on each. On x86-64
// processors with AVX2 the two filters run interleaved where both orders
// lie in 8..255.
void SynthesisePair(int32_t* x0, int K0, const int32_t* cof0, int32_t* x1, int K1, const int32_t* cof1, int64_t n);

// The same filter without the vector form (what other processors run).
void SynthesiseBlockPortable(int32_t* x, const int32_t* e, int64_t n, int K, const int32_t* cof);

// The first block of a random-access frame: no sample in front of the block
// is used. For n = 0 .. min(length, K) - 1 the prediction uses the order-n
// coefficients built so far from par[0..n-1] (one ParcorToLpc step per
// sample); the rest of the block uses the full order-K filter. cof (K
// entries) receives the coefficients. The conversion's overflow status is not
// acted upon: coefficients stay as converted.
void SynthesiseProgressive(int32_t* x, const int32_t* e, int64_t length, int K,
                           const int32_t* par, int32_t* cof);
