// Replays the committed seed corpora and the crash reproducers of the fuzz
// targets through their entry functions, so that every input a fuzzer ever
// stumbled on stays covered by the ordinary test run (and by its sanitizer
// build).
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
// Test names and messages show the target's name.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace fuzzentry

namespace {

namespace fs = std::filesystem;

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

class FuzzReplay : public ::testing::TestWithParam<fuzzentry::Target> {};

TEST_P(FuzzReplay, SeedCorpusAndRegressionsRunCleanly)
{
    const fuzzentry::Target& target = GetParam();
    const fs::path root = fs::path(testsupport::SourceDir()) / "tests" / "fuzz";
    const std::vector<fs::path> seeds = FilesIn(root / "corpus" / target.name);
    const std::vector<fs::path> regressions = FilesIn(root / "regressions" / target.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << target.name;
    for (const auto* list : {&seeds, &regressions}) {
        for (const fs::path& file : *list) {
            SCOPED_TRACE(file.string());
            const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file.string());
            EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0);
        }
    }
    // The fuzzers' RSS limit holds for the replay as well (the peak of the
    // whole test program so far).
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss / 1024, fuzzentry::kFuzzRssLimitMb);
}

TEST_P(FuzzReplay, EmptyAndTinyInputsRunCleanly)
{
    const fuzzentry::Target& target = GetParam();
    const uint8_t bytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (size_t n = 0; n <= sizeof bytes; ++n)
        EXPECT_EQ(target.entry(bytes, n), 0);
}

// Reproducers named fatal_* reach a fatal stream error of a coding tool
// (one that prints and ends the program outside tests): the entry functions
// intercept it and return.
TEST_P(FuzzReplay, FatalStreamErrorsAreInterceptedNotExits)
{
#if TESSARO_SIMPLE_PROFILE
    GTEST_SKIP() << "the reproducers use tools or formats outside the simple profile";
#endif
    const fuzzentry::Target& target = GetParam();
    const fs::path root = fs::path(testsupport::SourceDir()) / "tests" / "fuzz";
    for (const fs::path& file : FilesIn(root / "regressions" / target.name)) {
        if (file.filename().string().rfind("fatal_", 0) != 0)
            continue;
        SCOPED_TRACE(file.string());
        const std::vector<uint8_t> bytes = testsupport::ReadFileBytes(file.string());
        const unsigned long before = fuzzentry::InterceptedFatalErrors();
        EXPECT_EQ(target.entry(bytes.data(), bytes.size()), 0);
        EXPECT_GT(fuzzentry::InterceptedFatalErrors(), before);
    }
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FuzzReplay, ::testing::ValuesIn(fuzzentry::kTargets),
                         [](const ::testing::TestParamInfo<fuzzentry::Target>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
