/*
 * Codes every candidate block of a frame first and picks the partition afterwards. EncodeFrame has
 * CodeBlock append each block of each depth to coded_, noting its offset and size; the sizes drive
 * the split decision, and Emit then copies the chosen byte ranges without coding anything again.
 * The buffers are members reused from frame to frame, so each is cleared before it is filled.
 */
#include "codec/encoder/mcc_frame_encoder.h"

#include <algorithm>

// The inner max keeps the upper bound at 1 or more, since std::clamp needs its bounds in order.
// With 6 channels, a groupSize of 8 becomes 6 and 0 becomes 1.
CMccFrameEncoder::CMccFrameEncoder(int channels, int groupSize, uint32_t sampleRate)
    : channels_(channels), groupSize_(std::clamp(groupSize, 1, std::max(channels, 1))), sampleRate_(sampleRate) {
    residuals_.assign(size_t(channels), nullptr);
    types_.assign(size_t(channels), 0);
    entryCounts_.assign(size_t(channels), 0);
    MccResetEntries(entries_, channels);
}

void CMccFrameEncoder::CodeBlock(CBlockCoder& coder, int32_t* const* channels, int start, int length,
                                 bool randomAccessBlock) {
    const BlockCodingSettings& s = coder.Settings();
    auto& slots = coder.State().slots;
    // The channels' blocks, analysed kBlockBatch at a time.
    for (int first = 0; first < channels_; first += kBlockBatch) {
        const int n = std::min(kBlockBatch, channels_ - first);
        BlockJob jobs[kBlockBatch];
        for (int l = 0; l < n; ++l)
            jobs[l] = BlockJob{channels[first + l] + start, length, randomAccessBlock, &slots[size_t(first + l)]};
        size_t bytes[kBlockBatch];
        coder.AnalyseBlocks(jobs, n, bytes);
    }
    for (int c = 0; c < channels_; ++c) {
        residuals_[size_t(c)] = slots[size_t(c)].residual.data();
        types_[size_t(c)] = slots[size_t(c)].blockType;
    }
    // The fields point into entries_ rather than copy it, so they hold only until the next block
    // overwrites the entries.
    auto fields = [&](int c, int count) {
        BlockToolFields t;
        t.mcc = true;
        t.mccStages = entries_.channel[size_t(c)].data();
        t.mccCount = count;
        t.channel = c;
        t.channels = channels_;
        return t;
    };
    // A trial writes the whole block to scratch_ just for its size; coded_ stays untouched until
    // the entries are final.
    const MccCostFunction cost = [&](int c, int count) -> int {
        const BlockToolFields t = fields(c, count);
        scratch_.Clear();
        return int(WriteBlock(s, slots[size_t(c)], length, randomAccessBlock, &t, scratch_));
    };
    MccEncodeBlock(residuals_.data(), types_.data(), channels_, groupSize_, length, sampleRate_, entries_, cost,
                   entryCounts_);
    for (int c = 0; c < channels_; ++c) {
        const BlockToolFields t = fields(c, entryCounts_[size_t(c)]);
        WriteBlock(s, slots[size_t(c)], length, randomAccessBlock, &t, coded_);
    }
}

void CMccFrameEncoder::Emit(const BlockTree& t, int d, int j, int depth, int N, int length) {
    // A block starting at or past the frame's end has no samples, as when a split's right half
    // lies beyond a short last frame.
    if (j * (N >> d) >= length) return;
    if (d < depth && t.split[d][j]) {
        Emit(t, d + 1, 2 * j, depth, N, length);
        Emit(t, d + 1, 2 * j + 1, depth, N, length);
        return;
    }
    mccFrame_.Append(coded_.data() + off_[d][j], size_t(t.own[d][j]));
}

void CMccFrameEncoder::EncodeFrame(CBlockCoder& coder, int32_t* const* channels, int N, int length, int level,
                                   int depth, bool randomAccessFrame, bool frameByte, bool compete,
                                   CodedBytes& frame) {
    coded_.Clear();
    BlockTree t;
    for (int d = 0; d <= depth; ++d) {
        const int len = N >> d;
        // With N = 4096, length = 3000 and d = 2, blocks start at 0, 1024, 2048 and 3072: the
        // third is cut to 952 samples and the fourth keeps size 0.
        for (int j = 0; j < (1 << d); ++j) {
            const int start = j * len;
            off_[d][j] = coded_.used;
            t.own[d][j] = 0;
            if (start >= length) continue;
            CodeBlock(coder, channels, start, std::min(len, length - start), randomAccessFrame && j == 0);
            t.own[d][j] = int64_t(coded_.used - off_[d][j]);
        }
    }
    uint32_t bsInfo = 0;
    DecideTree(t, depth, N, length, &bsInfo);
    mccFrame_.Clear();
    if (level > 0) AppendBsInfo(bsInfo, level, mccFrame_);
    Emit(t, 0, 0, depth, N, length);

    // A tie goes to MCC, and without a frame byte the ordinary frame can't be kept, as nothing
    // would mark it.
    const bool ordinary = frameByte && compete && frame.used < mccFrame_.used;
    // The result is built apart because frame may itself be the source and is cleared below.
    out_.Clear();
    if (frameByte) {
        const uint8_t byte = ordinary ? 0x80 : 0x00;
        out_.Append(&byte, 1);
    }
    if (ordinary)
        out_.Append(frame.data(), frame.used);
    else
        out_.Append(mccFrame_.data(), mccFrame_.used);
    frame.Clear();
    frame.Append(out_.data(), out_.used);
}
