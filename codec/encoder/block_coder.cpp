#include "codec/encoder/block_coder.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "codec/core/bit_counter.h"
#include "codec/core/bit_writer.h"
#include "codec/core/cpu_features.h"
#include "codec/core/limits.h"
#include "codec/core/magnitude_sum.h"
#include "codec/core/parcor.h"
#include "codec/tools/ltp.h"
#include "codec/tools/mcc.h"
#include "codec/tools/rls_lms.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/bgmc_residuals.h"
#endif

namespace {

template <class Sink>
void WriteCoefficients(Sink& w, int table, const int32_t* q, int K) {
    if (table == 3) {
        for (int i = 0; i < K; ++i) w.WriteBits(uint32_t(q[i] + 64), 7);
        return;
    }
    const CoefCode* codes = kCoefCodes[table];
    for (int i = 1; i <= K; ++i) {
        const int32_t v = q[i - 1];
        if (i <= kCoefCodeCount)
            w.WriteRice(v - codes[i - 1].offset, unsigned(codes[i - 1].param));
        else if (i <= 127)
            w.WriteRice(v - ((i - 1) & 1), 2);
        else
            w.WriteRice(v, 1);
    }
}

// Two's complement of v in `bytes` bytes, most significant first.
template <class Sink>
void WriteConstant(Sink& w, int codedResolution, int32_t v) {
    if (codedResolution <= 8) {
        w.WriteBits(uint32_t(v + 128) & 0xFFu, 8);
        return;
    }
    const int bytes = codedResolution <= 16 ? 2 : codedResolution <= 24 ? 3 : 4;
    const uint32_t u = uint32_t(v);
    if (bytes == 4)
        w.WriteBits(u, 32);
    else
        w.WriteBits(u & ((1u << (8 * bytes)) - 1u), unsigned(8 * bytes));
}

// RLS-LMS parameters, then the multi-channel entries.
void WriteToolFields(CBitWriter& w, const BlockToolFields& t, uint32_t sampleRate) {
#if !TESSARO_SIMPLE_PROFILE
    if (t.rlsLms) t.rlsLms->WriteParams(w, t.pairJointStereo, t.sendRlsParams);
#endif
    if (t.mcc) MccWriteEntries(w, t.mccStages, t.mccCount, t.channel, t.channels, sampleRate);
}

// The block writer's counter: the bits of the fields, with the BGMC
// residuals of the block kept aside to be counted later, together with
// those of other blocks (their coders then run side by side).
class CBlockCounter : public CBitCounter {
public:
#if !TESSARO_SIMPLE_PROFILE
    void DeferBgmc(const int32_t* e, int start, const int32_t* s, const int32_t* sx, int N, int count) {
        std::copy(s, s + count, s_);
        std::copy(sx, sx + count, sx_);
        e_ = e;
        start_ = start;
        N_ = N;
        count_ = count;
        bgmc_ = true;
    }
    bool HasBgmc() const { return bgmc_; }
    BgmcResidualBlock Bgmc() const { return BgmcResidualBlock{e_, start_, s_, sx_, N_, count_}; }

private:
    const int32_t* e_ = nullptr;
    int start_ = 0, N_ = 0, count_ = 0;
    int32_t s_[kMaxSubBlocks] = {}, sx_[kMaxSubBlocks] = {};
    bool bgmc_ = false;
#endif
};

// The block's fields up to the tool fields, with the residual e, into a
// writer or a counter (the counter adds the bits the writer would write).
template <class Sink>
void WriteBlockFields(Sink& w, const BlockCodingSettings& s, const BlockAnalysis& a, const int32_t* e,
                      int N, bool randomAccessBlock) {
    const int res = s.analysis.codedResolution;
    if (a.blockType == kBlockZero) {
        w.WriteBits(0, 8);
        return;
    }
    if (a.blockType == kBlockConstant) {
        w.WriteBits(0x40, 8);
        WriteConstant(w, res, a.constant);
        return;
    }
    const int K = a.order;
    const int head = RandomAccessHeadCount(s, a, N, randomAccessBlock);
    const SubBlockParams sp = ChooseSubBlocks(e, N, head, res, s.bgmc);
    w.WriteBits(2, 2);  // block_type 1 (normal), js_block 0
    // BGMC writes ec_sub in 2 bits and parameters s * 16 + sx in 8/9
    // bits with differences coded by Rice parameter 2.
#if !TESSARO_SIMPLE_PROFILE
    int32_t bgmcS[8], bgmcSx[8];
    for (int i = 0; i < 8; ++i) {
        bgmcS[i] = sp.s[i];
        bgmcSx[i] = sp.sx[i];
    }
    if (s.bgmc) {
        BgmcWriteSubBlockParams(w, bgmcS, bgmcSx, sp.count, res > 16);
    } else
#endif
    {
        w.WriteBits(sp.count == 4 ? 1u : 0u, 1);
        w.WriteBits(uint32_t(sp.s[0]), res > 16 ? 5 : 4);
        for (int i = 1; i < sp.count; ++i) w.WriteRice(sp.s[i] - sp.s[i - 1], 0);
    }
    if (!s.rlsLms && a.shift > 0) {
        w.WriteBits(1, 1);
        w.WriteBits(uint32_t(a.shift - 1), 4);
    } else {
        w.WriteBits(0, 1);
    }
    if (!s.rlsLms) {
        if (s.analysis.adaptiveOrder)
            w.WriteBits(uint32_t(K), unsigned(OptOrderWidth(s.analysis.maxOrder, N)));
        WriteCoefficients(w, s.coefTable, a.quantCof.data(), K);
    }
    // Long-term prediction parameters (LtpWriteParams) when s.ltp.
    if (s.ltp) LtpWriteParams(a.ltp, uint32_t(s.analysis.sampleRate), w);
    if (head > 0) {
        const int E = res > 16 ? 31 : 15;
        w.WriteRice(e[0], unsigned(res - 4));
        if (head > 1) w.WriteRice(e[1], unsigned(std::min(sp.s[0] + 3, E)));
        if (head > 2) w.WriteRice(e[2], unsigned(std::min(sp.s[0] + 1, E)));
    }
    // With BGMC the residuals from index `head` go to the BGMC coder.
#if !TESSARO_SIMPLE_PROFILE
    if (s.bgmc) {
        if constexpr (std::is_same_v<Sink, CBlockCounter>)
            w.DeferBgmc(e, head, bgmcS, bgmcSx, N, sp.count);
        else
            BgmcEncodeResiduals(e, head, bgmcS, bgmcSx, N, sp.count, w);
        return;
    }
#endif
    const int L = N / sp.count;
    for (int i = 0; i < sp.count; ++i) {
        const int start = i == 0 ? head : i * L;
        const int end = (i + 1) * L;
        w.WriteRiceRun(e + start, unsigned(sp.s[i]), end - start);
    }
}

size_t WriteBlockInto(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                      bool randomAccessBlock, const BlockToolFields* tools, uint8_t* p,
                      size_t capacity, bool& overflow) {
    CBitWriter w;
    w.Start(p, capacity);
    WriteBlockFields(w, s, a, a.residual.data(), N, randomAccessBlock);
    // RLS-LMS parameters and multi-channel entries follow here.
    if (tools) WriteToolFields(w, *tools, uint32_t(s.analysis.sampleRate));
    overflow = w.Overflow();
    return w.Finish();
}

}  // namespace

void CountBlocksBits(const BlockCodingSettings& s, const BlockToCount* blocks, int count, uint64_t* bits) {
    for (int first = 0; first < count; first += kBlockBatch) {
        const int n = std::min(kBlockBatch, count - first);
        CBlockCounter counters[kBlockBatch];
        for (int l = 0; l < n; ++l) {
            const BlockToCount& b = blocks[first + l];
            WriteBlockFields(counters[l], s, *b.analysis, b.residual ? b.residual : b.analysis->residual.data(),
                             b.N, b.randomAccessBlock);
        }
#if !TESSARO_SIMPLE_PROFILE
        BgmcResidualBlock bgmc[kBlockBatch];
        int owner[kBlockBatch];
        int m = 0;
        for (int l = 0; l < n; ++l) {
            if (!counters[l].HasBgmc()) continue;
            bgmc[m] = counters[l].Bgmc();
            owner[m++] = l;
        }
        int64_t bgmcBits[kBlockBatch];
        BgmcCountResidualsBatch(bgmc, m, bgmcBits);
        for (int i = 0; i < m; ++i) counters[owner[i]].Add(uint64_t(bgmcBits[i]));
#endif
        for (int l = 0; l < n; ++l) bits[first + l] = counters[l].BitPosition();
    }
}

uint64_t CountBlockBits(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                        bool randomAccessBlock, const int32_t* residual) {
    const BlockToCount block{&a, N, randomAccessBlock, residual};
    uint64_t bits = 0;
    CountBlocksBits(s, &block, 1, &bits);
    return bits;
}

// Long-term prediction. Clears the blocks' long-term parameters and, for
// the normal blocks of a stream with LTP, decides as LtpTryBlock does: by
// the byte sizes of the block with and without the filtered residual
// (counted with LTPenable 0), LTP only when strictly smaller. The blocks'
// counts run together.
void TryLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis* const* a, const int* N,
                           const bool* randomAccessBlock, int count, uint64_t* bits) {
    BlockToCount plain[kBlockBatch], filtered[kBlockBatch];
    LtpParams found[kBlockBatch];
    int proposed[kBlockBatch];
    // The filtered residuals stay from block to block (one set per thread:
    // the encoder's workers code in parallel).
    thread_local std::vector<int32_t> store[kBlockBatch];
    for (int first = 0; first < count; first += kBlockBatch) {
        const int n = std::min(kBlockBatch, count - first);
        for (int l = 0; l < n; ++l) {
            a[first + l]->ltp = LtpParams{};
            plain[l] = BlockToCount{a[first + l], N[first + l], randomAccessBlock[first + l], nullptr};
        }
        // cost0: the block itself, as it stands when LTP is not taken.
        CountBlocksBits(s, plain, n, bits + first);
        if (!s.ltp) continue;
        int m = 0;
        for (int l = 0; l < n; ++l) {
            BlockAnalysis& b = *a[first + l];
            if (b.blockType != kBlockNormal || N[first + l] <= 0) continue;
            std::vector<int32_t>& f = store[m];
            f.resize(size_t(N[first + l]));
            const int order = s.rlsLms ? 10 : b.order;  // RLS-LMS blocks code no order: start lag 11
            if (!LtpPropose(b.residual.data(), N[first + l], order, uint32_t(s.analysis.sampleRate), found[m],
                            f.data()))
                continue;
            filtered[m] = BlockToCount{&b, N[first + l], randomAccessBlock[first + l], f.data()};
            proposed[m++] = l;
        }
        // cost1: the filtered residual, the LTP fields but for LTPenable left out.
        uint64_t filteredBits[kBlockBatch];
        CountBlocksBits(s, filtered, m, filteredBits);
        for (int i = 0; i < m; ++i) {
            const int l = proposed[i];
            if (!(BlockBytes(filteredBits[i]) < BlockBytes(bits[first + l]))) continue;
            BlockAnalysis& b = *a[first + l];
            LtpTake(b.ltp, found[i], b.residual.data(), store[i].data(), N[first + l]);
            CBitCounter fields;
            LtpWriteParams(b.ltp, uint32_t(s.analysis.sampleRate), fields);
            bits[first + l] = filteredBits[i] - 1 + fields.BitPosition();  // LTPenable and the fields
        }
    }
}

uint64_t TryLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis& a, int N,
                               bool randomAccessBlock) {
    BlockAnalysis* blocks[1] = {&a};
    uint64_t bits = 0;
    TryLongTermPrediction(s, blocks, &N, &randomAccessBlock, 1, &bits);
    return bits;
}

void RestoreLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis& a, int N) {
    if (!a.ltp.enabled) return;
    int16_t tap[5];
    LtpTaps(a.ltp, tap);
    const int order = s.rlsLms ? 10 : a.order;
    thread_local std::vector<int32_t> filtered;
    filtered.resize(size_t(N));
    LtpFilter(a.residual.data(), filtered.data(), N, int32_t(a.ltp.lagIndex) + LtpStartLag(order), tap);
    std::copy(filtered.begin(), filtered.end(), a.residual.begin());
}

void ChannelCodingState::Init(int channelCount, int frameLength, int32_t sampleRate,
                              int maxOrder) {
    channels = channelCount;
    mccDelayRange = sampleRate < 96000 ? 32 : sampleRate < 192000 ? 64 : 128;
    slots.assign(size_t(channelCount), BlockAnalysis{});
    for (BlockAnalysis& b : slots) {
        b.quantCof.assign(size_t(std::max(maxOrder, 1)), 0);
        b.residual.assign(size_t(frameLength) + 1, 0);
    }
}

namespace {

inline uint32_t Magnitude(int32_t v) { return v < 0 ? 0u - uint32_t(v) : uint32_t(v); }

}  // namespace

void EstimateRiceParameter(const int32_t* residual, int skip, int length, int& s, int& sx) {
    double A = 0.0;
    if (skip >= 2 && length > 1) A += double(Magnitude(residual[1]) / 8u);
    if (skip >= 3 && length > 2) A += double(Magnitude(residual[2]) / 2u);
    const uint64_t sum = length > skip ? MagnitudeSum(residual + skip, length - skip) : 0;
    A += double(sum);
    const int count = skip > 0 ? length - 1 : length;
    const double m = count > 0 ? A / double(count) : 0.0;
    int v = 0;
    if (m > 0.5288048725) v = int(std::floor(16.0 * std::log(1.386 * m) / std::log(2.0) + 8.0));
    s = v >> 4;
    sx = v & 15;
}

int RandomAccessHeadCount(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                          bool randomAccessBlock) {
    if (!randomAccessBlock) return 0;
    const int K = s.rlsLms ? 10 : a.order;
    return std::min({K, N, 3});
}

SubBlockParams ChooseSubBlocks(const int32_t* e, int N, int skip, int codedResolution, bool bgmc) {
    SubBlockParams p;
    const int cap = WarmUpParamCap(codedResolution);
    auto estimate = [&](int i, int L, int& s, int& sx) {
        EstimateRiceParameter(e + size_t(i) * size_t(L), i == 0 ? skip : 0, L, s, sx);
        if (s > cap) {
            s = cap;
            sx = 15;
        }
    };
    p.count = (N < 512 || N % 8 != 0) ? 1 : (bgmc ? 8 : 4);
    int L = N / p.count;
    for (int i = 0; i < p.count; ++i) estimate(i, L, p.s[i], p.sx[i]);
    if (!bgmc) {
        bool equal = true;
        for (int i = 1; i < p.count; ++i) equal &= (p.s[i] == p.s[0]);
        if (equal) p.count = 1;
        return p;
    }
    // BGMC: merge neighbouring sub-blocks while their parameters are close.
    int c[8];
    for (int i = 0; i < p.count; ++i) c[i] = p.s[i] * 16 + p.sx[i];
    const int start = p.count;
    while (p.count > 1) {
        int D = 0;
        for (int j = 0; j < p.count / 2; ++j) D += std::abs(c[2 * j] - c[2 * j + 1]);
        if (D > 3 * (p.count / 2) - 3) break;
        for (int j = 0; j < p.count / 2; ++j) c[j] = (c[2 * j] + c[2 * j + 1] + 1) / 2;
        p.count /= 2;
        L *= 2;
    }
    if (p.count != start) {
        const int cmax = codedResolution > 16 ? 511 : 255;
        for (int i = 0; i < p.count; ++i) {
            int s, sx;
            EstimateRiceParameter(e + size_t(i) * size_t(L), i == 0 ? skip : 0, L, s, sx);
            const int v = s * 16 + sx;
            if (v > cmax) {
                p.s[i] = cmax / 16;
                p.sx[i] = 15;
            } else {
                p.s[i] = s;
                p.sx[i] = sx;
            }
        }
    }
    return p;
}

size_t BlockByteBound(int codedResolution, int N, int order) {
    return size_t((codedResolution + 7) / 8 + 1) * size_t(N) + 4 * size_t(order) + 128;
}

size_t WriteBlock(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                  bool randomAccessBlock, CodedBytes& out) {
    return WriteBlock(s, a, N, randomAccessBlock, nullptr, out);
}

size_t WriteBlock(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                  bool randomAccessBlock, const BlockToolFields* tools, CodedBytes& out) {
    // The bound holds for every sensible residual; a pathological one (a
    // lone huge value under a small parameter) can need more, so the block is
    // written again into a larger area when the writer reports overflow.
    size_t capacity = BlockByteBound(s.analysis.codedResolution, N, a.order) + 8;
    for (;;) {
        bool overflow = false;
        uint8_t* p = out.Reserve(capacity);
        const size_t n = WriteBlockInto(s, a, N, randomAccessBlock, tools, p, capacity, overflow);
        if (!overflow) {
            out.Commit(n);
            return n;
        }
        capacity *= 2;
    }
}

void CBlockCoder::Init(const BlockCodingSettings& s, int channels, int frameLength) {
    settings_ = s;
    state_.Init(channels, frameLength, s.analysis.sampleRate, s.analysis.maxOrder);
    analyser_.Init(frameLength, s.analysis.maxOrder);
}

void CBlockCoder::AnalyseBlocks(const BlockJob* jobs, int count, size_t* bytes) {
    for (int first = 0; first < count; first += kBlockBatch) {
        const int n = std::min(kBlockBatch, count - first);
        const BlockJob* job = jobs + first;
        analyser_.AnalyseBlocks(settings_.analysis, job, n);
        BlockAnalysis* blocks[kBlockBatch];
        int N[kBlockBatch];
        bool ra[kBlockBatch];
        for (int l = 0; l < n; ++l) {
            blocks[l] = job[l].out;
            N[l] = job[l].N;
            ra[l] = job[l].randomAccessBlock;
        }
        // Long-term prediction. With settings_.ltp, clear the channel's
        // long-term history and run LtpTryBlock(channel, residual, a.order) here.
        uint64_t bits[kBlockBatch];
        TryLongTermPrediction(settings_, blocks, N, ra, n, bits);
        for (int l = 0; l < n; ++l) {
            BlockAnalysis& a = *blocks[l];
            bytes[first + l] = BlockBytes(bits[l]);
            if (a.blockType != kBlockNormal ||
                bytes[first + l] <= BlockByteBound(settings_.analysis.codedResolution, N[l], a.order))
                continue;
            // A predictor that overshoots (residuals far beyond the sample range)
            // would make a block larger than decoders size their block reads for;
            // the safe coefficient set keeps the residual within twice the range.
            analyser_.AnalyseBlock(settings_.analysis, job[l].x, N[l], ra[l], a, true);
            bytes[first + l] = BlockBytes(TryLongTermPrediction(settings_, a, N[l], ra[l]));  // Long-term prediction
        }
    }
}

size_t CBlockCoder::AnalyseBlock(int channel, int32_t* x, int N, bool randomAccessBlock) {
    const BlockJob job{x, N, randomAccessBlock, &state_.slots[size_t(channel)]};
    size_t bytes = 0;
    AnalyseBlocks(&job, 1, &bytes);
    return bytes;
}

size_t CBlockCoder::EncodeBlock(int channel, int32_t* x, int N, bool randomAccessBlock,
                                CodedBytes& out) {
    AnalyseBlock(channel, x, N, randomAccessBlock);
    return WriteBlock(settings_, state_.slots[size_t(channel)], N, randomAccessBlock, out);
}

void CBlockCoder::RestoreResidual(int32_t* x, int N, bool randomAccessBlock, BlockAnalysis& a) {
    analyser_.RestoreResidual(x, N, randomAccessBlock, a);
    RestoreLongTermPrediction(settings_, a, N);
}
