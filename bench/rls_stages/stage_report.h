// Per-stage measurements of the RLS-LMS cascade, integer and floating point.
//
// Receives the trace of the integer cascade (codec/tools/rls_trace.h), runs
// the floating-point model (float_cascade.h) on the same samples, and
// gathers for every stage (DPCM, RLS, each LMS stage, the combiner) the Rice
// cost of its output error per block, its energy, the blocks in which a
// stage made its input worse, the combiner weights and the rare events of
// the integer arithmetic. Blocks the encoder codes again with the fallback
// set count once, as written.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/rls_stages/float_cascade.h"
#include "codec/tools/rls_trace.h"

// Rice code bits of v[0..n-1] (signed values) with the best parameter for
// each of four sub-blocks, or for the whole block when that is cheaper.
double RiceBlockBits(const int64_t* v, int n);

class CStageReport {
public:
    CStageReport(bool floatModel, std::FILE* csv);
    ~CStageReport();
    const rlstrace::Sink& Sink() const { return sink_; }
    // Finishes the last blocks and prints the summary.
    void Print(std::FILE* out);

private:
    static constexpr int kRows = kRlsLmsMaxStages + 1;  // the stages, then the combiner
    struct Pending {                                 // the block in progress of one channel
        bool open = false;
        int stages = 0, n = 0;
        std::array<int, kRlsLmsMaxStages> orders{};
        std::array<std::vector<int64_t>, kRows> intErr, floatErr;
        std::vector<int64_t> input;
        int32_t combinerMin = INT32_MAX, combinerMax = INT32_MIN;
        int64_t lmsWeightMax = 0, rlsWeightMax = 0;
        std::array<int64_t, rlstrace::kEventCount> events{};
    };
    struct Row {
        double intBits = 0, floatBits = 0, intSquares = 0, floatSquares = 0;
        int64_t worse = 0;  // blocks in which this stage's output cost more than its input
    };

    void OnBlock(int channel, int historyChannel, int matrixChannel, int n, bool reset, const RlsLmsParams& params);
    void OnSample(int channel, int32_t x, int32_t residual, const int32_t* p, const int32_t* weights,
                  int combinerOffset);
    void Finish(int channel);

    rlstrace::Sink sink_;
    std::unique_ptr<CFloatCascade> model_;
    bool floatModel_;
    std::FILE* csv_;
    bool csvHeader_ = false;
    std::vector<Pending> pending_;
    std::vector<int64_t> blockIndex_;  // per channel
    int layoutStages_ = 0;
    std::array<int, kRlsLmsMaxStages> layoutOrders_{};
    std::array<Row, kRows> rows_{};
    double inputBits_ = 0;
    int64_t samples_ = 0, blocks_ = 0, fallbacks_ = 0, fallbackBlocks_ = 0, matrixResets_ = 0;
    std::array<int64_t, rlstrace::kEventCount> events_{}, sampleEvents_{};
    int32_t combinerMin_ = INT32_MAX, combinerMax_ = INT32_MIN;
    int64_t lmsWeightMax_ = 0, rlsWeightMax_ = 0;
    RlsLmsParams params_{};
};
