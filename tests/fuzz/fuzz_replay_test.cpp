// Replays the committed seed corpora and the crash reproducers of the fuzz
// targets through their entry functions, so that every input a fuzzer ever
// stumbled on stays covered by the ordinary test run (and by its sanitizer
// build), and holds each input to the outcome it must have.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_entries.h"
#include "test_support.h"

namespace fuzzentry {
// Test names and messages show the target's name and the outcome's.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
void PrintTo(Outcome outcome, std::ostream* out) { *out << OutcomeName(outcome); }
}  // namespace fuzzentry

namespace {

namespace fs = std::filesystem;
using fuzzentry::Outcome;

fs::path FuzzRoot() { return fs::path(testsupport::SourceDir()) / "tests" / "fuzz"; }

std::vector<fs::path> FilesIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

Outcome Replay(const fuzzentry::Target& target, const fs::path& file)
{
    const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file.string());
    return target.entry(bytes.data(), bytes.size());
}

std::string TargetName(const ::testing::TestParamInfo<fuzzentry::Target>& info)
{
    return info.param.name;
}

#if TESSARO_SIMPLE_PROFILE
// What the simple-profile build must make of a seed, as the full program
// tells it: float audio files and streams that conform to no level of the
// simple profile are refused (not taken and then failed), everything else is
// accepted as in the full build.
Outcome SimpleProfileOutcome(const fuzzentry::Target& target, const fs::path& seed)
{
    testsupport::TempDir dir;
    const std::string program = "'" + testsupport::Tessaro25() + "' ";
    if (std::string(target.name) == "analyse") {
        const testsupport::RunResult info = testsupport::Run(program + "-I '" + seed.string() + "'", dir.path());
        return info.out.find("Sample type   : float") != std::string::npos ? Outcome::kRefused : Outcome::kAccepted;
    }
    const testsupport::RunResult decoded =
        testsupport::Run(program + "-v -x '" + seed.string() + "' out.bin", dir.path());
    return decoded.out.find("Conformant Profiles    : <none>") != std::string::npos ? Outcome::kRefused
                                                                                      : Outcome::kAccepted;
}
#endif

class FuzzReplay : public ::testing::TestWithParam<fuzzentry::Target> {};

// The seeds are valid inputs made from the encoder's own output (make_seeds.sh,
// seed_writer.cpp): each must be parsed and decoded to the end, so a parser
// that starts refusing or failing on what the encoder writes fails here. In
// the simple-profile build, the seeds beyond the profile must be refused up
// front and the others accepted.
TEST_P(FuzzReplay, SeedsAreAccepted)
{
    const fuzzentry::Target& target = GetParam();
    const std::vector<fs::path> seeds = FilesIn(FuzzRoot() / "corpus" / target.name);
    ASSERT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    for (const fs::path& file : seeds) {
        SCOPED_TRACE(file.string());
#if TESSARO_SIMPLE_PROFILE
        const Outcome expected = SimpleProfileOutcome(target, file);
#else
        const Outcome expected = Outcome::kAccepted;
#endif
        EXPECT_EQ(Replay(target, file), expected);
    }
    // The fuzzers' RSS limit holds for the replay as well (the peak of the
    // whole test program so far).
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss / 1024, fuzzentry::kFuzzRssLimitMb);
}

// Empty input and up to 16 bytes of ones are no audio file, stream, MP4
// file or complete code block: no target may accept them (nor read past
// them, which the sanitizer build checks).
TEST_P(FuzzReplay, EmptyAndTinyInputsAreNotAccepted)
{
    const fuzzentry::Target& target = GetParam();
    const uint8_t bytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t n = 0; n <= sizeof bytes; ++n)
        EXPECT_NE(target.entry(bytes, n), Outcome::kAccepted) << n << " bytes";
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzReplay, ::testing::ValuesIn(fuzzentry::kTargets), TargetName);

// The targets with crash reproducers under tests/fuzz/regressions/ in this
// build.
std::vector<fuzzentry::Target> TargetsWithRegressions()
{
    std::vector<fuzzentry::Target> targets;
    for (const fuzzentry::Target& target : fuzzentry::kTargets)
        if (!FilesIn(FuzzRoot() / "regressions" / target.name).empty())
            targets.push_back(target);
    return targets;
}

class FuzzRegressions : public ::testing::TestWithParam<fuzzentry::Target> {};

// Each reproducer is a damaged input that once crashed a parser, ended the
// process or made it allocate gigabytes: it must now be refused or fail
// cleanly. Those named fatal_* reach a fatal stream error of a coding tool
// (one that prints and ends the program outside tests); the entry functions
// intercept it, and the error must be raised: a tool that stopped noticing
// the damage fails here. The simple-profile build refuses their streams at
// the header, before any tool runs.
TEST_P(FuzzRegressions, DamagedInputsAreNotAccepted)
{
    const fuzzentry::Target& target = GetParam();
    for (const fs::path& file : FilesIn(FuzzRoot() / "regressions" / target.name)) {
        SCOPED_TRACE(file.string());
        const unsigned long before = fuzzentry::InterceptedFatalErrors();
        EXPECT_NE(Replay(target, file), Outcome::kAccepted);
        const bool fatal = file.filename().string().rfind("fatal_", 0) == 0;
        EXPECT_EQ(fuzzentry::InterceptedFatalErrors() > before, fatal && !TESSARO_SIMPLE_PROFILE);
    }
}

INSTANTIATE_TEST_SUITE_P(Reproducers, FuzzRegressions, ::testing::ValuesIn(TargetsWithRegressions()), TargetName);

}  // namespace
