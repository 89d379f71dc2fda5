#include "codec/core/bit_writer.h"

#include <bit>
#include <cstring>

namespace {

// Stores v at p, most significant byte first.
inline void StoreBe64(uint8_t* p, uint64_t v)
{
    if constexpr (std::endian::native == std::endian::little) {
#if defined(__GNUC__)
        v = __builtin_bswap64(v);
#else
        uint64_t r = 0;
        for (int k = 0; k < 8; ++k)
            r |= ((v >> (8 * k)) & 0xFFu) << (56 - 8 * k);
        v = r;
#endif
    }
    std::memcpy(p, &v, sizeof v);
}

}  // namespace

void CBitWriter::Start(uint8_t* buffer, size_t capacity)
{
    buffer_ = buffer;
    capacity_ = capacity;
    bitPos_ = 0;
    overflow_ = false;
    if (buffer_ != nullptr && capacity_ > 0)
        buffer_[0] = 0;
}

void CBitWriter::WriteBits(uint32_t value, unsigned count)
{
    const uint64_t byte = bitPos_ >> 3;
    // Fast path: the five-byte window lies inside the buffer.
    if (capacity_ >= 5 && byte <= capacity_ - 5) {
        const unsigned b = static_cast<unsigned>(bitPos_ & 7) + count;  // at most 39
        const uint64_t v = static_cast<uint64_t>(value) << (40 - b);
        uint8_t* p = buffer_ + byte;
        p[0] = static_cast<uint8_t>(p[0] | static_cast<uint8_t>(v >> 32));
        p[1] = static_cast<uint8_t>(v >> 24);
        p[2] = static_cast<uint8_t>(v >> 16);
        p[3] = static_cast<uint8_t>(v >> 8);
        p[4] = static_cast<uint8_t>(v);
        bitPos_ += count;
        return;
    }
    WriteBitsSlow(value, count);
}

// Near the end of a bounded buffer: bit by bit, never touching
// buffer[capacity_] or beyond.
void CBitWriter::WriteBitsSlow(uint32_t value, unsigned count)
{
    for (unsigned i = count; i-- > 0;) {
        const uint64_t byte = bitPos_ >> 3;
        const unsigned shift = 7 - static_cast<unsigned>(bitPos_ & 7);
        if (byte >= capacity_) {
            overflow_ = true;
            bitPos_ += i + 1;  // the rest of the field is dropped at once
            return;
        } else {
            if (shift == 7)
                buffer_[byte] = 0;  // first bit of a fresh byte: establish the zero invariant
            buffer_[byte] = static_cast<uint8_t>(buffer_[byte] | (((value >> i) & 1u) << shift));
        }
        ++bitPos_;
    }
    // Keep the invariant for the next write: the byte now current is zero
    // after the bit position (a fresh byte is cleared here).
    const uint64_t byte = bitPos_ >> 3;
    if ((bitPos_ & 7) == 0 && byte < capacity_)
        buffer_[byte] = 0;
}

void CBitWriter::WriteOnes(uint64_t count)
{
    while (count >= 32) {
        if ((bitPos_ >> 3) >= capacity_) {
            // Past the capacity: drop the rest of the run without a loop.
            overflow_ = true;
            bitPos_ += count;
            return;
        }
        WriteBits(0xFFFFFFFFu, 32);
        count -= 32;
    }
    if (count > 0)
        WriteBits((1u << count) - 1u, static_cast<unsigned>(count));
}

void CBitWriter::WriteRice(int32_t value, unsigned s)
{
    const uint32_t x = static_cast<uint32_t>(value);
    uint32_t q;
    uint32_t suffix = 0;
    if (s == 0) {
        // 0, -1, 1, -2, 2 ... map to 0, 1, 2, 3, 4 ...
        q = (x << 1) ^ static_cast<uint32_t>(-(x >> 31));
    } else {
        const uint32_t negative = x >> 31;
        const uint32_t m = negative ? ~x : x;
        q = m >> (s - 1);
        const uint32_t low = m & ((1u << (s - 1)) - 1u);
        suffix = ((negative ^ 1u) << (s - 1)) | low;
    }
    const uint64_t total = static_cast<uint64_t>(q) + 1 + s;
    if (total <= 32) {
        // Whole code word at once: q ones, the zero, the suffix.
        const uint32_t ones = q ? (((1u << q) - 1u) << (s + 1)) : 0u;
        WriteBits(ones | suffix, static_cast<unsigned>(total));
        return;
    }
    WriteOnes(q);
    WriteBits(suffix, s + 1);  // the zero-bit followed by the suffix
}

uint64_t CBitWriter::WriteRiceRun(const int32_t* values, unsigned s, int64_t count)
{
    if (count <= 0)
        return 0;
    const uint64_t before = bitPos_;
    int64_t i = 0;
    // Fast path, while eight bytes of room remain ahead: each code word of up
    // to 32 bits joins the fewer than eight bits not yet complete in a 64-bit
    // register, which is stored whole (most significant byte first, zeros
    // after the last bit); the cursor then moves over the completed bytes.
    // No branch depends on the values, and the bytes are those WriteRice
    // would write.
    if (capacity_ >= 8 && buffer_ != nullptr) {
        uint8_t* const buf = buffer_;  // locals: the stores cannot alias them
        const uint64_t limit = capacity_ - 8;
        uint64_t byte = bitPos_ >> 3;
        unsigned n = static_cast<unsigned>(bitPos_ & 7);  // pending bits in acc, 0..7
        uint64_t acc = static_cast<uint64_t>(buf[byte]) >> (8 - n);
        const uint32_t half = s ? (1u << (s - 1)) : 0u;
        const uint32_t lowMask = half ? half - 1u : 0u;
        for (; i < count && byte <= limit; ++i) {
            const uint32_t x = static_cast<uint32_t>(values[i]);
            const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(x) >> 31);  // 0 or ~0
            uint32_t q;
            uint32_t suffix;
            if (s == 0) {
                q = (x << 1) ^ sign;
                suffix = 0;
            } else {
                const uint32_t m = x ^ sign;
                q = m >> (s - 1);
                suffix = (half & ~sign) | (m & lowMask);
            }
            if (q >= 32 - s)  // the code word would exceed 32 bits
                break;
            const unsigned total = q + 1 + s;
            const uint64_t ones = ((uint64_t(1) << q) - 1u) << (s + 1);
            acc = (acc << total) | ones | suffix;
            n += total;  // 1..39
            StoreBe64(buf + byte, acc << (64 - n));
            byte += n >> 3;
            n &= 7;
            acc &= (uint64_t(1) << n) - 1u;
        }
        bitPos_ = (byte << 3) + n;
    }
    for (; i < count; ++i)
        WriteRice(values[i], s);
    return bitPos_ - before;
}

size_t CBitWriter::Finish()
{
    uint64_t bytes = (bitPos_ >> 3) + ((bitPos_ & 7) ? 1 : 0);
    if (bytes > capacity_)
        bytes = capacity_;
    buffer_ = nullptr;
    capacity_ = 0;
    bitPos_ = 0;
    return static_cast<size_t>(bytes);
}

uint64_t RiceCodeLength(int32_t value, unsigned s)
{
    const uint32_t x = static_cast<uint32_t>(value);
    uint32_t q;
    if (s == 0) {
        q = (x << 1) ^ static_cast<uint32_t>(-(x >> 31));
    } else {
        const uint32_t m = (x >> 31) ? ~x : x;
        q = m >> (s - 1);
    }
    return static_cast<uint64_t>(q) + 1 + s;
}
