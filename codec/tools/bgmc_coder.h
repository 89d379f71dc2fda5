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
// - CBgmcDecoder: Start() loads the first 18 bits, DecodeSymbol() or
//   DecodeSymbols() per symbol or run of symbols, Finish() moves the reader
//   back to the first bit after the arithmetic code (the decoder always reads
//   16 bits ahead of it). Bits past the end of the reader's buffer read as
//   zeros without raising the reader's overrun flag, so a code that ends near
//   the buffer end decodes; Finish() reports a code that itself runs past the
//   end (and then raises the overrun flag).
// - DecodeSymbol is safe for any table contents and any stream: the symbol
//   search never leaves the table, and a state that a valid stream cannot
//   produce (empty interval, value outside it) makes it return -1; the
//   decoder then stays failed.
// - DecodeSymbols is the fast form for tables that BuildBgmcSymbolIndex
//   accepts: it finds a symbol through the index and a short forward scan
//   instead of a bisection, and renormalises in one step (all the bits a
//   symbol settles at once) instead of bit by bit. It gives the symbols and
//   states of the same DecodeSymbol calls, for any stream.
// - Not part of the simple-profile build.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/core/cpu_features.h"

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

// The symbol search of one cumulative-frequency table and stride 2^delta:
// for each of the 256 ranges of 64 targets (target >> 6), the symbol j0 of
// the largest target of the range, with the entries that bound it and the
// symbol after it: j0 in bits 0..15, cf[j0 * 2^delta] in bits 16..31,
// cf[(j0 + 1) * 2^delta] in bits 32..47 and cf[(j0 + 2) * 2^delta] (0 past
// the table's end) in bits 48..63. A target of the range has symbol j0, or
// j0 + 1 when it lies below cf[(j0 + 1) * 2^delta], and only rarely a later
// one.
struct BgmcSymbolIndex {
    const uint16_t* cf = nullptr;
    int last = 0;         // index of the table's first 0 (its Smax); 0 when unusable
    unsigned delta = 0;
    uint64_t entry[256] = {};
};

// Builds the index of cf[0..length-1] for stride 2^delta (delta 0..5). The
// fast decoder relies on what it checks here: cf[0] is 16384, the entries
// fall strictly to a 0 at an index `last` that is a multiple of 32 and lies
// inside the table. False (and an unusable index) otherwise.
bool BuildBgmcSymbolIndex(const uint16_t* cf, int length, unsigned delta, BgmcSymbolIndex& index);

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
    // Decodes `count` symbols with the indexed table and its stride 2^delta
    // into out[0..count-1]: what `count` DecodeSymbol calls with maxSymbol =
    // (index.last >> delta) - 1 give. False for an unusable index or a
    // failed decoder (nothing is decoded then).
    bool DecodeSymbols(int32_t* out, int32_t count, const BgmcSymbolIndex& index);
    // Moves the reader back by the 16 look-ahead bits. Returns false when the
    // arithmetic code ran past the end of the reader's buffer or a symbol
    // failed.
    bool Finish();

    uint32_t Low() const { return low_; }
    uint32_t High() const { return high_; }
    uint32_t Value() const { return value_; }
    bool Failed() const { return failed_; }

    // The stream bits as the decoder takes them, straight from the reader's
    // buffer (the reader itself stays where the code starts until Finish):
    // a 64-bit cache topped up to 56..63 bits before every take, eight bytes
    // at a time, and byte by byte in the last eight bytes of the buffer;
    // past its end, zeros.
    struct BitSource {
        const uint8_t* buf = nullptr;
        size_t size = 0;
        uint64_t next = 0;       // the first byte not yet in the cache
        uint64_t cache = 0;      // next bit in bit 63; then the stream's next bits or zeros
        unsigned cached = 0;     // bits of the stream in the cache
        uint64_t taken = 0;      // bits taken, including zeros past the end

        // Starts at bit position `bitPos` of buf[0..size-1].
        void Start(const uint8_t* buffer, size_t bytes, uint64_t bitPos)
        {
            buf = buffer;
            size = buffer ? bytes : 0;
            next = bitPos >> 3;
            cache = 0;
            cached = 0;
            taken = 0;
            Refill();
            const unsigned g = static_cast<unsigned>(bitPos & 7);
            cache <<= g;
            cached = cached > g ? cached - g : 0;
        }
        // The next t (0..18) bits as a number.
        __attribute__((always_inline)) uint32_t Take(unsigned t)
        {
            Refill();
            const uint32_t bits = static_cast<uint32_t>((cache >> 1) >> (63 - t));
            cache <<= t;
            cached = cached > t ? cached - t : 0;
            taken += t;
            return bits;
        }
        __attribute__((always_inline)) void Refill()
        {
            if (next + 8 <= size) {
                cache |= LoadBe64(buf + next) >> cached;
                next += (63 - cached) >> 3;
                cached |= 56;
                return;
            }
            for (; cached <= 56 && next < size; cached += 8)
                cache |= static_cast<uint64_t>(buf[next++]) << (56 - cached);
        }
    };

private:
    // The run decoder in the form the processor runs (chosen once): the
    // portable one, or the same code built for BMI1, BMI2 and LZCNT.
    using RunForm = bool (*)(CBgmcDecoder&, int32_t*, int32_t, const BgmcSymbolIndex&);
    static RunForm RunFormForCpu();
    static bool DecodeRunPortable(CBgmcDecoder& d, int32_t* out, int32_t count, const BgmcSymbolIndex& index);
#if TESSARO_X86_KERNELS
    static bool DecodeRunBitManipulation(CBgmcDecoder& d, int32_t* out, int32_t count,
                                         const BgmcSymbolIndex& index);
#endif
    bool DecodeRun(int32_t* out, int32_t count, const BgmcSymbolIndex& index);

    CBitReader* reader_ = nullptr;
    uint64_t codeStart_ = 0;  // the reader's position at Start
    uint32_t low_ = 0;
    uint32_t high_ = kBgmcTopValue;
    uint32_t value_ = 0;
    BitSource bits_;
    bool failed_ = false;
};

#endif  // !TESSARO_SIMPLE_PROFILE
