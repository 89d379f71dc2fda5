#include "codec/tools/bgmc_coder.h"

#include <bit>

#if !TESSARO_SIMPLE_PROFILE

// ---------------------------------------------------------------- encoder

void CBgmcEncoder::Start(CBitWriter& writer)
{
    writer_ = &writer;
    low_ = 0;
    high_ = kBgmcTopValue;
    pending_ = 0;
    out_ = 0;
    outBits_ = 0;
}

// Appends `count` decided bits; whole groups of 32 go to the writer.
void CBgmcEncoder::Put(uint32_t bits, unsigned count)
{
    out_ = (out_ << count) | bits;
    outBits_ += count;
    if (outBits_ >= 32) {
        outBits_ -= 32;
        writer_->WriteBits(static_cast<uint32_t>(out_ >> outBits_), 32);
        out_ &= (uint64_t{1} << outBits_) - 1u;
    }
}

// Writes `bit`, then the pending bits, each the opposite of `bit`.
void CBgmcEncoder::EmitBit(uint32_t bit)
{
    Put(bit, 1);
    const uint32_t fill = bit ? 0u : 0xFFFFFFFFu;
    while (pending_ > 0) {
        const unsigned n = pending_ < 32 ? pending_ : 32;
        Put(n == 32 ? fill : (fill & ((1u << n) - 1u)), n);
        pending_ -= n;
    }
}

void CBgmcEncoder::EncodeSymbol(int symbol, const uint16_t* cf, unsigned delta)
{
    const uint32_t s = static_cast<uint32_t>(symbol);
    EncodeBounds(cf[s << delta], cf[(s + 1) << delta]);
}

void CBgmcEncoder::EncodeBounds(uint32_t cfUpper, uint32_t cfLower)
{
    uint32_t bits;
    unsigned underflow;
    const unsigned n = BgmcIntervalStep(low_, high_, cfUpper, cfLower, &bits, &underflow);
    if (n > 0) {
        if (pending_ == 0) {
            Put(bits, n);
        } else {
            EmitBit(bits >> (n - 1));
            if (n > 1)
                Put(bits & ((1u << (n - 1)) - 1u), n - 1);
        }
    }
    pending_ += underflow;
}

void CBgmcEncoder::Flush()
{
    ++pending_;
    EmitBit(low_ >= kBgmcFirstQuarter ? 1u : 0u);
    if (outBits_ > 0)
        writer_->WriteBits(static_cast<uint32_t>(out_), outBits_);
    out_ = 0;
    outBits_ = 0;
}

// ---------------------------------------------------------------- decoder

namespace {

// Renormalisation after a symbol, in one step with the bits and registers
// of a loop that settles one bit per pass (double the registers while their
// top bits agree, or while low lies in the second and high in the third
// quarter, less a quarter). As on the encoder side: first the n leading bits
// that low and high share go out; the top bits then differ, and only
// underflow steps can follow, k of them, each dropping bit 16 and keeping
// bit 17: the run of bits in which low has a 1 and high a 0 right below
// their first difference. Altogether both registers move up by t = n + k
// under a kept bit 17 (0 in low, 1 in high), low taking zeros and high
// ones. `shift` receives t; the result is the next t (at most 18) stream
// bits, which the value takes: value - low, which each pass doubles and
// adds a bit to, becomes ((value - low) << t) | bits.
__attribute__((always_inline)) inline uint32_t Renormalise(uint32_t& low, uint32_t& high,
                                                          CBgmcDecoder::BitSource& bits, unsigned& shift)
{
    const unsigned n =
        static_cast<unsigned>(std::countl_zero(((low ^ high) << 14) | 0x2000u));  // 0..18
    // The underflow run starts right below bit 17 - n: move it to bit 31.
    // (Two shifts: n + 15 reaches 33, and the bits above the run are 0.)
    const unsigned k =
        static_cast<unsigned>(std::countl_one(((low & ~high) << 15) << n));  // 0..17 - n
    const unsigned t = n + k;
    shift = t;
    low = (low << t) & 0x1FFFFu;
    high = kBgmcHalf | ((high << t) & 0x1FFFFu) | ((1u << t) - 1u);
    return bits.Take(t);
}

// Width of a range of targets in the symbol index.
constexpr unsigned kIndexShift = 6;

// The reciprocal of a divisor d (2..2^32 - 1) for exact quotients of
// numerators below 2^32: m = floor((2^64 - 1) / d) + 1 lies in
// [2^64 / d, (2^64 - 1 + d) / d], so num * m / 2^64 exceeds num / d by
// less than 2^-32, less than the distance of any non-integer num / d to the
// next integer (at least 1 / d). Hence floor(num / d) = (num * m) >> 64.
inline uint64_t Reciprocal(uint32_t d)
{
    return UINT64_MAX / d + 1;
}

inline uint32_t QuotientByReciprocal(uint32_t num, uint64_t m)
{
    return static_cast<uint32_t>((static_cast<unsigned __int128>(num) * m) >> 64);
}

}  // namespace

bool BuildBgmcSymbolIndex(const uint16_t* cf, int length, unsigned delta, BgmcSymbolIndex& index)
{
    index = BgmcSymbolIndex{};
    if (cf == nullptr || length < 2 || cf[0] != 16384 || delta > 5)
        return false;
    int last = 1;
    while (last < length && cf[last] != 0) {
        if (cf[last] >= cf[last - 1])
            return false;
        ++last;
    }
    if (last >= length || last % 32 != 0)
        return false;
    const int stride = 1 << delta;
    const int symbols = last >> delta;  // 0..symbols - 1; cf[symbols * stride] is the 0
    auto at = [&](int j) -> uint64_t { return j <= symbols ? cf[j * stride] : 0u; };
    int j = symbols - 1;
    for (int b = 0; b < 256; ++b) {
        // Targets of range b are at most top; the symbol of top is the
        // smallest j with cf[(j + 1) * stride] <= top, and no target of the
        // range has a smaller one.
        const uint32_t top = (static_cast<uint32_t>(b) << kIndexShift) | ((1u << kIndexShift) - 1u);
        while (j > 0 && at(j) <= top)
            --j;
        index.entry[b] = static_cast<uint64_t>(j) | (at(j) << 16) | (at(j + 1) << 32) | (at(j + 2) << 48);
    }
    index.cf = cf;
    index.last = last;
    index.delta = delta;
    return true;
}

void CBgmcDecoder::Start(CBitReader& reader)
{
    reader_ = &reader;
    codeStart_ = reader.BitPosition();
    bits_.Start(reader.Data(), reader.Size(), codeStart_);
    low_ = 0;
    high_ = kBgmcTopValue;
    failed_ = false;
    value_ = bits_.Take(18);
}

int CBgmcDecoder::DecodeSymbol(const uint16_t* cf, int length, unsigned delta, int maxSymbol)
{
    // A valid stream keeps low <= value <= high <= 0x3FFFF; anything else
    // comes from a corrupt stream or an unusable table.
    if (failed_ || cf == nullptr || high_ > kBgmcTopValue || low_ > value_ || value_ > high_ || delta > 5) {
        failed_ = true;
        return -1;
    }
    const uint32_t range = high_ - low_ + 1;
    const uint32_t target = (((value_ - low_) << kBgmcFreqBits) | 0x3FFFu) / range;
    const int stride = 1 << delta;
    int lastE = (maxSymbol + 1) * stride;
    if (lastE > length - 1)
        lastE = length - 1;
    // The first e = j * stride (j >= 1) with cf[e] <= target, by bisection
    // over j (the tables fall, so the condition switches once). Whatever the
    // table holds, the e found satisfies cf[e] <= target and lies in it.
    if (lastE < stride || cf[lastE - lastE % stride] > target) {
        failed_ = true;
        return -1;
    }
    int lo = 1;
    int hi = lastE / stride;
    while (lo < hi) {
        const int mid = (lo + hi) / 2;
        if (cf[mid * stride] <= target)
            hi = mid;
        else
            lo = mid + 1;
    }
    const int e = lo * stride;
    const uint32_t newHigh =
        low_ + ((static_cast<uint32_t>(cf[e - stride]) * range - 0x4000u) >> kBgmcFreqBits);
    const uint32_t newLow = low_ + ((static_cast<uint32_t>(cf[e]) * range) >> kBgmcFreqBits);
    if (newLow > newHigh || newHigh > kBgmcTopValue || value_ < newLow || value_ > newHigh) {
        failed_ = true;
        return -1;
    }
    low_ = newLow;
    high_ = newHigh;
    unsigned shift;
    const uint32_t in = Renormalise(low_, high_, bits_, shift);
    value_ = low_ + (((value_ - newLow) << shift) | in);
    return e / stride - 1;
}

bool CBgmcDecoder::DecodeSymbols(int32_t* out, int32_t count, const BgmcSymbolIndex& index)
{
    if (failed_ || index.last <= 0 || index.cf == nullptr || index.delta > 5) {
        failed_ = true;
        return false;
    }
    static const RunForm form = RunFormForCpu();
    return form(*this, out, count, index);
}

// The run loop; both forms inline it.
__attribute__((always_inline)) inline bool CBgmcDecoder::DecodeRun(int32_t* out, int32_t count,
                                                                    const BgmcSymbolIndex& index)
{
    const uint16_t* const cf = index.cf;
    const uint64_t* const entries = index.entry;
    const unsigned delta = index.delta;
    uint32_t low = low_, high = high_;
    // The loop keeps offset = value - low (each pass of the renormalisation
    // doubles it and adds a bit) instead of value. The interval's width is
    // base * 2^shift: base the width a symbol left, shift the
    // renormalisation's since. The target's division by the width is a
    // division of the numerator >> shift by base (floor(floor(a / b) / c) =
    // floor(a / (b * c))), taken by a reciprocal of base that is computed
    // while the renormalisation runs; the numerator >> shift itself is
    // formed from the offset the symbol left and the new bits, without
    // waiting for the shifted offset.
    uint32_t offset = value_ - low;
    uint32_t numerator = (offset << kBgmcFreqBits) | 0x3FFFu;
    const uint32_t width = high - low + 1;
    uint64_t reciprocal = Reciprocal(width < 2 ? 2 : width);
    BitSource bits = bits_;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        // The index was built for a table that starts at 16384 and falls
        // strictly to 0 at a multiple of every stride, so from any state
        // with low <= value <= high the target lies below 16384, the search
        // stops at that 0 at the latest, and the symbol's interval holds
        // value (and is at least 3 wide: the width exceeds 2^16 after every
        // renormalisation). The check below only guards against a state
        // that breaks this (it never fires); the mask keeps any target
        // inside the index.
        const uint32_t range = high - low + 1;
        const uint32_t target = QuotientByReciprocal(numerator, reciprocal);
        const uint64_t entry = entries[(target >> kIndexShift) & 255u];
        const uint32_t bound0 = static_cast<uint32_t>(entry >> 16) & 0xFFFFu;
        const uint32_t bound1 = static_cast<uint32_t>(entry >> 32) & 0xFFFFu;
        const uint32_t bound2 = static_cast<uint32_t>(entry >> 48);
        // The symbol and the entries of it and of the next one (upper, lower).
        const bool later = target < bound1;
        uint32_t symbol = static_cast<uint32_t>(entry & 0xFFFFu) + (later ? 1u : 0u);
        uint32_t upper = later ? bound1 : bound0;
        uint32_t lower = later ? bound2 : bound1;
        while (lower > target) {  // rarely: a later symbol still
            ++symbol;
            upper = lower;
            lower = cf[(symbol + 1) << delta];
        }
        const uint32_t lowerOffset = (lower * range) >> kBgmcFreqBits;
        const uint32_t upperOffset = (upper * range - 0x4000u) >> kBgmcFreqBits;
        if (lowerOffset > offset || offset > upperOffset) {  // value outside [new low, new high]
            ok = false;
            break;
        }
        out[i] = static_cast<int32_t>(symbol);
        const uint32_t inside = offset - lowerOffset;  // value - the new low
        const uint32_t base = upperOffset - lowerOffset + 1;
        reciprocal = Reciprocal(base < 2 ? 2 : base);
        high = low + upperOffset;
        low = low + lowerOffset;
        unsigned shift;
        const uint32_t in = Renormalise(low, high, bits, shift);
        offset = (inside << shift) | in;
        numerator = (inside << kBgmcFreqBits) | (((in << kBgmcFreqBits) | 0x3FFFu) >> shift);
    }
    const uint32_t value = low + offset;
    low_ = low;
    high_ = high;
    value_ = value;
    bits_ = bits;
    failed_ = !ok;
    return ok;
}

bool CBgmcDecoder::DecodeRunPortable(CBgmcDecoder& d, int32_t* out, int32_t count, const BgmcSymbolIndex& index)
{
    return d.DecodeRun(out, count, index);
}

#if TESSARO_X86_KERNELS
__attribute__((target("bmi,bmi2,lzcnt"))) bool CBgmcDecoder::DecodeRunBitManipulation(
    CBgmcDecoder& d, int32_t* out, int32_t count, const BgmcSymbolIndex& index)
{
    return d.DecodeRun(out, count, index);
}
#endif

CBgmcDecoder::RunForm CBgmcDecoder::RunFormForCpu()
{
#if TESSARO_X86_KERNELS
    return CpuHasBitManipulation() ? DecodeRunBitManipulation : DecodeRunPortable;
#else
    return DecodeRunPortable;
#endif
}

bool CBgmcDecoder::Finish()
{
    // The code is 16 bits shorter than what the decoder has taken. A code
    // that runs past the end of the buffer raises the reader's overrun flag,
    // so that a caller can tell missing data from damage.
    if (reader_ == nullptr)
        return false;
    const uint64_t codeEnd = bits_.taken - 16;
    const uint64_t available = static_cast<uint64_t>(bits_.size) * 8 - codeStart_;
    reader_->Skip(codeEnd);
    return codeEnd <= available && !failed_;
}

#endif  // !TESSARO_SIMPLE_PROFILE
