// Worker threads (-j#): the stream written with several threads is the one
// written with one, byte for byte, for the benchmark's option sets and for the
// paths that change how frames are shared out (random access with its size
// fields or header table, multi-channel coding, a short last frame, constant
// frames between others, the RLS-LMS and float paths that keep one thread),
// and it decodes to the input.
#include <gtest/gtest.h>

#include <string>

#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

TEST(WorkerThreads, StreamsEqualTheSingleThreadedOnes) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    ASSERT_EQ(testsupport::Run("sox '" + piano + "' st.wav trim 0.3 0.6", dir.path()).exitCode, 0);
    ASSERT_EQ(testsupport::Run("sox -n -r 48000 -b 24 -c 6 six.wav synth 0.3 sine 300 sine 440 pinknoise "
                               "sine 500 brownnoise sine 700 vol 0.5",
                               dir.path())
                  .exitCode,
              0);
    ASSERT_EQ(testsupport::Run("sox st.wav -e floating-point -b 32 fl.wav trim 0 0.3", dir.path()).exitCode, 0);
    // Music and a held value in turn (sox -D: no dither): the frames in
    // which every channel holds one value are coded as they are read, the
    // others by the workers, with the joint-stereo past carried across.
    ASSERT_EQ(testsupport::Run("sox -D st.wav gaps.wav trim 0 0.2 pad 0 0.2 repeat 2 dcshift 0.1", dir.path()).exitCode,
              0);
    struct Case {
        const char* options;
        const char* file;
    };
    const Case cases[] = {
        {"", "st.wav"},
        {"-a -g3 -b", "st.wav"},
        {"-7", "st.wav"},
        {"-7 -p", "st.wav"},
        {"-z3 -p", "st.wav"},
        {"-n256 -r1", "st.wav"},          // many batches, size fields in the frames, short last frame
        {"-n1000 -r1 -u1", "st.wav"},     // unit sizes in the header
        {"-n128 -i -a -o200", "st.wav"},  // a past longer than a frame
        {"-7", "six.wav"},
        {"-s2 -g2", "six.wav"},
        {"-t3 -n1024", "six.wav"},
        {"-a", "fl.wav"},
        {"-n256 -a -o300 -r2", "gaps.wav"},  // a past longer than a frame across the held values
        {"-7 -n512", "gaps.wav"},
        {"-s2 -n512", "gaps.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.file);
        const std::string opts = std::string(c.options) + " " + c.file;
        ASSERT_EQ(T25("-j1 " + opts + " one.als", dir).exitCode, 0);
        for (const char* threads : {"-j3", "-j4"}) {
            SCOPED_TRACE(threads);
            ASSERT_EQ(T25(std::string(threads) + " " + opts + " many.als", dir).exitCode, 0);
            EXPECT_TRUE(testsupport::FilesEqual(dir.file("one.als"), dir.file("many.als")));
        }
        ASSERT_EQ(T25("-x many.als back.wav", dir).exitCode, 0);
        EXPECT_TRUE(testsupport::FilesEqual(dir.file(c.file), dir.file("back.wav")));
    }
}

TEST(WorkerThreads, CountsOutsideTheRangeCodeWithOneThread) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    ASSERT_EQ(testsupport::Run("sox '" + piano + "' st.wav trim 0 0.5", dir.path()).exitCode, 0);
    ASSERT_EQ(T25("st.wav one.als", dir).exitCode, 0);
    for (const char* threads : {"-j0", "-j-3", "-j65", "-j"}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(T25(std::string(threads) + " st.wav other.als", dir).exitCode, 0);
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("one.als"), dir.file("other.als")));
    }
}

}  // namespace
