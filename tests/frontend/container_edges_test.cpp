// Container edges end to end: MP4 files re-tagged by AtomicParsley (the
// original file's header and trailer follow the moved media data, or the file
// is refused), MP4 files in the forms other muxers write, streamed WAVE input
// through a pipe, and the channel limit of MP4 output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "frontend/run_fixtures.h"
#include "mp4/mp4_file_edit.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace mp4test;
using runfixtures::HasTempLeftovers;
using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

// The inputs with an original header and trailer (0.25 s each); WAVE and
// AIFF need -OAFI for the record.
struct Layout {
    const char* name;
    const char* oafiOption;
};
const Layout kLayouts[] = {{"in.wav", "-OAFI "}, {"in.aif", "-OAFI "}, {"in.w64", ""}, {"in.bwf", ""}};

void WriteLayouts(const TempDir& dir) { runfixtures::WriteLayouts(dir, 11025); }

std::vector<uint32_t> TopLevelTypes(const Bytes& file) {
    std::vector<uint32_t> types;
    for (const BoxSpan& b : TopLevelBoxes(file)) types.push_back(b.type);
    return types;
}

// Decodes `mp4` to `out` and expects exit 0 and the bytes of `original`.
void ExpectDecodesTo(const std::string& mp4, const std::string& out, const std::string& original, const TempDir& dir) {
    RunResult r = T25("-x " + mp4 + " " + out, dir);
    ASSERT_EQ(r.exitCode, 0) << mp4 << "\n" << r.err;
    EXPECT_TRUE(testsupport::FilesEqual(dir.file(out), dir.file(original))) << mp4;
}

}  // namespace

TEST(ContainerEdges, AtomicParsleyRewritesDecodeByteForByte) {
    if (!testsupport::HaveTool("AtomicParsley")) {
        GTEST_SKIP() << "AtomicParsley is not installed (apt-get install atomicparsley)";
    }
    TempDir dir;
    WriteLayouts(dir);
    for (const Layout& in : kLayouts) {
        for (const std::string randomAccess : {"", "-r5 "}) {
            const std::string label = std::string(in.name) + " " + randomAccess;
            const std::string ext = fs::path(in.name).extension().string();
            ASSERT_EQ(T25(std::string(in.oafiOption) + randomAccess + in.name + " tagged.mp4", dir).exitCode, 0) << label;
            // The tagger puts 'moov' (with the tags) and 'meta' before 'mdat'
            // and moves the chunk offsets, but not the recorded item locations.
            RunResult tag = testsupport::Run("AtomicParsley tagged.mp4 --artist Tessaro --overWrite", dir.path());
            ASSERT_EQ(tag.exitCode, 0) << label << tag.out << tag.err;
            Bytes tagged = testsupport::ReadFileBytes(dir.file("tagged.mp4"));
            ASSERT_EQ(TopLevelTypes(tagged).back(), NAlsImf::FourCC("mdat")) << label;
            ExpectDecodesTo("tagged.mp4", "back" + ext, in.name, dir);
        }
    }
    // A file without the record stays as decodable as before.
    ASSERT_EQ(T25("in.wav plain.mp4", dir).exitCode, 0);
    ASSERT_EQ(testsupport::Run("AtomicParsley plain.mp4 --title T --overWrite", dir.path()).exitCode, 0);
    ExpectDecodesTo("plain.mp4", "plain.wav", "in.wav", dir);
}

TEST(ContainerEdges, UntrustworthyOriginalPartsAreRefusedBeforeAnyOutput) {
    // The record's items no longer next to the samples, or a header that
    // does not begin like the recorded file type: exit 2, a message, no
    // output file and no temporary file.
    TempDir dir;
    WriteLayouts(dir);
    ASSERT_EQ(T25("-OAFI -r5 in.wav good.mp4", dir).exitCode, 0);
    const Bytes good = testsupport::ReadFileBytes(dir.file("good.mp4"));
    struct Case {
        const char* name;
        std::function<void(NAlsImf::CBox& meta)> edit;
        const char* says;
    } cases[] = {
        {"header item moved", [](NAlsImf::CBox& meta) {
             FindIn<NAlsImf::CItemLocationBox>(meta, NAlsImf::FourCC("iloc"))->items[0].extents[0].extent_offset += 4;
         }, "are not where its media data is"},
        {"recorded type AIFF for a WAVE header", [](NAlsImf::CBox& meta) {
             FindIn<NAlsImf::COrigAudioFileInfoBox>(meta, NAlsImf::FourCC("data"))->record.file_type = 2;
         }, "do not begin like a file of the type it records"},
    };
    for (const auto& c : cases) {
        Bytes edited = EditTopLevelBox(good, NAlsImf::FourCC("meta"), c.edit);
        ASSERT_FALSE(edited.empty()) << c.name;
        testsupport::WriteFileBytes(dir.file("bad.mp4"), edited);
        for (const std::string args : {"-x bad.mp4 out.wav", "-x bad.mp4", "-v -x bad.mp4 out.wav"}) {
            RunResult r = T25(args, dir);
            EXPECT_EQ(r.exitCode, 2) << c.name << ": " << args;
            EXPECT_NE(r.err.find("bad.mp4"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir.file("out.wav"))) << c.name;
            EXPECT_FALSE(fs::exists(dir.file("bad.wav"))) << c.name;
            EXPECT_FALSE(HasTempLeftovers(dir)) << c.name;
        }
    }
}

TEST(ContainerEdges, Mp4FilesInTheFormsOfOtherMuxersDecodeByteForByte) {
    TempDir dir;
    WriteLayouts(dir);
    ASSERT_EQ(T25("-r5 in.wav ours.mp4", dir).exitCode, 0);
    const Bytes ours = testsupport::ReadFileBytes(dir.file("ours.mp4"));
    using NAlsImf::CContainerBox;
    using NAlsImf::FourCC;
    auto afterEsds = [](CContainerBox& moov) {
        auto* stsd = FindIn<NAlsImf::CSampleDescriptionBox>(moov, FourCC("stsd"));
        auto& entry = dynamic_cast<NAlsImf::CMP4AudioSampleEntry&>(*stsd->entries[0]);
        entry.children.Add(ParseBox(Box("btrt", Cat({U32(0), U32(2000000), U32(1000000)}))));
        entry.children.Add(ParseBox(Box("free", Zeros(6))));
    };
    auto userData = [](CContainerBox& moov) {
        // QuickTime form (no version and flags) and full-box form.
        moov.children.Add(ParseBox(Box("udta", Cat({Box("meta", Cat({Hdlr("mdta"), FullBox("keys", 0, 0, U32(0)), Box("ilst", {})})),
                                                    FullBox("meta", 0, 0, Cat({Hdlr("mdir", "appl"), Box("ilst", Box("\xA9nam", Zeros(9)))}))}))));
    };
    auto tracksFirst = [](CContainerBox& moov) {
        const Bytes aac = ForeignTrack("soun", Mp4a(Box("btrt", Zeros(12)), {0x12, 0x10}), 40);
        const Bytes text = ForeignTrack("text", Box("tx3g", Cat({SampleEntryPrefix(), Zeros(30)})), 40);
        auto at = moov.children.begin() + 2;   // mvhd, iods, then the tracks
        at = moov.children.insert(at, ParseBox(text));
        moov.children.insert(at, ParseBox(aac));
    };
    struct Case {
        const char* name;
        std::function<void(CContainerBox&)> edit;
    } cases[] = {
        {"btrt and free after esds", afterEsds},
        {"meta of both forms in udta", userData},
        {"AAC and text tracks before the ALS track", tracksFirst},
        {"all of them", [&](CContainerBox& moov) {
             afterEsds(moov);
             userData(moov);
             tracksFirst(moov);
         }},
    };
    for (const auto& c : cases) {
        Bytes edited = EditMovie(ours, c.edit);
        ASSERT_FALSE(edited.empty()) << c.name;
        testsupport::WriteFileBytes(dir.file("other.mp4"), edited);
        ExpectDecodesTo("other.mp4", "other.wav", "in.wav", dir);
    }
    // A last 'moov' of size 0 (it extends to the end of the file).
    Bytes open = ours;
    NAlsImf::StoreU32BE(&open[TopLevelBoxes(open).back().begin], 0);
    testsupport::WriteFileBytes(dir.file("open.mp4"), open);
    ExpectDecodesTo("open.mp4", "open.wav", "in.wav", dir);
    // Without any ALS track the file is still refused as not ALS.
    Bytes aacOnly = EditMovie(ours, [](CContainerBox& moov) {
        moov.children.erase(moov.children.begin() + 2);
        moov.children.Add(ParseBox(ForeignTrack("soun", Mp4a(), 40)));
    });
    testsupport::WriteFileBytes(dir.file("aac.mp4"), aacOnly);
    RunResult r = T25("-x aac.mp4 aac.wav", dir);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("A2MERR_NOT_ALS"), std::string::npos) << r.err;
}

TEST(ContainerEdges, StreamedWaveInputKeepsEveryByte) {
    TempDir dir;
    // Hand-made streams: the data size a placeholder or more than follows,
    // with a partial last sample frame, read from a pipe and from a file.
    fixtures::WaveSpec spec;
    spec.dataBytes = 4410 * 4 + 3;
    const Bytes whole = fixtures::Wave(spec);
    for (uint32_t declared : {0u, 0x7FFFF000u, 0x7FFFFFFFu, 0xFFFFFFFFu, 4410u * 4 + 100}) {
        Bytes file = whole;
        for (int i = 0; i < 4; ++i) file[40 + size_t(i)] = uint8_t(declared >> (8 * i));
        testsupport::WriteFileBytes(dir.file("stream.wav"), file);
        const std::string label = "data size " + std::to_string(declared);
        RunResult r = T25("-v - piped.als < stream.wav", dir);
        ASSERT_EQ(r.exitCode, 0) << label << r.err;
        EXPECT_NE(r.out.find("PCM file: - (data size from the file length)"), std::string::npos) << r.out;
        ExpectDecodesTo("piped.als", "piped.wav", "stream.wav", dir);
        ASSERT_EQ(T25("stream.wav direct.als", dir).exitCode, 0) << label;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("direct.als"), dir.file("piped.als"))) << label;
    }
    // A file with an exact data size says nothing of the kind.
    testsupport::WriteFileBytes(dir.file("exact.wav"), whole);
    RunResult exact = T25("-v exact.wav exact.als", dir);
    ASSERT_EQ(exact.exitCode, 0);
    EXPECT_EQ(exact.out.find("data size from the file length"), std::string::npos) << exact.out;

    // sox writing to a pipe cannot seek back: its header keeps the
    // placeholder 0x7FFFF000. Bare and MP4 output.
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox is not installed";
    const std::string sox = "sox -D -n -r 44100 -c 2 -b 16 -e signed-integer -t wav - synth 0.5 sine 440 | tee sox.wav | ";
    RunResult bare = testsupport::Run(sox + "'" + testsupport::Tessaro25() + "' -v - sox.als", dir.path());
    ASSERT_EQ(bare.exitCode, 0) << bare.err;
    EXPECT_NE(bare.out.find("(data size from the file length)"), std::string::npos) << bare.out;
    ExpectDecodesTo("sox.als", "sox_back.wav", "sox.wav", dir);
    RunResult mp4 = testsupport::Run(sox + "'" + testsupport::Tessaro25() + "' -MP4 - sox.mp4", dir.path());
    ASSERT_EQ(mp4.exitCode, 0) << mp4.err;
    ExpectDecodesTo("sox.mp4", "sox_mp4.wav", "sox.wav", dir);
}

TEST(ContainerEdges, Mp4OutputHoldsUpTo65535Channels) {
    // The MP4 sample entry's channel count has 16 bits: 65536 channels are
    // refused before anything is encoded; 65535 are written (the bitrates
    // beyond their 32-bit fields stored as the largest value, with a warning).
    TempDir dir;
    for (uint32_t channels : {65535u, 65536u}) {
        const std::string name = "c" + std::to_string(channels);
        testsupport::WriteFileBytes(dir.file(name + ".raw"), fixtures::Pattern(size_t(channels) * 3, channels));
        RunResult r = T25("-R -C" + std::to_string(channels) + " -W8 " + name + ".raw " + name + ".mp4", dir);
        if (channels == 65536) {
            EXPECT_EQ(r.exitCode, 3);
            EXPECT_NE(r.err.find("65536 channels are not available for MP4 file format"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir.file(name + ".mp4")));
            EXPECT_FALSE(HasTempLeftovers(dir));
            // A bare stream of the same input is fine.
            ASSERT_EQ(T25("-R -C65536 -W8 " + name + ".raw " + name + ".als", dir).exitCode, 0);
            continue;
        }
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("WARNING: maxBitrate exceeds 32-bit range"), std::string::npos) << r.err;
        ExpectDecodesTo(name + ".mp4", "back.raw", name + ".raw", dir);
    }
}
