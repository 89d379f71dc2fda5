// CBitWriter: packs bit fields and Rice code words into a memory buffer,
// most significant bit first (the first bit of the buffer is bit 7 of byte 0).
//
// Contract
// - The writer does not own its buffer. Start() zeroes the first byte; after
//   that the bits of the current byte that follow the bit position are always
//   zero, and each write clears the bytes it moves into before using them.
// - WriteBits stores into the current byte and the four bytes after it, so a
//   buffer needs four bytes of room after the last byte that holds stream bits.
// - Start(buffer, capacity) bounds the writer: no byte at or after
//   buffer[capacity] is ever touched. Bits that would land there are dropped
//   and Overflow() turns true; the bits already written stay valid. Start(buffer)
//   without a capacity leaves the writer unbounded (the caller sized the buffer).
// - Preconditions (not checked): count 0..32 and value < 2^count for WriteBits;
//   Rice parameter s 0..31.
// - Finish() returns the number of bytes touched (a partly filled last byte
//   counts) and clears the cursor; it must be started again before further use.
#pragma once

#include <cstddef>
#include <cstdint>

class CBitWriter {
public:
    CBitWriter() = default;

    // Starts on `buffer`; bit position 0, buffer[0] = 0.
    void Start(uint8_t* buffer, size_t capacity = SIZE_MAX);

    // Appends the low `count` bits of `value` (count 0..32, value < 2^count).
    void WriteBits(uint32_t value, unsigned count);

    // Appends one Rice code word of `value` with parameter s (0..31):
    // q one-bits, a zero-bit and, for s > 0, an s-bit suffix.
    void WriteRice(int32_t value, unsigned s);

    // Appends `count` Rice code words with parameter s; returns the number of
    // bits written. A count of zero or less writes nothing and returns 0.
    uint64_t WriteRiceRun(const int32_t* values, unsigned s, int64_t count);

    // Bytes touched ((current byte - start) + 1 if a byte is partly filled);
    // then the cursor is cleared.
    size_t Finish();

    // Bits written since Start (past the capacity: including dropped ones).
    uint64_t BitPosition() const { return bitPos_; }
    // True when a write would have gone past the capacity given to Start.
    bool Overflow() const { return overflow_; }

private:
    void WriteBitsSlow(uint32_t value, unsigned count);
    void WriteOnes(uint64_t count);

    uint8_t* buffer_ = nullptr;
    size_t capacity_ = 0;
    uint64_t bitPos_ = 0;  // bits written; current byte = bitPos_ / 8, bit position = bitPos_ % 8
    bool overflow_ = false;
};

// Length in bits of the Rice code word of `value` with parameter s (0..31).
uint64_t RiceCodeLength(int32_t value, unsigned s);
