#include "codec/tools/ltp.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "codec/core/autocorrelation.h"
#include "codec/core/magnitude_sum.h"
#include "codec/tools/cholesky.h"
#include "codec/tools/ltp_kernels.h"

const int16_t LtpCentreGainTable[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 70, 76, 82, 88, 92, 96, 100};

namespace {

constexpr int kTaps = 5;
constexpr int32_t kSideCodeMin = -4096;  // 8 * code stays within int16
constexpr int32_t kSideCodeMax = 4095;

// r - ((64 + sum) >> 7), or d + (...), taken to 32 bits.
inline int64_t TapSum(const int32_t* x, const int16_t tap[5])
{
    int64_t sum = 64;
    for (int k = 0; k < kTaps; ++k)
        sum += static_cast<int64_t>(tap[k]) * x[k];
    return sum >> 7;
}

inline int32_t Wrap32(uint32_t v) { return static_cast<int32_t>(v); }

// Side-tap code: 16 g rounded half away from zero, clamped to -8..8.
}  // namespace

int16_t LtpQuantiseSideGain(double g)
{
    if (!std::isfinite(g))
        return 0;
    double v = 16.0 * g;
    if (v > 9.0)
        v = 9.0;  // the clamp below gives 8 for everything this large
    if (v < -9.0)
        v = -9.0;
    int code = g > 0.0 ? static_cast<int>(std::trunc(v + 0.5)) : static_cast<int>(std::trunc(v - 0.5));
    if (code > 8)
        code = 8;
    if (code < -8)
        code = -8;
    return static_cast<int16_t>(code);
}

// Centre index: the largest i in 15..1 with 256 g + 0.5 > T[i-1] + T[i].
int16_t LtpQuantiseCentreGain(double g)
{
    const double v = 256.0 * g + 0.5;
    for (int i = 15; i >= 1; --i)
        if (v > static_cast<double>(LtpCentreGainTable[i - 1] + LtpCentreGainTable[i]))
            return static_cast<int16_t>(i);
    return 0;
}

int LtpStartLag(int order) { return order + 1 > 4 ? order + 1 : 4; }

int LtpLagBits(uint32_t sampleRate) { return sampleRate < 96000 ? 8 : (sampleRate < 192000 ? 9 : 10); }

int LtpSearchWidth(uint32_t sampleRate)
{
    return sampleRate < 96000 ? 256 : (sampleRate < 192000 ? 512 : 1024);
}

bool LtpTaps(const LtpParams& params, int16_t tap[5])
{
    if (params.gainCode[2] < 0 || params.gainCode[2] > 15)
        return false;
    for (int k : {0, 1, 3, 4})
        if (params.gainCode[k] < kSideCodeMin || params.gainCode[k] > kSideCodeMax)
            return false;
    for (int k : {0, 1, 3, 4})
        tap[k] = static_cast<int16_t>(8 * params.gainCode[k]);
    tap[2] = LtpCentreGainTable[params.gainCode[2]];
    return true;
}

double LtpCompandScalar(const int32_t* r, int32_t n, double scale, double* c, int32_t energyCount)
{
    for (int32_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(r[i]);
        c[i] = v / (1.0 + std::sqrt(std::fabs(v)) / scale);
    }
    double e = 0.1;
    for (int32_t i = 0; i < energyCount; ++i)
        e += c[i] * c[i];
    return e;
}

void LtpNormalSumsScalar(const double* d, const double* c, int32_t count, double sum[5][5], double rhs[5])
{
    for (int k = 0; k < kTaps; ++k) {
        for (int l = 0; l <= k; ++l)
            sum[k][l] = 0.0;
        rhs[k] = 0.0;
    }
    for (int32_t i = 0; i < count; ++i) {
        const double* di = d + i;
        for (int k = 0; k < kTaps; ++k) {
            for (int l = 0; l <= k; ++l)
                sum[k][l] += di[k] * di[l];
            rhs[k] += c[i] * di[k];
        }
    }
}

const LtpKernelTable& LtpKernels()
{
    static const LtpKernelTable kernels =
#if TESSARO_X86_KERNELS
        CpuHasAvx512() ? LtpKernelTable{LtpCompandAvx2, LtpNormalSumsAvx2, LtpFilterAvx512} :
        CpuHasAvx2()   ? LtpKernelTable{LtpCompandAvx2, LtpNormalSumsAvx2, LtpFilterAvx2} :
#endif
                     LtpKernelTable{LtpCompandScalar, LtpNormalSumsScalar, LtpFilterScalar};
    return kernels;
}

LtpParams LtpAnalyse(const int32_t* residual, int32_t n, int order, uint32_t sampleRate)
{
    LtpParams out;
    const int s = LtpStartLag(order);
    int w = LtpSearchWidth(sampleRate);
    const int m = n < 2048 ? static_cast<int>(n) : 2048;
    if (s + w > m - 3)
        w = m - s - 3;
    if (n <= s || w <= 0)
        return out;
    const int t = s + w;  // lags s .. t-1

    // Companded residual c[-t-2 .. n-1], zero before the block. The working
    // arrays keep their allocation from block to block (one set per thread:
    // the encoder's workers code in parallel).
    thread_local std::vector<double> store, correlation;
    const int pad = t + 2;  // c[-t-2 ..] for the gains
    // Only the padding needs clearing: the companding writes c[0 .. n-1].
    store.resize(static_cast<size_t>(pad) + static_cast<size_t>(n));
    std::fill(store.begin(), store.begin() + pad, 0.0);
    double* c = store.data() + pad;
    // The magnitudes are integers and their sum stays below 2^53, so it is
    // exact in any order: summed as integers.
    const uint64_t absSum = MagnitudeSum(residual, static_cast<int>(n));
    const double mean = static_cast<double>(absSum) / static_cast<double>(n + t);
    // An all-zero residual has mean 0; its companded values are 0 as well
    // (and the energy of the first lag's window is its start value 0.1).
    // E: the energy of the delayed window for the first lag.
    const LtpKernelTable& kernels = LtpKernels();
    double e = 0.1;
    if (mean > 0.0)
        e = kernels.compand(residual, n, 5.0 * std::sqrt(mean), c, n - s);
    else
        std::fill(c, c + n, 0.0);

    // Lag search: normalised correlation F^2 / E with a sliding window energy.
    // Terms that involve samples before the block are zero and skipped: each
    // F is the autocorrelation of c at its lag, summed in increasing i.
    correlation.resize(static_cast<size_t>(t));
    double* f = correlation.data();
    AutocorrelationLags(c, static_cast<int>(n), s, t - 1, f);
    int best = s;
    double bestScore = -0.1;
    for (int lag = s; lag < t; ++lag) {
        const double score = f[lag] * f[lag] / e;
        if (score > bestScore && f[lag] >= 0.0) {
            best = lag;
            bestScore = score;
        }
        e = e + c[-lag - 1] * c[-lag - 1] - c[n - 1 - lag] * c[n - 1 - lag];
    }
    out.lagIndex = static_cast<int16_t>(best - s);

    // Normal equations over the first n - 2 samples: the 15 sums of the
    // symmetric matrix and the 5 of the right-hand side in one pass, each
    // still in increasing i.
    double r[kTaps * kTaps];
    double p[kTaps];
    const double* d = c - best - 2;  // d[i + k] = c[i - L + k - 2]
    double sum[kTaps][kTaps] = {};
    double rhs[kTaps] = {};
    kernels.normalSums(d, c, n - 2, sum, rhs);
    for (int k = 0; k < kTaps; ++k) {
        for (int l = 0; l <= k; ++l) {
            r[k * kTaps + l] = sum[k][l];
            r[l * kTaps + k] = sum[k][l];
        }
        p[k] = rhs[k];
    }
    double g[kTaps];
    SolveCholesky(r, p, kTaps, g);
    for (int k : {0, 1, 3, 4})
        out.gainCode[k] = LtpQuantiseSideGain(g[k]);
    out.gainCode[2] = LtpQuantiseCentreGain(g[2]);
    return out;
}

void LtpFilter(const int32_t* residual, int32_t* out, int32_t n, int32_t lag, const int16_t tap[5])
{
    const int64_t reach = static_cast<int64_t>(lag) + 2;  // the oldest sample used
    const int32_t head = reach < n ? static_cast<int32_t>(reach) : n;
    for (int32_t i = 0; i < head; ++i) {
        int64_t sum = 64;
        for (int k = 0; k < kTaps; ++k) {
            const int64_t at = static_cast<int64_t>(i) - lag + k - 2;
            if (at >= 0)
                sum += static_cast<int64_t>(tap[k]) * residual[at];
        }
        out[i] = Wrap32(static_cast<uint32_t>(residual[i]) - static_cast<uint32_t>(sum >> 7));
    }
    if (head < n)
        LtpKernels().filter(residual + head, residual + head - lag - 2, n - head, tap, out + head);
}

void LtpFilterScalar(const int32_t* r, const int32_t* x, int32_t count, const int16_t tap[5], int32_t* out)
{
    for (int32_t i = 0; i < count; ++i)
        out[i] = Wrap32(static_cast<uint32_t>(r[i]) - static_cast<uint32_t>(TapSum(x + i, tap)));
}

int LtpSynthesise(int32_t* residual, int32_t n, int32_t lag, const int16_t tap[5])
{
    if (lag < 4)
        return -1;
    // Up to the oldest sample used (L + 2 back) some taps reach before the
    // block, where the samples count as zero; a lag at or beyond the block
    // length leaves every sample of the block in that head.
    const int64_t reach = static_cast<int64_t>(lag) + 2;
    const int32_t head = reach < n ? static_cast<int32_t>(reach) : n;
    for (int32_t i = 0; i < head; ++i) {
        int64_t sum = 64;
        for (int k = 0; k < kTaps; ++k) {
            const int64_t at = static_cast<int64_t>(i) - lag + k - 2;
            if (at >= 0)
                sum += static_cast<int64_t>(tap[k]) * residual[at];
        }
        residual[i] = Wrap32(static_cast<uint32_t>(residual[i]) + static_cast<uint32_t>(sum >> 7));
    }
    for (int32_t i = head; i < n; ++i) {
        const int64_t v = TapSum(residual + i - lag - 2, tap);
        residual[i] = Wrap32(static_cast<uint32_t>(residual[i]) + static_cast<uint32_t>(v));
    }
    return 0;
}

int LtpSynthesiseBlock(const LtpParams& params, int32_t* residual, int32_t n, int order)
{
    if (!params.enabled)
        return 0;
    int16_t tap[5];
    if (!LtpTaps(params, tap))
        return -1;
    const int32_t lag = static_cast<int32_t>(params.lagIndex) + LtpStartLag(order);
    return LtpSynthesise(residual, n, lag, tap);
}

bool LtpPropose(const int32_t* residual, int32_t n, int order, uint32_t sampleRate, LtpParams& found,
                int32_t* filtered)
{
    found = LtpAnalyse(residual, n, order, sampleRate);
    bool anyGain = false;
    for (int k = 0; k < kTaps; ++k)
        anyGain = anyGain || found.gainCode[k] != 0;
    if (!anyGain)
        return false;  // the filter would return the input unchanged: equal costs
    int16_t tap[5];
    LtpTaps(found, tap);
    LtpFilter(residual, filtered, n, static_cast<int32_t>(found.lagIndex) + LtpStartLag(order), tap);
    return true;
}

void LtpTake(LtpParams& channel, const LtpParams& found, int32_t* residual, const int32_t* filtered, int32_t n)
{
    channel.enabled = 1;
    channel.lagIndex = found.lagIndex;
    for (int k = 0; k < kTaps; ++k)
        channel.gainCode[k] = found.gainCode[k];
    for (int32_t i = 0; i < n; ++i)
        residual[i] = filtered[i];
}

bool LtpTryBlock(LtpParams& channel, int32_t* residual, int32_t n, int order,
                 uint32_t sampleRate, const LtpBlockCost& cost)
{
    channel.enabled = 0;
    if (n <= 0)
        return false;
    const int64_t cost0 = cost(residual);
    LtpParams found;
    std::vector<int32_t> filtered(static_cast<size_t>(n));
    if (!LtpPropose(residual, n, order, sampleRate, found, filtered.data()))
        return false;
    const int64_t cost1 = cost(filtered.data());
    if (!(cost1 < cost0))
        return false;
    LtpTake(channel, found, residual, filtered.data(), n);
    return true;
}

namespace {

template <class Sink>
void WriteParams(const LtpParams& params, uint32_t sampleRate, Sink& writer)
{
    writer.WriteBits(params.enabled ? 1u : 0u, 1);
    if (!params.enabled)
        return;
    writer.WriteRice(params.gainCode[0], 1);
    writer.WriteRice(params.gainCode[1], 2);
    const unsigned centre = static_cast<unsigned>(params.gainCode[2]) & 15u;
    const unsigned q = centre >> 2;
    writer.WriteBits(((1u << q) - 1u) << 1, q + 1);  // q one-bits and a zero-bit
    writer.WriteBits(centre & 3u, 2);
    writer.WriteRice(params.gainCode[3], 2);
    writer.WriteRice(params.gainCode[4], 1);
    const unsigned bits = static_cast<unsigned>(LtpLagBits(sampleRate));
    writer.WriteBits(static_cast<uint32_t>(params.lagIndex) & ((1u << bits) - 1u), bits);
}

}  // namespace

void LtpWriteParams(const LtpParams& params, uint32_t sampleRate, CBitWriter& writer)
{
    WriteParams(params, sampleRate, writer);
}

void LtpWriteParams(const LtpParams& params, uint32_t sampleRate, CBitCounter& counter)
{
    WriteParams(params, sampleRate, counter);
}

int LtpReadParams(CBitReader& reader, uint32_t sampleRate, LtpParams& params)
{
    params = LtpParams{};
    if (reader.ReadBits(1) == 0)
        return 0;
    int32_t code[5];
    code[0] = reader.ReadRice(1);
    code[1] = reader.ReadRice(2);
    int32_t q = 0;
    while (reader.ReadBits(1) == 1) {
        if (++q > 3)
            return -1;  // index 16 or more
        if (reader.Overrun())
            return -1;
    }
    code[2] = 4 * q + static_cast<int32_t>(reader.ReadBits(2));
    code[3] = reader.ReadRice(2);
    code[4] = reader.ReadRice(1);
    for (int k : {0, 1, 3, 4})
        if (code[k] < kSideCodeMin || code[k] > kSideCodeMax)
            return -1;
    params.lagIndex = static_cast<int16_t>(reader.ReadBits(static_cast<unsigned>(LtpLagBits(sampleRate))));
    for (int k = 0; k < kTaps; ++k)
        params.gainCode[k] = static_cast<int16_t>(code[k]);
    params.enabled = 1;
    return 0;
}
