// The RLS-LMS path of the encoder's frame loop (-z#).
//
// Every frame is one block per channel. Channels are coded per unit: the
// pair (2k, 2k + 1), or the last channel of an odd count alone. With joint
// stereo a pair goes through EncodePair (stereo cascade, or the first
// channel through the cascade and the second as the plain difference);
// otherwise each channel of the unit goes through EncodeChannel. Each
// residual then gets long-term prediction with order 10 and is written by the
// block writer, followed by the RLS-LMS fields.
//
// Parameter sets and resets (the decoder repeats them from the stream):
// - At the start of every frame the mode's set is loaded. A random-access
//   frame, the first frame, and the frame after a fallback frame send the
//   set (send mask 7) and start with reset.
// - The set goes with the first block coded while the send mask is 7; the
//   mask is cleared after that block.
// - Fallback: when a block of a unit needs more bytes than its raw samples
//   (coded resolution x length / 8), the small fallback set is installed and
//   the unit is coded again from its input samples, with reset, and the set
//   goes with every block of the unit. Every later unit of the frame starts
//   with reset. The next frame sends the mode's set again, so that both sides
//   always use the same set.
// - A unit starts with reset when the frame does, or when an earlier unit of
//   the frame sent a set: exactly the decoder's rule "random-access frame, or
//   a block of this frame so far carried paramMask 7".
//
// A cascade that ran is always written as a normal block (the decoder takes a
// single channel's zero or constant block as "the cascade did not run"); in
// pairs the block types follow EncodePair.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/core/fatal_stream_error.h"
#include "codec/encoder/block_coder.h"
#include "codec/tools/rls_lms.h"

class CRlsLmsFrameEncoder {
public:
    // Channel states for `channels` channels and frames of up to frameLength
    // samples; mode 1..4 at `sampleRate`; samples of `codedResolution` bits.
    CRlsLmsFrameEncoder(int channels, int frameLength, int mode, uint32_t sampleRate, int codedResolution);

    // Codes one frame of `length` samples of channels[c][0..length-1] (left
    // unchanged) and appends the blocks to `frame`. Returns 0, or 1 when a
    // block size came out negative ("ALS file size error com ..." raised in
    // `fatal` first).
    int EncodeFrame(CBlockCoder& coder, int32_t* const* channels, int length, bool jointStereo,
                    bool randomAccessFrame, CodedBytes& frame, FatalStreamError& fatal);

    // 7 while the next block is to carry the parameter set, else 0.
    int16_t SendMask() const { return sendMask_; }
    const CRlsLmsCoder& Coder() const { return coder_; }

private:
    // Codes the unit of `count` (1 or 2) channels from `first`; returns the
    // sizes of its blocks through sizes[0..count-1].
    void CodeUnit(CBlockCoder& coder, int32_t* const* channels, int first, int count, bool pair,
                  int length, bool reset, bool paramsInEveryBlock, bool randomAccessFrame,
                  int64_t* sizes);
    // Long-term prediction and block writing of one channel's cascade output.
    size_t WriteChannelBlock(CBlockCoder& coder, int channel, const int32_t* residual, int type,
                             int length, int pairJointStereo, bool sendParams, bool randomAccessFrame);

    CRlsLmsCoder coder_;
    int mode_;
    uint32_t sampleRate_;
    int codedResolution_;
    int16_t sendMask_ = 7;
    bool resendNextFrame_ = false;      // a fallback set was in force at the end of the last frame
    bool fallbackHasRls_ = false;       // the fallback set uses the RLS matrices
    std::vector<int32_t> work_[2];      // the unit's samples going through the cascade
    CodedBytes unit_;                   // the unit's blocks
};
