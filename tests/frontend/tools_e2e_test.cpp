// The RLS-LMS and multi-channel options of tessaro25 end to end: streams made
// by the program with -z#, -s# and -t# (also beside -7, -p, -r# and the
// check after encoding) decode to the input file, the -I report shows the
// tools, and -z# values without a parameter set are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

TEST(ToolsEndToEnd, RlsLmsAndMccStreamsDecodeToTheInput) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    ASSERT_EQ(testsupport::Run("sox '" + piano + "' st.wav trim 0.5 0.25", dir.path()).exitCode, 0);
    ASSERT_EQ(testsupport::Run("sox -n -r 48000 -b 24 -c 6 six.wav synth 0.1 sine 300 sine 440 pinknoise "
                               "sine 500 brownnoise sine 700 vol 0.5",
                               dir.path())
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run("sox st.wav -c 1 mono.aiff remix 1", dir.path()).exitCode, 0);
    struct Case {
        const char* options;
        const char* file;
        const char* report;  // a line the -I report of the stream shows
    };
    const Case cases[] = {
        {"-z1 -c", "st.wav", "Joint Stereo  : yes"},
        {"-z2 -i -p -r1", "st.wav", "Joint Stereo  : no"},
        {"-z3", "mono.aiff", "Channels      : 1 ch"},
        {"-z4", "six.wav", "Joint Stereo  : yes"},
        {"-z1 -7", "st.wav", "BGMC Coding   : yes"},
        {"-s2 -c", "six.wav", "MCC enabled   : yes"},
        {"-s3 -g3 -a -p", "six.wav", "Joint Stereo  : no"},
        {"-t6 -g3 -b -r2", "six.wav", "MCC enabled   : yes"},
        {"-t2 -g2", "st.wav", "Joint Stereo  : yes"},
    };
    for (const Case& c : cases) {
        const std::string ext = std::string(c.file).substr(std::string(c.file).find('.'));
        const RunResult enc = T25(std::string(c.options) + " " + c.file + " x.als", dir);
        ASSERT_EQ(enc.exitCode, 0) << c.options << ": " << enc.out << enc.err;
        const RunResult dec = T25("-x x.als out" + ext, dir);
        ASSERT_EQ(dec.exitCode, 0) << c.options << ": " << dec.out << dec.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file(c.file), dir.file("out" + ext))) << c.options;
        const RunResult info = T25("-I -x x.als", dir);
        EXPECT_NE(info.out.find(c.report), std::string::npos) << c.options << "\n" << info.out;
    }
}

TEST(ToolsEndToEnd, RlsLmsModesWithoutAParameterSetAreRefused) {
    TempDir dir;
    fixtures::WaveSpec mono;   // two 16-bit samples at 44100 Hz
    mono.channels = 1;
    testsupport::WriteFileBytes(dir.file("a.wav"), fixtures::Wave(mono, fixtures::PcmBytes({1, 2}, 16)));
    for (const char* z : {"-z5", "-z-1", "-z100"}) {
        const RunResult r = T25(std::string(z) + " a.wav a.als", dir);
        EXPECT_EQ(r.exitCode, 3) << z;
        EXPECT_NE((r.out + r.err).find("Invalid RLS-LMS mode (-z#)"), std::string::npos) << z;
    }
    EXPECT_EQ(T25("-z4 a.wav a.als", dir).exitCode, 0);
    EXPECT_EQ(T25("-x a.als b.wav", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("a.wav"), dir.file("b.wav")));
}

}  // namespace
