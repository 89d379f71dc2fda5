#include "codec/tools/bgmc_residuals.h"

#if !TESSARO_SIMPLE_PROFILE

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "codec/tools/bgmc_coder.h"
#include "codec/tools/bgmc_tables.h"

namespace {

const uint8_t kEscape[16][6] = {
    {74, 44, 25, 13, 7, 3},  {68, 42, 24, 13, 7, 3},  {58, 39, 23, 13, 7, 3},
    {126, 70, 37, 19, 10, 5}, {132, 70, 37, 20, 10, 5}, {124, 70, 38, 20, 10, 5},
    {120, 69, 37, 20, 11, 5}, {116, 67, 37, 20, 11, 5}, {108, 66, 36, 20, 10, 5},
    {102, 62, 36, 20, 10, 5}, {88, 58, 34, 19, 10, 5},  {162, 89, 49, 25, 13, 7},
    {156, 87, 49, 26, 14, 7}, {150, 86, 47, 26, 14, 7}, {142, 84, 47, 26, 14, 7},
    {131, 79, 46, 26, 14, 7},
};

bool ParamsInRange(const int32_t* s, const int32_t* sx, int subBlocks)
{
    for (int j = 0; j < subBlocks; ++j)
        if (s[j] < 0 || s[j] > 31 || sx[j] < 0 || sx[j] > 15)
            return false;
    return true;
}

// Residual count of sub-block j.
inline int32_t SubBlockCount(int j, int32_t subLength, int start)
{
    return j == 0 ? subLength - start : subLength;
}

// The symbol index of table sx (0..15) and stride 2^delta (0..5), built for
// all strides of a table when the table is first used.
const BgmcSymbolIndex& SymbolIndex(int sx, int delta)
{
    struct TableIndices {
        std::once_flag built;
        std::array<BgmcSymbolIndex, 6> byDelta;
    };
    static std::array<TableIndices, 16> tables;
    TableIndices& t = tables[static_cast<size_t>(sx)];
    std::call_once(t.built, [&t, sx] {
        const BgmcTable table = BgmcCumulativeFrequencies(sx);
        for (unsigned d = 0; d < 6; ++d)
            BuildBgmcSymbolIndex(table.cf, table.length, d, t.byDelta[d]);
    });
    return t.byDelta[static_cast<size_t>(delta)];
}

// Wraps a 64-bit value into the signed 32-bit range (the residual width).
inline int32_t Wrap32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

int BgmcLowBitsBase(int32_t blockLength)
{
    int i = 1;
    while (i < 31 && (int64_t{1} << i) < blockLength)
        ++i;
    int b = (i - 3) / 2;
    if (b < 0)
        b = 0;
    return b > 5 ? 5 : b;
}

int BgmcMaxSymbol(int sx)
{
    if (sx < 0 || sx > 15)
        return 0;
    return sx <= 2 ? 127 : (sx <= 10 ? 191 : 255);
}

int BgmcEscapeSymbol(int sx, int delta)
{
    if (sx < 0 || sx > 15 || delta < 0 || delta > 5)
        return -1;
    return kEscape[sx][delta];
}

BgmcSubBlockParams BgmcSubBlockSetup(int s, int sx, int base)
{
    BgmcSubBlockParams p;
    p.s = s;
    p.sx = sx;
    p.k = s >= base ? s - base : 0;
    p.delta = 5 - (s - p.k);
    p.M = BgmcMaxSymbol(sx) >> p.delta;
    p.T = (p.M + 1) / 2;
    p.esc = BgmcEscapeSymbol(sx, p.delta);
    return p;
}

int BgmcSymbolOf(int32_t r, const BgmcSubBlockParams& p)
{
    const int64_t m = static_cast<int64_t>(r) >> p.k;
    const int64_t u = m >= 0 ? 2 * m : -2 * m - 1;
    if (u < p.M)
        return static_cast<int>(u) + (u >= p.esc ? 1 : 0);
    return p.esc;
}

namespace {

// BgmcSymbolOf without branches: u is the folded high part (exact in 32
// bits, as m = r >> k lies in the 32-bit range).
inline uint32_t SymbolOf(int32_t r, unsigned k, uint32_t M, uint32_t esc)
{
    const int32_t m = r >> k;
    const uint32_t u = (static_cast<uint32_t>(m) << 1) ^ static_cast<uint32_t>(m >> 31);
    const uint32_t inner = u + (u >= esc ? 1u : 0u);
    return u < M ? inner : esc;
}

// Pass-2 bits of one sub-block: the Rice code of each escaped value,
// k low bits for every other residual.
uint64_t TailBits(const int32_t* r, int32_t count, const BgmcSubBlockParams& p)
{
    const unsigned k = static_cast<unsigned>(p.k);
    const unsigned s = static_cast<unsigned>(p.s);
    const int32_t T = p.T;
    // (T << k) and ((T - 1) << k) modulo 2^32, as the writer's Wrap32 takes them.
    const uint32_t tailHigh = static_cast<uint32_t>(static_cast<uint64_t>(p.T) << k);
    const uint32_t tailLow = static_cast<uint32_t>(static_cast<uint64_t>(p.T - 1) << k);
    const unsigned qShift = s > 0 ? s - 1 : 0;
    uint64_t sum = 0;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t m = r[i] >> k;
        const uint32_t x = static_cast<uint32_t>(r[i]);
        const uint32_t v = m >= T ? x - tailHigh : x + tailLow;
        const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);
        // q of the Rice code word: the folded value for s = 0, else the
        // magnitude part shifted right by s - 1.
        const uint32_t q = s == 0 ? (v << 1) ^ sign : (v ^ sign) >> qShift;
        const bool escaped = m >= T || m <= -T;
        sum += escaped ? static_cast<uint64_t>(q) + 1u + s : k;
    }
    return sum;
}

}  // namespace

namespace {

// The pass-2 bits of a whole block.
uint64_t BlockTailBits(const BgmcResidualBlock& b)
{
    const int base = BgmcLowBitsBase(b.blockLength);
    const int32_t subLength = b.blockLength / b.subBlocks;
    uint64_t bits = 0;
    int32_t pos = b.start;
    for (int j = 0; j < b.subBlocks; ++j) {
        const int32_t count = SubBlockCount(j, subLength, b.start);
        if (count > 0) {
            bits += TailBits(b.residuals + pos, count, BgmcSubBlockSetup(b.s[j], b.sx[j], base));
            pos += count;
        }
    }
    return bits;
}

// The pass-1 symbols of a block, handed out in pieces as the bounds of their
// table entries (cf[symbol << delta] << 16 | cf[(symbol + 1) << delta]).
class CSymbolBounds {
public:
    explicit CSymbolBounds(const BgmcResidualBlock& b)
        : b_(b), base_(BgmcLowBitsBase(b.blockLength)), subLength_(b.blockLength / b.subBlocks), pos_(b.start)
    {
    }

    // Writes up to `room` bounds; returns how many (0 once all are out).
    int Fill(uint32_t* out, int room)
    {
        int n = 0;
        while (n < room && j_ < b_.subBlocks) {
            if (left_ == 0) {
                if (started_)
                    ++j_;
                started_ = true;
                if (j_ >= b_.subBlocks)
                    break;
                p_ = BgmcSubBlockSetup(b_.s[j_], b_.sx[j_], base_);
                cf_ = BgmcCumulativeFrequencies(p_.sx).cf;
                const int32_t count = SubBlockCount(j_, subLength_, b_.start);
                left_ = count > 0 ? count : 0;
                continue;
            }
            const int take = left_ < room - n ? left_ : room - n;
            const unsigned k = static_cast<unsigned>(p_.k), delta = static_cast<unsigned>(p_.delta);
            const uint32_t M = static_cast<uint32_t>(p_.M), esc = static_cast<uint32_t>(p_.esc);
            for (int i = 0; i < take; ++i) {
                const uint32_t sym = SymbolOf(b_.residuals[pos_ + i], k, M, esc);
                out[n + i] = (static_cast<uint32_t>(cf_[sym << delta]) << 16) | cf_[(sym + 1) << delta];
            }
            n += take;
            pos_ += take;
            left_ -= take;
        }
        return n;
    }

private:
    const BgmcResidualBlock& b_;
    const int base_;
    const int32_t subLength_;
    int32_t pos_;
    int j_ = 0;
    bool started_ = false;
    int32_t left_ = 0;
    BgmcSubBlockParams p_;
    const uint16_t* cf_ = nullptr;
};

// Steps L coders side by side over n symbols each; their interval chains are
// independent, so the processor overlaps them.
template <int L>
void StepSideBySide(CBgmcBitCounter* const* coders, const uint32_t* const* bounds, int n)
{
    CBgmcBitCounter c[L];
    for (int l = 0; l < L; ++l)
        c[l] = *coders[l];
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int l = 0; l < L; ++l)
            c[l].Step(bounds[l][i] >> 16, bounds[l][i] & 0xFFFFu);
    }
    for (int l = 0; l < L; ++l)
        *coders[l] = c[l];
}

constexpr int kLanes = 4;
constexpr int kPiece = 256;

// Pass 1 of up to kLanes blocks, each with at least one sub-block.
void CountSymbolsSideBySide(const BgmcResidualBlock* blocks, int count, CBgmcBitCounter* coders)
{
    std::vector<CSymbolBounds> sources;
    sources.reserve(static_cast<size_t>(count));
    for (int l = 0; l < count; ++l)
        sources.emplace_back(blocks[l]);
    uint32_t buffer[kLanes][kPiece];
    int have[kLanes] = {}, at[kLanes] = {};
    bool done[kLanes] = {};
    for (;;) {
        CBgmcBitCounter* live[kLanes];
        const uint32_t* from[kLanes];
        int lanes = 0;
        int common = kPiece;
        for (int l = 0; l < count; ++l) {
            if (done[l])
                continue;
            if (at[l] == have[l]) {
                have[l] = sources[static_cast<size_t>(l)].Fill(buffer[l], kPiece);
                at[l] = 0;
                if (have[l] == 0) {
                    done[l] = true;
                    continue;
                }
            }
            live[lanes] = &coders[l];
            from[lanes] = buffer[l] + at[l];
            common = std::min(common, have[l] - at[l]);
            ++lanes;
        }
        if (lanes == 0)
            break;
        switch (lanes) {
            case 4: StepSideBySide<4>(live, from, common); break;
            case 3: StepSideBySide<3>(live, from, common); break;
            case 2: StepSideBySide<2>(live, from, common); break;
            default: StepSideBySide<1>(live, from, common); break;
        }
        for (int l = 0; l < count; ++l)
            if (!done[l])
                at[l] += common;
    }
}

}  // namespace

int64_t BgmcEncodeResiduals(const int32_t* residuals, int start, const int32_t* s,
                            const int32_t* sx, int32_t blockLength, int subBlocks,
                            CBitWriter& writer)
{
    const uint64_t before = writer.BitPosition();
    CBgmcEncoder coder;
    coder.Start(writer);
    if (subBlocks < 1) {
        coder.Flush();
        return static_cast<int64_t>(writer.BitPosition() - before);
    }
    // Pass 1: the symbols of every sub-block through the arithmetic coder.
    const BgmcResidualBlock block{residuals, start, s, sx, blockLength, subBlocks};
    CSymbolBounds symbols(block);
    uint32_t bounds[kPiece];
    for (int n; (n = symbols.Fill(bounds, kPiece)) > 0;)
        for (int i = 0; i < n; ++i)
            coder.EncodeBounds(bounds[i] >> 16, bounds[i] & 0xFFFFu);
    coder.Flush();

    // Pass 2: escaped values as Rice codes, otherwise the k low bits.
    const int base = BgmcLowBitsBase(blockLength);
    const int32_t subLength = blockLength / subBlocks;
    int32_t pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const int64_t tailHigh = static_cast<int64_t>(p.T) << p.k;
        const int64_t tailLow = static_cast<int64_t>(p.T - 1) << p.k;
        const uint32_t lowMask = p.k > 0 ? (0xFFFFFFFFu >> (32 - p.k)) : 0u;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = residuals[pos + i];
            const int64_t m = static_cast<int64_t>(r) >> p.k;
            if (m >= p.T)
                writer.WriteRice(Wrap32(r - tailHigh), static_cast<unsigned>(p.s));
            else if (m <= -p.T)
                writer.WriteRice(Wrap32(r + tailLow), static_cast<unsigned>(p.s));
            else if (p.k > 0)
                writer.WriteBits(static_cast<uint32_t>(r) & lowMask, static_cast<unsigned>(p.k));
        }
        pos += count > 0 ? count : 0;
    }
    return static_cast<int64_t>(writer.BitPosition() - before);
}

int64_t BgmcCountResiduals(const int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                           int32_t blockLength, int subBlocks)
{
    const BgmcResidualBlock block{residuals, start, s, sx, blockLength, subBlocks};
    int64_t bits = 0;
    BgmcCountResidualsBatch(&block, 1, &bits);
    return bits;
}

void BgmcCountResidualsBatch(const BgmcResidualBlock* blocks, int count, int64_t* bits)
{
    for (int first = 0; first < count; first += kLanes) {
        // The blocks of this group that have sub-blocks (the others are
        // started and flushed only: 2 bits).
        BgmcResidualBlock group[kLanes];
        int index[kLanes];
        int n = 0;
        for (int l = first; l < count && l < first + kLanes; ++l) {
            if (blocks[l].subBlocks < 1) {
                bits[l] = 2;
                continue;
            }
            group[n] = blocks[l];
            index[n++] = l;
        }
        CBgmcBitCounter coders[kLanes];
        CountSymbolsSideBySide(group, n, coders);
        for (int l = 0; l < n; ++l)
            bits[index[l]] = static_cast<int64_t>(coders[l].Bits() + BlockTailBits(group[l]));
    }
}

int64_t BgmcDecodeResiduals(int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                            int32_t blockLength, int subBlocks, CBitReader& reader)
{
    const uint64_t before = reader.BitPosition();
    if (blockLength < 0 || start < 0 || start > blockLength)
        return -1;
    for (int32_t i = start; i < blockLength; ++i)
        residuals[i] = 0;
    CBgmcDecoder coder;
    coder.Start(reader);
    if (subBlocks < 1) {
        if (!coder.Finish() || reader.Overrun())
            return -1;
        return static_cast<int64_t>(reader.BitPosition() - before);
    }
    if (!ParamsInRange(s, sx, subBlocks))
        return -1;
    const int base = BgmcLowBitsBase(blockLength);
    const int32_t subLength = blockLength / subBlocks;
    if (subLength < start)
        return -1;

    // Pass 1: symbols, kept in the residual array until pass 2.
    int32_t pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const unsigned delta = static_cast<unsigned>(p.delta);
        const BgmcSymbolIndex& index = SymbolIndex(p.sx, p.delta);
        if (index.last > 0 && p.M == (index.last >> delta) - 1) {
            if (!coder.DecodeSymbols(residuals + pos, count, index))
                return -1;
        } else {
            const BgmcTable table = BgmcCumulativeFrequencies(p.sx);
            for (int32_t i = 0; i < count; ++i) {
                const int y = coder.DecodeSymbol(table.cf, table.length, delta, p.M);
                if (y < 0)
                    return -1;
                residuals[pos + i] = y;
            }
        }
        pos += count;
    }
    if (!coder.Finish())
        return -1;

    // Pass 2: escapes and low bits.
    pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const int64_t tailHigh = static_cast<int64_t>(p.T) << p.k;
        const int64_t tailLow = static_cast<int64_t>(p.T - 1) << p.k;
        const unsigned k = static_cast<unsigned>(p.k);
        for (int32_t i = 0; i < count; ++i) {
            const int y = residuals[pos + i];
            if (y == p.esc) {
                const int64_t x = reader.ReadRice(static_cast<unsigned>(p.s));
                residuals[pos + i] = Wrap32(x >= 0 ? x + tailHigh : x - tailLow);
            } else {
                // u = 2m for m >= 0, -2m - 1 below; the low k bits follow.
                const uint32_t u = static_cast<uint32_t>(y > p.esc ? y - 1 : y);
                const uint32_t m = (u >> 1) ^ (0u - (u & 1u));
                residuals[pos + i] = static_cast<int32_t>((static_cast<uint64_t>(m) << k) + reader.ReadBits(k));
            }
        }
        pos += count;
    }
    if (reader.Overrun())
        return -1;
    return static_cast<int64_t>(reader.BitPosition() - before);
}

namespace {

template <class Sink>
void WriteSubBlockParams(Sink& writer, const int32_t* s, const int32_t* sx, int subBlocks, bool highResolution)
{
    const uint32_t code = subBlocks >= 8 ? 3u : (subBlocks >= 4 ? 2u : (subBlocks >= 2 ? 1u : 0u));
    writer.WriteBits(code, 2);
    int32_t prev = s[0] * 16 + sx[0];
    writer.WriteBits(static_cast<uint32_t>(prev), highResolution ? 9u : 8u);
    for (int i = 1; i < subBlocks; ++i) {
        const int32_t c = s[i] * 16 + sx[i];
        writer.WriteRice(c - prev, 2);
        prev = c;
    }
}

}  // namespace

void BgmcWriteSubBlockParams(CBitWriter& writer, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution)
{
    WriteSubBlockParams(writer, s, sx, subBlocks, highResolution);
}

void BgmcWriteSubBlockParams(CBitCounter& counter, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution)
{
    WriteSubBlockParams(counter, s, sx, subBlocks, highResolution);
}

int BgmcReadSubBlockParams(CBitReader& reader, bool sbPart, bool highResolution, int32_t* s,
                           int32_t* sx)
{
    int count;
    if (sbPart)
        count = 1 << reader.ReadBits(2);
    else
        count = reader.ReadBits(1) ? 4 : 1;
    int64_t c = reader.ReadBits(highResolution ? 9u : 8u);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            c += reader.ReadRice(2);
        if (c < 0 || c > 511)
            return -1;
        s[i] = static_cast<int32_t>(c >> 4);
        sx[i] = static_cast<int32_t>(c & 15);
    }
    return count;
}

int BgmcMergeSubBlocks(int32_t* c, int count)
{
    while (count > 1) {
        int64_t d = 0;
        for (int j = 0; j < count / 2; ++j) {
            const int64_t diff = static_cast<int64_t>(c[2 * j]) - c[2 * j + 1];
            d += diff < 0 ? -diff : diff;
        }
        if (d > 3 * (count / 2) - 3)
            break;
        for (int j = 0; j < count / 2; ++j)
            c[j] = static_cast<int32_t>((static_cast<int64_t>(c[2 * j]) + c[2 * j + 1] + 1) / 2);
        count /= 2;
    }
    return count;
}

#endif  // !TESSARO_SIMPLE_PROFILE
