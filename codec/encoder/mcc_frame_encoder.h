// The multi-channel path of the encoder's frame loop (-s#, -t#).
//
// All channels share one block partition. For every depth d = 0..D and every
// block of that depth (N >> d samples, the block containing the end of a
// short last frame shortened, blocks starting after it skipped; only the
// first block of a random-access frame is a random-access block), every
// channel's block is analysed (prediction and long-term prediction), then
// MccEncodeBlock chooses masters, modes and weights with the block writer's
// byte count as the cost, and every channel's block is written with its
// entry list. The split tree is decided bottom-up on the sums over all
// channels (a split must be strictly smaller). The MCC frame is one bs_info
// (when block switching is on) and the chosen blocks in time order, each
// holding all channels in channel order.
//
// Frame byte: when the stream has both mc_coding and joint_stereo, every
// frame starts with one byte, 0x80 for a frame coded the ordinary way, 0x00
// for a frame coded with MCC. In the two-methods mode (-t#) the ordinary
// frame is kept only when it is strictly smaller than the MCC frame.
//
// No state crosses frames: the entries live for one block. An encoder object
// holds scratch buffers, and the CBlockCoder it is given holds the channels'
// analysis slots, so concurrent frames need one of each per thread.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/encoder/block_coder.h"
#include "codec/encoder/block_switching.h"
#include "codec/tools/mcc.h"

class CMccFrameEncoder {
public:
    // groupSize: consecutive channels among which masters are chosen.
    CMccFrameEncoder(int channels, int groupSize, uint32_t sampleRate);

    // Codes one frame of `length` samples (nominal frame length N, bs_info
    // of `level`, depths 0..depth) of channels[c] (their past in front) on
    // the multi-channel path. `frame` holds the ordinary frame on entry when
    // `compete` is set (two-methods mode) and is replaced by the frame to
    // write, the frame byte included when `frameByte` is set.
    void EncodeFrame(CBlockCoder& coder, int32_t* const* channels, int N, int length, int level, int depth,
                     bool randomAccessFrame, bool frameByte, bool compete, CodedBytes& frame);

    // Size in bytes of the last MCC frame (without the frame byte).
    size_t LastMccBytes() const { return mccFrame_.used; }

private:
    void CodeBlock(CBlockCoder& coder, int32_t* const* channels, int start, int length, bool randomAccessBlock);
    void Emit(const BlockTree& t, int d, int j, int depth, int N, int length);

    int channels_;
    int groupSize_;
    uint32_t sampleRate_;
    MccBlockEntries entries_;
    std::vector<int32_t*> residuals_;
    std::vector<int> types_;
    std::vector<int> entryCounts_;
    CodedBytes scratch_;     // analysis output and cost measurements
    CodedBytes coded_;       // every block of every depth, all channels
    size_t off_[BlockTree::kMaxDepth + 1][32] = {};
    CodedBytes mccFrame_;    // bs_info and the chosen blocks
    CodedBytes out_;
};
