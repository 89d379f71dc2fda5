// Frames longer than 32768 samples, up to the largest -n (65536): the
// stream header holds N - 1 in 16 bits, so these lengths use the field's
// top bit. Each stream must decode back to the input byte for byte both in
// scripts/als_reference_decoder.py, which reads the header on its own, and in
// tessaro25 -x: a frame length that loses its top bit on the way in or out
// breaks every such stream.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const char* kPython = "/usr/bin/python3";  // the system interpreter, not a pyenv shim

// A 16-bit stereo WAVE file of 100000 sample frames: two tones with a
// little seeded noise, so that prediction and joint stereo do real work.
fixtures::Bytes ToneWave() {
    constexpr uint32_t kFrames = 100000;
    std::vector<int32_t> samples;
    std::mt19937 rng(17);
    for (uint32_t n = 0; n < kFrames; ++n) {
        for (uint32_t c = 0; c < 2; ++c) {
            const double v = 9000.0 * std::sin(n * (0.021 + 0.004 * c)) + 3000.0 * std::sin(n * 0.173) +
                             static_cast<double>(rng() % 61) - 30.0;
            samples.push_back(static_cast<int16_t>(std::lround(v)));
        }
    }
    return fixtures::Wave(fixtures::WaveSpec{}, fixtures::PcmBytes(samples, 16));
}

TEST(FrameLength, FramesAbove32768SamplesDecodeInTheReferenceDecoder) {
    if (testsupport::Run(std::string("test -x ") + kPython).exitCode != 0)
        GTEST_SKIP() << kPython << " not available";
    TempDir dir;
    testsupport::WriteFileBytes(dir.file("in.wav"), ToneWave());
    const std::string reference = testsupport::SourceDir() + "/scripts/als_reference_decoder.py";
    // Just above 32768 (odd), a length between, and the largest with block
    // switching down to its deepest level and a unit size in every frame.
    struct Case {
        const char* options;
        uint32_t frameLength;
    };
    for (const Case& c : {Case{"-n32769", 32769}, Case{"-n40000 -a -g3", 40000}, Case{"-n65536 -g5 -r-1", 65536}}) {
        SCOPED_TRACE(c.options);
        const RunResult enc =
            testsupport::Run("'" + testsupport::Tessaro25() + "' " + c.options + " in.wav s.als", dir.path());
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        // The length asked for is the one the stream has (bytes 15-16: N - 1).
        const std::vector<uint8_t> stream = testsupport::ReadFileBytes(dir.file("s.als"));
        ASSERT_GT(stream.size(), 16u);
        EXPECT_EQ((uint32_t{stream[15]} << 8 | stream[16]) + 1, c.frameLength);
        const RunResult ref = testsupport::Run(std::string(kPython) + " '" + reference + "' s.als ref.wav", dir.path());
        EXPECT_EQ(ref.exitCode, 0) << ref.out << ref.err;
        EXPECT_NE(ref.out.find("CRC: ok"), std::string::npos) << ref.out;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("ref.wav")));
        const RunResult own = testsupport::Run("'" + testsupport::Tessaro25() + "' -x s.als own.wav", dir.path());
        EXPECT_EQ(own.exitCode, 0) << own.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("own.wav")));
    }
}

}  // namespace
