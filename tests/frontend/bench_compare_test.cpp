// A smoke run of bench/compare on a tiny data set: a plain 24-bit WAVE file
// (flac gives it back with an extensible header, so the peers' round trips
// must be compared by their samples, tessaro25's by bytes) and a 16-bit
// one, against flac, one run each, with the tessaro25 under test. The run
// must finish, write a row for every file and setting, and claim the
// picture only when it drew one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

TEST(BenchCompare, TinyDataSetAgainstFlac) {
    const std::string python = "/usr/bin/python3";  // the system interpreter, not a pyenv shim
    if (testsupport::Run("test -x " + python).exitCode != 0)
        GTEST_SKIP() << python << " not available";
    for (const char* tool : {"flac", "soxi"})
        if (!testsupport::HaveTool(tool))
            GTEST_SKIP() << tool << " not installed (apt-get install flac sox)";
    TempDir dir;
    fs::create_directory(dir.file("data"));
    fixtures::WaveSpec plain24;
    plain24.bits = 24;
    plain24.rate = 48000;
    plain24.dataBytes = 6 * 4000;
    testsupport::WriteFileBytes(dir.file("data/plain24.wav"), fixtures::Wave(plain24));
    fixtures::WaveSpec stereo16;
    stereo16.dataBytes = 4 * 4000;
    testsupport::WriteFileBytes(dir.file("data/stereo16.wav"), fixtures::Wave(stereo16));

    const RunResult r = testsupport::Run(python + " '" + testsupport::SourceDir() + "/bench/compare' data --runs 1" +
                                             " --only tessaro25,flac --out out --program '" +
                                             testsupport::Tessaro25() + "'",
                                         dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;

    // Every file (and the sum, ALL) with every setting of both tools.
    std::ifstream csv(dir.file("out/compare.csv"));
    ASSERT_TRUE(csv.good());
    std::set<std::string> rows;
    std::string line;
    std::getline(csv, line);  // the column names
    while (std::getline(csv, line)) {
        size_t end = 0;
        for (int field = 0; field < 3 && end != std::string::npos; ++field)
            end = line.find(',', end + (field > 0 ? 1 : 0));
        rows.insert(line.substr(0, end));  // file,tool,setting
    }
    for (const char* file : {"plain24.wav", "stereo16.wav", "ALL"})
        for (const char* setting : {"tessaro25,default", "tessaro25,-a -g3 -b", "tessaro25,-7", "tessaro25,-7 -p",
                                    "tessaro25,-z3 -p", "flac,-5", "flac,-8"})
            EXPECT_EQ(rows.count(std::string(file) + "," + setting), 1u) << file << " " << setting;

    // The last line names what was written: the picture only if it exists.
    if (fs::exists(dir.file("out/compare.png"))) {
        EXPECT_NE(r.out.find("wrote out/compare.csv and out/compare.png\n"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(r.out.find("compare.png"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("wrote out/compare.csv; no picture drawn"), std::string::npos) << r.out;
    }
}

}  // namespace
