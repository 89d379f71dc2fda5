// CBitCounter: counts the bits that CBitWriter would write for the same
// calls, without writing them. The encoder sizes the candidate blocks of its
// searches with it and writes only the blocks it keeps; a block written after
// being counted takes exactly the counted bits.
//
// Contract
// - WriteBits, WriteRice and WriteRiceRun take the arguments of CBitWriter's
//   calls of the same names (same preconditions) and add the bits those
//   calls would write; Add adds a count found elsewhere (a coder that counts
//   its own bits).
// - BitPosition() is the bits counted since construction or Start().
#pragma once

#include <cstdint>

class CBitCounter {
public:
    void Start() { bits_ = 0; }
    void WriteBits(uint32_t /*value*/, unsigned count) { bits_ += count; }
    void WriteRice(int32_t value, unsigned s);
    uint64_t WriteRiceRun(const int32_t* values, unsigned s, int64_t count);
    void Add(uint64_t bits) { bits_ += bits; }
    uint64_t BitPosition() const { return bits_; }

private:
    uint64_t bits_ = 0;
};

// Bits of `count` Rice code words with parameter s (0..31): the sum of
// RiceCodeLength over values[0..count-1] (0 for a count of zero or less).
uint64_t RiceRunLength(const int32_t* values, unsigned s, int64_t count);
