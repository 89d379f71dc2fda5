// Encoder and decoder together: byte-exact round trips of whole files across
// the decoding paths (pairs, block switching, random access placements,
// low-bit shifts, widths and byte orders), and the CRC and damage reports on
// streams altered after encoding.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "audio/audio_format.h"
#include "codec/decoder/als_decoder.h"
#include "codec/encoder/als_encoder.h"
#include "codec/enc_fixtures.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A WAVE file of tonal material with noise, `shift` empty low bits, and a
// chunk after the data (the trailer).
Bytes MakeWave(uint16_t channels, uint16_t bits, uint32_t frames, uint32_t seed, unsigned shift = 0,
               uint32_t rate = 44100)
{
    std::mt19937 rng(seed);
    std::vector<int32_t> samples;
    const double full = std::ldexp(1.0, bits - 1) - 1;
    for (uint32_t n = 0; n < frames; ++n)
        for (uint16_t c = 0; c < channels; ++c) {
            const double t = n + 1000.0 * c;
            double v = 0.5 * std::sin(t * 0.013 * (c + 1)) + 0.2 * std::sin(t * 0.171) +
                       0.05 * (static_cast<double>(rng() % 2001) / 1000.0 - 1.0);
            if (n % 5000 < 300)
                v = 0;  // silent stretches give zero blocks
            int64_t s = static_cast<int64_t>(v * full);
            s = (s >> shift) * (int64_t(1) << shift);
            samples.push_back(static_cast<int32_t>(s));
        }
    fixtures::WaveSpec spec;
    spec.channels = channels;
    spec.rate = rate;
    spec.bits = bits;
    spec.padOddData = true;
    spec.after = fixtures::Chunk("LIST", {'a', 'b', 'c', 'd'});
    return fixtures::Wave(spec, fixtures::PcmBytes(samples, bits));
}

using encfix::DecodeFile;
using encfix::DecodeReport;
using encfix::EncoderSetup;

}  // namespace

TEST(DecRoundTrip, ByteExactAcrossDecodingPaths)
{
    struct Case {
        const char* name;
        uint16_t channels, bits;
        uint32_t frames;
        unsigned shift;
        EncoderSetup settings;
    };
    const Case cases[] = {
        {"default stereo", 2, 16, 20000, 0, [](EncoderConfig&, auto&) {}},
        {"adaptive order 32, block switching 3", 2, 16, 20000, 0,
         [](EncoderConfig& e, auto&) {
             e.adaptiveOrder = true;
             e.predictionOrder = 32;
             e.blockSwitchLevel = 3;
         }},
        {"block switching 5, joint stereo off", 2, 16, 9000, 0,
         [](EncoderConfig& e, auto&) { e.blockSwitchLevel = 5; e.jointStereo = false; e.frameLength = 4096; }},
        {"level 4, random access every frame in frames", 3, 24, 12000, 0,
         [](EncoderConfig& e, auto&) {
             e.blockSwitchLevel = 4;
             e.randomAccess = -1;
             e.raPlacement = RandomAccessPlacement::kInFrames;
         }},
        {"random access, sizes in the header", 2, 16, 30000, 0,
         [](EncoderConfig& e, auto&) {
             e.randomAccess = 2;
             e.raPlacement = RandomAccessPlacement::kInHeader;
             e.adaptiveOrder = true;
         }},
        {"random access, sizes nowhere", 1, 8, 7000, 0,
         [](EncoderConfig& e, auto&) { e.randomAccess = 1; e.raPlacement = RandomAccessPlacement::kNowhere; }},
        {"empty low bits, high order", 2, 24, 8000, 5,
         [](EncoderConfig& e, auto&) { e.emptyLsbCheck = true; e.adaptiveOrder = true; e.predictionOrder = 100; }},
        {"32-bit, no CRC, odd frame length", 2, 32, 5000, 0,
         [](EncoderConfig& e, auto&) { e.crc = false; e.frameLength = 1001; }},
        {"order 0", 1, 16, 3000, 0, [](EncoderConfig& e, auto&) { e.predictionOrder = 0; }},
        {"channel order", 4, 16, 5000, 0,
         [](EncoderConfig& e, auto&) { e.channelOrder = {2, 0, 3, 1}; e.jointStereo = true; }},
    };
    testsupport::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string wav = dir.file("in.wav"), als = dir.file("s.als"), out = dir.file("out.wav");
        testsupport::WriteFileBytes(wav, MakeWave(c.channels, c.bits, c.frames, 42, c.shift));
        ASSERT_EQ(encfix::EncodeWith(wav, als, c.settings), 0);
        DecodeReport d;
        DecodeFile(als, out, &d);
        ASSERT_EQ(d.header, DecoderStatus::kOk);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(testsupport::FilesEqual(wav, out));
    }
}

// A flipped bit inside the frames of a stream without random access is
// found: as a CRC failure when the stream still parses, or as a damaged
// frame; never as success.
TEST(DecRoundTrip, AlteredStreamsAreReported)
{
    testsupport::TempDir dir;
    const std::string wav = dir.file("in.wav"), als = dir.file("s.als");
    testsupport::WriteFileBytes(wav, MakeWave(2, 16, 20000, 9));
    ASSERT_EQ(encfix::EncodeWith(wav, als, [](EncoderConfig&, auto&) {}), 0);
    const Bytes stream = testsupport::ReadFileBytes(als);
    // The frames start after the header part: 30 header bytes, the stored
    // WAVE header (44) and trailer (12) and the CRC.
    const size_t firstFrame = 30 + 44 + 12 + 4;
    ASSERT_GT(stream.size(), firstFrame + 1000);
    int crcFailures = 0, damaged = 0;
    std::mt19937 rng(3);
    for (int trial = 0; trial < 40; ++trial) {
        Bytes altered = stream;
        const size_t at = firstFrame + rng() % (stream.size() - firstFrame);
        altered[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
        testsupport::WriteFileBytes(als, altered);
        DecodeReport d;
        DecodeFile(als, dir.file("out.wav"), &d);
        ASSERT_EQ(d.header, DecoderStatus::kOk);
        ASSERT_NE(d.result, 0) << "byte " << at;
        if (d.result == 1)
            ++crcFailures;
        else if (d.result == int(DecoderStatus::kDamaged))
            ++damaged;
        else
            ADD_FAILURE() << "unexpected result " << d.result;
    }
    EXPECT_GT(crcFailures, 0);
    // The stored CRC itself altered: the samples are right, the check fails.
    Bytes altered = stream;
    altered[firstFrame - 1] ^= 0x10;
    testsupport::WriteFileBytes(als, altered);
    const std::string out = dir.file("out.wav");
    EXPECT_EQ(DecodeFile(als, out), 1);
    EXPECT_TRUE(testsupport::FilesEqual(wav, out));
}

// Decoding through a truncated stream stops at the frame the file ends in.
TEST(DecRoundTrip, TruncatedStreamNamesTheFrame)
{
    testsupport::TempDir dir;
    const std::string wav = dir.file("in.wav"), als = dir.file("s.als");
    testsupport::WriteFileBytes(wav, MakeWave(2, 16, 2048 * 6, 5));
    ASSERT_EQ(encfix::EncodeWith(wav, als, [](EncoderConfig& e, auto&) { e.frameLength = 2048; }), 0);
    Bytes stream = testsupport::ReadFileBytes(als);
    stream.resize(stream.size() - 200);
    testsupport::WriteFileBytes(als, stream);
    const std::string out = dir.file("out.wav");
    DecodeReport d;
    DecodeFile(als, out, &d);
    EXPECT_EQ(d.result, int(DecoderStatus::kDamaged));
    EXPECT_EQ(d.damagedFrame, 6);
    // Five whole frames were written after the stored header.
    EXPECT_EQ(testsupport::ReadFileBytes(out).size(), 44u + 5 * 2048 * 4);
}

// Streams damaged at random (overwritten bytes, cut at any point) decode to
// a result or a damage report, never out of bounds (checked by the sanitizer
// build) and never as a write failure. The streams carry a CRC, so damage
// shows: a cut stream lacks the end of its last frame and must fail as
// damaged; an overwritten one may decode as exact only where the bytes hit
// carry nothing the samples depend on (padding bits, random-access unit
// sizes), so its output must then be the input.
TEST(DecRoundTrip, RandomlyDamagedStreamsAreHandled)
{
    testsupport::TempDir dir;
    const std::string wav = dir.file("in.wav");
    testsupport::WriteFileBytes(wav, MakeWave(2, 16, 3000, 21));
    const EncoderSetup variants[] = {
        [](EncoderConfig& e, auto&) { e.frameLength = 512; },
        [](EncoderConfig& e, auto&) {
            e.frameLength = 512;
            e.blockSwitchLevel = 5;
            e.adaptiveOrder = true;
            e.predictionOrder = 40;
            e.randomAccess = -1;
            e.emptyLsbCheck = true;
        },
    };
    std::mt19937 rng(77);
    for (const EncoderSetup& settings : variants) {
        const std::string als = dir.file("s.als");
        ASSERT_EQ(encfix::EncodeWith(wav, als, settings), 0);
        const Bytes stream = testsupport::ReadFileBytes(als);
        const size_t firstFrame = 30 + 44 + 12 + 4;
        for (int trial = 0; trial < 120; ++trial) {
            Bytes altered = stream;
            const bool cut = trial % 4 == 3;
            if (cut) {
                altered.resize(firstFrame + rng() % (stream.size() - firstFrame));
            } else {
                const size_t at = firstFrame + rng() % (stream.size() - firstFrame);
                const size_t len = 1 + rng() % 8;
                for (size_t i = at; i < std::min(at + len, altered.size()); ++i)
                    altered[i] = static_cast<uint8_t>(rng());
            }
            const std::string bad = dir.file("bad.als"), out = dir.file("out.wav");
            testsupport::WriteFileBytes(bad, altered);
            DecodeReport d;
            DecodeFile(bad, out, &d);
            ASSERT_EQ(d.header, DecoderStatus::kOk);
            SCOPED_TRACE("trial " + std::to_string(trial));
            if (cut) {
                EXPECT_EQ(d.result, int(DecoderStatus::kDamaged))
                    << "cut to " << altered.size() << " of " << stream.size();
            } else if (d.result == 0) {
                EXPECT_TRUE(testsupport::FilesEqual(wav, out)) << "damage decoded as exact with other samples";
            } else {
                EXPECT_TRUE(d.result == 1 || d.result == int(DecoderStatus::kDamaged)) << d.result;
            }
        }
    }
}
