// Shifts with a computed count, defined for every count.
//
// The RLS-LMS cascade normalises its intermediate values with shift counts
// derived from the data; in extreme signals some of those counts become
// negative or reach 64. Both the encoder and the decoder route every such
// shift through these helpers so that they agree on one result for every input:
// - a negative count shifts the other way;
// - a count of 64 or more gives what shifting one bit at a time would:
//   0 for a left shift, and 0 or -1 (by sign) for an arithmetic right shift;
// - left shifts wrap in two's complement (no undefined behaviour).
#pragma once

#include <cstdint>

namespace rlslms {

inline int64_t ShiftLeft64(int64_t value, int count);

// Arithmetic right shift of a 64-bit value by `count` (any int).
inline int64_t ShiftRight64(int64_t value, int count) {
    if (count < 0) {
        return count <= -64 ? 0 : ShiftLeft64(value, -count);
    }
    if (count >= 64) {
        return value < 0 ? -1 : 0;
    }
    return value >> count;
}

// Left shift of a 64-bit value by `count` (any int), wrapping.
inline int64_t ShiftLeft64(int64_t value, int count) {
    if (count < 0) {
        return count <= -64 ? (value < 0 ? -1 : 0) : ShiftRight64(value, -count);
    }
    if (count >= 64) {
        return 0;
    }
    return static_cast<int64_t>(static_cast<uint64_t>(value) << count);
}

// 2 to the power `exponent` as a 64-bit value: ShiftLeft64(1, exponent).
inline int64_t PowerOfTwo64(int exponent) { return ShiftLeft64(1, exponent); }

// Wrapping 32-bit arithmetic: the low 32 bits of the exact result.
inline int32_t Wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value))); }
inline int32_t Add32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int32_t Sub32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
inline int32_t Mul32(int32_t a, int32_t b) { return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b)); }

// Wrapping 64-bit arithmetic.
inline int64_t Add64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
inline int64_t Sub64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
inline int64_t Mul64(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// |value| as an unsigned number (defined for INT64_MIN).
inline uint64_t Magnitude64(int64_t value) {
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

// Number of significant bits of an unsigned value (0 for 0).
inline int BitLength64(uint64_t value) { return value == 0 ? 0 : 64 - __builtin_clzll(value); }

}  // namespace rlslms
