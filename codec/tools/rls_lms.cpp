#include "codec/tools/rls_lms.h"

#include <algorithm>
#include <cstring>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/rls_kernels.h"
#include "codec/tools/rls_shift.h"
#include "codec/tools/rls_trace.h"

using namespace rlslms;

#if TESSARO_RLS_TRACE
namespace rlstrace {
namespace {
const Sink* installed = nullptr;
}
void Install(const Sink* sink) { installed = sink; }
const Sink* Installed() { return installed; }
}  // namespace rlstrace
#endif

const std::array<int16_t, 32> LmsOrderTable = {2,  3,  4,  5,  6,  7,  8,   9,   10,  12,  14,
                                               16, 18, 20, 24, 28, 32, 36,  48,  64,  80,  96,
                                               128, 256, 384, 448, 512, 640, 768, 896, 1024, 0};
const std::array<int16_t, 32> LmsMuTable = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                            18, 20, 22, 24, 26, 28, 30, 35, 40, 45, 50, 55, 60, 70, 80, 100};

namespace {

constexpr int32_t kCombinerUnit = 1 << 24;        // combiner weight 1.0 (Q24)
constexpr int32_t kStepUnit = 16777;              // 2^24 / 1000, rounded down
constexpr int64_t kMatrixDiagonal = 115292150460684LL;  // 2^60 / 10000, rounded down
constexpr int64_t kMatrixLimit = (int64_t{1} << 62);    // entries must stay inside (-2^62, 2^62 - 1)
constexpr int kLambdaStartSamples = 300;          // samples after a reset that use forgetDivisorStart

RlsLmsParams MakeParams(int rlsOrder, std::initializer_list<int16_t> lmsOrders, std::initializer_list<int16_t> mus,
                        int16_t forgetStart, int32_t combinerStep) {
    RlsLmsParams p;
    p.stageCount = static_cast<int16_t>(2 + lmsOrders.size());
    p.stageOrder[0] = 1;
    p.stageOrder[1] = static_cast<int16_t>(rlsOrder);
    int s = 2;
    for (int16_t o : lmsOrders) p.stageOrder[s++] = o;
    s = 2;
    for (int16_t m : mus) p.lmsMu[s++] = m;
    p.forgetDivisorStart = forgetStart;
    p.forgetDivisor = 999;
    p.combinerStep = combinerStep;
    return p;
}

// Index of the first table entry that is not below `value` (the last index
// when none is).
int FirstIndexNotBelow(const std::array<int16_t, 32>& table, int value) {
    for (int i = 0; i < 32; ++i) {
        if (table[i] >= value) return i;
    }
    return 31;
}

bool FitsResolution(int32_t value, int resolution) {
    if (resolution >= 32) return true;
    int64_t limit = int64_t{1} << (resolution - 1);
    return value >= -limit && value < limit;
}

// Block type of samples[0..n-1]: zero, constant (value fits the resolution) or normal.
int ClassifyBlock(const int32_t* samples, int n, int resolution) {
    if (n <= 0) return kRlsBlockZero;
    int32_t first = samples[0];
    for (int i = 1; i < n; ++i) {
        if (samples[i] != first) return kRlsBlockNormal;
    }
    if (first == 0) return kRlsBlockZero;
    return FitsResolution(first, resolution) ? kRlsBlockConstant : kRlsBlockNormal;
}

int32_t Clamp32(int64_t value, int64_t low, int64_t high) {
    return static_cast<int32_t>(std::clamp(value, low, high));
}

// Pushes `value` into a history of `order` entries, oldest first.
void PushHistory(int32_t* history, int order, int32_t value) {
    if (order <= 0) return;
    if (order > 1) std::memmove(history, history + 1, sizeof(int32_t) * static_cast<size_t>(order - 1));
    history[order - 1] = value;
}

void ResetMatrixEntries(int64_t* matrix, int order) {
    std::fill(matrix, matrix + static_cast<size_t>(order) * order, 0);
    for (int j = 0; j < order; ++j) matrix[order * j + j] = kMatrixDiagonal;
}

// The kernels this processor runs, chosen once at start.
const RlsKernelTable kKernels = ChooseRlsKernels();

int64_t DotProduct(const int32_t* h, const int32_t* w, int count) { return kKernels.dotProduct(h, w, count); }

void LmsWeightUpdate(int32_t* w, const int32_t* h, int64_t u, int count) {
    kKernels.lmsWeightUpdate(w, h, u, count);
}

int64_t ScaledRowProduct(const int64_t* row, const int32_t* h, int R, int sh) {
    return kKernels.scaledRowProduct(row, h, R, sh);
}

// Truncating division of matrix entries (|value| < 2^62) by a positive
// divisor d, as one multiply: with l = ceil(log2 d) and m = floor(2^(62+l)/d)
// + 1, floor(n / d) = (n m) >> (62 + l) for every 0 <= n < 2^62 (the
// round-up method of Granlund and Montgomery), so the quotients are those of
// the division. Other divisors, and compilers without 128-bit products, divide.
class CEntryDivider {
public:
    explicit CEntryDivider(int64_t d) : d_(d) {
#if defined(__SIZEOF_INT128__)
        if (d >= 1 && d <= (int64_t{1} << 30)) {
            int l = 0;
            while ((int64_t{1} << l) < d) ++l;
            shift_ = 62 + l;
            multiplier_ = static_cast<uint64_t>((static_cast<Wide>(1) << shift_) / static_cast<Wide>(d)) + 1;
            fast_ = true;
        }
#endif
    }
    // value / d for |value| < 2^62 (the matrix limit guarantees it).
    int64_t Divide(int64_t value) const {
#if defined(__SIZEOF_INT128__)
        if (fast_) {
            const uint64_t sign = static_cast<uint64_t>(value >> 63);  // 0 or ~0
            const uint64_t n = (static_cast<uint64_t>(value) ^ sign) - sign;
            const uint64_t q = static_cast<uint64_t>((static_cast<Wide>(n) * multiplier_) >> shift_);
            return static_cast<int64_t>((q ^ sign) - sign);
        }
#endif
        return value / d_;
    }

private:
#if defined(__SIZEOF_INT128__)
    __extension__ typedef unsigned __int128 Wide;
#endif
    int64_t d_;
    uint64_t multiplier_ = 0;
    int shift_ = 0;
    bool fast_ = false;
};

// The RLS stage: given the DPCM error e entering it and the stage's prediction
// p1, updates the weights w[0..R-1], the matrix P (R x R, row j at R * j) and
// the history h[0..R-1] (which takes e >> 4); returns e - p1. A forgetting
// divisor of 0 (possible only in a set read from a stream) makes the matrix
// update a division by zero: it is left out and `divisionByZero` set.
int32_t RlsUpdate(int32_t e, int32_t p1, int32_t* h, int32_t* w, int64_t* P, int R, int lambda,
                  bool& divisionByZero) {
    const int32_t a = Sub32(e, p1);
    if (R == 0) return e;

    // 2. Gain vector k = P h, renormalised to 28 significant bits.
    uint64_t orMagnitude = 0;
    for (int j = 0; j < R; ++j) {
        for (int i = 0; i <= j; ++i) orMagnitude |= Magnitude64(P[R * j + i]);
    }
    const int sh = 63 - BitLength64(orMagnitude);
    int64_t v[kRlsLmsMaxRlsOrder];
    uint64_t orV = 0;
    for (int j = 0; j < R; ++j) {
        v[j] = ScaledRowProduct(P + R * j, h, R, sh);
        orV |= Magnitude64(v[j]);
    }
    const int L = BitLength64(orV);
    int32_t k[kRlsLmsMaxRlsOrder];
    int s1;
    if (L > 28) {
        for (int j = 0; j < R; ++j) k[j] = Wrap32(v[j] >> (L - 28));
        s1 = (L - 28) - sh;
    } else {
        for (int j = 0; j < R; ++j) k[j] = Wrap32(v[j]);
        s1 = -sh;
    }

    // 3. Denominator q = h' k.
    uint64_t qAcc = 0;
    for (int i = 0; i < R; ++i) qAcc += static_cast<uint64_t>(static_cast<int64_t>(h[i]) * k[i]);
    const int64_t q = static_cast<int64_t>(qAcc);
    const int c = BitLength64(Magnitude64(q));
    int s2;
    int64_t D;
    if (q < 0) rlstrace::Count(rlstrace::kNegativeDenominator);
    if (c > 0 && c <= 28) rlstrace::Count(rlstrace::kSmallDenominator);
    if (c > 28) {
        s2 = c - 28;
        D = Add64(ShiftLeft64(q, 33 - s2), 1) >> 1;
    } else {
        s2 = c;
        D = ShiftLeft64(q, 32);
    }

    // 4. Normalise D to at most 29 bits.
    int z = 0;
    while (D > (int64_t{1} << 29) - 1 && D != 0) {
        D >>= 1;
        ++z;
    }
    const int t = static_cast<int16_t>(static_cast<uint16_t>(s1 + s2 + z));

    // 5. Regularisation, or a matrix reset when the normalisation runs away.
    if (t <= 60) {
        D = Add64(D, PowerOfTwo64(60 - t));
    } else {
        rlstrace::Count(rlstrace::kMatrixScaleReset);
        ResetMatrixEntries(P, R);
    }

    // 6. F = 1 / D in a scale given by t.
    int32_t F;
    if (D == 0) {
        F = int32_t{1} << 30;
    } else if (t <= 28) {
        F = (28 - t > 32) ? (int32_t{1} << 30) : Wrap32(ShiftLeft64((int64_t{1} << 62) / D, 28 - t));
    } else {
        F = Wrap32(PowerOfTwo64(90 - t) / D);
    }

    // 7. Update vector g = k F, renormalised to 30 significant bits.
    if (s1 >= 12) rlstrace::Count(rlstrace::kGainShiftedUp);
    int64_t g[kRlsLmsMaxRlsOrder];
    uint64_t orG = 0;
    for (int i = 0; i < R; ++i) {
        int64_t y = static_cast<int64_t>(k[i]) * F;
        y = (s1 >= 12) ? ShiftLeft64(y, s1 - 12) : ShiftRight64(y, 11 - s1);
        g[i] = Add64(y, 1) >> 1;
        orG |= Magnitude64(g[i]);
    }
    const int B = BitLength64(orG);
    int b = 0;
    if (B > 30) {
        b = B - 30;
        for (int i = 0; i < R; ++i) g[i] >>= b;
    }

    // 8. Weights: w += gain x error. g holds the gain in units of 2^(b - 46)
    // and a the error in sixteenths, so the step in the weights' Q16 is
    // g (a >> 3) / 2^(31 - b): shifted by 30 - b, then halved with rounding.
    // This is the full step that the matrix update below assumes.
    const int32_t a3 = a >> 3;
    for (int i = 0; i < R; ++i) {
        const int64_t step = Add64(ShiftRight64(Mul64(g[i], a3), 30 - b), 1) >> 1;
        w[i] = Add32(w[i], Wrap32(step));
    }

    // 9. Matrix update of the lower triangle, with the forgetting factor.
    const int matrixShift = 14 - b - s1;
    if (33 - s2 < 0 || (t > 28 && 90 - t < 0) || 30 - b < 0 || matrixShift < 0)
        rlstrace::Count(rlstrace::kNegativeShift);
    const CEntryDivider forget(lambda != 0 ? lambda : 1);
    for (int j = 0; j < R; ++j) {
        for (int i = 0; i <= j; ++i) {
            int64_t tp = Sub64(P[R * j + i], ShiftRight64(Mul64(k[i], g[j]), matrixShift));
            if (tp >= kMatrixLimit - 1 || tp <= -kMatrixLimit) {
                rlstrace::Count(rlstrace::kMatrixLimitReset);
                ResetMatrixEntries(P, R);
                break;  // on with the next row, on the reset matrix
            }
            if (lambda == 0) {
                divisionByZero = true;
                P[R * j + i] = tp;
                continue;
            }
            P[R * j + i] = tp + forget.Divide(tp);
        }
    }
    // 10. Upper triangle from the lower.
    for (int j = 0; j < R; ++j) {
        for (int i = 0; i < j; ++i) P[R * i + j] = P[R * j + i];
    }
    // 11. History.
    PushHistory(h, R, e >> 4);
    return a;
}

}  // namespace

RlsLmsParams RlsLmsParamTable(int mode, uint32_t sampleRate) {
    switch (mode) {
        case 1:
            return MakeParams(8, {128, 32, 4}, {30, 30, 30}, 99, kStepUnit);
        case 2:
            return MakeParams(12, {256, 64, 8}, {30, 30, 30}, 99, kStepUnit);
        case 3:
            if (sampleRate < 96000) return MakeParams(12, {640, 128, 16}, {6, 15, 30}, 99, 2 * kStepUnit);
            if (sampleRate < 192000) return MakeParams(20, {448, 80, 16}, {15, 26, 40}, 20, 2 * kStepUnit);
            return MakeParams(16, {512, 128, 16}, {35, 50, 60}, 20, 2 * kStepUnit);
        default:
            return MakeParams(16, {512, 128, 16, 512, 128, 16}, {30, 30, 30, 30, 30, 30}, 99, kStepUnit);
    }
}

RlsLmsParams RlsLmsFallbackParams() { return MakeParams(0, {8}, {30}, 99, kStepUnit); }

// ---------------------------------------------------------------------------
// State layout

void CRlsLmsCoder::Layout() {
    int weightPos = 0;
    int ringPos = 0;
    for (int s = 0; s < params_.stageCount; ++s) {
        weightOffset_[s] = weightPos;
        weightPos += params_.stageOrder[s];
        ringOffset_[s] = ringPos;
        if (s >= 2) ringPos += 2 * params_.stageOrder[s];
    }
    combinerOffset_ = weightPos;
    ringSize_ = ringPos;
}

// The weights array holds what the layouts in force so far have used: a
// later layout reads the entries an earlier one left there, and entries no
// layout has reached are zero. Sized by the layout instead of the largest
// possible one, a channel's state stays small (wide files have many).
void CRlsLmsCoder::AllocateState(RlsLmsChannelState& st) {
    const size_t R = static_cast<size_t>(params_.stageOrder[1]);
    st.weights.assign(static_cast<size_t>(combinerOffset_ + params_.stageCount), 0);
    st.inverseCorrelation.assign(R * R, 0);
    st.lmsRing.assign(static_cast<size_t>(ringSize_), 0);
}

// The matrix too holds what the orders used so far have reached: a larger
// order reads the entries a smaller one left, and zeros beyond them.
uint64_t CRlsLmsCoder::ChannelStateBytes(const RlsLmsParams& params, size_t weightsAtLeast, size_t matrixAtLeast) {
    size_t orders = 0, lms = 0;
    const int S = std::clamp<int>(params.stageCount, 0, kRlsLmsMaxStages);
    for (int s = 0; s < S; ++s) {
        const size_t order = static_cast<size_t>(std::max<int16_t>(params.stageOrder[s], 0));
        orders += order;
        if (s >= 2) lms += order;
    }
    const size_t R = S > 1 ? static_cast<size_t>(std::max<int16_t>(params.stageOrder[1], 0)) : 0;
    const size_t weights = std::max(weightsAtLeast, orders + static_cast<size_t>(S));
    const size_t matrix = std::max(matrixAtLeast, R * R);
    // Each of the three arrays costs its allocation's bookkeeping too.
    return sizeof(RlsLmsChannelState) + 3 * 16 + weights * sizeof(int32_t) + matrix * sizeof(int64_t) +
           2 * lms * sizeof(int32_t);
}

uint64_t CRlsLmsCoder::StateBytes(const RlsLmsParams& params) const {
    if (states_.empty()) return 0;
    return ChannelStateBytes(params, states_[0].weights.size(), states_[0].inverseCorrelation.size()) *
           states_.size();
}

void CRlsLmsCoder::Init(int channels, const RlsLmsParams& params) {
    params_ = params;
    Layout();
    states_.assign(static_cast<size_t>(std::max(channels, 0)), RlsLmsChannelState{});
    for (auto& st : states_) AllocateState(st);
    for (int c = 0; c < channels; ++c) ResetChannel(c);
    jointStereoMemory_ = 0;
}

void CRlsLmsCoder::LoadParams(int mode, uint32_t sampleRate) { SetParams(RlsLmsParamTable(mode, sampleRate)); }

void CRlsLmsCoder::SetParams(const RlsLmsParams& params) {
    bool sameLayout = params.stageCount == params_.stageCount &&
                      std::equal(params.stageOrder.begin(), params.stageOrder.begin() + params.stageCount,
                                 params_.stageOrder.begin());
    RlsLmsParams previous = params_;
    params_ = params;
    if (!sameLayout) RelayoutHistories(previous);
}

// The histories of all stages form one array in stream layout; a new set with
// other stage orders reads that array with the new offsets. Rebuild the rings
// from the array so that a set changed without a reset behaves as that layout
// dictates.
void CRlsLmsCoder::RelayoutHistories(const RlsLmsParams& previous) {
    std::array<int, kRlsLmsMaxStages> oldRingOffset = ringOffset_;
    std::array<int, kRlsLmsMaxStages> oldWeightOffset = weightOffset_;
    Layout();
    const size_t weightExtent = static_cast<size_t>(combinerOffset_ + params_.stageCount);
    const size_t matrixExtent = static_cast<size_t>(params_.stageOrder[1]) * static_cast<size_t>(params_.stageOrder[1]);
    for (auto& st : states_) {
        if (st.weights.size() < weightExtent) st.weights.resize(weightExtent, 0);
        if (st.inverseCorrelation.size() < matrixExtent) st.inverseCorrelation.resize(matrixExtent, 0);
    }
    std::vector<int32_t> flat(kRlsLmsHistorySize, 0);
    for (auto& st : states_) {
        std::fill(flat.begin(), flat.end(), 0);
        flat[0] = st.dpcm;
        int rlsOrder = previous.stageCount > 1 ? previous.stageOrder[1] : 0;
        for (int i = 0; i < rlsOrder; ++i) flat[1 + i] = st.rlsHistory[i];
        for (int s = 2; s < previous.stageCount; ++s) {
            int order = previous.stageOrder[s];
            for (int k = 0; k < order; ++k) {
                flat[oldWeightOffset[s] + k] = st.lmsRing[oldRingOffset[s] + st.lmsPos[s] + k];
            }
        }
        st.lmsRing.assign(static_cast<size_t>(ringSize_), 0);
        st.dpcm = flat[0];
        int newRls = params_.stageCount > 1 ? params_.stageOrder[1] : 0;
        for (int i = 0; i < newRls; ++i) st.rlsHistory[i] = flat[1 + i];
        for (int s = 2; s < params_.stageCount; ++s) {
            int order = params_.stageOrder[s];
            st.lmsPos[s] = 0;
            for (int k = 0; k < order; ++k) {
                int32_t v = flat[weightOffset_[s] + k];
                st.lmsRing[ringOffset_[s] + k] = v;
                st.lmsRing[ringOffset_[s] + order + k] = v;
            }
        }
    }
}

void CRlsLmsCoder::ResetChannel(int channel) {
    RlsLmsChannelState& st = states_[channel];
    std::fill(st.weights.begin(), st.weights.end(), 0);
    for (int s = 0; s < params_.stageCount; ++s) st.weights[combinerOffset_ + s] = kCombinerUnit;
    ResetMatrix(channel);
    st.dpcm = 0;
    st.rlsHistory.fill(0);
    std::fill(st.lmsRing.begin(), st.lmsRing.end(), 0);
    st.lmsPos.fill(0);
}

void CRlsLmsCoder::ResetMatrix(int channel) {
    ResetMatrixEntries(states_[channel].inverseCorrelation.data(), params_.stageOrder[1]);
    rlstrace::MatrixReset(channel);
}

// ---------------------------------------------------------------------------
// The cascade

struct CRlsLmsCoder::BlockContext {
    int channel = 0;                               // the channel coded
    bool reset = false;                            // the block started with a reset
    int freezeUntil = -1;                          // LMS stages do not adapt for n <= freezeUntil
    int lambda = 1;                                // current RLS forgetting divisor
    bool divisionByZero = false;                   // a matrix update divided by a divisor of 0
    std::array<int64_t, kRlsLmsMaxStages> energy{};  // per LMS stage: sum of its history's squares
};

void CRlsLmsCoder::BeginBlock(int channel, bool reset, int n, BlockContext& ctx) const {
    const RlsLmsChannelState& st = states_[channel];
    ctx.channel = channel;
    ctx.reset = reset;
    ctx.freezeUntil = reset ? n / 32 : -1;
    ctx.lambda = reset ? params_.forgetDivisorStart : params_.forgetDivisor;
    for (int s = 2; s < params_.stageCount; ++s) {
        const int32_t* h = st.lmsRing.data() + ringOffset_[s] + st.lmsPos[s];
        uint64_t acc = 0;
        for (int k = 0; k < params_.stageOrder[s]; ++k) acc += static_cast<uint64_t>(static_cast<int64_t>(h[k]) * h[k]);
        ctx.energy[s] = static_cast<int64_t>(acc);
    }
}

// One sample of one channel. `input` is the sample (encoder) or the residual
// (decoder); returns the residual (encoder) or the sample (decoder).
int32_t CRlsLmsCoder::CascadeSample(RlsLmsChannelState& st, int32_t* rlsHistory, int64_t* matrix,
                                    BlockContext& ctx, int32_t input, bool encode, int sampleIndex) {
    const int S = params_.stageCount;
    const int R = params_.stageOrder[1];
    int32_t* weights = st.weights.data();
    int32_t* combiner = weights + combinerOffset_;

    if (ctx.reset && sampleIndex > kLambdaStartSamples) ctx.lambda = params_.forgetDivisor;

    // Predictions of every stage.
    int32_t p[kRlsLmsMaxStages];
    p[0] = Mul32(16, st.dpcm);
    p[1] = 0;
    if (R > 0) {
        p[1] = Clamp32(DotProduct(rlsHistory, weights + weightOffset_[1], R) >> 12, -(int64_t{1} << 30),
                       (int64_t{1} << 30) - 1);
    }
    for (int s = 2; s < S; ++s) {
        const int32_t* h = st.lmsRing.data() + ringOffset_[s] + st.lmsPos[s];
        p[s] = Clamp32(DotProduct(h, weights + weightOffset_[s], params_.stageOrder[s]) >> 20,
                       -((int64_t{1} << 27) - 1), (int64_t{1} << 27) - 1);
    }

    // Combiner.
    uint64_t mix = 0;
    for (int s = 0; s < S; ++s) mix += static_cast<uint64_t>(static_cast<int64_t>(p[s]) * combiner[s]);
    const int32_t d = Wrap32(static_cast<int64_t>(mix) >> 24);
    const int32_t prediction = Add32(d, 8) >> 4;
    int32_t x, result;
    if (encode) {
        x = input;
        result = Sub32(x, prediction);
    } else {
        x = Add32(input, prediction);
        result = x;
    }
    st.dpcm = x;
    const int32_t x16 = Mul32(16, x);
    const int32_t g = Sub32(x16, d);
    if (g != 0) {
        const int32_t step = params_.combinerStep;
        for (int s = 2; s < S; ++s) {
            bool up = (g > 0) ? (p[s] >= 0) : (p[s] <= 0);
            int32_t& c = combiner[s];
            if (up) {
                if (c != INT32_MAX) c = Add32(c, step);
            } else {
                if (c != INT32_MIN) c = Sub32(c, step);
            }
        }
    }

    // DPCM error, RLS stage.
    int32_t e = Sub32(x16, p[0]);
    e = RlsUpdate(e, p[1], rlsHistory, weights + weightOffset_[1], matrix, R, ctx.lambda, ctx.divisionByZero);

    // LMS stages.
    if (!(ctx.reset && sampleIndex <= ctx.freezeUntil)) {
        for (int s = 2; s < S; ++s) {
            const int order = params_.stageOrder[s];
            const int32_t f = Sub32(e, p[s]);
            const int32_t eh = e >> 4;
            if (order > 0) {
                int32_t* ring = st.lmsRing.data() + ringOffset_[s];
                int32_t* h = ring + st.lmsPos[s];
                int32_t* w = weights + weightOffset_[s];
                uint64_t T = static_cast<uint64_t>(params_.lmsMu[s]) * static_cast<uint64_t>(ctx.energy[s] >> 7);
                int m = 0;
                for (uint64_t t = T; t > 0x7FFFFFFFull; t >>= 1) ++m;
                int64_t den = static_cast<int64_t>((T + 1) >> m);
                if (den == 0) den = 1;  // T + 1 wrapped: energies beyond 64 bits
                const int64_t u = ShiftLeft64(f, 29 - m) / den;
                LmsWeightUpdate(w, h, u, order);
                const int32_t oldest = h[0];
                ctx.energy[s] = Add64(ctx.energy[s], Sub64(int64_t{eh} * eh, int64_t{oldest} * oldest));
                int pos = st.lmsPos[s];
                ring[pos] = eh;
                ring[pos + order] = eh;
                st.lmsPos[s] = (pos + 1 == order) ? 0 : pos + 1;
            }
            e = f;
        }
    }
    rlstrace::Sample(ctx.channel, sampleIndex, x, encode ? result : input, p, weights, combinerOffset_);
    return result;
}

bool CRlsLmsCoder::RunCascade(int channel, int32_t* data, int n, bool reset, bool encode) {
    RlsLmsChannelState& st = states_[channel];
    BlockContext ctx;
    BeginBlock(channel, reset, n, ctx);
    rlstrace::Block(channel, channel, channel, n, reset, params_);
    for (int i = 0; i < n; ++i) {
        data[i] = CascadeSample(st, st.rlsHistory.data(), st.inverseCorrelation.data(), ctx, data[i], encode, i);
    }
    return !ctx.divisionByZero;
}

// Both channels of a pair, sample by sample, A then B. They share the RLS
// history of A and use the RLS matrices of channels 0 and 1.
bool CRlsLmsCoder::RunStereoCascade(int channelA, int32_t* a, int32_t* b, int n, bool reset, bool encode) {
    RlsLmsChannelState& stA = states_[channelA];
    RlsLmsChannelState& stB = states_[channelA + 1];
    int64_t* matrixA = states_[0].inverseCorrelation.data();
    int64_t* matrixB = states_[1].inverseCorrelation.data();
    int32_t* sharedHistory = stA.rlsHistory.data();
    BlockContext ctxA, ctxB;
    BeginBlock(channelA, reset, n, ctxA);
    BeginBlock(channelA + 1, reset, n, ctxB);
    rlstrace::Block(channelA, channelA, 0, n, reset, params_);
    rlstrace::Block(channelA + 1, channelA, 1, n, reset, params_);
    for (int i = 0; i < n; ++i) {
        a[i] = CascadeSample(stA, sharedHistory, matrixA, ctxA, a[i], encode, i);
        b[i] = CascadeSample(stB, sharedHistory, matrixB, ctxB, b[i], encode, i);
    }
    return !ctxA.divisionByZero && !ctxB.divisionByZero;
}

// ---------------------------------------------------------------------------
// Channel and pair coding

int CRlsLmsCoder::EncodeChannel(int channel, int32_t* samples, int n, bool reset, int resolution) {
    if (reset) ResetChannel(channel);
    int type = ClassifyBlock(samples, n, resolution);
    if (type != kRlsBlockNormal) return type;
    RunCascade(channel, samples, n, reset, true);
    return kRlsBlockNormal;
}

bool CRlsLmsCoder::DecodeChannel(int channel, int32_t* residual, int n, bool reset, int blockType) {
    if (reset) ResetChannel(channel);
    if (blockType != kRlsBlockNormal) return true;
    return RunCascade(channel, residual, n, reset, false);
}

void CRlsLmsCoder::EncodePair(int channelA, int32_t* a, int32_t* b, int n, bool reset, int resolution,
                                    int* typeA, int* typeB, int* decision) {
    const int channelB = channelA + 1;
    if (reset) {
        ResetChannel(channelA);
        ResetChannel(channelB);
    }
    *typeA = ClassifyBlock(a, n, resolution);
    *typeB = ClassifyBlock(b, n, resolution);
    *decision = jointStereoMemory_;
    if (*typeA != kRlsBlockNormal && *typeB != kRlsBlockNormal) {
        ResetMatrix(channelA);
        ResetMatrix(channelB);
        return;
    }

    // Energy of the difference, in wrapping 32-bit arithmetic, stopping early.
    const int32_t limit = Mul32(36, n);
    int32_t Q = 0;
    for (int i = 0; i <= n - 2 && !(Q > limit); ++i) {
        int32_t diff = Sub32(a[i], b[i]);
        Q = Add32(Q, Mul32(diff, diff));
    }

    if (Q > limit) {
        if (jointStereoMemory_ == 1) {
            ResetMatrix(channelA);
            ResetMatrix(channelB);
        }
        jointStereoMemory_ = 0;
        *decision = 0;
        RunStereoCascade(channelA, a, b, n, reset, true);
    } else {
        if (jointStereoMemory_ == 0) {
            ResetMatrix(channelA);
            ResetMatrix(channelB);
        }
        jointStereoMemory_ = 1;
        *decision = 1;
        for (int i = 0; i < n; ++i) b[i] = Sub32(b[i], a[i]);
        RunCascade(channelA, a, n, reset, true);
    }

    *typeA = ClassifyBlock(a, n, resolution);
    *typeB = ClassifyBlock(b, n, resolution);
    if (*typeA != kRlsBlockNormal && *typeB != kRlsBlockNormal) *typeB = kRlsBlockNormal;
}

bool CRlsLmsCoder::DecodePair(int channelA, int32_t* a, int32_t* b, int n, bool reset, int typeA, int typeB,
                                    int pairJointStereo) {
    const int channelB = channelA + 1;
    if (reset) {
        ResetChannel(channelA);
        ResetChannel(channelB);
    }
    if (typeA != kRlsBlockNormal && typeB != kRlsBlockNormal) {
        ResetMatrix(channelA);
        ResetMatrix(channelB);
        return true;
    }
    if (pairJointStereo == 1) {
        if (jointStereoMemory_ == 0) {
            ResetMatrix(channelA);
            ResetMatrix(channelB);
        }
        const bool ok = RunCascade(channelA, a, n, reset, false);
        for (int i = 0; i < n; ++i) b[i] = Add32(b[i], a[i]);
        jointStereoMemory_ = 1;
        return ok;
    }
    if (jointStereoMemory_ == 1) {
        ResetMatrix(channelA);
        ResetMatrix(channelB);
    }
    jointStereoMemory_ = 0;
    return RunStereoCascade(channelA, a, b, n, reset, false);
}

// ---------------------------------------------------------------------------
// Per-block fields

void CRlsLmsCoder::WriteParams(CBitWriter& writer, int pairJointStereo, bool sendParams) const {
    writer.WriteBits(pairJointStereo ? 1u : 0u, 1);
    writer.WriteBits(sendParams ? 1u : 0u, 1);
    if (!sendParams) return;
    writer.WriteBits(7, 3);
    const int S = params_.stageCount;
    writer.WriteBits(static_cast<uint32_t>(params_.stageOrder[1] / 2), 4);
    writer.WriteBits(static_cast<uint32_t>(S - 2), 3);
    for (int s = 2; s < S; ++s) writer.WriteBits(static_cast<uint32_t>(FirstIndexNotBelow(LmsOrderTable, params_.stageOrder[s])), 5);
    if (params_.stageOrder[1] != 0) {
        writer.WriteBits(static_cast<uint32_t>(params_.forgetDivisorStart) & 0x3FF, 10);
        writer.WriteBits(static_cast<uint32_t>(params_.forgetDivisor) & 0x3FF, 10);
    }
    for (int s = 2; s < S; ++s) writer.WriteBits(static_cast<uint32_t>(FirstIndexNotBelow(LmsMuTable, params_.lmsMu[s])), 5);
    writer.WriteBits(static_cast<uint32_t>(params_.combinerStep / kStepUnit) & 7, 3);
}

int CRlsLmsCoder::ReadParams(CBitReader& reader, int* pairJointStereo, int* paramMask) {
    *pairJointStereo = static_cast<int>(reader.ReadBits(1));
    *paramMask = 0;
    if (reader.ReadBits(1) == 0) return 0;
    const int mask = static_cast<int>(reader.ReadBits(3));
    *paramMask = mask;
    RlsLmsParams p = params_;
    if (mask & 1) {
        p.stageOrder[0] = 1;
        p.stageOrder[1] = static_cast<int16_t>(2 * reader.ReadBits(4));
        p.stageCount = static_cast<int16_t>(reader.ReadBits(3) + 2);
        for (int s = 2; s < p.stageCount; ++s) p.stageOrder[s] = LmsOrderTable[reader.ReadBits(5)];
    }
    if ((mask & 2) && p.stageOrder[1] != 0) {
        p.forgetDivisorStart = static_cast<int16_t>(reader.ReadBits(10));
        p.forgetDivisor = static_cast<int16_t>(reader.ReadBits(10));
    }
    if (mask & 4) {
        for (int s = 2; s < p.stageCount; ++s) p.lmsMu[s] = LmsMuTable[reader.ReadBits(5)];
        p.combinerStep = static_cast<int32_t>(reader.ReadBits(3)) * kStepUnit;
    }
    if (StateBytes(p) > stateLimit_) return -1;
    SetParams(p);
    return 0;
}
