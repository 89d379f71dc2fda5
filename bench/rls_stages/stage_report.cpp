/*
 * Turns the trace callbacks of the integer cascade into bit costs, energies and weight ranges for
 * each stage. The constructor fills a sink with function pointers; a block callback opens the
 * channel's pending record, and sample callbacks fill it with the input and each stage's error. A
 * record is added to the totals and the CSV only when the channel's next block starts or Print
 * runs, so a fallback callback arriving in between can still discard it. A block callback must
 * therefore come before the samples of its channel, and Print after the last one.
 */
#include "bench/rls_stages/stage_report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Maps 0, -1, 1, -2 to 0, 1, 2, 3 so that small magnitudes of either sign stay small. Negating v +
// 1 instead of v keeps INT64_MIN from overflowing.
uint64_t Folded(int64_t v) { return v < 0 ? (uint64_t(-(v + 1)) << 1) | 1 : uint64_t(v) << 1; }

// Bits of a Rice code of v[0..n-1] with the best parameter near the mean.
double SubBlockBits(const int64_t* v, int n) {
    if (n <= 0) return 0;
    double mean = 0;
    for (int i = 0; i < n; ++i) mean += double(Folded(v[i]));
    mean /= n;
    // A mean of 100 gives guess 6, so parameters 4 to 8 are tried. A mean of 1 or less, including
    // 0 where the logarithm has no finite value, starts from 0.
    const int guess = mean > 1 ? int(std::log2(mean)) : 0;
    double best = 1e300;
    for (int k = std::max(guess - 2, 0); k <= std::min(guess + 2, 40); ++k) {
        double bits = 0;
        // The unary quotient, its stop bit and k suffix bits: v = 5 folds to 10 and costs 2 + 1 +
        // 2 = 5 bits with k = 2.
        for (int i = 0; i < n; ++i) bits += double(Folded(v[i]) >> k) + 1 + k;
        best = std::min(best, bits);
    }
    return best;
}

// Rounds to the nearest integer with halves going up: 24 gives 2, -24 gives -1.
int64_t RoundSixteenths(int64_t v) { return (v + 8) >> 4; }

// Indexed by the value of rlstrace::Event, so the order must follow that enumeration. The names
// also become unquoted CSV headings, where a comma would split a column.
const char* kEventNames[rlstrace::kEventCount] = {
    "matrix reset (entry out of range)", "matrix reset (scale above 60)", "negative denominator",
    "denominator of 1..28 bits",
    "update vector scaled up (s1 >= 12)", "negative shift count"};

}  // namespace

// Blocks shorter than 4 or not divisible by 4 are costed whole. The bits for signalling the
// parameters or the split are not counted.
double RiceBlockBits(const int64_t* v, int n) {
    const double whole = SubBlockBits(v, n);
    if (n < 4 || n % 4 != 0) return whole;
    double quarters = 0;
    for (int i = 0; i < 4; ++i) quarters += SubBlockBits(v + i * (n / 4), n / 4);
    return std::min(whole, quarters);
}

CStageReport::CStageReport(bool floatModel, std::FILE* csv) : floatModel_(floatModel), csv_(csv) {
    // The callbacks get the object back through this raw pointer, so the sink must be uninstalled
    // before the report is destroyed.
    sink_.context = this;
    sink_.block = [](void* c, int ch, int hc, int mc, int n, bool reset, const RlsLmsParams& p) {
        static_cast<CStageReport*>(c)->OnBlock(ch, hc, mc, n, reset, p);
    };
    sink_.sample = [](void* c, int ch, int index, int32_t x, int32_t r, const int32_t* p, const int32_t* w, int off) {
        auto* self = static_cast<CStageReport*>(c);
        Pending& b = self->pending_[size_t(ch)];
        if (self->model_) {
            double err[kRows];
            self->model_->Sample(ch, index, x, err);
            for (int s = 0; s < b.stages; ++s) b.floatErr[size_t(s)].push_back(std::llround(err[s]));
            // The model's combiner error follows its last stage, at an index that depends on the
            // stage count; it moves to the fixed last row, matching intErr.
            b.floatErr[kRows - 1].push_back(std::llround(err[b.stages]));
        }
        self->OnSample(ch, x, r, p, w, off);
    };
    sink_.matrixReset = [](void* c, int ch) {
        auto* self = static_cast<CStageReport*>(c);
        ++self->matrixResets_;
        if (self->model_) self->model_->MatrixReset(ch);
    };
    sink_.event = [](void* c, rlstrace::Event e) {
        auto* self = static_cast<CStageReport*>(c);
        ++self->events_[size_t(e)];
        ++self->sampleEvents_[size_t(e)];  // belongs to the sample being coded
    };
    sink_.fallback = [](void* c, int first, int count) {
        auto* self = static_cast<CStageReport*>(c);
        ++self->fallbacks_;
        // With open cleared, Finish skips the record and the next OnBlock overwrites it. The size
        // check covers channels that have had no block yet.
        for (int ch = first; ch < first + count && size_t(ch) < self->pending_.size(); ++ch)
            self->pending_[size_t(ch)].open = false;  // discarded: coded again
    };
}

CStageReport::~CStageReport() = default;

void CStageReport::OnBlock(int channel, int historyChannel, int matrixChannel, int n, bool reset,
                           const RlsLmsParams& params) {
    if (size_t(channel) >= pending_.size()) {
        pending_.resize(size_t(channel) + 2);
        blockIndex_.resize(size_t(channel) + 2, 0);
    }
    if (!model_ && floatModel_) model_ = std::make_unique<CFloatCascade>();
    // Must run before the record is replaced below, or the channel's previous block would be lost.
    Finish(channel);
    // The first block fixes the reference layout; Finish counts blocks with other stage orders
    // separately.
    if (layoutStages_ == 0) {
        layoutStages_ = params.stageCount;
        std::copy(params.stageOrder.begin(), params.stageOrder.end(), layoutOrders_.begin());
        params_ = params;
    }
    Pending& b = pending_[size_t(channel)];
    b = Pending{};
    b.open = true;
    b.stages = params.stageCount;
    b.n = n;
    std::copy(params.stageOrder.begin(), params.stageOrder.end(), b.orders.begin());
    for (auto& v : b.intErr) v.reserve(size_t(n));
    b.input.reserve(size_t(n));
    if (model_) model_->Block(channel, historyChannel, matrixChannel, n, reset, params);
}

void CStageReport::OnSample(int channel, int32_t x, int32_t residual, const int32_t* p, const int32_t* weights,
                            int combinerOffset) {
    Pending& b = pending_[size_t(channel)];
    b.input.push_back(x);
    // Events carry no channel, so they gather in sampleEvents_ until the next sample callback
    // assigns them to its block.
    for (int e = 0; e < rlstrace::kEventCount; ++e) b.events[size_t(e)] += sampleEvents_[size_t(e)];
    sampleEvents_.fill(0);
    // The predictions are in sixteenths, and each stage predicts what the previous ones left. With
    // x = 100 and predictions 1500 and 60, e goes 1600, 100, 40, and the rounded errors are 6 and
    // 3.
    int64_t e = int64_t{16} * x;
    for (int s = 0; s < b.stages; ++s) {
        e -= p[s];
        b.intErr[size_t(s)].push_back(RoundSixteenths(e));
    }
    b.intErr[kRows - 1].push_back(residual);
    for (int s = 2; s < b.stages; ++s) {
        b.combinerMin = std::min(b.combinerMin, weights[combinerOffset + s]);
        b.combinerMax = std::max(b.combinerMax, weights[combinerOffset + s]);
    }
    // The weights lie stage by stage: orders[0] DPCM weights, then the RLS weights, then those of
    // each LMS stage. llabs widens first, so INT32_MIN has a valid magnitude.
    if (int(b.input.size()) == b.n) {  // the block's last sample: weight magnitudes
        int offset = b.orders[0];
        for (int k = 0; k < b.orders[1]; ++k) b.rlsWeightMax = std::max<int64_t>(b.rlsWeightMax, std::llabs(weights[offset + k]));
        offset += b.orders[1];
        for (int s = 2; s < b.stages; ++s)
            for (int k = 0; k < b.orders[s]; ++k, ++offset)
                b.lmsWeightMax = std::max<int64_t>(b.lmsWeightMax, std::llabs(weights[offset]));
    }
}

void CStageReport::Finish(int channel) {
    Pending& b = pending_[size_t(channel)];
    if (!b.open) return;
    b.open = false;
    const int n = int(b.input.size());
    if (n == 0) return;
    // Rows are stage positions, so mixing in a block with other orders would add unlike stages
    // together.
    const bool modeLayout = b.stages == layoutStages_ && std::equal(b.orders.begin(), b.orders.end(), layoutOrders_.begin());
    if (!modeLayout) {
        ++fallbackBlocks_;
        return;
    }
    ++blocks_;
    samples_ += n;
    const double inBits = RiceBlockBits(b.input.data(), n);
    inputBits_ += inBits;
    double previous = inBits;
    // Written late because the column count needs the stage count; every block that gets this far
    // has the same layout, so one header fits all.
    if (csv_ && !csvHeader_) {
        csvHeader_ = true;
        std::fprintf(csv_, "block,channel,length,input");
        for (int st = 0; st < b.stages; ++st) std::fprintf(csv_, ",int_stage%d,float_stage%d", st, st);
        std::fprintf(csv_, ",int_combiner,float_combiner");
        for (const char* name : kEventNames) std::fprintf(csv_, ",%s", name);
        std::fprintf(csv_, "\n");
    }
    if (csv_) std::fprintf(csv_, "%lld,%d,%d,%.0f", (long long)blockIndex_[size_t(channel)], channel, n, inBits);
    // Counts only blocks of the reference layout, so skipped blocks leave no gap in the channel's
    // numbering.
    ++blockIndex_[size_t(channel)];
    // Compares each row with the one before through previous, so the calls must run from the first
    // stage to the combiner.
    auto account = [&](int row, int source) {
        Row& r = rows_[size_t(row)];
        const double bits = RiceBlockBits(b.intErr[size_t(source)].data(), n);
        r.intBits += bits;
        for (int64_t v : b.intErr[size_t(source)]) r.intSquares += double(v) * double(v);
        if (bits > previous) ++r.worse;
        previous = bits;
        double fbits = 0;
        if (model_) {
            fbits = RiceBlockBits(b.floatErr[size_t(source)].data(), n);
            r.floatBits += fbits;
            for (int64_t v : b.floatErr[size_t(source)]) r.floatSquares += double(v) * double(v);
        }
        // Without the model the floating-point column is written as 0, which keeps the columns
        // aligned with the header.
        if (csv_) std::fprintf(csv_, ",%.0f,%.0f", bits, fbits);
    };
    for (int s = 0; s < b.stages; ++s) account(s, s);
    account(kRows - 1, kRows - 1);
    if (csv_) {
        for (int64_t count : b.events) std::fprintf(csv_, ",%lld", (long long)count);
        std::fprintf(csv_, "\n");
    }
    combinerMin_ = std::min(combinerMin_, b.combinerMin);
    combinerMax_ = std::max(combinerMax_, b.combinerMax);
    lmsWeightMax_ = std::max(lmsWeightMax_, b.lmsWeightMax);
    rlsWeightMax_ = std::max(rlsWeightMax_, b.rlsWeightMax);
}

void CStageReport::Print(std::FILE* out) {
    // This can still write CSV lines, so the CSV file must stay open until Print returns.
    for (size_t c = 0; c < pending_.size(); ++c) Finish(int(c));
    // Also prevents the divisions by n below from dividing by zero.
    if (samples_ == 0) {
        std::fprintf(out, "no cascade blocks\n");
        return;
    }
    const double n = double(samples_);
    std::fprintf(out, "%-12s %10s %10s %10s %10s %8s\n", "stage", "int b/smp", "float b/smp", "int rms", "float rms",
                 "worse");
    std::fprintf(out, "%-12s %10.3f\n", "input", inputBits_ / n);
    for (int s = 0; s < layoutStages_; ++s) {
        char name[32];
        if (s == 0)
            std::snprintf(name, sizeof name, "DPCM");
        else if (s == 1)
            std::snprintf(name, sizeof name, "RLS %d", layoutOrders_[1]);
        else
            std::snprintf(name, sizeof name, "LMS %d", layoutOrders_[size_t(s)]);
        const Row& r = rows_[size_t(s)];
        std::fprintf(out, "%-12s %10.3f %10.3f %10.1f %10.1f %8lld\n", name, r.intBits / n, r.floatBits / n,
                     std::sqrt(r.intSquares / n), std::sqrt(r.floatSquares / n), (long long)r.worse);
    }
    const Row& r = rows_[kRows - 1];
    std::fprintf(out, "%-12s %10.3f %10.3f %10.1f %10.1f %8lld\n", "combiner", r.intBits / n, r.floatBits / n,
                 std::sqrt(r.intSquares / n), std::sqrt(r.floatSquares / n), (long long)r.worse);
    std::fprintf(out, "blocks %lld (samples %lld); fallbacks %lld (%lld blocks with the fallback set)\n",
                 (long long)blocks_, (long long)samples_, (long long)fallbacks_, (long long)fallbackBlocks_);
    // Combiner and LMS weights are scaled by 2^24, RLS weights by 2^16: a raw RLS weight of 32768
    // prints as 0.500.
    std::fprintf(out, "combiner weights of the LMS stages: %.3f .. %.3f; largest |weight|: RLS %.3f, LMS %.3f\n",
                 combinerMin_ / 16777216.0, combinerMax_ / 16777216.0, rlsWeightMax_ / 65536.0,
                 lmsWeightMax_ / 16777216.0);
    std::fprintf(out, "matrix resets by channel resets or pair decisions %lld;", (long long)matrixResets_);
    for (int e = 0; e < rlstrace::kEventCount; ++e)
        std::fprintf(out, " %s %lld;", kEventNames[e], (long long)events_[size_t(e)]);
    std::fprintf(out, " per %lld RLS updates\n", (long long)samples_);
}
