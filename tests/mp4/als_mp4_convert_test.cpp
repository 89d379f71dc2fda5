// ALS/MP4 conversions over hand-made stream files (the conversions never
// look inside the frames, so the frames are arbitrary bytes).
#include <gtest/gtest.h>

#include "mp4/als_mp4_convert.h"
#include "mp4/box_catalogue.h"
#include "mp4/mp4a_reader.h"
#include "mp4/mp4a_writer.h"
#include "mp4_test_util.h"
#include "test_support.h"

using namespace NAlsImf;
using namespace mp4test;
using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Describes one synthetic stream. The defaults make 10 frames in 5 units: 10000 samples at 1024
// per frame, rounded up, then two frames to a unit.
struct AlsSpec {
    uint32_t rate = 44100;
    uint32_t samples = 10000;
    uint16_t channels = 2;
    uint32_t frameLength = 1024;
    // Zero turns random access off, and the whole stream then counts as a single unit.
    uint8_t randomAccess = 2;  // frames per unit
    uint8_t fileType = 1;
    bool crc = true;
    bool chanSort = false;
    uint32_t headerSize = 4;   // 0xFFFFFFFF: carried outside
    uint32_t trailerSize = 2;
    bool aux = false;
};

const Bytes kAuxData = {0xA1, 0xA2, 0xA3};

// Both divisions round up, so a partial last frame or unit counts. The first sum is 32-bit, so
// samples must be a real count here: 0xFFFFFFFF would wrap around and give no units.
uint64_t Units(const AlsSpec& s) {
    uint64_t frames = (s.samples + s.frameLength - 1) / s.frameLength;
    return s.randomAccess ? (frames + s.randomAccess - 1) / s.randomAccess : 1;
}

// Length and fill both depend on the index (50 bytes of 0x30, 57 of 0x31, and so on), so a
// swapped, lost or wrongly cut unit shows up in a comparison.
Bytes UnitBytes(uint64_t u) { return Bytes(size_t(50 + 7 * u), uint8_t(0x30 + u)); }

// Header prefix (als_id .. chan_pos) with a given ra_flag.
Bytes Prefix(const AlsSpec& s, uint8_t raFlag, uint32_t samples) {
    // Channel count and frame length are stored minus one. Tests patch this layout by offset: the
    // id is at byte 0, the sample count at byte 8 and ra_flag in the top two bits of byte 18.
    // Without channel positions the prefix is 22 bytes long.
    Bytes b = Cat({Fcc("ALS"), U32(s.rate), U32(samples), U16(uint16_t(s.channels - 1)),
                   U8(uint8_t(s.fileType << 5 | 1 << 2)), U16(uint16_t(s.frameLength - 1)), U8(s.randomAccess),
                   U8(uint8_t(raFlag << 6 | 0x20)), U8(10), U8(uint8_t(0x18 | (s.chanSort ? 1 : 0))),
                   U8(uint8_t((s.crc ? 0x80 : 0) | (s.aux ? 1 : 0)))});
    // The id has three letters and a zero as its fourth byte.
    b[3] = 0;
    // Two bits per channel, rounded up to whole bytes: three channels take 6 bits and so one byte.
    if (s.chanSort) Append(b, Bytes((s.channels * 2 + 7) / 8, 0x1B));  // B = 2 for 3..4 channels
    return b;
}

// An external header keeps its 0xFFFFFFFF in the size field but contributes no bytes to the
// stream.
Bytes HeaderBytes(uint32_t n) { return Bytes(n == 0xFFFFFFFF ? 0 : n, 0x48); }
Bytes TrailerBytes(uint32_t n) { return Bytes(n == 0xFFFFFFFF ? 0 : n, 0x54); }

// A complete bare stream: header, then the units as ra_flag says.
Bytes MakeAls(const AlsSpec& s, uint8_t raFlag) {
    // The order of the parts is fixed: prefix, both sizes, header and trailer bytes, CRC, unit
    // size table, aux data, units. Expected results are built with this function too, so a change
    // here moves both sides of the comparisons.
    Bytes b = Prefix(s, raFlag, s.samples);
    Append(b, Cat({U32(s.headerSize), U32(s.trailerSize), HeaderBytes(s.headerSize), TrailerBytes(s.trailerSize)}));
    // An arbitrary value, not computed from the samples. The tests expect it to be carried over as
    // it is.
    if (s.crc) Append(b, U32(0xC0FFEE11));
    uint64_t units = Units(s);
    // With ra_flag 2 all unit sizes stand together in the header; with ra_flag 1 each one comes
    // directly before its unit. With ra_flag 0 no size is written at all.
    if (raFlag == 2 && s.randomAccess) {
        for (uint64_t u = 0; u < units; ++u) Append(b, U32(uint32_t(UnitBytes(u).size())));
    }
    if (s.aux) Append(b, Cat({U32(uint32_t(kAuxData.size())), kAuxData}));
    for (uint64_t u = 0; u < units; ++u) {
        if (raFlag == 1 && s.randomAccess) Append(b, U32(uint32_t(UnitBytes(u).size())));
        Append(b, UnitBytes(u));
    }
    return b;
}

Mp4ConversionParams ToMp4(const std::string& in, const std::string& out) {
    Mp4ConversionParams p;
    p.inputFile = in;
    p.outputFile = out;
    p.fileType = 1;
    return p;
}

// The mode decides where the unit sizes go in the output: 0 puts them before the units (ra_flag
// 1), 1 into the header table (ra_flag 2), and 2 drops them (ra_flag 0).
Mp4ConversionParams ToAls(const std::string& in, const std::string& out, int16_t mode = 0) {
    Mp4ConversionParams p;
    p.inputFile = in;
    p.outputFile = out;
    p.rauSizeMode = mode;
    return p;
}

// What a test needs to know of an MP4 file, copied out so that it outlives the reader and the open
// file.
struct Mp4Content {
    bool ok = false;
    Bytes dsi;
    std::vector<CMp4aReader::SampleRecord> samples;
    std::vector<Bytes> payloads;
};

// Returns with ok still false when the file can't be opened or parsed. The result of ReadSample
// isn't looked at, so ok says nothing about the payloads; tests compare those themselves.
Mp4Content ReadMp4(const std::string& path) {
    Mp4Content c;
    CFileReader f;
    if (!f.Open(path.c_str())) return c;
    CMp4aReader r;
    if (!r.Open(&f)) return c;
    uint32_t n = 0;
    const uint8_t* d = r.GetDecoderSpecificInfo(n);
    c.dsi.assign(d, d + n);
    c.samples = r.samples;
    for (uint32_t i = 0; i < r.GetSampleCount(); ++i) {
        Bytes b(r.samples[i].size);
        r.ReadSample(i, b.data(), uint32_t(b.size()));
        c.payloads.push_back(b);
    }
    c.ok = true;
    return c;
}

// Object type 36 as the escape 31 plus 4, then frequency index 15, which announces an explicit
// 24-bit rate, channel configuration 0 and fill bits. The rate starts at the last bit of the
// second byte, hence the odd shifts: 44100 gives F8 9E 01 58 88 00.
Bytes AscPrefix(uint32_t rate) {
    return {0xF8, uint8_t(0x9E | ((rate >> 23) & 1)), uint8_t(rate >> 15), uint8_t(rate >> 7), uint8_t((rate & 0x7F) << 1),
            0x00};
}

}  // namespace

// Checks both ends of the name table: 27 is the last code with a name, and 28 and -1 fall just
// outside.
TEST(AlsMp4Convert, ErrorNames) {
    EXPECT_STREQ(GetA2merrName(0), "A2MERR_NONE");
    EXPECT_STREQ(GetA2merrName(11), "A2MERR_INVALID_CONFIG");
    EXPECT_STREQ(GetA2merrName(24), "A2MERR_RAU_TOO_BIG");
    EXPECT_STREQ(GetA2merrName(25), "A2MERR_ORIGINAL_MISPLACED");
    EXPECT_STREQ(GetA2merrName(27), "A2MERR_TOO_MANY_CHANNELS");
    EXPECT_STREQ(GetA2merrName(28), "(unknown error)");
    EXPECT_STREQ(GetA2merrName(-1), "(unknown error)");
}

// Sends each layout to MP4 and back, checking the stored header, the sample table and the payloads
// in between. The final stream must equal, byte for byte, one built directly with the expected
// ra_flag.
TEST(AlsMp4Convert, RoundTripsByRandomAccessLayout) {
    struct Case {
        const char* name;
        AlsSpec plan;
        uint8_t raFlag;
        int16_t mode;
        uint8_t backFlag;  // ra_flag of the stream converted back
    };
    AlsSpec noRa;
    noRa.randomAccess = 0;
    AlsSpec every;
    every.randomAccess = 1;
    AlsSpec aux;
    // Three channels with sorting add a channel position byte to the prefix, so the fields behind
    // it move by one.
    aux.aux = true;
    aux.chanSort = true;
    aux.channels = 3;
    AlsSpec noCrc;
    noCrc.crc = false;
    noCrc.headerSize = 0;
    noCrc.trailerSize = 0;
    Case cases[] = {
        {"ra_flag 1", AlsSpec{}, 1, 0, 1},
        {"ra_flag 1, every frame", every, 1, 0, 1},
        {"ra_flag 2 back to 1", AlsSpec{}, 2, 0, 1},
        {"ra_flag 2 back to 2", AlsSpec{}, 2, 1, 2},
        {"ra_flag 1 back without sizes", AlsSpec{}, 1, 2, 0},
        {"no random access", noRa, 0, 0, 0},
        {"aux data and channel sort", aux, 1, 0, 1},
        {"no crc, no header or trailer", noCrc, 1, 0, 1},
    };
    for (const auto& c : cases) {
        TempDir dir;
        Bytes als = MakeAls(c.plan, c.raFlag);
        WriteFileBytes(dir.file("in.als"), als);
        Mp4ConversionParams toMp4 = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
        ASSERT_EQ(ConvertAlsToMp4(toMp4), A2MERR_NONE) << c.name;

        Mp4Content mp4 = ReadMp4(dir.file("out.mp4"));
        ASSERT_TRUE(mp4.ok) << c.name;
        // The decoder specific information: AudioSpecificConfig, then the
        // header with ra_flag 0 and no unit sizes.
        Bytes expectedDsi = Cat({AscPrefix(c.plan.rate), Prefix(c.plan, c.plan.randomAccess ? 0 : c.raFlag, c.plan.samples),
                                 U32(c.plan.headerSize), U32(c.plan.trailerSize), HeaderBytes(c.plan.headerSize),
                                 TrailerBytes(c.plan.trailerSize)});
        // CRC and aux data follow in the same order as in MakeAls, only without a size table
        // between them.
        if (c.plan.crc) Append(expectedDsi, U32(0xC0FFEE11));
        if (c.plan.aux) Append(expectedDsi, Cat({U32(uint32_t(kAuxData.size())), kAuxData}));
        EXPECT_EQ(mp4.dsi, expectedDsi) << c.name;
        uint64_t units = Units(c.plan);
        if (c.plan.randomAccess) {
            ASSERT_EQ(mp4.samples.size(), units) << c.name;
            // Samples per channel in a full unit. By default that is 2048, so four units last 2048
            // and the fifth gets the remaining 10000 - 4 * 2048 = 1808.
            uint32_t m = c.plan.randomAccess * c.plan.frameLength;
            for (uint64_t u = 0; u < units; ++u) {
                EXPECT_EQ(mp4.payloads[u], UnitBytes(u)) << c.name << " unit " << u;
                EXPECT_EQ(mp4.samples[u].duration, u + 1 < units ? m : c.plan.samples - m * (units - 1)) << c.name;
            }
        } else {
            // Without random access there are no unit boundaries to cut at, so everything after
            // the header becomes one MP4 sample lasting the whole stream.
            ASSERT_EQ(mp4.samples.size(), 1u);
            EXPECT_EQ(mp4.samples[0].duration, c.plan.samples);
            EXPECT_EQ(mp4.payloads[0], UnitBytes(0));
        }

        Mp4ConversionParams back = ToAls(dir.file("out.mp4"), dir.file("back.als"), c.mode);
        testing::internal::CaptureStdout();
        ASSERT_EQ(ConvertMp4ToAls(back), A2MERR_NONE) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.name;  // the caller prints the warning
        // Only mode 2 loses information, so it is the only one that may leave a warning in the
        // record.
        std::string warned;
        for (const Mp4Warning& w : back.warnings) {
            EXPECT_EQ(w.stream, Mp4Warning::Stream::kOutput) << c.name;
            warned += w.text;
        }
        EXPECT_EQ(warned, c.mode == 2 ? "***** WARNING: Random access is enabled, but RAU size information has been "
                                        "stripped. *****\n"
                                      : "")
            << c.name;
        // The unit sizes aren't in the stored header, so the ones found here had to be rebuilt
        // from the MP4 sample sizes.
        EXPECT_EQ(ReadFileBytes(dir.file("back.als")), MakeAls(c.plan, c.backFlag)) << c.name;
        // The conversion also reports through the parameter record, so the fields below are
        // results, not the values set by ToAls.
        EXPECT_EQ(back.totalSamples, c.plan.samples);
        EXPECT_EQ(back.fileType, 1);  // no oafi record: the stream's file type
        EXPECT_EQ(back.originalMimeType, "");
        EXPECT_EQ(back.headerSize + back.trailerSize + back.headerOffset, 0u);
        EXPECT_EQ(back.auxSize, c.plan.aux ? kAuxData.size() : 0u);  // aux data always gets an item
        EXPECT_EQ(back.audioProfileLevelIndication, 0xFE);
        EXPECT_EQ(back.sourceFile, dir.file("out.mp4"));
    }
}

TEST(AlsMp4Convert, WriterWarningsGoBackInTheRecord) {
    // One sample per channel at 2 GHz, held in one MP4 sample of duration 1:
    // 50 bytes in 1/2000000000 s is 8e11 bit/s, beyond the 32-bit bitrate
    // fields. The conversion prints nothing; the record carries the writer's
    // warnings for the error output (and none of an earlier conversion).
    TempDir dir;
    AlsSpec fast;
    fast.rate = 2000000000;
    fast.samples = 1;
    // Keeps the stream to one unit, the 50 bytes that the expected bitrate is calculated from.
    fast.randomAccess = 0;
    WriteFileBytes(dir.file("in.als"), MakeAls(fast, 0));
    Mp4ConversionParams p = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
    // A leftover from an earlier run. If it weren't cleared, both the stream check and the text
    // comparison below would fail.
    p.warnings.push_back({Mp4Warning::Stream::kOutput, "earlier\n"});
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    ASSERT_EQ(ConvertAlsToMp4(p), A2MERR_NONE);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string warned;
    for (const Mp4Warning& w : p.warnings) {
        EXPECT_EQ(w.stream, Mp4Warning::Stream::kError);
        warned += w.text;
    }
    EXPECT_EQ(warned,
              "***** WARNING: maxBitrate exceeds 32-bit range (800000000000) *****\n"
              "***** WARNING: avgBitrate exceeds 32-bit range (800000000000) *****\n");
}

// Header and trailer live only in the source file here, and the stream marks them and the sample
// count as unknown. The test follows them into the MP4 file, then converts back twice: once
// keeping them external, once writing them into the stream.
TEST(AlsMp4Convert, OriginalFileInformationTravelsInTheMetaBox) {
    TempDir dir;
    AlsSpec plan;
    plan.headerSize = 0xFFFFFFFF;
    plan.trailerSize = 0xFFFFFFFF;
    plan.samples = 0xFFFFFFFF;  // resolved through the record
    plan.aux = true;
    // A Wave64 header: the riff GUID, then arbitrary bytes.
    const Bytes w64Header = Cat({Fcc("riff"), Bytes{0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00},
                                 Bytes(24, 0x77)});
    // 40 header bytes, 300 bytes of audio and 3 trailer bytes. The parts differ in content, so a
    // copy from the wrong offset is noticed.
    Bytes source = Cat({w64Header, Bytes(300, 0x00), Bytes{0xE1, 0xE2, 0xE3}});
    WriteFileBytes(dir.file("orig.w64"), source);
    // The units have to be laid out from a real count. The count field is overwritten with the
    // unknown marker only afterwards.
    AlsSpec withCount = plan;
    withCount.samples = 10000;
    Bytes als = MakeAls(withCount, 1);
    StoreU32BE(&als[8], 0xFFFFFFFF);
    WriteFileBytes(dir.file("in.als"), als);

    Mp4ConversionParams p = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
    p.sourceFile = dir.file("orig.w64");
    // Stands in for the count that the stream doesn't give. The two sizes after it say how much to
    // take from the start and the end of the source file.
    p.totalSamples = 10000;
    p.headerSize = 40;
    p.trailerSize = 3;
    // Differs from the 1 in the stream itself, so reading back 4 shows that the value came from
    // the stored record.
    p.fileType = 4;
    p.writeOafi = true;
    p.audioProfileLevelIndication = 0x5A;
    ASSERT_EQ(ConvertAlsToMp4(p), A2MERR_NONE);

    Mp4ConversionParams back = ToAls(dir.file("out.mp4"), dir.file("back.als"));
    ASSERT_EQ(ConvertMp4ToAls(back), A2MERR_NONE);
    EXPECT_EQ(back.fileType, 4);
    EXPECT_EQ(back.audioProfileLevelIndication, 0x5A);
    EXPECT_EQ(back.totalSamples, 10000u);
    Bytes mp4 = ReadFileBytes(dir.file("out.mp4"));
    // These sizes are asserted first because the ranges below are cut from the file by offset and
    // length.
    ASSERT_EQ(back.headerSize, 40u);
    ASSERT_EQ(back.trailerSize, 3u);
    ASSERT_EQ(back.auxSize, 3u);
    // The offsets count from the start of the MP4 file, so a caller can read the items straight
    // from it.
    EXPECT_EQ(Bytes(mp4.begin() + long(back.headerOffset), mp4.begin() + long(back.headerOffset + 40)), w64Header);
    EXPECT_EQ(Bytes(mp4.begin() + long(back.trailerOffset), mp4.begin() + long(back.trailerOffset + 3)),
              (Bytes{0xE1, 0xE2, 0xE3}));
    EXPECT_EQ(Bytes(mp4.begin() + long(back.auxOffset), mp4.begin() + long(back.auxOffset + 3)), kAuxData);
    // With external information the stream keeps its unknown sizes and count.
    EXPECT_EQ(ReadFileBytes(dir.file("back.als")), als);

    // Without external information they are filled in from the record.
    Mp4ConversionParams filled = ToAls(dir.file("out.mp4"), dir.file("filled.als"));
    filled.externalInfo = false;
    ASSERT_EQ(ConvertMp4ToAls(filled), A2MERR_NONE);
    AlsSpec inside = withCount;
    inside.headerSize = 40;
    inside.trailerSize = 3;
    Bytes expected = MakeAls(inside, 1);
    // MakeAls fills the parts with its own bytes; put the source's in.
    Bytes got = ReadFileBytes(dir.file("filled.als"));
    // The header bytes start after the prefix and the two 4-byte size fields: 22 + 8 = 30. The
    // trailer follows directly, at 30 + 40.
    size_t at = Prefix(inside, 1, 10000).size() + 8;
    std::copy_n(source.begin(), 40, expected.begin() + long(at));
    std::copy_n(source.end() - 3, 3, expected.begin() + long(at + 40));
    EXPECT_EQ(got, expected);
}

// Pairs each broken input or unusable path with its own error code, and checks what an interrupted
// conversion leaves behind.
TEST(AlsMp4Convert, StreamFailures) {
    TempDir dir;
    struct Case {
        const char* name;
        Bytes als;
        A2MERR code;
    };
    AlsSpec plan;
    Bytes good = MakeAls(plan, 1);
    Bytes badId = good;
    badId[0] = 'X';
    // The last unit has 50 + 7 * 4 = 78 bytes, so cutting 30 ends the stream inside it while the
    // four units before it stay whole.
    Bytes truncated(good.begin(), good.end() - 30);
    // Two bytes short of the 22-byte prefix.
    Bytes shortHeader(good.begin(), good.begin() + 20);
    AlsSpec unknown = plan;
    unknown.headerSize = 0xFFFFFFFF;
    // The truncated stream has to stay last: all cases write the same out.mp4, and the check after
    // the loop reads what that one left.
    Case cases[] = {
        {"ra_flag 0 with random access", MakeAls(plan, 0), A2MERR_NO_RAU_SIZE},
        {"ra_flag 3", [&] { Bytes b = good; b[18] |= 0xC0; return b; }(), A2MERR_NO_RAU_SIZE},
        {"wrong als_id", badId, A2MERR_INVALID_ALSID},
        {"header ends early", shortHeader, A2MERR_INVALID_CONFIG},
        {"stream ends inside a unit", truncated, A2MERR_READ_FRAME},
    };
    for (const auto& c : cases) {
        WriteFileBytes(dir.file("in.als"), c.als);
        Mp4ConversionParams p = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
        EXPECT_EQ(ConvertAlsToMp4(p), c.code) << c.name;
    }
    // The interrupted conversion still leaves a readable file of the whole units.
    Mp4Content partial = ReadMp4(dir.file("out.mp4"));
    ASSERT_TRUE(partial.ok);
    EXPECT_EQ(partial.samples.size(), Units(plan) - 1);

    WriteFileBytes(dir.file("in.als"), MakeAls(unknown, 1));
    Mp4ConversionParams p = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
    // The header size is unknown, and now it may not stay external either. No source header was
    // given, so nothing can fill it in.
    p.externalInfo = false;
    EXPECT_EQ(ConvertAlsToMp4(p), A2MERR_INVALID_CONFIG);

    Mp4ConversionParams missing = ToMp4(dir.file("none.als"), dir.file("out.mp4"));
    EXPECT_EQ(ConvertAlsToMp4(missing), A2MERR_OPEN_FILE);
    WriteFileBytes(dir.file("in.als"), good);
    Mp4ConversionParams noDir = ToMp4(dir.file("in.als"), dir.file("no/such/dir.mp4"));
    EXPECT_EQ(ConvertAlsToMp4(noDir), A2MERR_CREATE_FILE);
    Mp4ConversionParams noSource = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
    // A nonzero header size makes the conversion need the source file, which doesn't exist here.
    noSource.headerSize = 4;
    noSource.sourceFile = dir.file("none.wav");
    EXPECT_EQ(ConvertAlsToMp4(noSource), A2MERR_OPEN_FILE);
}

TEST(AlsMp4Convert, Mp4InputChecks) {
    TempDir dir;
    AlsSpec plan;
    // A stored header as the MP4 file should hold it: ra_flag 0, no original header or trailer,
    // and a CRC field of 1, in 34 bytes.
    Bytes header = Cat({Prefix(plan, 0, plan.samples), U32(0), U32(0), U32(1)});
    // Writes in.mp4 with any given decoder specific information around otherwise valid samples, so
    // a failure can only come from those header bytes. Each call replaces the previous file.
    auto writeMp4 = [&](const Bytes& dsi) {
        CFileWriter f;
        EXPECT_TRUE(f.Open(dir.file("in.mp4").c_str()));
        CMp4aWriter w;
        EXPECT_TRUE(w.Open(&f, plan.rate, 2, 16, 1, dsi.data(), uint32_t(dsi.size()), false, false));
        for (uint64_t u = 0; u < Units(plan); ++u) {
            Bytes b = UnitBytes(u);
            EXPECT_TRUE(w.WriteSample(b.data(), uint32_t(b.size()), 2048, true));
        }
        EXPECT_TRUE(w.Close());
        f.Close();
    };
    auto convert = [&] {
        Mp4ConversionParams p = ToAls(dir.file("in.mp4"), dir.file("out.als"));
        return ConvertMp4ToAls(p);
    };
    // A 3-byte AudioSpecificConfig (sampling frequency index 4, 44100 Hz):
    // object type 31+4, index 0100, channel configuration 0, fill bits.
    writeMp4(Cat({Bytes{0xF8, 0x88, 0x00}, header}));
    ASSERT_EQ(convert(), A2MERR_NONE);
    Bytes als = ReadFileBytes(dir.file("out.als"));
    // Only the start is compared: ra_flag has gone from 0 to 1, and the size of the first unit
    // follows the CRC.
    Bytes expectedHead = Cat({Prefix(plan, 1, plan.samples), U32(0), U32(0), U32(1), U32(uint32_t(UnitBytes(0).size()))});
    EXPECT_EQ(Bytes(als.begin(), als.begin() + long(expectedHead.size())), expectedHead);

    writeMp4(Cat({Bytes{0x10, 0x08}, header}));  // object type 2 (AAC LC)
    EXPECT_EQ(convert(), A2MERR_NOT_ALS);
    // Ends right after the escape index, before the explicit rate is complete.
    writeMp4(Bytes{0xF8, 0x9E});
    EXPECT_EQ(convert(), A2MERR_INVALID_CONFIG);
    // 30 bytes hold the prefix and both sizes but not the CRC that the prefix announces.
    writeMp4(Cat({AscPrefix(plan.rate), Bytes(header.begin(), header.begin() + 30)}));
    EXPECT_EQ(convert(), A2MERR_INVALID_CONFIG);
    Bytes badId = header;
    badId[0] = 'B';
    writeMp4(Cat({AscPrefix(plan.rate), badId}));
    EXPECT_EQ(convert(), A2MERR_INVALID_ALSID);
    // Valid again, so the mode 7 is the only thing wrong in the next call. The sample table edit
    // further down starts from this file as well.
    writeMp4(Cat({AscPrefix(plan.rate), header}));
    Mp4ConversionParams bad = ToAls(dir.file("in.mp4"), dir.file("out.als"), 7);
    EXPECT_EQ(ConvertMp4ToAls(bad), A2MERR_INVALID_OPTION);

    // A well-formed box, but no movie in it for the reader to open.
    WriteFileBytes(dir.file("junk.mp4"), Box("free", Zeros(10)));
    Mp4ConversionParams junk = ToAls(dir.file("junk.mp4"), dir.file("out.als"));
    EXPECT_EQ(ConvertMp4ToAls(junk), A2MERR_INIT_MP4READER);
    Mp4ConversionParams none = ToAls(dir.file("none.mp4"), dir.file("out.als"));
    EXPECT_EQ(ConvertMp4ToAls(none), A2MERR_OPEN_FILE);

    // A sample table pointing past the end of the file fails before any
    // buffer of the claimed size is allocated.
    Bytes mp4 = ReadFileBytes(dir.file("in.mp4"));
    CMp4BoxReader reader;
    MemoryStream s(mp4);
    std::vector<std::unique_ptr<CBox>> boxes;
    while (s.pos < mp4.size()) boxes.push_back(reader.ReadBox(s, nullptr));
    CBox* cursor = nullptr;
    // The sample size table is looked up in the third top-level box. The assertion guards the
    // cursor, which is dereferenced next.
    ASSERT_TRUE(boxes[2]->FindBox(FourCC("stsz"), cursor));
    auto& stsz = dynamic_cast<CSampleSizeBox&>(*cursor);
    // Only the last entry is changed, so the samples before it can still be read.
    stsz.entry_sizes.back() = 0xFFFFFFF0;
    MemoryStream edited;
    // All boxes are written back in their old order, so the sample data stays where the chunk
    // offsets point.
    for (auto& b : boxes) {
        b->UpdateSize();
        b->Write(edited);
    }
    WriteFileBytes(dir.file("in.mp4"), edited.data);
    EXPECT_EQ(convert(), A2MERR_READ_FRAME);
}

// Next delivers a range piece by piece, returning the length of each piece and 0 at the end. The
// file is two full pieces and 10 bytes long, to cover the short last piece too.
TEST(AlsMp4Convert, CopyDataPieces) {
    TempDir dir;
    Bytes file(CCopyData::kPiece * 2 + 10);
    for (size_t i = 0; i < file.size(); ++i) file[i] = uint8_t(i * 13);
    WriteFileBytes(dir.file("f"), file);
    CCopyData all(dir.file("f"), 0, file.size());
    ASSERT_EQ(all.Status(), A2MERR_NONE);
    EXPECT_EQ(all.Next(), CCopyData::kPiece);
    EXPECT_EQ(all.Data()[1], file[1]);
    EXPECT_EQ(all.Next(), CCopyData::kPiece);
    EXPECT_EQ(all.Next(), 10u);
    EXPECT_EQ(all.Next(), 0u);
    // A negative offset counts back from the end of the file.
    CCopyData tail(dir.file("f"), -5, 5);
    ASSERT_EQ(tail.Next(), 5u);
    EXPECT_EQ(Bytes(tail.Data(), tail.Data() + 5), Bytes(file.end() - 5, file.end()));
    // Asks for 6 bytes where 2 are left: the range is cut short at the end of the file and
    // reported as a short piece, not as an error.
    CCopyData pastEnd(dir.file("f"), int64_t(file.size()) - 2, 6);
    EXPECT_EQ(pastEnd.Next(), 2u);
    EXPECT_EQ(pastEnd.Next(), 0u);
    // Given only a length, it needs no file and delivers zero bytes.
    CCopyData zeros(3);
    ASSERT_EQ(zeros.Next(), 3u);
    EXPECT_EQ(zeros.Data()[2], 0);
    // The open failure is already known after construction, and Next then behaves as if the range
    // were empty.
    CCopyData missing(dir.file("nothing"), 0, 1);
    EXPECT_EQ(missing.Status(), A2MERR_OPEN_FILE);
    EXPECT_EQ(missing.Next(), 0u);
}

// The way back uses mode 0 for all options, so the stream may differ from the encoder's own. That
// is why the decoded WAV files are compared and not the streams.
TEST(AlsMp4Convert, RealStreamsSurviveTheRoundTrip) {
    // Streams from the encoder, with unit sizes in the frames and in the
    // header table, go to MP4 and back and still decode to the input.
    TempDir dir;
    std::string wav = testsupport::SourceDir() + "/examples/piano.wav";
    for (const char* options : {"-r10", "-r10 -u1", ""}) {
        std::string als = dir.file("in.als");
        auto enc = testsupport::Run("'" + testsupport::Tessaro25() + "' " + options + " '" + wav + "' '" + als + "'");
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        Mp4ConversionParams toMp4 = ToMp4(als, dir.file("out.mp4"));
        ASSERT_EQ(ConvertAlsToMp4(toMp4), A2MERR_NONE) << options;
        Mp4ConversionParams back = ToAls(dir.file("out.mp4"), dir.file("back.als"));
        ASSERT_EQ(ConvertMp4ToAls(back), A2MERR_NONE) << options;
        // At 44100 Hz this lasts 2.8117 s, the 2812 ms expected from mediainfo below.
        EXPECT_EQ(back.totalSamples, 123998u);
        auto dec = testsupport::Run("'" + testsupport::Tessaro25() + "' -x '" + dir.file("back.als") + "' '" +
                                    dir.file("back.wav") + "'");
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_TRUE(testsupport::FilesEqual(wav, dir.file("back.wav"))) << options;
        // An extra check by an independent reader, skipped where the tool isn't installed.
        if (testsupport::HaveTool("mediainfo")) {
            auto info = testsupport::Run("mediainfo --Inform='Audio;%Format% %Channels% %SamplingRate% %Duration%' '" +
                                         dir.file("out.mp4") + "'");
            EXPECT_EQ(info.out, "ALS 2 44100 2812\n") << options;
        }
    }
}

TEST(AlsMp4Convert, MutatedDecoderSpecificInfoFailsCleanly) {
    // The box structure is mutation-tested through the reader; here every
    // byte of the stored stream header (the part the conversion parses).
    TempDir dir;
    AlsSpec plan;
    plan.aux = true;
    WriteFileBytes(dir.file("in.als"), MakeAls(plan, 1));
    Mp4ConversionParams toMp4 = ToMp4(dir.file("in.als"), dir.file("out.mp4"));
    ASSERT_EQ(ConvertAlsToMp4(toMp4), A2MERR_NONE);
    Bytes mp4 = ReadFileBytes(dir.file("out.mp4"));
    Bytes asc = AscPrefix(plan.rate);
    // The AudioSpecificConfig opens the stored header, so finding its bytes locates the whole
    // block in the file.
    auto at = std::search(mp4.begin(), mp4.end(), asc.begin(), asc.end());
    ASSERT_NE(at, mp4.end());
    size_t start = size_t(at - mp4.begin());
    // One byte is enough for sizes below 128. Here the block has 6 + 22 + 8 + 4 + 2 + 4 + 4 + 3 =
    // 53 bytes.
    size_t dsiSize = mp4[start - 1];  // the descriptor's one-byte size field
    int converted = 0;
    for (size_t i = start; i < start + dsiSize; ++i) {
        // Sets all bits once and flips the lowest bit once, each time in a fresh copy, so that
        // mutations don't add up. The modes take turns with the byte position.
        for (uint8_t v : {uint8_t(0xFF), uint8_t(mp4[i] ^ 0x01)}) {
            Bytes m = mp4;
            m[i] = v;
            WriteFileBytes(dir.file("m.mp4"), m);
            Mp4ConversionParams p = ToAls(dir.file("m.mp4"), dir.file("m.als"), int16_t(i % 3));
            testing::internal::CaptureStdout();
            // Any error code is accepted; what counts is that the call returns.
            converted += ConvertMp4ToAls(p) == A2MERR_NONE;
            testing::internal::GetCapturedStdout();
        }
    }
    // Some bytes, such as the CRC, are merely copied, so changing them must not stop the
    // conversion. If nothing converted, the loop would have tested only the earliest checks.
    EXPECT_GT(converted, 0);
}
