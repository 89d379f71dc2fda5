#include "codec/encoder/rls_frame_encoder.h"

#include <algorithm>

#include "codec/tools/rls_trace.h"

#if !TESSARO_SIMPLE_PROFILE

CRlsLmsFrameEncoder::CRlsLmsFrameEncoder(int channels, int frameLength, int mode, uint32_t sampleRate,
                                         int codedResolution)
    : mode_(mode), sampleRate_(sampleRate), codedResolution_(codedResolution) {
    coder_.Init(channels, RlsLmsParamTable(mode, sampleRate));
    fallbackHasRls_ = RlsLmsFallbackParams().stageOrder[1] != 0;
    for (auto& w : work_) w.assign(size_t(std::max(frameLength, 1)), 0);
}

size_t CRlsLmsFrameEncoder::WriteChannelBlock(CBlockCoder& coder, int channel, const int32_t* residual,
                                              int type, int length, int pairJointStereo, bool sendParams,
                                              bool randomAccessFrame) {
    BlockAnalysis& a = coder.State().slots[size_t(channel)];
    a.blockType = type == kRlsBlockZero ? kBlockZero : type == kRlsBlockConstant ? kBlockConstant : kBlockNormal;
    a.constant = residual[0];
    a.order = 10;  // no order is coded; long-term prediction starts at lag 11
    a.shift = 0;
    std::copy(residual, residual + length, a.residual.begin());
    TryLongTermPrediction(coder.Settings(), a, length, randomAccessFrame);
    BlockToolFields tools;
    tools.rlsLms = &coder_;
    tools.pairJointStereo = pairJointStereo;
    tools.sendRlsParams = sendParams;
    return WriteBlock(coder.Settings(), a, length, randomAccessFrame, &tools, unit_);
}

void CRlsLmsFrameEncoder::CodeUnit(CBlockCoder& coder, int32_t* const* channels, int first, int count, bool pair,
                                   int length, bool reset, bool paramsInEveryBlock, bool randomAccessFrame,
                                   int64_t* sizes) {
    unit_.Clear();
    for (int i = 0; i < count; ++i)
        std::copy(channels[first + i], channels[first + i] + length, work_[i].begin());
    int types[2] = {kRlsBlockNormal, kRlsBlockNormal};
    int decision = 0;
    if (pair) {
        coder_.EncodePair(first, work_[0].data(), work_[1].data(), length, reset, codedResolution_,
                                &types[0], &types[1], &decision);
    }
    for (int i = 0; i < count; ++i) {
        if (!pair)
            types[i] = coder_.EncodeChannel(first + i, work_[i].data(), length, reset, codedResolution_);
        const size_t before = unit_.used;
        WriteChannelBlock(coder, first + i, work_[i].data(), types[i], length, decision, sendMask_ == 7,
                          randomAccessFrame);
        sizes[i] = int64_t(unit_.used - before);
        if (!paramsInEveryBlock) sendMask_ = 0;
    }
}

int CRlsLmsFrameEncoder::EncodeFrame(CBlockCoder& coder, int32_t* const* channels, int length, bool jointStereo,
                                     bool randomAccessFrame, CodedBytes& frame, FatalStreamError& fatal) {
    if (randomAccessFrame || resendNextFrame_) sendMask_ = 7;
    resendNextFrame_ = false;
    coder_.LoadParams(mode_, sampleRate_);
    // Once a block of the frame carried a set, every later unit starts with reset.
    bool reset = randomAccessFrame || sendMask_ == 7;
    const int C = coder_.Channels();
    const int64_t raw = int64_t(codedResolution_) * length / 8;
    CRlsLmsCoder before;
    for (int first = 0; first < C; first += 2) {
        const int count = std::min(2, C - first);
        const bool pair = jointStereo && count == 2;
        // The stereo cascade of a later pair also runs on the matrices of
        // channels 0 and 1, which its reset does not touch. A second attempt
        // needs them as they were only if the fallback set has an RLS stage:
        // without one they stay unused for the rest of the frame, and the
        // next frame resets every channel before using them.
        const bool keep = pair && first > 0 && fallbackHasRls_;
        if (keep) before = coder_;
        const bool sends = sendMask_ == 7;
        int64_t sizes[2] = {0, 0};
        CodeUnit(coder, channels, first, count, pair, length, reset, false, randomAccessFrame, sizes);
        if (sizes[0] < 0 || sizes[1] < 0) {
            fatal.Raise(MessageStream::kStdout, "ALS file size error com %ld %ld \t", long(sizes[0]), long(sizes[1]));
            return 1;
        }
        reset = reset || sends;
        if (sizes[0] > raw || sizes[1] > raw) {
            // Fallback: the small set, sent with every block of the unit, from
            // the input samples again, with reset.
            rlstrace::Fallback(first, count);
            if (keep) coder_ = before;
            coder_.SetParams(RlsLmsFallbackParams());
            sendMask_ = 7;
            reset = true;
            resendNextFrame_ = true;
            CodeUnit(coder, channels, first, count, pair, length, true, true, randomAccessFrame, sizes);
            sendMask_ = 0;
        }
        frame.Append(unit_.data(), unit_.used);
    }
    return 0;
}

#endif  // !TESSARO_SIMPLE_PROFILE
