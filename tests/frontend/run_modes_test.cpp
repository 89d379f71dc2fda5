// The compression, decompression and check runs of tessaro25 end to end:
// option effects visible in the stream, messages and exit codes, -c, -d,
// verbose output, standard streams through pipes, and the safe handling of
// the check's temporary file and of outputs that would overwrite the input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;
using runfixtures::HasTempLeftovers;
using runfixtures::ReportValue;

std::string Prog() { return "'" + testsupport::Tessaro25() + "' "; }

RunResult T25(const std::string& args, const TempDir& dir) { return testsupport::Run(Prog() + args, dir.path()); }

// A canonical 16-bit PCM WAVE file with a seeded, audio-like signal (a
// sine per channel plus noise), optionally with trailing bytes after the data.
void WriteWave(const std::string& path, int channels, int rate, int frames, uint32_t seed = 1,
               int trailerBytes = 0, int noiseLevel = 300) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> noise(-noiseLevel, noiseLevel);
    std::vector<std::vector<int32_t>> ch(static_cast<size_t>(channels));
    for (int n = 0; n < frames; ++n) {
        for (int c = 0; c < channels; ++c) {
            const double s = 8000.0 * std::sin(0.01 * (c + 1) * n) + noise(random);
            ch[static_cast<size_t>(c)].push_back(static_cast<int16_t>(s));
        }
    }
    std::vector<uint8_t> trailer;
    for (int i = 0; i < trailerBytes; ++i) {
        trailer.push_back(static_cast<uint8_t>(i * 7));
    }
    testsupport::WriteFileBytes(path, fixtures::PcmWave(ch, 16, static_cast<uint32_t>(rate), trailer));
}

TEST(RunModes, RoundTripsWithNamesAndVerboseReports) {
    TempDir dir;
    WriteWave(dir.file("sound.wav"), 2, 44100, 10000, 1, 3);
    RunResult enc = T25("-v sound.wav", dir);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_TRUE(enc.err.empty());
    EXPECT_EQ(enc.out.rfind("\nPCM file: sound.wav\nALS file: sound.als\n\nEncoding...   0%", 0), 0u) << enc.out;
    EXPECT_NE(enc.out.find("\b\b\b\b100% done\n"), std::string::npos);
    EXPECT_EQ(ReportValue(enc.out, "PCM file size"), "40047 bytes");
    EXPECT_EQ(ReportValue(enc.out, "ALS file size"), std::to_string(fs::file_size(dir.file("sound.als"))) + " bytes");
    EXPECT_NE(enc.out.find("\nProcessing took "), std::string::npos);

    fs::rename(dir.file("sound.wav"), dir.file("orig.wav"));
    RunResult dec = T25("-v -x sound.als", dir);   // single-file: named by the recorded type
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("orig.wav"), dir.file("sound.wav")));
    EXPECT_EQ(dec.out.find("\nInfo on"), std::string::npos);   // the title belongs to -I
    EXPECT_EQ(ReportValue(dec.out, "Trailer Size"), "3 bytes");
    EXPECT_NE(dec.out.find("\nALS file: sound.als\nPCM file: sound.wav\n\nDecoding...   0%"), std::string::npos);
    EXPECT_NE(dec.out.find("100% done\n\nCRC status: ok\n\nDeclared Profiles      : <none>\n"
                           "Conformant Profiles    : [Simple Profile L1] [Simple Profile L2]"),
              std::string::npos)
        << dec.out;
    EXPECT_EQ(dec.out.find("Invalid Profiles"), std::string::npos);

    // Raw input decodes to a .raw file; -e streams have no CRC to report.
    testsupport::WriteFileBytes(dir.file("take.pcm"), std::vector<uint8_t>(4000, 0x11));
    ASSERT_EQ(T25("-e -R -C1 -W16 take.pcm", dir).exitCode, 0);
    RunResult raw = T25("-v -x take.als", dir);
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("take.pcm"), dir.file("take.raw")));
    EXPECT_EQ(ReportValue(raw.out, "CRC status"), "n/a");
    EXPECT_EQ(ReportValue(raw.out, "Orig. Format"), "RAW");

    // A file without samples keeps its header and trailer through a verbose
    // decode (the trailer is written although there is no frame).
    WriteWave(dir.file("empty.wav"), 2, 44100, 0, 1, 7);
    ASSERT_EQ(T25("empty.wav", dir).exitCode, 0);
    fs::rename(dir.file("empty.wav"), dir.file("empty0.wav"));
    ASSERT_EQ(T25("-v -x empty.als", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("empty0.wav"), dir.file("empty.wav")));

    // -I -x shows the stream and writes nothing.
    RunResult info = T25("-I -x sound.als", dir);
    EXPECT_EQ(info.exitCode, 0);
    EXPECT_EQ(info.out.rfind("\nInfo on sound.als\n\nAudio Properties", 0), 0u) << info.out;
    EXPECT_EQ(ReportValue(info.out, "Frame Length"), "2048");
    EXPECT_EQ(ReportValue(info.out, "Pred. Order"), "10");
    EXPECT_EQ(ReportValue(info.out, "Joint Stereo"), "yes");
    EXPECT_EQ(info.out.find("Decoding"), std::string::npos);
}

TEST(RunModes, OptionEffectsInTheStream) {
    TempDir dir;
    WriteWave(dir.file("a44.wav"), 2, 44100, 3000);
    WriteWave(dir.file("a48.wav"), 2, 48000, 3000);
    WriteWave(dir.file("six.wav"), 6, 44100, 1000);
    struct Case {
        const char* args;
        const char* input;
        const char* label;
        const char* value;
    };
    const std::vector<Case> cases = {
        {"-7", "a44.wav", "Frame Length", "20480"},
        {"-7 -r2", "a44.wav", "Frame Length", "8704"},
        {"-7 -r4", "a48.wav", "Frame Length", "19200"},
        {"-7 -r5", "a48.wav", "Frame Length", "20480"},
        {"-7", "a44.wav", "Pred. Order", "1023 (max)"},
        {"-7 -g3", "a44.wav", "BS Level", "3"},
        {"-r-1 -u1", "a44.wav", "Random Access", "yes (1 frames)"},
        {"-s4", "six.wav", "MCC enabled", "no"},
        {"-s4", "six.wav", "Joint Stereo", "no"},
        {"-i -t2", "a44.wav", "Joint Stereo", "yes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args) + " " + c.input);
        RunResult enc = T25(std::string(c.args) + " " + c.input + " out.als", dir);
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        RunResult info = T25("-x -I out.als", dir);
        EXPECT_EQ(ReportValue(info.out, c.label), c.value) << info.out;
    }
}

TEST(RunModes, OptionErrorsWriteNothing) {
    TempDir dir;
    WriteWave(dir.file("a.wav"), 2, 44100, 500);
    WriteWave(dir.file("six.wav"), 6, 44100, 500);
    struct Case {
        const char* args;
        int exitCode;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"-g9 -z1 a.wav", 3, "\nBlock switching (-g#) cannot be used together with RLS-LMS (-z#).\n"},
        {"-7 -g9 -z1 a.wav", 3, "\nBlock switching (-g#) cannot be used together with RLS-LMS (-z#).\n"},
        {"-s2 -z1 a.wav", 3, "\nMCC (-s#) cannot be used together with RLS-LMS (-z#).\n"},
        {"-f8 a.wav", 3, "\nInvalid -f option.\n"},
        {"-f6 0x7FFFFF a.wav a.als", 3, "\nInvalid -f option.\n"},
        {"-m1,2,2,4,5,6 six.wav", 3, "\nInvalid -m option: the list must name each of the 6 channels (1..6) exactly once.\n"},
        {"-m1,2,3 six.wav", 3, "\nInvalid -m option: the list must name each of the 6 channels (1..6) exactly once.\n"},
        {"-sp1 -R -W24 a.wav", 2, "\nFile type of a.wav is not supported!\n"},
        {"-MP4 -c a.wav", 3, "\n-c option is not available for MP4 file format.\n"},
        {"-u2 a.wav a.MP4", 3, "\n-u2 option is not available for MP4 file format.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = T25(c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir.file("a.als")));
        EXPECT_FALSE(fs::exists(dir.file("six.als")));
        EXPECT_FALSE(fs::exists(dir.file("a.mp4")));
        EXPECT_FALSE(fs::exists(dir.file("a.MP4")));
    }
    // Fewer than three numbers set no rearrangement; -m on stereo is not read;
    // a full rearrangement decodes back to the original channel order.
    EXPECT_EQ(T25("-m2,1 six.wav", dir).exitCode, 0);
    EXPECT_EQ(T25("-m9,9,9 a.wav", dir).exitCode, 0);
    ASSERT_EQ(T25("-m3,1,2,6,5,4 six.wav m.als", dir).exitCode, 0);
    ASSERT_EQ(T25("-x m.als m.wav", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("six.wav"), dir.file("m.wav")));

    RunResult noDir = T25("a.wav missing/out.als", dir);
    EXPECT_EQ(noDir.exitCode, 1);
    EXPECT_EQ(noDir.err, "\nUnable to open file missing/out.als for writing!\n");
    testsupport::WriteFileBytes(dir.file("junk.als"), std::vector<uint8_t>(64, 0x41));
    RunResult junk = T25("-x junk.als", dir);
    EXPECT_EQ(junk.exitCode, 2);
    EXPECT_EQ(junk.err, "\nERROR: junk.als is not a valid ALS file!\n");
    EXPECT_FALSE(fs::exists(dir.file("junk.wav")));
}

TEST(RunModes, StandardStreamsThroughPipes) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 2, 44100, 6000, 3, 5);
    ASSERT_EQ(T25("in.wav ref.als", dir).exitCode, 0);

    // Verbose is off when the output is stdout: the stream alone goes out.
    RunResult toPipe = testsupport::Run(Prog() + "-v in.wav - | cat > piped.als", dir.path());
    EXPECT_EQ(toPipe.exitCode, 0) << toPipe.err;
    EXPECT_TRUE(toPipe.out.empty());
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("ref.als"), dir.file("piped.als")));

    RunResult fromPipe = testsupport::Run("cat in.wav | " + Prog() + "- fromstdin.als", dir.path());
    EXPECT_EQ(fromPipe.exitCode, 0) << fromPipe.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("ref.als"), dir.file("fromstdin.als")));

    RunResult decodePipe = testsupport::Run("cat ref.als | " + Prog() + "-x - dec1.wav", dir.path());
    EXPECT_EQ(decodePipe.exitCode, 0) << decodePipe.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("dec1.wav")));

    // With output "-", -v and even -I are off: the file is decoded to stdout.
    RunResult toStdout = testsupport::Run(Prog() + "-v -I -x ref.als - | cat > dec2.wav", dir.path());
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err;
    EXPECT_TRUE(toStdout.out.empty());
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("dec2.wav")));

    RunResult checkToStdout = T25("-c in.wav -", dir);
    EXPECT_EQ(checkToStdout.exitCode, 3);
    EXPECT_EQ(checkToStdout.err, "\n-c option is not available when writing to stdout.\n");
}

TEST(RunModes, CheckAfterEncodingAndItsTemporaryFile) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 2, 44100, 8000);
    // Files that look like the check's temporary file are never touched.
    testsupport::WriteFileBytes(dir.file("tessaro25.$$$"), {1, 2, 3});
    fs::create_symlink(dir.file("victim"), dir.file("tessaro25sp.$$$"));
    RunResult ok = T25("-v -c in.wav", dir);
    ASSERT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.out.find("\nAverage rate : "), std::string::npos);
    EXPECT_NE(ok.out.find("\nCheck for accurate decoding... Ok!\n\nProcessing took "), std::string::npos) << ok.out;
    EXPECT_EQ(testsupport::ReadFileBytes(dir.file("tessaro25.$$$")), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(fs::exists(dir.file("victim")));
    fs::remove(dir.file("tessaro25.$$$"));
    fs::remove(dir.file("tessaro25sp.$$$"));
    EXPECT_FALSE(HasTempLeftovers(dir));

    // A check whose decoding cannot write its output fails, removes its
    // temporary file, leaves an older file of the output's name as it was,
    // and -d keeps the input. The file-size limit lets the small ALS stream
    // through but not the decoded audio.
    WriteWave(dir.file("quiet.wav"), 2, 44100, 40000, 5, 0, 2);   // 160 kB, compresses well
    TempDir out;
    testsupport::WriteFileBytes(out.file("quiet.als"), {'o', 'l', 'd'});
    RunResult failed = testsupport::Run("trap '' XFSZ; ulimit -f 100; " + Prog() + "-c -d quiet.wav '" +
                                            out.file("quiet.als") + "'",
                                        dir.path());
    EXPECT_EQ(failed.exitCode, 2);
    EXPECT_EQ(failed.err, "\nUNKNOWN DECODING ERROR!\n");
    EXPECT_TRUE(fs::exists(dir.file("quiet.wav")));
    EXPECT_EQ(testsupport::ReadFileBytes(out.file("quiet.als")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    EXPECT_FALSE(HasTempLeftovers(dir));
    EXPECT_FALSE(HasTempLeftovers(out));

    // -d deletes the input after a successful check.
    EXPECT_EQ(T25("-c -d in.wav", dir).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("in.wav")));
    EXPECT_TRUE(fs::exists(dir.file("in.als")));
}

TEST(RunModes, DamagedStreamsAndDeleteAfterFailure) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 2, 44100, 20000);
    ASSERT_EQ(T25("in.wav good.als", dir).exitCode, 0);
    std::vector<uint8_t> stream = testsupport::ReadFileBytes(dir.file("good.als"));
    ASSERT_GT(stream.size(), 2000u);

    // One flipped sample bit: the whole output is written and kept under
    // its name (replacing an older file), the CRC fails, the output is said
    // to be no faithful copy, the timing line still comes, and -d keeps the
    // input.
    std::vector<uint8_t> flipped = stream;
    flipped[stream.size() - 40] ^= 0x01;
    testsupport::WriteFileBytes(dir.file("flip.als"), flipped);
    testsupport::WriteFileBytes(dir.file("flip.wav"), {1, 2, 3});
    RunResult crc = T25("-d -x flip.als", dir);
    EXPECT_EQ(crc.exitCode, 2);
    EXPECT_EQ(crc.err, "\nDECODING ERROR: CRC failed for flip.als\n"
                       "The output flip.wav is kept, but it is not a faithful copy of the original.\n");
    EXPECT_TRUE(fs::exists(dir.file("flip.als")));
    EXPECT_EQ(fs::file_size(dir.file("flip.wav")), fs::file_size(dir.file("in.wav")));
    RunResult crcVerbose = T25("-v -d -x flip.als flip2.wav", dir);
    EXPECT_EQ(crcVerbose.exitCode, 2);
    EXPECT_EQ(crcVerbose.err, "The output flip2.wav is kept, but it is not a faithful copy of the original.\n");
    EXPECT_NE(crcVerbose.out.find("\nCRC status: FAILED!\n"), std::string::npos);
    EXPECT_NE(crcVerbose.out.find("\nProcessing took "), std::string::npos);
    EXPECT_TRUE(fs::exists(dir.file("flip.als")));
    EXPECT_TRUE(fs::exists(dir.file("flip2.wav")));

    // A cut stream is damaged, not a full disk; what it gave is kept.
    testsupport::WriteFileBytes(dir.file("cut.als"), std::vector<uint8_t>(stream.begin(), stream.begin() + stream.size() / 2));
    RunResult cut = T25("-d -x cut.als", dir);
    EXPECT_EQ(cut.exitCode, 2);
    EXPECT_EQ(cut.err.rfind("\nERROR: cut.als is damaged (frame ", 0), 0u) << cut.err;
    EXPECT_NE(cut.err.find(")!\nThe output cut.wav is kept, but it is not a faithful copy of the original.\n"),
              std::string::npos)
        << cut.err;
    EXPECT_TRUE(fs::exists(dir.file("cut.als")));
    EXPECT_GT(fs::file_size(dir.file("cut.wav")), 44u);

    // A real write failure is reported as one.
    RunResult full = T25("-x good.als /dev/full", dir);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "\nERROR: Unable to write to /dev/full - disk full?\n");
    RunResult fullEnc = T25("in.wav /dev/full", dir);
    EXPECT_EQ(fullEnc.exitCode, 1);
    EXPECT_EQ(fullEnc.err, "\nERROR: Unable to write to /dev/full - disk full?\n");
}

TEST(RunModes, OutputThatIsTheInputIsRefused) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 1, 8000, 2000);
    const std::vector<uint8_t> original = testsupport::ReadFileBytes(dir.file("in.wav"));
    fs::create_hard_link(dir.file("in.wav"), dir.file("alias.als"));
    fs::create_symlink("in.wav", dir.file("link.als"));
    ASSERT_EQ(T25("in.wav in.als", dir).exitCode, 0);
    fs::create_hard_link(dir.file("in.als"), dir.file("same.wav"));
    for (const char* args : {"in.wav alias.als", "in.wav ./link.als", "- in.wav < in.wav", "-x in.als same.wav",
                             "-x - in.als < in.als"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("is the same file as the input"), std::string::npos) << r.err;
        EXPECT_EQ(testsupport::ReadFileBytes(dir.file("in.wav")), original);
        EXPECT_GT(fs::file_size(dir.file("in.als")), 100u);
    }
}

// BGMC residuals use provisional tables: every run that writes them says
// that other decoders will not read the stream, and a BGMC stream that
// fails its CRC check may come from an encoder with other tables.
TEST(RunModes, BgmcStreamsCarryTheirNotices) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 2, 44100, 3000);
    const std::string warning =
        "Warning: BGMC residuals use provisional tables; other decoders will not read this stream.\n";
    struct Case {
        const char* options;
        const char* output;
        bool bgmc;
    };
    for (const Case& c : {Case{"-b", "b.als", true}, Case{"-7", "s.als", true}, Case{"-b", "b.mp4", true},
                          Case{"-v -b", "v.als", true}, Case{"-sp1 -b", "p.als", false}, Case{"", "n.als", false}}) {
        SCOPED_TRACE(std::string(c.options) + " " + c.output);
        RunResult r = T25(std::string(c.options) + " in.wav " + c.output, dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.bgmc ? warning : "");
        EXPECT_EQ(ReportValue(T25(std::string("-I -x ") + c.output, dir).out, "BGMC Coding"), c.bgmc ? "yes" : "no");
    }
    std::vector<uint8_t> stream = testsupport::ReadFileBytes(dir.file("b.als"));
    stream[stream.size() - 40] ^= 0x01;
    testsupport::WriteFileBytes(dir.file("flip.als"), stream);
    RunResult r = T25("-x flip.als flip.wav", dir);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err, "\nDECODING ERROR: CRC failed for flip.als\n"
                     "The output flip.wav is kept, but it is not a faithful copy of the original.\n"
                     "The stream uses BGMC residuals: it may come from an encoder with other BGMC tables than "
                     "this program's provisional ones.\n");
}

}  // namespace
