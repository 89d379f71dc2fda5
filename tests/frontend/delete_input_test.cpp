// -d after a successful run: the input goes, and only after its output is
// complete. Each run below deletes its input; what it wrote must still give
// back the original file byte for byte (compressions are decoded again,
// decompressions compared), and no temporary file may stay behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "audio/container_fixtures.h"
#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

TEST(DeleteInput, SuccessfulRunsDeleteTheirInputAndKeepACompleteOutput) {
    TempDir dir;
    fixtures::WaveSpec spec;
    spec.dataBytes = 40000;
    const fixtures::Bytes wave = fixtures::Wave(spec);
    const std::string original = dir.file("original.wav");
    testsupport::WriteFileBytes(original, wave);
    ASSERT_EQ(T25("original.wav original.als", dir).exitCode, 0);
    ASSERT_EQ(T25("original.wav original.mp4", dir).exitCode, 0);

    struct Case {
        const char* args;
        const char* input;   // copied from the original of that type, then deleted
        const char* output;  // a compressed file is decoded again to check it
        bool compressed;
    };
    const Case cases[] = {
        {"-d in.wav out.als", "in.wav", "out.als", true},
        {"-d in.wav out.mp4", "in.wav", "out.mp4", true},
        {"-d -x in.als out.wav", "in.als", "out.wav", false},
        {"-d -x in.mp4 out.wav", "in.mp4", "out.wav", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string ext = fs::path(c.input).extension().string();
        fs::copy_file(dir.file("original" + ext), dir.file(c.input), fs::copy_options::overwrite_existing);
        const RunResult r = T25(c.args, dir);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_FALSE(fs::exists(dir.file(c.input)));
        std::string decoded = dir.file(c.output);
        if (c.compressed) {
            const RunResult back = T25(std::string("-x ") + c.output + " back.wav", dir);
            ASSERT_EQ(back.exitCode, 0) << back.err;
            decoded = dir.file("back.wav");
        }
        EXPECT_TRUE(testsupport::FilesEqual(original, decoded));
        EXPECT_FALSE(runfixtures::HasTempLeftovers(dir));
        fs::remove(dir.file(c.output));
        fs::remove(dir.file("back.wav"));
    }
}

}  // namespace
