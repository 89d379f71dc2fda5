// Box catalogue: every class reads and writes itself back byte for byte;
// class checks; hostile counts and damaged boxes fail with a code.
#include <gtest/gtest.h>

#include <functional>

#include "mp4/box_catalogue.h"
#include "mp4_test_util.h"

using namespace NAlsImf;
using namespace mp4test;

namespace {

// Appends each word big-endian through Put32, in the array's own order. The matrix takes 36 bytes
// of a header: the version 1 'mvhd' payload of 108 bytes that a later test expects is 28 for
// times, time scale and duration, 44 for the other fields and 36 for this.
Bytes Matrix() {
    Bytes b;
    for (uint32_t v : kUnityMatrix) Put32(b, v);
    return b;
}

// Version 1 widens the two times and the duration to 64 bits while the time scale stays at 32, so
// the body grows from 96 to 108 bytes. The version 1 values lie above 32 bits on purpose: a reader
// that kept only the low half of 0x1'0000'0001 would write back 1 and miss the byte comparison.
Bytes Mvhd(uint8_t version) {
    Bytes t = version ? Cat({U64(0x1'0000'0001ull), U64(0x1'0000'0002ull), U32(48000), U64(0x2'0000'0000ull)})
                      : Cat({U32(100), U32(200), U32(44100), U32(123456)});
    return FullBox("mvhd", version, 0,
                   Cat({t, U32(0x00010000), U16(0x0100), Zeros(10), Matrix(), Zeros(20), U32(7), U32(2)}));
}

Bytes Tkhd(uint8_t version) {
    Bytes times = version ? Cat({U64(5), U64(0x1'0000'0000ull)}) : Cat({U32(5), U32(6)});
    Bytes dur = version ? U64(0x3'0000'0000ull) : U32(99);
    return FullBox("tkhd", version, 7,
                   Cat({times, U32(1), U32(0), dur, Zeros(8), U16(0xFFFF), U16(2), U16(0x0100), U16(0), Matrix(),
                        U32(320 << 16), U32(240 << 16)}));
}

// As in the movie header, version 1 widens the times and the duration but not the time scale, so
// the reader has to pick the width field by field: 8, 8, 4 and 8 bytes against four times 4.
Bytes Mdhd(uint8_t version) {
    Bytes t = version ? Cat({U64(1), U64(2), U32(96000), U64(0x1'2345'6789ull)})
                      : Cat({U32(1), U32(2), U32(44100), U32(3)});
    return FullBox("mdhd", version, 0, Cat({t, U16(0x55C4), U16(0)}));
}


// moov/trak/mdia with a handler and minf/stbl/stsd holding `entries`.
Bytes TrackWith(const char* handler, uint32_t count, const Bytes& entries) {
    // The count is passed apart from the entries and is not checked against them, so a test can
    // claim more entries than the bytes hold, as the huge 'stsd' count does.
    Bytes stsd = FullBox("stsd", 0, 0, Cat({U32(count), entries}));
    // The handler box stands before 'minf' because the class of a sample entry is chosen by
    // handler type: 'stsd' can only be read once the handler of its media box is known. An 'stsd'
    // with no media box around it fails with 108.
    return Box("moov", Box("trak", Box("mdia", Cat({Mdhd(0), Hdlr(handler), Box("minf", Box("stbl", stsd))}))));
}

// Two field widths share a byte: offSize 8 and lenSize 4 give 0x84. The base width takes the high
// nibble of the next byte and leaves the low one 0. Widths, items and count are not checked
// against each other, so the same helper builds both valid and damaged tables.
Bytes Iloc(uint8_t offSize, uint8_t lenSize, uint8_t baseSize, const Bytes& items, uint16_t count) {
    return FullBox("iloc", 0, 0, Cat({U8(uint8_t(offSize << 4 | lenSize)), U8(uint8_t(baseSize << 4)), U16(count), items}));
}

struct RoundTrip {
    const char* name;
    Bytes bytes;
    // Chooses CBoxReader instead of CMp4BoxReader for the row. It defaults to false, so a row
    // names it only when the base reader is what it tests.
    bool baseReader = false;
};

// Both the round trip test and the truncation test run over these rows. A row must therefore be a
// single top-level box, in the exact form the writer gives, and must stop being readable as soon
// as its last byte is cut. An odd 4-bit table, for example, has to end in 0x30, because the spare
// nibble is written as 0.
std::vector<RoundTrip> RoundTripCases() {
    // The fixed fields after the common prefix take 70 bytes, and the 'pasp' child follows them.
    // The child makes sure that the reader stops the fixed part at the right byte and reads the
    // rest as boxes.
    Bytes visual = Box("avc1", Cat({SampleEntryPrefix(), U16(0), U16(0), Zeros(12), U16(320), U16(240), U32(0x00480000),
                                    U32(0x00480000), U32(0), U16(1), Zeros(32), U16(0x18), U16(0xFFFF),
                                    Box("pasp", Cat({U32(1), U32(1)}))}));
    // A version 0 entry may end after its second string. The reader has to tell from the bytes
    // left in the box that no encoding follows, and the writer must not add an empty one, which
    // would cost a further NUL.
    Bytes infe0 = FullBox("infe", 0, 0, Cat({U16(1), U16(0), Str("header"), Str("audio/wav")}));
    // The same version with the optional third string present, so that both forms survive a round
    // trip.
    Bytes infe0enc = FullBox("infe", 0, 0, Cat({U16(2), U16(0), Str("n"), Str("t"), Str("gzip")}));
    // Version 1 goes on after the three strings. The single byte 2 near the end counts the two
    // 32-bit IDs behind it, so at most 255 of them can be stored; a later test sizes an entry with
    // 256 and expects a failure.
    Bytes infe1 = FullBox("infe", 1, 0, Cat({U16(3), U16(1), Str("name"), Str("type"), Str("enc"), Str("loc"),
                                              Str("md5"), U32(10), U32(20), U8(2), U32(7), U32(8)}));
    // Version 2 puts a four-character type where the older versions have strings. All four entries
    // go into one 'iinf' row, so the version is decided per entry and not per table.
    Bytes infe2 = FullBox("infe", 2, 0, Cat({U16(4), U16(0), Fcc("mime"), Str("x")}));
    return {
        {"ftyp", Box("ftyp", Cat({Fcc("mp42"), U32(0), Fcc("mp42"), Fcc("isom")}))},
        {"ftyp without brands", Box("ftyp", Cat({Fcc("M4A "), U32(512)}))},
        {"mvhd v0", Mvhd(0)},
        {"mvhd v1", Mvhd(1)},
        {"tkhd v0", Tkhd(0)},
        {"tkhd v1", Tkhd(1)},
        {"mdhd v0", Mdhd(0)},
        {"mdhd v1", Mdhd(1)},
        {"hdlr", Hdlr("soun", "SoundHandler")},
        {"hdlr empty name", Hdlr("oafi")},
        {"smhd", FullBox("smhd", 0, 0, Cat({U16(0xFF00), U16(0)}))},
        {"vmhd", FullBox("vmhd", 0, 1, Cat({U16(0), U16(1), U16(2), U16(3)}))},
        {"hmhd", FullBox("hmhd", 0, 0, Cat({U16(1400), U16(1000), U32(64000), U32(32000)}))},
        {"nmhd", FullBox("nmhd", 0, 0, {})},
        {"dref", FullBox("dref", 0, 0,
                         Cat({U32(3), FullBox("url ", 0, 1, {}), FullBox("url ", 0, 0, Str("http://x/y")),
                              FullBox("urn ", 0, 0, Cat({Str("urn:a"), Str("loc")}))}))},
        {"stts", FullBox("stts", 0, 0, Cat({U32(2), U32(10), U32(2048), U32(1), U32(17)}))},
        {"ctts", FullBox("ctts", 0, 0, Cat({U32(1), U32(5), U32(0xFFFFFFFE)}))},
        {"stsc", FullBox("stsc", 0, 0, Cat({U32(2), U32(1), U32(4), U32(1), U32(3), U32(2), U32(1)}))},
        {"stsz uniform", FullBox("stsz", 0, 0, Cat({U32(1000), U32(77)}))},
        {"stsz table", FullBox("stsz", 0, 0, Cat({U32(0), U32(3), U32(5), U32(6), U32(0xFFFFFFFF)}))},
        {"stz2 4-bit odd", FullBox("stz2", 0, 0, Cat({U24(0), U8(4), U32(3), Bytes{0x12, 0x30}}))},
        {"stz2 8-bit", FullBox("stz2", 0, 0, Cat({U24(0), U8(8), U32(2), Bytes{0xFF, 0x01}}))},
        {"stz2 16-bit", FullBox("stz2", 0, 0, Cat({U24(0), U8(16), U32(2), U16(0xABCD), U16(7)}))},
        {"stco", FullBox("stco", 0, 0, Cat({U32(2), U32(48), U32(0xFFFFFFFF)}))},
        {"co64", FullBox("co64", 0, 0, Cat({U32(1), U64(0x1'0000'0030ull)}))},
        {"tref with cdsc and hint", Box("tref", Cat({Box("cdsc", Cat({U32(1), U32(2)})), Box("hint", U32(3))}))},
        {"iinf", FullBox("iinf", 0, 0, Cat({U16(4), infe0, infe0enc, infe1, infe2}))},
        {"pitm", FullBox("pitm", 0, 0, U16(9))},
        {"xml", FullBox("xml ", 0, 0, Str("<a/>"))},
        {"bxml", FullBox("bxml", 0, 0, Bytes{1, 2, 3, 0})},
        {"data record WAVE", FullBox("data", 0, 0, Cat({U8(0x10), U16(1), U16(2), U16(0)}))},
        {"data record other", FullBox("data", 0, 0, Cat({U8(0xF0), U16(0), U16(0), U16(3), Str("audio/x-foo")}))},
        {"iloc 4/4/4", Iloc(4, 4, 4, Cat({U16(1), U16(0), U32(0), U16(1), U32(32), U32(44),
                                          U16(2), U16(0), U32(0), U16(2), U32(100), U32(1), U32(200), U32(2)}), 2)},
        {"iloc 8/8/0", Iloc(8, 8, 0, Cat({U16(1), U16(0), U16(1), U64(0x1'0000'0000ull), U64(5)}), 1)},
        {"iloc 0/0/0 empty", Iloc(0, 0, 0, {}, 0)},
        {"iods", FullBox("iods", 0, 0, Bytes{0x10, 0x0D, 0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x0E, 0x04, 0, 0, 0, 1})},
        {"esds", Esds()},
        {"meta oafi", FullBox("meta", 0, 0, Cat({Hdlr("oafi"), FullBox("data", 0, 0, Cat({U8(0x40), U16(0), U16(0), U16(0)})),
                                                 Iloc(0, 0, 0, {}, 0)}))},
        {"free", Box("free", Bytes{1, 2, 3})},
        {"skip", Box("skip", {})},
        {"mdat", Box("mdat", Bytes{9, 9})},
        {"unknown", Box("wxyz", Bytes{0, 1})},
        {"containers", Box("moov", Cat({Box("mvex", {}), Box("edts", Box("elst", Zeros(4))), Box("udta", Box("meta", Zeros(4)))}))},
        {"fragment containers", Cat({Box("moof", Box("traf", {}))})},
        {"mfra", Box("mfra", Box("mfro", Zeros(8)))},
        {"sound track with mp4a", TrackWith("soun", 1, Mp4a())},
        {"sound track, base reader, other entry with child",
         TrackWith("soun", 1, Box("alac", Cat({SampleEntryPrefix(), AudioFields(), Box("btrt", Zeros(12))}))), true},
        {"video track", TrackWith("vide", 1, visual)},
        {"hint track", TrackWith("hint", 1, Box("rtp ", Cat({SampleEntryPrefix(), Bytes{1, 2, 3, 4, 5}})))},
        {"sound track, two entries", TrackWith("soun", 2, Cat({Mp4a(), Mp4a()}))},
        // What other muxers write: boxes after 'esds', sound entries of other
        // types, tracks of handlers without an entry class, and 'meta' in the
        // QuickTime form (no version and flags) beside the full-box form.
        {"mp4a with btrt and free after esds", TrackWith("soun", 1, Mp4a(Cat({Box("btrt", Zeros(12)), Box("free", {})})))},
        {"sound entry of another type with child",
         TrackWith("soun", 1, Box("alac", Cat({SampleEntryPrefix(), AudioFields(), Box("alac", Zeros(28))})))},
        {"text track", TrackWith("text", 1, Box("tx3g", Cat({SampleEntryPrefix(), Bytes{0, 0, 0, 1, 2, 3}})))},
        {"udta with both meta forms",
         Box("udta", Cat({Box("meta", Cat({Hdlr("mdta"), Box("keys", Zeros(8)), Box("ilst", {})})),
                          FullBox("meta", 0, 0, Cat({Hdlr("mdir", "appl"), Box("ilst", Box("\xA9nam", Zeros(4)))}))}))},
        {"empty meta of the QuickTime form", Box("meta", {})},
    };
}

// The parent passed to ReadBox is null, which makes the box a top-level one. A non-null result
// does not mean that code is 0: a box of unknown type is returned together with code 100, so
// callers must test the pointer first.
std::unique_ptr<CBox> ReadWith(const Bytes& bytes, bool baseReader, int32_t* code, bool wholeInput = true) {
    // The readers live across calls, so lastError belongs to the latest read and is copied out
    // before anything else uses the reader.
    static CMp4BoxReader mp4Reader;
    static CBoxReader base;
    CBoxReader& reader = baseReader ? base : mp4Reader;
    MemoryStream s(bytes);
    auto box = reader.ReadBox(s, nullptr);
    if (code) *code = reader.lastError;
    // The position is compared only after a successful read, since a failed one may stop anywhere.
    // Callers that damage the bytes pass wholeInput as false, because a changed size field can
    // make a valid box that ends early.
    if (box && wholeInput) {
        EXPECT_EQ(s.pos, bytes.size());
    }
    return box;
}

int32_t ReadCode(const Bytes& bytes, bool baseReader = false) {
    int32_t code = 0;
    auto box = ReadWith(bytes, baseReader, &code);
    // Turns "read, but with a remark" into 0. Without this a box of unknown type would count as a
    // failure with code 100.
    return box ? 0 : code;
}

}  // namespace

TEST(BoxCatalogue, EveryClassRoundTripsByteForByte) {
    for (const auto& c : RoundTripCases()) {
        int32_t code = 0;
        auto box = ReadWith(c.bytes, c.baseReader, &code);
        ASSERT_NE(box, nullptr) << c.name << ": code " << code;
        // UpdateSize has to run before Write, since it derives the header sizes from the fields.
        // Comparing the output with the input then checks the size formula as well as the field
        // order. A negative result means that the box cannot be sized.
        ASSERT_GE(box->UpdateSize(), 0) << c.name << ": code " << box->lastError;
        MemoryStream out;
        ASSERT_TRUE(box->Write(out)) << c.name << ": code " << box->lastError;
        EXPECT_EQ(out.data, c.bytes) << c.name;
    }
}

TEST(BoxCatalogue, TruncatedAndMutatedBoxesFailCleanly) {
    // Every prefix of every case fails (the box claims more than there is),
    // and byte mutations never crash, hang or read out of bounds.
    for (const auto& c : RoundTripCases()) {
        // Runs over proper prefixes only, from the empty input up to one byte short; the full
        // length would read and break the expectation.
        for (size_t len = 0; len < c.bytes.size(); ++len) {
            Bytes cut(c.bytes.begin(), c.bytes.begin() + long(len));
            // ReadCode gives 0 both for a box that was read and for a failure that left no code,
            // so this one check catches a wrongly accepted prefix and a silent failure.
            EXPECT_NE(ReadCode(cut, c.baseReader), 0) << c.name << " cut at " << len;
        }
        for (size_t i = 0; i < c.bytes.size(); ++i) {
            // Tries four values per position: all bits clear, all set, the lowest bit flipped and
            // only the top bit set. A byte 0x10 becomes 0x00, 0xFF, 0x11 and 0x80. In a size or
            // count these give zero, huge and off-by-one values.
            for (uint8_t v : {uint8_t(0x00), uint8_t(0xFF), uint8_t(c.bytes[i] ^ 0x01), uint8_t(0x80)}) {
                // A fresh copy for each value keeps the damage to one byte, so changes do not pile
                // up.
                Bytes m = c.bytes;
                m[i] = v;
                int32_t code = 0;
                auto box = ReadWith(m, c.baseReader, &code, false);
                // A mutated box may still be readable. Its fields can then hold unusual values, so
                // sizing and writing are run on them too. The results are ignored because either
                // call may rightly refuse such a box; the point is that both return.
                if (box) {
                    box->UpdateSize();
                    MemoryStream out;
                    box->Write(out);
                }
            }
        }
    }
}

TEST(BoxCatalogue, HostileCountsFailWithoutAllocating) {
    // Small boxes whose entry counts claim far more entries than they hold.
    const uint32_t huge = 0xFFFFFFFFu;
    // Entries of 'stts' take 8 bytes, so its count of 0xFFFFFFFF would ask for about 34 GB while
    // the box holds one entry. Tables with a 16-bit count, 'iinf' and 'iloc', claim 0xFFFF
    // instead. For 'stsd' no entry follows at all.
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"stts", FullBox("stts", 0, 0, Cat({U32(huge), U32(1), U32(1)}))},
        {"ctts", FullBox("ctts", 0, 0, Cat({U32(huge), U32(1), U32(1)}))},
        {"stsc", FullBox("stsc", 0, 0, Cat({U32(huge), U32(1), U32(1)}))},
        {"stco", FullBox("stco", 0, 0, Cat({U32(huge), U32(1), U32(1)}))},
        {"co64", FullBox("co64", 0, 0, Cat({U32(huge), U32(1), U32(1)}))},
        {"stsz", FullBox("stsz", 0, 0, Cat({U32(0), U32(huge), U32(1)}))},
        {"stz2", FullBox("stz2", 0, 0, Cat({U24(0), U8(16), U32(huge)}))},
        {"dref", FullBox("dref", 0, 0, Cat({U32(huge), FullBox("url ", 0, 1, {})}))},
        {"iinf", FullBox("iinf", 0, 0, Cat({U16(0xFFFF), Box("free", {})}))},
        {"iloc", Iloc(4, 4, 4, Zeros(4), 0xFFFF)},
        // Extents of zero-width fields take no bytes, but each one still
        // costs memory: no more of them than the box has bytes left.
        {"iloc zero-width extents", Iloc(0, 0, 0, Cat({U16(1), U16(0), U16(0xFFFF)}), 1)},
        {"stsd", TrackWith("soun", huge, {})},
    };
    // One code covers the whole table: 106 is also what a box gives when a child passes its end,
    // so a count that cannot fit is reported as a size error and not as the end of the stream.
    for (const auto& c : cases) EXPECT_EQ(ReadCode(c.bytes), 106) << c.name;
}

TEST(BoxCatalogue, ClassChecksGiveTheirCodes) {
    // A well-formed full box of a type that 'dref' does not take as an entry, so code 107 comes
    // from the type and not from the layout.
    Bytes alis = FullBox("alis", 0, 1, {});
    // Each row breaks one rule and is otherwise well formed, so the code points at that rule. The
    // three 'iloc' widths have codes of their own, 114 to 116, and in those rows the other two
    // widths are 4, which is accepted.
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t code;
        bool baseReader = false;
    } cases[] = {
        {"hmhd with trailing reserved word", FullBox("hmhd", 0, 0, Cat({U16(1), U16(1), U32(1), U32(1), U32(0)})), 106},
        {"dref with alis entry", FullBox("dref", 0, 0, Cat({U32(1), alis})), 107},
        {"stsd outside a media box", FullBox("stsd", 0, 0, U32(0)), 108},
        {"sample entry of type 0", TrackWith("vide", 1, Cat({U32(16), U32(0), SampleEntryPrefix()})), 110},
        {"stz2 field size 12", FullBox("stz2", 0, 0, Cat({U24(0), U8(12), U32(0)})), 111},
        {"cdsc with track 0", Box("cdsc", Cat({U32(1), U32(0)})), 112},
        {"iloc offset_size 3", Iloc(3, 4, 4, {}, 0), 114},
        {"iloc length_size 5", Iloc(4, 5, 4, {}, 0), 115},
        {"iloc base_offset_size 2", Iloc(4, 4, 2, {}, 0), 116},
        {"iloc extent_count 0", Iloc(4, 4, 0, Cat({U16(1), U16(0), U16(0)}), 1), 118},
        {"hdlr name without NUL", FullBox("hdlr", 0, 0, Cat({U32(0), Fcc("soun"), Zeros(12), Bytes{'a', 'b'}})), 105},
        {"hdlr junk after the name", FullBox("hdlr", 0, 0, Cat({U32(0), Fcc("soun"), Zeros(12), Str("a"), Bytes{0, 1}})), 106},
        {"url without NUL", FullBox("url ", 0, 0, Bytes{'x'}), 105},
        {"urn with bytes after location", FullBox("urn ", 0, 0, Cat({Str("a"), Str("b"), U8(1)})), 106},
        {"mp4a without esds", TrackWith("soun", 1, Box("mp4a", Cat({SampleEntryPrefix(), AudioFields()}))), 106},
        {"mp4a with a box before esds",
         TrackWith("soun", 1, Box("mp4a", Cat({SampleEntryPrefix(), AudioFields(), Box("btrt", Zeros(12)), Esds()}))), 102},
        {"record MIME without NUL", FullBox("data", 0, 0, Cat({U8(0xF0), U16(0), U16(0), U16(0), Bytes{'a'}})), 105},
    };
    // A row that is read by mistake shows up here as 0 against its expected code.
    for (const auto& c : cases) EXPECT_EQ(ReadCode(c.bytes, c.baseReader), c.code) << c.name;
    // Zero padding after the handler name is accepted.
    EXPECT_EQ(ReadCode(FullBox("hdlr", 0, 0, Cat({U32(0), Fcc("soun"), Zeros(12), Str("a"), Zeros(3)}))), 0);
    // An 'hmhd' of 16 bytes (12 payload) is accepted.
    EXPECT_EQ(ReadCode(FullBox("hmhd", 0, 0, Cat({U16(1), U16(1), U32(1), U32(1)}))), 0);
    // An esds whose box goes on after the descriptor.
    Bytes esds = Esds();
    esds.push_back(0);
    // The size is big-endian, so index 3 is its low byte. Patching that byte alone holds only
    // while the box stays under 256 bytes. Without the patch the added byte would lie behind the
    // box and not inside it.
    esds[3] = uint8_t(esds.size());
    EXPECT_EQ(ReadCode(esds), 106);
}

TEST(BoxCatalogue, CompactSizesPackFourBitEntriesHighNibbleFirst) {
    int32_t code = 0;
    // Three entries need one and a half bytes: 0x12 holds 1 and 2, and the high nibble of 0x3F
    // holds 3. The spare nibble is F here so that the test can see it dropped both from the
    // entries and from the output.
    auto box = ReadWith(FullBox("stz2", 0, 0, Cat({U24(0), U8(4), U32(3), Bytes{0x12, 0x3F}})), false, &code);
    ASSERT_NE(box, nullptr) << code;
    // A cast to a reference throws when the class is wrong, so the test stops here instead of
    // using a box of another type.
    auto& stz2 = dynamic_cast<CCompactSampleSizeBox&>(*box);
    EXPECT_EQ(stz2.entry_sizes, (std::vector<uint16_t>{1, 2, 3}));
    MemoryStream out;
    ASSERT_GE(stz2.UpdateSize(), 0);
    ASSERT_TRUE(stz2.Write(out));
    EXPECT_EQ(out.data.back(), 0x30);  // the unused low nibble is written as 0
    // The width is changed after a good write, which shows that UpdateSize checks the current
    // field again. It gives the same code, 111, as reading a box with width 12.
    stz2.field_size = 12;
    EXPECT_EQ(stz2.UpdateSize(), -1);
    EXPECT_EQ(stz2.lastError, 111);
}

TEST(BoxCatalogue, VersionZeroHeadersRefuseValuesAbove32Bits) {
    CMovieHeaderBox mvhd;
    mvhd.duration = 1ull << 32;
    // Sizing succeeds because the size of this box follows from its version, not from its values.
    // That the duration needs 33 bits comes out only in Write, so callers must check the result of
    // Write as well.
    ASSERT_GE(mvhd.UpdateSize(), 0);
    MemoryStream s;
    EXPECT_FALSE(mvhd.Write(s));
    EXPECT_EQ(mvhd.lastError, 103);
    mvhd.version = 1;
    // 8 bytes of box header, 4 of version and flags and 108 of fields, 120 in all. Version 0 would
    // give 108, so the size must be updated again after the version changes and before writing.
    ASSERT_EQ(mvhd.UpdateSize(), 8 + 4 + 108);
    MemoryStream s1;
    EXPECT_TRUE(mvhd.Write(s1));
    EXPECT_EQ(s1.data.size(), 120u);
}

TEST(BoxCatalogue, SizeFormulasOfBuiltBoxes) {
    CItemInfoBox iinf;
    // One entry more than the 16-bit count can hold. The limit is met while sizing, before a
    // wrapped count of 0 could be written.
    for (int i = 0; i < 65536; ++i) iinf.entries.Add(std::make_unique<CFreeSpaceBox>());
    EXPECT_EQ(iinf.UpdateSize(), -1);
    EXPECT_EQ(iinf.lastError, 119);
    iinf.entries.pop_back();
    // With 65535 entries the count just fits. Each empty 'free' box is 8 bytes, so the total is
    // 524294.
    EXPECT_EQ(iinf.UpdateSize(), 12 + 2 + 65535 * 8);

    CBinaryXMLBox bxml;
    uint8_t byte = 0;
    // Only one byte stands behind the pointer, so the length has to be refused before anything is
    // copied. The value is the first that does not fit in 32 bits.
    EXPECT_FALSE(bxml.SetData(&byte, 0x1'0000'0000ull));
    EXPECT_EQ(bxml.lastError, 113);

    CItemLocationBox iloc;
    iloc.offset_size = 8;
    iloc.length_size = 4;
    iloc.base_offset_size = 8;
    iloc.items.push_back({1, 0, 0, {{1, 2}, {3, 4}}});
    // The 4 bytes are the two width bytes and the 16-bit count. The item takes 6 for its ID, data
    // reference index and extent count, 8 for the base offset, and 8 + 4 for each of its two
    // extents, which makes 54 in all.
    EXPECT_EQ(iloc.UpdateSize(), 12 + 4 + (6 + 8 + 2 * 12));

    CItemInfoEntry infe;
    infe.version = 1;
    // The number of IDs is stored in one byte, so 256 is the first length that cannot be written.
    infe.group_ids.assign(256, 1);
    EXPECT_EQ(infe.UpdateSize(), -1);

    COrigAudioFileInfoBox data;
    // The file type fills the high nibble of the first byte, and 15 is the value that a MIME
    // string follows, as in the 0xF0 row above. The 0x10 row, of type 1, has no such string.
    data.record.file_type = 15;
    data.record.original_MIME_type = "audio/x";
    // 12 for the full box header, 8 for the seven characters and their NUL, and 7 for the type
    // byte and three 16-bit fields.
    EXPECT_EQ(data.UpdateSize(), 12 + 8 + 7);
    // 16 needs a fifth bit. Shifted into the high nibble of a byte it would be lost and written as
    // type 0, so Write refuses it.
    data.record.file_type = 16;
    MemoryStream s;
    EXPECT_FALSE(data.Write(s));
}

TEST(BoxCatalogue, BoxesThatCannotBeWrittenFailToSizeWithTheWriteCode) {
    // The checks of a field list hold for sizing as for writing: UpdateSize
    // fails with the code Write would give, before anything is written.
    struct Case {
        const char* name;
        // A function builds the box so that the fields of the derived class can be set before it
        // is handed over as a CBox. The lambdas return pointers to derived boxes, which
        // std::function converts to the declared type.
        std::function<std::unique_ptr<CBox>()> make;
        int32_t code;
    } cases[] = {
        {"track reference to track 0",
         [] {
             auto b = std::make_unique<CTrackReferenceTypeBox>();
             // The first ID is valid, so the check has to go through the whole list to find the 0.
             b->track_IDs = {1, 0};
             return b;
         },
         112},
        {"iloc offset_size 3",
         [] {
             auto b = std::make_unique<CItemLocationBox>();
             b->offset_size = 3;
             return b;
         },
         114},
        {"record of file type 16",
         [] {
             auto b = std::make_unique<COrigAudioFileInfoBox>();
             b->record.file_type = 16;
             return b;
         },
         103},
        {"iods with URL_Flag",
         [] {
             auto b = std::make_unique<CObjectDescriptorBox>();
             // The flag sits in the nested descriptor. The row also shows that an error found
             // there reaches lastError of the box around it.
             b->od.URL_Flag = true;
             return b;
         },
         203},
    };
    for (const auto& c : cases) {
        std::unique_ptr<CBox> box = c.make();
        EXPECT_EQ(box->UpdateSize(), -1) << c.name;
        EXPECT_EQ(box->lastError, c.code) << c.name;
        MemoryStream out;
        // Write is called although sizing failed: it must refuse by its own check and not rely on
        // the caller having looked at the result of UpdateSize.
        EXPECT_FALSE(box->Write(out)) << c.name;
        EXPECT_EQ(box->lastError, c.code) << c.name;
    }
}

TEST(BoxCatalogue, FindBoxVisitsEntriesButNotSampleDescriptions) {
    int32_t code = 0;
    // The 'dref' and 'iinf' boxes are put straight into 'moov' to keep the tree small; the search
    // depends on the nesting alone. Both hold their entries behind a count, and FindBox has to
    // visit those entries like plain children.
    Bytes file = Box("moov", Cat({FullBox("dref", 0, 0, Cat({U32(1), FullBox("url ", 0, 1, {})})),
                                  FullBox("iinf", 0, 0, Cat({U16(1), FullBox("infe", 0, 0, Cat({U16(1), U16(0), Str(""), Str("")}))})),
                                  TrackWith("soun", 1, Mp4a())}));
    // TrackWith wraps in its own moov; nest it as a child for the search.
    auto root = ReadWith(file, false, &code);
    ASSERT_NE(root, nullptr) << code;
    for (const char* t : {"url ", "infe", "stsd", "hdlr"}) {
        // A null cursor starts a new search at the root, so it is reset for each type.
        CBox* cursor = nullptr;
        // The type comes from a run-time pointer, so it is loaded from its four characters; the
        // result must equal the big-endian code that the boxes keep as their type.
        EXPECT_TRUE(root->FindBox(boxio::LoadU32(reinterpret_cast<const uint8_t*>(t)), cursor)) << t;
    }
    // Both boxes are in the file, 'mp4a' as an entry of 'stsd' and 'esds' inside it. The search
    // finds 'stsd' but does not go below it, so code that needs a sample entry has to get it from
    // the 'stsd' box itself.
    for (const char* t : {"mp4a", "esds"}) {
        CBox* cursor = nullptr;
        EXPECT_FALSE(root->FindBox(boxio::LoadU32(reinterpret_cast<const uint8_t*>(t)), cursor)) << t;
    }
}
