// Report printers: statistics, progress, timing and the information report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/reports.h"

namespace {

// Shared input for the report tests. `samples` counts sample frames, so one takes 4 bytes and
// 441000 of them last 10.0 sec. Callers change single fields of the returned copy; the tests rely
// on the untouched ones reading as integer samples.
AudioFileInfo CdStereo(int64_t samples) {
    AudioFileInfo info;
    info.fileType = FILE_TYPE_WAVE;
    info.channels = 2;
    info.resolution = 16;
    info.intResolution = 16;
    info.samples = samples;
    info.sampleRate = 44100;
    info.headerSize = 44;
    return info;
}

TEST(Reports, CompressionStatisticsExample) {
    // 441000 frames * 4 bytes + 44 header bytes = 1764044. The ratio compares whole files: 1764044
    // / 882022 = 2.000. Average bps spreads the compressed bits over both channels' samples:
    // 882022 * 8 / 882000 = 8.000.
    const std::string text = frontend::FormatCompressionStats(CdStereo(441000), 1764044, 882022, 0, false);
    EXPECT_EQ(text,
              " done\n"
              "\nAudio format : int / 16 bit / 44100 Hz / 2 ch"
              "\nBit rate     : 1411.2 kbit/s"
              "\nPlaying time : 10.0 sec"
              "\nPCM file size: 1764044 bytes"
              "\nALS file size: 882022 bytes"
              "\nCompr. ratio : 2.000 (50.00 %)"
              "\nAverage bps  : 8.000"
              "\nAverage rate : 705.6 kbit/s\n");
    // MP4 output shows the MP4 size, but the ratio stays that of the ALS stream.
    const std::string mp4 = frontend::FormatCompressionStats(CdStereo(441000), 1764044, 882022, 900000, true);
    EXPECT_NE(mp4.find("\nMP4 file size: 900000 bytes"), std::string::npos);
    // Dividing by the MP4 size would give 1.960 here, so this catches a mix-up of the two sizes.
    EXPECT_NE(mp4.find("\nCompr. ratio : 2.000 (50.00 %)"), std::string::npos);
}

TEST(Reports, FloatFormatShowsIntegerResolution) {
    AudioFileInfo info = CdStereo(1000);
    info.isFloat = 1;
    info.resolution = 32;
    info.intResolution = 24;
    // 8044 is 1000 frames * 2 channels * 4 bytes, plus the 44-byte header.
    const std::string stats = frontend::FormatCompressionStats(info, 8044, 4000, 0, false);
    const std::string pcm = frontend::FormatPcmInfo("f.wav", info);
#if TESSARO_SIMPLE_PROFILE
    // This build reports the samples as int and leaves out the integer resolution, even with
    // `isFloat` set.
    EXPECT_NE(stats.find("int / 32 bit / 44100"), std::string::npos);
    EXPECT_NE(pcm.find("Sample type   : int\n  Resolution    : 32 bit\n"), std::string::npos);
#else
    EXPECT_NE(stats.find("\nAudio format : float / 32 bit (int 24 bit) / 44100 Hz / 2 ch"), std::string::npos);
    EXPECT_NE(pcm.find("\n  Sample type   : float\n  Resolution    : 32 bit (int 24 bit)\n"),
              std::string::npos);
#endif
}

// Feeds frames 1 to `frames` to one display and collects the percentages it prints. With zero
// frames the loop never runs and the list is empty.
std::vector<int64_t> ProgressPoints(int64_t frames) {
    frontend::ProgressDisplay progress(frames);
    std::vector<int64_t> points;
    for (int64_t i = 1; i <= frames; ++i) {
        const std::string text = progress.Update(i);
        // An empty text means that this frame reached no new step.
        if (!text.empty()) {
            EXPECT_EQ(text.substr(0, 4), "\b\b\b\b");
            // Behind the four backspaces, `stol` skips the padding blanks and stops at the percent
            // sign: " 14%" gives 14.
            points.push_back(std::stol(text.substr(4)));
        }
    }
    return points;
}

TEST(Reports, ProgressSteps) {
    // Longer runs report in finer steps: 10 % at 999 frames, 5 % from 1000, 1 % at 5000.
    EXPECT_EQ(ProgressPoints(999), (std::vector<int64_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    const std::vector<int64_t> every5 = ProgressPoints(1000);
    // Must be fatal, as `front()` on an empty vector is undefined.
    ASSERT_EQ(every5.size(), 20u);
    EXPECT_EQ(every5.front(), 5);
    EXPECT_EQ(ProgressPoints(5000).size(), 100u);
    EXPECT_EQ(ProgressPoints(3).back(), 100);
    EXPECT_EQ(ProgressPoints(0).size(), 0u);
    frontend::ProgressDisplay one(1);
    EXPECT_EQ(one.Update(1), "\b\b\b\b100%");
    frontend::ProgressDisplay few(7);
    // 1/7 is 14.28 %, cut to 14 and padded to the four characters that the next backspaces erase.
    EXPECT_EQ(few.Update(1), "\b\b\b\b 14%");
}

TEST(Reports, ElapsedTimeAndPcmInfo) {
    // Milliseconds, then seconds of audio: 10.0 / 2.00 = 5.0. Zero elapsed time prints "inf".
    EXPECT_EQ(frontend::FormatElapsedTime(2000, 10.0), "\nProcessing took 2.00 sec (5.0 x real-time)\n");
    EXPECT_EQ(frontend::FormatElapsedTime(0, 10.0), "\nProcessing took 0.00 sec (inf x real-time)\n");

    AudioFileInfo info = CdStereo(22050);
    info.fileType = FILE_TYPE_AIFF;
    info.msbFirst = 1;
    info.trailerSize = 3;
    info.headerSize = 54;
    EXPECT_EQ(frontend::FormatPcmInfo("take.aiff", info),
              "\nInfo on take.aiff\n"
              "\nAudio Properties"
              "\n  Sample type   : int"
              "\n  Resolution    : 16 bit"
              "\n  Sample Rate   : 44100 Hz"
              "\n  Channels      : 2 ch"
              "\n  Samples/Chan. : 22050"
              "\n  Duration      : 0.5 sec\n"
              "\nFormat Properties"
              "\n  File Type    : AIFF"
              "\n  Byte Order   : MSB first"
              "\n  Header Size  : 54 bytes"
              "\n  Trailer Size : 3 bytes\n");
}

}  // namespace
