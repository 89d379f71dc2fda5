#include "codec/encoder/parallel_frames.h"

#include <algorithm>
#include <new>
#include <system_error>

CAlsEncoder::ParallelFrames::ParallelFrames(CAlsEncoder& encoder, const BlockCodingSettings& settings, int threads)
    : enc_(encoder) {
    const AlsStreamConfig& config = enc_.config_;
    const int C = config.channels;
    const int N = config.frameLength;
    const int history = enc_.history_;
    // The pool starts with the first frame the workers get; a worker's
    // coders and a slot's buffers are made when first used (the coders by
    // the worker itself): a stream the owner codes alone needs none of them.
    const int T = int(std::min<int64_t>(threads, enc_.frameCount_));
    threads_ = T;
    settings_ = settings;
    for (int w = 0; w < T; ++w) workers_.push_back(std::make_unique<Worker>());
    // Jobs of about kJobSamples samples, four per worker in flight, the slots
    // within kSlotMemory unless one frame per worker needs more.
    const int64_t frameSamples = int64_t(C) * N;
    framesPerJob_ = int(std::clamp<int64_t>((kJobSamples + frameSamples - 1) / frameSamples, 1, kMaxFramesPerJob));
    const int64_t slotBytes = int64_t(C) * int64_t(history + N) * 4 * (config.jointStereo ? 2 : 1);
    const int64_t fit = std::max<int64_t>(T, kSlotMemory / std::max<int64_t>(slotBytes, 1));
    int jobs = 4 * T;
    framesPerJob_ = int(std::min<int64_t>(framesPerJob_, std::max<int64_t>(1, fit / jobs)));
    jobs = int(std::clamp<int64_t>(fit / framesPerJob_, 1, jobs));
    // No more slots than the stream has frames.
    const int64_t needed = (enc_.frameCount_ + framesPerJob_ - 1) / framesPerJob_;
    jobs = int(std::min<int64_t>(jobs, needed));
    for (int j = 0; j < jobs; ++j) {
        auto job = std::make_unique<Job>();
        job->first = slots_.size();
        for (int k = 0; k < framesPerJob_; ++k) slots_.push_back(std::make_unique<Slot>());
        jobs_.push_back(std::move(job));
    }
}

CAlsEncoder::ParallelFrames::Worker& CAlsEncoder::ParallelFrames::ReadyWorker(int index) {
    Worker& w = *workers_[size_t(index)];
    if (!w.ready) {
        const AlsStreamConfig& config = enc_.config_;
        w.coder.Init(settings_, config.channels, config.frameLength);
        if (enc_.mccFrame_)
            w.mcc = std::make_unique<CMccFrameEncoder>(config.channels, config.channels / enc_.settings_.mccGrouping,
                                                       uint32_t(config.sampleRate));
        w.ready = true;
    }
    return w;
}

// Gives the slot its copies of the channels (and of the differences) with
// room for their past.
void CAlsEncoder::ParallelFrames::ReadySlot(Slot& slot) {
    if (!slot.channels.empty()) return;
    const AlsStreamConfig& config = enc_.config_;
    const size_t C = size_t(config.channels);
    const size_t length = size_t(enc_.history_) + size_t(config.frameLength);
    const size_t pairs = config.jointStereo ? C / 2 : 0;
    slot.channels.assign(C, std::vector<int32_t>(length));
    slot.diffs.assign(pairs, std::vector<int32_t>(length));
    for (auto& b : slot.channels) slot.channelPtr.push_back(b.data() + enc_.history_);
    for (auto& b : slot.diffs) slot.diffPtr.push_back(b.data() + enc_.history_);
}

namespace {

// True when every coded channel holds one value over the frame (digital
// silence, a held value): such a frame codes as constant blocks at once.
bool ConstantFrame(int32_t* const* ch, int C, int length) {
    constexpr int kRun = 64;  // samples compared without a branch
    for (int c = 0; c < C; ++c) {
        const uint32_t* x = reinterpret_cast<const uint32_t*>(ch[c]);
        const uint32_t v = x[0];
        int n = 0;
        for (; n + kRun <= length; n += kRun) {
            uint32_t differs = 0;
            for (int i = 0; i < kRun; ++i) differs |= x[n + i] ^ v;
            if (differs != 0) return false;
        }
        for (; n < length; ++n)
            if (x[n] != v) return false;
    }
    return true;
}

}  // namespace

// Reads the next frames of the stream into the job's slots (none when the
// stream has no more): a constant frame is coded at once, any other is
// copied for the workers, and the job goes to them when it holds one.
void CAlsEncoder::ParallelFrames::Fill(Job& job) {
    const AlsStreamConfig& config = enc_.config_;
    const int N = config.frameLength;
    const int C = config.channels;
    const int R = config.randomAccess;
    const int history = enc_.history_;
    job.count = int(std::min<int64_t>(framesPerJob_, enc_.frameCount_ - framesRead_));
    bool forWorkers = false;
    for (int k = 0; k < job.count; ++k) {
        Slot& slot = *slots_[job.first + size_t(k)];
        const int64_t index = ++framesRead_;  // 1-based
        slot.length = index == enc_.frameCount_ ? enc_.lastFrameLength_ : N;
        slot.raFrame = R != 0 && (index - 1) % R == 0;
        slot.failed = false;
        slot.out.Clear();
        enc_.ReadFrameSamples(slot.length);
        // After a frame that coded to next to nothing the next is coded
        // here without a look (a run of silence costs no second pass);
        // otherwise a frame is coded here when it is constant.
        slot.coded = lastCodedTiny_ || ConstantFrame(enc_.channelPtr_.data(), C, slot.length);
        if (slot.coded) {
            CodeFrameInline(slot);
            lastCodedTiny_ = slot.out.used <= size_t(kTinyFrameBytesPerChannel) * size_t(C);
            continue;
        }
        lastCodedTiny_ = false;
        forWorkers = true;
        diffPastValid_ = false;
        ReadySlot(slot);
        for (int c = 0; c < C; ++c) {
            const int32_t* src = enc_.channelPtr_[size_t(c)] - history;
            std::copy(src, src + history + slot.length, slot.channels[size_t(c)].begin());
        }
        // The past of each difference buffer, as the single-threaded loop
        // keeps it: right minus left of the channels' past (zeros before the
        // first frame, as the channels' past is).
        for (size_t p = 0; p < slot.diffs.size(); ++p) {
            const int32_t* l = slot.channels[2 * p].data();
            const int32_t* r = slot.channels[2 * p + 1].data();
            int32_t* d = slot.diffs[p].data();
            for (int i = 0; i < history; ++i) d[i] = int32_t(uint32_t(r[i]) - uint32_t(l[i]));
        }
        enc_.MoveHistory(slot.length);
    }
    if (!forWorkers) return;  // done stays true
    if (!pool_) pool_ = std::make_unique<CWorkerPool>(threads_);
    job.done.store(false, std::memory_order_relaxed);
    pool_->Submit([this, &job](int worker) { Code(job, worker); });
}

// Codes the frame just read on the owner, from the encoder's own buffers.
void CAlsEncoder::ParallelFrames::CodeFrameInline(Slot& slot) {
    const AlsStreamConfig& config = enc_.config_;
    const int N = config.frameLength;
    const int C = config.channels;
    const int history = enc_.history_;
    std::vector<int32_t*> diffPtr;
    for (size_t p = 0; p < enc_.diffBuffers_.size(); ++p) {
        int32_t* d = enc_.diffBuffers_[p].data() + history;
        // After frames coded from copies the difference buffers' past is
        // made again, as the copies make it: right minus left.
        if (!diffPastValid_) {
            const int32_t* l = enc_.channelPtr_[2 * p];
            const int32_t* r = enc_.channelPtr_[2 * p + 1];
            for (int i = -history; i < 0; ++i) d[i] = int32_t(uint32_t(r[i]) - uint32_t(l[i]));
        }
        diffPtr.push_back(d);
    }
    diffPastValid_ = true;
    const int level = config.blockSwitching;
    const int depth = EffectiveSearchDepth(level, N, config.adaptiveOrder != 0, config.maxOrder);
    const bool mccAlone = enc_.settings_.mcc == MccMode::kAlone;
    try {
        Worker& w = ReadyWorker(0);
        // Coded into the owner's one buffer, which the coder sizes for the
        // largest block, and kept in the slot at the size it came to: a run
        // of silence fills many slots, each with a few bytes.
        inlineOut_.Clear();
        CodeIntegerFrame(w.coder, w.switcher, w.mcc.get(), mccAlone, !(enc_.mccFrame_ && mccAlone),
                         config.jointStereo != 0, enc_.channelPtr_.data(), diffPtr.data(), C, N, slot.length, level,
                         depth, slot.raFrame, inlineOut_);
        slot.out.Append(inlineOut_.data(), inlineOut_.used);
    } catch (...) {
        slot.failed = true;
    }
    enc_.MoveHistory(slot.length);
}

// Codes the job's frames with the worker's coders; a frame that could not be
// coded is marked failed.
void CAlsEncoder::ParallelFrames::Code(Job& job, int worker) {
    const AlsStreamConfig& config = enc_.config_;
    const int N = config.frameLength;
    const int C = config.channels;
    const int level = config.blockSwitching;
    const int depth = EffectiveSearchDepth(level, N, config.adaptiveOrder != 0, config.maxOrder);
    const bool mccAlone = enc_.settings_.mcc == MccMode::kAlone;
    const bool ordinaryPath = !(enc_.mccFrame_ && mccAlone);
    for (int k = 0; k < job.count; ++k) {
        Slot& slot = *slots_[job.first + size_t(k)];
        if (slot.coded) continue;
        try {
            Worker& w = ReadyWorker(worker);
            CodeIntegerFrame(w.coder, w.switcher, w.mcc.get(), mccAlone, ordinaryPath, config.jointStereo != 0,
                             slot.channelPtr.data(), slot.diffPtr.data(), C, N, slot.length, level, depth,
                             slot.raFrame, slot.out);
        } catch (...) {
            slot.failed = true;
        }
    }
    job.done.store(true, std::memory_order_release);
}

EncoderStatus CAlsEncoder::ParallelFrames::EncodeFrame() {
    try {
        if (!started_) {
            started_ = true;
            for (auto& job : jobs_) Fill(*job);
        }
        Job& job = *jobs_[writeJob_];
        if (job.count == 0) return EncoderStatus::kFrameFailed;
        if (!job.done.load(std::memory_order_acquire))
            pool_->WaitUntil([&job] { return job.done.load(std::memory_order_acquire); });
        const Slot& slot = *slots_[job.first + size_t(writeSlot_)];
        ++enc_.frameIndex_;
        if (slot.failed) return EncoderStatus::kFrameFailed;
        const bool last = enc_.frameIndex_ == enc_.frameCount_;
        if (!enc_.BeginRandomAccessUnit(slot.raFrame)) return EncoderStatus::kFrameFailed;
        if (!enc_.WriteFrameBytes(slot.out)) return EncoderStatus::kFrameFailed;
        if (!enc_.AccountFrame(int64_t(slot.out.used), last)) return EncoderStatus::kFrameFailed;
        if (++writeSlot_ == job.count) {
            // The job is written: its slots take the next frames.
            writeSlot_ = 0;
            writeJob_ = (writeJob_ + 1) % jobs_.size();
            Fill(job);
        }
        return EncoderStatus::kOk;
    } catch (const std::bad_alloc&) {
        return EncoderStatus::kFrameFailed;
    } catch (const std::length_error&) {
        return EncoderStatus::kFrameFailed;
    } catch (const std::system_error&) {
        return EncoderStatus::kFrameFailed;
    }
}
