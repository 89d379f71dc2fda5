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

// The next stream bit, from a cache refilled 32 bits at a time; past the
// end of the reader's buffer a zero that is not taken from the reader (so its
// overrun flag stays clear). Finish() returns the unused cached bits.
uint32_t CBgmcDecoder::NextBit()
{
    ++bitsTaken_;
    if (cacheBits_ == 0) {
        const uint64_t left = reader_->BitsLeft();
        const unsigned n = left < 32 ? static_cast<unsigned>(left) : 32u;
        if (n == 0)
            return 0;
        cache_ = static_cast<uint64_t>(reader_->ReadBits(n)) << (64 - n);
        cacheBits_ = n;
        bitsLoaded_ += n;
    }
    const uint32_t bit = static_cast<uint32_t>(cache_ >> 63);
    cache_ <<= 1;
    --cacheBits_;
    return bit;
}

void CBgmcDecoder::Start(CBitReader& reader)
{
    reader_ = &reader;
    low_ = 0;
    high_ = kBgmcTopValue;
    value_ = 0;
    cache_ = 0;
    cacheBits_ = 0;
    bitsTaken_ = 0;
    bitsLoaded_ = 0;
    failed_ = false;
    for (int i = 0; i < 18; ++i)
        value_ = (value_ << 1) | NextBit();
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
    // The interval width doubles on each pass, so at most 18 passes run.
    for (;;) {
        if (high_ >= kBgmcHalf) {
            if (low_ >= kBgmcHalf) {
                low_ -= kBgmcHalf;
                high_ -= kBgmcHalf;
                value_ -= kBgmcHalf;
            } else if (low_ >= kBgmcFirstQuarter && high_ < kBgmcThirdQuarter) {
                low_ -= kBgmcFirstQuarter;
                high_ -= kBgmcFirstQuarter;
                value_ -= kBgmcFirstQuarter;
            } else {
                break;
            }
        }
        low_ = 2 * low_;
        high_ = 2 * high_ + 1;
        value_ = 2 * value_ + NextBit();
    }
    return e / stride - 1;
}

bool CBgmcDecoder::Finish()
{
    // The code is 16 bits shorter than what the decoder has taken.
    const uint64_t codeEnd = bitsTaken_ - 16;
    if (codeEnd > bitsLoaded_) {
        // The code itself runs past the end of the buffer: raise the reader's
        // overrun flag, so that a caller can tell missing data from damage.
        reader_->ReadBits(1);
        return false;
    }
    reader_->StepBack(bitsLoaded_ - codeEnd);
    return !failed_;
}

#endif  // !TESSARO_SIMPLE_PROFILE
