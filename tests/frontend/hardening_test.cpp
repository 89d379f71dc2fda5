// End-to-end robustness of the programs: very wide files encode and decode
// in bounded memory, hostile stream headers and MP4 tables fail fast without
// allocating what they claim, and failing runs never lose the input.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "mp4/als_mp4_convert.h"
#include "mp4/mp4a_reader.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;

std::string Prog() { return "'" + testsupport::Tessaro25() + "' "; }

bool HaveTimeTool() { return fs::exists("/usr/bin/time"); }

// Why the memory limits of a test cannot be checked on this machine.
constexpr const char* kNoTimeTool = "/usr/bin/time is missing (Debian package time): peak memory not checked";

// Ends a test whose memory could not be measured: a skip that names the
// reason, or a failure under CI (CI=true), which installs the tool.
void SkipUnmeasured() {
    const char* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << kNoTimeTool;
    else
        GTEST_SKIP() << kNoTimeTool;
}

// Runs the command line in `dir`; with /usr/bin/time present, *peakKb gets
// the peak resident set size of the program (-1 when its report cannot be
// read). Without it the command runs unmeasured and *peakKb is -1: the
// caller checks its other results and then calls SkipUnmeasured.
RunResult RunMeasured(const std::string& args, const TempDir& dir, long* peakKb) {
    *peakKb = -1;
    if (!HaveTimeTool())
        return testsupport::Run(Prog() + args, dir.path());
    const std::string timing = dir.file("time.txt");
    RunResult r =
        testsupport::Run("/usr/bin/time -f 'peak-kb %M' -o '" + timing + "' " + Prog() + args, dir.path());
    // After a non-zero exit the report starts with a line of its own
    // ("Command exited with non-zero status 2"): look for the marked line.
    std::ifstream in(timing);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("peak-kb ", 0) == 0)
            *peakKb = std::strtol(line.c_str() + 8, nullptr, 10);
    return r;
}

// A measured peak below `limitKb`; a peak that /usr/bin/time did not report
// fails (the limit is never dropped silently). Nothing to check without the
// tool: the test then ends in a skip that names the reason.
void ExpectPeakBelow(long peakKb, long limitKb, const char* what) {
    if (!HaveTimeTool())
        return;
    if (peakKb < 0) {
        ADD_FAILURE() << what << ": /usr/bin/time reported no readable peak memory";
        return;
    }
    EXPECT_LT(peakKb, limitKb) << what << " peak in kB";
}

void PutBe(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A bare ALS stream header (16-bit WAVE samples, no CRC, no stored header or
// trailer) followed by `frameBytes` bytes of `fill`.
struct HostileHeader {
    const char* name;
    uint32_t channels;
    uint32_t frameLength;
    uint32_t samples;
    uint32_t maxOrder;
    uint8_t randomAccess;
    uint8_t raFlag;
    bool chanSort;
    size_t frameBytes;
    uint8_t fill;
};

std::vector<uint8_t> MakeStream(const HostileHeader& h) {
    std::vector<uint8_t> b = {'A', 'L', 'S', 0};
    PutBe(b, 44100, 4);
    PutBe(b, h.samples, 4);
    PutBe(b, h.channels - 1, 2);
    b.push_back(1 << 5 | 1 << 2);  // WAVE, 16 bits
    PutBe(b, h.frameLength - 1, 2);
    b.push_back(h.randomAccess);
    b.push_back(static_cast<uint8_t>(h.raFlag << 6 | ((h.maxOrder >> 8) & 3)));
    b.push_back(static_cast<uint8_t>(h.maxOrder));
    b.push_back(h.chanSort ? 1 : 0);
    b.push_back(0);
    PutBe(b, 0, 4);  // header size
    PutBe(b, 0, 4);  // trailer size
    b.insert(b.end(), h.frameBytes, h.fill);
    return b;
}

// Raw 16-bit samples from a seeded generator.
void WriteRaw(const std::string& path, size_t channels, size_t frames) {
    std::vector<uint8_t> bytes(channels * frames * 2);
    uint32_t x = 12345;
    for (size_t i = 0; i < bytes.size(); i += 2) {
        x = x * 1103515245u + 12345u;
        const int16_t v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 3000 - 1500);
        bytes[i] = static_cast<uint8_t>(v);
        bytes[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
    }
    testsupport::WriteFileBytes(path, bytes);
}

// A 16-bit stereo WAVE file of `frames` noisy sample frames.
void WriteWave(const std::string& path, size_t frames) {
    std::vector<int32_t> samples;
    uint32_t x = 7;
    for (size_t i = 0; i < frames * 2; ++i) {
        x = x * 1103515245u + 12345u;
        samples.push_back(static_cast<int16_t>((x >> 16) % 20000) - 10000);
    }
    testsupport::WriteFileBytes(path, fixtures::Wave(fixtures::WaveSpec{}, fixtures::PcmBytes(samples, 16)));
}

// 65536 channels of 200 samples with a nominal frame length of 8192: the
// buffers of encoder and decoder follow the samples the file has, not N
// (sized by N, the encoder alone would need several GB).
TEST(Hardening, WideFileOf65536ChannelsRoundTripsInBoundedMemory) {
    TempDir dir;
    WriteRaw(dir.file("wide.raw"), 65536, 200);
    long encKb = 0, decKb = 0;
    RunResult enc = RunMeasured("-n8192 -R -C65536 -W16 wide.raw wide.als", dir, &encKb);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    RunResult dec = RunMeasured("-x wide.als back.raw", dir, &decKb);
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("wide.raw"), dir.file("back.raw")));
    // The input is 26 MB; the limits leave room for sanitizer builds.
    ExpectPeakBelow(encKb, 1536L * 1024, "encoder");
    ExpectPeakBelow(decKb, 1024L * 1024, "decoder");
    if (!HaveTimeTool())
        SkipUnmeasured();
}

// Headers that claim far more than their file holds fail quickly and in
// little memory; none of them may be decoded into a huge output.
TEST(Hardening, HostileStreamHeadersFailFastInLittleMemory) {
    const HostileHeader cases[] = {
        // 65536 channels of N = 65536 and no frame data.
        {"wide_empty", 65536, 65536, 65536, 10, 0, 0, false, 0, 0},
        // 65536 channels, N = 4096, nearly 2^32 samples, bytes that are no
        // valid blocks: the first frame fails.
        {"wide_junk", 65536, 4096, 0xFFFFFFFE, 10, 0, 0, false, 80000, 0xFF},
        // More frames of 65536 channels than the cap on the frame buffers.
        {"wide_order", 65536, 8192, 8192, 1023, 0, 0, false, 70000, 0},
        // 2^32 - 2 frames of one sample in a file of 100 bytes.
        {"many_frames", 1, 1, 0xFFFFFFFE, 10, 0, 0, false, 100, 0},
        // A unit-size table of 65536 entries that the file does not hold.
        {"unit_table", 2, 65536, 0xFFFFFFFE, 10, 1, 2, false, 16, 0},
        // A channel-position table of 65536 entries that the file does not hold.
        {"chan_pos", 65536, 1024, 1024, 10, 0, 0, true, 16, 0},
    };
    TempDir dir;
    for (const HostileHeader& h : cases) {
        SCOPED_TRACE(h.name);
        const std::string name = std::string(h.name) + ".als";
        testsupport::WriteFileBytes(dir.file(name), MakeStream(h));
        long peakKb = 0;
        RunResult r = RunMeasured("-x " + name + " out.wav", dir, &peakKb);
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_EQ(r.err.rfind("\nERROR: " + name + " is ", 0), 0u) << r.err;
        ExpectPeakBelow(peakKb, 512L * 1024, "decoder");
        std::error_code ec;
        if (fs::exists(dir.file("out.wav"))) {
            EXPECT_LT(fs::file_size(dir.file("out.wav")), 1u << 20);
        }
        fs::remove(dir.file("out.wav"), ec);
    }
    if (!HaveTimeTool())
        SkipUnmeasured();
}

// Position of the first box of type `fourcc` in an MP4 file image.
size_t FindBox(const std::vector<uint8_t>& file, const char* fourcc) {
    for (size_t i = 4; i + 4 <= file.size(); ++i)
        if (std::memcmp(file.data() + i, fourcc, 4) == 0)
            return i - 4;
    return std::string::npos;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// An MP4 sample table claiming 2^32 - 1 samples is refused by the reader and
// the conversion without building tables of that size.
TEST(Hardening, Mp4TableClaimingFourBillionSamplesIsRefused) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 20000);
    ASSERT_EQ(testsupport::Run(Prog() + "-r-1 -n2048 in.wav in.als", dir.path()).exitCode, 0);
    NAlsImf::Mp4ConversionParams toMp4;
    toMp4.inputFile = dir.file("in.als");
    toMp4.outputFile = dir.file("in.mp4");
    ASSERT_EQ(NAlsImf::ConvertAlsToMp4(toMp4), NAlsImf::A2MERR_NONE);
    std::vector<uint8_t> mp4 = testsupport::ReadFileBytes(dir.file("in.mp4"));
    const size_t stsz = FindBox(mp4, "stsz");
    const size_t stts = FindBox(mp4, "stts");
    ASSERT_NE(stsz, std::string::npos);
    ASSERT_NE(stts, std::string::npos);
    // stsz: size, type, version/flags, sample_size, sample_count; stts:
    // size, type, version/flags, entry_count, then (count, delta) entries.
    for (size_t at : {stsz + 16, stts + 16})
        for (int i = 0; i < 4; ++i)
            mp4[at + size_t(i)] = 0xFF;
    testsupport::WriteFileBytes(dir.file("huge.mp4"), mp4);

    const long before = PeakRssKb();
    NAlsImf::CFileReader file;
    ASSERT_TRUE(file.Open(dir.file("huge.mp4").c_str()));
    NAlsImf::CMp4aReader reader;
    EXPECT_FALSE(reader.Open(&file));
    EXPECT_NE(reader.lastError, 0);
    file.Close();
    NAlsImf::Mp4ConversionParams toAls;
    toAls.inputFile = dir.file("huge.mp4");
    toAls.outputFile = dir.file("huge.als");
    EXPECT_NE(NAlsImf::ConvertMp4ToAls(toAls), NAlsImf::A2MERR_NONE);
    EXPECT_LT(PeakRssKb() - before, 256L * 1024);
}

// A run that cannot write its whole output says so (exit 1, "disk full?"),
// and -d never deletes or alters the input. The file-size limit stands in
// for a full disk; SIGXFSZ is ignored so that writes fail instead.
TEST(Hardening, FullDiskIsReportedAndTheInputKept) {
    TempDir dir;
    WriteWave(dir.file("in.wav"), 200000);  // 800 kB of noise, about 700 kB as ALS
    ASSERT_EQ(testsupport::Run(Prog() + "in.wav in.als", dir.path()).exitCode, 0);
    const std::vector<uint8_t> wav = testsupport::ReadFileBytes(dir.file("in.wav"));
    const std::vector<uint8_t> als = testsupport::ReadFileBytes(dir.file("in.als"));
    struct Case {
        const char* args;
        const char* output;
    };
    const Case cases[] = {
        {"-d in.wav out.als", "out.als"},
        {"-d -x in.als out.wav", "out.wav"},
        {"- out.als < in.wav", "out.als"},
        {"-d -c in.wav out.als", "out.als"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = testsupport::Run("trap '' XFSZ; ulimit -f 200; " + Prog() + c.args, dir.path());
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, std::string("\nERROR: Unable to write to ") + c.output + " - disk full?\n");
        EXPECT_EQ(testsupport::ReadFileBytes(dir.file("in.wav")), wav);
        EXPECT_EQ(testsupport::ReadFileBytes(dir.file("in.als")), als);
        std::error_code ec;
        fs::remove(dir.file(c.output), ec);
    }
}

// The fatal stream errors of the coding tools end the program with exit
// code 3 and their message (the float coder's on the standard output, the
// multi-channel one on the standard error); -d keeps the input. The streams
// are fuzz reproducers that reach them.
TEST(Hardening, FatalStreamErrorsExitWithCodeThreeAndKeepTheInput) {
    struct Case {
        const char* file;
        const char* message;
        bool onStderr;
    };
    const Case cases[] = {
        {"fatal_float_mlz_size.als", " ERR(", false},
        {"fatal_mcc_no_root.als", "\nInvalid bit stream!\n", true},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = testsupport::SourceDir() + "/tests/fuzz/regressions/decoder/" + c.file;
        const std::vector<uint8_t> stream = testsupport::ReadFileBytes(source);
        ASSERT_FALSE(stream.empty());
        testsupport::WriteFileBytes(dir.file(c.file), stream);
        RunResult r = testsupport::Run(Prog() + "-d -x " + c.file + " out.wav", dir.path());
        EXPECT_EQ(r.exitCode, 3);
        const std::string& printed = c.onStderr ? r.err : r.out;
        EXPECT_EQ(printed.rfind(c.message, 0), 0u) << printed;
        EXPECT_EQ(testsupport::ReadFileBytes(dir.file(c.file)), stream);
    }
}

}  // namespace
