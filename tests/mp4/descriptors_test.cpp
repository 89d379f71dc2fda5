// Object and ES descriptors: the variable-length size field, fields, and the
// embedded parts.
#include <gtest/gtest.h>

#include "mp4/box_catalogue.h"
#include "mp4_test_util.h"

using namespace NAlsImf;
using namespace mp4test;

namespace {

// UpdateSize comes first because an outer descriptor's size includes those of its parts. The
// result uses the shortest size fields, so only input in that form can be compared byte for byte.
Bytes Written(CBaseDescriptor& d) {
    MemoryStream s;
    EXPECT_GE(d.UpdateSize(), 0) << d.lastError;
    EXPECT_TRUE(d.Write(s)) << d.lastError;
    return s.data;
}

// Lengths are written as one byte, so both payloads must stay below 128. The tail goes inside the
// decoder configuration and sl behind it, which lets a test leave out or damage either. 0xA3 sets
// the dependence and OCR flags, leaves the URL flag clear and gives priority 3; the two IDs 5 and
// 9 follow because of those flags.
Bytes EsDescriptorBytes(const Bytes& dcdPayloadTail, const Bytes& sl = {6, 1, 2}) {
    // The word packs the stream type 5 into the top six bits, sets bit 24 and puts the buffer size
    // 100 into the low 24 bits.
    Bytes dcd = Cat({U8(0x40), U32((5u << 26) | (1u << 24) | 100), U32(1000), U32(900), dcdPayloadTail});
    Bytes es = Cat({U16(7), U8(0xA3), U16(5), U16(9), U8(4), U8(uint8_t(dcd.size())), dcd, sl});
    return Cat({U8(3), U8(uint8_t(es.size())), es});
}

}  // namespace

TEST(Descriptors, SizeFieldUsesFewestSevenBitGroups) {
    struct Case {
        uint32_t payload;
        Bytes field;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {0x3FFF, {0xFF, 0x7F}},
        {0x4000, {0x81, 0x80, 0x00}},
        {0x10000000, {0x81, 0x80, 0x80, 0x80, 0x00}},
        {0xFFFFFFFF, {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}},
    };
    for (const auto& c : cases) {
        CDecoderSpecificInfo dsi;
        // The size is set without any data, so the largest values can be tested without holding 4
        // GB. Groups go out highest first, with the top bit set on all but the last: 128 is 1 and
        // 0, hence 0x81 0x00. 0xFFFFFFFF leaves 4 bits for the fifth group, hence 0x8F.
        dsi.size = c.payload;
        // The total needs 64 bits: for the last row it is 1 + 5 + 0xFFFFFFFF, which would wrap to
        // 5 in 32 bits.
        EXPECT_EQ(dsi.TotalSize(), int64_t(1 + c.field.size() + c.payload));
        MemoryStream s;
        // Write only the header: the opaque payload is refused when absent,
        // after tag and size are out.
        dsi.Write(s);
        ASSERT_GE(s.data.size(), 1 + c.field.size());
        EXPECT_EQ(Bytes(s.data.begin() + 1, s.data.begin() + 1 + long(c.field.size())), c.field) << c.payload;
    }
    CDecoderSpecificInfo dsi;
    EXPECT_EQ(dsi.SetSize(0x1'0000'0000ull), -1);
    EXPECT_EQ(dsi.lastError, 200);
}

TEST(Descriptors, PaddedAndOverlongSizeFields) {
    CDecoderSpecificInfo padded;
    // Leading groups of 0 are allowed: 0x80 three times and then 0x05 still means 5.
    MemoryStream s(Bytes{0x05, 0x80, 0x80, 0x80, 0x05, 1, 2, 3, 4, 5});
    ASSERT_TRUE(padded.Read(s)) << padded.lastError;
    EXPECT_EQ(padded.size, 5u);
    EXPECT_EQ(padded.data, (Bytes{1, 2, 3, 4, 5}));
    // Re-written with the minimal size field.
    EXPECT_EQ(Written(padded), (Bytes{0x05, 0x05, 1, 2, 3, 4, 5}));

    CDecoderSpecificInfo tooLong;
    // Five groups are allowed, but the first one here is 16, and 16 shifted by 28 is 2 to the
    // 32nd, one past the largest size.
    MemoryStream t(Bytes{0x05, 0x90, 0x80, 0x80, 0x80, 0x00});
    EXPECT_FALSE(tooLong.Read(t));
    EXPECT_EQ(tooLong.lastError, 201);

    CDecoderSpecificInfo wrongTag;
    MemoryStream w(Bytes{0x04, 0x00});
    EXPECT_FALSE(wrongTag.Read(w));
    EXPECT_EQ(wrongTag.lastError, 202);

    CDecoderSpecificInfo truncated;
    // Claims 16 bytes and holds 2. With no parent to bound it, the end of the stream is what stops
    // the read, hence 4.
    MemoryStream u(Bytes{0x05, 0x10, 1, 2});
    EXPECT_FALSE(truncated.Read(u));
    EXPECT_EQ(truncated.lastError, 4);
}

TEST(Descriptors, EsDescriptorRoundTripsWithOptionalFields) {
    Bytes bytes = EsDescriptorBytes(Bytes{5, 2, 0xAB, 0xCD});
    CMp4ES_Descriptor es;
    MemoryStream s(bytes);
    ASSERT_TRUE(es.Read(s)) << es.lastError;
    EXPECT_EQ(es.ES_ID, 7);
    EXPECT_TRUE(es.streamDependenceFlag);
    EXPECT_TRUE(es.OCRstreamFlag);
    EXPECT_EQ(es.streamPriority, 3);
    EXPECT_EQ(es.dependsOn_ES_ID, 5);
    EXPECT_EQ(es.OCR_ES_Id, 9);
    EXPECT_EQ(es.decConfigDescr.objectTypeIndication, 0x40);
    EXPECT_EQ(es.decConfigDescr.streamType, 5);
    EXPECT_EQ(es.decConfigDescr.bufferSizeDB, 100u);
    EXPECT_EQ(es.decConfigDescr.decSpecificInfo.data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(es.slConfigDescr.predefined, 2);
    EXPECT_EQ(Written(es), bytes);
}

TEST(Descriptors, EsDescriptorFailures) {
    // In the first row tag 6 stands inside the decoder configuration where tag 5 is expected. In
    // the second nothing follows, so the stream ends. In the third the part claims 20 bytes where
    // its parent has 1 left, and the parent's bound gives 201 before the stream end could give 4.
    struct Case {
        const char* name;
        Bytes bytes;
        int32_t code;
    } cases[] = {
        {"no decoder specific info, next tag is 6", EsDescriptorBytes(Bytes{6, 1, 2}, {}), 202},
        {"no decoder specific info, payload ends", EsDescriptorBytes({}, {}), 4},
        {"decoder specific info passes its parent", EsDescriptorBytes(Bytes{5, 20, 1}), 201},
        {"URL flag", Cat({U8(3), U8(3), U16(1), U8(0x40)}), 203},
    };
    for (const auto& c : cases) {
        CMp4ES_Descriptor es;
        MemoryStream s(c.bytes);
        EXPECT_FALSE(es.Read(s)) << c.name;
        EXPECT_EQ(es.lastError, c.code) << c.name;
    }
}

TEST(Descriptors, SlConfigPredefinedAndFull) {
    CSLConfigDescriptor sl;
    sl.predefined = 2;
    // With predefined 2 the payload is that single byte and no other field is written.
    EXPECT_EQ(Written(sl), (Bytes{6, 1, 2}));

    // predefined 0 with durationFlag and without time stamps (32-bit stamps).
    Bytes full = Cat({U8(0), U8(0x81), U32(1000), U32(2000), U8(32), U8(8), U8(16), U8(0),
                      U16(uint16_t((3u << 12) | (5u << 7) | (7u << 2) | 3)), U32(48000), U16(1024), U16(1024),
                      U32(0x01020304), U32(0x05060708)});
    Bytes bytes = Cat({U8(6), U8(uint8_t(full.size())), full});
    CSLConfigDescriptor read;
    MemoryStream s(bytes);
    ASSERT_TRUE(read.Read(s)) << read.lastError;
    // Both flags come from 0x81: the top bit marks the access unit start and the lowest one the
    // duration. The time stamp flag is clear, which is why two start stamps end the payload.
    EXPECT_TRUE(read.useAccessUnitStartFlag);
    EXPECT_TRUE(read.durationFlag);
    EXPECT_EQ(read.timeScale, 48000u);
    EXPECT_EQ(read.startCompositionTimeStamp, 0x05060708u);
    // Taken from bits 7 to 11 of the packed word, where the test put 5; the lowest two bits are
    // set to 1 and must be written back so.
    EXPECT_EQ(read.AU_seqNumLength, 5);
    EXPECT_EQ(Written(read), bytes);
    // 2 for tag and size, 16 for the fixed fields, 8 for the duration part (a 32-bit scale and two
    // 16-bit values) and 8 for the two 32-bit stamps.
    EXPECT_EQ(read.UpdateSize(), 2 + 16 + 8 + 8);
}

TEST(Descriptors, InitialObjectDescriptorsAndIods) {
    Bytes iodPayload = {0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x0E, 0x04, 0, 0, 0, 1, 0x0E, 0x04, 0, 0, 0, 2};
    Bytes bytes = Cat({U8(16), U8(uint8_t(iodPayload.size())), iodPayload});
    CMp4InitialObjectDescriptor iod;
    MemoryStream s(bytes);
    ASSERT_TRUE(iod.Read(s)) << iod.lastError;
    // The ID fills the top ten bits of 0x004F, which gives 1. The two flags below it are clear and
    // the four lowest bits are set.
    EXPECT_EQ(iod.ObjectDescriptorID, 1);
    EXPECT_EQ(iod.audioProfileLevelIndication, 0xFE);
    ASSERT_EQ(iod.esDescr.size(), 2u);
    EXPECT_EQ(dynamic_cast<CES_ID_Inc&>(*iod.esDescr[1]).Track_ID, 2u);
    EXPECT_EQ(Written(iod), bytes);

    // An ES_ID_Ref (tag 15) or an ES descriptor instead of ES_ID_Inc fails with 202.
    for (uint8_t tag : {uint8_t(15), uint8_t(3)}) {
        // Keeps the first 7 bytes, the ID word and five profile bytes, and puts a 2-byte entry
        // with another tag behind them, so only the kind of entry is wrong.
        Bytes inner = Cat({Bytes(iodPayload.begin(), iodPayload.begin() + 7), U8(tag), U8(2), U16(1)});
        CObjectDescriptorBox box;
        MemoryStream b(FullBox("iods", 0, 0, Cat({U8(16), U8(uint8_t(inner.size())), inner})));
        EXPECT_FALSE(box.Read(b));
        EXPECT_EQ(box.lastError, 202) << int(tag);
    }

    CObjectDescriptor od;
    od.ObjectDescriptorID = 0x3FF;
    // The ID 0x3FF shifted by 6 is 0xFFC0. The URL flag, 0x20, stays clear and the five bits below
    // it are written as 1, which gives 0xFFDF.
    EXPECT_EQ(Written(od), (Bytes{1, 2, 0xFF, 0xDF}));
    od.URL_Flag = true;
    MemoryStream u;
    EXPECT_FALSE(od.Write(u));
    EXPECT_EQ(od.lastError, 203);
    CInitialObjectDescriptor plain;
    // The ID word 0x007F differs from the 0x004F above by having the URL flag set, so the read
    // stops with 203, the code that Write gives for the same flag.
    MemoryStream p(Bytes{2, 7, 0x00, 0x7F, 1, 2, 3, 4, 5});
    EXPECT_FALSE(plain.Read(p));
    EXPECT_EQ(plain.lastError, 203);
}
