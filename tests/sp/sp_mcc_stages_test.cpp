// Multi-channel streams whose channels carry more than one stage entry:
// tessaro25 decodes them, tessaro25sp (one stage per channel) refuses them as
// outside its profile; a one-stage stream decodes with both programs.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "codec/mcc_stage_stream.h"
#include "test_support.h"

namespace {

TEST(SimpleProfileMcc, MoreThanOneStageIsOutsideTheProfile) {
    testsupport::TempDir dir;
    const std::string wav = dir.file("in.wav"), out = dir.file("out.wav");
    for (const int stages : {1, 2, 5}) {
        const std::string als = dir.file("s" + std::to_string(stages) + ".als");
        ASSERT_TRUE(mccstream::WriteStageStream(wav, als, mccstream::SlaveStages(stages)));
        const auto full = testsupport::Run("'" + testsupport::Tessaro25() + "' -x '" + als + "' '" + out + "'");
        EXPECT_EQ(full.exitCode, 0) << stages << full.err;
        EXPECT_TRUE(testsupport::FilesEqual(wav, out)) << stages;
        std::remove(out.c_str());
        const auto sp = testsupport::Run("'" + testsupport::Tessaro25sp() + "' -x '" + als + "' '" + out + "'");
        if (stages == 1) {
            EXPECT_EQ(sp.exitCode, 0) << sp.err;
            EXPECT_TRUE(testsupport::FilesEqual(wav, out));
        } else {
            EXPECT_EQ(sp.exitCode, 2) << stages;
            EXPECT_FALSE(testsupport::FilesEqual(wav, out)) << stages;
        }
        std::remove(out.c_str());
    }
}

}  // namespace
