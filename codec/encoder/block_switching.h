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
    struct Coded {
        CodedBytes bytes;
        size_t off[BlockTree::kMaxDepth + 1][32];
        int64_t size[BlockTree::kMaxDepth + 1][32];
    };
    void CodeAllDepths(CBlockCoder& coder, int channel, int32_t* x, int N, int frameLength,
                       int depth, bool randomAccessFrame, Coded& c);
    void EmitTree(const BlockTree& t, int d, int j, int depth, int N, int frameLength,
                  const Coded& c, CodedBytes& frame);

    Coded left_, right_, diff_;
    // Joint choice per block: 0 = left + right, 1 = difference + right,
    // 2 = left + difference.
    uint8_t choice_[BlockTree::kMaxDepth + 1][32] = {};
};
