// Box model: headers, sizes, the 64-bit switch, containers, the factory,
// traversal and the dumps.
#include <gtest/gtest.h>

#include <sstream>

#include "mp4/box_catalogue.h"
#include "mp4/hex_dump.h"
#include "mp4_test_util.h"

using namespace NAlsImf;
using namespace mp4test;

namespace {

// Reads one top-level box and ignores whatever follows it, so tests may put more bytes behind the
// box. With no reader given, a shared CMp4BoxReader is used. The code can be 100 even when a box
// is returned, for a type without a class.
std::unique_ptr<CBox> ReadOne(const Bytes& bytes, int32_t* code = nullptr, CBoxReader* reader = nullptr) {
    static CMp4BoxReader mp4Reader;
    CBoxReader& r = reader ? *reader : mp4Reader;
    MemoryStream s(bytes);
    auto box = r.ReadBox(s, nullptr);
    if (code) *code = r.lastError;
    return box;
}

// Sizes the box anew before writing. Tests of a header with size 0 or with a 64-bit size call
// Write themselves instead, so that the header goes out as it was read. The checks here do not
// stop the test, and the bytes are returned even after a failure.
Bytes WriteOut(CBox& box) {
    MemoryStream s;
    EXPECT_GE(box.UpdateSize(), 0) << box.lastError;
    EXPECT_TRUE(box.Write(s)) << box.lastError;
    return s.data;
}

}  // namespace

// The first character goes into the top byte, 'm' being 0x6D, so a type compares equal to the
// 32-bit word read from a file.
TEST(BoxModel, FourCCIsBigEndianCode) {
    EXPECT_EQ(FourCC("moov"), 0x6D6F6F76u);
    EXPECT_EQ(FourCCText(0x6D6F6F76u), "moov");
}

TEST(BoxModel, SizeZeroExtendsATopLevelBoxToTheEndOfTheFile) {
    // Read: the box runs to the end of the stream and is written back as it
    // was; inside another box size 0 is refused.
    Bytes file = Cat({U32(0), Fcc("free"), Zeros(20)});
    int32_t code = 0;
    auto box = ReadOne(file, &code);
    ASSERT_NE(box, nullptr) << code;
    // The total is the real extent, 28 bytes, and not the 0 in the header; the header keeps its 0
    // for writing.
    EXPECT_EQ(box->GetTotalSize(), file.size());
    EXPECT_EQ(box->GetDataSize(), 20);
    MemoryStream back;
    ASSERT_TRUE(box->Write(back));
    EXPECT_EQ(back.data, file);
    // The same rule for a container: its children are read up to the end of the stream, here one
    // 'udta' of 8 bytes.
    Bytes movie = Cat({U32(0), Fcc("moov"), Box("udta", {})});
    box = ReadOne(movie, &code);
    ASSERT_NE(box, nullptr) << code;
    EXPECT_EQ(box->GetTotalSize(), movie.size());
    EXPECT_EQ(ReadOne(Box("moov", Cat({U32(0), Fcc("free")})), &code), nullptr);
    EXPECT_EQ(code, 101);

    CBoxReader reader;
    MemoryStream s(file);
    uint32_t type = 0;
    // Starts at 99 so that the 0 checked below must have been set by the call.
    uint64_t total = 99;
    ASSERT_TRUE(reader.PeekBoxHeader(s, type, total));
    EXPECT_EQ(type, FourCC("free"));
    // Peeking hands out the raw 0 and puts the position back, so the caller has to treat 0 as "to
    // the end". SkipBox does that by itself.
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(s.pos, 0u);
    ASSERT_TRUE(reader.SkipBox(s));
    EXPECT_EQ(s.pos, file.size());
    EXPECT_FALSE(reader.PeekBoxHeader(s, type, total));
}

TEST(BoxModel, PeekAndSkipHandleLargeSize) {
    // A size of 1 means that the real size follows the type as 64 bits. It counts the whole
    // header, 4 + 4 + 8 bytes, plus 4 of payload. The 'free' box behind it makes sure that
    // position 20 is not just the end of the stream.
    Bytes file = Cat({U32(1), Fcc("abcd"), U64(16 + 4), U32(7), Box("free", {})});
    CBoxReader reader;
    MemoryStream s(file);
    uint32_t type;
    uint64_t total;
    ASSERT_TRUE(reader.PeekBoxHeader(s, type, total));
    EXPECT_EQ(total, 20u);
    ASSERT_TRUE(reader.SkipBox(s));
    EXPECT_EQ(s.pos, 20u);
    // A total below any header size is not skipped (it would not advance sanely).
    MemoryStream bad(Cat({U32(3), Fcc("abcd"), Zeros(8)}));
    EXPECT_FALSE(reader.SkipBox(bad));
}

TEST(BoxModel, HeaderSwitchesTo64BitAboveFourGigabytes) {
    struct Case {
        std::unique_ptr<CBox> box;
        int64_t payload;
        uint32_t size;
        uint64_t largesize;
    };
    // The rows sit on both sides of the switch. A plain header is 8 bytes, so a payload of
    // 0xFFFFFFF7 gives 0xFFFFFFFF, the last 32-bit size; one byte more sets size to 1 and
    // lengthens the header to 16. A full box adds 4 bytes, so its limit is 4 lower. A sample entry
    // counts its 8 prefix bytes as header, which moves the limit to 0xFFFFFFEF.
    Case cases[] = {
        {std::make_unique<CUnknownBox>(), 0xFFFFFFF7ll, 0xFFFFFFFFu, 0},
        {std::make_unique<CUnknownBox>(), 0xFFFFFFF8ll, 1, 0xFFFFFFF8ull + 16},
        {std::make_unique<CMetaBox>(), 0xFFFFFFF3ll, 0xFFFFFFFFu, 0},
        {std::make_unique<CMetaBox>(), 0xFFFFFFF4ll, 1, 0xFFFFFFF4ull + 20},
        {std::make_unique<CAudioSampleEntry>(FourCC("mp4a")), 0xFFFFFFEFll, 0xFFFFFFFFu, 0},
    };
    for (auto& c : cases) {
        // A box built without a type gets a plain one, because the type affects the header length:
        // 'uuid' would add 16 bytes.
        c.box->type = c.box->type ? c.box->type : FourCC("abcd");
        int64_t total = c.box->SetDataSize(c.payload);
        EXPECT_EQ(c.box->size, c.size) << c.payload;
        EXPECT_EQ(c.box->largesize, c.largesize) << c.payload;
        EXPECT_EQ(total, int64_t(c.box->GetTotalSize()));
        EXPECT_EQ(c.box->GetDataSize(), c.payload);
    }
    CUnknownBox uuid;
    uuid.type = FourCC("uuid");
    // The extended type makes the header 24 bytes: 0xFFFFFFE7 + 24 is 0xFFFFFFFF. One byte more
    // needs the 64-bit size and a header of 32.
    uuid.SetDataSize(0xFFFFFFE7ll);
    EXPECT_EQ(uuid.size, 0xFFFFFFFFu);
    uuid.SetDataSize(0xFFFFFFE8ll);
    EXPECT_EQ(uuid.size, 1u);
    EXPECT_EQ(uuid.largesize, 0xFFFFFFE8ull + 32);

    CUnknownBox over;
    over.type = FourCC("abcd");
    // Payload plus header would pass the largest signed 64-bit value, so the sum has to be checked
    // before it is formed.
    EXPECT_EQ(over.SetDataSize(INT64_MAX - 4), -1);
    EXPECT_EQ(over.lastError, 103);
}

TEST(BoxModel, LargeSizeBoxRoundTrips) {
    Bytes file = Cat({U32(1), Fcc("abcd"), U64(16 + 3), Bytes{1, 2, 3}});
    int32_t code = 0;
    auto box = ReadOne(file, &code);
    ASSERT_NE(box, nullptr);
    // 100 reports an unknown type while the box is still returned whole, so it is a remark and not
    // a failure.
    EXPECT_EQ(code, 100);
    EXPECT_EQ(box->GetDataSize(), 3);
    MemoryStream out;
    // Written without UpdateSize: the box would fit a short header, and the test wants the 64-bit
    // form kept as it was read.
    ASSERT_TRUE(box->Write(out));
    EXPECT_EQ(out.data, file);
}

TEST(BoxModel, UuidBoxBecomesUnknownAndKeepsItsExtendedType) {
    Bytes ext = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    Bytes file = Box("uuid", Cat({ext, Bytes{9, 8, 7}}));
    int32_t code = 0;
    auto box = ReadOne(file, &code);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(code, 100);
    ASSERT_NE(dynamic_cast<CUnknownBox*>(box.get()), nullptr);
    EXPECT_EQ(box->type, FourCC("uuid"));
    // The 16 bytes of the extended type belong to the header, so only 3 of the 27 bytes count as
    // data.
    EXPECT_EQ(box->GetDataSize(), 3);
    EXPECT_EQ(WriteOut(*box), file);
    std::ostringstream line;
    box->DumpHeader(line, 2);
    // The second argument of DumpHeader is the indent in spaces. The extended type is split after
    // 4, 6, 8 and 10 bytes.
    EXPECT_EQ(line.str(), "  uuid:00112233-4455-6677-8899-aabbccddeeff (27 bytes) [unknown]\n");
}

TEST(BoxModel, TypeMismatchOfKnownClassFails) {
    CFileTypeBox ftyp;
    MemoryStream s(Box("free", Zeros(8)));
    // Reading through a box object of a fixed class does not go through the factory, so the box
    // itself has to compare the type in the header with its own.
    EXPECT_FALSE(ftyp.Read(s));
    EXPECT_EQ(ftyp.lastError, 102);
}

TEST(BoxModel, ContainerEndsExactlyOrFails) {
    struct Case {
        const char* name;
        Bytes file;
        int32_t code;  // 0 = reads
    };
    // The codes tell two causes apart. In the third row the child is whole in the stream, but it
    // takes 12 bytes where the parent has 10 left, which gives 106. Three stray bytes cannot fill
    // a header, and a size of 100 passes the end of the file; both give 4, the stream ending too
    // soon.
    Case cases[] = {
        {"empty container", Box("moov", {}), 0},
        {"children end at the end", Box("moov", Cat({Box("free", Zeros(4)), Box("udta", {})})), 0},
        {"child passes the end", Cat({U32(8 + 10), Fcc("moov"), Box("free", Zeros(4))}), 106},
        {"bytes left that are no box", Box("moov", Cat({Box("free", {}), Zeros(3)})), 4},
        {"header smaller than a header", Cat({U32(4), Fcc("moov")}), 106},
        {"box passes the end of the file", Cat({U32(100), Fcc("moov")}), 4},
    };
    for (const auto& c : cases) {
        // Starts at -1, which no row expects, so a code that was not set cannot pass for a result.
        int32_t code = -1;
        auto box = ReadOne(c.file, &code);
        if (c.code == 0) {
            ASSERT_NE(box, nullptr) << c.name << " code " << code;
            EXPECT_EQ(WriteOut(*box), c.file) << c.name;
        } else {
            EXPECT_EQ(box, nullptr) << c.name;
            EXPECT_EQ(code, c.code) << c.name;
        }
    }
}

TEST(BoxModel, NestingDepthIsBounded) {
    Bytes inner = Box("free", {});
    // A level costs only 8 bytes, so these 1608 bytes would otherwise drive the recursive reading
    // 200 levels deep. The reader has to stop by depth, since the sizes are all correct.
    for (int i = 0; i < 200; ++i) inner = Box("udta", inner);
    int32_t code = 0;
    EXPECT_EQ(ReadOne(inner, &code), nullptr);
    EXPECT_EQ(code, 106);

    Bytes shallow = Box("free", {});
    // Ten levels must still be read. The limit lies somewhere between the two tests, which do not
    // fix its value.
    for (int i = 0; i < 10; ++i) shallow = Box("udta", shallow);
    EXPECT_NE(ReadOne(shallow), nullptr);
}

TEST(BoxModel, FindBoxEnumeratesInPreOrder) {
    // moov{ free#1, trak{ free#2, mdia{ free#3 } }, trak{}, free#4 }
    Bytes file = Box("moov", Cat({Box("free", U8(1)), Box("trak", Cat({Box("free", U8(2)), Box("mdia", Box("free", U8(3)))})),
                                  Box("trak", {}), Box("free", U8(4))}));
    auto root = ReadOne(file);
    ASSERT_NE(root, nullptr);
    std::vector<int> order;
    // The cursor carries the whole state of the search: null starts it, a found box continues
    // behind that box, and a search that runs out returns false and sets it back to null. A box is
    // visited before its children, which gives 1, 2, 3, 4.
    CBox* cursor = nullptr;
    while (root->FindBox(FourCC("free"), cursor)) order.push_back(static_cast<CDataBox*>(cursor)->data.at(0));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(cursor, nullptr);

    int traks = 0;
    cursor = nullptr;
    while (root->FindBox(FourCC("trak"), cursor)) ++traks;
    EXPECT_EQ(traks, 2);
    cursor = nullptr;
    // The search includes the box it is called on, not just what is below it.
    EXPECT_TRUE(root->FindBox(FourCC("moov"), cursor));
    EXPECT_EQ(cursor, root.get());
    cursor = nullptr;
    EXPECT_FALSE(root->FindBox(FourCC("stbl"), cursor));

    CBox* first = root->GetNextChild(nullptr);
    ASSERT_NE(first, nullptr);
    // Steps among direct children only: after the first 'free' comes the 'trak' next to it. A box
    // that is no child gives null, like the end of the list.
    CBox* second = root->GetNextChild(first);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->type, FourCC("trak"));
    CBox stranger;
    EXPECT_EQ(root->GetNextChild(&stranger), nullptr);
}

TEST(BoxModel, BaseReaderKeepsMp4BoxesUnknown) {
    CBoxReader base;
    int32_t code = 0;
    // Three zero bytes are not a valid ES descriptor. The base reader can return the box only
    // because it has no class for 'esds' and keeps the payload as plain data.
    auto box = ReadOne(FullBox("esds", 0, 0, Zeros(3)), &code, &base);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(code, 100);
    EXPECT_NE(dynamic_cast<CUnknownBox*>(box.get()), nullptr);
    CMp4BoxReader mp4;
    EXPECT_NE(dynamic_cast<CESDBox*>(mp4.CreateBox(FourCC("esds")).get()), nullptr);
    EXPECT_NE(dynamic_cast<CMP4AudioSampleEntry*>(mp4.CreateSampleEntry(FourCC("soun")).get()), nullptr);
    EXPECT_NE(dynamic_cast<CAudioSampleEntry*>(base.CreateSampleEntry(FourCC("soun")).get()), nullptr);
    // The factory methods answer null for a kind they have no class for, so a caller must test the
    // result before using it. The base reader knows sound entries but neither 'text' entries nor
    // descriptor tag 6.
    EXPECT_EQ(base.CreateSampleEntry(FourCC("text")), nullptr);
    EXPECT_NE(dynamic_cast<CSLConfigDescriptor*>(mp4.CreateDescriptor(6).get()), nullptr);
    EXPECT_EQ(base.CreateDescriptor(6), nullptr);
    EXPECT_NE(dynamic_cast<CInitialObjectDescriptor*>(mp4.CreateDescriptor(2).get()), nullptr);
}

TEST(BoxModel, WriteFailureIsReported) {
    auto box = ReadOne(Box("moov", Box("free", Zeros(40))));
    ASSERT_NE(box, nullptr);
    MemoryStream s;
    // The tree takes 56 bytes, of which the two headers are 16, so the limit is met inside the
    // payload of the child. The code must still be found on the box that Write was called on.
    s.failWritesAfter = 20;
    EXPECT_FALSE(box->Write(s));
    EXPECT_EQ(box->lastError, 5);
}

TEST(BoxModel, HexDumpFormatsSixteenBytesPerLine) {
    CFreeSpaceBox box;
    Bytes payload = {'H', 'i', 0x00, 0x7F, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    ASSERT_TRUE(box.SetData(payload.data(), payload.size()));
    std::ostringstream out;
    // A limit of 0 means no limit. The dump covers header and payload together, 22 bytes, so the
    // second line holds 6 and is padded to keep the text column in place. Bytes such as 0x00 and
    // 0x7F appear as dots.
    ASSERT_TRUE(box.DumpHex(out, 1, 0));
    std::string expected =
        " free (22 bytes)\n"
        " 00 00 00 16 66 72 65 65 48 69 00 7F 61 62 63 64    ....freeHi..abcd\n"
        " 65 66 67 68 69 6A                                  efghij          \n";
    EXPECT_EQ(out.str(), expected);
    std::ostringstream small;
    // The limit is compared with the whole box: 22 is above 10, so a notice replaces the bytes
    // after the title line.
    box.DumpHex(small, 0, 10);
    EXPECT_EQ(small.str(), "free (22 bytes)\n(This box is too big to dump.)\n");

    // The stream only takes writes. Reading, asking for the position and seeking fail, each with
    // its own code, so code that needs to go back cannot use it.
    CHexDumpStream hex(out, 0);
    char c;
    EXPECT_EQ(hex.Read(&c, 1), 0u);
    EXPECT_EQ(hex.lastError, 9u);
    EXPECT_EQ(hex.Tell(), -1);
    EXPECT_EQ(hex.lastError, 7u);
    EXPECT_FALSE(hex.Seek(0, 0));
    EXPECT_EQ(hex.lastError, 6u);
}

TEST(BoxModel, DumpsDescribeTheTree) {
    auto box = ReadOne(Box("moov", Cat({Box("udta", Box("free", {})), Box("zzzz", U8(1))})));
    ASSERT_NE(box, nullptr);
    std::ostringstream headers;
    box->DumpHeader(headers, 0);
    // 33 is 8 for the header of 'moov', 16 for 'udta' with its child and 9 for 'zzzz'. Each level
    // adds one space.
    EXPECT_EQ(headers.str(), "moov (33 bytes)\n udta (16 bytes)\n  free (8 bytes)\n zzzz (9 bytes) [unknown]\n");
    std::ostringstream fields;
    ASSERT_TRUE(box->DumpFields(fields, 0));
    // Looks only for the stretch where 'moov' passes into its first child, so the test does not
    // depend on how the other fields are printed.
    EXPECT_NE(fields.str().find("[moov]\nsize = 33\n [udta]\n size = 16\n"), std::string::npos) << fields.str();
}
