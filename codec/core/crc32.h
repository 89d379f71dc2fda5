// CRC-32 of ISO 3309 / ITU-T V.42 (reflected polynomial 0xEDB88320), the
// checksum a stream carries over its PCM sample bytes.
//
// Usage: preset the register to kCrc32Preset, feed the bytes in order with
// UpdateCrc32, store or compare the complement of the final register
// (Crc32Final). "123456789" gives 0xCBF43926.
//
// The lookup table is computed at compile time, so it is valid before any
// call and never changes; BuildCrc32Table() remains the call that marks where
// a stream's CRC use begins and is safe to call any number of times.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/cpu_features.h"

constexpr uint32_t kCrc32Preset = 0xFFFFFFFFu;

// Makes sure the table is ready (it always is; see above).
void BuildCrc32Table();

// The 256-entry table: entry i is i run through eight reflected steps.
const uint32_t* Crc32Table();

// Feeds `length` bytes at `data` into register `crc`; returns the new register.
// On x86-64 processors with PCLMULQDQ runs of 64 bytes and more are folded
// with carry-less products (chosen once); the register is the same.
uint32_t UpdateCrc32(size_t length, uint32_t crc, const uint8_t* data);

// The table form (slicing by eight), which every processor runs.
uint32_t UpdateCrc32Portable(size_t length, uint32_t crc, const uint8_t* data);

#if TESSARO_X86_KERNELS
// The folding form (callable only where CpuHasCarrylessMultiply()).
uint32_t UpdateCrc32Carryless(size_t length, uint32_t crc, const uint8_t* data);
#endif

// The value stored in a stream: the complement of the register.
inline uint32_t Crc32Final(uint32_t crc) { return ~crc; }
