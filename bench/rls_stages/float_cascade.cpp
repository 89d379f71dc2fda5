/*
 * Models an adaptive prediction cascade in double precision, with state kept per channel and one
 * parameter set shared by them all. Block has to run before Sample, since it sizes the state and
 * records whose history and matrix the channel uses. Sample first gathers the predictions of every
 * stage, then adapts the combiner, and last sends the error down the stages, each one learning
 * from what the stage before it left.
 */
#include "bench/rls_stages/float_cascade.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
constexpr double kMatrixStart = 1e-4;  // the integer reset diagonal 2^60 / 10000 in Q60
constexpr double kMatrixRange = 4.0;   // the integer range +-2^62 in Q60
constexpr double kRlsClamp = double(1 << 26);          // +-2^30 in 1/16 units
constexpr double kLmsClamp = double((1 << 27) - 1) / 16;

// Drops the oldest value at the front and puts the newest at the back.
void Push(std::vector<double>& h, double v) {
    if (h.empty()) return;
    std::move(h.begin() + 1, h.end(), h.begin());
    h.back() = v;
}
}  // namespace

void CFloatCascade::ResetMatrixOf(Channel& c) {
    const int R = params_.stageOrder[1];
    c.matrix.assign(size_t(R) * R, 0.0);
    for (int j = 0; j < R; ++j) c.matrix[size_t(R) * j + j] = kMatrixStart;
}

// Vectors are indexed by stage number, so LMS entries 0 and 1 stay empty. Combiner weights of 1
// make the prediction the plain sum of the stages.
void CFloatCascade::ResetChannel(Channel& c) {
    const int S = params_.stageCount, R = params_.stageOrder[1];
    c.previous = 0;
    c.rlsWeights.assign(size_t(R), 0.0);
    c.rlsHistory.assign(size_t(R), 0.0);
    ResetMatrixOf(c);
    c.lmsWeights.assign(size_t(S), {});
    c.lmsHistory.assign(size_t(S), {});
    c.energy.assign(size_t(S), 0.0);
    for (int s = 2; s < S; ++s) {
        c.lmsWeights[size_t(s)].assign(size_t(params_.stageOrder[s]), 0.0);
        c.lmsHistory[size_t(s)].assign(size_t(params_.stageOrder[s]), 0.0);
    }
    c.combiner.assign(size_t(S), 1.0);
}

void CFloatCascade::Block(int channel, int historyChannel, int matrixChannel, int n, bool reset,
                          const RlsLmsParams& params) {
    // Compared before params_ is overwritten; the resets below size their vectors from the new
    // set.
    const bool layoutChanged = params.stageCount != params_.stageCount ||
                               !std::equal(params.stageOrder.begin(), params.stageOrder.end(), params_.stageOrder.begin());
    params_ = params;
    const size_t needed = size_t(std::max({channel, historyChannel, matrixChannel})) + 1;
    if (channels_.size() < needed) channels_.resize(needed);
    // Taken after the resize, which may move the channels.
    Channel& c = channels_[size_t(channel)];
    // A set of other orders always comes with a reset in the encoder; the
    // model starts clean then, whatever the flag says.
    if (reset || layoutChanged || c.combiner.size() != size_t(params.stageCount)) ResetChannel(c);
    // The history and matrix channels may differ from this one, so their sizes must fit before
    // RlsStep indexes them.
    for (Channel& other : channels_)
        if (other.matrix.size() != size_t(params.stageOrder[1]) * params.stageOrder[1]) ResetChannel(other);
    c.historyChannel = historyChannel;
    c.matrixChannel = matrixChannel;
    c.n = n;
    c.reset = reset;
    c.lambda = reset ? params.forgetDivisorStart : params.forgetDivisor;
}

void CFloatCascade::MatrixReset(int channel) {
    if (size_t(channel) < channels_.size() && !channels_[size_t(channel)].matrix.empty())
        ResetMatrixOf(channels_[size_t(channel)]);
}

// The RLS stage on the DPCM error e; returns the error after the stage.
double CFloatCascade::RlsStep(Channel& c, double e, double p1) {
    const int R = params_.stageOrder[1];
    const double a = e - p1;
    if (R == 0) return e;
    std::vector<double>& h = channels_[size_t(c.historyChannel)].rlsHistory;
    std::vector<double>& P = channels_[size_t(c.matrixChannel)].matrix;
    std::array<double, kRlsLmsMaxRlsOrder> ph{};
    double q = 0;
    for (int j = 0; j < R; ++j) {
        double v = 0;
        for (int i = 0; i < R; ++i) v += P[size_t(R) * j + i] * h[size_t(i)];
        ph[size_t(j)] = v;
        q += h[size_t(j)] * v;
    }
    const double den = 1.0 + q;
    // Uses the gain from the matrix before its update below.
    for (int i = 0; i < R; ++i) c.rlsWeights[size_t(i)] += ph[size_t(i)] / den * a;
    const double grow = 1.0 + 1.0 / c.lambda;
    bool outOfRange = false;
    // Stops after the row that leaves the range; the half-updated matrix is then replaced as a
    // whole.
    for (int j = 0; j < R && !outOfRange; ++j)
        for (int i = 0; i < R; ++i) {
            double& entry = P[size_t(R) * j + i];
            entry = (entry - ph[size_t(j)] * ph[size_t(i)] / den) * grow;
            if (std::fabs(entry) >= kMatrixRange) outOfRange = true;
        }
    if (outOfRange) ResetMatrixOf(channels_[size_t(c.matrixChannel)]);
    // The history takes the stage's input e, not its error a, and only after the old history has
    // served the update.
    Push(h, e);
    return a;
}

void CFloatCascade::Sample(int channel, int index, int32_t x, double* errors) {
    Channel& c = channels_[size_t(channel)];
    const int S = params_.stageCount, R = params_.stageOrder[1];
    // In a reset block the starting divisor holds through index 300.
    if (c.reset && index > 300) c.lambda = params_.forgetDivisor;

    std::array<double, kRlsLmsMaxStages> p{};
    p[0] = c.previous;
    if (R > 0) {
        const std::vector<double>& h = channels_[size_t(c.historyChannel)].rlsHistory;
        double v = 0;
        for (int i = 0; i < R; ++i) v += h[size_t(i)] * c.rlsWeights[size_t(i)];
        p[1] = std::clamp(v, -kRlsClamp, kRlsClamp);
    }
    for (int s = 2; s < S; ++s) {
        double v = 0;
        for (size_t k = 0; k < c.lmsHistory[size_t(s)].size(); ++k) v += c.lmsHistory[size_t(s)][k] * c.lmsWeights[size_t(s)][k];
        p[size_t(s)] = std::clamp(v, -kLmsClamp, kLmsClamp);
    }

    double d = 0;
    for (int s = 0; s < S; ++s) d += p[size_t(s)] * c.combiner[size_t(s)];
    // Halves round upwards: x = 10 and d = 6.5 give 10 - 7 = 3.
    errors[S] = double(x) - std::floor(d + 0.5);
    const double g = double(x) - d;
    const double step = double(params_.combinerStep) / double(1 << 24);
    if (g != 0)
        for (int s = 2; s < S; ++s) {
            // A weight grows when its stage's prediction has the sign of the error, zero counting
            // as agreement: g = -3 with p = -5 raises it, pulling d down. Stages 0 and 1 keep
            // weight 1.
            const bool up = g > 0 ? p[size_t(s)] >= 0 : p[size_t(s)] <= 0;
            c.combiner[size_t(s)] += up ? step : -step;
        }
    c.previous = double(x);

    // With x = 100 and predictions 90, 4 and 1, the errors are 10, 6 and 5.
    double e = double(x) - p[0];
    errors[0] = e;
    e = RlsStep(c, e, p[1]);
    errors[1] = e;
    // After a reset the LMS stages hold still at first: for n = 2048, up to index 64.
    const bool adapt = !(c.reset && index <= c.n / 32);
    for (int s = 2; s < S; ++s) {
        const double f = e - p[size_t(s)];
        errors[s] = f;
        std::vector<double>& h = c.lmsHistory[size_t(s)];
        if (adapt && !h.empty()) {
            std::vector<double>& w = c.lmsWeights[size_t(s)];
            // The 128 keeps the divisor above zero while the energy is still 0.
            const double u = f / (params_.lmsMu[s] * c.energy[size_t(s)] + 128.0);
            for (size_t k = 0; k < h.size(); ++k) w[k] += u * h[k];
            // Running sum of squares over the history; h[0] must be subtracted before Push
            // discards it.
            c.energy[size_t(s)] += e * e - h[0] * h[0];
            Push(h, e);
        }
        e = f;
    }
}
