// How the runs treat their output file: a file of the kind the run reads is
// never overwritten; devices and pipes are written directly; any other
// output appears under its name only when the run has succeeded, so failed,
// interrupted and concurrent runs leave an older file of that name as it
// was and no temporary file behind; and a new output takes the input's
// permission bits and times.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "audio/container_fixtures.h"
#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using runfixtures::HasTempLeftovers;
using runfixtures::Snapshot;
using testsupport::ReadFileBytes;
using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

const std::vector<uint8_t> kOlder = {'o', 'l', 'd'};

std::string Prog() { return "'" + testsupport::Tessaro25() + "' "; }

RunResult T25(const std::string& args, const TempDir& dir) { return testsupport::Run(Prog() + args, dir.path()); }

// A 16-bit stereo WAVE file of `frames` frames of seeded noise.
std::vector<uint8_t> NoiseWave(uint32_t frames, uint32_t seed) {
    return fixtures::Wave(fixtures::WaveSpec{}, fixtures::Pattern(frames * 4, seed));
}

// in.wav, its stream in.als and its MP4 file in.mp4.
void WriteInputs(const TempDir& dir) {
    WriteFileBytes(dir.file("in.wav"), NoiseWave(300, 1));
    ASSERT_EQ(T25("in.wav in.als", dir).exitCode, 0);
    ASSERT_EQ(T25("in.wav in.mp4", dir).exitCode, 0);
}

// `text` equals `pattern`, where one '*' in the pattern stands for any text
// without a newline (the unique part of a temporary file's name).
bool Matches(const std::string& text, const std::string& pattern) {
    const size_t star = pattern.find('*');
    if (star == std::string::npos) {
        return text == pattern;
    }
    const std::string head = pattern.substr(0, star);
    const std::string tail = pattern.substr(star + 1);
    return text.size() >= head.size() + tail.size() && text.compare(0, head.size(), head) == 0 &&
           runfixtures::EndsWith(text, tail) &&
           text.substr(head.size(), text.size() - head.size() - tail.size()).find('\n') == std::string::npos;
}

// A private mount namespace with a small file system can be had (root).
bool CanMountTmpfs() {
    TempDir probe;
    return testsupport::Run("unshare -m sh -c 'mount -t tmpfs -o size=8k tmpfs .' 2>/dev/null", probe.path())
               .exitCode == 0;
}

TEST(SafeOutput, AFileOfTheKindTheRunReadsIsNotOverwritten) {
    TempDir dir;
    WriteInputs(dir);
    fixtures::AiffSpec aiff;
    WriteFileBytes(dir.file("take.aif"), fixtures::Aiff(aiff));
    fs::copy_file(dir.file("in.wav"), dir.file("song.wav"));
    fs::copy_file(dir.file("take.aif"), dir.file("song.als"));   // a sound file under a stream's name
    fs::copy_file(dir.file("in.als"), dir.file("other.als"));
    fs::copy_file(dir.file("in.mp4"), dir.file("movie.mp4"));
    fs::copy_file(dir.file("in.als"), dir.file("stream.wav"));   // a stream under a sound file's name
    struct Case {
        const char* args;
        const char* output;
        const char* what;
    };
    const Case cases[] = {
        {"in.wav take.aif", "take.aif", "a sound file"},
        {"-d song.wav", "song.als", "a sound file"},
        {"-MP4 in.wav take.aif", "take.aif", "a sound file"},
        {"- take.aif < in.wav", "take.aif", "a sound file"},
        {"-x in.als other.als", "other.als", "an ALS file"},
        {"-x -d in.als stream.wav", "stream.wav", "an ALS file"},
        {"-x in.mp4 movie.mp4", "movie.mp4", "an MP4 file"},
        {"-x in.als movie.mp4", "movie.mp4", "an MP4 file"},
    };
    const auto before = Snapshot(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = T25(c.args, dir);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("\nERROR: Output file ") + c.output + " exists and is " + c.what +
                             "; it is not overwritten!\n");
        EXPECT_EQ(Snapshot(dir), before);
        EXPECT_FALSE(HasTempLeftovers(dir));
    }
    // A file of the other kind is replaced: a compression over an old
    // stream, a decompression over an old audio file.
    ASSERT_EQ(T25("in.wav other.als", dir).exitCode, 0);
    ASSERT_EQ(T25("-x other.als take.aif", dir).exitCode, 0);
    EXPECT_EQ(ReadFileBytes(dir.file("take.aif")), ReadFileBytes(dir.file("in.wav")));
}

// Every byte goes to a device or a pipe; nothing is truncated or renamed.
TEST(SafeOutput, DevicesAndPipesAreWrittenDirectly) {
    TempDir dir;
    WriteInputs(dir);
    for (const char* args : {"-x in.als /dev/null", "in.wav /dev/null", "-MP4 in.wav /dev/null",
                             "-x in.mp4 /dev/null", "-d -x in.als /dev/null"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.file("in.als")));   // -d after a good test decode
    ASSERT_EQ(T25("in.wav in.als", dir).exitCode, 0);
    RunResult verbose = T25("-v -x in.als /dev/null", dir);
    EXPECT_EQ(verbose.exitCode, 0);
    EXPECT_NE(verbose.out.find("\nCRC status: ok\n"), std::string::npos) << verbose.out;

    // Named pipes, with a reader that copies what comes out.
    ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
    struct Case {
        const char* args;
        const char* expected;
    };
    for (const Case& c : {Case{"in.wav pipe", "in.als"}, Case{"-x in.als pipe", "in.wav"},
                          Case{"-MP4 in.wav pipe", ""}, Case{"-x in.mp4 pipe", "in.wav"}}) {
        SCOPED_TRACE(c.args);
        fs::remove(dir.file("copy"));
        RunResult r = testsupport::Run("cat pipe > copy & " + Prog() + c.args + "; rc=$?; wait; exit $rc", dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.err.empty()) << r.err;
        if (*c.expected != '\0') {
            EXPECT_EQ(ReadFileBytes(dir.file("copy")), ReadFileBytes(dir.file(c.expected)));
        } else {
            EXPECT_EQ(T25("-x -MP4 copy back.wav", dir).exitCode, 0);   // a valid MP4 file came through
            EXPECT_EQ(ReadFileBytes(dir.file("back.wav")), ReadFileBytes(dir.file("in.wav")));
        }
    }
}

// Runs that fail keep an older file of the output's name as it was.
TEST(SafeOutput, FailedRunsLeaveAnOlderOutputUntouched) {
    TempDir dir;
    WriteInputs(dir);
    fixtures::WaveSpec empty;
    empty.dataBytes = 0;
    WriteFileBytes(dir.file("empty.wav"), fixtures::Wave(empty));
    std::vector<uint8_t> flipped = ReadFileBytes(dir.file("in.als"));
    flipped[flipped.size() / 2] ^= 0x10;
    WriteFileBytes(dir.file("bad.als"), flipped);
    struct Case {
        const char* args;
        const char* output;
        int fileSizeLimit;   // in the shell's blocks; 0: none
        const char* message;
    };
    const Case cases[] = {
        // An MP4 file without samples cannot be written.
        {"empty.wav out.mp4", "out.mp4", 0, "\nERROR: Unable to convert ALS to MP4: A2MERR_WRITE_MOOV\n"},
        {"-d -x missing.mp4 out.wav", "out.wav", 0, "\nERROR: Unable to convert MP4 to ALS: A2MERR_OPEN_FILE\n"},
        // The file-size limit lets a part of the file through, not all of it.
        {"-d in.wav out.als", "out.als", 1, "\nERROR: Unable to write to out.als - disk full?\n"},
        {"-d -x in.als out.wav", "out.wav", 1, "\nERROR: Unable to write to out.wav - disk full?\n"},
        // The MP4 file's stream is read from it in place: only the output
        // needs room.
        {"-d -x in.mp4 out.wav", "out.wav", 1, "\nERROR: Unable to write to out.wav - disk full?\n"},
        {"-d in.wav out.mp4", "out.mp4", 1,
         "\nERROR: Unable to convert ALS to MP4: A2MERR_WRITE_MOOV\n"
         "\nERROR: Unable to write to tessaro25-*.$$$ - disk full?\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        WriteFileBytes(dir.file(c.output), kOlder);
        const std::string limit =
            c.fileSizeLimit > 0 ? "trap '' XFSZ; ulimit -f " + std::to_string(c.fileSizeLimit) + "; " : "";
        RunResult r = testsupport::Run(limit + Prog() + c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(Matches(r.err, c.message)) << r.err;
        EXPECT_EQ(ReadFileBytes(dir.file(c.output)), kOlder);
        EXPECT_TRUE(fs::exists(dir.file("in.wav")));
        EXPECT_TRUE(fs::exists(dir.file("in.als")));
        EXPECT_TRUE(fs::exists(dir.file("in.mp4")));
        EXPECT_FALSE(HasTempLeftovers(dir));
    }
    // A stream that decodes wrong still gives its output (and says so).
    RunResult crc = T25("-x bad.als out.wav", dir);
    EXPECT_EQ(crc.exitCode, 2);
    EXPECT_NE(ReadFileBytes(dir.file("out.wav")), kOlder);
}

// The current directory, which holds the MP4 run's private stream, fills up
// while the output's folder has room: the message names the stream that
// failed, and no MP4 file is left that claims the whole duration.
TEST(SafeOutput, FullCurrentDirectoryDuringAnMp4Encode) {
    if (!CanMountTmpfs()) {
        GTEST_SKIP() << "cannot mount a small file system here (needs root and unshare)";
    }
    TempDir dir;
    WriteFileBytes(dir.file("noise.wav"), NoiseWave(20000, 3));   // 80 kB that do not compress
    fs::create_directory(dir.file("small"));
    WriteFileBytes(dir.file("out.mp4"), kOlder);
    const std::string script = "mount -t tmpfs -o size=32k tmpfs small && cd small && " + Prog() +
                               "../noise.wav ../out.mp4; rc=\\$?; ls -A > ../left.txt; exit \\$rc";
    RunResult r = testsupport::Run("unshare -m sh -c \"" + script + "\"", dir.path());
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Matches(r.err, "\nERROR: Unable to write to tessaro25-*.$$$ - disk full?\n")) << r.err;
    EXPECT_EQ(ReadFileBytes(dir.file("out.mp4")), kOlder);
    EXPECT_EQ(ReadFileBytes(dir.file("left.txt")), std::vector<uint8_t>());   // the full folder is empty again
    EXPECT_FALSE(HasTempLeftovers(dir));
}

// SIGINT and SIGTERM during an encode: the program is held in its first
// write to standard output (the verbose start line, into a pipe that is
// already full) with its output file open, then signalled.
TEST(SafeOutput, InterruptedRunsLeaveNothingBehind) {
    TempDir dir;
    WriteInputs(dir);
    struct Case {
        int signal;
        const char* output;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {SIGINT, "out.als", {"-v", "in.wav", "out.als"}},
        {SIGTERM, "out.als", {"-v", "in.wav", "out.als"}},
        {SIGTERM, "out.mp4", {"-v", "in.wav", "out.mp4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.output) + " " + std::to_string(c.signal));
        WriteFileBytes(dir.file(c.output), kOlder);
        int pipeEnds[2];
        ASSERT_EQ(::pipe(pipeEnds), 0);
        ::fcntl(pipeEnds[1], F_SETPIPE_SZ, 4096);
        ::fcntl(pipeEnds[1], F_SETFL, O_NONBLOCK);
        const std::vector<char> filler(4096, 'x');
        while (::write(pipeEnds[1], filler.data(), filler.size()) > 0) {
        }
        ::fcntl(pipeEnds[1], F_SETFL, 0);
        std::vector<std::string> argv = c.args;
        argv.insert(argv.begin(), testsupport::Tessaro25());
        std::vector<char*> cargv;
        for (std::string& a : argv) {
            cargv.push_back(a.data());
        }
        cargv.push_back(nullptr);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pipeEnds[1], 1);
            ::close(pipeEnds[0]);
            if (::chdir(dir.path().c_str()) == 0) {
                ::execv(cargv[0], cargv.data());
            }
            ::_exit(127);
        }
        ::close(pipeEnds[1]);
        // The run's temporary file shows that it got past opening its output.
        bool started = false;
        for (int i = 0; i < 2000 && !started; ++i) {
            started = HasTempLeftovers(dir);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_TRUE(started);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ::kill(child, c.signal);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(pipeEnds[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        EXPECT_EQ(ReadFileBytes(dir.file(c.output)), kOlder);
        EXPECT_FALSE(HasTempLeftovers(dir));
    }
}

// Two runs writing the same output at once: both succeed, and the output is
// the complete stream of one of them.
TEST(SafeOutput, ConcurrentRunsLeaveOneCompleteStream) {
    TempDir dir;
    WriteFileBytes(dir.file("a.wav"), NoiseWave(20000, 4));
    WriteFileBytes(dir.file("b.wav"), NoiseWave(20000, 5));
    ASSERT_EQ(T25("a.wav a.als", dir).exitCode, 0);
    ASSERT_EQ(T25("b.wav b.als", dir).exitCode, 0);
    const std::vector<uint8_t> a = ReadFileBytes(dir.file("a.als"));
    const std::vector<uint8_t> b = ReadFileBytes(dir.file("b.als"));
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        RunResult r = testsupport::Run(Prog() + "a.wav same.als & p=$!; " + Prog() +
                                           "b.wav same.als; q=$?; wait $p; echo \"$? $q\"",
                                       dir.path());
        EXPECT_EQ(r.out, "0 0\n") << r.err;
        const std::vector<uint8_t> same = ReadFileBytes(dir.file("same.als"));
        EXPECT_TRUE(same == a || same == b);
        EXPECT_FALSE(HasTempLeftovers(dir));
    }
}

// A regular-file output gets the input's permission bits and modification
// time; from standard input a new file gets the usual ones and a replaced
// file keeps its own. A link to a file is followed: the file is replaced.
TEST(SafeOutput, OutputsTakeTheInputsPermissionsAndTimes) {
    TempDir dir;
    WriteFileBytes(dir.file("in.wav"), NoiseWave(300, 6));
    ASSERT_EQ(::chmod(dir.file("in.wav").c_str(), 0640), 0);
    const struct timespec past[2] = {{981169200, 0}, {981173000, 123456789}};   // February 2001
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("in.wav").c_str(), past, 0), 0);
    auto stat = [&](const std::string& name) {
        struct stat st {};
        ::stat(dir.file(name).c_str(), &st);
        return st;
    };
    struct Case {
        const char* args;
        const char* input;
        const char* output;
    };
    for (const Case& c : {Case{"in.wav out.als", "in.wav", "out.als"}, Case{"-x out.als out.wav", "out.als", "out.wav"},
                          Case{"in.wav out.mp4", "in.wav", "out.mp4"}, Case{"-x out.mp4 m.wav", "out.mp4", "m.wav"}}) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(T25(c.args, dir).exitCode, 0);
        EXPECT_EQ(stat(c.output).st_mode & 07777, 0640u);
        EXPECT_EQ(stat(c.output).st_mtim.tv_sec, past[1].tv_sec);
        EXPECT_EQ(stat(c.output).st_mtim.tv_nsec, stat(c.input).st_mtim.tv_nsec);
    }
    ASSERT_EQ(T25("- piped.als < in.wav", dir).exitCode, 0);
    EXPECT_NE(stat("piped.als").st_mtim.tv_sec, past[1].tv_sec);
    WriteFileBytes(dir.file("kept.als"), kOlder);
    ASSERT_EQ(::chmod(dir.file("kept.als").c_str(), 0604), 0);
    ASSERT_EQ(T25("- kept.als < in.wav", dir).exitCode, 0);
    EXPECT_EQ(stat("kept.als").st_mode & 07777, 0604u);
    EXPECT_EQ(ReadFileBytes(dir.file("kept.als")), ReadFileBytes(dir.file("out.als")));

    fs::create_directory(dir.file("real"));
    WriteFileBytes(dir.file("real/target.als"), kOlder);
    fs::create_symlink("real/target.als", dir.file("link.als"));
    ASSERT_EQ(T25("in.wav link.als", dir).exitCode, 0);
    EXPECT_TRUE(fs::is_symlink(dir.file("link.als")));
    EXPECT_EQ(ReadFileBytes(dir.file("real/target.als")), ReadFileBytes(dir.file("out.als")));
    EXPECT_FALSE(HasTempLeftovers(dir));
}

}  // namespace
