// Block Gilbert-Moore arithmetic coder of the BGMC residual coding: an
// integer arithmetic coder with 18-bit registers over fixed 14-bit
// cumulative-frequency tables, writing into (reading from) the bit cursor of
// the block.
//
// Contract
// - Tables: cf[0..length-1], cumulative frequencies (16384 = total) falling
//   from cf[0]; symbol i of a stride-2^delta alphabet occupies
//   [cf[(i + 1) << delta], cf[i << delta]). The encoder needs
//   cf[i << delta] > cf[(i + 1) << delta] for every symbol it codes (the
//   tables of bgmc_tables.h fall strictly) and (symbol + 1) << delta < length.
// - CBgmcEncoder: Start(), EncodeSymbol() per symbol, Flush() once. A bit that
//   waits for the carry decision is counted in Pending() and written when the
//   next bit is decided. Decided bits reach the writer in groups of 32; the
//   writer holds the whole code once Flush() has returned.
// - CBgmcDecoder: Start() loads the first 18 bits, DecodeSymbol() per symbol,
//   Finish() moves the reader back to the first bit after the arithmetic
//   code (the decoder always reads 16 bits ahead of it). Bits past the end of
//   the reader's buffer read as zeros without raising the reader's overrun
//   flag, so a code that ends near the buffer end decodes; Finish() reports
//   a code that itself runs past the end (and then raises the overrun flag).
// - The decoder is safe for any table contents and any stream: the symbol
//   search never leaves the table, and a state that a valid stream cannot
//   produce (empty interval, value outside it) makes DecodeSymbol return -1;
//   the decoder then stays failed.
// - Not part of the simple-profile build.
#pragma once

#include <cstdint>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

#if !TESSARO_SIMPLE_PROFILE

inline constexpr uint32_t kBgmcTopValue = 0x3FFFF;   // 18-bit registers
inline constexpr uint32_t kBgmcFirstQuarter = 0x10000;
inline constexpr uint32_t kBgmcHalf = 0x20000;
inline constexpr uint32_t kBgmcThirdQuarter = 0x30000;
inline constexpr unsigned kBgmcFreqBits = 14;        // frequencies total 16384

class CBgmcEncoder {
public:
    // low = 0, high = 0x3FFFF, no pending bits; bits go to `writer`.
    void Start(CBitWriter& writer);
    // Codes `symbol` with table cf and stride 2^delta.
    void EncodeSymbol(int symbol, const uint16_t* cf, unsigned delta);
    // Ends the code: one more pending bit, then 1 when low >= 0x10000, else 0.
    void Flush();

    uint32_t Low() const { return low_; }
    uint32_t High() const { return high_; }
    uint32_t Pending() const { return pending_; }

private:
    void EmitBit(uint32_t bit);
    void Put(uint32_t bits, unsigned count);  // count 1..32

    CBitWriter* writer_ = nullptr;
    uint32_t low_ = 0;
    uint32_t high_ = kBgmcTopValue;
    uint32_t pending_ = 0;
    uint64_t out_ = 0;       // decided bits not yet handed to the writer (low outBits_ bits)
    unsigned outBits_ = 0;   // 0..31 between calls
};

class CBgmcDecoder {
public:
    // low = 0, high = 0x3FFFF, value = the next 18 bits of `reader`.
    void Start(CBitReader& reader);
    // Decodes one symbol 0..maxSymbol with table cf[0..length-1] and stride
    // 2^delta; -1 for a stream (or table) that cannot be decoded.
    int DecodeSymbol(const uint16_t* cf, int length, unsigned delta, int maxSymbol);
    // Moves the reader back by the 16 look-ahead bits. Returns false when the
    // arithmetic code ran past the end of the reader's buffer or a symbol
    // failed.
    bool Finish();

    uint32_t Low() const { return low_; }
    uint32_t High() const { return high_; }
    uint32_t Value() const { return value_; }
    bool Failed() const { return failed_; }

private:
    uint32_t NextBit();

    CBitReader* reader_ = nullptr;
    uint32_t low_ = 0;
    uint32_t high_ = kBgmcTopValue;
    uint32_t value_ = 0;
    uint64_t cache_ = 0;       // read-ahead bits, next one in bit 63
    unsigned cacheBits_ = 0;
    uint64_t bitsTaken_ = 0;   // bits the decoder has taken, including zeros past the end
    uint64_t bitsLoaded_ = 0;  // bits consumed from the reader (taken or in the cache)
    bool failed_ = false;
};

#endif  // !TESSARO_SIMPLE_PROFILE
