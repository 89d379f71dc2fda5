// Test-side writer of ALS streams, written independently of the encoder so
// that the decoder can be fed streams this encoder never produces (any block
// partition, difference blocks in either channel, coefficient table 3,
// long-term lags the encoder's search never reaches, header options the
// encoder leaves off). Blocks are built from the samples they
// must decode to: the residual is computed here with the prediction formula.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codec/core/bit_writer.h"
#include "codec/core/crc32.h"
#include "codec/core/parcor.h"

namespace decstreams {

// The header fields a test sets (decoded values).
struct Header {
    uint32_t sampleRate = 44100;
    uint32_t samples = 0;
    uint32_t channels = 1;
    uint8_t fileType = 0;
    int resolution = 16;
    bool floating = false;
    bool msbFirst = false;
    uint32_t frameLength = 256;
    uint8_t randomAccess = 0;
    uint8_t raFlag = 0;
    bool adaptiveOrder = false;
    uint8_t coefTable = 0;
    bool ltp = false;
    uint16_t maxOrder = 0;
    uint8_t bsField = 0;  // 0 off; 1, 2, 3 = 3, 4, 5 levels
    bool bgmc = false;
    bool sbPart = true;
    bool jointStereo = false;
    bool mcCoding = false;
    bool chanConfig = false;
    bool chanSort = false;
    std::vector<uint16_t> chanPos;
    bool crcEnabled = true;
    bool rlsLms = false;
    bool auxData = false;
    std::vector<uint8_t> origHeader;
    std::vector<uint8_t> origTrailer;
    std::vector<uint32_t> raTable;  // written when raFlag == 2 and randomAccess != 0
    std::vector<uint8_t> aux;
    bool samplesOutside = false;  // samples field 0xFFFFFFFF
    bool partsOutside = false;    // header_size and trailer_size 0xFFFFFFFF, bytes absent
};

inline void PutBe(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Header bytes with the given CRC value.
inline std::vector<uint8_t> WriteHeader(const Header& h, uint32_t crc)
{
    std::vector<uint8_t> o;
    PutBe(o, 0x414C5300u, 4);
    PutBe(o, h.sampleRate, 4);
    PutBe(o, h.samplesOutside ? 0xFFFFFFFFu : h.samples, 4);
    PutBe(o, h.channels - 1, 2);
    o.push_back(static_cast<uint8_t>((h.fileType << 5) | ((h.resolution / 8 - 1) << 2) | (h.floating << 1) |
                                     (h.msbFirst ? 1 : 0)));
    PutBe(o, h.frameLength - 1, 2);
    o.push_back(h.randomAccess);
    o.push_back(static_cast<uint8_t>((h.raFlag << 6) | (h.adaptiveOrder << 5) | (h.coefTable << 3) |
                                     (h.ltp << 2) | (h.maxOrder >> 8)));
    o.push_back(static_cast<uint8_t>(h.maxOrder & 0xFF));
    o.push_back(static_cast<uint8_t>((h.bsField << 6) | (h.bgmc << 5) | (h.sbPart << 4) | (h.jointStereo << 3) |
                                     (h.mcCoding << 2) | (h.chanConfig << 1) | (h.chanSort ? 1 : 0)));
    o.push_back(static_cast<uint8_t>((h.crcEnabled << 7) | (h.rlsLms << 6) | (h.auxData ? 1 : 0)));
    if (h.chanConfig)
        PutBe(o, 0x1234, 2);
    if (h.chanSort) {
        unsigned b = 1;
        while ((1u << b) < h.channels)
            ++b;
        std::vector<uint8_t> buf(h.channels * 4 + 16, 0);
        CBitWriter w;
        w.Start(buf.data());
        for (uint16_t p : h.chanPos)
            w.WriteBits(p, b);
        const size_t n = w.Finish();
        o.insert(o.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    }
    if (h.partsOutside) {
        PutBe(o, 0xFFFFFFFFu, 4);
        PutBe(o, 0xFFFFFFFFu, 4);
    } else {
        PutBe(o, h.origHeader.size(), 4);
        PutBe(o, h.origTrailer.size(), 4);
        o.insert(o.end(), h.origHeader.begin(), h.origHeader.end());
        o.insert(o.end(), h.origTrailer.begin(), h.origTrailer.end());
    }
    if (h.crcEnabled)
        PutBe(o, crc, 4);
    if (h.raFlag == 2 && h.randomAccess != 0)
        for (uint32_t s : h.raTable)
            PutBe(o, s, 4);
    if (h.auxData) {
        PutBe(o, h.aux.size(), 4);
        o.insert(o.end(), h.aux.begin(), h.aux.end());
    }
    return o;
}

// PCM bytes of interleaved channels, as the decoder must write them.
inline std::vector<uint8_t> PcmBytes(const std::vector<std::vector<int32_t>>& ch, int resolution, bool msbFirst)
{
    std::vector<uint8_t> o;
    const int bps = resolution / 8;
    const size_t n = ch.empty() ? 0 : ch[0].size();
    for (size_t i = 0; i < n; ++i)
        for (const auto& c : ch) {
            uint32_t v = static_cast<uint32_t>(c[i]);
            if (bps == 1) {
                o.push_back(static_cast<uint8_t>(v + 128));
                continue;
            }
            for (int b = 0; b < bps; ++b) {
                const int byte = msbFirst ? bps - 1 - b : b;
                o.push_back(static_cast<uint8_t>(v >> (8 * byte)));
            }
        }
    return o;
}

inline uint32_t StreamCrc(const std::vector<uint8_t>& pcm)
{
    return Crc32Final(UpdateCrc32(pcm.size(), kCrc32Preset, pcm.data()));
}

// Coefficient code tables 0..2 for the first 20 indices: {offset, parameter}.
struct CoefCode {
    int offset;
    unsigned param;
};
inline const CoefCode& CoefCodeOf(int table, int i)
{
    static const CoefCode t[3][20] = {
        {{-52, 4}, {-29, 5}, {-31, 4}, {19, 4}, {-16, 4}, {12, 3}, {-7, 3}, {9, 3}, {-5, 3}, {6, 3},
         {-4, 3}, {3, 3}, {-3, 2}, {3, 2}, {-2, 2}, {3, 2}, {-1, 2}, {2, 2}, {-1, 2}, {2, 2}},
        {{-58, 3}, {-42, 4}, {-46, 4}, {37, 5}, {-36, 4}, {29, 4}, {-29, 4}, {25, 4}, {-23, 4}, {20, 4},
         {-17, 4}, {16, 4}, {-12, 4}, {12, 3}, {-10, 4}, {7, 3}, {-4, 4}, {3, 3}, {-1, 3}, {1, 3}},
        {{-59, 3}, {-45, 5}, {-50, 4}, {38, 4}, {-39, 4}, {32, 4}, {-30, 4}, {25, 3}, {-23, 3}, {20, 3},
         {-20, 3}, {16, 3}, {-13, 3}, {10, 3}, {-7, 3}, {3, 3}, {0, 3}, {-1, 3}, {2, 3}, {-1, 2}},
    };
    return t[table][i];
}

// Long-term prediction fields of a block (written when the stream has LTP).
struct LtpSpec {
    bool enabled = false;
    int lagIndex = 0;             // lag minus the start lag max(4, K + 1)
    int gain[5] = {0, 0, 0, 0, 0};  // side codes (0, 1, 3, 4), centre index (2)
};

// What a normal block is coded with.
struct BlockSpec {
    std::vector<int32_t> q;      // K quantised PARCOR indices (-64..63)
    unsigned shift = 0;          // shift_lsbs (samples must be multiples of 2^shift)
    int subBlocks = 1;           // 1 or 4 (Rice)
    std::vector<unsigned> s;     // Rice parameter per sub-block (default: 8)
    bool raFirst = false;        // progressive form, no history used
    bool jointStereo = false;    // js flag in the first byte
    LtpSpec ltp;
};

struct StreamParams {
    int codedResolution = 16;
    int maxOrder = 0;
    bool adaptiveOrder = false;
    int coefTable = 0;
    bool sbPart = true;
    bool bgmc = false;            // the header's bgmc_mode (block readers only)
    bool ltp = false;             // the header's long_term_prediction
    uint32_t sampleRate = 44100;  // sets the width of the lag field
};

// The long-term analysis filter: d[i] = e[i] - ((64 + sum_k tap[k] e[i - L + k - 2]) >> 7),
// samples before the block taken as zero, the result wrapped to 32 bits.
inline std::vector<int32_t> LtpAnalysis(const std::vector<int32_t>& e, int order, const LtpSpec& l)
{
    static const int centre[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 70, 76, 82, 88, 92, 96, 100};
    const int64_t lag = l.lagIndex + std::max(4, order + 1);
    int64_t tap[5];
    for (int k = 0; k < 5; ++k)
        tap[k] = k == 2 ? centre[l.gain[2]] : 8 * l.gain[k];
    std::vector<int32_t> d(e.size());
    for (size_t i = 0; i < e.size(); ++i) {
        int64_t sum = 64;
        for (int k = 0; k < 5; ++k) {
            const int64_t at = static_cast<int64_t>(i) - lag + k - 2;
            if (at >= 0)
                sum += tap[k] * e[static_cast<size_t>(at)];
        }
        d[i] = static_cast<int32_t>(static_cast<uint32_t>(e[i]) - static_cast<uint32_t>(sum >> 7));
    }
    return d;
}

inline int OrderBits(int maxOrder, uint32_t n)
{
    auto cl = [](uint64_t x) { int i = 0; while ((uint64_t(1) << i) < x) ++i; return i; };
    if (n < 8)
        return 1;
    return std::min(cl(uint64_t(maxOrder) + 1), std::max(cl(n >> 3), 1));
}

// Residual of x[0..n-1] (history x[-K..-1]) for the BlockSpec, as the
// encoder computes it (history and samples shifted down first).
inline std::vector<int32_t> Residual(const int32_t* x, uint32_t n, const BlockSpec& b)
{
    const int K = static_cast<int>(b.q.size());
    std::vector<int64_t> xs(static_cast<size_t>(K) + n);
    for (int i = -K; i < static_cast<int>(n); ++i)
        xs[static_cast<size_t>(i + K)] = x[i] >> b.shift;
    std::vector<int32_t> par(static_cast<size_t>(K) + 1), cof(static_cast<size_t>(K) + 1, 0);
    IndicesToParcor(b.q.data(), K, par.data());
    std::vector<int32_t> e(n);
    // The sum wraps modulo 2^64, as the decoder's does.
    auto predict = [&](int64_t at, int order) {
        uint64_t s = 0;
        for (int i = 1; i <= order; ++i)
            s += static_cast<uint64_t>(int64_t(cof[static_cast<size_t>(i - 1)]) * xs[static_cast<size_t>(at - i + K)]);
        return static_cast<int32_t>(static_cast<int64_t>(s + (1 << 19)) >> 20);
    };
    if (b.raFirst) {
        for (int m = 0; m < static_cast<int>(n); ++m) {
            const int order = std::min(m, K);
            e[static_cast<size_t>(m)] =
                static_cast<int32_t>(uint32_t(xs[static_cast<size_t>(m + K)]) + uint32_t(predict(m, order)));
            if (m < K)
                ParcorToLpcStep(par[static_cast<size_t>(m)], m + 1, cof.data());
        }
    } else {
        ParcorToLpc(par.data(), K, cof.data());
        for (int m = 0; m < static_cast<int>(n); ++m)
            e[static_cast<size_t>(m)] =
                static_cast<int32_t>(uint32_t(xs[static_cast<size_t>(m + K)]) + uint32_t(predict(m, K)));
    }
    return e;
}

// Writes a normal block (Rice coded) of x[0..n-1] into `out`.
inline void PutNormalBlock(std::vector<uint8_t>& out, const StreamParams& p, const int32_t* x, uint32_t n,
                           const BlockSpec& b)
{
    const int K = static_cast<int>(b.q.size());
    const std::vector<int32_t> e = p.ltp && b.ltp.enabled ? LtpAnalysis(Residual(x, n, b), K, b.ltp)
                                                          : Residual(x, n, b);
    std::vector<uint8_t> buf(n * 12 + 4096 + static_cast<size_t>(e.size()) * 8, 0);
    // Generous: residual codes may be long; size by the actual code lengths.
    std::vector<unsigned> s = b.s;
    if (s.empty())
        s.assign(static_cast<size_t>(b.subBlocks), 8);
    uint64_t bits = 4096;
    for (size_t i = 0; i < e.size(); ++i)
        bits += RiceCodeLength(e[i], 0) + 64;
    buf.assign(static_cast<size_t>(bits / 8 + 64), 0);
    CBitWriter w;
    w.Start(buf.data());
    w.WriteBits(b.jointStereo ? 3u : 2u, 2);  // block_type 1, js_block
    if (p.sbPart)
        w.WriteBits(b.subBlocks == 4 ? 1u : 0u, 1);
    const unsigned first = p.codedResolution > 16 ? 5 : 4;
    w.WriteBits(s[0], first);
    for (int i = 1; i < b.subBlocks; ++i)
        w.WriteRice(static_cast<int32_t>(s[static_cast<size_t>(i)]) - static_cast<int32_t>(s[static_cast<size_t>(i - 1)]), 0);
    if (b.shift > 0) {
        w.WriteBits(1, 1);
        w.WriteBits(b.shift - 1, 4);
    } else {
        w.WriteBits(0, 1);
    }
    if (p.adaptiveOrder)
        w.WriteBits(static_cast<uint32_t>(K), static_cast<unsigned>(OrderBits(p.maxOrder, n)));
    for (int i = 0; i < K; ++i) {
        const int32_t q = b.q[static_cast<size_t>(i)];
        if (p.coefTable == 3)
            w.WriteBits(static_cast<uint32_t>(q + 64), 7);
        else if (i < 20)
            w.WriteRice(q - CoefCodeOf(p.coefTable, i).offset, CoefCodeOf(p.coefTable, i).param);
        else if (i < 127)
            w.WriteRice(q - (i & 1), 2);
        else
            w.WriteRice(q, 1);
    }
    if (p.ltp) {
        w.WriteBits(b.ltp.enabled ? 1u : 0u, 1);
        if (b.ltp.enabled) {
            w.WriteRice(b.ltp.gain[0], 1);
            w.WriteRice(b.ltp.gain[1], 2);
            const unsigned c = static_cast<unsigned>(b.ltp.gain[2]);
            for (unsigned i = 0; i < c / 4; ++i)
                w.WriteBits(1, 1);
            w.WriteBits(0, 1);
            w.WriteBits(c & 3u, 2);
            w.WriteRice(b.ltp.gain[3], 2);
            w.WriteRice(b.ltp.gain[4], 1);
            const unsigned lagBits = p.sampleRate < 96000 ? 8 : p.sampleRate < 192000 ? 9 : 10;
            w.WriteBits(static_cast<uint32_t>(b.ltp.lagIndex), lagBits);
        }
    }
    uint32_t C = 0;
    if (b.raFirst) {
        C = std::min<uint32_t>({static_cast<uint32_t>(K), n, 3u});
        const unsigned E = p.codedResolution > 16 ? 31 : 15;
        if (C > 0)
            w.WriteRice(e[0], static_cast<unsigned>(p.codedResolution - 4));
        if (C > 1)
            w.WriteRice(e[1], std::min(s[0] + 3, E));
        if (C > 2)
            w.WriteRice(e[2], std::min(s[0] + 1, E));
    }
    const uint32_t L = n / static_cast<uint32_t>(b.subBlocks);
    w.WriteRiceRun(e.data() + C, s[0], static_cast<int64_t>(L - C));
    for (int i = 1; i < b.subBlocks; ++i)
        w.WriteRiceRun(e.data() + static_cast<size_t>(i) * L, s[static_cast<size_t>(i)], L);
    const size_t bytes = w.Finish();
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<long>(bytes));
}

inline void PutZeroBlock(std::vector<uint8_t>& out, bool js = false) { out.push_back(js ? 0x20 : 0x00); }

inline void PutConstantBlock(std::vector<uint8_t>& out, int codedResolution, int32_t v, bool js = false)
{
    out.push_back(js ? 0x60 : 0x40);
    const int bytes = (codedResolution + 7) / 8;
    if (bytes == 1) {
        out.push_back(static_cast<uint8_t>(v + 128));
        return;
    }
    PutBe(out, static_cast<uint32_t>(v), bytes);
}

// bs_info bytes for a block-switching field (1, 2, 3 = 1, 2, 4 bytes).
inline void PutBsInfo(std::vector<uint8_t>& out, uint8_t bsField, uint32_t bsInfo)
{
    const int bytes = bsField == 3 ? 4 : bsField == 2 ? 2 : 1;
    PutBe(out, bsInfo >> (32 - 8 * bytes), bytes);
}

}  // namespace decstreams
