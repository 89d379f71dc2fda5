// The hot loop of CBitReader::ReadRiceRun: Rice code words with one
// parameter, taken several at a time from a 64-bit window of the stream.
//
// Contract
// - A kernel reads code words with parameter s (0..31) from buf[0..size-1],
//   starting at bit position bitPos, into values[0..count-1], and returns
//   how many it read (0..count); bitPos then stands after the last of them.
// - It reads only whole 8-byte loads inside the buffer: it stops at a code
//   word longer than 56 bits and within eight bytes of the buffer end, and
//   leaves the rest to the caller's bounded one-word reader (ReadRice), so a
//   corrupt stream makes it stop early, never read outside the buffer.
// - Each word's value is what ReadRice gives for it.
// - RiceRunPortable is the form every processor runs; on x86-64 builds
//   RiceRunBitManipulation is the same code built for BMI1, BMI2 and LZCNT
//   (callable only where CpuHasBitManipulation()), and RiceRunKernelForCpu()
//   is the form this processor runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/cpu_features.h"

using RiceRunKernel = int64_t (*)(const uint8_t* buf, size_t size, uint64_t& bitPos, int32_t* values, unsigned s,
                                  int64_t count);

int64_t RiceRunPortable(const uint8_t* buf, size_t size, uint64_t& bitPos, int32_t* values, unsigned s,
                        int64_t count);

#if TESSARO_X86_KERNELS
int64_t RiceRunBitManipulation(const uint8_t* buf, size_t size, uint64_t& bitPos, int32_t* values, unsigned s,
                               int64_t count);
#endif

RiceRunKernel RiceRunKernelForCpu();
