// Compression itself: fixed inputs encoded with the main presets must stay
// within a small margin of the size they have today. A fault in prediction,
// entropy coding or sample conversion that still round-trips (and so passes
// every lossless test) but codes worse fails here. Each bound is today's
// size plus about 1%; a deliberate improvement may lower it, a regression
// must not raise it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

// A 24-bit stereo AIFF file (big-endian samples) of 48000 sample frames at
// 44.1 kHz: a decaying chord at about -12 dBFS with seeded noise around
// 2^-14 of full scale, half of its samples negative.
fixtures::Bytes Aiff24() {
    constexpr uint32_t kFrames = 48000;
    fixtures::AiffSpec spec;
    spec.frames = kFrames;
    spec.sampleSize = 24;
    fixtures::Bytes aiff = fixtures::Aiff(spec);
    const size_t data = aiff.size() - size_t(kFrames) * 2 * 3;
    std::mt19937 rng(24);
    std::normal_distribution<double> noise(0.0, 512.0);
    for (uint32_t n = 0; n < kFrames; ++n) {
        const double decay = std::exp(-1.5 * n / kFrames);
        for (uint32_t c = 0; c < 2; ++c) {
            const double chord = std::sin(n * 0.0627 + c) + 0.5 * std::sin(n * 0.0791) + 0.25 * std::sin(n * 0.0939 * (c + 1));
            const auto v = static_cast<uint32_t>(static_cast<int32_t>(std::lround(1.2e6 * decay * chord + noise(rng))));
            const size_t at = data + 6 * size_t(n) + 3 * c;
            aiff[at] = static_cast<uint8_t>(v >> 16);
            aiff[at + 1] = static_cast<uint8_t>(v >> 8);
            aiff[at + 2] = static_cast<uint8_t>(v);
        }
    }
    return aiff;
}

TEST(CompressionSize, FixedInputsStayWithinTheirBounds) {
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    testsupport::WriteFileBytes(dir.file("chord24.aif"), Aiff24());
    struct Case {
        std::string input;
        const char* options;
        uintmax_t maxBytes;  // today's size plus the margin
    };
    const Case cases[] = {
        {piano, "", 113000},                    // 111967 bytes today (of 496036)
        {piano, "-7", 98200},                   // 97186
        {dir.file("chord24.aif"), "", 148100},  // 146609 (of 288000 sample bytes)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input + " [" + c.options + "]");
        const RunResult enc =
            testsupport::Run("'" + testsupport::Tessaro25() + "' " + c.options + " '" + c.input + "' s.als", dir.path());
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        const uintmax_t size = std::filesystem::file_size(dir.file("s.als"));
        EXPECT_LE(size, c.maxBytes);
        const RunResult dec = testsupport::Run("'" + testsupport::Tessaro25() + "' -x s.als back", dir.path());
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_TRUE(testsupport::FilesEqual(c.input, dir.file("back")));
    }
}

}  // namespace
