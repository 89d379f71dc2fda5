// Encoder-side search for the approximate common factor (ACF) of a channel:
// the exactness test, the cost of an approximate factor and the candidates
// found from the samples' mantissas. Everything here runs only in the
// encoder; it decides what is written, not how the decoder reads it.
//
// Conventions: samples and quotients are 32-bit float patterns; a factor A
// is a float in [1, 2), where A = 0 or A = 1 means "no factor". A product
// q * A is always MultiplyFloatParts (the decoder's multiplication), never
// the processor's; x / A is the processor's single-precision division. Two
// floats are equal when their patterns are. A "unit" is 1 in the lowest bit
// of the 24-bit mantissa.
//
// quotients[0..N-1] receive, per sample, the quotient that the operation
// settled on (0 for a sample without one).
#pragma once

#include <cstdint>

#include "codec/tools/float_sample.h"

// q * A as a float pattern (exponents beyond the float range saturate to
// infinity or zero).
uint32_t MultiplyByFactor(uint32_t q, const FloatParts& a);

// Moves q by mantissa units until q' * A (q' = q with its lowest bit cleared)
// is as close to x as the steps allow; returns the final q and stores the
// final product in *product.
uint32_t StepQuotient(uint32_t x, const FloatParts& a, uint32_t q, uint32_t* product);

// True when every normal sample is exactly q * A for a quotient q whose
// lowest mantissa bit is 0 (A = 0 and A = 1 pass at once).
bool TestFactor(const uint32_t* x, int N, float factor, uint32_t* quotients);

// Cost in estimated bits of coding the channel with the approximate factor A
// (0 for A = 0 or 1; 5N when the factor is hopeless).
int64_t CostFactor(const uint32_t* x, int N, float factor, uint32_t* quotients);

// Up to four candidate factors from the channel's mantissas; unfilled places
// hold 1.0.
void FindFactorCandidates(const uint32_t* x, int N, float candidates[4]);

// The simplest fraction num/den strictly between (2v-1)/(2t+1) and
// (2v+1)/(2t-1) (v, t: 24-bit mantissas with the hidden bit).
void SimplestRatio(uint32_t v, uint32_t t, int64_t* num, int64_t* den);

// A factor brought into [1, 2) by a power of two (its sign dropped); 1.0 for
// zero, infinities and NaN.
float NormaliseFactor(float f);
