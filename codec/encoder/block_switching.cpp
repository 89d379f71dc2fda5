#include "codec/encoder/block_switching.h"

#include <algorithm>

int BsInfoBytes(int level) {
    if (level <= 0) return 0;
    if (level <= 3) return 1;
    if (level == 4) return 2;
    return 4;
}

void AppendBsInfo(uint32_t bsInfo, int level, CodedBytes& out) {
    const int n = BsInfoBytes(level);
    uint8_t b[4];
    for (int i = 0; i < n; ++i) b[i] = uint8_t(bsInfo >> (24 - 8 * i));
    out.Append(b, size_t(n));
}

int EffectiveSearchDepth(int level, int frameLength, bool adaptiveOrder, int maxOrder) {
    int depth = level;
    if (!adaptiveOrder)
        while (depth > 0 && (frameLength >> depth) < maxOrder) --depth;
    return depth;
}

namespace {

void SetBits(const BlockTree& t, int d, int j, int depth, uint32_t* bsInfo) {
    if (d >= depth || !t.split[d][j]) return;
    *bsInfo |= 1u << (31 - (1 << d) - j);
    SetBits(t, d + 1, 2 * j, depth, bsInfo);
    SetBits(t, d + 1, 2 * j + 1, depth, bsInfo);
}

}  // namespace

int64_t DecideTree(BlockTree& t, int depth, int N, int frameLength, uint32_t* bsInfo) {
    for (int j = 0; j < (1 << depth); ++j) {
        t.split[depth][j] = false;
        t.chosen[depth][j] = (j * (N >> depth) < frameLength) ? t.own[depth][j] : 0;
    }
    for (int d = depth; d >= 1; --d) {
        const int len = N >> (d - 1);
        const int half = N >> d;
        for (int j = 0; j < (1 << (d - 1)); ++j) {
            bool& split = t.split[d - 1][j];
            int64_t& chosen = t.chosen[d - 1][j];
            split = false;
            chosen = 0;
            const int start = j * len;
            if (start >= frameLength) continue;
            if (start + half >= frameLength) {
                // Both halves of the node hold the same samples: take the first.
                split = true;
                chosen = t.chosen[d][2 * j];
            } else if (t.chosen[d][2 * j] + t.chosen[d][2 * j + 1] < t.own[d - 1][j]) {
                split = true;
                chosen = t.chosen[d][2 * j] + t.chosen[d][2 * j + 1];
            } else {
                chosen = t.own[d - 1][j];
            }
        }
    }
    SetBits(t, 0, 0, depth, bsInfo);
    return t.chosen[0][0];
}

void CBlockSwitcher::CodeAllDepths(CBlockCoder& coder, int channel, int32_t* x, int N,
                                   int frameLength, int depth, bool randomAccessFrame, Coded& c) {
    c.bytes.Clear();
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        for (int j = 0; j < (1 << d); ++j) {
            const int start = j * len;
            if (start >= frameLength) {
                c.size[d][j] = 0;
                c.off[d][j] = c.bytes.used;
                continue;
            }
            const int blen = std::min(len, frameLength - start);
            c.off[d][j] = c.bytes.used;
            c.size[d][j] = int64_t(
                coder.EncodeBlock(channel, x + start, blen, randomAccessFrame && j == 0, c.bytes));
        }
    }
}

void CBlockSwitcher::EmitTree(const BlockTree& t, int d, int j, int depth, int N, int frameLength,
                              const Coded& c, CodedBytes& frame) {
    if (j * (N >> d) >= frameLength) return;
    if (d < depth && t.split[d][j]) {
        EmitTree(t, d + 1, 2 * j, depth, N, frameLength, c, frame);
        EmitTree(t, d + 1, 2 * j + 1, depth, N, frameLength, c, frame);
        return;
    }
    frame.Append(c.bytes.data() + c.off[d][j], size_t(c.size[d][j]));
}

void CBlockSwitcher::CodeChannel(CBlockCoder& coder, int channel, int32_t* x, int N,
                                 int frameLength, int level, int depth, bool randomAccessFrame,
                                 CodedBytes& frame) {
    CodeAllDepths(coder, channel, x, N, frameLength, depth, randomAccessFrame, left_);
    BlockTree t;
    for (int d = 0; d <= depth; ++d)
        for (int j = 0; j < (1 << d); ++j) t.own[d][j] = left_.size[d][j];
    uint32_t bs = 0;
    DecideTree(t, depth, N, frameLength, &bs);
    if (level > 0) AppendBsInfo(bs, level, frame);
    EmitTree(t, 0, 0, depth, N, frameLength, left_, frame);
}

namespace {

// Appends a difference block with its joint-stereo flag set: bit 6 of the
// first byte for a normal block, bit 5 for a zero or constant block.
void AppendFlagged(const uint8_t* p, size_t n, CodedBytes& frame) {
    const size_t at = frame.used;
    frame.Append(p, n);
    uint8_t& first = frame.buf[at];
    first |= (first & 0x80) ? 0x40 : 0x20;
}

}  // namespace

void CBlockSwitcher::CodePair(CBlockCoder& coder, int cl, int cr, int32_t* xl, int32_t* xr,
                              int32_t* diff, int N, int frameLength, int level, int depth,
                              bool randomAccessFrame, CodedBytes& frame) {
    for (int n = 0; n < frameLength; ++n) diff[n] = int32_t(uint32_t(xr[n]) - uint32_t(xl[n]));
    CodeAllDepths(coder, cl, xl, N, frameLength, depth, randomAccessFrame, left_);
    CodeAllDepths(coder, cr, xr, N, frameLength, depth, randomAccessFrame, right_);

    BlockTree tl, tr, tj;
    diff_.bytes.Clear();
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        for (int j = 0; j < (1 << d); ++j) {
            const int64_t L = left_.size[d][j], R = right_.size[d][j];
            tl.own[d][j] = L;
            tr.own[d][j] = R;
            choice_[d][j] = 0;
            tj.own[d][j] = L + R;
            const int start = j * len;
            diff_.off[d][j] = diff_.bytes.used;
            diff_.size[d][j] = 0;
            if (start >= frameLength || L <= 3 || R <= 3) continue;
            const int blen = std::min(len, frameLength - start);
            // The difference channel is coded with the left channel's slot.
            const int64_t S = int64_t(coder.EncodeBlock(cl, diff + start, blen,
                                                        randomAccessFrame && j == 0, diff_.bytes));
            diff_.size[d][j] = S;
            if (S < L || S <= R) {
                if (R < L) {
                    choice_[d][j] = 1;
                    tj.own[d][j] = S + R;
                } else {
                    choice_[d][j] = 2;
                    tj.own[d][j] = L + S;
                }
            }
        }
    }
    uint32_t bsJ = 0, bsL = 0, bsR = 0;
    const int64_t joint = DecideTree(tj, depth, N, frameLength, &bsJ);
    if (level > 0) {
        const int64_t indL = DecideTree(tl, depth, N, frameLength, &bsL);
        const int64_t indR = DecideTree(tr, depth, N, frameLength, &bsR);
        if (indL + indR + BsInfoBytes(level) < joint) {
            AppendBsInfo(bsL | 0x80000000u, level, frame);
            EmitTree(tl, 0, 0, depth, N, frameLength, left_, frame);
            AppendBsInfo(bsR | 0x80000000u, level, frame);
            EmitTree(tr, 0, 0, depth, N, frameLength, right_, frame);
            return;
        }
        AppendBsInfo(bsJ, level, frame);
    }
    // Leaves of the joint tree in time order, left slot then right slot.
    struct Walker {
        const BlockTree& t;
        const CBlockSwitcher& self;
        int depth, N, frameLength;
        CodedBytes& frame;
        void Emit(int d, int j) {
            if (j * (N >> d) >= frameLength) return;
            if (d < depth && t.split[d][j]) {
                Emit(d + 1, 2 * j);
                Emit(d + 1, 2 * j + 1);
                return;
            }
            const uint8_t ch = self.choice_[d][j];
            const Coded& l = self.left_;
            const Coded& r = self.right_;
            const Coded& s = self.diff_;
            if (ch == 1)
                AppendFlagged(s.bytes.data() + s.off[d][j], size_t(s.size[d][j]), frame);
            else
                frame.Append(l.bytes.data() + l.off[d][j], size_t(l.size[d][j]));
            if (ch == 2)
                AppendFlagged(s.bytes.data() + s.off[d][j], size_t(s.size[d][j]), frame);
            else
                frame.Append(r.bytes.data() + r.off[d][j], size_t(r.size[d][j]));
        }
    };
    Walker{tj, *this, depth, N, frameLength, frame}.Emit(0, 0);
}
