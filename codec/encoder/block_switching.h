// Block switching and joint stereo: for one channel or one channel pair of a
// frame, codes every block of every depth 0..D (depth d: 2^d blocks of N >> d
// samples), decides the split tree bottom-up on byte counts (a split must be
// strictly smaller), for pairs decides per block whether the difference
// channel (right minus left) replaces one of them, compares the joint tree
// with two independent trees, and appends bs_info and the chosen blocks to
// the frame.
//
// bs_info (32 bits): bit 31 = the pair is coded as two independent channels,
// bit 30 = the root is split, then per depth d the bits 31 - 2^d - j of nodes
// j = 0..2^d - 1 (depth 1: bits 29-28, 2: 27-24, 3: 23-16, 4: 15-0). It is
// written as its top byte for levels 1..3, two bytes for 4, four for 5, and
// not at all with block switching off.
//
// In the last frame (actual length < N) only blocks starting before its end are
// coded, the one containing the end is shortened, and a node whose second
// child would start at or after the end takes its first child and is marked
// split.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/encoder/block_coder.h"

// Bytes of bs_info for a block-switching level (0 for level 0).
int BsInfoBytes(int level);

// Appends bs_info as its top BsInfoBytes(level) bytes, most significant first.
void AppendBsInfo(uint32_t bsInfo, int level, CodedBytes& out);

// Block-switching depth actually searched: the level, lowered without
// adaptive order while (N >> depth) is smaller than the max order.
int EffectiveSearchDepth(int level, int frameLength, bool adaptiveOrder, int maxOrder);

// The split decision of one tree, exposed for tests. own[d][j] is the byte
// count of block j at depth d (only blocks starting before frameLength are
// read). Fills split bits into *bsInfo (bit 31 untouched) and returns the
// chosen total byte count.
struct BlockTree {
    static constexpr int kMaxDepth = kMaxBlockSwitchLevel;
    int64_t own[kMaxDepth + 1][32] = {};
    int64_t chosen[kMaxDepth + 1][32] = {};
    bool split[kMaxDepth + 1][32] = {};
};
int64_t DecideTree(BlockTree& t, int depth, int N, int frameLength, uint32_t* bsInfo);

class CBlockSwitcher {
public:
    // One channel: codes x[0..frameLength-1] and appends [bs_info] + blocks.
    // level: the -g level (bs_info size; 0 = off); depth: the searched depth.
    void CodeChannel(CBlockCoder& coder, int channel, int32_t* x, int N, int frameLength, int level,
                     int depth, bool randomAccessFrame, CodedBytes& frame);

    // A pair: left channel cl with samples xl, right cr with xr, and the pair's
    // difference buffer diff (frame part; its past in front), which this call
    // fills with xr - xl for the frame.
    void CodePair(CBlockCoder& coder, int cl, int cr, int32_t* xl, int32_t* xr, int32_t* diff,
                  int N, int frameLength, int level, int depth, bool randomAccessFrame,
                  CodedBytes& frame);

private:
    // The candidate blocks of one channel at every depth: each block's
    // analysis without its residual (rebuilt when the block is written),
    // its coefficients in `cof`, and its byte count. Only the blocks the
    // decision keeps are written.
    struct KeptBlock {
        uint8_t blockType = 0;
        int32_t constant = 0;
        int order = 0;
        int shift = 0;
        LtpParams ltp;
        size_t cofAt = 0;
    };
    struct Kept {
        int channel = 0;       // the coder's slot the blocks are analysed in
        int32_t* x = nullptr;  // the frame's samples
        KeptBlock block[BlockTree::kMaxDepth + 1][32];
        int64_t size[BlockTree::kMaxDepth + 1][32];
        std::vector<int8_t> cof;
    };
    struct Frame {
        int N, frameLength;
        bool randomAccessFrame;
    };
    // A block to analyse: block j of depth d of a channel.
    struct Queued {
        Kept* c;
        int d, j;
    };
    void Keep(const BlockAnalysis& a, int d, int j, Kept& c);
    // Analyses the queued blocks, kBlockBatch at a time, and keeps them.
    void AnalyseQueued(CBlockCoder& coder, const Frame& f, const Queued* queue, int count);
    // Queues every block of every depth (that starts before the frame's end).
    void QueueAllDepths(const Frame& f, int depth, Kept& c);
    void WriteKept(CBlockCoder& coder, const Frame& f, int d, int j, const Kept& c, CodedBytes& frame);
    void EmitTree(CBlockCoder& coder, const BlockTree& t, int d, int j, int depth, const Frame& f,
                  const Kept& c, CodedBytes& frame);

    Kept left_, right_, diff_;
    std::vector<Queued> queue_;
    BlockAnalysis work_[kBlockBatch];  // the analyses of one batch
    // Joint choice per block: 0 = left + right, 1 = difference + right,
    // 2 = left + difference.
    uint8_t choice_[BlockTree::kMaxDepth + 1][32] = {};
};
