// Files written by CMp4aWriter are accepted by independent MP4 tools
// (mediainfo, AtomicParsley, python3-mutagen). Each check is skipped with a
// message when its tool is not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mp4/mp4a_writer.h"
#include "mp4_test_util.h"
#include "test_support.h"

using namespace NAlsImf;
using namespace mp4test;
namespace {

// Writes one ten-frame ALS file with CMp4aWriter, once without and once with the meta box, and
// hands it to command-line programs that must parse it and see a single audio track. WriteTestFile
// builds the file in a temporary directory; Shell runs a command line and returns its exit code
// and output, which the tests compare. Each test probes for its program first, so that a missing
// one leads to a skip and not to a failure.
testsupport::RunResult Shell(const std::string& cmd) { return testsupport::Run(cmd); }

constexpr uint32_t kRate = 44100;
constexpr uint16_t kChannels = 2;
constexpr uint32_t kFrame = 4096;
constexpr uint32_t kFrames = 10;
constexpr uint32_t kLastFrame = 1000;
constexpr uint32_t kTotalSamples = (kFrames - 1) * kFrame + kLastFrame;  // 37864, 858.6 ms

// AudioSpecificConfig for object type 36 with an explicit rate, then a
// stream header (16-bit stereo WAVE, frame length 4096, CRC).
Bytes AlsDecoderSpecificInfo() {
    // The 24-bit rate begins at the lowest bit of the second byte. 44100 is 0xAC44, so its bits
    // spread over 0x9E, 0x01, 0x58 and 0x88.
    Bytes b = {0xF8, uint8_t(0x9E | ((kRate >> 23) & 1)), uint8_t(kRate >> 15), uint8_t(kRate >> 7),
               uint8_t((kRate & 0x7F) << 1), 0x00};
    // Channel count and frame length are stored minus one: 2 becomes 1 and 4096 becomes 4095.
    Append(b, Cat({Fcc("ALS"), U32(kRate), U32(kTotalSamples), U16(kChannels - 1), U8(0x24), U16(kFrame - 1),
                   U8(1), U8(0x20), U8(20), U8(0), U8(0x80), U32(0), U32(0), U32(0x12345678)}));
    b[9] = 0;  // "ALS" and a zero byte
    return b;
}

// The writer is closed before the file under it, because its Close still writes boxes. The checks
// are EXPECT since gtest's ASSERT macros need a function returning void.
std::string WriteTestFile(const testsupport::TempDir& dir, bool withMeta) {
    std::string path = dir.file(withMeta ? "meta.mp4" : "plain.mp4");
    CFileWriter file;
    EXPECT_TRUE(file.Open(path.c_str()));
    CMp4aWriter w;
    w.audioProfileLevelIndication = 0xFE;
    Bytes dsi = AlsDecoderSpecificInfo();
    EXPECT_TRUE(w.Open(&file, kRate, kChannels, 16, 1, dsi.data(), uint32_t(dsi.size()), false, withMeta));
    if (withMeta) {
        Bytes header(44, 0x11);
        EXPECT_TRUE(w.WriteHeaderData(header.data(), header.size()));
    }
    // Sizes run from 800 to 917 bytes and the last frame is shorter in time, so neither the size
    // table nor the duration table is uniform.
    for (uint32_t i = 0; i < kFrames; ++i) {
        Bytes frame(800 + 13 * i, uint8_t(i));
        EXPECT_TRUE(w.WriteSample(frame.data(), uint32_t(frame.size()), i + 1 < kFrames ? kFrame : kLastFrame, true));
    }
    EXPECT_TRUE(w.Close()) << w.lastError;
    EXPECT_TRUE(file.Close());
    return path;
}

}  // namespace

TEST(Mp4aExternalTools, MediaInfoSeesOneAudioTrack) {
    if (!testsupport::HaveTool("mediainfo")) GTEST_SKIP() << "mediainfo is not installed (apt-get install mediainfo)";
    testsupport::TempDir dir;
    for (bool meta : {false, true}) {
        std::string path = WriteTestFile(dir, meta);
        auto r = Shell("mediainfo --Inform='General;%AudioCount%|%VideoCount%' '" + path + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "1|\n");
        r = Shell("mediainfo --Inform='Audio;%Channels%|%SamplingRate%|%Duration%|%Format%' '" + path + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // The inner find locates the first bar and the outer one the second, which cuts the output
        // down to channels and rate.
        EXPECT_EQ(r.out.substr(0, r.out.find('|', r.out.find('|') + 1)), "2|44100") << r.out;
        // Duration in milliseconds: 37864 / 44100 s, rounded.
        EXPECT_NE(r.out.find("|859|"), std::string::npos) << r.out;
    }
}

TEST(Mp4aExternalTools, AtomicParsleyParsesTheBoxTree) {
    if (!testsupport::HaveTool("AtomicParsley")) {
        GTEST_SKIP() << "AtomicParsley is not installed (apt-get install atomicparsley)";
    }
    testsupport::TempDir dir;
    for (bool meta : {false, true}) {
        std::string path = WriteTestFile(dir, meta);
        auto r = Shell("AtomicParsley '" + path + "' -T 1");
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        for (const char* atom : {"ftyp", "mdat", "moov", "mvhd", "iods", "trak", "tkhd", "mdhd", "hdlr", "smhd",
                                 "dref", "stsd", "mp4a", "esds", "stts", "stsz", "stsc", "stco"}) {
            EXPECT_NE(r.out.find(std::string("Atom ") + atom), std::string::npos) << atom << "\n" << r.out;
        }
        // Leaving out the first letter catches both "Error" and "error".
        EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;
    }
}

TEST(Mp4aExternalTools, MutagenReadsLengthRateAndChannels) {
    if (Shell("/usr/bin/python3 -c 'import mutagen.mp4'").exitCode != 0) {
        GTEST_SKIP() << "python3-mutagen is not installed (apt-get install python3-mutagen)";
    }
    testsupport::TempDir dir;
    for (bool meta : {false, true}) {
        std::string path = WriteTestFile(dir, meta);
        // Single quotes keep the shell away from the script, and the path arrives as sys.argv[1].
        // 37864 / 44100 is 0.85859, printed as 0.859.
        auto r = Shell("/usr/bin/python3 -c 'import sys; from mutagen.mp4 import MP4; i = MP4(sys.argv[1]).info; "
                     "print(\"%.3f %d %d\" % (i.length, i.sample_rate, i.channels))' '" + path + "'");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "0.859 44100 2\n");
    }
}
