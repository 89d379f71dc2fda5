// CBitReader: unpacks bit fields and Rice code words from a memory buffer,
// most significant bit first (the counterpart of CBitWriter).
//
// Contract
// - The reader does not own its buffer and never writes to it.
// - Start(buffer, size) bounds the reader to buffer[0 .. size-1]: no byte
//   outside that range is ever loaded, whatever the stream holds. A field or
//   code word that would extend past the end reads the missing bits as zeros,
//   sets Overrun() and leaves the cursor at the end of the buffer; the caller
//   treats the data as corrupt. A run of one-bits therefore ends at the buffer
//   end at the latest, so a corrupt unary prefix cannot hang or overrun.
// - ReadRice decodes its unary prefix with a count-leading-ones over a 64-bit
//   window, not bit by bit.
// - Preconditions (not checked): count 0..32 for ReadBits, parameter s 0..31.
// - Finish() returns the bytes consumed, rounded up, and clears the cursor.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The eight bytes at p as a big-endian number (the bit readers' window).
inline uint64_t LoadBe64(const uint8_t* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::little)
        v = __builtin_bswap64(v);
    return v;
}

class CBitReader {
public:
    CBitReader() = default;

    // Starts on `buffer` holding `size` readable bytes; bit position 0.
    void Start(const uint8_t* buffer, size_t size);

    // Next `count` bits (0..32) as an unsigned value; 0 for count 0 (no move).
    // Inline while eight bytes from the current byte lie in the buffer.
    uint32_t ReadBits(unsigned count)
    {
        const uint64_t byte = bitPos_ >> 3;
        if (size_ >= 8 && byte <= size_ - 8) {
            // At most 7 + 32 bits from the current byte: inside the load.
            const uint64_t w = LoadBe64(buffer_ + byte) << (bitPos_ & 7);
            bitPos_ += count;
            return static_cast<uint32_t>((w >> 1) >> (63 - count));
        }
        return ReadBitsNearEnd(count);
    }

    // One Rice code word with parameter s (0..31).
    int32_t ReadRice(unsigned s);

    // `count` Rice code words with parameter s into `values`; returns the
    // bits consumed. A count of zero or less reads nothing and returns 0.
    uint64_t ReadRiceRun(int32_t* values, unsigned s, int64_t count);

    // Bytes consumed, rounded up to a whole byte; then the cursor is cleared
    // (Overrun() keeps its value until the next Start).
    size_t Finish();

    // Bits consumed since Start.
    uint64_t BitPosition() const { return bitPos_; }
    // Bits left before the end of the buffer.
    uint64_t BitsLeft() const { return (static_cast<uint64_t>(size_) << 3) - bitPos_; }
    // True once any read has tried to go past the end of the buffer.
    bool Overrun() const { return overrun_; }
    // Moves the cursor on by `bits` as a read of them would (to the end of
    // the buffer at most, setting Overrun() when they go past it). The BGMC
    // decoder reads its code from Data() itself and moves the cursor past it
    // at the end.
    void Skip(uint64_t bits) { Advance(bits); }
    // The buffer and its size, as Start received them.
    const uint8_t* Data() const { return buffer_; }
    size_t Size() const { return size_; }

private:
    uint32_t ReadBitsNearEnd(unsigned count);
    uint64_t Window(uint64_t bitPos) const;  // 64 bits from bitPos, zeros past the end
    void Advance(uint64_t bits);

    const uint8_t* buffer_ = nullptr;
    size_t size_ = 0;
    uint64_t bitPos_ = 0;  // bits consumed; current byte = bitPos_ / 8, bit position = bitPos_ % 8
    bool overrun_ = false;
};
