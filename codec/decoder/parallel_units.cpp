#include "codec/decoder/parallel_units.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "codec/core/crc32_combine.h"
#include "codec/decoder/memory_plan.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/rls_lms.h"
#endif

namespace {

#if !TESSARO_SIMPLE_PROFILE
// The state bytes of one channel under the largest set the syntax can send.
uint64_t LargestRlsChannelState()
{
    RlsLmsParams p;
    p.stageCount = kRlsLmsMaxStages;
    p.stageOrder[0] = 1;
    p.stageOrder[1] = kRlsLmsMaxRlsOrder;
    const int16_t lms = *std::max_element(LmsOrderTable.begin(), LmsOrderTable.end());
    for (int s = 2; s < kRlsLmsMaxStages; ++s)
        p.stageOrder[size_t(s)] = lms;
    return CRlsLmsCoder::ChannelStateBytes(p);
}
#endif

}  // namespace

std::unique_ptr<CAlsDecoder::ParallelUnits> CAlsDecoder::ParallelUnits::Create(CAlsDecoder& decoder, int threads)
{
    const AlsStreamConfig& c = decoder.config_;
    const int64_t units = decoder.raUnits_;
    if (threads < 2 || c.randomAccess <= 0 || units < 2)
        return nullptr;
    if (c.raFlag != 1 && !(c.raFlag == 2 && c.raUnitSizes.size() == static_cast<size_t>(units)))
        return nullptr;
#if !TESSARO_SIMPLE_PROFILE
    if (c.rlsLms && LargestRlsChannelState() * uint64_t(c.channels) > decoder.RlsStateLimit())
        return nullptr;
#endif
    // Memory: the workers' buffers (what the plan sets aside for every stream
    // aside) and, per unit in flight, its decoded frames and its bytes.
    const uint64_t bytesPerSample = c.floating ? 4 : uint64_t(c.resolution / 8);
    const uint64_t frameBytes = uint64_t(c.channels) * uint64_t(c.frameLength) * bytesPerSample;
    const uint64_t unitPcm = frameBytes * uint64_t(c.randomAccess);
    const uint64_t maxUnitBytes = unitPcm + unitPcm / 4 + (uint64_t(64) << 10);
    const DecoderMemoryPlan& plan = decoder.memoryPlan_;
    const uint64_t workerBytes = plan.planned > kDecoderFixedBytes ? plan.planned - kDecoderFixedBytes : plan.planned;
    const uint64_t jobBytes = unitPcm + maxUnitBytes + kLookAhead;
    const uint64_t budget = std::min(kMemoryBudget, decoder.memoryLimit_);
    // The units the owner decodes share one more unit's frames.
    const uint64_t spareBytes = std::min(unitPcm, budget);
    int T = int(std::min<int64_t>({threads, units, kMaxPoolThreads}));
    int64_t J = 0;
    for (; T >= 2; --T) {
        J = std::min<int64_t>(int64_t(kJobsPerWorker) * T, units);
        while (J > T && uint64_t(T) * workerBytes + uint64_t(J) * jobBytes > budget - spareBytes)
            --J;
        if (uint64_t(T) * workerBytes + uint64_t(J) * jobBytes <= budget - spareBytes)
            break;
    }
    if (T < 2)
        return nullptr;
    try {
        auto p = std::make_unique<ParallelUnits>(decoder);
        p->units_ = units;
        p->threads_ = T;
        p->frameBytes_ = frameBytes;
        p->maxUnitBytes_ = int64_t(maxUnitBytes);
        for (int w = 0; w < T; ++w)
            p->workers_.push_back(nullptr);
        for (int64_t j = 0; j < J; ++j)
            p->jobs_.push_back(std::make_unique<Job>());
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Whether the owner decodes the job's unit itself (see the header).
bool CAlsDecoder::ParallelUnits::Cheap(const Job& job) const
{
    const int64_t R = dec_.config_.randomAccess;
    const int64_t frames = std::min(R, dec_.frames_ - job.unit * R);
    return uint64_t(job.size) * kCheapRatio <= uint64_t(frames) * frameBytes_;
}

// Starts the pool's threads; false when even the pool cannot be had (the
// owner then decodes every unit itself).
bool CAlsDecoder::ParallelUnits::StartPool()
{
    if (!pool_) {
        try {
            pool_ = std::make_unique<CWorkerPool>(threads_);
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

// The decoder of a worker, made on its first unit (null when memory cannot
// be had: its units are then decoded in sequence).
CAlsDecoder* CAlsDecoder::ParallelUnits::Worker(int index)
{
    std::unique_ptr<CAlsDecoder>& w = workers_[size_t(index)];
    if (!w) {
        auto d = std::make_unique<CAlsDecoder>();
        d->config_ = dec_.config_;
        d->frames_ = dec_.frames_;
        d->lastFrameLength_ = dec_.lastFrameLength_;
        d->raUnits_ = dec_.raUnits_;
        d->memoryLimit_ = dec_.memoryLimit_;
        d->headerRead_ = true;
        if (d->AllocateStreamState() != DecoderStatus::kOk)
            return nullptr;
        d->opened_ = true;
        d->stopOnReach_ = true;
        w = std::move(d);
    }
    return w.get();
}

// Reads the next unit into the job and hands it to the workers. A unit whose
// size is missing, too large or beyond the input is not read; it and all
// after it are decoded in sequence.
void CAlsDecoder::ParallelUnits::Fill(Job& job)
{
    job.unit = -1;
    if (readStopped_ || unitsRead_ >= units_)
        return;
    CDecoderInput& in = dec_.in_;
    job.unit = unitsRead_++;
    job.offset = in.Position();
    job.readable = false;
    job.usable = false;
    job.deferred = false;
    int64_t size = -1;
    if (dec_.config_.raFlag == 2) {
        size = dec_.config_.raUnitSizes[size_t(job.unit)];
    } else if (in.Ensure(4) >= 4) {
        const uint8_t* b = in.Data();
        size = 4 + int64_t((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3]);
    }
    job.size = size;
    bool read = size >= 0 && size <= maxUnitBytes_;
    if (read) {
        try {
            // Room for the look-ahead and the input's zero slack behind it.
            job.input.resize(size_t(size) + kLookAhead + CDecoderInput::kSlack);
        } catch (const std::bad_alloc&) {
            read = false;
        }
    }
    read = read && in.ReadBytes(job.input.data(), size_t(size));
    if (!read) {
        readStopped_ = true;
        return;  // done stays true; the unit goes on in sequence
    }
    const size_t extra = std::min(kLookAhead, in.Ensure(kLookAhead));
    std::memcpy(job.input.data() + size, in.Data(), extra);
    job.input.resize(size_t(size) + extra);
    job.readable = true;
    job.deferred = Cheap(job) || !StartPool();
    if (job.deferred)
        return;
    job.done.store(false, std::memory_order_relaxed);
    pool_->Submit([this, &job](int worker) { Decode(job, worker); });
}

// A worker decodes the job's unit into memory.
void CAlsDecoder::ParallelUnits::Decode(Job& job, int worker)
{
    try {
        CAlsDecoder* w = Worker(worker);
        if (w) {
            const int64_t R = w->config_.randomAccess;
            const int64_t frames = std::min(R, w->frames_ - job.unit * R);
            w->in_.AttachBytes(std::move(job.input), job.offset);
            w->BeginUnit(job.unit, true);
            w->crc_ = 0;
            w->conformant_ = kAllLevels;
            const size_t room = size_t(R) * frameBytes_;
            if (job.pcm.capacity < room) {
                job.pcm.data = std::make_unique_for_overwrite<uint8_t[]>(room);
                job.pcm.capacity = room;
            }
            job.pcm.used = 0;
            w->sink_ = &job.pcm;
            bool ok = true;
            for (int64_t k = 0; k < frames && ok; ++k)
                ok = w->DecodeOneFrame() == DecoderStatus::kOk;
            w->sink_ = nullptr;
            job.usable = ok && !w->reachedBefore_ && w->in_.Position() == job.offset + job.size;
            job.crc = w->crc_;
            job.conformant = w->conformant_;
            job.input = w->in_.DetachBytes();
        }
    } catch (...) {
        job.usable = false;
    }
    job.done.store(true, std::memory_order_release);
}

DecoderStatus CAlsDecoder::ParallelUnits::DecodeFrame()
{
    if (sequential_)
        return InSequence();
    if (!started_) {
        started_ = true;
        for (auto& job : jobs_)
            Fill(*job);
    }
    Job& job = *jobs_[writeJob_];
    if (job.unit < 0)
        return dec_.FailFrame(kErrorDamaged);  // every frame's unit is held or was handed out
    if (!job.done.load(std::memory_order_acquire))
        pool_->WaitUntil([&job] { return job.done.load(std::memory_order_acquire); });
    if (job.deferred) {
        // Worker 0 is the owner: its decoder is free outside the pool's tasks.
        std::swap(job.pcm, spare_);
        job.shared = true;
        job.deferred = false;
        Decode(job, 0);
    }
    if (!job.readable || !job.usable)
        return GoOnInSequence(job);

    // The frame, as the decoder writes it.
    const AlsStreamConfig& c = dec_.config_;
    const int64_t R = c.randomAccess;
    const int64_t k = dec_.frameIndex_ - job.unit * R;
    const uint32_t frameLen = dec_.frameIndex_ == dec_.frames_ - 1 ? dec_.lastFrameLength_ : uint32_t(c.frameLength);
    const uint64_t bytes = frameBytes_ / uint64_t(c.frameLength) * frameLen;
    const uint8_t* data = job.pcm.data.get() + uint64_t(k) * frameBytes_;
    if (dec_.output_) {
        for (uint64_t done = 0; done < bytes;) {
            const uint32_t chunk = uint32_t(std::min<uint64_t>(bytes - done, uint64_t(1) << 30));
            if (FileWrite(data + done, 1, chunk, dec_.output_) != chunk)
                return dec_.FailFrame(kErrorWrite);
            done += chunk;
        }
    }
    if (k == 0)
        dec_.conformant_ &= job.conformant;
    ++dec_.frameIndex_;
    if (dec_.frameIndex_ == std::min((job.unit + 1) * R, dec_.frames_)) {
        // The unit is written: its CRC joins the stream's, and the job
        // takes the next unit.
        if (c.crcEnabled)
            dec_.crc_ = Crc32Combine(dec_.crc_, job.crc, job.pcm.used);
        if (job.shared) {
            std::swap(job.pcm, spare_);
            job.shared = false;
        }
        writeJob_ = (writeJob_ + 1) % jobs_.size();
        Fill(job);
    }
    return DecoderStatus::kOk;
}

// Stops the pipeline and goes on on the owner from the job's unit.
DecoderStatus CAlsDecoder::ParallelUnits::GoOnInSequence(const Job& job)
{
    const int64_t unit = job.unit;
    const int64_t offset = job.offset;
    if (pool_) {
        pool_->WaitUntil([this] {
            return std::all_of(jobs_.begin(), jobs_.end(),
                               [](const auto& j) { return j->done.load(std::memory_order_acquire); });
        });
    }
    pool_.reset();
    workers_.clear();
    jobs_.clear();
    sequential_ = true;
    if (!dec_.in_.SeekTo(offset))
        return dec_.FailFrame(kErrorDamaged);
    dec_.BeginUnit(unit, true);
    dec_.stopOnReach_ = true;
    return InSequence();
}

// The next frame on the owner. A frame of the first unit that uses state from
// before the unit is not written: the stream is decoded again from its start
// without writing up to that frame, which is then decoded as in sequence.
DecoderStatus CAlsDecoder::ParallelUnits::InSequence()
{
    DecoderStatus status = dec_.DecodeOneFrame();
    if (!dec_.reachedBefore_)
        return status;
    const int64_t target = dec_.frameIndex_;
    dec_.stopOnReach_ = false;
    if (!dec_.in_.SeekTo(dec_.firstFramePosition_) || !dec_.InitToolStates())
        return dec_.FailFrame(kErrorDamaged);
    dec_.BeginUnit(0, false);
    dec_.silent_ = true;
    status = DecoderStatus::kOk;
    while (dec_.frameIndex_ < target && status == DecoderStatus::kOk)
        status = dec_.DecodeOneFrame();
    dec_.silent_ = false;
    if (dec_.frameIndex_ < target)
        return status;  // cannot happen: these frames decoded before
    return dec_.DecodeOneFrame();
}
