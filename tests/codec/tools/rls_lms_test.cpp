#include "codec/tools/rls_lms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/rls_shift.h"

namespace {

// A tonal test signal with noise, seeded, fitting `bits` bits.
std::vector<int32_t> MakeSignal(int n, int bits, uint32_t seed, double freq = 0.013) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    double amp = std::ldexp(1.0, bits - 3);
    std::vector<int32_t> x(n);
    for (int i = 0; i < n; ++i) {
        double v = amp * (std::sin(freq * i) + 0.3 * std::sin(freq * 3.1 * i)) + amp * 0.01 * noise(rng);
        x[i] = static_cast<int32_t>(std::lround(v));
    }
    return x;
}

struct FieldReader {
    explicit FieldReader(const std::vector<uint8_t>& b) { r.Start(b.data(), b.size()); }
    uint32_t Get(unsigned bits) { return r.ReadBits(bits); }
    CBitReader r;
};

std::vector<uint8_t> WriteFields(const CRlsLmsCoder& coder, int js, bool send) {
    std::vector<uint8_t> buf(64, 0);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    coder.WriteParams(w, js, send);
    buf.resize(w.Finish());
    return buf;
}

}  // namespace

TEST(RlsShift, DefinedForEveryCount) {
    using namespace rlslms;
    EXPECT_EQ(ShiftRight64(-8, 2), -2);
    EXPECT_EQ(ShiftRight64(-8, -2), -32);
    EXPECT_EQ(ShiftRight64(-8, 64), -1);
    EXPECT_EQ(ShiftRight64(8, 200), 0);
    EXPECT_EQ(ShiftLeft64(3, 64), 0);
    EXPECT_EQ(ShiftLeft64(-16, -3), -2);
    EXPECT_EQ(ShiftLeft64(-1, -100), -1);
    EXPECT_EQ(ShiftLeft64(1, 63), INT64_MIN);
    EXPECT_EQ(PowerOfTwo64(-1), 0);
}

TEST(RlsLmsParams, FieldsOfModesOneAndThree) {
    CRlsLmsCoder coder;
    coder.Init(2, RlsLmsParamTable(1, 44100));
    auto bytes = WriteFields(coder, 0, true);
    FieldReader f(bytes);
    EXPECT_EQ(f.Get(1), 0u);  // pairJointStereo
    EXPECT_EQ(f.Get(1), 1u);  // paramsPresent
    EXPECT_EQ(f.Get(3), 7u);
    EXPECT_EQ(f.Get(4), 4u);  // RLS order 8
    EXPECT_EQ(f.Get(3), 3u);  // S = 5
    EXPECT_EQ(f.Get(5), 22u);
    EXPECT_EQ(f.Get(5), 16u);
    EXPECT_EQ(f.Get(5), 2u);
    EXPECT_EQ(f.Get(10), 99u);
    EXPECT_EQ(f.Get(10), 999u);
    EXPECT_EQ(f.Get(5), 22u);
    EXPECT_EQ(f.Get(5), 22u);
    EXPECT_EQ(f.Get(5), 22u);
    EXPECT_EQ(f.Get(3), 1u);

    coder.LoadParams(3, 44100);
    bytes = WriteFields(coder, 1, true);
    FieldReader g(bytes);
    EXPECT_EQ(g.Get(1), 1u);
    g.Get(1 + 3 + 4 + 3);
    EXPECT_EQ(g.Get(5), 27u);
    EXPECT_EQ(g.Get(5), 22u);
    EXPECT_EQ(g.Get(5), 11u);
    g.Get(20);
    EXPECT_EQ(g.Get(5), 5u);
    EXPECT_EQ(g.Get(5), 14u);
    EXPECT_EQ(g.Get(5), 22u);
    EXPECT_EQ(g.Get(3), 2u);

    // The fallback set has RLS order 0: no divisors are written.
    coder.SetParams(RlsLmsFallbackParams());
    bytes = WriteFields(coder, 0, true);
    EXPECT_EQ(bytes.size(), 4u);  // 2 + 3 + 4 + 3 + 5 + 5 + 3 = 25 bits
}

TEST(RlsLmsParams, ReadBackReplacesTheSet) {
    CRlsLmsCoder writer;
    writer.Init(1, RlsLmsParamTable(3, 96000));
    auto bytes = WriteFields(writer, 1, true);
    CRlsLmsCoder reader;
    reader.Init(1, RlsLmsFallbackParams());
    CBitReader r;
    r.Start(bytes.data(), bytes.size());
    int js = -1, mask = -1;
    ASSERT_EQ(reader.ReadParams(r, &js, &mask), 0);
    EXPECT_EQ(js, 1);
    EXPECT_EQ(mask, 7);
    const RlsLmsParams& p = reader.Params();
    EXPECT_EQ(p.stageCount, 5);
    EXPECT_EQ(p.stageOrder[1], 20);
    EXPECT_EQ(p.stageOrder[2], 448);
    EXPECT_EQ(p.lmsMu[4], 40);
    EXPECT_EQ(p.forgetDivisorStart, 20);
    EXPECT_EQ(p.combinerStep, 33554);

    // Forgetting divisors of 0 are read as they are; only a block whose RLS
    // stage divides by one fails (below).
    std::vector<uint8_t> bad(8, 0);
    CBitWriter w;
    w.Start(bad.data(), bad.size());
    w.WriteBits(0, 1);
    w.WriteBits(1, 1);
    w.WriteBits(3, 3);
    w.WriteBits(2, 4);
    w.WriteBits(0, 3);
    w.WriteBits(0, 10);
    w.WriteBits(0, 10);
    w.Finish();
    r.Start(bad.data(), bad.size());
    ASSERT_EQ(reader.ReadParams(r, &js, &mask), 0);
    EXPECT_EQ(reader.Params().stageOrder[1], 4);
    EXPECT_EQ(reader.Params().forgetDivisor, 0);
}

// A forgetting divisor of 0 fails exactly the blocks whose RLS stage would
// divide by it: the start divisor only after a reset, the other one without
// a reset (or after sample 300 of a reset block); with RLS order 0 neither.
TEST(RlsLmsCascade, ZeroForgettingDivisorFailsOnlyWhereItIsUsed) {
    struct Case {
        int rlsOrder;
        int16_t start, divisor;
        bool reset;
        int n;
        bool ok;
    };
    const Case cases[] = {
        {8, 0, 999, false, 400, true},  {8, 0, 999, true, 100, false}, {8, 99, 0, true, 301, true},
        {8, 99, 0, true, 302, false},   {8, 99, 0, false, 10, false},  {0, 0, 0, true, 400, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rlsOrder << " " << c.start << " " << c.divisor << " " << c.reset << " " << c.n);
        RlsLmsParams p = RlsLmsParamTable(1, 44100);
        p.stageOrder[1] = static_cast<int16_t>(c.rlsOrder);
        p.forgetDivisorStart = c.start;
        p.forgetDivisor = c.divisor;
        CRlsLmsCoder dec;
        dec.Init(1, p);
        std::vector<int32_t> residual(static_cast<size_t>(c.n));
        for (int i = 0; i < c.n; ++i)
            residual[static_cast<size_t>(i)] = (i * 37) % 201 - 100;
        EXPECT_EQ(dec.DecodeChannel(0, residual.data(), c.n, c.reset, kRlsBlockNormal), c.ok);
    }
}

// Encoder and decoder must agree sample by sample, over several blocks with
// the state running on, for every mode and rate class.
TEST(RlsLmsCascade, ChannelRoundTripEveryMode) {
    struct Case { int mode; uint32_t rate; int bits; };
    const Case cases[] = {{1, 44100, 16}, {2, 48000, 16}, {3, 44100, 16}, {3, 96000, 24}, {3, 192000, 24}, {4, 44100, 16}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        const int n = 1024;
        CRlsLmsCoder enc, dec;
        enc.Init(1, RlsLmsParamTable(c.mode, c.rate));
        dec.Init(1, RlsLmsParamTable(c.mode, c.rate));
        for (int block = 0; block < 4; ++block) {
            auto x = MakeSignal(n, c.bits, 7 + block);
            auto res = x;
            bool reset = block == 0 || block == 2;
            ASSERT_EQ(enc.EncodeChannel(0, res.data(), n, reset, c.bits), kRlsBlockNormal);
            auto out = res;
            dec.DecodeChannel(0, out.data(), n, reset, kRlsBlockNormal);
            ASSERT_EQ(out, x) << "block " << block;
            if (block == 1) {
                // A predictable signal leaves a residual much smaller than the signal.
                double ex = 0, er = 0;
                for (int i = n / 2; i < n; ++i) {
                    ex += double(x[i]) * x[i];
                    er += double(res[i]) * res[i];
                }
                EXPECT_LT(er, ex / 50);
            }
        }
    }
}

// The RLS stage alone (DPCM and RLS, no LMS stage) is a recursive least-
// squares predictor: on an autoregressive process it reaches the innovation,
// the error no predictor can remove, within a few hundred samples. A stage
// whose weights take only part of the step its matrix update assumes stays
// well above it.
TEST(RlsLmsCascade, RlsStageReachesTheInnovationOfAutoregressiveProcesses) {
    struct Case { double a1, a2, sigma; int order; };
    const Case cases[] = {
        {1.80, -0.90, 20.0, 8},   // a resonance
        {1.95, -0.97, 20.0, 12},  // a sharper one
        {0.50, 0.30, 50.0, 4},    // a low-pass process
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a1);
        RlsLmsParams p = RlsLmsParamTable(1, 44100);
        p.stageCount = 2;
        p.stageOrder[1] = int16_t(c.order);
        CRlsLmsCoder coder;
        coder.Init(1, p);
        // The samples are the running sum of the process, so that the DPCM
        // stage hands the process itself to the RLS stage.
        const int n = 4096;
        std::mt19937 rng(11);
        std::normal_distribution<double> noise(0.0, c.sigma);
        std::vector<int32_t> x(n);
        double e1 = 0, e2 = 0, sum = 0;
        for (int i = 0; i < n; ++i) {
            const double e = std::lround(c.a1 * e1 + c.a2 * e2 + noise(rng));
            sum += e;
            x[i] = int32_t(sum);
            e2 = e1;
            e1 = e;
        }
        ASSERT_EQ(coder.EncodeChannel(0, x.data(), n, true, 24), kRlsBlockNormal);
        double squares = 0;
        for (int i = 512; i < n; ++i) squares += double(x[i]) * x[i];
        EXPECT_LT(std::sqrt(squares / (n - 512)), 1.05 * c.sigma);
    }
}

TEST(RlsLmsCascade, ExtremeSignalsStayDefinedAndAgree) {
    // Full-scale square waves and a near-silent stretch before a loud onset
    // drive the normalisation shifts to their limits.
    const int n = 2048;
    std::vector<int32_t> x(n);
    for (int i = 0; i < n; ++i) {
        if (i < 1200) x[i] = (i % 7 == 0) ? 1 : 0;
        else x[i] = ((i / 3) % 2) ? 8388607 : -8388608;
    }
    for (int mode = 1; mode <= 4; ++mode) {
        CRlsLmsCoder enc, dec;
        enc.Init(1, RlsLmsParamTable(mode, 96000));
        dec.Init(1, RlsLmsParamTable(mode, 96000));
        auto res = x;
        enc.EncodeChannel(0, res.data(), n, true, 24);
        dec.DecodeChannel(0, res.data(), n, true, kRlsBlockNormal);
        EXPECT_EQ(res, x) << mode;
    }
}

TEST(RlsLmsCascade, LmsStagesFrozenForFirstSamplesAfterReset) {
    // After a reset the LMS stages stay untouched for samples n <= N / 32.
    // Blocks of 4096 (frozen up to 128) and 4128 samples (frozen up to 129)
    // of the same signal give the same residuals up to sample 129 and differ
    // later, once the longer freeze has shifted the adaptation.
    auto x = MakeSignal(4128, 16, 3);
    CRlsLmsCoder shortFreeze, longFreeze;
    shortFreeze.Init(1, RlsLmsParamTable(1, 44100));
    longFreeze.Init(1, RlsLmsParamTable(1, 44100));
    std::vector<int32_t> a(x.begin(), x.begin() + 4096), b = x;
    shortFreeze.EncodeChannel(0, a.data(), 4096, true, 16);
    longFreeze.EncodeChannel(0, b.data(), 4128, true, 16);
    for (int i = 0; i <= 129; ++i) ASSERT_EQ(a[i], b[i]) << i;
    bool differs = false;
    for (int i = 130; i < 400; ++i) differs |= a[i] != b[i];
    EXPECT_TRUE(differs);

    // Without a reset nothing is frozen: the LMS weights move at once.
    CRlsLmsCoder running;
    running.Init(1, RlsLmsParamTable(1, 44100));
    std::vector<int32_t> first(x.begin(), x.begin() + 1024);
    running.EncodeChannel(0, first.data(), 1024, true, 16);
    std::vector<int32_t> before = running.State(0).weights;
    std::vector<int32_t> few(x.begin() + 1024, x.begin() + 1028);
    running.EncodeChannel(0, few.data(), 4, false, 16);
    EXPECT_NE(running.State(0).weights, before);
}

TEST(RlsLmsPair, JointStereoDecisionsAndRoundTrip) {
    const int n = 2048;
    struct Case { const char* name; int kind; };
    const Case cases[] = {{"identical", 0}, {"independent", 1}, {"silence", 2}, {"left silent", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int32_t> a = MakeSignal(n, 16, 11), b;
        switch (c.kind) {
            case 0: b = a; break;
            case 1: b = MakeSignal(n, 16, 12, 0.031); break;
            case 2: a.assign(n, 0); b.assign(n, 0); break;
            default: a.assign(n, 0); b = MakeSignal(n, 16, 13); break;
        }
        CRlsLmsCoder enc, dec;
        enc.Init(2, RlsLmsParamTable(2, 44100));
        dec.Init(2, RlsLmsParamTable(2, 44100));
        for (int block = 0; block < 3; ++block) {
            auto ea = a, eb = b;
            int ta, tb, decision;
            bool reset = block == 0;
            enc.EncodePair(0, ea.data(), eb.data(), n, reset, 16, &ta, &tb, &decision);
            if (c.kind == 0) {
                EXPECT_EQ(decision, 1);
                EXPECT_EQ(eb, std::vector<int32_t>(n, 0));  // B coded as zeros
                EXPECT_EQ(tb, kRlsBlockZero);
            }
            if (c.kind == 1) {
                EXPECT_EQ(decision, 0);
            }
            if (c.kind == 2) {
                EXPECT_EQ(ta, kRlsBlockZero);
                EXPECT_EQ(tb, kRlsBlockZero);
                EXPECT_EQ(ea, a);
            }
            // Both non-normal means "no cascade": never produced after a cascade run.
            if (c.kind != 2) {
                EXPECT_FALSE(ta != kRlsBlockNormal && tb != kRlsBlockNormal);
            }
            // The decoder sees zero/constant blocks as their values.
            dec.DecodePair(0, ea.data(), eb.data(), n, reset, ta, tb, decision);
            ASSERT_EQ(ea, a) << block;
            ASSERT_EQ(eb, b) << block;
        }
    }
}

TEST(RlsLmsPair, StereoCascadeOnSecondPairUsesMatricesOfFirstPair) {
    // Four channels, pairs (0,1) and (2,3), both independent: decoding must
    // repeat the encoder's use of the first pair's matrices.
    const int n = 1024;
    CRlsLmsCoder enc, dec;
    enc.Init(4, RlsLmsParamTable(1, 48000));
    dec.Init(4, RlsLmsParamTable(1, 48000));
    for (int block = 0; block < 3; ++block) {
        std::vector<std::vector<int32_t>> ch;
        for (int c = 0; c < 4; ++c) ch.push_back(MakeSignal(n, 16, 100 + 4 * block + c, 0.01 + 0.007 * c));
        auto coded = ch;
        int types[4], decisions[2];
        for (int p = 0; p < 2; ++p)
            enc.EncodePair(2 * p, coded[2 * p].data(), coded[2 * p + 1].data(), n, block == 0, 16,
                                 &types[2 * p], &types[2 * p + 1], &decisions[p]);
        for (int p = 0; p < 2; ++p)
            dec.DecodePair(2 * p, coded[2 * p].data(), coded[2 * p + 1].data(), n, block == 0, types[2 * p],
                                 types[2 * p + 1], decisions[p]);
        ASSERT_EQ(coded, ch) << block;
    }
}
