// Audio file analysis: hand-built containers with every header variant the
// parsers distinguish, raw input from options, files written by sox and
// libsndfile (python3-soundfile), and truncated or bit-flipped headers of
// every container, which must fail cleanly or give a self-consistent result.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <random>
#include <string>

#include "audio/audio_format.h"
#include "container_fixtures.h"
#include "test_support.h"

using namespace fixtures;
using testsupport::Run;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Analyses a file on disk; checks that the input is left at position 0.
int AnalysePath(const std::string& path, AudioFileInfo& info, const AudioFileInfo* raw = nullptr,
                uint32_t enforced = 0, ProfileFormatCheck check = nullptr) {
    FileHandle* h = nullptr;
    // -100 keeps a file that could not be opened apart from the analyser's own -1. A test that
    // expects a refusal therefore cannot pass just because its input is missing.
    if (FileOpenRead(path.c_str(), &h) != 0) return -100;
    int rc = AnalyseInput(h, raw, enforced, info, check);
    // Checked whatever rc says: a refused file must be rewound as well, since a caller may go on
    // to read it from the start.
    EXPECT_EQ(FileTell(h), 0);
    FileClose(h);
    return rc;
}

// Each call writes the bytes to a directory of its own, which lives until the analysis has
// returned, so cases cannot see each other's files.
int AnalyseBytes(const Bytes& bytes, AudioFileInfo& info, const AudioFileInfo* raw = nullptr) {
    TempDir dir;
    WriteFileBytes(dir.file("in"), bytes);
    return AnalysePath(dir.file("in"), info, raw);
}

// Properties that every successful analysis must satisfy.
void ExpectConsistent(const AudioFileInfo& i, int64_t fileSize) {
    EXPECT_GE(i.channels, 1u);
    // The upper bound is inclusive; RawFromOptions checks that 65537 channels are refused.
    EXPECT_LE(i.channels, 65536u);
    EXPECT_TRUE(i.resolution == 8 || i.resolution == 16 || i.resolution == 24 || i.resolution == 32);
    EXPECT_GE(i.intResolution, 1);
    EXPECT_LE(i.intResolution, i.resolution);
    // Float samples are 32-bit words reported with an integer resolution of 24, so both fields are
    // fixed once isFloat is set.
    if (i.isFloat) {
        EXPECT_EQ(i.resolution, 32);
        EXPECT_EQ(i.intResolution, 24);
    }
    EXPECT_GE(i.sampleRate, 1);
    EXPECT_GE(i.samples, 0);
    EXPECT_GE(i.headerSize, 0);
    EXPECT_GE(i.trailerSize, 0);
    // Header, whole sample frames and trailer must account for every byte of the file. For the
    // 20-bit stereo case that is 44 + 66 * 2 * 3 + 4 = 444. The product is formed in 64 bits
    // because samples is int64_t, so it also holds beyond 4 GiB.
    EXPECT_EQ(i.headerSize + i.samples * i.channels * (i.resolution / 8) + i.trailerSize, fileSize);
}

// The tables fill this by position, so the field order is part of every row: {W, 2, 16, 16, 0,
// 100, 44100, 44, 0} is a stereo 16-bit WAVE of 100 frames at 44100 Hz with a 44-byte header and
// no trailer. Reordering fields would silently change what the rows mean.
struct Expect {
    uint8_t type;
    uint32_t channels;
    int16_t res, intRes;
    uint8_t isFloat;
    int64_t samples;
    int32_t rate;
    int64_t header, trailer;
};

// The byte order has no field in Expect and is derived from the type: AIFF alone is expected to be
// big-endian. Raw input can have either order, which is why RawFromOptions compares its fields
// itself.
void ExpectInfo(const AudioFileInfo& i, const Expect& e) {
    EXPECT_EQ(i.fileType, e.type);
    EXPECT_EQ(i.msbFirst, e.type == FILE_TYPE_AIFF ? 1 : 0);
    EXPECT_EQ(i.channels, e.channels);
    EXPECT_EQ(i.resolution, e.res);
    EXPECT_EQ(i.intResolution, e.intRes);
    EXPECT_EQ(i.isFloat, e.isFloat);
    EXPECT_EQ(i.samples, e.samples);
    EXPECT_EQ(i.sampleRate, e.rate);
    EXPECT_EQ(i.headerSize, e.header);
    EXPECT_EQ(i.trailerSize, e.trailer);
}

// Sets only the format fields and leaves the rest of WaveSpec at its defaults. The rows below show
// the effect: 400 data bytes at 44100 Hz, hence 100 frames for 16-bit stereo, 200 for 12-bit mono
// and 50 for 32-bit stereo.
WaveSpec Fmt(uint16_t tag, uint16_t ch, uint16_t bits, int fmtSize = 16) {
    WaveSpec s;
    s.tag = tag;
    s.channels = ch;
    s.bits = bits;
    s.fmtSize = fmtSize;
    return s;
}

Bytes Padded(const char* id, size_t bodySize) { return Chunk(id, Pattern(bodySize, 3)); }

// With ok false the expectation is not read, so rejected rows leave it empty.
struct Case {
    const char* name;
    Bytes file;
    bool ok;
    Expect e;
};

// Builds the table for ContainersAcceptedAndRejected, one block per container and one for refused
// WAVE files. Header sizes in the rows are the offset of the first sample byte, so each chunk
// placed before the data raises them, while chunks after the data count as trailer.
std::vector<Case> AcceptedAndRejected() {
    std::vector<Case> c;
    const uint8_t W = FILE_TYPE_WAVE, A = FILE_TYPE_AIFF, X = FILE_TYPE_WAVE64, R = FILE_TYPE_RF64;
    {
        c.push_back({"wav16", Wave(Fmt(1, 2, 16)), true, {W, 2, 16, 16, 0, 100, 44100, 44, 0}});
        WaveSpec s = Fmt(1, 2, 16);
        // The LIST chunk takes 8 + 26 = 34 bytes, which moves the samples from offset 44 to 78.
        s.before = Padded("LIST", 26);
        c.push_back({"wav16 LIST before data", Wave(s), true, {W, 2, 16, 16, 0, 100, 44100, 78, 0}});
        s.after = Padded("id3 ", 11);    // 8 + 11 + pad
        c.push_back({"wav16 chunk after data", Wave(s), true, {W, 2, 16, 16, 0, 100, 44100, 78, 20}});
        WaveSpec odd = Fmt(1, 2, 16);
        // 1001 bytes hold 250 whole frames of 4 bytes; the byte left over must end up in the
        // trailer rather than be dropped.
        odd.dataBytes = 1001;
        c.push_back({"data 1001 bytes", Wave(odd), true, {W, 2, 16, 16, 0, 250, 44100, 44, 1}});
        // Two chunks without a body add 8 bytes each, so the header grows from 44 to 60. A parser
        // that advances by the body size alone would never get past them.
        WaveSpec junk = Fmt(1, 1, 8);
        junk.before = Chunk("junk", {});
        Append(junk.before, Chunk("JUNK", {}));
        c.push_back({"zero-size chunks", Wave(junk), true, {W, 1, 8, 8, 0, 400, 44100, 60, 0}});
        c.push_back({"fmt 18", Wave(Fmt(1, 2, 16, 18)), true, {W, 2, 16, 16, 0, 100, 44100, 46, 0}});
        // 20-bit samples are stored in 3 bytes, so a stereo frame has 6: 400 / 6 gives 66 frames
        // and leaves 4 bytes for the trailer.
        c.push_back({"20 bit in 24", Wave(Fmt(1, 2, 20)), true, {W, 2, 24, 20, 0, 66, 44100, 44, 4}});
        c.push_back({"12 bit mono", Wave(Fmt(1, 1, 12)), true, {W, 1, 16, 12, 0, 200, 44100, 44, 0}});
        c.push_back({"32 bit", Wave(Fmt(1, 2, 32)), true, {W, 2, 32, 32, 0, 50, 44100, 44, 0}});
        c.push_back({"float", Wave(Fmt(3, 2, 32)), true, {W, 2, 32, 24, 1, 50, 44100, 44, 0}});
        // A 40-byte fmt chunk is 24 bytes longer than the plain one, hence the header of 68 in
        // these rows.
        WaveSpec ext = Fmt(0xFFFE, 2, 24, 40);
        ext.dataBytes = 600;
        c.push_back({"extensible 24/24", Wave(ext), true, {W, 2, 24, 24, 0, 100, 44100, 68, 0}});
        ext.validBits = 20;
        c.push_back({"extensible 20/24", Wave(ext), true, {W, 2, 24, 20, 0, 100, 44100, 68, 0}});
        WaveSpec ext32 = Fmt(0xFFFE, 2, 32, 40);
        ext32.validBits = 24;
        c.push_back({"extensible 24/32", Wave(ext32), true, {W, 2, 32, 24, 0, 50, 44100, 68, 0}});
        // Resetting validBits matters here: the same float sub-format with 24 valid bits is
        // refused in the next block.
        ext32.validBits = 0;
        ext32.subFormat = 3;
        c.push_back({"extensible float", Wave(ext32), true, {W, 2, 32, 24, 1, 50, 44100, 68, 0}});
        WaveSpec ext46 = Fmt(0xFFFE, 2, 16, 46);   // extension longer than 22 bytes
        c.push_back({"extensible long", Wave(ext46), true, {W, 2, 16, 16, 0, 100, 44100, 74, 0}});
    }
    {
        // Takes the spec by value, so s can be reused. Most cases assign s afresh from Fmt first,
        // which keeps the fault of one case out of the next.
        auto bad = [&](const char* name, WaveSpec s) { c.push_back({name, Wave(s), false, {}}); };
        WaveSpec s = Fmt(0xFFFE, 2, 32, 40);
        s.validBits = 24;
        s.subFormat = 3;
        bad("float with 24 valid bits", s);
        s = Fmt(0xFFFE, 2, 16, 40);
        s.subFormat = 2;
        bad("unknown sub-format", s);
        // A 40-byte fmt chunk carries 22 extension bytes after its first 18. Sizes 18 and 28 leave
        // only 0 and 10, too few for the valid bits, channel mask and sub-format.
        bad("extensible extension of 0", Fmt(0xFFFE, 2, 16, 18));
        bad("extensible extension of 10", Fmt(0xFFFE, 2, 16, 28));
        s = Fmt(1, 2, 16);
        s.blockAlign = 8;   // 24 valid bits in 32-bit containers declared as 24
        s.bits = 24;
        bad("blockAlign wider than the samples", s);
        s = Fmt(1, 2, 16);
        s.blockAlign = 0;
        s.channels = 0;
        bad("no channels", s);
        s = Fmt(1, 2, 16);
        s.rate = 0;
        bad("rate 0", s);
        s = Fmt(1, 2, 16);
        // One more than the largest int32_t. Stored unchecked in the signed sampleRate it would
        // turn negative.
        s.rate = 0x80000000u;
        bad("rate beyond int32", s);
        s = Fmt(1, 2, 16);
        // 33 bits need 5 bytes per sample, so a blockAlign of 10 fits two channels and the bit
        // depth itself has to cause the refusal.
        s.bits = 33;
        s.blockAlign = 10;
        bad("33 bits", s);
        s = Fmt(1, 2, 16);
        s.bits = 0;
        s.blockAlign = 4;
        bad("0 bits", s);
        bad("format 2", Fmt(2, 2, 16));
        Bytes f = Wave(Fmt(1, 2, 16));
        // Offset 16 is the low byte of the fmt size: 12 bytes of RIFF header, then the 4-byte
        // chunk id. The body keeps its 16 bytes; only the declared size falls below the minimum.
        f[16] = 15;   // fmt size 15
        c.push_back({"fmt of 15 bytes", f, false, {}});
        Bytes g = Wave(Fmt(1, 2, 16, 18));
        // Offset 36 is the extension size field, 16 bytes into the fmt body that starts at 20. It
        // now promises 2 bytes although the 18-byte chunk ends right after the field.
        g[36] = 2;    // extension size does not match the chunk
        c.push_back({"fmt extension size mismatch", g, false, {}});
        Bytes h = Wave(Fmt(1, 2, 16));
        // 12 bytes of RIFF header, 8 of chunk header and 16 of format make 36, so the cut falls
        // exactly on a chunk boundary.
        h.resize(36);   // RIFF, WAVE, fmt only
        c.push_back({"no data chunk", h, false, {}});
        Bytes d;
        Str(d, "RIFF"); Le(d, 100, 4); Str(d, "WAVE");
        // The samples come before the format that describes them, so at this point no frame size
        // is known to count them with.
        Str(d, "data"); Le(d, 4, 4); Le(d, 0, 4);
        Append(d, Chunk("fmt ", WaveFormatBody(Fmt(1, 1, 16))));
        c.push_back({"data before fmt", d, false, {}});
        Bytes big;
        Str(big, "RIFF"); Le(big, 100, 4); Str(big, "WAVE");
        // Skipping this chunk must not wrap: 0xFFFFFFFF plus the 8-byte chunk header is 7 in
        // 32-bit arithmetic, which would send the parser on to bytes inside the file.
        Str(big, "LIST"); Le(big, 0xFFFFFFFFu, 4);
        Append(big, Chunk("fmt ", WaveFormatBody(Fmt(1, 1, 16))));
        c.push_back({"chunk size 0xFFFFFFFF", big, false, {}});
        Bytes rifx = Wave(Fmt(1, 2, 16));
        rifx[3] = 'X';
        c.push_back({"RIFX", rifx, false, {}});
        c.push_back({"empty file", {}, false, {}});
    }
    {
        AiffSpec a;
        // The header of 54 bytes is FORM with its type (12), COMM (8 + 18) and SSND with its
        // offset and block size fields (8 + 8).
        c.push_back({"aiff16", Aiff(a), true, {A, 2, 16, 16, 0, 100, 44100, 54, 0}});
        a.sampleSize = 12;
        c.push_back({"aiff12", Aiff(a), true, {A, 2, 16, 12, 0, 100, 44100, 54, 0}});
        a.sampleSize = 20;
        c.push_back({"aiff20", Aiff(a), true, {A, 2, 24, 20, 0, 100, 44100, 54, 0}});
        a.sampleSize = 8;
        a.channels = 1;
        a.frames = 101;
        // An 80-bit extended float: the exponent 0x400B less the bias 0x3FFF is 12, and the
        // mantissa 0xFA00 is 64000, so the rate is 64000 / 2^15 * 2^12 = 8000.
        a.rate = {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0};
        c.push_back({"aiff8 odd frames", Aiff(a), true, {A, 1, 8, 8, 0, 101, 8000, 54, 0}});
        AiffSpec b;
        // COMT takes 8 + 26 = 34 bytes and MARK 8 + 5 + 1 pad = 14, both before the samples; ANNO
        // takes 8 + 3 + 1 pad = 12 and becomes the trailer.
        b.before = AiffChunk("COMT", Pattern(26, 1));
        b.between = AiffChunk("MARK", Pattern(5, 2));
        b.after = AiffChunk("ANNO", Pattern(3, 3));
        c.push_back({"aiff chunks around", Aiff(b), true, {A, 2, 16, 16, 0, 100, 44100, 54 + 34 + 14, 12}});
        AiffSpec cc;
        cc.form = "AIFC";
        c.push_back({"aifc", Aiff(cc), false, {}});
        AiffSpec neg;
        // The bytes of 44100 with the sign bit set in the first one (0x40 becomes 0xC0), which
        // makes the rate -44100.
        neg.rate = {0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
        c.push_back({"aiff negative rate", Aiff(neg), false, {}});
        AiffSpec more;
        Bytes m = Aiff(more);
        // The big-endian frame count starts at offset 22 (12 + 8 + 2 for the channels). Changing
        // its second byte turns 100 into 0x00650064, or 6619236 frames.
        m[0x17] = 101;   // numSampleFrames beyond the data
        c.push_back({"aiff frames beyond data", m, false, {}});
        AiffSpec zero;
        zero.sampleSize = 0;
        c.push_back({"aiff 0 bits", Aiff(zero), false, {}});
        Bytes noComm;
        Str(noComm, "FORM"); Be(noComm, 20, 4); Str(noComm, "AIFF");
        Str(noComm, "SSND"); Be(noComm, 8, 4); Be(noComm, 0, 8);
        c.push_back({"aiff without COMM", noComm, false, {}});
    }
    {
        WaveSpec s = Fmt(1, 2, 16);
        // Wave64 ids are 16-byte GUIDs and sizes have 8 bytes: 40 for the riff GUID, size and wave
        // GUID, 24 + 16 for fmt and 24 for the data chunk header.
        c.push_back({"w64", Wave64(s), true, {X, 2, 16, 16, 0, 100, 44100, 40 + 40 + 24, 0}});
        s.after = Pattern(13, 5);
        // The levl chunk has 24 + 9 = 33 bytes and is padded to a multiple of 8, so it adds 40 to
        // the header. The 13 bytes after the samples are no complete chunk and still count as
        // trailer.
        c.push_back({"w64 extra chunk and trailer", Wave64(s, W64Chunk("levl", Pattern(9, 1))), true,
                     {X, 2, 16, 16, 0, 100, 44100, 40 + 40 + 40 + 24, 13}});
        WaveSpec e = Fmt(0xFFFE, 3, 24, 40);
        e.dataBytes = 900;
        c.push_back({"w64 extensible", Wave64(e), true, {X, 3, 24, 24, 0, 100, 44100, 40 + 64 + 24, 0}});
        Bytes tiny = Wave64(Fmt(1, 2, 16), W64Chunk("levl", {}));
        // The extra chunk starts at 80, after the 40-byte file header and the 40-byte fmt chunk,
        // and its size follows the 16-byte GUID. The size counts the 24-byte chunk header, so 24
        // is the least that makes sense.
        tiny[80 + 16] = 8;   // a chunk smaller than its own header
        c.push_back({"w64 chunk size 8", tiny, false, {}});
        Bytes huge = Wave64(Fmt(1, 2, 16));
        // Sets all eight size bytes of the fmt chunk at offset 40. Read as signed the size is -1,
        // and rounding it up to a multiple of 8 would wrap to 0.
        for (int i = 0; i < 8; ++i) huge[40 + 16 + i] = 0xFF;
        c.push_back({"w64 fmt size 2^64-1", huge, false, {}});
        Bytes two = W64Guid("riff");
        Le(two, 200, 8);
        Append(two, W64Guid("wave"));
        // Two identical, valid fmt chunks: the repetition itself is refused, even though both
        // describe the same format.
        Append(two, W64Chunk("fmt ", WaveFormatBody(Fmt(1, 2, 16))));
        Append(two, W64Chunk("fmt ", WaveFormatBody(Fmt(1, 2, 16))));
        Append(two, W64Guid("data"));
        Le(two, 24 + 4, 8);
        Le(two, 0, 4);
        c.push_back({"w64 two fmt chunks", two, false, {}});
    }
    {
        WaveSpec s = Fmt(1, 2, 24);
        s.dataBytes = 600;
        // The header is 12 bytes of RF64, 8 + 28 of ds64, 8 + 16 of fmt and 8 of the data chunk
        // header, 80 in all. The next row adds two table entries of 12 bytes, giving 104.
        c.push_back({"rf64", Rf64(s, 100), true, {R, 2, 24, 24, 0, 100, 44100, 80, 0}});
        c.push_back({"rf64 table", Rf64(s, 100, 0xFFFFFFFFu, 2), true, {R, 2, 24, 24, 0, 100, 44100, 104, 0}});
        // The sample count in ds64 decides: 90 frames of 6 bytes use 540 of the 600 data bytes,
        // and the other 60 become trailer. One frame too many, 606 bytes, is refused in the next
        // row.
        c.push_back({"rf64 fewer samples", Rf64(s, 90), true, {R, 2, 24, 24, 0, 90, 44100, 80, 60}});
        c.push_back({"rf64 count beyond data", Rf64(s, 101), false, {}});
        c.push_back({"rf64 count 0", Rf64(s, 0), false, {}});
        c.push_back({"rf64 data size 600", Rf64(s, 100, 600), false, {}});
        c.push_back({"rf64 count 2^63", Rf64(s, uint64_t(1) << 63), false, {}});
        c.push_back({"rf64 huge table", Rf64(s, 100, 0xFFFFFFFFu, 0), false, {}});
        // Patches the row just added. The reference is valid only until the next push_back, which
        // may move the table's elements.
        Bytes& t = c.back().file;
        // The table length lies 24 bytes into the ds64 body, after three 8-byte fields. 0xFFFFFFFF
        // entries of 12 bytes would reach about 48 GiB past the file.
        t[12 + 8 + 24] = 0xFF; t[12 + 8 + 25] = 0xFF; t[12 + 8 + 26] = 0xFF; t[12 + 8 + 27] = 0xFF;
        Bytes small = Rf64(s, 100);
        small[4] = 0xFE;   // RIFF size must be 0xFFFFFFFF
        c.push_back({"rf64 riff size", small, false, {}});
    }
    return c;
}

TEST(AnalyseInput, ContainersAcceptedAndRejected) {
    for (const Case& c : AcceptedAndRejected()) {
        SCOPED_TRACE(c.name);
        AudioFileInfo info;
        int rc = AnalyseBytes(c.file, info);
        if (!c.ok) {
            // Exactly -1, so that the -100 of AnalysePath for a file that did not open does not
            // count as a refusal.
            EXPECT_EQ(rc, -1);
            continue;
        }
        // Stops the whole test rather than this row, because info holds nothing worth comparing
        // after a refusal.
        ASSERT_EQ(rc, 0);
        ExpectInfo(info, c.e);
        ExpectConsistent(info, int64_t(c.file.size()));
    }
}

// A 16-bit stereo WAVE whose data chunk header declares `declared` bytes and
// is followed by `dataBytes` bytes of samples and then `after`.
Bytes StreamedWave(uint32_t declared, uint32_t dataBytes, const Bytes& after = {}) {
    WaveSpec s = Fmt(1, 2, 16);
    s.dataBytes = dataBytes;
    s.after = after;
    Bytes b = Wave(s);
    // Wave writes a header that fits its data; the size of the data chunk is then overwritten in
    // little-endian order. It sits at 40: 12 for the RIFF header, 24 for fmt and 4 for the data
    // id.
    for (int i = 0; i < 4; ++i) b[40 + i] = uint8_t(declared >> (8 * i));
    return b;
}

TEST(AnalyseInput, StreamedWaveRunsToTheEndOfTheFile) {
    // The data chunk of a WAVE written to a pipe: a placeholder size, or one
    // larger than what follows. Whole sample frames run to the end of the
    // file; a partial frame is the trailer. A placeholder followed by whole
    // chunks, and any other size that fits, are taken as they are.
    const Bytes list = Chunk("LIST", Pattern(7, 2));   // 8 + 7 + pad
    // fromLength marks the rows whose sample count comes from the file length instead of the
    // declared size. Size 0 can mean either: followed by 400 sample bytes it is a placeholder and
    // gives 100 frames, followed by a whole LIST chunk it is an empty data chunk and the 16 bytes
    // of the chunk are trailer.
    struct StreamCase {
        const char* name;
        Bytes file;
        int64_t samples, trailer;
        bool fromLength;
    } cases[] = {
        {"size 0", StreamedWave(0, 400), 100, 0, true},
        {"sox placeholder, partial frame", StreamedWave(0x7FFFF000u, 401), 100, 1, true},
        {"0x7FFFFFFF", StreamedWave(0x7FFFFFFFu, 403), 100, 3, true},
        {"0xFFFFFFFF", StreamedWave(0xFFFFFFFFu, 400), 100, 0, true},
        {"more than follows", StreamedWave(1000, 402), 100, 2, true},
        {"more than follows, no samples", StreamedWave(4096, 0), 0, 0, true},
        {"empty data chunk, then a chunk", StreamedWave(0, 0, list), 0, 16, false},
        {"empty data chunk, then a chunk without its last pad byte",
         StreamedWave(0, 0, Bytes(list.begin(), list.end() - 1)), 0, 15, false},
        {"exact size, then a chunk", StreamedWave(400, 400, list), 100, 16, false},
        {"exact size, then stray bytes", StreamedWave(400, 400, Pattern(5, 4)), 100, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioFileInfo info;
        ASSERT_EQ(AnalyseBytes(c.file, info), 0);
        EXPECT_EQ(info.headerSize, 44);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.trailerSize, c.trailer);
        EXPECT_EQ(info.dataSizeFromLength, c.fromLength ? 1 : 0);
        ExpectConsistent(info, int64_t(c.file.size()));
    }
}

TEST(AnalyseInput, RawFromOptions) {
    // Raw input must divide evenly. 1000 - 10 - 2 = 988 bytes are 247 frames of 4, but with a
    // trailer of 3 the remaining 987 bytes are refused, where a container would move the rest into
    // the trailer. An empty input is valid with 0 samples, while a header and trailer that
    // together exceed the file are not.
    struct RawCase {
        uint32_t channels; int16_t bits; uint8_t isFloat; uint8_t msb; int32_t rate;
        int64_t header, trailer; size_t size;
        bool ok; int16_t res, intRes; int64_t samples;
    } cases[] = {
        {2, 16, 0, 0, 44100, 10, 2, 1000, true, 16, 16, 247},
        {2, 16, 0, 0, 44100, 10, 3, 1000, false, 0, 0, 0},
        {1, 20, 0, 1, 48000, 0, 0, 999, true, 24, 20, 333},
        {1, 8, 0, 0, 8000, 4, 0, 1004, true, 8, 8, 1000},
        {3, 24, 1, 0, 96000, 0, 0, 1200, true, 32, 24, 100},   // float: 32-bit words
        {2, 16, 0, 0, 44100, 0, 0, 0, true, 16, 16, 0},
        {2, 16, 0, 0, 44100, 1001, 0, 1000, false, 0, 0, 0},
        {2, 16, 0, 0, 44100, 600, 600, 1000, false, 0, 0, 0},
        {2, 16, 0, 0, 44100, -4, 0, 1000, false, 0, 0, 0},
        {0, 16, 0, 0, 44100, 0, 0, 1000, false, 0, 0, 0},
        {65537, 8, 0, 0, 44100, 0, 0, 65537, false, 0, 0, 0},
        {2, 16, 0, 0, 0, 0, 0, 1000, false, 0, 0, 0},
        {2, 0, 0, 0, 44100, 0, 0, 1000, false, 0, 0, 0},
        {2, 33, 0, 0, 44100, 0, 0, 1000, false, 0, 0, 0},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.channels << "ch " << c.bits << "b " << c.size << " bytes H"
                                        << c.header << " T" << c.trailer);
        AudioFileInfo raw = DefaultRawSettings();
        raw.channels = c.channels;
        raw.resolution = c.bits;
        // Float input is given with an integer resolution of 24 whatever c.bits says. The float
        // row passes 24 bits and still expects 32-bit words: 1200 / (3 * 4) = 100 frames.
        raw.intResolution = c.isFloat ? 24 : c.bits;
        raw.isFloat = c.isFloat;
        raw.msbFirst = c.msb;
        raw.sampleRate = c.rate;
        raw.headerSize = c.header;
        raw.trailerSize = c.trailer;
        AudioFileInfo info;
        int rc = AnalyseBytes(Pattern(c.size, 1), info, &raw);
        if (!c.ok) {
            EXPECT_EQ(rc, -1);
            continue;
        }
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(info.fileType, FILE_TYPE_RAW);
        EXPECT_EQ(info.resolution, c.res);
        EXPECT_EQ(info.intResolution, c.intRes);
        EXPECT_EQ(info.isFloat, c.isFloat);
        EXPECT_EQ(info.msbFirst, c.msb);
        EXPECT_EQ(info.samples, c.samples);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sampleRate, c.rate);
        EXPECT_EQ(info.headerSize, c.header);
        EXPECT_EQ(info.trailerSize, c.trailer);
    }
    // Raw analysis reads nothing: a WAVE file given with -R stays raw.
    AudioFileInfo raw = DefaultRawSettings();
    AudioFileInfo info;
    ASSERT_EQ(AnalyseBytes(Wave(Fmt(1, 2, 16)), info, &raw), 0);
    EXPECT_EQ(info.fileType, FILE_TYPE_RAW);
    // The whole file counts as samples, its header included: 44 + 400 = 444 bytes, or 111 frames
    // of 4 bytes.
    EXPECT_EQ(info.samples, 111);
}

TEST(AnalyseInput, ProfileCheckAndNames) {
    TempDir dir;
    WriteFileBytes(dir.file("a.wav"), Wave(Fmt(1, 2, 24)));
    // Static so that the lambda can record what it was given without captures, which keeps it
    // convertible to a plain function pointer.
    static uint32_t seenMask;
    static int seenRes;
    ProfileFormatCheck refuse = [](uint32_t mask, const AudioFileInfo& f) {
        seenMask = mask;
        seenRes = f.resolution;
        return f.resolution <= 16;
    };
    AudioFileInfo info;
    // The check must see the enforced mask unchanged and the format already analysed; its refusal
    // of 24 bits makes an otherwise valid file fail. With a mask of 0 below, the same file passes
    // although the check would refuse it.
    EXPECT_EQ(AnalysePath(dir.file("a.wav"), info, nullptr, 0x01, refuse), -1);
    EXPECT_EQ(seenMask, 0x01u);
    EXPECT_EQ(seenRes, 24);
    EXPECT_EQ(AnalysePath(dir.file("a.wav"), info, nullptr, 0, refuse), 0);   // nothing enforced
    // A null handle is answered with -1 and not dereferenced.
    EXPECT_EQ(AnalyseInput(nullptr, nullptr, 0, info), -1);

    const char* names[] = {"RAW", "WAVE", "AIFF", "BWF", "Sony Wave64", "BWF with RF64", "UNKNOWN"};
    // The names are indexed by the file type number, so renumbering the FILE_TYPE constants breaks
    // this loop. Number 6 and the distant 15 lie beyond the known types.
    for (int t = 0; t <= 6; ++t) EXPECT_STREQ(FileTypeName(uint8_t(t)), names[t]);
    EXPECT_STREQ(FileTypeName(15), "UNKNOWN");
    AudioFileInfo d = DefaultRawSettings();
    EXPECT_EQ(d.channels, 2u);
    EXPECT_EQ(d.resolution, 16);
    EXPECT_EQ(d.sampleRate, 44100);
    EXPECT_EQ(d.msbFirst, 0);
    EXPECT_EQ(d.isFloat, 0);
}

// Truncating a container anywhere before the end of its sample data, or
// flipping bits of its header, must never crash, hang or read out of bounds;
// a truncated file always fails, a corrupted one fails or gives a result that
// is consistent with the file.
TEST(AnalyseInput, TruncatedAndBitFlippedHeaders) {
    // Each base file is small, 10 or 20 frames, so every possible cut can be tried. The chunks
    // before the samples put skipping and padding within reach of the cuts and bit flips as well.
    WaveSpec ext = Fmt(0xFFFE, 2, 24, 40);
    ext.dataBytes = 60;
    ext.before = Padded("LIST", 13);
    WaveSpec plain = Fmt(1, 2, 16);
    plain.dataBytes = 40;
    plain.before = Padded("bext", 20);
    AiffSpec aiff;
    aiff.frames = 10;
    aiff.before = AiffChunk("COMT", Pattern(7, 1));
    WaveSpec w64 = Fmt(1, 1, 16);
    w64.dataBytes = 40;
    WaveSpec rf = Fmt(1, 2, 16);
    rf.dataBytes = 40;
    // A WAVE cut inside its sample data is a stream whose data runs to the
    // end of the file; every other cut fails.
    struct Base { const char* name; Bytes file; bool cutDataRunsToTheEnd; } bases[] = {
        {"wave", Wave(plain), true},
        {"wave extensible", Wave(ext), true},
        {"aiff", Aiff(aiff), false},
        {"wave64", Wave64(w64, W64Chunk("levl", Pattern(5, 1))), false},
        {"rf64", Rf64(rf, 10, 0xFFFFFFFFu, 1), false},
    };
    TempDir dir;
    std::string path = dir.file("f");
    // A fixed seed gives the same corruptions on every run, so a failing trial can be repeated.
    std::mt19937 rng(20251220);
    for (const Base& b : bases) {
        SCOPED_TRACE(b.name);
        AudioFileInfo good;
        ASSERT_EQ(AnalyseBytes(b.file, good), 0);
        // Without a trailer every shorter length cuts into the header or the samples. A trailer
        // could be cut without harm, and the refusals expected below would be wrong.
        ASSERT_EQ(good.trailerSize, 0);
        for (size_t len = 0; len < b.file.size(); ++len) {
            WriteFileBytes(path, Bytes(b.file.begin(), b.file.begin() + long(len)));
            AudioFileInfo info;
            // A cut exactly at the end of the header already counts as a stream, with 0 samples.
            // From there on the length decides: 7 bytes of 16-bit stereo are 1 frame and a trailer
            // of 3.
            if (b.cutDataRunsToTheEnd && int64_t(len) >= good.headerSize) {
                ASSERT_EQ(AnalysePath(path, info), 0) << "length " << len;
                EXPECT_EQ(info.dataSizeFromLength, 1);
                EXPECT_EQ(info.samples, (int64_t(len) - good.headerSize) / (good.channels * good.resolution / 8));
                ExpectConsistent(info, int64_t(len));
            } else {
                // Cuts inside a WAVE header come here, and so does every cut of the other
                // containers, whose declared counts or sizes no longer fit the file.
                EXPECT_EQ(AnalysePath(path, info), -1) << "length " << len;
            }
        }
        const size_t header = size_t(good.headerSize);
        for (int trial = 0; trial < 400; ++trial) {
            Bytes f = b.file;
            int flips = 1 + int(rng() % 3);
            // One to three flips. Two can hit the same bit and cancel out, and some header bytes
            // do not matter to the analysis, so success is as acceptable as a refusal.
            for (int k = 0; k < flips; ++k) {
                size_t pos = rng() % header;
                f[pos] ^= uint8_t(1u << (rng() % 8));
            }
            // Sometimes also set a whole size-like field to an extreme.
            if (trial % 10 == 0) {
                // Picks a 4-byte aligned field, as chunk sizes often are. Of the 400 trials 40
                // come here, half of them filling the field with 0xFF and half with 0x00.
                size_t pos = (rng() % (header / 4)) * 4;
                uint8_t v = (trial % 20 == 0) ? 0xFF : 0x00;
                for (size_t i = pos; i < pos + 4 && i < header; ++i) f[i] = v;
            }
            WriteFileBytes(path, f);
            AudioFileInfo info;
            int rc = AnalysePath(path, info);
            if (rc == 0) {
                ExpectConsistent(info, int64_t(f.size()));
            } else {
                // A refusal must be the analyser's -1; -100 would mean that the file was never
                // analysed.
                EXPECT_EQ(rc, -1);
            }
        }
    }
}

// ---- files written by other tools ------------------------------------------

std::string SoundfilePython() {
    // Tries the system interpreter first, then the one on the PATH. Both modules are imported
    // because the generator script needs numpy too; an empty result makes the caller skip its
    // test.
    for (const char* py : {"/usr/bin/python3", "python3"}) {
        if (Run(std::string(py) + " -c 'import soundfile, numpy'").exitCode == 0) return py;
    }
    return "";
}

struct PeerFile {
    const char* name;
    std::string command;   // writes the file; %f = output path
    Expect e;              // header -1: derive from size and trailer
};

// Replaces every %f, since a command may name its output twice, as the one for s20.wav does. The
// search restarts at the front after each replacement, so the path must not contain %f itself, nor
// a single quote, which would end the quoting.
std::string Subst(std::string cmd, const std::string& path) {
    for (size_t p; (p = cmd.find("%f")) != std::string::npos;) cmd.replace(p, 2, "'" + path + "'");
    return cmd;
}

void CheckPeerFiles(const std::vector<PeerFile>& files) {
    TempDir dir;
    for (const PeerFile& p : files) {
        SCOPED_TRACE(p.name);
        std::string path = dir.file(p.name);
        auto r = Run(Subst(p.command, path));
        // A tool that fails ends the check here with its error output, instead of leaving a
        // missing file to be analysed.
        ASSERT_EQ(r.exitCode, 0) << r.err;
        int64_t size = int64_t(testsupport::ReadFileBytes(path).size());
        AudioFileInfo info;
        ASSERT_EQ(AnalysePath(path, info), 0);
        Expect e = p.e;
        // Where the writer chooses the header length, the header is what the samples and the
        // trailer leave over. For s24.wav that is the file size less 4410 * 2 * 3 = 26460 bytes.
        if (e.header < 0) e.header = size - e.trailer - e.samples * e.channels * (e.res / 8);
        ExpectInfo(info, e);
        ExpectConsistent(info, size);
    }
}

TEST(AnalyseInput, FilesWrittenBySox) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    // -D turns dithering off and -n replaces an input file, so the tone after the output name is
    // the only source.
    const std::string gen = "sox -D -n -r 44100 ";
    const std::string tone = " synth 0.1 sine 440";   // 4410 sample frames
    const uint8_t W = FILE_TYPE_WAVE, A = FILE_TYPE_AIFF, X = FILE_TYPE_WAVE64;
    // Two rows patch what sox wrote. The tail appends a LIST chunk of 8 + 4 bytes and an id3 chunk
    // of 8 + 1 + 1 pad, 22 in all. For s20.wav, octal 024 is 20, and offset 38 is the valid bits
    // field, 18 bytes into the fmt body at 20.
    std::vector<PeerFile> files = {
        {"s8.wav", gen + "-c 2 -b 8 %f" + tone, {W, 2, 8, 8, 0, 4410, 44100, 44, 0}},
        {"s16.wav", gen + "-c 2 -b 16 %f" + tone, {W, 2, 16, 16, 0, 4410, 44100, 44, 0}},
        {"s24.wav", gen + "-c 2 -b 24 %f" + tone, {W, 2, 24, 24, 0, 4410, 44100, -1, 0}},
        {"s32.wav", gen + "-c 2 -b 32 %f" + tone, {W, 2, 32, 32, 0, 4410, 44100, -1, 0}},
        {"s16x6.wav", gen + "-c 6 -b 16 %f" + tone, {W, 6, 16, 16, 0, 4410, 44100, -1, 0}},
        {"sf.wav", gen + "-c 2 -e floating-point -b 32 %f" + tone, {W, 2, 32, 24, 1, 4410, 44100, -1, 0}},
        {"s24p.wav", gen + "-c 2 -b 24 -t wavpcm %f" + tone, {W, 2, 24, 24, 0, 4410, 44100, 44, 0}},
        {"s8.aiff", gen + "-c 2 -b 8 %f" + tone, {A, 2, 8, 8, 0, 4410, 44100, -1, 0}},
        {"s16.aiff", gen + "-c 1 -b 16 %f" + tone, {A, 1, 16, 16, 0, 4410, 44100, -1, 0}},
        {"s24.aiff", gen + "-c 2 -b 24 %f" + tone, {A, 2, 24, 24, 0, 4410, 44100, -1, 0}},
        {"s32.aiff", gen + "-c 2 -b 32 %f" + tone, {A, 2, 32, 32, 0, 4410, 44100, -1, 0}},
        {"s16.w64", gen + "-c 2 -b 16 %f" + tone, {X, 2, 16, 16, 0, 4410, 44100, 104, 0}},
        {"s24.w64", gen + "-c 3 -b 24 %f" + tone, {X, 3, 24, 24, 0, 4410, 44100, -1, 0}},
        // Written to a pipe: the data size is sox's placeholder 0x7FFFF000.
        {"s16pipe.wav", gen + "-c 2 -b 16 -t wav -" + tone + " | cat > %f", {W, 2, 16, 16, 0, 4410, 44100, 44, 0}},
        // A sox file with chunks appended after the data (RIFF size left as is).
        {"s16tail.wav", gen + "-c 2 -b 16 %f" + tone + " && printf 'LIST\\004\\000\\000\\000abcdid3 \\001\\000\\000\\000x\\000' >> %f",
         {W, 2, 16, 16, 0, 4410, 44100, 44, 22}},
        // 20 valid bits in 24-bit containers: patch validBits of an extensible file.
        {"s20.wav", gen + "-c 2 -b 24 %f" + tone + " && printf '\\024' | dd of=%f bs=1 seek=38 conv=notrunc 2>/dev/null",
         {W, 2, 24, 20, 0, 4410, 44100, -1, 0}},
    };
    CheckPeerFiles(files);
}

TEST(AnalyseInput, FilesWrittenByLibsndfile) {
    std::string py = SoundfilePython();
    if (py.empty()) GTEST_SKIP() << "python3-soundfile not installed";
    // The generator is seeded, so each run writes the same samples, all between -0.5 and 0.5 and
    // thus clear of clipping.
    auto write = [&](const char* fmt, const char* subtype, int channels, int frames, int rate) {
        return py + " -c \"import soundfile as sf, numpy as np; "
                    "d=(np.random.default_rng(1).random((" + std::to_string(frames) + "," +
               std::to_string(channels) + "))-0.5); sf.write('%PATH%', d, " + std::to_string(rate) +
               ", format='" + fmt + "', subtype='" + subtype + "')\"";
    };
    auto cmd = [&](const char* fmt, const char* subtype, int ch, int frames, int rate) {
        std::string c = write(fmt, subtype, ch, frames, rate);
        // Removes the placeholder together with its 2 quotes, 8 characters in all, because Subst
        // puts its own quotes around the path.
        c.replace(c.find("'%PATH%'"), 8, "%f");
        return c;
    };
    const uint8_t W = FILE_TYPE_WAVE, A = FILE_TYPE_AIFF, X = FILE_TYPE_WAVE64, R = FILE_TYPE_RF64;
    // lu8.wav has 1001 sample bytes, an odd number, so the pad byte of the data chunk shows up as
    // a trailer of 1.
    std::vector<PeerFile> files = {
        {"l16.wav", cmd("WAV", "PCM_16", 2, 1000, 44100), {W, 2, 16, 16, 0, 1000, 44100, 44, 0}},
        {"lu8.wav", cmd("WAV", "PCM_U8", 1, 1001, 8000), {W, 1, 8, 8, 0, 1001, 8000, 44, 1}},
        {"l24.wav", cmd("WAV", "PCM_24", 2, 1000, 96000), {W, 2, 24, 24, 0, 1000, 96000, 44, 0}},
        {"l32.wav", cmd("WAV", "PCM_32", 1, 1000, 48000), {W, 1, 32, 32, 0, 1000, 48000, -1, 0}},
        {"lf.wav", cmd("WAV", "FLOAT", 2, 1000, 44100), {W, 2, 32, 24, 1, 1000, 44100, -1, 0}},
        {"lx24.wav", cmd("WAVEX", "PCM_24", 4, 1000, 48000), {W, 4, 24, 24, 0, 1000, 48000, -1, 0}},
        {"lxf.wav", cmd("WAVEX", "FLOAT", 2, 1000, 44100), {W, 2, 32, 24, 1, 1000, 44100, -1, 0}},
        {"l8.aiff", cmd("AIFF", "PCM_S8", 2, 1000, 22050), {A, 2, 8, 8, 0, 1000, 22050, -1, 0}},
        {"l16.aiff", cmd("AIFF", "PCM_16", 2, 1000, 44100), {A, 2, 16, 16, 0, 1000, 44100, -1, 0}},
        {"l24.aiff", cmd("AIFF", "PCM_24", 1, 1000, 192000), {A, 1, 24, 24, 0, 1000, 192000, -1, 0}},
        {"l32.aiff", cmd("AIFF", "PCM_32", 2, 1000, 11025), {A, 2, 32, 32, 0, 1000, 11025, -1, 0}},
        {"l16.w64", cmd("W64", "PCM_16", 2, 1000, 44100), {X, 2, 16, 16, 0, 1000, 44100, -1, 0}},
        {"lf.w64", cmd("W64", "FLOAT", 1, 1000, 44100), {X, 1, 32, 24, 1, 1000, 44100, -1, 0}},
        {"l24.rf64", cmd("RF64", "PCM_24", 2, 1000, 44100), {R, 2, 24, 24, 0, 1000, 44100, -1, 0}},
        {"l16.rf64", cmd("RF64", "PCM_16", 1, 999, 32000), {R, 1, 16, 16, 0, 999, 32000, -1, 0}},
    };
    CheckPeerFiles(files);
}

}  // namespace

namespace {

// RF64 and Wave64 files with more than 4 GiB of sample data (sparse files:
// only the header is written, the length is set by ftruncate).
TEST(AnalyseInput, SampleDataBeyondFourGiB) {
    // 5 GiB / 6 rounds down to 894784853, and one more frame gives 5368709124 bytes, just over 5
    // GiB. A size cut to 32 bits anywhere would come out as 1073741828 and miss the expected
    // count.
    const int64_t frames = (int64_t(5) << 30) / 6 + 1;   // stereo 24-bit: 6 bytes each
    const int64_t dataBytes = frames * 6;
    WaveSpec s = Fmt(1, 2, 24);
    // No sample bytes are built in memory: the fixtures return bare headers, and the file is
    // extended on disk.
    s.dataBytes = 0;
    struct Big { const char* name; Bytes header; uint8_t type; } files[] = {
        {"rf64", Rf64(s, uint64_t(frames)), FILE_TYPE_RF64},
        {"w64", Wave64(s), FILE_TYPE_WAVE64},
    };
    // The Wave64 data chunk size includes its 24-byte header.
    Bytes& w = files[1].header;
    // With no samples the size is the last 8 bytes of the header and can be patched from the end.
    // The RF64 header needs no patch, as it gets its frame count through the argument.
    for (int i = 0; i < 8; ++i) w[w.size() - 8 + size_t(i)] = uint8_t(uint64_t(dataBytes + 24) >> (8 * i));
    TempDir dir;
    for (const Big& b : files) {
        SCOPED_TRACE(b.name);
        std::string path = dir.file(b.name);
        WriteFileBytes(path, b.header);
        // The 3 extra bytes are half a frame and must come back as the trailer. A file system that
        // cannot extend the file this far skips the test instead of failing it.
        if (truncate(path.c_str(), off_t(int64_t(b.header.size()) + dataBytes + 3)) != 0) {
            GTEST_SKIP() << "no sparse files";
        }
        AudioFileInfo info;
        ASSERT_EQ(AnalysePath(path, info), 0);
        EXPECT_EQ(info.fileType, b.type);
        EXPECT_EQ(info.samples, frames);
        EXPECT_EQ(info.headerSize, int64_t(b.header.size()));
        EXPECT_EQ(info.trailerSize, 3);
    }
}

}  // namespace
