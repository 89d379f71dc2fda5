#include "codec/core/bit_reader.h"

#include "codec/core/rice_run.h"

namespace {

// Value of a Rice code word from its prefix length q and its s-bit suffix c.
inline int32_t RiceValue(uint32_t q, uint32_t c, unsigned s)
{
    if (s == 0)
        return static_cast<int32_t>((q >> 1) ^ static_cast<uint32_t>(-(q & 1u)));
    // Suffix bit s-1 is the sign (1 = non-negative); the magnitude m is the
    // prefix above the low s-1 bits; negative values are stored as m = -x - 1.
    const uint32_t m = (q << (s - 1)) | (c & ((1u << (s - 1)) - 1u));
    const uint32_t nonNegative = (c >> (s - 1)) & 1u;
    return static_cast<int32_t>(m ^ (nonNegative - 1u));
}

}  // namespace

void CBitReader::Start(const uint8_t* buffer, size_t size)
{
    buffer_ = buffer;
    size_ = buffer ? size : 0;
    bitPos_ = 0;
    overrun_ = false;
}

// The 64 bits that start at bit `bitPos`, the next unread bit as bit 63.
// Bytes at or past the end of the buffer read as zero and are not loaded.
uint64_t CBitReader::Window(uint64_t bitPos) const
{
    const uint64_t byte = bitPos >> 3;
    const unsigned g = static_cast<unsigned>(bitPos & 7);
    uint64_t w;
    if (size_ >= 8 && byte <= size_ - 8) {
        w = LoadBe64(buffer_ + byte) << g;
        if (g != 0 && byte + 8 < size_)
            w |= static_cast<uint64_t>(buffer_[byte + 8]) >> (8 - g);
        return w;
    }
    w = 0;
    for (unsigned i = 0; i < 9; ++i) {
        const uint64_t at = byte + i;
        const uint64_t b = at < size_ ? buffer_[at] : 0;
        // Byte i covers window bits 63 - 8i + g .. 56 - 8i + g.
        const int shift = 56 - 8 * static_cast<int>(i) + static_cast<int>(g);
        if (shift >= 0)
            w |= b << shift;
        else
            w |= b >> -shift;
    }
    return w;
}

void CBitReader::Advance(uint64_t bits)
{
    const uint64_t limit = static_cast<uint64_t>(size_) << 3;
    if (bits > limit - bitPos_) {
        overrun_ = true;
        bitPos_ = limit;
    } else {
        bitPos_ += bits;
    }
}

uint32_t CBitReader::ReadBitsNearEnd(unsigned count)
{
    if (count == 0)
        return 0;
    const uint32_t value = static_cast<uint32_t>(Window(bitPos_) >> (64 - count));
    Advance(count);
    return value;
}

int32_t CBitReader::ReadRice(unsigned s)
{
    uint64_t w = Window(bitPos_);
    uint64_t q = static_cast<uint64_t>(std::countl_one(w));
    uint32_t c = 0;
    if (q + 1 + s <= 64) {
        // Fast path: prefix, zero-bit and suffix all inside the window.
        if (s > 0)
            c = static_cast<uint32_t>((w << (q + 1)) >> (64 - s));
        Advance(q + 1 + s);
    } else {
        // Long prefix: count ones window by window. Past the buffer end the
        // window holds zeros, so the loop stops there at the latest.
        Advance(q);
        uint64_t ones = q;
        while (ones == 64) {
            ones = static_cast<uint64_t>(std::countl_one(Window(bitPos_)));
            q += ones;
            Advance(ones);
        }
        Advance(1);  // the zero-bit
        c = ReadBits(s);
    }
    return RiceValue(static_cast<uint32_t>(q), c, s);
}

uint64_t CBitReader::ReadRiceRun(int32_t* values, unsigned s, int64_t count)
{
    if (count <= 0)
        return 0;
    const uint64_t before = bitPos_;
    static const RiceRunKernel kernel = RiceRunKernelForCpu();
    int64_t i = kernel(buffer_, size_, bitPos_, values, s, count);
    for (; i < count; ++i)
        values[i] = ReadRice(s);
    return bitPos_ - before;
}

size_t CBitReader::Finish()
{
    const uint64_t bytes = (bitPos_ >> 3) + ((bitPos_ & 7) ? 1 : 0);
    buffer_ = nullptr;
    size_ = 0;
    bitPos_ = 0;
    return static_cast<size_t>(bytes);
}
