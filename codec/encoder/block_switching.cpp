/*
 * Finds the cheapest way to cut a frame into blocks by analysing candidate blocks at every
 * searched depth and comparing their byte counts. Analysis results go from work_ into compact Kept
 * records, whose sizes feed DecideTree; the resulting tree then drives the writing, where
 * WriteKept rebuilds each selected block from its record. CodePair adds a second analysis pass for
 * difference blocks and a choice between joint and independent trees. The records, the queue and
 * choice_ are members refilled by each call, so one object handles one call at a time.
 */
#include "codec/encoder/block_switching.h"

#include <algorithm>

// The sizes follow from the lowest bit a split node can use, 31 - 2^d - j. At level 3 the deepest
// splittable node is d = 2, j = 3, which lands on bit 24, so the top byte is enough; level 4
// reaches bit 16 and level 5 bit 0.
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
    // With level 5, 2048 samples and a maximum order of 100, 2048 >> 5 = 64 is too short and 2048
    // >> 4 = 128 is enough, so the depth becomes 4.
    if (!adaptiveOrder)
        while (depth > 0 && (frameLength >> depth) < maxOrder) --depth;
    return depth;
}

namespace {

void SetBits(const BlockTree& t, int d, int j, int depth, uint32_t* bsInfo) {
    // The walk ends at the first unsplit node, so split marks left below a node that was kept
    // whole never reach bs_info. Node d = 2, j = 1 sets bit 31 - 4 - 1 = 26.
    if (d >= depth || !t.split[d][j]) return;
    *bsInfo |= 1u << (31 - (1 << d) - j);
    SetBits(t, d + 1, 2 * j, depth, bsInfo);
    SetBits(t, d + 1, 2 * j + 1, depth, bsInfo);
}

}  // namespace

// Works from the deepest level up, so both children of a node already hold their best totals when
// the node is compared with them. The caller must pass *bsInfo as zero, since bits are only ORed
// in.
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
            // Equality counts too, because a second half that starts exactly at the frame's end is
            // empty. With N = 4096 and 1000 samples, the root has half = 2048 and is split without
            // looking at its own cost.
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

// The coefficients of all blocks share one vector, and cofAt is the offset at which this block's
// run begins. An offset stays usable when the vector grows, where a pointer or iterator might not.
void CBlockSwitcher::Keep(const BlockAnalysis& a, int d, int j, Kept& c) {
    KeptBlock& k = c.block[d][j];
    k.blockType = a.blockType;
    k.constant = a.constant;
    k.order = a.order;
    k.shift = a.shift;
    k.ltp = a.ltp;
    k.cofAt = c.cof.size();
    if (a.blockType == kBlockNormal)
        c.cof.insert(c.cof.end(), a.quantCof.begin(), a.quantCof.begin() + a.order);  // each -64..63
}

void CBlockSwitcher::QueueAllDepths(const Frame& f, int depth, Kept& c) {
    for (int d = 0; d <= depth; ++d) {
        const int len = f.N >> d;
        for (int j = 0; j < (1 << d); ++j) {
            // Zeroed for blocks past the frame's end as well, because CodeChannel copies the whole
            // table into the tree.
            c.size[d][j] = 0;
            if (j * len < f.frameLength) queue_.push_back(Queued{&c, d, j});
        }
    }
}

void CBlockSwitcher::AnalyseQueued(CBlockCoder& coder, const Frame& f, const Queued* queue, int count) {
    // The work buffers are sized together, so the first one answers for all of them, and they are
    // reallocated only when a larger N arrives. The order is raised to at least 1 so that the
    // coefficient buffer is never empty.
    if (work_[0].residual.size() < size_t(f.N) + 1) {
        const size_t order = size_t(std::max(coder.Settings().analysis.maxOrder, 1));
        for (BlockAnalysis& w : work_) {
            w.quantCof.assign(order, 0);
            w.residual.assign(size_t(f.N) + 1, 0);
        }
    }
    for (int first = 0; first < count; first += kBlockBatch) {
        const int n = std::min(kBlockBatch, count - first);
        BlockJob jobs[kBlockBatch];
        for (int l = 0; l < n; ++l) {
            const Queued& q = queue[first + l];
            const int len = f.N >> q.d;
            const int start = q.j * len;
            // The block is cut at the frame's end: with N = 4096 and 3000 samples, block 1 of
            // depth 1 starts at 2048 and has 952 samples. The random-access flag goes to the first
            // block of each depth, since any of them may end up opening the frame.
            jobs[l] = BlockJob{q.c->x + start, std::min(len, f.frameLength - start),
                               f.randomAccessFrame && q.j == 0, &work_[l]};
        }
        size_t bytes[kBlockBatch];
        coder.AnalyseBlocks(jobs, n, bytes);
        // Results must be copied out before the next batch, which reuses the same work_ entries.
        for (int l = 0; l < n; ++l) {
            const Queued& q = queue[first + l];
            Keep(work_[l], q.d, q.j, *q.c);
            q.c->size[q.d][q.j] = int64_t(bytes[l]);
        }
    }
}

// Writes a kept block: its analysis back in the coder's slot, the residual
// rebuilt, then the block as the analysis would have written it.
void CBlockSwitcher::WriteKept(CBlockCoder& coder, const Frame& f, int d, int j, const Kept& c,
                               CodedBytes& frame) {
    const int len = f.N >> d;
    const int start = j * len;
    // The start, length and random-access flag must be derived exactly as in AnalyseQueued, or the
    // rebuilt residual would not belong to the kept parameters.
    const int blen = std::min(len, f.frameLength - start);
    const bool ra = f.randomAccessFrame && j == 0;
    const KeptBlock& k = c.block[d][j];
    BlockAnalysis& a = coder.State().slots[size_t(c.channel)];
    a.blockType = k.blockType;
    a.constant = k.constant;
    a.order = k.order;
    a.shift = k.shift;
    a.ltp = k.ltp;
    if (k.blockType == kBlockNormal)
        std::copy(c.cof.begin() + ptrdiff_t(k.cofAt), c.cof.begin() + ptrdiff_t(k.cofAt) + k.order,
                  a.quantCof.begin());
    // The residual depends on the parameters and coefficients just copied into the slot, so this
    // comes after them and before the block is written.
    coder.RestoreResidual(c.x + start, blen, ra, a);
    WriteBlock(coder.Settings(), a, blen, ra, frame);
}

void CBlockSwitcher::EmitTree(CBlockCoder& coder, const BlockTree& t, int d, int j, int depth,
                              const Frame& f, const Kept& c, CodedBytes& frame) {
    // This is what makes a node that DecideTree split at the frame's end write its first child
    // only.
    if (j * (f.N >> d) >= f.frameLength) return;
    if (d < depth && t.split[d][j]) {
        EmitTree(coder, t, d + 1, 2 * j, depth, f, c, frame);
        EmitTree(coder, t, d + 1, 2 * j + 1, depth, f, c, frame);
        return;
    }
    WriteKept(coder, f, d, j, c, frame);
}

void CBlockSwitcher::CodeChannel(CBlockCoder& coder, int channel, int32_t* x, int N,
                                 int frameLength, int level, int depth, bool randomAccessFrame,
                                 CodedBytes& frame) {
    const Frame f{N, frameLength, randomAccessFrame};
    left_.channel = channel;
    left_.x = x;
    left_.cof.clear();
    queue_.clear();
    QueueAllDepths(f, depth, left_);
    AnalyseQueued(coder, f, queue_.data(), int(queue_.size()));
    BlockTree t;
    // The tree is filled only after the whole queue has been analysed, as DecideTree compares
    // sizes across depths.
    for (int d = 0; d <= depth; ++d)
        for (int j = 0; j < (1 << d); ++j) t.own[d][j] = left_.size[d][j];
    uint32_t bs = 0;
    DecideTree(t, depth, N, frameLength, &bs);
    if (level > 0) AppendBsInfo(bs, level, frame);
    EmitTree(coder, t, 0, 0, depth, f, left_, frame);
}

void CBlockSwitcher::CodePair(CBlockCoder& coder, int cl, int cr, int32_t* xl, int32_t* xr,
                              int32_t* diff, int N, int frameLength, int level, int depth,
                              bool randomAccessFrame, CodedBytes& frame) {
    // Subtracting as unsigned makes an overflow wrap instead of being undefined: 0x7FFFFFFF minus
    // -1 gives 0x80000000.
    for (int n = 0; n < frameLength; ++n) diff[n] = int32_t(uint32_t(xr[n]) - uint32_t(xl[n]));
    const Frame f{N, frameLength, randomAccessFrame};
    left_.channel = cl;
    left_.x = xl;
    right_.channel = cr;
    right_.x = xr;
    diff_.channel = cl;  // the difference channel is coded with the left channel's slot
    diff_.x = diff;
    // Every block of both channels, then the difference blocks of the blocks
    // where both channels take more than 3 bytes.
    left_.cof.clear();
    right_.cof.clear();
    diff_.cof.clear();
    queue_.clear();
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        for (int j = 0; j < (1 << d); ++j) {
            left_.size[d][j] = right_.size[d][j] = diff_.size[d][j] = 0;
            if (j * len >= frameLength) continue;
            queue_.push_back(Queued{&left_, d, j});
            queue_.push_back(Queued{&right_, d, j});
        }
    }
    AnalyseQueued(coder, f, queue_.data(), int(queue_.size()));
    // The difference blocks need a second pass because their selection depends on the left and
    // right sizes that the first pass has just produced.
    queue_.clear();
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        for (int j = 0; j < (1 << d); ++j)
            if (j * len < frameLength && left_.size[d][j] > 3 && right_.size[d][j] > 3)
                queue_.push_back(Queued{&diff_, d, j});
    }
    AnalyseQueued(coder, f, queue_.data(), int(queue_.size()));

    BlockTree tl, tr, tj;
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        for (int j = 0; j < (1 << d); ++j) {
            const int64_t L = left_.size[d][j], R = right_.size[d][j];
            tl.own[d][j] = L;
            tr.own[d][j] = R;
            choice_[d][j] = 0;
            tj.own[d][j] = L + R;
            // This has to match the condition used for queueing the difference blocks. A block
            // that was not analysed still has size 0, which would otherwise win as the cheapest
            // choice.
            if (j * len >= frameLength || L <= 3 || R <= 3) continue;
            const int64_t S = diff_.size[d][j];
            // The difference replaces the larger channel, and never at a higher cost than L + R.
            // For L = 100, R = 80, S = 90 the left block is replaced and the cost is 170; for L =
            // R = S = 80 the tie goes to left plus difference at 160.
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
    // Independent trees are tried only when bs_info is written, because its bit 31 is what signals
    // them.
    if (level > 0) {
        const int64_t indL = DecideTree(tl, depth, N, frameLength, &bsL);
        const int64_t indR = DecideTree(tr, depth, N, frameLength, &bsR);
        // Two independent trees need two bs_info fields and the joint tree one, so only the extra
        // field is added. At level 5, 500 + 480 + 4 = 984 beats a joint 985, while a joint 984 is
        // kept.
        if (indL + indR + BsInfoBytes(level) < joint) {
            AppendBsInfo(bsL | 0x80000000u, level, frame);
            EmitTree(coder, tl, 0, 0, depth, f, left_, frame);
            AppendBsInfo(bsR | 0x80000000u, level, frame);
            EmitTree(coder, tr, 0, 0, depth, f, right_, frame);
            return;
        }
        AppendBsInfo(bsJ, level, frame);
    }
    // Leaves of the joint tree in time order, left slot then right slot; a
    // difference block gets its joint-stereo flag in its first byte: bit 6
    // for a normal block, bit 5 for a zero or constant block.
    struct Walker {
        CBlockSwitcher& self;
        CBlockCoder& coder;
        const BlockTree& t;
        const Frame& f;
        int depth;
        CodedBytes& frame;
        void Write(int d, int j, const Kept& c, bool flagged) {
            // The position is taken before the block is appended, so that its first byte can be
            // found again afterwards.
            const size_t at = frame.used;
            self.WriteKept(coder, f, d, j, c, frame);
            if (flagged) {
                uint8_t& first = frame.buf[at];
                // The top bit of the byte tells the block kinds apart: 0x80 becomes 0xC0, and 0x00
                // becomes 0x20.
                first |= (first & 0x80) ? 0x40 : 0x20;
            }
        }
        // Walks the tree like EmitTree, but each leaf writes two blocks, and choice_ at that same
        // depth and index says which of them is the difference.
        void Emit(int d, int j) {
            if (j * (f.N >> d) >= f.frameLength) return;
            if (d < depth && t.split[d][j]) {
                Emit(d + 1, 2 * j);
                Emit(d + 1, 2 * j + 1);
                return;
            }
            const uint8_t ch = self.choice_[d][j];
            Write(d, j, ch == 1 ? self.diff_ : self.left_, ch == 1);
            Write(d, j, ch == 2 ? self.diff_ : self.right_, ch == 2);
        }
    };
    Walker{*this, coder, tj, f, depth, frame}.Emit(0, 0);
}
