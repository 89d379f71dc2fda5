// tessaro25sp end to end: round trip with the check, its -7 frame length,
// its temporary-file prefix, and the refusal of streams beyond the simple
// profile and of float input.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The program runs inside the test's directory, so plain file names in the arguments and in the
// expected messages refer to files there.
testsupport::RunResult RunProg(const std::string& program, const std::string& args, const testsupport::TempDir& dir) {
    return testsupport::Run("'" + program + "' " + args, dir.path());
}

// 16-bit stereo WAVE at 44100 Hz with a deterministic ramp-and-wrap signal
// (float: 32-bit stereo of the constant 0.25).
void WriteWave(const std::string& path, int frames, bool isFloat = false) {
    fixtures::WaveSpec spec;
    spec.tag = isFloat ? 3 : 1;
    spec.bits = isFloat ? 32 : 16;
    std::vector<int32_t> samples;
    // Two values per frame, interleaved. The integer signal climbs by 37 and wraps below 5000: n =
    // 135 gives 4995 and n = 136 gives 32. 0x3E800000 is the bit pattern of 0.25f.
    for (int n = 0; n < frames * 2; ++n) {
        samples.push_back(isFloat ? 0x3E800000 : (n * 37) % 5000);
    }
    testsupport::WriteFileBytes(path, fixtures::Wave(spec, fixtures::PcmBytes(samples, spec.bits)));
}

// Returns the text between the label and the end of its line. The 16 is the length of the label,
// spaces included, and must change with it. A report without the label yields a marker that no
// expected length equals.
std::string FrameLength(const std::string& report) {
    const size_t at = report.find("Frame Length  : ");
    return at == std::string::npos ? "<missing>" : report.substr(at + 16, report.find('\n', at) - at - 16);
}

TEST(SimpleProfileRuns, RoundTripCheckAndOptimumFrameLength) {
    testsupport::TempDir dir;
    WriteWave(dir.file("in.wav"), 9000);
    // This file occupies a name with the temporary-file prefix before the run. The encoder must
    // leave its single byte 9 untouched.
    testsupport::WriteFileBytes(dir.file("tessaro25sp.$$$"), {9});
    testsupport::RunResult enc = RunProg(testsupport::Tessaro25sp(), "-v -c -7 in.wav", dir);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_NE(enc.out.find("Check for accurate decoding... Ok!"), std::string::npos);
    EXPECT_EQ(testsupport::ReadFileBytes(dir.file("tessaro25sp.$$$")), std::vector<uint8_t>{9});
    // Exactly one such file may remain, the one planted above; a second would be a temporary left
    // behind by the run.
    int temps = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        temps += e.path().extension() == ".$$$" ? 1 : 0;
    }
    EXPECT_EQ(temps, 1);

    testsupport::RunResult info = RunProg(testsupport::Tessaro25sp(), "-x -I in.als", dir);
    EXPECT_EQ(FrameLength(info.out), "4096");
    EXPECT_NE(info.out.find("Pred. Order   : 15 (max)"), std::string::npos);
    EXPECT_NE(info.out.find("BS Level      : 3"), std::string::npos);
    // Decoding in.als writes in.wav, so the original has to move away first. Otherwise the
    // decoder's output would replace it and there would be nothing left to compare against.
    fs::rename(dir.file("in.wav"), dir.file("orig.wav"));
    ASSERT_EQ(RunProg(testsupport::Tessaro25sp(), "-x in.als", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("orig.wav"), dir.file("in.wav")));
}

TEST(SimpleProfileRuns, RefusesWhatTheProfileExcludes) {
    testsupport::TempDir dir;
    WriteWave(dir.file("in.wav"), 9000);
    // A stream of the full program with N = 8192 is beyond the simple profile.
    ASSERT_EQ(RunProg(testsupport::Tessaro25(), "-n8192 in.wav big.als", dir).exitCode, 0);
    // The refusal must come with exit code 2, the exact message and no output file, so a partly
    // written big.wav would also fail the test.
    testsupport::RunResult big = RunProg(testsupport::Tessaro25sp(), "-x big.als", dir);
    EXPECT_EQ(big.exitCode, 2);
    EXPECT_EQ(big.err, "\nERROR: big.als is not a valid ALS file!\n");
    EXPECT_FALSE(fs::exists(dir.file("big.wav")));

    // Float input is refused when encoding, with the same exit code as a bad stream but a message
    // of its own.
    WriteWave(dir.file("float.wav"), 100, true);
    testsupport::RunResult flt = RunProg(testsupport::Tessaro25sp(), "float.wav", dir);
    EXPECT_EQ(flt.exitCode, 2);
    EXPECT_EQ(flt.err, "\nFile type of float.wav is not supported!\n");
}

}  // namespace
