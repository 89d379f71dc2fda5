// Joining CRC-32 registers of consecutive byte runs (codec/core/crc32.h),
// so that parts of a stream's samples can be checked on different threads
// and put together in order.
//
// The register step is linear: feeding bytes B to a register r gives the
// register that r would reach over |B| zero bytes, combined (XOR) with the
// register that B gives from 0. So with a = the register after the bytes A
// (from the preset, as usual) and b = UpdateCrc32(|B|, 0, B),
//   Crc32Combine(a, b, |B|) == UpdateCrc32(|B|, a, B),
// the register after A then B. Its cost grows with the bits set in |B|
// (the maps of 2^k zero bytes are made once, on the first call).
#pragma once

#include <cstdint>

// The register r after `count` zero bytes.
uint32_t Crc32ZeroBytes(uint32_t r, uint64_t count);

inline uint32_t Crc32Combine(uint32_t registerBefore, uint32_t partFromZero, uint64_t partLength)
{
    return Crc32ZeroBytes(registerBefore, partLength) ^ partFromZero;
}
