// BGMC coding of a block's residuals: the most significant part of each
// residual goes through the arithmetic coder of bgmc_coder.h (pass 1), the
// low bits follow as plain bits and residuals too large for the alphabet
// follow as Rice codes (pass 2). Also the sub-block parameter syntax of a
// BGMC block and the encoder's sub-block merging rule.
//
// Sub-blocks. A block of length N_b with P sub-blocks has sub-blocks of
// N_b / P residuals; sub-block 0 begins at index `start` (0..3, the residuals
// coded separately in the first block of a random-access frame) and so holds
// N_b / P - start of them. Sub-block j has parameters s[j] (0..31) and
// sx[j] (0..15).
//
// Per sub-block: B = min(5, max(0, (ceil(log2 N_b) - 3) / 2)); k = s - B when
// s >= B else 0 (low bits written directly); delta = 5 - (s - k); alphabet
// 0..M with M = max(sx) >> delta, max(sx) = 127, 191, 255 for sx 0..2, 3..10,
// 11..15; escape symbol esc(sx, delta); tail threshold T = (M + 1) / 2.
//
// Not part of the simple-profile build.
#pragma once

#include <cstdint>

#include "codec/core/bit_counter.h"
#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

#if !TESSARO_SIMPLE_PROFILE

struct BgmcSubBlockParams {
    int s = 0;      // Rice parameter of the escapes
    int sx = 0;     // table index
    int k = 0;      // low bits written directly
    int delta = 0;  // stride exponent into the table
    int M = 0;      // largest symbol
    int T = 0;      // tail threshold on r >> k
    int esc = 0;    // escape symbol
};

// B for a block of `blockLength` samples (>= 1): 0 below 16, 2 for 256, 4 for 4096.
int BgmcLowBitsBase(int32_t blockLength);

// Largest symbol of table sx (127, 191 or 255); 0 for sx outside 0..15.
int BgmcMaxSymbol(int sx);

// Escape symbol esc(sx, delta) for sx 0..15 and delta 0..5; -1 outside.
int BgmcEscapeSymbol(int sx, int delta);

// Parameters of a sub-block with s (0..31) and sx (0..15) in a block whose B
// is `base`.
BgmcSubBlockParams BgmcSubBlockSetup(int s, int sx, int base);

// Pass-1 symbol of residual r.
int BgmcSymbolOf(int32_t r, const BgmcSubBlockParams& p);

// Codes residuals[start .. N_b - 1] (sub-block layout above) into `writer`:
// pass 1, flush, pass 2. With subBlocks < 1 the coder is only started and
// flushed. s[] and sx[] hold subBlocks entries in range. Returns the bits
// written.
int64_t BgmcEncodeResiduals(const int32_t* residuals, int start, const int32_t* s,
                            const int32_t* sx, int32_t blockLength, int subBlocks,
                            CBitWriter& writer);

// The bits BgmcEncodeResiduals writes for the same arguments, counted without
// writing (the encoder sizes candidate blocks with it).
int64_t BgmcCountResiduals(const int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                           int32_t blockLength, int subBlocks);

// The arguments of one block's BgmcCountResiduals.
struct BgmcResidualBlock {
    const int32_t* residuals = nullptr;
    int start = 0;
    const int32_t* s = nullptr;
    const int32_t* sx = nullptr;
    int32_t blockLength = 0;
    int subBlocks = 0;
};

// BgmcCountResiduals of count blocks into bits[0..count-1]; the arithmetic
// coders of up to four blocks run side by side, which is faster than one
// after the other (each coder's steps depend on the one before).
void BgmcCountResidualsBatch(const BgmcResidualBlock* blocks, int count, int64_t* bits);

// Decodes what BgmcEncodeResiduals wrote into residuals[start .. N_b - 1]
// (entries not covered by a sub-block, when N_b is not a multiple of
// subBlocks, are set to 0). Returns the bits read, or -1 for an invalid
// stream: a parameter out of range, sub-block 0 shorter than `start`, an
// undecodable symbol, or data running past the end of the reader's buffer.
// In the last case the reader's Overrun() is set: a caller that read only a
// part of the stream can try again with more of it.
int64_t BgmcDecodeResiduals(int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                            int32_t blockLength, int subBlocks, CBitReader& reader);

// Sub-block syntax of a BGMC block: `ec_sub` (2 bits: 0..3 for 1, 2, 4, 8
// sub-blocks), c[0] = s[0] * 16 + sx[0] in 8 bits (9 when the coded
// resolution is above 16 bits), then c[i] - c[i-1] as Rice codes with
// parameter 2. subBlocks must be 1, 2, 4 or 8.
void BgmcWriteSubBlockParams(CBitWriter& writer, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution);
// The same syntax counted (bits added to `counter`).
void BgmcWriteSubBlockParams(CBitCounter& counter, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution);

// Reads that syntax into s[0..7] and sx[0..7]. With `sbPart` clear the count
// is one bit (1 gives 4 sub-blocks, 0 gives 1). Returns the sub-block count,
// or -1 when a parameter leaves 0..511.
int BgmcReadSubBlockParams(CBitReader& reader, bool sbPart, bool highResolution, int32_t* s,
                           int32_t* sx);

// The encoder's merging rule on c[0..count-1] (c = s * 16 + sx, count a power
// of two): while count > 1 and the summed |c[2j] - c[2j+1]| is at most
// 3 * (count / 2) - 3, pairs merge into (c[2j] + c[2j+1] + 1) / 2 and the
// count halves. Returns the new count (c[] holds the merged values; the
// caller estimates merged sub-blocks afresh when the count changed).
int BgmcMergeSubBlocks(int32_t* c, int count);

#endif  // !TESSARO_SIMPLE_PROFILE
