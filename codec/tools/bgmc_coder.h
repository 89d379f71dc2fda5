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
// - CBgmcBitCounter: the encoder's interval arithmetic without the writing;
//   Bits() is the length of the code that Start(), the same EncodeSymbol()
//   calls and Flush() write.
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

#include <bit>
#include <cstdint>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

#if !TESSARO_SIMPLE_PROFILE

inline constexpr uint32_t kBgmcTopValue = 0x3FFFF;   // 18-bit registers
inline constexpr uint32_t kBgmcFirstQuarter = 0x10000;
inline constexpr uint32_t kBgmcHalf = 0x20000;
inline constexpr uint32_t kBgmcThirdQuarter = 0x30000;
inline constexpr unsigned kBgmcFreqBits = 14;        // frequencies total 16384

// The interval step of one symbol, shared by the encoder and the counter:
// narrows [low, high] to the symbol's part, then renormalises in two runs,
// with the same bits and final state as a loop that settles one bit per
// pass. First the n leading bits that low and high share are decided at once
// (n = 18 when low == high); *decided receives them (the first of them
// releases the pending bits, the rest go out as they stand). The top bits
// then differ (low < 0x20000 <= high), so only underflow steps can follow:
// each drops bit 16 (1 in low, 0 in high) and adds a pending bit, and the top
// bits stay different; *underflow receives their count. The bits shifted in
// (0 into low, 1 into high) never continue an underflow run. No branch
// depends on the values (n and the underflow count may be 0).
// cfUpper = cf[symbol << delta] and cfLower = cf[(symbol + 1) << delta] are
// the symbol's bounds in its table.
inline unsigned BgmcIntervalStep(uint32_t& low, uint32_t& high, uint32_t cfUpper, uint32_t cfLower,
                                 uint32_t* decided, unsigned* underflow)
{
    const uint32_t range = high - low + 1;
    // cf * range may be exactly 2^32 (cf = 16384 on the full range); the
    // unsigned wrap then still yields the right quotient after >> 14.
    uint32_t h = low + ((cfUpper * range - 0x4000u) >> kBgmcFreqBits);
    uint32_t l = low + ((cfLower * range) >> kBgmcFreqBits);
    const unsigned n = static_cast<unsigned>(std::countl_zero(((l ^ h) << 14) | 0x2000u));  // 0..18
    *decided = l >> (18 - n);
    l = (l << n) & kBgmcTopValue;
    h = ((h << n) & kBgmcTopValue) | ((1u << n) - 1u);
    // Underflow run: bit 16 downwards, 1 in low and 0 in high.
    const unsigned k = static_cast<unsigned>(std::countl_one((l & ~h & 0x1FFFFu) << 15));  // 0..17
    *underflow = k;
    low = (l << k) & 0x1FFFFu;
    high = ((h << k) & 0x1FFFFu) | kBgmcHalf | ((1u << k) - 1u);
    return n;
}

class CBgmcEncoder {
public:
    // low = 0, high = 0x3FFFF, no pending bits; bits go to `writer`.
    void Start(CBitWriter& writer);
    // Codes `symbol` with table cf and stride 2^delta.
    void EncodeSymbol(int symbol, const uint16_t* cf, unsigned delta);
    // Codes the symbol given by its bounds cf[symbol << delta] and
    // cf[(symbol + 1) << delta].
    void EncodeBounds(uint32_t cfUpper, uint32_t cfLower);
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

// Each renormalisation step is one bit of the code (a decided bit, or a
// pending bit written later), and Flush() adds two (one more pending bit and
// the final bit), so the length is the count of steps plus 2.
class CBgmcBitCounter {
public:
    void EncodeSymbol(int symbol, const uint16_t* cf, unsigned delta)
    {
        const uint32_t s = static_cast<uint32_t>(symbol);
        Step(cf[s << delta], cf[(s + 1) << delta]);
    }
    // The symbol given by its bounds cf[symbol << delta], cf[(symbol + 1) << delta].
    void Step(uint32_t cfUpper, uint32_t cfLower)
    {
        uint32_t decided;
        unsigned underflow;
        const unsigned n = BgmcIntervalStep(low_, high_, cfUpper, cfLower, &decided, &underflow);
        steps_ += n + underflow;
    }
    uint64_t Bits() const { return steps_ + 2; }

private:
    uint32_t low_ = 0;
    uint32_t high_ = kBgmcTopValue;
    uint64_t steps_ = 0;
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
