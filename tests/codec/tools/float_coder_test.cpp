// Float coder: the integer float arithmetic, the factor search, and bit-exact
// round trips of float frames through an encoding and a decoding CFloat.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "audio/sample_io.h"
#include "codec/tools/float_factor.h"
#include "codec/tools/float_coder.h"

namespace {

using Frame = std::vector<std::vector<uint32_t>>;  // [channel][sample] float patterns

uint32_t Bits(float f) { return std::bit_cast<uint32_t>(f); }
float Float(uint32_t b) { return std::bit_cast<float>(b); }

struct Settings {
    int acfMode = 1;
    float gain = 0.0f;
    bool mlz = true;
};

// Decodes a frame: the integer parts `ints` become the float words in
// place (a copy of them); an empty result when the decoder refuses it.
Frame DecodeFrame(CFloat& dec, std::vector<std::vector<int32_t>> ints, const std::vector<uint8_t>& bytes,
                  bool randomAccess, size_t size = SIZE_MAX)
{
    std::vector<int32_t*> ptrs;
    for (auto& v : ints)
        ptrs.push_back(v.data());
    const int n = ints.empty() ? 0 : static_cast<int>(ints[0].size());
    if (!dec.DecodeFrame(bytes.data(), std::min(size, bytes.size()), ptrs.data(), n, randomAccess))
        return {};
    Frame out;
    for (const auto& v : ints)
        out.emplace_back(v.begin(), v.end());
    return out;
}

// An encoder and a decoder CFloat in step, frame by frame.
class FloatPipe {
public:
    FloatPipe(int channels, int frameLength)
        : enc_(std::make_unique<CFloat>(channels, frameLength, 24)),
          dec_(std::make_unique<CFloat>(channels, frameLength, 24, CFloat::Role::kDecoder)),
          channels_(channels) {}

    // Encodes one frame, decodes it and checks every sample bit for bit.
    // Returns the size of the difference data.
    uint32_t RoundTrip(const Frame& f, bool randomAccess, const Settings& s)
    {
        const int n = static_cast<int>(f[0].size());
        std::vector<std::vector<int32_t>> ints(static_cast<size_t>(channels_),
                                               std::vector<int32_t>(static_cast<size_t>(n), 0x5A5A));
        std::vector<int32_t*> ptrs;
        for (auto& v : ints)
            ptrs.push_back(v.data());
        for (int c = 0; c < channels_; ++c)
            std::copy(f[c].begin(), f[c].end(), enc_->FloatSamples()[c]);
        enc_->PrepareFrame(ptrs.data(), n, randomAccess, s.acfMode, s.gain, s.mlz);
        EXPECT_TRUE(enc_->ComputeDifferences(ptrs.data(), n));
        for (auto& v : ints)
            for (int32_t y : v)
                EXPECT_TRUE(y >= -(1 << 23) && y < (1 << 23)) << y;
        const uint32_t size = enc_->WriteDifferences(n, randomAccess, s.mlz);
        EXPECT_GT(size, 0u);
        lastBytes.assign(enc_->OutputBuffer(), enc_->OutputBuffer() + size);
        lastInts = ints;

        const Frame decoded = DecodeFrame(*dec_, ints, lastBytes, randomAccess);
        for (int c = 0; c < channels_; ++c)
            for (int i = 0; i < n; ++i)
                if (decoded[c][i] != f[c][i]) {
                    ADD_FAILURE() << "channel " << c << " sample " << i << ": got " << std::hex
                                  << decoded[c][i] << " want " << f[c][i];
                    return size;
                }
        return size;
    }

    CFloat& enc() { return *enc_; }
    CFloat& dec() { return *dec_; }
    std::vector<uint8_t> lastBytes;
    std::vector<std::vector<int32_t>> lastInts;

private:
    std::unique_ptr<CFloat> enc_, dec_;
    int channels_;
};

// ---- Signals ----

Frame Silence(int channels, int n) { return Frame(static_cast<size_t>(channels), std::vector<uint32_t>(static_cast<size_t>(n), 0)); }

// A smooth wave with noise; `quantum` > 0 rounds it to multiples of 1/quantum
// (16-bit audio stored as float: quantum 32768), `scale` multiplies the
// result exactly afterwards.
Frame Audio(int channels, int n, uint32_t seed, double quantum, float scale = 1.0f, double amp = 0.6)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.02);
    Frame f(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        for (int i = 0; i < n; ++i) {
            double v = amp * std::sin(0.013 * (i + 977 * c) * (1 + c)) + noise(rng);
            v = std::clamp(v, -1.0, 1.0 - 1.0 / 32768);
            if (quantum > 0)
                v = std::floor(v * quantum) / quantum;
            f[static_cast<size_t>(c)].push_back(Bits(static_cast<float>(v) * scale));
        }
    }
    return f;
}

Frame RandomPatterns(int channels, int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    Frame f(static_cast<size_t>(channels));
    for (auto& ch : f)
        for (int i = 0; i < n; ++i)
            ch.push_back(rng());
    return f;
}

Frame Specials(int n)
{
    const uint32_t values[] = {
        0x00000000u, 0x80000000u,                           // +0.0, -0.0
        0x7F800000u, 0xFF800000u,                           // +inf, -inf
        0x7FC00000u, 0xFFC00001u, 0x7F800001u, 0x7FBFFFFFu,  // NaNs, quiet and signalling
        0x00000001u, 0x807FFFFFu, 0x00400000u,              // denormals
        0x00800000u, 0x80800000u,                           // smallest normals
        0x7F7FFFFFu, 0xFF7FFFFFu,                           // largest finite
        Bits(1.0f), Bits(-1.0f), Bits(0.5f), Bits(1e-30f), Bits(-3.0e38f), Bits(123456.789f)};
    Frame f(2);
    for (int i = 0; i < n; ++i) {
        f[0].push_back(values[static_cast<size_t>(i) % std::size(values)]);
        f[1].push_back(values[static_cast<size_t>(i * 7 + 3) % std::size(values)]);
    }
    return f;
}

// ---- Float arithmetic ----

TEST(FloatPartsTest, MultiplicationMatchesIeeeSinglePrecision)
{
    std::mt19937 rng(17);
    std::uniform_int_distribution<int> expo(-60, 60);
    std::uniform_int_distribution<uint32_t> frac(0, 0x7FFFFF);
    int checked = 0;
    for (int i = 0; i < 200000; ++i) {
        const uint32_t a = (rng() & 0x80000000u) | (static_cast<uint32_t>(expo(rng) + 127) << 23) | frac(rng);
        const uint32_t b = (static_cast<uint32_t>(rng() % 2 + 127) << 23) | frac(rng);  // [1, 4)
        const float p = Float(a) * Float(b);
        if (!IsNormalFloat(Bits(p)))
            continue;
        uint32_t got = 0;
        ASSERT_TRUE(ComposeFloat(MultiplyFloatParts(DecomposeFloat(a), DecomposeFloat(b)), &got));
        ASSERT_EQ(got, Bits(p)) << std::hex << a << " * " << b;
        ++checked;
    }
    EXPECT_GT(checked, 100000);
    // Ties go to even: 1 + 2^-23 squared is 1 + 2^-22 + 2^-46, which rounds
    // down; (1 + 3 * 2^-23) * (1 + 2^-23) ties at bit 24 and rounds to even.
    const FloatParts one = DecomposeFloat(Bits(1.0f));
    EXPECT_EQ(MultiplyFloatParts(one, one).mantissa, 0x800000u);
    EXPECT_EQ(MultiplyFloatParts(DecomposeFloat(0x3F800000u), DecomposeFloat(0)).exponent, -127);
}

TEST(FloatPartsTest, CompositionRejectsExponentsOutsideTheFloatRange)
{
    uint32_t bits = 0xDEADBEEF;
    EXPECT_FALSE(ComposeFloat(FloatParts{0, 129, 0x800000}, &bits));
    EXPECT_FALSE(ComposeFloat(FloatParts{1, -128, 0x800000}, &bits));
    EXPECT_EQ(bits, 0xDEADBEEFu);
    ASSERT_TRUE(ComposeFloat(FloatParts{1, 0, 0xC00000}, &bits));
    EXPECT_EQ(bits, Bits(-1.5f));
    for (uint32_t b : {0u, 0x80000001u, 0x7F800000u, 0x7FC00123u, 0x3F800000u}) {
        ASSERT_TRUE(ComposeFloat(DecomposeFloat(b), &bits));
        EXPECT_EQ(bits, b);
    }
}

// ---- Factor search ----

TEST(FloatFactorTest, CommonFactorOfOddMultiplesIsFound)
{
    const uint32_t x[] = {Bits(1.5f), Bits(4.5f), Bits(7.5f), Bits(10.5f)};
    float cand[4];
    FindFactorCandidates(x, 4, cand);
    for (float c : cand)
        EXPECT_EQ(c, 1.5f);
    uint32_t q[4];
    EXPECT_TRUE(TestFactor(x, 4, 1.5f, q));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(MultiplyByFactor(q[i], DecomposeFloat(Bits(1.5f))), x[i]);
    const uint32_t noisy[] = {Bits(0.7071f), Bits(-0.1234567f), Bits(0.3333333f), Bits(0.9f)};
    EXPECT_FALSE(TestFactor(noisy, 4, 1.5f, q));

    const uint32_t none[] = {0u, 0x80000000u, 0x00000005u, 0x7F800000u};
    FindFactorCandidates(none, 4, cand);
    for (float c : cand)
        EXPECT_EQ(c, 1.0f);
}

TEST(FloatFactorTest, SimplestRatioLiesInsideTheInterval)
{
    std::mt19937 rng(8);
    std::uniform_int_distribution<uint32_t> m(0x800000u, 0xFFFFFFu);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t v = m(rng), t = m(rng);
        int64_t num, den;
        SimplestRatio(v, t, &num, &den);
        if (v == t) {
            EXPECT_EQ(num, 1);
            continue;
        }
        // (2v-1)/(2t+1) <= num/den < (2v+1)/(2t-1); the lower end itself comes
        // out when it is the last convergent of its own continued fraction.
        const __int128 lo = static_cast<__int128>(num) * (2 * int64_t{t} + 1) - static_cast<__int128>(den) * (2 * int64_t{v} - 1);
        const __int128 hi = static_cast<__int128>(den) * (2 * int64_t{v} + 1) - static_cast<__int128>(num) * (2 * int64_t{t} - 1);
        ASSERT_GE(lo, 0) << v << "/" << t << " -> " << num << "/" << den;
        ASSERT_GT(hi, 0) << v << "/" << t << " -> " << num << "/" << den;
    }
    int64_t num, den;
    SimplestRatio(0xC00000u, 0x800000u, &num, &den);  // 1.5 / 1
    EXPECT_EQ(num, 3);
    EXPECT_EQ(den, 2);
}

// ---- Round trips ----

struct Case {
    const char* name;
    Frame (*make)(int n);
};

Frame MakeSilence(int n) { return Silence(2, n); }
Frame MakeAudio16(int n) { return Audio(2, n, 1, 32768.0); }
Frame MakeAudio24(int n) { return Audio(2, n, 2, 8388608.0); }
Frame MakeScaled(int n) { return Audio(2, n, 3, 32768.0, 1.5f); }
Frame MakeScaledOdd(int n) { return Audio(2, n, 4, 32768.0, 1.2345678f, 0.3); }
Frame MakeFullFloat(int n) { return Audio(2, n, 5, 0.0); }
Frame MakeLoud(int n) { return Audio(2, n, 6, 0.0, 3.0e4f); }
Frame MakeRandom(int n) { return RandomPatterns(2, n, 7); }
Frame MakeSpecials(int n) { return Specials(n); }
// 16-bit values times a factor, the product rounded once from double
// precision: no exact common factor, but an approximate one.
Frame MakeScaledApprox(int n)
{
    Frame f = Audio(2, n, 9, 32768.0);
    for (auto& ch : f)
        for (uint32_t& w : ch)
            w = Bits(static_cast<float>(static_cast<double>(Float(w)) * 1.2345678));
    return f;
}
// Exactly 1.5 times 16-bit values, with every 50th sample a full float.
Frame MakeScaledOutliers(int n)
{
    Frame f = Audio(2, n, 10, 32768.0, 1.5f);
    const Frame g = Audio(2, n, 11, 0.0);
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < f[c].size(); i += 50)
            f[c][i] = g[c][i];
    return f;
}
Frame MakeMixed(int n)
{
    Frame f = Audio(2, n, 8, 32768.0);
    const Frame s = Specials(n);
    for (int i = 0; i < n; i += 5)
        f[0][static_cast<size_t>(i)] = s[0][static_cast<size_t>(i)];
    return f;
}

const Case kCases[] = {
    {"silence", MakeSilence},     {"audio16", MakeAudio16},   {"audio24", MakeAudio24},
    {"scaled1.5", MakeScaled},    {"scaledOdd", MakeScaledOdd}, {"fullFloat", MakeFullFloat},
    {"loud", MakeLoud},           {"random", MakeRandom},     {"specials", MakeSpecials},
    {"mixed", MakeMixed},         {"approx", MakeScaledApprox}, {"outliers", MakeScaledOutliers},
};

TEST(FloatCoderTest, EveryModeRoundTripsEverySignalBitExact)
{
    constexpr int kN = 1024;
    for (int mode = 0; mode < 8; ++mode) {
        Settings s;
        s.acfMode = mode >> 1;
        s.mlz = (mode & 1) != 0;
        s.gain = mode >= 6 ? 1.5f : 0.0f;
        for (const Case& c : kCases) {
            SCOPED_TRACE(testing::Message() << "-f" << mode << " " << c.name);
            FloatPipe pipe(2, kN);
            // Four frames, random access at frames 0 and 2, last frame short.
            for (int frame = 0; frame < 4; ++frame) {
                const int n = frame == 3 ? 333 : kN;
                Frame f = c.make(kN);
                for (auto& ch : f) {
                    std::rotate(ch.begin(), ch.begin() + frame * 100, ch.end());
                    ch.resize(static_cast<size_t>(n));
                }
                pipe.RoundTrip(f, frame % 2 == 0, s);
                if (testing::Test::HasFailure())
                    return;
            }
        }
    }
}

TEST(FloatCoderTest, SixteenBitAudioDropsTheEmptyLowBits)
{
    FloatPipe pipe(2, 2048);
    const Frame f = Audio(2, 2048, 11, 32768.0);
    const uint32_t size = pipe.RoundTrip(f, true, Settings{});
    for (int c = 0; c < 2; ++c) {
        EXPECT_EQ(pipe.enc().HighestByte(c), 0);
        EXPECT_EQ(pipe.enc().ShiftByte(c) - 127, 8);  // y = x * 2^15
    }
    // Only the side information: no part A (no zero samples) and no part B.
    EXPECT_LE(size, 2u * 3);
    for (int i = 0; i < 2048; ++i)
        EXPECT_EQ(static_cast<float>(pipe.lastInts[0][static_cast<size_t>(i)]) / 32768.0f, Float(f[0][static_cast<size_t>(i)]));
}

TEST(FloatCoderTest, SilenceNeedsNoPartAAndNegativeZeroDoes)
{
    FloatPipe pipe(1, 256);
    Frame f = Silence(1, 256);
    EXPECT_EQ(pipe.RoundTrip(f, true, Settings{}), 1u);  // useAcf and one section without parts
    f[0][17] = 0x80000000u;  // -0.0 travels as a raw float in part A
    EXPECT_GT(pipe.RoundTrip(f, false, Settings{0, 0.0f, false}), 2u + 256 * 4 - 8);
}

TEST(FloatCoderTest, ScaledAudioUsesTheCommonFactor)
{
    for (int mode : {1, 2, 3}) {
        SCOPED_TRACE(mode);
        FloatPipe pipe(2, 2048);
        Settings s{mode, 1.5f, false};
        const Frame f = Audio(2, 2048, 12, 32768.0, 1.5f);
        const uint32_t size = pipe.RoundTrip(f, true, s);
        EXPECT_EQ(pipe.enc().Acf(0), 1.5f);
        EXPECT_EQ(pipe.dec().Acf(0), 1.5f);
        EXPECT_LE(size, 2u * 6 + 1);  // factor and shift per channel, nothing else
    }
    // The factor given in hexadecimal form 0xC00000 is the float 0x3FC00000.
    FloatPipe pipe(1, 512);
    pipe.RoundTrip(Audio(1, 512, 13, 32768.0, 1.5f), true, Settings{3, Float(0x3FC00000u), true});
    EXPECT_EQ(pipe.enc().Acf(0), 1.5f);
}

TEST(FloatCoderTest, ApproximateFactorsNeedMlz)
{
    // A factor that fits all but a few samples is taken approximately (the
    // outliers become raw floats) only when MLZ is on.
    for (int mode : {1, 2}) {
        for (bool mlz : {true, false}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " mlz " << mlz);
            FloatPipe pipe(2, 2048);
            pipe.RoundTrip(MakeScaledOutliers(2048), true, Settings{mode, 0.0f, mlz});
            for (int c = 0; c < 2; ++c) {
                EXPECT_EQ(pipe.enc().AcfState(c), mlz ? 1 : 0);
                EXPECT_EQ(pipe.enc().Acf(c), mlz ? 1.5f : 0.0f);
            }
        }
    }
}

TEST(FloatCoderTest, FactorIsKeptAcrossAFrameWithoutFactors)
{
    FloatPipe pipe(2, 512);
    const Settings s{1, 0.0f, false};
    pipe.RoundTrip(Audio(2, 512, 20, 32768.0, 1.5f), true, s);
    EXPECT_EQ(pipe.dec().PrevAcf(0), 1.5f);
    // No channel uses a factor: nothing about factors is sent or read.
    pipe.RoundTrip(Audio(2, 512, 21, 32768.0), false, Settings{0, 0.0f, false});
    EXPECT_EQ(pipe.lastBytes[0] >> 7, 0);  // useAcf = 0
    EXPECT_EQ(pipe.dec().PrevAcf(0), 1.5f);
    EXPECT_EQ(pipe.enc().PrevAcf(0), 1.5f);
    // The factor comes back without being sent again.
    pipe.RoundTrip(Audio(2, 512, 22, 32768.0, 1.5f), false, s);
    EXPECT_EQ(pipe.dec().Acf(0), 1.5f);
    EXPECT_EQ(pipe.lastBytes[0], 0x80);  // useAcf = 1, acfFlag = 0, highestByte 0, ...
}

TEST(FloatCoderTest, DecodingCanStartAtARandomAccessFrame)
{
    constexpr int kN = 512;
    FloatPipe pipe(3, kN);
    std::vector<std::vector<std::vector<int32_t>>> ints;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<Frame> frames;
    for (int frame = 0; frame < 6; ++frame) {
        Frame f = Audio(3, kN, 30 + static_cast<uint32_t>(frame), frame < 3 ? 0.0 : 32768.0,
                        frame % 2 ? 1.5f : 1.0f);
        f[2] = Specials(kN)[static_cast<size_t>(frame % 2)];
        pipe.RoundTrip(f, frame % 3 == 0, Settings{1, 0.0f, true});
        frames.push_back(f);
        ints.push_back(pipe.lastInts);
        bytes.push_back(pipe.lastBytes);
    }
    // A fresh decoder starting at frame 3 (a random-access frame).
    CFloat dec(3, kN, 24, CFloat::Role::kDecoder);
    for (size_t frame = 3; frame < 6; ++frame)
        ASSERT_EQ(DecodeFrame(dec, ints[frame], bytes[frame], frame == 3), frames[frame]) << frame;
}

TEST(FloatCoderTest, ManyChannelsRoundTrip)
{
    constexpr int kC = 7, kN = 300;
    FloatPipe pipe(kC, kN);
    Frame f(kC);
    const Frame a = Audio(kC, kN, 40, 32768.0, 1.5f);
    const Frame b = Audio(kC, kN, 41, 0.0);
    const Frame r = RandomPatterns(kC, kN, 42);
    for (int c = 0; c < kC; ++c)
        f[static_cast<size_t>(c)] = c % 3 == 0 ? a[static_cast<size_t>(c)] : c % 3 == 1 ? b[static_cast<size_t>(c)] : r[static_cast<size_t>(c)];
    for (int mode = 0; mode < 8; ++mode)
        pipe.RoundTrip(f, mode == 0, Settings{mode >> 1, -2.0f, (mode & 1) != 0});
}

// The decoder writes float words as 32-bit samples of the file's byte order.
TEST(FloatCoderTest, OutputBytesFollowTheFileByteOrder)
{
    const int32_t words[2][2] = {{0x11223344, 0x55667788}, {static_cast<int32_t>(0x99AABBCCu),
                                                           static_cast<int32_t>(0xDDEEFF00u)}};
    const int32_t* channels[2] = {words[0], words[1]};
    uint8_t out[16];
    WriteSamples(channels, 2, 2, 32, 0, out, nullptr);
    const uint8_t le[16] = {0x44, 0x33, 0x22, 0x11, 0xCC, 0xBB, 0xAA, 0x99,
                            0x88, 0x77, 0x66, 0x55, 0x00, 0xFF, 0xEE, 0xDD};
    EXPECT_EQ(std::memcmp(out, le, 16), 0);
    WriteSamples(channels, 2, 2, 32, 1, out, nullptr);
    const uint8_t be[16] = {0x11, 0x22, 0x33, 0x44, 0x99, 0xAA, 0xBB, 0xCC,
                            0x55, 0x66, 0x77, 0x88, 0xDD, 0xEE, 0xFF, 0x00};
    EXPECT_EQ(std::memcmp(out, be, 16), 0);
}

TEST(FloatCoderTest, ChannelPermutationIsAppliedAndUndone)
{
    CFloat f(3, 1, 24);
    for (int c = 0; c < 3; ++c)
        f.FloatSamples()[c][0] = static_cast<uint32_t>(c);
    const uint32_t order[] = {2, 0, 1};
    ASSERT_TRUE(f.PermuteChannels(order, 3, false));
    EXPECT_EQ(f.FloatSamples(0)[0], 2u);
    EXPECT_EQ(f.FloatSamples(1)[0], 0u);
    EXPECT_EQ(f.FloatSamples(2)[0], 1u);
    ASSERT_TRUE(f.PermuteChannels(order, 3, true));
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(f.FloatSamples(c)[0], static_cast<uint32_t>(c));
    const uint32_t repeated[] = {0, 0, 1}, outside[] = {0, 1, 3};
    EXPECT_FALSE(f.PermuteChannels(repeated, 3, false));
    EXPECT_FALSE(f.PermuteChannels(outside, 3, false));
    EXPECT_FALSE(f.PermuteChannels(order, 2, false));
}

// ---- Invalid streams ----

TEST(FloatCoderTest, DamagedDifferenceDataFailsTheFrameCleanly)
{
    constexpr int kN = 1024;
    FloatPipe pipe(2, kN);
    Frame f = Specials(kN);  // many zero samples: a compressed part A
    const Frame a = Audio(1, kN, 50, 0.0);
    f[1] = a[0];
    pipe.RoundTrip(f, true, Settings{1, 0.0f, true});
    const std::vector<uint8_t> good = pipe.lastBytes;
    const auto ints = pipe.lastInts;

    // Truncated: the compressed block ends early.
    {
        CFloat dec(2, kN, 24, CFloat::Role::kDecoder);
        EXPECT_TRUE(DecodeFrame(dec, ints, good, true, 20).empty());
        const FatalStreamError& fatal = dec.FatalError();
        EXPECT_EQ(fatal.message.rfind(" ERR(", 0), 0u) << fatal.message;
        EXPECT_NE(fatal.message.find(",4"), std::string::npos) << fatal.message;
        EXPECT_EQ(fatal.stream, MessageStream::kStdout);
    }
    // Random damage: never a crash or an access outside the buffers.
    std::mt19937 rng(51);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bad = good;
        for (int k = 0; k < 1 + round % 4; ++k)
            bad[rng() % bad.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        bad.resize(bad.size() - rng() % 3);
        CFloat dec(2, kN, 24, CFloat::Role::kDecoder);
        DecodeFrame(dec, ints, bad, true);
    }
    // Integer parts far outside 24 bits with the stream's differences.
    CFloat dec(2, kN, 24, CFloat::Role::kDecoder);
    const std::vector<int32_t> huge(kN, std::numeric_limits<int32_t>::min());
    DecodeFrame(dec, {huge, huge}, good, true);
}

TEST(FloatCoderTest, ExponentOverflowIsRejected)
{
    // Shift byte 0 (shift -127) on a small integer part leaves the float
    // range: the reconstruction fails instead of inventing a value.
    CFloat dec(1, 1, 24, CFloat::Role::kDecoder);
    int32_t y = 1;  // c = 2^-23
    int32_t* p = &y;
    // useAcf 0 | highestByte 00 | shiftChanged 1 | partA 0 | shiftByte 0 | pad
    const uint8_t data[] = {0x10, 0x00};
    EXPECT_FALSE(dec.DecodeFrame(data, sizeof data, &p, 1, true));
    EXPECT_EQ(dec.ShiftByte(0), 0);
}

}  // namespace
