// The decoder's memory for one stream, planned from the stream header before
// anything large is allocated, and the bound the decoder keeps:
//
//   bound = 2 x (PCM bytes of one frame) + kDecoderMemoryMargin
//   PCM bytes of one frame = channels x frame length x bytes per sample
//                            (4 for floating point)
//
// The frame length is N, or the samples of a stream of one frame. The plan
// adds up what the decoder allocates for the header (channel buffers with
// their prediction history, the output buffer of a part of a frame, block
// slots, the RLS-LMS states of the first parameter set, the float decoder's
// per-channel values and the largest difference data of a frame) and
// kDecoderFixedBytes for what every stream may take whatever its header says
// (the input window a block may grow to, the masked-LZ dictionary, tables).
// A stream whose plan exceeds the bound is refused before its buffers are
// made; RLS-LMS parameter sets read later may grow the states only within
// what the plan leaves of the bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/core/stream_header.h"
#include "codec/decoder/block_reader.h"

inline constexpr uint64_t kDecoderMemoryMargin = uint64_t{512} << 20;
inline constexpr uint64_t kDecoderFixedBytes = uint64_t{96} << 20;

// Bytes of output written at a time: whole sample frames (one row of all
// channels at least), at most this many bytes unless a single row is larger.
inline constexpr size_t kDecoderOutputChunkBytes = size_t{1} << 20;

struct DecoderMemoryPlan {
    uint64_t frameBytes = 0;  // PCM bytes of one frame
    uint64_t bound = 0;       // 2 x frameBytes + kDecoderMemoryMargin
    uint64_t planned = 0;     // the allocations below, plus kDecoderFixedBytes
    uint64_t rlsStates = 0;   // of which the RLS-LMS states of the first set
};

// Rows (sample frames) of the output buffer for `channels` x `capacity`
// samples of `bytesPerSample` bytes.
uint32_t OutputChunkRows(uint64_t channels, uint32_t capacity, int bytesPerSample);

// The plan of a stream: `capacity` samples per channel and frame, `history`
// samples of prediction history in front of each channel's frame, block
// parameters `blocks` with `slots` block slots.
DecoderMemoryPlan PlanDecoderMemory(const AlsStreamConfig& config, uint32_t capacity, size_t history,
                                    const BlockDecodingParams& blocks, unsigned slots);
