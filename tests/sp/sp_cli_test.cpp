// tessaro25sp: its help text, its option ranges and -7 rules, and the
// options it does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/help_fixtures.h"
#include "frontend/options.h"
#include "runs/encoder_settings.h"
#include "test_support.h"

namespace {

// The arguments are passed on unquoted, so the shell splits them into words; an empty string runs
// the program with no arguments at all.
testsupport::RunResult T25sp(const std::string& args, const std::string& cwd = "") {
    return testsupport::Run("'" + testsupport::Tessaro25sp() + "' " + args, cwd);
}

TEST(SimpleProfileProgram, HelpAndUsage) {
    testsupport::RunResult r = T25sp("-h");
    EXPECT_EQ(r.exitCode, 0);
    const std::string banner = helpfix::BannerStart(helpfix::Build::kSimpleProfile);
    // Only the start is compared here, and the help body is matched against the end, so the
    // version line between them is searched for separately.
    ASSERT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out;
    EXPECT_NE(r.out.find("\n  Version 25 simple profile for Linux x86_64\n"), std::string::npos);
    const std::string body = helpfix::HelpBody(helpfix::Build::kSimpleProfile);
    // This must stop the test when it fails: the subtraction below is unsigned and would wrap, and
    // substr would throw.
    ASSERT_GE(r.out.size(), body.size());
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);

    testsupport::RunResult usage = T25sp("");
    EXPECT_EQ(usage.exitCode, 3);
    EXPECT_EQ(usage.err, helpfix::UsageText(helpfix::Build::kSimpleProfile));
}

// Turns a bare option list into settings the way a command line would. The program name and the
// input name must both be in the vector before the scanner takes args.data(), since a later
// insertion could move the array.
runs::SettingsResult Build(std::vector<const char*> args, uint32_t channels, int32_t rate) {
    args.insert(args.begin(), "tessaro25sp");
    args.push_back("in.wav");
    frontend::OptionScanner scanner(static_cast<int>(args.size()), args.data());
    return runs::BuildEncoderSettings(frontend::ReadCommandOptions(scanner), channels, rate);
}

TEST(SimpleProfileSettings, RangesAndIgnoredOptions) {
    // Each of -n, -o and -g is one past its limit. The expected 0, 10 and 0 show that such a value
    // is dropped, not clamped to 4096, 15 and 3.
    auto r = Build({"-n4097", "-o16", "-g4", "-b", "-z1", "-f9"}, 2, 44100);
    ASSERT_TRUE(r.error.empty());                 // -z, -f not read: no conflict, no invalid -f
    EXPECT_EQ(r.settings.frameLength, 0);
    EXPECT_EQ(r.settings.predictionOrder, 10);
    EXPECT_EQ(r.settings.blockSwitchLevel, 0);
    EXPECT_FALSE(r.settings.bgmc);
    EXPECT_EQ(r.settings.rlsLmsMode, 0);
    // The limits themselves are accepted, which fixes the boundary from the other side.
    r = Build({"-n4096", "-o15", "-g3"}, 2, 44100);
    EXPECT_EQ(r.settings.frameLength, 4096);
    EXPECT_EQ(r.settings.predictionOrder, 15);
    EXPECT_EQ(r.settings.blockSwitchLevel, 3);
}

TEST(SimpleProfileSettings, OptimumSet) {
    struct Case {
        std::vector<const char*> args;
        int32_t rate;
        int32_t frameLength;
        int32_t order;
        int32_t level;
    };
    // Explicit options in range win over the set of -7, while -g5 and -o16 are out of range and
    // leave its 3 and 15 in place. In the last row the division is an integer one: 20000 / 2560
    // gives 7, and 7 x 256 is 1792.
    const std::vector<Case> cases = {
        {{"-7"}, 44100, 4096, 15, 3},
        {{"-7"}, 192000, 4096, 15, 3},           // the rate plays no part
        {{"-7", "-g2", "-o7"}, 44100, 4096, 7, 2},
        {{"-7", "-g5", "-o16"}, 44100, 4096, 15, 3},
        {{"-7", "-n1024"}, 44100, 1024, 15, 3},
        {{"-7", "-r-1"}, 44100, 4096, 15, 3},
        {{"-7", "-r1"}, 192000, 4096, 15, 3},    // 0.1 s would be 19200: capped at 4096
        {{"-7", "-r1"}, 20000, 1792, 15, 3},     // (20000 / 2560) x 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args.back()) + " @" + std::to_string(c.rate));
        auto r = Build(c.args, 2, c.rate);
        ASSERT_TRUE(r.error.empty());
        EXPECT_EQ(r.settings.frameLength, c.frameLength);
        EXPECT_EQ(r.settings.predictionOrder, c.order);
        EXPECT_EQ(r.settings.blockSwitchLevel, c.level);
        EXPECT_TRUE(r.settings.adaptiveOrder);
        EXPECT_TRUE(r.settings.emptyLsbCheck);
        EXPECT_FALSE(r.settings.bgmc);
    }
}

TEST(SimpleProfileProgram, RawFormatLimits) {
    testsupport::TempDir dir;
    // 24-bit stereo takes 6 bytes per sample pair, so 1800 bytes give the 300 samples per channel
    // expected below. Nine channels would need 27 bytes, which does not divide 1800.
    testsupport::WriteFileBytes(dir.file("x.raw"), std::vector<uint8_t>(1800, 0));
    // 9 channels are beyond this build: -C9 is ignored and 2 channels remain.
    testsupport::RunResult r = T25sp("-I -R -C9 -W24 x.raw", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n  Channels      : 2 ch\n  Samples/Chan. : 300\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Sample type   : int\n  Resolution    : 24 bit\n"), std::string::npos);
}

}  // namespace
