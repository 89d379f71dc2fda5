// Long-term prediction (LTP): removes a periodic component left in a block's
// prediction residual by subtracting a 5-tap weighted sum of residual samples
// around one lag, and restores it in the decoder.
//
// Conventions
// - Start lag s = max(4, P + 1) for a block of prediction order P (P = 10 in
//   RLS-LMS mode); lag L = lagIndex + s.
// - Taps in Q7: tap[k] = 8 * gainCode[k] for k = 0, 1, 3, 4 and
//   tap[2] = LtpCentreGainTable[gainCode[2]]. Tap k weighs the residual sample
//   L - k + 2 before the current one.
// - Samples before the first sample of the block count as zero, for every
//   lag; nothing is carried from one block to the next.
// - The filters use 64-bit sums, an arithmetic shift after adding 64, and
//   wrap their result to 32 bits, so the synthesis inverts the analysis for
//   any input.
//
// Block syntax (LtpWriteParams / LtpReadParams): LTPenable (1 bit); when 1,
// gainCode[0] (signed Rice, k = 1), gainCode[1] (k = 2), gainCode[2] as q
// one-bits, a zero-bit and 2 bits b (value 4q + b), gainCode[3] (k = 2),
// gainCode[4] (k = 1), then lagIndex in LtpLagBits(sampleRate) bits.
//
// Stream validity (decoder): a centre-gain index above 15 or a side-gain code
// whose tap 8 * code leaves the 16-bit range makes the stream invalid
// (return code -1); nothing is read from a table in that case. Any lag the
// field holds decodes, also one at or beyond the block length: the taps that
// reach before the block add nothing.
#pragma once

#include <cstdint>
#include <functional>

#include "codec/core/bit_counter.h"
#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

struct LtpParams {
    int16_t enabled = 0;        // LTPenable
    int16_t lagIndex = 0;       // LTPlag: lag minus the start lag
    int16_t gainCode[5] = {};   // side-tap codes (0, 1, 3, 4), centre index (2)
};

// Centre-tap values (Q7) by gainCode[2].
extern const int16_t LtpCentreGainTable[16];

// Start lag max(4, order + 1).
int LtpStartLag(int order);
// Width of the lag field: 8 bits below 96000 Hz, 9 below 192000 Hz, else 10.
int LtpLagBits(uint32_t sampleRate);
// Lags searched before clipping: 256, 512 or 1024 by the same rate bounds.
int LtpSearchWidth(uint32_t sampleRate);

// Taps of `params` into tap[0..4]. Returns false (tap[] untouched) when the
// centre index is outside 0..15 or a side tap leaves the 16-bit range.
bool LtpTaps(const LtpParams& params, int16_t tap[5]);

// Lag search and gain estimation for residual[0..n-1] of a block with
// prediction order `order` (encoder, double precision). Fills lagIndex and
// the gain codes (side codes -8..8, centre 0..15); `enabled` stays 0. A block
// too short for the search (n <= s, or no lag left after clipping the search
// to min(n, 2048) - 3) gives lagIndex 0 and all-zero gains.
LtpParams LtpAnalyse(const int32_t* residual, int32_t n, int order, uint32_t sampleRate);

// Gain quantisation of LtpAnalyse. Side taps: 16 g rounded half away from
// zero and clamped to -8..8. Centre tap: the largest i in 15..1 with
// 256 g + 0.5 > T[i-1] + T[i] (T = LtpCentreGainTable), else 0. A non-finite
// g gives 0.
int16_t LtpQuantiseSideGain(double g);
int16_t LtpQuantiseCentreGain(double g);

// Analysis filter: out[i] = r[i] - ((64 + sum_k tap[k] r[i - lag + k - 2]) >> 7)
// for i = 0..n-1; `out` must not overlap `residual`. lag >= 1.
void LtpFilter(const int32_t* residual, int32_t* out, int32_t n, int32_t lag, const int16_t tap[5]);

// Synthesis filter, in place: e[i] = d[i] + ((64 + sum_k tap[k] e[i - lag + k - 2]) >> 7)
// for i = 0..n-1 in increasing order; samples before the block count as
// zero, for any lag. Returns 0, or -1 (nothing changed) when lag < 4 (no
// stream gives one: the start lag is at least 4).
int LtpSynthesise(int32_t* residual, int32_t n, int32_t lag, const int16_t tap[5]);

// Decoder step for one normal block: when params.enabled, checks the taps and
// the lag (start lag from `order`) and runs LtpSynthesise. Returns 0, or -1
// for an invalid stream (residual unchanged).
int LtpSynthesiseBlock(const LtpParams& params, int32_t* residual, int32_t n, int order);

// Byte size of the channel's block when written with the given residual (and
// the channel's LTPenable at 0): the encoder's block writer into a scratch
// buffer.
using LtpBlockCost = std::function<int64_t(const int32_t* residual)>;

// The analysis half of the decision: LtpAnalyse of residual[0..n-1] (n >= 1)
// into `found` and, when one of its gains is not zero, the filtered residual
// into filtered[0..n-1]. Returns whether there is such a candidate (without
// one the filter returns the input and cannot make the block smaller).
bool LtpPropose(const int32_t* residual, int32_t n, int order, uint32_t sampleRate, LtpParams& found,
                int32_t* filtered);

// Takes a candidate of LtpPropose: channel.enabled = 1 with its lag and
// gains, residual[0..n-1] = filtered[0..n-1].
void LtpTake(LtpParams& channel, const LtpParams& found, int32_t* residual, const int32_t* filtered, int32_t n);

// Encoder decision for one channel block: sets channel.enabled = 0, measures
// cost(residual), analyses, filters into a new array and measures its cost;
// when that is strictly smaller, sets channel.enabled = 1 with the found lag
// and gains and replaces residual[0..n-1] by the filtered residual. Returns
// whether LTP is used.
bool LtpTryBlock(LtpParams& channel, int32_t* residual, int32_t n, int order,
                 uint32_t sampleRate, const LtpBlockCost& cost);

// Writes the block's LTP fields (see above).
void LtpWriteParams(const LtpParams& params, uint32_t sampleRate, CBitWriter& writer);
// The same fields counted (bits added to `counter`).
void LtpWriteParams(const LtpParams& params, uint32_t sampleRate, CBitCounter& counter);

// Reads the block's LTP fields into `params` (all zero when LTPenable is 0).
// Returns 0, or -1 for a centre index above 15 or a side tap beyond 16 bits.
int LtpReadParams(CBitReader& reader, uint32_t sampleRate, LtpParams& params);
