#include "codec/encoder/lpc_analysis.h"

#include <algorithm>
#include <cmath>

#include "codec/core/autocorrelation.h"
#include "codec/core/limits.h"
#include "codec/core/parcor.h"
#include "codec/encoder/lpc_kernels.h"

namespace {

// Constants of the window formulas and the cost estimate, used as written so
// that the encoder's decisions are reproducible.
constexpr double kPi = 3.14159265359;
constexpr double kTwoPi = 6.28318530718;
constexpr double kLn2 = 0.69314718056;

double HalfLog2(double E) { return E > 1.0 ? 0.5 * (std::log(E) / kLn2) : 0.0; }

}  // namespace

void ComputeWindow(LpcWindow type, int N, double* w) {
    if (N < 2) {
        for (int n = 0; n < N; ++n) w[n] = 1.0;
        return;
    }
    const double d = double(N - 1);
    switch (type) {
        case LpcWindow::kHann:
            for (int n = 0; n < N; ++n) w[n] = 0.5 - 0.5 * std::cos(kTwoPi * n / d);
            return;
        case LpcWindow::kSineTaper4: {
            const int a = 4;
            const int T = N / (2 * a);
            for (int n = 0; n < N; ++n) w[n] = 1.0;
            for (int n = 0; n < T; ++n) w[n] = std::sin(n * a * kPi / d);
            for (int n = N - T; n < N; ++n) w[n] = std::sin(-n * a * kPi / d);
            return;
        }
        case LpcWindow::kHannTaper4: {
            const int a = 4;
            const int T = N / (2 * a);
            for (int n = 0; n < N; ++n) w[n] = 1.0;
            for (int n = 0; n < T; ++n) w[n] = 0.5 - 0.5 * std::cos(n * a * kTwoPi / d);
            for (int n = N - T; n < N; ++n) w[n] = 0.5 - 0.5 * std::cos(n * a * kTwoPi / d);
            return;
        }
    }
}

const LpcKernelTable& LpcKernels() {
    static const LpcKernelTable kernels =
#if TESSARO_X86_KERNELS
        CpuHasAvx512() ? LpcKernelTable{FilterBlockAvx512, LevinsonStepAvx2, LevinsonStepLanesAvx2,
                                        WindowedAvx512, ScanAvx512} :
        CpuHasAvx2()   ? LpcKernelTable{FilterBlockAvx2, LevinsonStepAvx2, LevinsonStepLanesAvx2,
                                        WindowedScalar, ScanScalar} :
#endif
                     LpcKernelTable{FilterBlockScalar, LevinsonStepScalar, LevinsonStepLanesScalar,
                                    WindowedScalar, ScanScalar};
    return kernels;
}

void WindowedScalar(const double* w, const int32_t* x, int N, double* out) {
    for (int n = 0; n < N; ++n) out[n] = w[n] * double(x[n]);
}

bool ScanScalar(const int32_t* x, int N, uint32_t* bits) {
    const int32_t x0 = x[0];
    bool allEqual = true;
    uint32_t any = 0;
    for (int n = 0; n < N; ++n) {
        allEqual &= (x[n] == x0);
        any |= uint32_t(x[n]);
    }
    *bits = any;
    return allEqual;
}

void AutocorrelationDirect(const double* x, int N, int K, double* r) {
    AutocorrelationLags(x, N, 0, K, r);
}

int32_t QuantiseParcor(int m, double k) {
    // Coefficients outside [-1, 1] (only possible through rounding in fixed
    // mode) are clamped first so that the square roots stay defined.
    if (!(k >= -1.0)) k = (k > 0.0) ? 1.0 : -1.0;
    if (k > 1.0) k = 1.0;
    double v;
    if (m == 1)
        v = std::floor(64.0 * (std::sqrt(2.0) * std::sqrt(k + 1.0) - 1.0));
    else if (m == 2)
        v = std::floor(64.0 * (std::sqrt(2.0) * std::sqrt(1.0 - k) - 1.0));
    else
        v = std::floor(64.0 * k);
    if (v < -64.0) v = -64.0;
    if (v > 63.0) v = 63.0;
    return static_cast<int32_t>(v);
}

namespace {

// One output sample of the integer filter over n taps: c[j] multiplies xp[j]
// (taps ordered oldest first), 64-bit products summed modulo 2^64.
inline int32_t FilterSample(int32_t xn, const int32_t* c, const int32_t* xp, int taps) {
    uint64_t sum = uint64_t(1) << (kCoefPrecision - 1);
    for (int j = 0; j < taps; ++j) sum += uint64_t(int64_t(c[j]) * int64_t(xp[j]));
    const int64_t pred = static_cast<int64_t>(sum) >> kCoefPrecision;
    return static_cast<int32_t>(uint32_t(xn) + uint32_t(pred));
}

}  // namespace

// The integer filter over a block: e[n] = x[n] + ((sum_j rev[j] x[n-K+j] +
// 2^19) >> 20), products summed modulo 2^64.
void FilterBlockScalar(const int32_t* x, int N, int K, const int32_t* rev, int32_t* e) {
    for (int n = 0; n < N; ++n) {
        const int32_t* xp = x + n - K;
        uint64_t sum = uint64_t(1) << (kCoefPrecision - 1);
        for (int j = 0; j < K; ++j) sum += uint64_t(int64_t(rev[j]) * int64_t(xp[j]));
        const int64_t pred = static_cast<int64_t>(sum) >> kCoefPrecision;
        e[n] = static_cast<int32_t>(uint32_t(x[n]) + uint32_t(pred));
    }
}

void PredictionResidual(const int32_t* x, int N, int K, const int32_t* cof, int32_t* e) {
    if (K <= 0) {
        std::copy(x, x + N, e);
        return;
    }
    // Coefficients reversed so that both operands run forward in memory.
    int32_t rev[kMaxPredictionOrder + 1];
    for (int j = 0; j < K; ++j) rev[j] = cof[K - 1 - j];
    LpcKernels().filterBlock(x, N, K, rev, e);
}

int ProgressiveResidual(const int32_t* x, int N, int K, const int32_t* par, int32_t* cof,
                        int32_t* e) {
    int32_t rev[kMaxPredictionOrder + 1];
    const int head = std::min(N, K);
    for (int n = 0; n < head; ++n) {
        for (int j = 0; j < n; ++j) rev[j] = cof[n - 1 - j];
        e[n] = FilterSample(x[n], rev, x, n);
        if (ParcorToLpcStep(par[n], n + 1, cof) != 0) return 1;
    }
    if (N > K) PredictionResidual(x + K, N - K, K, cof, e + K);
    return 0;
}

void CLpcAnalyser::Init(int maxBlockLength, int maxOrder) {
    const size_t n = size_t(std::max(maxBlockLength, 1));
    maxOrder_ = std::max(maxOrder, 1);
    const size_t k = size_t(maxOrder_) + 2;
    xw_.assign(n, 0.0);
    for (Lane& lane : lanes_) {
        lane.r.assign(k, 0.0);
        lane.k.assign(k, 0.0);
        lane.a.assign(k, 0.0);
    }
    laneA_.clear();
    laneR_.clear();
    par_.assign(k, 0);
    cof_.assign(k, 0);
    windows_.clear();
}

int CLpcAnalyser::AdaptiveOrderLimit(int maxOrder, int N) {
    const int b = OptOrderWidth(maxOrder, N);
    const int limit = (1 << b) - 1;
    return maxOrder > limit ? limit : maxOrder;
}

const double* CLpcAnalyser::Window(LpcWindow type, int N) {
    for (const CachedWindow& c : windows_)
        if (c.type == type && c.N == N) return c.w.data();
    // Block lengths repeat from frame to frame (one per depth plus the last
    // frame's), so a small cache avoids recomputing the cosines.
    if (windows_.size() >= 24) windows_.clear();
    windows_.push_back(CachedWindow{type, N, std::vector<double>(size_t(N))});
    ComputeWindow(type, N, windows_.back().w.data());
    return windows_.back().w.data();
}

namespace {

// One step of the recursion and the sum of the next step, in the plain
// order, on arrays whose entries lie `stride` apart: the pair update, then
// the sum over i = 1..m of r[m + 1 - i] a[i] in four partial sums by i mod 4
// (the terms after the last group of four into the first), combined as
// (s0 + s1) + (s2 + s3).
template <int kStride>
double LevinsonStepStrided(double* a, const double* r, int m, double km) {
    auto A = [&](int i) -> double& { return a[kStride * i]; };
    auto R = [&](int j) { return r[kStride * j]; };
    A(m) = km;
    for (int i = 1; i <= m / 2; ++i) {
        const double ai = A(i), ami = A(m - i);
        A(m - i) = ami + km * ai;
        A(i) = ai + km * ami;
    }
    const int next = m + 1;
    double acc0 = 0.0, acc1 = 0.0, acc2 = 0.0, acc3 = 0.0;
    int i = 1;
    for (; i + 3 < next; i += 4) {
        acc0 += R(next - i) * A(i);
        acc1 += R(next - i - 1) * A(i + 1);
        acc2 += R(next - i - 2) * A(i + 2);
        acc3 += R(next - i - 3) * A(i + 3);
    }
    for (; i < next; ++i) acc0 += R(next - i) * A(i);
    return (acc0 + acc1) + (acc2 + acc3);
}

}  // namespace

double LevinsonStepScalar(double* a, const double* r, int m, double km) {
    return LevinsonStepStrided<1>(a, r, m, km);
}

void LevinsonStepLanesScalar(double* a, const double* r, int m, const double* km, double* dot) {
    for (int l = 0; l < 4; ++l) dot[l] = LevinsonStepStrided<4>(a + l, r + l, m, km[l]);
}

double CLpcAnalyser::Lane::Lag(int j) {
    if (lazy && j > rComputed) {
        // Lags are computed 64 at a time (a pass of the widest kernel) as the
        // recursion reaches them.
        const int upto = std::min(Kmax, rComputed + 64);
        AutocorrelationLags(xw, N, rComputed + 1, upto, r.data());
        rComputed = upto;
    }
    return r[size_t(j)];
}

void CLpcAnalyser::Levinson(const BlockAnalysisSettings& s, Lane& lane) {
    double* a = lane.a.data();
    double* k = lane.k.data();
    const double* r = lane.r.data();
    const bool adaptive = s.adaptiveOrder;
    const int N = lane.N;
    double E = r[0];
    int best = 0;
    int64_t cost = adaptive ? static_cast<int64_t>(N * HalfLog2(E)) : 0;
    const auto step = LpcKernels().levinsonStep;
    double dot = (0.0 + 0.0) + (0.0 + 0.0);  // the first step's sum is empty
    for (int m = 1; m <= lane.Kmax; ++m) {
        const double acc = -lane.Lag(m) - dot;
        double km = (E > 0.0) ? acc / E : 0.0;
        if (adaptive) {
            if (!(std::fabs(km) <= 1.0)) break;
        } else if (!std::isfinite(km) || E <= 0.0) {
            km = 0.0;
        }
        k[m] = km;
        dot = step(a, r, m, km);  // a[m] = km, the pair update, the next sum
        E *= (1.0 - km * km);
        if (adaptive) {
            const int64_t c = static_cast<int64_t>(m * lane.weight / 10.0 + N * HalfLog2(E));
            if (c < cost) {
                best = m;
                cost = c;
            }
        }
    }
    lane.K = adaptive ? best : lane.Kmax;
}

// Levinson for several lanes in lockstep: one step of every lane still
// running per pass, through the interleaved kernel. A lane that stops (its
// order reached, or |k| > 1 in adaptive mode) goes on with k = 0, and
// nothing of it is used any more.
void CLpcAnalyser::LevinsonLanes(const BlockAnalysisSettings& s, Lane* const* lanes, int count) {
    const bool adaptive = s.adaptiveOrder;
    int Kall = 0;
    for (int l = 0; l < count; ++l) Kall = std::max(Kall, lanes[l]->Kmax);
    const size_t size = size_t(kLanes) * (size_t(maxOrder_) + 2);
    if (laneA_.size() < size) {
        laneA_.assign(size, 0.0);
        laneR_.assign(size, 0.0);
    }
    double* A = laneA_.data();
    double* R = laneR_.data();
    double E[kLanes] = {}, km[kLanes] = {}, dot[kLanes];
    int64_t cost[kLanes] = {};
    int best[kLanes] = {};
    bool run[kLanes] = {};
    for (int l = 0; l < kLanes; ++l) dot[l] = (0.0 + 0.0) + (0.0 + 0.0);
    for (int l = 0; l < count; ++l) {
        E[l] = lanes[l]->r[0];
        cost[l] = adaptive ? static_cast<int64_t>(lanes[l]->N * HalfLog2(E[l])) : 0;
        run[l] = true;
    }
    const auto step = LpcKernels().levinsonStepLanes;
    for (int m = 1; m <= Kall; ++m) {
        bool any = false;
        for (int l = 0; l < count; ++l) {
            km[l] = 0.0;
            if (!run[l]) continue;
            Lane& lane = *lanes[l];
            if (m > lane.Kmax) {
                run[l] = false;
                continue;
            }
            const double rm = lane.Lag(m);
            R[kLanes * m + l] = rm;
            const double acc = -rm - dot[l];
            double k = (E[l] > 0.0) ? acc / E[l] : 0.0;
            if (adaptive) {
                if (!(std::fabs(k) <= 1.0)) {
                    run[l] = false;
                    continue;
                }
            } else if (!std::isfinite(k) || E[l] <= 0.0) {
                k = 0.0;
            }
            lane.k[size_t(m)] = k;
            km[l] = k;
            any = true;
        }
        if (!any) break;
        step(A, R, m, km, dot);
        for (int l = 0; l < count; ++l) {
            if (!run[l]) continue;
            E[l] *= (1.0 - km[l] * km[l]);
            if (adaptive) {
                const int64_t c =
                    static_cast<int64_t>(m * lanes[l]->weight / 10.0 + lanes[l]->N * HalfLog2(E[l]));
                if (c < cost[l]) {
                    best[l] = m;
                    cost[l] = c;
                }
            }
        }
    }
    for (int l = 0; l < count; ++l) lanes[l]->K = adaptive ? best[l] : lanes[l]->Kmax;
}

const int32_t* CLpcAnalyser::ShiftedCopy(const int32_t* x, int N, int history, int shift, Lane& lane) {
    lane.shifted.resize(size_t(history) + size_t(N));
    for (int i = -history; i < N; ++i) lane.shifted[size_t(i + history)] = x[i] >> shift;
    return lane.shifted.data() + history;
}

bool CLpcAnalyser::Prepare(const BlockAnalysisSettings& s, const BlockJob& job, Lane& lane, bool safeSet) {
    BlockAnalysis& out = *job.out;
    const int32_t* x = job.x;
    const int N = job.N;
    int32_t* e = out.residual.data();
    out.order = 0;
    out.shift = 0;
    out.constant = 0;
    lane.N = N;
    lane.search = false;

    // 1-2. Zero and constant blocks (the scan also gives the OR of the
    // samples, for the empty low bits).
    const int32_t x0 = x[0];
    uint32_t bits = 0;
    const bool allEqual = LpcKernels().scan(x, N, &bits);
    if (allEqual) {
        if (x0 == 0) {
            out.blockType = kBlockZero;
            std::fill(e, e + N, 0);
            return false;
        }
        const int res = s.codedResolution;
        const bool fits = res >= 32 || (int64_t(x0) >= -(int64_t(1) << (res - 1)) &&
                                        int64_t(x0) < (int64_t(1) << (res - 1)));
        if (fits) {
            out.blockType = kBlockConstant;
            out.constant = x0;
            std::fill(e, e + N, x0);
            return false;
        }
    }
    out.blockType = kBlockNormal;

    // 3. Order limit.
    int Kmax = s.maxOrder;
    if (s.adaptiveOrder) Kmax = AdaptiveOrderLimit(Kmax, N);
    lane.Kmax = Kmax;

    // 4. Empty low bits: the block and the Kmax samples in front of it are
    // analysed shifted (in a copy, so that blocks analysed together may
    // share samples).
    int shift = 0;
    if (s.emptyLsbCheck) {
        while (shift < 16 && bits != 0 && (bits & 1u) == 0) {
            bits >>= 1;
            ++shift;
        }
    }
    lane.shift = shift;
    lane.x = shift > 0 ? ShiftedCopy(x, N, Kmax, shift, lane) : x;

    // 5. Window, autocorrelation (the recursion follows).
    LpcWindow window = LpcWindow::kHann;
    lane.weight = 0;
    lane.fftR = false;
    if (s.adaptiveOrder) {
        int32_t rate = s.sampleRate;
        if (rate >= 96001 && s.blockSwitchLevel == 0) rate = 0;
        if (rate <= 0) {
            window = LpcWindow::kHann;
            lane.weight = 60;
        } else if (rate <= 48000) {
            window = LpcWindow::kSineTaper4;
            lane.weight = 34;
        } else if (rate <= 96000) {
            window = LpcWindow::kHannTaper4;
            lane.weight = 46;
        } else {
            window = LpcWindow::kHannTaper4;
            lane.weight = 54;
        }
        lane.fftR = rate <= 48000 && Kmax >= 100;
    }
    lane.lazy = s.adaptiveOrder && !lane.fftR;
    lane.search = !safeSet && Kmax > 0;
    if (!lane.search) return true;
    const double* w = Window(window, N);
    double* xw = xw_.data();
    if (lane.lazy) {
        // The lags are computed during the recursion: the lane keeps its block.
        lane.ownXw.resize(size_t(N));
        xw = lane.ownXw.data();
    }
    const int32_t* xs = lane.x;
    LpcKernels().windowed(w, xs, N, xw);
    lane.xw = xw;
    double* r = lane.r.data();
    if (lane.fftR) {
        AutocorrelationFft(xw, N, Kmax, r, fft_, fftWork_);
    } else if (s.adaptiveOrder) {
        AutocorrelationDirect(xw, N, 0, r);
        lane.rComputed = 0;
    } else {
        AutocorrelationDirect(xw, N, Kmax, r);
    }
    return true;
}

void CLpcAnalyser::Finish(const BlockAnalysisSettings& s, const BlockJob& job, Lane& lane, bool safeSet) {
    BlockAnalysis& out = *job.out;
    const int32_t* x = lane.x;
    const int N = job.N;
    int32_t* e = out.residual.data();
    int K = safeSet ? lane.Kmax : lane.search ? lane.K : 0;

    // 6-8. Quantise, convert, residual; fall back to a safe set on overflow.
    int32_t* q = out.quantCof.data();
    for (int m = 1; m <= K; ++m) q[m - 1] = QuantiseParcor(m, lane.k[size_t(m)]);
    if (safeSet || Residual(x, N, K, q, job.randomAccessBlock, e) != 0) {
        if (s.adaptiveOrder) K = 1;
        if (K >= 1) q[0] = QuantiseParcor(1, -0.9);
        if (K >= 2) q[1] = 26;
        for (int m = 3; m <= K; ++m) q[m - 1] = 0;
        Residual(x, N, K, q, job.randomAccessBlock, e);
    }

    // 9. Results (the input was never changed: step 11 has nothing to undo).
    out.order = K;
    out.shift = lane.shift;
}

void CLpcAnalyser::AnalyseBlock(const BlockAnalysisSettings& s, const int32_t* x, int N,
                                bool randomAccessBlock, BlockAnalysis& out, bool safeSet) {
    const BlockJob job{x, N, randomAccessBlock, &out};
    Lane& lane = lanes_[0];
    if (!Prepare(s, job, lane, safeSet)) return;
    if (lane.search) Levinson(s, lane);
    Finish(s, job, lane, safeSet);
}

void CLpcAnalyser::AnalyseBlocks(const BlockAnalysisSettings& s, const BlockJob* jobs, int count) {
    bool normal[kLanes];
    Lane* searching[kLanes];
    int n = 0;
    for (int l = 0; l < count; ++l) {
        normal[l] = Prepare(s, jobs[l], lanes_[l], false);
        if (normal[l] && lanes_[l].search) searching[n++] = &lanes_[l];
    }
    if (n == 1)
        Levinson(s, *searching[0]);
    else if (n > 1)
        LevinsonLanes(s, searching, n);
    for (int l = 0; l < count; ++l)
        if (normal[l]) Finish(s, jobs[l], lanes_[l], false);
}

int CLpcAnalyser::Residual(const int32_t* x, int N, int K, const int32_t* q, bool randomAccessBlock,
                           int32_t* e) {
    IndicesToParcor(q, K, par_.data());
    if (randomAccessBlock) return ProgressiveResidual(x, N, K, par_.data(), cof_.data(), e);
    if (ParcorToLpc(par_.data(), K, cof_.data()) != 0) return 1;
    PredictionResidual(x, N, K, cof_.data(), e);
    return 0;
}

void CLpcAnalyser::RestoreResidual(const int32_t* x, int N, bool randomAccessBlock, BlockAnalysis& a) {
    int32_t* e = a.residual.data();
    if (a.blockType == kBlockZero) {
        std::fill(e, e + N, 0);
        return;
    }
    if (a.blockType == kBlockConstant) {
        std::fill(e, e + N, a.constant);
        return;
    }
    // The kept coefficients never overflow the conversion (AnalyseBlock
    // replaced any that did), so this is the residual the analysis made.
    const int32_t* xs = a.shift > 0 ? ShiftedCopy(x, N, a.order, a.shift, lanes_[0]) : x;
    Residual(xs, N, a.order, a.quantCof.data(), randomAccessBlock, e);
}
