/*
 * Adds up, from header values alone, the bytes a stream will need and the bound they are held
 * against. Nothing is allocated or refused here: the caller compares planned with bound. The chunk
 * size helper feeds the same sum, so plan and output buffer must use the same row count.
 */
#include "codec/decoder/memory_plan.h"

#include <algorithm>
#include <array>

#include "codec/tools/mcc.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/float_coder.h"
#include "codec/tools/rls_lms.h"
#endif

uint32_t OutputChunkRows(uint64_t channels, uint32_t capacity, int bytesPerSample)
{
    // Both lower limits of 1 prevent a division by zero and an empty buffer. Two 16-bit channels
    // give 4-byte rows, so 262144 fit in a chunk, cut to 4096 when that is the capacity.
    const uint64_t row = std::max<uint64_t>(channels * static_cast<uint64_t>(bytesPerSample), 1);
    const uint64_t rows = std::max<uint64_t>(kDecoderOutputChunkBytes / row, 1);
    return static_cast<uint32_t>(std::min<uint64_t>(rows, std::max<uint32_t>(capacity, 1)));
}

DecoderMemoryPlan PlanDecoderMemory(const AlsStreamConfig& config, uint32_t capacity, size_t history,
                                    const BlockDecodingParams& blocks, unsigned slots)
{
    const uint64_t C = static_cast<uint64_t>(std::max(config.channels, 1));
    const int bytesPerSample = config.floating ? 4 : std::max(config.resolution / 8, 1);
    DecoderMemoryPlan plan;
    plan.frameBytes = C * capacity * static_cast<uint64_t>(bytesPerSample);
    plan.bound = 2 * plan.frameBytes + kDecoderMemoryMargin;

    uint64_t bytes = kDecoderFixedBytes;
    bytes += C * (history + capacity) * sizeof(int32_t);  // channel buffers
    bytes += uint64_t{OutputChunkRows(C, capacity, bytesPerSample)} * C * static_cast<uint64_t>(bytesPerSample);
    bytes += 2 * C * sizeof(int32_t*);  // output order and the rows of a chunk
    bytes += BlockDecodingState::MemoryBytes(blocks, slots);
    if (config.mcCoding)  // per block: every channel's stage entries, residual and type
        bytes += C * (sizeof(std::array<MccEntry, kMccStages>) + sizeof(int32_t*) + sizeof(int));
#if !TESSARO_SIMPLE_PROFILE
    if (config.rlsLms) {
        // Also kept apart from the total, since later parameter sets may change this share.
        plan.rlsStates =
            C * CRlsLmsCoder::ChannelStateBytes(RlsLmsParamTable(1, static_cast<uint32_t>(config.sampleRate)));
        bytes += plan.rlsStates;
    }
    if (config.floating)
        bytes += CFloat::DecoderMemoryBytes(static_cast<int>(C), static_cast<int>(capacity));
#endif
    plan.planned = bytes;
    return plan;
}
