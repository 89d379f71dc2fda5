// The decoder's multi-channel reconstruction of one block: after every
// channel's block of the block position has been read (slot c holds channel
// c, with the stage entries read at its end), the stages are undone from the
// last stage slot down to the first, over the residuals of all channels.
// Long-term and short-term synthesis (ReconstructBlock) follow per channel.
#pragma once

#include <cstdint>

#include "codec/core/fatal_stream_error.h"
#include "codec/decoder/block_reader.h"

// Undoes the stages of the block of `length` samples held in slots
// 0..channels-1. Returns kBlockOk, or kBlockInvalid when the masters of a
// stage form a cycle or reach outside the block. When no channel of a stage
// is its own master, the result is kBlockInvalid too, and `fatal` holds
// "\nInvalid bit stream!\n" for the standard error stream.
int MccReconstructBlockStages(BlockDecodingState& state, unsigned channels, uint32_t length,
                              FatalStreamError& fatal);
