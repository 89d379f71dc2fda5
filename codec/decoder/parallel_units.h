// The decoder's random-access units on worker threads (SetThreads above 1;
// the decoder's own header and source, not part of its interface).
//
// The owner reads unit after unit from the input (its size from the header's
// table, or from the size field in front of it) and hands each to a pool of
// workers; a worker decodes the unit's frames with decoder state of its own
// from a copy of the unit's bytes into memory (the frames' bytes as they
// would be written, with their CRC register from 0), and the owner writes
// the frames in order, one per DecodeFrame, and joins the CRC registers.
//
// A unit's result is used only when it is the one a decoding in sequence
// gives: all its frames decoded, its frames ended where the next unit
// begins, and nothing in it used state from before it (the decoder's watch,
// see StartAtUnit). Otherwise (a damaged unit, a size that does not match,
// a unit of another encoder that predicts across its start, a unit that
// cannot be read or is too large) the pipeline stops and the stream goes on
// on the owner from that unit, which then fails, or not, as in sequence;
// should that unit use state from before it, the owner first decodes the
// stream from its start again without writing, up to the frame concerned.
// A unit's parse may read ahead of its end (the BGMC decoder does): the copy
// holds kLookAhead bytes of what follows it in the input.
//
// A unit whose bytes are few beside the samples it decodes to (at most one in
// kCheapRatio, such as a unit of silence) costs less to decode than to hand
// to another thread: the owner decodes it itself when its turn to be written
// comes, as a worker would but into one buffer that all such units share
// (warm in the cache, as the output chunk of a decoding in sequence is), and
// the pool's threads start with the first unit that is handed out (a stream
// of silence never starts them).
//
// Memory: kJobsPerWorker units per worker are in flight; the workers'
// buffers, the units (their bytes and their decoded frames) and the owner's
// shared buffer stay within
// kMemoryBudget, with fewer workers or units in flight where they would
// not, and no pipeline at all when two workers would not fit. An RLS-LMS
// stream is decoded in parallel only when no parameter set can exceed the
// state limit (a limit that depends on the sets read before would make a
// worker accept a set that a decoding in sequence refuses).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/core/profile.h"
#include "codec/core/worker_pool.h"
#include "codec/decoder/als_decoder.h"

struct CAlsDecoder::ParallelUnits {
    static constexpr size_t kLookAhead = 4096;
    static constexpr uint64_t kMemoryBudget = uint64_t(512) << 20;
    static constexpr int kJobsPerWorker = 4;
    static constexpr uint64_t kCheapRatio = 64;

    // A pipeline for the opened decoder's stream with up to `threads`
    // workers; null when the stream does not qualify (see above) or the
    // memory cannot be had.
    static std::unique_ptr<ParallelUnits> Create(CAlsDecoder& decoder, int threads);

    // The next frame in order, as CAlsDecoder::DecodeFrame.
    DecoderStatus DecodeFrame();
    // Workers decoding the units still to come; 1 once the owner decodes.
    int Threads() const { return sequential_ ? 1 : pool_ ? pool_->Threads() : threads_; }

    explicit ParallelUnits(CAlsDecoder& decoder) : dec_(decoder) {}

private:
    struct Job {
        int64_t unit = -1;      // the unit it holds; -1: none
        int64_t offset = 0;     // where the unit begins in the input
        int64_t size = 0;       // its bytes, the size field in front included
        bool readable = false;  // its bytes were read
        std::vector<uint8_t> input;  // the unit's bytes and up to kLookAhead after them
        PcmSink pcm;                 // its frames as they are written
        uint32_t crc = 0;            // CRC register over pcm, from 0
        bool usable = false;         // the result of a decoding in sequence
        bool deferred = false;       // read, to be decoded by the owner in its turn
        bool shared = false;         // pcm is the owner's shared buffer (spare_'s)
        ProfileSet conformant = kAllLevels;
        std::atomic<bool> done{true};
    };

    void Fill(Job& job);
    bool Cheap(const Job& job) const;
    bool StartPool();
    void Decode(Job& job, int worker);
    CAlsDecoder* Worker(int index);
    DecoderStatus GoOnInSequence(const Job& job);
    DecoderStatus InSequence();

    CAlsDecoder& dec_;
    int64_t units_ = 0;
    int threads_ = 0;            // the pool's threads, the owner included
    uint64_t frameBytes_ = 0;    // bytes of a full frame as written
    int64_t maxUnitBytes_ = 0;   // larger units are decoded in sequence
    std::vector<std::unique_ptr<CAlsDecoder>> workers_;  // made by their workers when first needed
    std::vector<std::unique_ptr<Job>> jobs_;             // a ring, filled and written in order
    PcmSink spare_;              // the buffer of the units the owner decodes
    int64_t unitsRead_ = 0;
    bool readStopped_ = false;   // a unit could not be read: no more are
    size_t writeJob_ = 0;
    bool started_ = false;
    bool sequential_ = false;    // the owner decodes from here on
    // Last, so that its helpers are joined before the jobs and workers go;
    // made when the first unit is handed out.
    std::unique_ptr<CWorkerPool> pool_;
};
