// Block decoding: zero and constant blocks, normal blocks with every
// coefficient table, adaptive orders, sub-blocks, low-bit shifts and the
// progressive form, and the blocks a damaged stream can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "codec/decoder/block_reader.h"
#include "codec/decoder/synthesis.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/bgmc_residuals.h"
#endif
#include "dec_stream_builder.h"
#include "test_support.h"

using namespace decstreams;

namespace {

// A byte string as the decoder's input file.
class InputBytes {
public:
    explicit InputBytes(const std::vector<uint8_t>& bytes)
    {
        const std::string path = dir_.file("in.bin");
        testsupport::WriteFileBytes(path, bytes);
        EXPECT_EQ(FileOpenRead(path.c_str(), &file_), 0);
        in_.Attach(file_);
    }
    ~InputBytes() { FileClose(file_); }
    CDecoderInput& in() { return in_; }

private:
    testsupport::TempDir dir_;
    FileHandle* file_ = nullptr;
    CDecoderInput in_;
};

BlockDecodingParams ParamsOf(const StreamParams& p, uint32_t N)
{
    BlockDecodingParams b;
    b.codedResolution = p.codedResolution;
    b.maxOrder = p.maxOrder;
    b.adaptiveOrder = p.adaptiveOrder;
    b.coefTable = p.coefTable;
    b.subBlockPartition = p.sbPart;
    b.bgmc = p.bgmc;
    b.frameLength = N;
    return b;
}

// Channel buffer: maxOrder history + n samples; returns decoded samples.
struct Decoded {
    int status = kBlockInvalid;
    std::vector<int32_t> samples;
    size_t consumed = 0;
};

Decoded DecodeBytes(const std::vector<uint8_t>& bytes, const StreamParams& p, uint32_t n,
                    const std::vector<int32_t>& history, bool raFirst)
{
    InputBytes input(bytes);
    BlockDecodingState st;
    EXPECT_TRUE(st.Init(ParamsOf(p, n), 1));
    const size_t H = static_cast<size_t>(p.maxOrder);
    std::vector<int32_t> buf(H + n, 0x5A5A5A5A);
    for (size_t i = 0; i < H; ++i)
        buf[i] = i < history.size() ? history[i] : 0;
    Decoded d;
    d.status = DecodeBlock(st, input.in(), buf.data() + H, n, raFirst);
    d.samples.assign(buf.begin() + static_cast<long>(H), buf.end());
    d.consumed = static_cast<size_t>(input.in().Position());
    // History is left as it was.
    for (size_t i = 0; i < H; ++i)
        EXPECT_EQ(buf[i], i < history.size() ? history[i] : 0) << "history " << i;
    return d;
}

std::vector<int32_t> Signal(size_t n, int32_t amplitude, uint32_t seed, unsigned shift = 0)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int32_t> noise(-amplitude / 16, amplitude / 16);
    std::vector<int32_t> x(n);
    double phase = 0;
    for (size_t i = 0; i < n; ++i) {
        phase += 0.031 + 0.00001 * static_cast<double>(i);
        const int64_t v = static_cast<int64_t>(amplitude * 0.8 * std::sin(phase)) + noise(rng);
        x[i] = static_cast<int32_t>((v >> shift) * (int64_t(1) << shift));
    }
    return x;
}

}  // namespace

TEST(DecBlock, ZeroAndConstantBlocks)
{
    struct Case {
        int res;
        std::vector<uint8_t> bytes;
        int32_t value;
    } cases[] = {
        {16, {0x00}, 0},
        {16, {0x20}, 0},                         // zero block with the js flag
        {8, {0x40, 0x7F}, -1},
        {8, {0x40, 0x00}, -128},
        {16, {0x40, 0xFF, 0xFF}, -1},
        {16, {0x40, 0x7F, 0xFF}, 32767},
        {24, {0x40, 0x80, 0x00, 0x00}, -8388608},
        {32, {0x40, 0x80, 0x00, 0x00, 0x00}, INT32_MIN},
        {32, {0x60, 0x00, 0x00, 0x01, 0x00}, 256},  // constant with the js flag
    };
    for (const Case& c : cases) {
        StreamParams p;
        p.codedResolution = c.res;
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back(0xAB);  // the next block's byte must stay unread
        const Decoded d = DecodeBytes(bytes, p, 37, {}, false);
        ASSERT_EQ(d.status, kBlockOk) << c.res;
        EXPECT_EQ(d.consumed, c.bytes.size());
        for (int32_t v : d.samples)
            ASSERT_EQ(v, c.value) << "res " << c.res;
    }
}

TEST(DecBlock, OrderFieldWidthUsesIntegerDivision)
{
    struct Case {
        int maxOrder;
        uint32_t n;
        int bits;
    } cases[] = {
        {1023, 256, 5}, {1023, 4, 1}, {1023, 7, 1}, {1023, 8, 1}, {1023, 17, 1},  // 17 >> 3 = 2 -> 1
        {1023, 24, 2},  {10, 100, 4}, {15, 1000, 4}, {0, 4096, 0}, {1, 4096, 1},  {1023, 65536, 10},
        {0, 4, 0},      {0, 7, 0},  // max order 0: no order bits in short blocks either
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrderFieldWidth(c.maxOrder, c.n), c.bits) << c.maxOrder << " " << c.n;
}

// Normal blocks decode to the samples they were built from, across the
// syntax variants the header and the block can choose.
TEST(DecBlock, NormalBlocksRoundTrip)
{
    struct Case {
        const char* name;
        int res, maxOrder, table;
        bool adaptive;
        uint32_t n;
        int K;
        unsigned shift;
        int subBlocks;
        bool raFirst;
    } cases[] = {
        {"K=0 equals residual", 16, 0, 0, false, 64, 0, 0, 1, false},
        {"table 0 fixed 10", 16, 10, 0, false, 1024, 10, 0, 4, false},
        {"table 1 adaptive", 16, 20, 1, true, 512, 13, 0, 4, false},
        {"table 2 adaptive 24-bit", 24, 32, 2, true, 300, 25, 0, 1, false},
        {"table 3", 16, 8, 3, false, 200, 8, 0, 1, false},
        {"order above 127", 16, 200, 0, true, 4096, 140, 0, 1, false},
        {"shift 3", 16, 6, 0, false, 256, 6, 3, 1, false},
        {"shift 16 on 32-bit", 32, 4, 0, false, 128, 4, 16, 1, false},
        {"progressive", 16, 10, 0, false, 256, 10, 0, 1, true},
        {"progressive short block", 24, 10, 1, false, 2, 10, 0, 1, true},
        {"progressive K=1", 16, 1, 0, true, 100, 1, 0, 1, true},
        {"8-bit", 8, 4, 0, false, 64, 4, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamParams p;
        p.codedResolution = c.res;
        p.maxOrder = c.maxOrder;
        p.adaptiveOrder = c.adaptive;
        p.coefTable = c.table;
        const int32_t amp = c.res == 8 ? 100 : c.res == 16 ? 20000 : 3000000;
        const std::vector<int32_t> all = Signal(static_cast<size_t>(c.maxOrder) + c.n, amp, 7, c.shift);
        std::vector<int32_t> history(all.begin(), all.begin() + c.maxOrder);
        BlockSpec b;
        std::mt19937 rng(11);
        for (int i = 0; i < c.K; ++i)
            b.q.push_back(i == 0 ? -50 : i == 1 ? 40 : static_cast<int32_t>(rng() % 41) - 20);
        b.shift = c.shift;
        b.subBlocks = c.subBlocks;
        b.raFirst = c.raFirst;
        const unsigned s = c.res == 8 ? 5 : c.res == 16 ? 12 : 20;
        for (int i = 0; i < c.subBlocks; ++i)
            b.s.push_back(s - static_cast<unsigned>(i % 2));
        std::vector<uint8_t> bytes;
        PutNormalBlock(bytes, p, all.data() + c.maxOrder, c.n, b);
        const size_t blockBytes = bytes.size();
        bytes.push_back(0x00);
        const Decoded d = DecodeBytes(bytes, p, c.n, history, c.raFirst);
        ASSERT_EQ(d.status, kBlockOk);
        EXPECT_EQ(d.consumed, blockBytes);
        const std::vector<int32_t> want(all.begin() + c.maxOrder, all.end());
        EXPECT_EQ(d.samples, want);
    }
}

// A block whose code words run longer than the reader's first window (one
// huge residual coded with a small parameter) still decodes.
TEST(DecBlock, BlockLongerThanFirstWindow)
{
    StreamParams p;
    p.maxOrder = 0;
    std::vector<int32_t> x(16, 0);
    x[3] = 30000;  // 60000 one-bits with parameter 0
    x[4] = -1;
    BlockSpec b;
    b.s = {0};
    std::vector<uint8_t> bytes;
    PutNormalBlock(bytes, p, x.data(), 16, b);
    ASSERT_GT(bytes.size(), 7000u);
    const Decoded d = DecodeBytes(bytes, p, 16, {}, false);
    ASSERT_EQ(d.status, kBlockOk);
    EXPECT_EQ(d.samples, x);
}

// A short block with the full fixed order 1023 (the end of a last frame):
// its coefficient codes alone run past the reader's first window.
TEST(DecBlock, CoefficientsLongerThanFirstWindow)
{
    StreamParams p;
    p.maxOrder = 1023;
    const std::vector<int32_t> all = Signal(1023 + 8, 20000, 9);
    std::vector<int32_t> history(all.begin(), all.begin() + 1023);
    BlockSpec b;
    for (int i = 0; i < 1023; ++i)
        b.q.push_back(i < 2 ? 10 : (i % 2 ? 30 : -30));
    b.s = {14};
    std::vector<uint8_t> bytes;
    PutNormalBlock(bytes, p, all.data() + 1023, 8, b);
    ASSERT_GT(bytes.size(), 1023u + 8 * 12 + 1036);
    const Decoded d = DecodeBytes(bytes, p, 8, history, false);
    ASSERT_EQ(d.status, kBlockOk);
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.samples, std::vector<int32_t>(all.begin() + 1023, all.end()));
}

// Fields beyond what this encoder writes but within what the syntax holds
// decode: Rice parameters above 15 in a 16-bit stream (the first one has
// four bits, the others are differences), and PARCOR indices of order 3 and
// up beyond -64..63 (q * 2^14 + 2^13 still fits 32 bits).
TEST(DecBlock, ParametersAndIndicesBeyondTheEncodersRange)
{
    StreamParams p;
    p.maxOrder = 5;
    const std::vector<int32_t> all = Signal(5 + 512, 100, 12);
    const std::vector<int32_t> history(all.begin(), all.begin() + 5);
    BlockSpec b;
    b.q = {-50, 40, 131071, 63 + 1, -131072};
    b.subBlocks = 4;
    b.s = {12, 22, 31, 16};
    std::vector<uint8_t> bytes;
    PutNormalBlock(bytes, p, all.data() + 5, 512, b);
    const Decoded d = DecodeBytes(bytes, p, 512, history, false);
    ASSERT_EQ(d.status, kBlockOk);
    EXPECT_EQ(d.consumed, bytes.size());
    EXPECT_EQ(d.samples, std::vector<int32_t>(all.begin() + 5, all.end()));
}

#if !TESSARO_SIMPLE_PROFILE
// BGMC sub-block parameters c = 16 s + sx above 255 in a 16-bit stream (the
// first one has eight bits, the others are differences) decode; 512 and up
// (s above 31) and negative values are refused.
TEST(DecBlock, BgmcParametersAbove255In16BitStreams)
{
    StreamParams p;
    p.bgmc = true;
    std::mt19937 rng(13);
    std::vector<int32_t> residual(512);
    for (int32_t& v : residual)
        v = static_cast<int32_t>(rng() % 200001) - 100000;
    auto block = [&](const std::vector<int32_t>& c) {
        std::vector<int32_t> s, sx;
        for (int32_t v : c) {
            s.push_back(v >> 4);
            sx.push_back(v & 15);
        }
        std::vector<uint8_t> buf(8192, 0);
        CBitWriter w;
        w.Start(buf.data());
        w.WriteBits(2, 2);                       // normal block
        w.WriteBits(2, 2);                       // 4 sub-blocks
        w.WriteBits(static_cast<uint32_t>(c[0]), 8);
        for (size_t i = 1; i < c.size(); ++i)
            w.WriteRice(c[i] - c[i - 1], 2);
        w.WriteBits(0, 1);                       // no shift; order 0
        if (std::all_of(c.begin(), c.end(), [](int32_t v) { return v >= 0 && v <= 511; }))
            BgmcEncodeResiduals(residual.data(), 0, s.data(), sx.data(), 512, 4, w);
        buf.resize(w.Finish());
        return buf;
    };
    const std::vector<uint8_t> good = block({163, 335, 511, 400});
    const Decoded d = DecodeBytes(good, p, 512, {}, false);
    ASSERT_EQ(d.status, kBlockOk);
    EXPECT_EQ(d.consumed, good.size());
    EXPECT_EQ(d.samples, residual);
    for (const std::vector<int32_t>& bad : {std::vector<int32_t>{255, 512, 300, 300},
                                            std::vector<int32_t>{3, -1, 300, 300}}) {
        std::vector<uint8_t> bytes = block(bad);
        bytes.resize(bytes.size() + 64, 0);
        EXPECT_EQ(DecodeBytes(bytes, p, 512, {}, false).status, kBlockInvalid) << bad[1];
    }
}
#endif

// Blocks that no valid stream holds are reported, never decoded out of bounds.
TEST(DecBlock, InvalidBlocksAreRejected)
{
    StreamParams fixed;
    fixed.maxOrder = 4;
    const std::vector<int32_t> x = Signal(4 + 64, 1000, 3);
    BlockSpec good;
    good.q = {-40, 30, 1, 0};
    std::vector<uint8_t> valid;
    PutNormalBlock(valid, fixed, x.data() + 4, 64, good);

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        StreamParams p;
        uint32_t n;
    };
    std::vector<Case> cases;
    {
        // Truncated: the file ends inside the block.
        cases.push_back({"truncated", std::vector<uint8_t>(valid.begin(), valid.begin() + 5), fixed, 64});
        cases.push_back({"empty file", {}, fixed, 64});
        cases.push_back({"constant cut short", {0x40, 0x12}, fixed, 64});
    }
    {
        // Adaptive order above the max order: the order field of max order 4
        // is 3 bits wide and can carry 7.
        StreamParams p = fixed;
        p.adaptiveOrder = true;
        std::vector<uint8_t> b2(64, 0);
        CBitWriter w;
        w.Start(b2.data());
        w.WriteBits(2, 2);   // normal block
        w.WriteBits(0, 1);   // one sub-block
        w.WriteBits(8, 4);   // s
        w.WriteBits(0, 1);   // no shift
        w.WriteBits(7, 3);   // order 7
        b2.resize(w.Finish() + 40, 0);
        cases.push_back({"order above max order", b2, p, 64});
    }
    {
        // Four sub-blocks in a block whose length is not a multiple of four.
        StreamParams p;
        std::vector<uint8_t> buf(64, 0);
        CBitWriter w;
        w.Start(buf.data());
        w.WriteBits(2, 2);
        w.WriteBits(1, 1);   // 4 sub-blocks
        w.WriteBits(8, 4);
        for (int i = 0; i < 3; ++i)
            w.WriteRice(0, 0);
        w.WriteBits(0, 1);
        buf.resize(w.Finish() + 40, 0);
        cases.push_back({"sub-blocks do not fit", buf, p, 30});
    }
    // The start of a normal block (type, sub-block bit, first parameter),
    // then whatever `rest` writes, then zeros.
    auto blockStart = [](bool fourSubBlocks, const std::function<void(CBitWriter&)>& rest) {
        std::vector<uint8_t> buf(4096, 0);
        CBitWriter w;
        w.Start(buf.data());
        w.WriteBits(2, 2);
        w.WriteBits(fourSubBlocks ? 1 : 0, 1);
        w.WriteBits(fourSubBlocks ? 15 : 8, 4);
        rest(w);
        buf.resize(w.Finish() + 40, 0);
        return buf;
    };
    // Rice parameters outside 0..31 (second sub-block): no Rice code has one.
    for (int32_t step : {17, -16}) {
        cases.push_back({"parameter out of range",
                         blockStart(true, [step](CBitWriter& w) { w.WriteRice(step, 0); }),  // 32 or -1
                         StreamParams{}, 512});
    }
    // Coefficient indices beyond what their order holds (table 0): order 1
    // outside -64..63 (offset -52), and order 3 (offset -31) where
    // q * 2^14 + 2^13 leaves 32 bits.
    for (const std::vector<int32_t>& codes : {std::vector<int32_t>{-13}, std::vector<int32_t>{0, 0, 131072 + 31}}) {
        cases.push_back({"coefficient out of range", blockStart(false, [&codes](CBitWriter& w) {
                             w.WriteBits(0, 1);  // no shift
                             for (size_t i = 0; i < codes.size(); ++i)
                                 w.WriteRice(codes[i], CoefCodeOf(0, static_cast<int>(i)).param);
                         }),
                         fixed, 64});
    }
    {
        // A run of one-bits to the end of the file.
        cases.push_back({"endless unary prefix", std::vector<uint8_t>(3000, 0xFF), fixed, 64});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Decoded d = DecodeBytes(c.bytes, c.p, c.n, {}, false);
        EXPECT_EQ(d.status, kBlockInvalid);
    }
    // A block longer than the frame is refused before anything is read.
    InputBytes input({0x00});
    BlockDecodingState st;
    ASSERT_TRUE(st.Init(ParamsOf(fixed, 64), 1));
    std::vector<int32_t> buf(4 + 65, 0);
    EXPECT_EQ(DecodeBlock(st, input.in(), buf.data() + 4, 65, false), kBlockInvalid);
}

TEST(DecSynthesis, MatchesDirectFormula)
{
    // Every order from 0 to 40 and one large order, against the formula
    // written out, with coefficients and samples near their extremes.
    std::mt19937 rng(5);
    for (int K : {0, 1, 2, 3, 7, 8, 9, 11, 12, 15, 16, 31, 32, 33, 40, 1022, 1023}) {
        SCOPED_TRACE(K);
        const int64_t n = 300;
        std::vector<int32_t> cof(static_cast<size_t>(K) + 1);
        for (auto& c : cof)
            c = static_cast<int32_t>(rng()) >> 8;
        std::vector<int32_t> e(static_cast<size_t>(n));
        for (auto& v : e)
            v = static_cast<int32_t>(rng());
        std::vector<int32_t> x(static_cast<size_t>(K + n)), ref(static_cast<size_t>(K + n));
        for (int i = 0; i < K; ++i)
            x[static_cast<size_t>(i)] = ref[static_cast<size_t>(i)] = static_cast<int32_t>(rng());
        std::vector<int32_t> y = x;
        // The pair form, in place, beside a second filter of order 10.
        std::vector<int32_t> pa = x, pb(10 + n), qb;
        std::copy(e.begin(), e.end(), pa.begin() + K);
        for (auto& v : pb)
            v = static_cast<int32_t>(rng()) >> 12;
        qb = pb;
        const std::vector<int32_t> cofB = {900000, -400000, 120000, 5, -3, 77, 1 << 19, -(1 << 19), 31, 4};
        SynthesisePair(pa.data() + K, K, cof.data(), pb.data() + 10, 10, cofB.data(), n);
        SynthesiseBlock(qb.data() + 10, qb.data() + 10, n, 10, cofB.data());
        EXPECT_EQ(pb, qb);
        SynthesiseBlock(x.data() + K, e.data(), n, K, cof.data());
        SynthesiseBlockPortable(y.data() + K, e.data(), n, K, cof.data());
        EXPECT_EQ(pa, x);
        for (int64_t i = 0; i < n; ++i) {
            uint64_t s = 1u << 19;
            for (int j = 1; j <= K; ++j)
                s += static_cast<uint64_t>(int64_t(cof[static_cast<size_t>(j - 1)]) * ref[static_cast<size_t>(K + i - j)]);
            ref[static_cast<size_t>(K + i)] =
                static_cast<int32_t>(uint32_t(e[static_cast<size_t>(i)]) - uint32_t(int64_t(s) >> 20));
        }
        EXPECT_EQ(x, ref);
        EXPECT_EQ(y, ref);
    }
}
