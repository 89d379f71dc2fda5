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

// -x -j#: the random-access units of a bare stream (sizes in the frames or
// in the header) and the samples of an MP4 file decode on several threads to
// what one thread writes, with the same messages and exit code, also for a
// damaged stream, from standard input and in the check of -c; -j# outside
// its range decodes on one thread.
TEST(WorkerThreads, DecodingOnThreadsGivesWhatOneThreadGives) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    TempDir dir;
    const std::string piano = testsupport::SourceDir() + "/examples/piano.wav";
    ASSERT_EQ(testsupport::Run("sox '" + piano + "' st.wav trim 0 1.5", dir.path()).exitCode, 0);
    struct Case {
        const char* options;
        const char* file;
    };
    const Case cases[] = {
        {"-n1024 -r1", "a.als"},
        {"-7 -r2 -u1", "b.als"},
        {"-n2048 -r1", "c.mp4"},
        {"-n1024 -r1 -u2", "d.als"},  // no sizes stored: one thread
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + " " + c.file);
        ASSERT_EQ(T25(std::string(c.options) + " st.wav " + c.file, dir).exitCode, 0);
        const RunResult one = T25(std::string("-x ") + c.file + " one.wav", dir);
        ASSERT_EQ(one.exitCode, 0) << one.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("st.wav"), dir.file("one.wav")));
        for (const char* threads : {"-j2", "-j4", "-j99"}) {
            SCOPED_TRACE(threads);
            const RunResult many = T25(std::string("-x ") + threads + " " + c.file + " many.wav", dir);
            EXPECT_EQ(many.exitCode, 0);
            EXPECT_EQ(many.out, one.out);
            EXPECT_EQ(many.err, one.err);
            EXPECT_TRUE(testsupport::FilesEqual(dir.file("one.wav"), dir.file("many.wav")));
        }
    }
    // From standard input, and the check after encoding.
    const RunResult piped = testsupport::Run("cat a.als | '" + testsupport::Tessaro25() + "' -x -j3 - piped.wav", dir.path());
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("st.wav"), dir.file("piped.wav")));
    const RunResult checked = T25("-j3 -c -v -n1024 -r1 st.wav checked.als", dir);
    EXPECT_EQ(checked.exitCode, 0) << checked.err;
    EXPECT_NE(checked.out.find("Check for accurate decoding... Ok!"), std::string::npos) << checked.out;

    // Damaged streams: cut inside a unit, and bytes overwritten in one.
    const std::vector<uint8_t> clean = testsupport::ReadFileBytes(dir.file("a.als"));
    for (size_t at : {clean.size() / 2, clean.size() / 3}) {
        for (bool cut : {true, false}) {
            SCOPED_TRACE(std::to_string(at) + (cut ? " cut" : " overwritten"));
            std::vector<uint8_t> damaged = clean;
            if (cut) {
                damaged.resize(at);
            } else {
                for (size_t i = at; i < at + 8; ++i) damaged[i] ^= 0xA5;
            }
            testsupport::WriteFileBytes(dir.file("damaged.als"), damaged);
            // The same output name for both: the messages name it.
            const RunResult one = T25("-x damaged.als out.wav", dir);
            ASSERT_EQ(testsupport::Run("mv out.wav one.wav", dir.path()).exitCode, 0);
            const RunResult many = T25("-x -j4 damaged.als out.wav", dir);
            EXPECT_NE(one.exitCode, 0);
            EXPECT_EQ(many.exitCode, one.exitCode);
            EXPECT_EQ(many.err, one.err);
            EXPECT_TRUE(testsupport::FilesEqual(dir.file("one.wav"), dir.file("out.wav")));
        }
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
