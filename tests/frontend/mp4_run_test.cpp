// MP4 files in the compression and decompression runs, end to end: round
// trips of every input layout through an MP4 file (Wave64 and RF64 through
// the 'oafi' record), the container's refusals and failures with their
// messages and exit codes, the private temporary ALS file that never stays
// behind, the profile indication and its report, the sample table, and
// acceptance of the files by mediainfo.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "frontend/mp4_steps.h"
#include "mp4/mp4a_reader.h"
#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::TempDir;
using runfixtures::HasTempLeftovers;
using runfixtures::ReportValue;

// The temporary-file name some tests put there themselves.
const std::string kDecoy = "tessaro25.$$$";

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

// Sample frames of the 16-bit stereo fixtures: 0.5 s at 44100 Hz.
constexpr uint32_t kFrames = 22050;

void WriteLayouts(const TempDir& dir) { runfixtures::WriteLayouts(dir, kFrames); }

// What the MP4 reader sees in a file.
struct Mp4View {
    bool opened = false;
    uint32_t samples = 0;
    uint64_t duration = 0;
    uint8_t profileIndication = 0;
    uint8_t oafiType = 0;
    int64_t headerSize = 0;
    int64_t trailerSize = 0;
    uint32_t streamHeaderSize = 0;   // header_size of the stream header in the track
};

Mp4View ViewMp4(const std::string& path) {
    Mp4View v;
    NAlsImf::CFileReader file;
    NAlsImf::CMp4aReader reader;
    if (!file.Open(path.c_str()) || !reader.Open(&file)) {
        return v;
    }
    v.opened = true;
    v.samples = reader.GetSampleCount();
    for (uint32_t i = 0; i < v.samples; ++i) {
        NAlsImf::CMp4aReader::SampleRecord r;
        reader.GetSampleInfo(i, r);
        v.duration += r.duration;
    }
    v.profileIndication = reader.audioProfileLevelIndication;
    // 6 bytes of AudioSpecificConfig, then the stream header; header_size
    // follows its 22 fixed bytes (no channel configuration or sorting here).
    uint32_t dsiSize = 0;
    const uint8_t* dsi = reader.GetDecoderSpecificInfo(dsiSize);
    if (dsi != nullptr && dsiSize >= 32) {
        v.streamHeaderSize = uint32_t(dsi[28]) << 24 | uint32_t(dsi[29]) << 16 | uint32_t(dsi[30]) << 8 | dsi[31];
    }
    std::string mime;
    reader.GetOrigFileInfo(v.oafiType, mime);
    int64_t at = 0;
    reader.GetHeaderLocation(at, v.headerSize);
    reader.GetTrailerLocation(at, v.trailerSize);
    reader.Close();
    file.Close();
    return v;
}

// Position of the audio profile level indication in the 'iods' box.
size_t AudioIndicationPosition(const std::vector<uint8_t>& mp4) {
    const std::string tag = "iods";
    auto it = std::search(mp4.begin(), mp4.end(), tag.begin(), tag.end());
    if (it == mp4.end()) {
        return 0;
    }
    size_t at = size_t(it - mp4.begin()) + 4 + 4;   // type, version and flags
    if (mp4[at] != 0x10) {
        return 0;
    }
    ++at;
    while (mp4[at] & 0x80) {
        ++at;
    }
    return at + 1 + 2 + 2;   // size end, descriptor id, OD and scene levels
}

TEST(Mp4Run, EveryLayoutAndOptionRoundTripsThroughMp4) {
    TempDir dir;
    WriteLayouts(dir);
    // Files that look like the temporary file are never touched.
    testsupport::WriteFileBytes(dir.file("tessaro25.$$$"), {1, 2, 3});
    struct Layout {
        const char* input;
        uint8_t fileType;
        bool oafi;        // the header and trailer always travel in the 'oafi' record
        const char* decodedExtension;
    };
    const std::vector<Layout> layouts = {
        {"in.wav", 1, false, "wav"}, {"in.aif", 2, false, "aif"}, {"in.w64", 4, true, "w64"}, {"in.bwf", 5, true, "bwf"}};
    const std::vector<std::string> optionSets = {"", "-r1", "-r1 -u1", "-OAFI", "-sp2", "-sp2 -npi", "-r-1 -OAFI"};
    for (const Layout& layout : layouts) {
        const std::vector<uint8_t> original = testsupport::ReadFileBytes(dir.file(layout.input));
        for (const std::string& options : optionSets) {
            SCOPED_TRACE(options + " " + layout.input);
            fs::remove(dir.file("out.mp4"));
            RunResult enc = T25(options + " " + layout.input + " out.mp4", dir);
            ASSERT_EQ(enc.exitCode, 0) << enc.err;
            EXPECT_TRUE(enc.err.empty()) << enc.err;
            const Mp4View view = ViewMp4(dir.file("out.mp4"));
            ASSERT_TRUE(view.opened);
            EXPECT_EQ(view.duration, kFrames);
            const bool oafi = layout.oafi || options.find("-OAFI") != std::string::npos;
            EXPECT_EQ(view.oafiType, oafi ? layout.fileType : 255);
            EXPECT_EQ(view.headerSize > 0, oafi);
            // Header bytes travel once: in the record or in the stream header.
            if (oafi) {
                EXPECT_EQ(view.streamHeaderSize, 0xFFFFFFFFu);
            } else {
                EXPECT_GT(view.streamHeaderSize, 0u);
                EXPECT_LT(view.streamHeaderSize, 200u);
            }

            RunResult dec = T25("-x out.mp4 back.pcm", dir);
            ASSERT_EQ(dec.exitCode, 0) << dec.err;
            EXPECT_TRUE(dec.err.empty()) << dec.err;
            EXPECT_EQ(testsupport::ReadFileBytes(dir.file("back.pcm")), original);
            EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));
            EXPECT_EQ(testsupport::ReadFileBytes(dir.file("tessaro25.$$$")), (std::vector<uint8_t>{1, 2, 3}));
        }
        // Single-file decoding names the output by the recorded file type,
        // which for Wave64 and RF64 only the 'oafi' record knows.
        fs::copy_file(dir.file("out.mp4"), dir.file("song.mp4"), fs::copy_options::overwrite_existing);
        ASSERT_EQ(T25("-x song.mp4", dir).exitCode, 0);
        const std::string decoded = dir.file(std::string("song.") + layout.decodedExtension);
        EXPECT_EQ(testsupport::ReadFileBytes(decoded), original) << layout.input;
        fs::remove(decoded);
    }
}

TEST(Mp4Run, OutputAndInputNamesSelectMp4) {
    TempDir dir;
    WriteLayouts(dir);
    auto isMp4 = [&](const std::string& name) {
        const std::vector<uint8_t> b = testsupport::ReadFileBytes(dir.file(name));
        return b.size() > 8 && std::string(b.begin() + 4, b.begin() + 8) == "ftyp";
    };
    auto isAls = [&](const std::string& name) {
        const std::vector<uint8_t> b = testsupport::ReadFileBytes(dir.file(name));
        return b.size() > 4 && std::string(b.begin(), b.begin() + 3) == "ALS" && b[3] == 0;
    };
    ASSERT_EQ(T25("-MP4 in.wav", dir).exitCode, 0);   // single file: in.mp4
    EXPECT_TRUE(isMp4("in.mp4"));
    ASSERT_EQ(T25("in.wav out.MP4", dir).exitCode, 0);
    EXPECT_TRUE(isMp4("out.MP4"));
    ASSERT_EQ(T25("in.wav out.mp4x", dir).exitCode, 0);
    EXPECT_TRUE(isAls("out.mp4x"));
    // From stdin the output name is not examined: -MP4 is needed.
    ASSERT_EQ(T25("- piped.mp4 < in.wav", dir).exitCode, 0);
    EXPECT_TRUE(isAls("piped.mp4"));
    ASSERT_EQ(T25("-MP4 - piped2.mp4 < in.wav", dir).exitCode, 0);
    EXPECT_TRUE(isMp4("piped2.mp4"));

    // -MP4 reads an MP4 file of any name.
    fs::copy_file(dir.file("in.mp4"), dir.file("disguised.als"));
    ASSERT_EQ(T25("-x -MP4 disguised.als d.wav", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("d.wav")));
    ASSERT_EQ(T25("-x piped2.mp4 p.wav", dir).exitCode, 0);
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.wav"), dir.file("p.wav")));

    // The simple-profile program reads and writes MP4 files the same way.
    RunResult sp = testsupport::Run("'" + testsupport::Tessaro25sp() + "' in.aif sp.mp4 && '" +
                                        testsupport::Tessaro25sp() + "' -x sp.mp4 sp.aif",
                                    dir.path());
    ASSERT_EQ(sp.exitCode, 0) << sp.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file("in.aif"), dir.file("sp.aif")));
    EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));
}

TEST(Mp4Run, RefusalsAndFailuresLeaveNoTemporaryFile) {
    TempDir dir;
    WriteLayouts(dir);
    ASSERT_EQ(T25("in.wav good.mp4", dir).exitCode, 0);
    testsupport::WriteFileBytes(dir.file("junk.mp4"), std::vector<uint8_t>(100, 0x41));
    // An ALS stream where an MP4 file is expected.
    ASSERT_EQ(T25("in.wav bare.als", dir).exitCode, 0);
    struct Case {
        const char* args;
        int exitCode;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"-MP4 in.wav -", 3, "\nstdout is not available for MP4 file format.\n"},
        {"-c in.wav o.mp4", 3, "\n-c option is not available for MP4 file format.\n"},
        {"-c -MP4 in.wav -", 3, "\nstdout is not available for MP4 file format.\n"},
        {"-u2 -r1 in.wav o.mp4", 3, "\n-u2 option is not available for MP4 file format.\n"},
        {"-x -MP4 - o.wav < good.mp4", 3, "\nstdin is not available for MP4 file format.\n"},
        {"in.wav missing/o.mp4", 1, "\nERROR: Unable to convert ALS to MP4: A2MERR_CREATE_FILE\n"},
        // A device is written at the end, from a spool (the writer seeks back).
        {"-MP4 in.wav /dev/full", 1, "\nERROR: Unable to convert ALS to MP4: A2MERR_WRITE_MOOV\n"},
        {"-x missing.mp4", 1, "\nERROR: Unable to convert MP4 to ALS: A2MERR_OPEN_FILE\n"},
        {"-x junk.mp4 o.wav", 1, "\nERROR: Unable to convert MP4 to ALS: A2MERR_INIT_MP4READER\n"},
        {"-x -MP4 bare.als o.wav", 1, "\nERROR: Unable to convert MP4 to ALS: A2MERR_INIT_MP4READER\n"},
        {"-x good.mp4 /dev/full", 1, "\nERROR: Unable to write to /dev/full - disk full?\n"},
        {"-x good.mp4 missing/o.wav", 1, "\nUnable to open file missing/o.wav for writing!\n"},
        {"-x good.mp4 good.mp4", 1, "\nERROR: Output file good.mp4 is the same file as the input good.mp4!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        RunResult r = T25(std::string("-d ") + c.args, dir);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.err, c.message);
        EXPECT_FALSE(fs::exists(dir.file("o.mp4")));
        EXPECT_FALSE(fs::exists(dir.file("o.wav")));
        EXPECT_TRUE(fs::exists(dir.file("in.wav")));   // -d keeps the input of a failed run
        EXPECT_TRUE(fs::exists(dir.file("good.mp4")));
        EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));
    }

    // The encoder cannot finish the temporary stream (file-size limit): the
    // conversion of the incomplete stream reports first, nothing stays behind.
    fixtures::WaveSpec noise;
    noise.dataBytes = 400000;
    testsupport::WriteFileBytes(dir.file("noise.wav"), fixtures::Wave(noise));
    RunResult cut = testsupport::Run("trap '' XFSZ; ulimit -f 200; '" + testsupport::Tessaro25() +
                                         "' -v noise.wav cut.mp4",
                                     dir.path());
    EXPECT_EQ(cut.exitCode, 1);
    EXPECT_EQ(cut.err.rfind("\nERROR: Unable to convert ALS to MP4: ", 0), 0u) << cut.err;
    EXPECT_EQ(cut.out.find(" done\n"), std::string::npos);
    EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));

    // -I on an MP4 file shows the stream, writes nothing, leaves nothing.
    RunResult info = T25("-I -x good.mp4", dir);
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out.rfind("\nInfo on good.mp4\n", 0), 0u);
    EXPECT_EQ(ReportValue(info.out, "Orig. Format"), "WAVE");
    EXPECT_EQ(ReportValue(info.out, "Trailer Size"), "30 bytes");
    EXPECT_FALSE(fs::exists(dir.file("good.wav")));
    EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));

    // -d deletes the input after a successful run.
    ASSERT_EQ(T25("-d -MP4 in.w64", dir).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("in.w64")));
    ASSERT_EQ(T25("-d -x in.mp4 in.copy", dir).exitCode, 0);
    EXPECT_FALSE(fs::exists(dir.file("in.mp4")));
    EXPECT_FALSE(HasTempLeftovers(dir, kDecoy));
}

TEST(Mp4Run, ProfileIndicationSampleTableAndVerboseReports) {
    TempDir dir;
    WriteLayouts(dir);

    // Verbose compression names the MP4 file and reports its size; the
    // ratio stays that of the ALS stream.
    RunResult enc = T25("-v -sp2 -r1 in.wav sp2.mp4", dir);
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    EXPECT_EQ(enc.out.rfind("\nPCM file: in.wav\nMP4 file: sp2.mp4\n\nEncoding...   0%", 0), 0u) << enc.out;
    EXPECT_EQ(ReportValue(enc.out, "MP4 file size"), std::to_string(fs::file_size(dir.file("sp2.mp4"))) + " bytes");
    EXPECT_EQ(enc.out.find("ALS file size"), std::string::npos);
    EXPECT_EQ(ViewMp4(dir.file("sp2.mp4")).profileIndication, 0x5A);

    RunResult dec = T25("-v -x sp2.mp4 back.wav", dir);
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_NE(dec.out.find("\nMP4 file: sp2.mp4\nPCM file: back.wav\n\nDecoding...   0%"), std::string::npos);
    EXPECT_EQ(ReportValue(dec.out, "Declared Profiles"), "[Simple Profile L2]");
    EXPECT_NE(ReportValue(dec.out, "Conformant Profiles").find("[Simple Profile L2]"), std::string::npos);
    EXPECT_EQ(dec.out.find("Invalid Profiles"), std::string::npos);

    ASSERT_EQ(T25("-sp2 -npi in.wav npi.mp4", dir).exitCode, 0);
    EXPECT_EQ(ViewMp4(dir.file("npi.mp4")).profileIndication, 0xFE);
    EXPECT_EQ(ReportValue(T25("-v -x npi.mp4 npi.wav", dir).out, "Declared Profiles"), "<none>");

    // A file that declares L1 but has frames of 8192 samples.
    ASSERT_EQ(T25("-n8192 in.wav big.mp4", dir).exitCode, 0);
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(dir.file("big.mp4"));
    const size_t at = AudioIndicationPosition(bytes);
    ASSERT_GT(at, 0u);
    ASSERT_EQ(bytes[at], 0xFE);
    bytes[at] = 0x3C;
    testsupport::WriteFileBytes(dir.file("claims.mp4"), bytes);
    RunResult claims = T25("-v -x claims.mp4 claims.wav", dir);
    ASSERT_EQ(claims.exitCode, 0) << claims.err;
    EXPECT_EQ(ReportValue(claims.out, "Declared Profiles"), "[Simple Profile L1]");
    EXPECT_EQ(ReportValue(claims.out, "Conformant Profiles").find("L1]"), std::string::npos);
    EXPECT_EQ(ReportValue(claims.out, "!! Invalid Profiles !!"), "[Simple Profile L1]");

    // One MP4 sample per random-access unit; the whole stream in one sample
    // without random access.
    for (const char* options : {"", "-r1", "-r-1 -n1024", "-u1 -r2"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(T25(std::string(options) + " in.wav units.mp4", dir).exitCode, 0);
        RunResult info = T25("-I -x units.mp4", dir);
        const uint64_t frameLength = std::stoull(ReportValue(info.out, "Frame Length"));
        const std::string ra = ReportValue(info.out, "Random Access");   // "yes (5 frames)"
        const uint64_t distance = ra.rfind("yes", 0) == 0 ? std::stoull(ra.substr(ra.find('(') + 1)) : 0;
        const uint64_t frames = (kFrames + frameLength - 1) / frameLength;
        const uint64_t units = distance == 0 ? 1 : (frames + distance - 1) / distance;
        EXPECT_EQ(ViewMp4(dir.file("units.mp4")).samples, units) << info.out;
        EXPECT_EQ(distance == 0, std::string(options).empty());
    }
}

TEST(Mp4Run, MediaInfoSeesOneAudioTrackOfTheRightDuration) {
    if (!testsupport::HaveTool("mediainfo")) {
        GTEST_SKIP() << "mediainfo is not installed (apt-get install mediainfo)";
    }
    TempDir dir;
    WriteLayouts(dir);
    // mediainfo (23.04) reads the channel count from the stream header it
    // finds in the decoder specific information and gives up on it when the
    // header size there is 0xFFFFFFFF (header in the 'oafi' record): the
    // Wave64 file is checked without the channel count.
    struct Case {
        const char* args;
        const char* channels;
    };
    for (const Case& c : {Case{"in.wav a.mp4", "2"}, Case{"-r1 in.aif a.mp4", "2"}, Case{"-r1 in.w64 a.mp4", ""}}) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(T25(c.args, dir).exitCode, 0);
        RunResult r = testsupport::Run("mediainfo --Inform='General;%AudioCount%|%VideoCount%' a.mp4", dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "1|\n");
        r = testsupport::Run("mediainfo --Inform='Audio;%CodecID%|%Channels%|%SamplingRate%|%Duration%' a.mp4",
                             dir.path());
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Object type 0x40 (MPEG-4 audio), audio object type 36 (ALS); 22050
        // samples at 44100 Hz are 500 ms.
        EXPECT_EQ(r.out, std::string("mp4a-40-36|") + c.channels + "|44100|500\n");
    }
}

TEST(Mp4Run, MimeTypeOfOtherFileTypesIsShownPrintable) {
    NAlsImf::Mp4ConversionParams params;
    params.fileType = 15;
    params.originalMimeType = std::string("audio/x-\x01tta\x7F", 13);
    EXPECT_EQ(frontend::Mp4DisplayedMimeType(params), "audio/x- tta ");
    params.fileType = 1;
    EXPECT_EQ(frontend::Mp4DisplayedMimeType(params), "");
}

}  // namespace
