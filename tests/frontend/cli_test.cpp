// The command line of tessaro25 end to end: help and usage texts, argument
// and name edge cases with their exit codes, and the -I report of PCM files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "frontend/help_fixtures.h"
#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using runfixtures::Snapshot;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const std::string& cwd = "") {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, cwd);
}

const std::string kUsage = helpfix::UsageText(helpfix::Build::kFull);

TEST(CommandLine, FullHelpIsExact) {
    RunResult r = T25("-v -h x.wav");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.empty());
    const std::string banner = helpfix::BannerStart(helpfix::Build::kFull);
    ASSERT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out;
    EXPECT_NE(r.out.find("\n  Version 25 for Linux x86_64\n"), std::string::npos);
    const std::string body = helpfix::HelpBody(helpfix::Build::kFull);
    ASSERT_GE(r.out.size(), body.size());
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);
    // The banner is the part before the body: its first line plus the version
    // and credit lines, nothing else.
    const std::string head = r.out.substr(0, r.out.size() - body.size());
    EXPECT_EQ(head.find("Usage"), std::string::npos);
}

TEST(CommandLine, UsageErrorsAndHelpPrecedence) {
    TempDir dir;
    for (const char* args : {"", "-", "-v", "sound.wav -v", "-v -", "- -", "-x - -", "- -v"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_TRUE(r.out.empty());
    }
    RunResult help = T25("- - -h", dir.path());   // -h anywhere wins
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("\nExamples:"), std::string::npos);
}

TEST(CommandLine, SingleFileNamesAreChecked) {
    TempDir dir;
    const std::string longName = std::string(252, 'n') + ".wav";   // 256 characters
    for (std::string name : {"x.wa", "sound.Wav", "sound.mp3", "sound", "a.wav.x", longName.c_str()}) {
        SCOPED_TRACE(name.substr(0, 20));
        RunResult r = T25("-v " + name, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "\nFile " + name + " doesn't seem to be a supported sound file!\n");
    }
    for (const char* name : {".als", "y.al", "sound.Als", "s.mp4x"}) {
        SCOPED_TRACE(name);
        RunResult r = T25(std::string("-x ") + name, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, std::string("\nFile ") + name + " does't seem to be an ALS file (.als or .mp4)!\n");
    }
    // Accepted names that do not exist fail only at opening.
    for (const char* args : {"sound.WAV", "take.aiff", "-MP4 sound.pcm", "missing.wav out.als"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("\nUnable to open file "), std::string::npos);
        EXPECT_NE(r.err.find(" for reading!\n"), std::string::npos);
    }
    RunResult bad = T25("-x missing.als", dir.path());
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.err, "\nUnable to open file missing.als for reading!\n");
}

TEST(CommandLine, InfoOfPcmFiles) {
    TempDir dir;
    // A raw file of 1 channel, 8 bits, 8000 Hz with a 4-byte header and 1000 samples.
    testsupport::WriteFileBytes(dir.file("x.raw"), std::vector<uint8_t>(1004, 0x80));
    RunResult r = T25("-I -R -C1 -W8 -F8000 -H4 x.raw", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "\nInfo on x.raw\n"
              "\nAudio Properties"
              "\n  Sample type   : int"
              "\n  Resolution    : 8 bit"
              "\n  Sample Rate   : 8000 Hz"
              "\n  Channels      : 1 ch"
              "\n  Samples/Chan. : 1000"
              "\n  Duration      : 0.1 sec\n"
              "\nFormat Properties"
              "\n  File Type    : RAW"
              "\n  Byte Order   : LSB first"
              "\n  Header Size  : 4 bytes"
              "\n  Trailer Size : 0 bytes\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.als")));   // nothing is written

    // Unreadable data is not a sound file.
    testsupport::WriteFileBytes(dir.file("junk.wav"), std::vector<uint8_t>(100, 7));
    RunResult junk = T25("-I junk.wav", dir.path());
    EXPECT_EQ(junk.exitCode, 2);
    EXPECT_EQ(junk.err, "\nFile type of junk.wav is not supported!\n");

    if (!testsupport::HaveTool("sox")) {
        GTEST_SKIP() << "sox not installed";
    }
    ASSERT_EQ(testsupport::Run("sox -n -r 48000 -b 24 -c 3 t.wav synth 0.5 sine 440", dir.path()).exitCode, 0);
    ASSERT_EQ(testsupport::Run("sox -n -r 22050 -b 16 -c 1 t.aiff synth 0.2 sine 440", dir.path()).exitCode, 0);
    RunResult wav = T25("-I t.wav", dir.path());
    EXPECT_EQ(wav.exitCode, 0);
    EXPECT_NE(wav.out.find("\n  Resolution    : 24 bit\n  Sample Rate   : 48000 Hz\n  Channels      : 3 ch"
                           "\n  Samples/Chan. : 24000\n  Duration      : 0.5 sec\n"),
              std::string::npos)
        << wav.out;
    EXPECT_NE(wav.out.find("\n  File Type    : WAVE\n  Byte Order   : LSB first"), std::string::npos);
    RunResult aif = T25("-I - out.als < t.aiff", dir.path());   // -I on stdin
    EXPECT_EQ(aif.exitCode, 0) << aif.err;
    EXPECT_NE(aif.out.find("\nInfo on -\n"), std::string::npos);
    EXPECT_NE(aif.out.find("\n  File Type    : AIFF\n  Byte Order   : MSB first"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.als")));
}

// A small 16-bit stereo WAVE file of seeded noise.
void WriteSmallWave(const std::string& path, uint32_t seed) {
    fixtures::WaveSpec plan;
    plan.after = fixtures::Pattern(seed, seed);   // a trailer that tells the files apart
    testsupport::WriteFileBytes(path, fixtures::Wave(plan));
}

// `tessaro25 *.wav` must not turn the last two of three files into input and
// output: more than two file names are refused before anything is written.
TEST(CommandLine, MoreThanTwoFileNamesAreAUsageError) {
    TempDir dir;
    for (const char* name : {"a", "b", "c"}) {
        WriteSmallWave(dir.file(std::string(name) + ".wav"), uint32_t(name[0]));
        ASSERT_EQ(T25(std::string(name) + ".wav", dir.path()).exitCode, 0);
    }
    struct Case {
        const char* args;
        const char* extra;
    };
    const Case cases[] = {
        {"a.wav b.wav c.wav", "c.wav"},
        {"-d a.wav b.wav c.wav", "c.wav"},
        {"-x -d a.als b.als c.als", "c.als"},
        {"a.wav - c.wav", "c.wav"},                // standard input named in between
        {"-v a.wav b.wav -c c.wav", "c.wav"},      // options between the names
        {"-f6 1.5 a.wav b.wav c.wav", "c.wav"},    // the gain of -f6 is no name
    };
    const auto before = Snapshot(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = T25(c.args, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, kUsage + "Extra argument " + c.extra +
                             ": give one input file and at most one output file.\n");
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(Snapshot(dir), before);
    }
    // One or two names keep their meaning, also around the gain.
    RunResult gain = T25("-f6 1.5 a.wav out.als", dir.path());
    EXPECT_EQ(gain.exitCode, 0) << gain.err;
    EXPECT_TRUE(fs::exists(dir.file("out.als")));
}

// Typos and out-of-range values run with the defaults as before, with one
// warning line each on stderr. Each case runs beside the same command
// without the offending argument: the results must be the same files.
TEST(CommandLine, UnknownOptionsAndOutOfRangeValuesAreWarnedAbout) {
    TempDir dir;
    WriteSmallWave(dir.file("a.wav"), 1);
    testsupport::WriteFileBytes(dir.file("x.raw"), fixtures::Pattern(400, 2));
    ASSERT_EQ(T25("a.wav a.als", dir.path()).exitCode, 0);
    struct Case {
        const char* args;    // with the argument to warn about
        const char* plain;   // the same run without it
        const char* input;
        const char* warnings;
    };
    const Case cases[] = {
        {"-Q", "", "a.wav", "Warning: -Q: unknown option; ignored.\n"},
        {"--best -e", "-e", "a.wav", "Warning: --best: unknown option; ignored.\n"},
        {"-nfoo", "", "a.wav", "Warning: -nfoo: no number behind -n; ignored.\n"},
        {"-s", "", "a.wav", "Warning: -s: no number behind -s; ignored.\n"},
        {"-n1024 -n512", "-n1024", "a.wav", "Warning: -n512: repeated option; -n1024 is used.\n"},
        {"-n99999", "", "a.wav",
         "Warning: -n99999: frame length outside 32..65536 (0 = automatic); the automatic frame length is used.\n"},
        {"-o2000", "", "a.wav", "Warning: -o2000: prediction order outside 0..1023; 10 is used.\n"},
        {"-g9", "", "a.wav", "Warning: -g9: block switching level outside 0..5; 0 is used.\n"},
        {"-7 -g9", "-7", "a.wav", "Warning: -g9: block switching level outside 0..5; 5 is used.\n"},
        {"-r-5", "", "a.wav", "Warning: -r-5: random access outside -1..32767; 0 (off) is used.\n"},
        {"-u5 -r1", "-r1", "a.wav",
         "Warning: -u5: random access info location outside 0..2; 0 (frames) is used.\n"},
        {"-s-2", "-i", "a.wav", "Warning: -s-2: multi-channel correlation outside 1..65536; ignored.\n"},
        {"-sp9", "", "a.wav", "Warning: -sp9: Simple Profile level outside 1..7; ignored.\n"},
        {"-j0", "", "a.wav", "Warning: -j0: encoder threads outside 1..64; 1 is used.\n"},
        {"-R -F384000", "-R", "x.raw", "Warning: -F384000: sampling frequency outside 1..192000; 44100 is used.\n"},
        {"-R -C0", "-R", "x.raw", "Warning: -C0: number of channels outside 1..65536; 2 is used.\n"},
        {"-R -W33", "-R", "x.raw", "Warning: -W33: word length outside 1..32; 16 is used.\n"},
        {"-R -S5", "-R", "x.raw", "Warning: -S5: sample type outside 0..1; 0 (integer) is used.\n"},
        {"-I -R -W33", "-I -R", "x.raw", "Warning: -W33: word length outside 1..32; 16 is used.\n"},
        {"-x -Q", "-x", "a.als", "Warning: -Q: unknown option; ignored.\n"},
        // Options that the run does not read, and arguments that options do
        // take, are no reason for a warning.
        {"-x -g9", "-x", "a.als", ""},
        {"-C0 -sp2 -npi -f6 -1.5", "-sp2 -npi -f6 -1.5", "a.wav", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        fs::remove(dir.file("warned.out"));
        fs::remove(dir.file("plain.out"));
        RunResult plain = T25(std::string(c.plain) + " " + c.input + " plain.out", dir.path());
        RunResult warned = T25(std::string(c.args) + " " + c.input + " warned.out", dir.path());
        EXPECT_EQ(warned.exitCode, plain.exitCode);
        EXPECT_EQ(warned.err, c.warnings + plain.err);
        EXPECT_EQ(warned.out, plain.out);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.file("warned.out")), testsupport::ReadFileBytes(dir.file("plain.out")));
    }
}

}  // namespace
