// The encoder's frames on worker threads (-j#, integer paths only; the
// encoder's own header and source, not part of its interface).
//
// Frames are coded in jobs of consecutive frames on a CWorkerPool that lives
// as long as the stream, and written in order: while the owner writes the
// frames of one job and reads the samples of the next, the workers code the
// jobs ahead of it. Each frame slot holds its own copy of the samples with
// their past (and the past of the joint-stereo differences, as the
// single-threaded loop keeps it), so the workers share nothing but the
// read-only settings, and the stream is the one a single thread writes.
//
// Sizes: a job holds frames up to about kJobSamples samples (one frame at
// least), so that cheap frames (short frames) do not pay a hand-over each;
// four times as many jobs as workers are in flight, and the copies stay within
// kSlotMemory unless one frame per worker needs more.
//
// Frames that cost next to nothing stay with the owner: a frame in which
// every channel holds one value (digital silence) is coded as it is read,
// straight from the encoder's buffers, as the single-threaded loop codes
// it, since copying its samples and handing it over would cost more than
// its coding. After a frame the owner coded to at most
// kTinyFrameBytesPerChannel bytes per channel (constant blocks; a block
// that predicts takes more) the next frame is coded by the owner without
// that look. Which thread codes a frame never changes its bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/core/worker_pool.h"
#include "codec/encoder/als_encoder.h"
#include "codec/encoder/block_coder.h"
#include "codec/encoder/block_switching.h"
#include "codec/encoder/mcc_frame_encoder.h"

// Codes one frame on the integer paths: the ordinary coding (joint-stereo
// pairs first, then the single channels) unless the multi-channel path
// replaces it, then the multi-channel path. ch[c] is the frame start of
// coded channel c with its past in front; diff[p] the difference buffer of
// pair p (frame part, its past in front). `out` receives the frame bytes.
void CodeIntegerFrame(CBlockCoder& coder, CBlockSwitcher& switcher, CMccFrameEncoder* mcc, bool mccAlone,
                      bool ordinaryPath, bool jointStereo, int32_t* const* ch, int32_t* const* diff, int C,
                      int N, int length, int level, int depth, bool raFrame, CodedBytes& out);

struct CAlsEncoder::ParallelFrames {
    static constexpr int64_t kJobSamples = int64_t(1) << 15;
    static constexpr int kMaxFramesPerJob = 64;
    static constexpr int64_t kSlotMemory = int64_t(256) << 20;
    static constexpr int kTinyFrameBytesPerChannel = 8;

    // Sets up `threads` workers (at most one per frame) for the encoder's
    // stream, whose buffers WriteHeader has made. Throws std::bad_alloc.
    // A worker's coders and a slot's copies are made when first needed.
    ParallelFrames(CAlsEncoder& encoder, const BlockCodingSettings& settings, int threads);

    // The next frame in order: waits for its job, writes it and accounts
    // it; after the last frame of a job, refills the job with the next
    // frames and hands it to the workers.
    EncoderStatus EncodeFrame();

private:
    struct Worker {
        bool ready = false;  // the coders are made
        CBlockCoder coder;
        CBlockSwitcher switcher;
        std::unique_ptr<CMccFrameEncoder> mcc;
    };
    struct Slot {
        std::vector<std::vector<int32_t>> channels;  // history + N per coded channel
        std::vector<std::vector<int32_t>> diffs;     // history + N per joint-stereo pair
        std::vector<int32_t*> channelPtr;
        std::vector<int32_t*> diffPtr;
        CodedBytes out;
        int length = 0;
        bool raFrame = false;
        bool coded = false;   // coded by the owner as it was read
        bool failed = false;
    };
    struct Job {
        size_t first = 0;  // its slots: first .. first + count - 1
        int count = 0;     // frames read into it (0: none left)
        std::atomic<bool> done{true};
    };

    Worker& ReadyWorker(int index);
    void ReadySlot(Slot& slot);
    void Fill(Job& job);
    void CodeFrameInline(Slot& slot);
    void Code(Job& job, int worker);

    CAlsEncoder& enc_;
    BlockCodingSettings settings_;
    int threads_ = 1;
    std::vector<std::unique_ptr<Worker>> workers_;  // one per pool thread
    std::vector<std::unique_ptr<Slot>> slots_;
    std::vector<std::unique_ptr<Job>> jobs_;        // a ring, filled and written in order
    int framesPerJob_ = 1;
    int64_t framesRead_ = 0;
    size_t writeJob_ = 0;  // the job being written
    int writeSlot_ = 0;    // its next frame
    bool started_ = false;
    bool diffPastValid_ = true;  // the encoder's difference buffers hold their past
    bool lastCodedTiny_ = false; // the frame read last was coded here, to next to nothing
    CodedBytes inlineOut_;       // where the owner codes a frame before its slot keeps it
    // Last, so that its helpers are joined before the jobs and slots go.
    std::unique_ptr<CWorkerPool> pool_;
};
