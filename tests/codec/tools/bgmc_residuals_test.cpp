// BGMC residual coding: the per-sub-block parameters, the symbol mapping
// with its escape, whole-block round trips for every table and stride, the
// sub-block syntax and merging rule, and corrupt streams.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/bgmc_residuals.h"

namespace {

TEST(BgmcParams, BaseFromBlockLength)
{
    const struct { int32_t n; int b; } cases[] = {
        {1, 0}, {2, 0}, {15, 0}, {16, 0}, {17, 1}, {255, 2}, {256, 2}, {257, 3},
        {4095, 4}, {4096, 4}, {8192, 5}, {65536, 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BgmcLowBitsBase(c.n), c.b) << c.n;
}

TEST(BgmcParams, SubBlockSetup)
{
    // s = 0: everything through the coder or the escape, widest stride.
    BgmcSubBlockParams p = BgmcSubBlockSetup(0, 0, 4);
    EXPECT_EQ(p.k, 0);
    EXPECT_EQ(p.delta, 5);
    EXPECT_EQ(p.M, 127 >> 5);
    EXPECT_EQ(p.T, 2);
    EXPECT_EQ(p.esc, 3);
    // s = 10 with B = 4: 6 low bits written directly, delta 1.
    p = BgmcSubBlockSetup(10, 15, 4);
    EXPECT_EQ(p.k, 6);
    EXPECT_EQ(p.delta, 1);
    EXPECT_EQ(p.M, 127);
    EXPECT_EQ(p.T, 64);
    EXPECT_EQ(p.esc, 79);
    // s below B: k = 0, delta = 5 - s.
    p = BgmcSubBlockSetup(2, 7, 4);
    EXPECT_EQ(p.k, 0);
    EXPECT_EQ(p.delta, 3);
    EXPECT_EQ(p.M, 191 >> 3);
    EXPECT_EQ(p.esc, 20);
    EXPECT_EQ(BgmcEscapeSymbol(0, 6), -1);
    EXPECT_EQ(BgmcEscapeSymbol(16, 0), -1);
}

TEST(BgmcParams, SymbolMappingAndEscape)
{
    const BgmcSubBlockParams p = BgmcSubBlockSetup(10, 15, 4);  // k 6, M 127, esc 79, T 64
    // u = 2m or -2m - 1; symbols at or above the escape shift up by one.
    EXPECT_EQ(BgmcSymbolOf(0, p), 0);
    EXPECT_EQ(BgmcSymbolOf(63, p), 0);     // m = 0, low bits only
    EXPECT_EQ(BgmcSymbolOf(-1, p), 1);     // m = -1
    EXPECT_EQ(BgmcSymbolOf(64, p), 2);     // m = 1
    EXPECT_EQ(BgmcSymbolOf(39 * 64, p), 78);     // u = 78 < esc
    EXPECT_EQ(BgmcSymbolOf(-40 * 64, p), 80);    // u = 79 = esc -> 80
    EXPECT_EQ(BgmcSymbolOf(-63 * 64, p), 126);   // u = 125 -> 126
    EXPECT_EQ(BgmcSymbolOf(63 * 64, p), 127);    // u = 126 -> 127 = M
    EXPECT_EQ(BgmcSymbolOf(-64 * 64, p), 79);    // u = 127 = M: escape (m = -T)
    EXPECT_EQ(BgmcSymbolOf(64 * 64, p), 79);     // u = 128 >= M: escape (m = T)
    EXPECT_EQ(BgmcSymbolOf(-65 * 64, p), 79);    // m = -65 <= -T: escape
    EXPECT_EQ(BgmcSymbolOf(INT32_MIN, p), 79);
    EXPECT_EQ(BgmcSymbolOf(INT32_MAX, p), 79);
}

// Codes and decodes one block; returns the decoded residuals and checks the
// bit counts and that the decoder stops exactly where the encoder did.
std::vector<int32_t> RoundTrip(const std::vector<int32_t>& res, int start, const std::vector<int32_t>& s,
                               const std::vector<int32_t>& sx, int subBlocks)
{
    const int32_t n = static_cast<int32_t>(res.size());
    std::vector<uint8_t> buf(static_cast<size_t>(n) * 12 + 64);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    const int64_t written = BgmcEncodeResiduals(res.data(), start, s.data(), sx.data(), n, subBlocks, w);
    EXPECT_EQ(BgmcCountResiduals(res.data(), start, s.data(), sx.data(), n, subBlocks), written);
    w.WriteBits(0x5, 3);
    const uint64_t end = w.BitPosition();
    EXPECT_FALSE(w.Overflow());
    const size_t bytes = w.Finish();

    std::vector<int32_t> out(res.size(), 12345);
    for (int i = 0; i < start; ++i)
        out[static_cast<size_t>(i)] = res[static_cast<size_t>(i)];
    CBitReader r;
    r.Start(buf.data(), bytes);
    const int64_t read = BgmcDecodeResiduals(out.data(), start, s.data(), sx.data(), n, subBlocks, r);
    EXPECT_EQ(read, written);
    EXPECT_EQ(r.ReadBits(3), 0x5u);
    EXPECT_EQ(r.BitPosition(), end);
    return out;
}

int32_t Draw(std::mt19937& rng, int s)
{
    // Laplacian-like around the scale of a Rice parameter s, with rare
    // outliers far beyond the alphabet (escapes). The outliers stay within
    // 2^(s + 9), so that their Rice codes (unary prefix about 2^(10) long at
    // most) keep the test small; the 32-bit extremes only for large s.
    const uint32_t roll = rng() % 100;
    if (roll == 0 && s >= 22)
        return (rng() & 1) ? INT32_MAX : INT32_MIN;
    if (roll < 4) {
        const int bits = s + 9 < 31 ? s + 9 : 31;
        const int32_t mag = static_cast<int32_t>(rng() & ((1u << bits) - 1u));
        return (rng() & 1) ? mag : -mag - 1;
    }
    std::exponential_distribution<double> e(1.0);
    const double mag = e(rng) * static_cast<double>(int64_t{1} << s) * 0.7;
    const int64_t v = static_cast<int64_t>(mag);
    return static_cast<int32_t>((rng() & 1) ? v : -v - 1);
}

// Every sx with every delta: B = 5 (N_b = 8192) makes s = 0..5 give delta
// 5..0; larger s add direct low bits. Random starts and sub-block counts.
TEST(BgmcResiduals, RandomBlocksRoundTripForEverySxAndDelta)
{
    std::mt19937 rng(2024);
    const int32_t n = 8192;
    for (int sx = 0; sx < 16; ++sx) {
        for (int s0 = 0; s0 <= 8; ++s0) {
            const int subBlocks = 1 << (rng() % 4);
            const int start = static_cast<int>(rng() % 4);
            std::vector<int32_t> s(static_cast<size_t>(subBlocks)), sxs(static_cast<size_t>(subBlocks));
            for (int j = 0; j < subBlocks; ++j) {
                s[static_cast<size_t>(j)] = j == 0 ? s0 : static_cast<int32_t>(rng() % 12);
                sxs[static_cast<size_t>(j)] = j == 0 ? sx : static_cast<int32_t>(rng() % 16);
            }
            std::vector<int32_t> res(static_cast<size_t>(n));
            for (int32_t i = 0; i < n; ++i)
                res[static_cast<size_t>(i)] = Draw(rng, s[static_cast<size_t>(i / (n / subBlocks))]);
            ASSERT_EQ(RoundTrip(res, start, s, sxs, subBlocks), res) << "sx " << sx << " s " << s0;
        }
    }
}

TEST(BgmcResiduals, ShortBlocksHighParametersAndEmptyList)
{
    std::mt19937 rng(5);
    // Short blocks (B = 0) and the largest parameters (k up to 31).
    for (int32_t n : {1, 2, 3, 7, 15, 16, 100}) {
        for (int s : {0, 3, 15, 22, 31}) {
            std::vector<int32_t> res(static_cast<size_t>(n));
            for (auto& v : res)
                v = Draw(rng, s);
            const int start = n >= 3 ? 3 : n;
            ASSERT_EQ(RoundTrip(res, start, {s}, {static_cast<int32_t>(rng() % 16)}, 1), res) << n << " " << s;
        }
    }
    // No sub-block at all: just the empty code.
    uint8_t buf[16] = {};
    CBitWriter w;
    w.Start(buf, sizeof buf);
    EXPECT_EQ(BgmcEncodeResiduals(nullptr, 0, nullptr, nullptr, 0, 0, w), 2);
    w.Finish();
    CBitReader r;
    r.Start(buf, 1);
    EXPECT_EQ(BgmcDecodeResiduals(nullptr, 0, nullptr, nullptr, 0, 0, r), 2);
}

// An escaped residual: the symbol is the escape and its value follows as a
// Rice code with parameter s in pass 2, after the low bits of the others.
TEST(BgmcResiduals, EscapeIsRiceCodedInPassTwo)
{
    const int32_t s[] = {0};
    const int32_t sx[] = {0};
    // N_b = 8: B = 0, s = 0: k = 0, delta = 5, M = 3, T = 2, esc = 3.
    const int32_t res[8] = {0, 0, 0, 0, 0, 0, 0, 7};
    uint8_t a[64] = {}, b[64] = {};
    CBitWriter w;
    w.Start(a, sizeof a);
    const int64_t bits = BgmcEncodeResiduals(res, 0, s, sx, 8, 1, w);
    w.Finish();
    // The same pass 1 with residual 7 replaced by another escaping value
    // differs only in the Rice tail: Rice(7 - 2) vs Rice(2 - 2), s = 0.
    int32_t other[8] = {0, 0, 0, 0, 0, 0, 0, 2};
    w.Start(b, sizeof b);
    const int64_t bitsOther = BgmcEncodeResiduals(other, 0, s, sx, 8, 1, w);
    w.Finish();
    EXPECT_EQ(bits - bitsOther, 10);  // Rice(5, 0) is 11 bits, Rice(0, 0) one bit
    CBitReader r;
    r.Start(a, sizeof a);
    int32_t out[8];
    EXPECT_EQ(BgmcDecodeResiduals(out, 0, s, sx, 8, 1, r), bits);
    EXPECT_EQ(std::vector<int32_t>(out, out + 8), std::vector<int32_t>(res, res + 8));
}

TEST(BgmcResiduals, InvalidParametersAndCorruptStreamsFail)
{
    std::vector<uint8_t> zeros(64, 0);
    std::vector<int32_t> out(64);
    CBitReader r;
    const int32_t badS[] = {32};
    const int32_t goodSx[] = {0};
    r.Start(zeros.data(), zeros.size());
    EXPECT_EQ(BgmcDecodeResiduals(out.data(), 0, badS, goodSx, 64, 1, r), -1);
    const int32_t goodS[] = {1, 1};
    const int32_t badSx[] = {3, 16};
    r.Start(zeros.data(), zeros.size());
    EXPECT_EQ(BgmcDecodeResiduals(out.data(), 0, goodS, badSx, 64, 2, r), -1);
    // Sub-block 0 shorter than the separately coded residuals.
    const int32_t s8[8] = {}, sx8[8] = {};
    r.Start(zeros.data(), zeros.size());
    EXPECT_EQ(BgmcDecodeResiduals(out.data(), 3, s8, sx8, 16, 8, r), -1);

    // Random bytes with random parameters: bounded results, never outside
    // the buffers (sanitizer build).
    std::mt19937 rng(99);
    for (int trial = 0; trial < 300; ++trial) {
        std::vector<uint8_t> stream(1 + rng() % 200);
        for (auto& v : stream)
            v = static_cast<uint8_t>(rng());
        const int32_t n = 1 + static_cast<int32_t>(rng() % 600);
        const int subBlocks = 1 << (rng() % 4);
        int32_t s[8], sx[8];
        for (int j = 0; j < 8; ++j) {
            s[j] = static_cast<int32_t>(rng() % 32);
            sx[j] = static_cast<int32_t>(rng() % 16);
        }
        std::vector<int32_t> res(static_cast<size_t>(n));
        r.Start(stream.data(), stream.size());
        const int64_t got = BgmcDecodeResiduals(res.data(), 0, s, sx, n, subBlocks, r);
        EXPECT_TRUE(got == -1 || (got >= 0 && static_cast<uint64_t>(got) <= stream.size() * 8));
    }
}

TEST(BgmcSyntax, SubBlockParametersRoundTripAndRange)
{
    const int32_t s[8] = {3, 4, 4, 2, 9, 15, 0, 1};
    const int32_t sx[8] = {15, 0, 7, 3, 1, 15, 0, 9};
    for (int count : {1, 2, 4, 8}) {
        for (bool high : {false, true}) {
            uint8_t buf[64] = {};
            CBitWriter w;
            w.Start(buf, sizeof buf);
            BgmcWriteSubBlockParams(w, s, sx, count, high);
            const uint64_t bits = w.BitPosition();
            w.Finish();
            CBitReader r;
            r.Start(buf, sizeof buf);
            int32_t rs[8] = {}, rsx[8] = {};
            ASSERT_EQ(BgmcReadSubBlockParams(r, true, high, rs, rsx), count);
            EXPECT_EQ(r.BitPosition(), bits);
            for (int j = 0; j < count; ++j) {
                EXPECT_EQ(rs[j], s[j]);
                EXPECT_EQ(rsx[j], sx[j]);
            }
        }
    }
    // First byte: ec_sub 2 bits, then c[0] = 3 * 16 + 15 = 63 in 8 bits.
    uint8_t buf[8] = {};
    CBitWriter w;
    w.Start(buf, sizeof buf);
    BgmcWriteSubBlockParams(w, s, sx, 4, false);
    w.Finish();
    EXPECT_EQ(buf[0], (2u << 6) | (63u >> 2));
    // Without sb_part the count is one bit: 1 gives 4 sub-blocks.
    uint8_t one[8] = {};
    w.Start(one, sizeof one);
    w.WriteBits(1, 1);
    w.WriteBits(20, 8);
    for (int i = 0; i < 3; ++i)
        w.WriteRice(0, 2);
    w.Finish();
    CBitReader r;
    r.Start(one, sizeof one);
    int32_t rs[8], rsx[8];
    EXPECT_EQ(BgmcReadSubBlockParams(r, false, false, rs, rsx), 4);
    EXPECT_EQ(rs[3], 1);
    EXPECT_EQ(rsx[3], 4);
    // A delta that takes c below 0 is invalid.
    w.Start(buf, sizeof buf);
    w.WriteBits(1, 2);
    w.WriteBits(5, 8);
    w.WriteRice(-6, 2);
    w.Finish();
    r.Start(buf, sizeof buf);
    EXPECT_EQ(BgmcReadSubBlockParams(r, true, false, rs, rsx), -1);
}

TEST(BgmcSyntax, MergingRule)
{
    // Equal parameters merge down to one sub-block.
    int32_t equal[8] = {50, 50, 50, 50, 50, 50, 50, 50};
    EXPECT_EQ(BgmcMergeSubBlocks(equal, 8), 1);
    EXPECT_EQ(equal[0], 50);
    // P = 8: D = 7 <= 3 * 4 - 3 merges; then P = 4: pairs (52, 57), (60, 60)
    // give D = 5 > 3 * 2 - 3: stop at 4.
    int32_t c[8] = {50, 53, 56, 58, 60, 60, 59, 61};
    EXPECT_EQ(BgmcMergeSubBlocks(c, 8), 4);
    EXPECT_EQ(c[0], 52);
    EXPECT_EQ(c[1], 57);
    EXPECT_EQ(c[2], 60);
    EXPECT_EQ(c[3], 60);
    // P = 2 merges only when the two are equal (D <= 0).
    int32_t two[2] = {40, 41};
    EXPECT_EQ(BgmcMergeSubBlocks(two, 2), 2);
    int32_t single[1] = {7};
    EXPECT_EQ(BgmcMergeSubBlocks(single, 1), 1);
}

}  // namespace

// The encoder counts the blocks of a batch with their coders side by side:
// each count must be the block's own, whatever the others are (lengths,
// starts, sub-block counts, blocks without sub-blocks).
TEST(BgmcResiduals, BatchCountsAreTheSingleCounts)
{
    std::mt19937 rng(31);
    struct Block { std::vector<int32_t> r, s, sx; int start, subBlocks; };
    std::vector<Block> blocks;
    for (int n : {4096, 4096, 512, 37, 2048, 1, 300}) {
        Block b;
        b.subBlocks = 1 << (rng() % 4);
        if (n % b.subBlocks != 0 || n < 8 * b.subBlocks) b.subBlocks = 1;
        if (n == 300) b.subBlocks = 0;  // started and flushed only
        b.start = n >= 4 ? static_cast<int>(rng() % 4) : 0;
        for (int j = 0; j < 8; ++j) {
            b.s.push_back(static_cast<int32_t>(rng() % 14));
            b.sx.push_back(static_cast<int32_t>(rng() % 16));
        }
        for (int i = 0; i < n; ++i) b.r.push_back(Draw(rng, b.s[0]));
        blocks.push_back(b);
    }
    std::vector<BgmcResidualBlock> list;
    for (const Block& b : blocks)
        list.push_back({b.r.data(), b.start, b.s.data(), b.sx.data(), static_cast<int32_t>(b.r.size()), b.subBlocks});
    for (size_t count = 1; count <= list.size(); ++count) {
        std::vector<int64_t> bits(count, -1);
        BgmcCountResidualsBatch(list.data(), static_cast<int>(count), bits.data());
        for (size_t i = 0; i < count; ++i) {
            const BgmcResidualBlock& b = list[i];
            EXPECT_EQ(bits[i], BgmcCountResiduals(b.residuals, b.start, b.s, b.sx, b.blockLength, b.subBlocks))
                << "count " << count << " block " << i;
        }
    }
}
