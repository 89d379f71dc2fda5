// Masked-LZ coder: round trips with masks, code width growth and the reset at
// 15 bits, attempts undone by RestoreState, the freeze code, and decoding of
// corrupt blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/tools/mlz_coder.h"

namespace {

struct Block {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> masks;
};

struct Encoded {
    std::vector<uint8_t> code;
    size_t bits = 0;
};

Encoded Encode(CMlzCoder& enc, const Block& b, size_t bitLimit = 0)
{
    Encoded e;
    if (bitLimit == 0)
        bitLimit = 64 * b.bytes.size() + 64;
    e.code.assign(bitLimit / 8 + 16, 0);
    e.bits = enc.Encode(b.bytes.data(), b.masks.data(), b.bytes.size(), e.code.data(), bitLimit);
    return e;
}

// Decodes `count` bytes and checks that they agree with the input in every
// bit its mask marks as significant, and that exactly the code bits were read.
void ExpectDecodes(CMlzCoder& dec, const Encoded& e, const Block& b)
{
    std::vector<uint8_t> out(b.bytes.size() + 1, 0xAA);
    CBitReader r;
    r.Start(e.code.data(), (e.bits + 7) / 8);
    const MlzDecodeResult res = dec.Decode(out.data(), b.bytes.size(), r);
    ASSERT_EQ(res.produced, b.bytes.size());
    EXPECT_EQ(res.bitsRead, e.bits);
    for (size_t i = 0; i < b.bytes.size(); ++i) {
        const uint8_t keep = static_cast<uint8_t>(0xFF00u >> b.masks[i]);
        ASSERT_EQ(out[i] & keep, b.bytes[i] & keep) << "byte " << i;
    }
    EXPECT_EQ(out[b.bytes.size()], 0xAA) << "written past the block";
}

// Bytes from a small alphabet (so that strings repeat), random masks, and the
// bits below each mask cleared, as the float coder supplies them.
Block RandomBlock(std::mt19937& rng, size_t n, bool fullMasks)
{
    Block b;
    b.bytes.resize(n);
    b.masks.resize(n);
    std::uniform_int_distribution<int> sym(0, 5), mask(1, 8);
    for (size_t i = 0; i < n; ++i) {
        const int m = fullMasks ? 8 : mask(rng);
        b.masks[i] = static_cast<uint8_t>(m);
        b.bytes[i] = static_cast<uint8_t>((sym(rng) * 37 + 11) & (0xFF00u >> m));
    }
    return b;
}

// Codes packed most significant bit first, each with its width.
std::vector<uint8_t> PackCodes(const std::vector<int>& codes, const std::vector<int>& widths)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int held = 0;
    for (size_t i = 0; i < codes.size(); ++i) {
        acc = (acc << widths[i]) | static_cast<uint64_t>(codes[i]);
        held += widths[i];
        while (held >= 8) {
            out.push_back(static_cast<uint8_t>(acc >> (held - 8)));
            held -= 8;
        }
    }
    if (held > 0)
        out.push_back(static_cast<uint8_t>(acc << (8 - held)));
    return out;
}

std::vector<uint8_t> PackCodes(const std::vector<int>& codes, int width)
{
    return PackCodes(codes, std::vector<int>(codes.size(), width));
}

Block Bytes(std::initializer_list<uint8_t> v)
{
    Block b;
    b.bytes = v;
    b.masks.assign(v.size(), 8);
    return b;
}

TEST(MlzCoderTest, RandomBlocksWithRandomMasksRoundTripThroughOneDictionary)
{
    auto enc = std::make_unique<CMlzCoder>();
    auto dec = std::make_unique<CMlzCoder>();
    enc->Reset();
    dec->Reset();
    std::mt19937 rng(1234);
    const size_t sizes[] = {0, 1, 2, 3, 4, 17, 300, 5000, 20000, 1, 64};
    for (size_t n : sizes) {
        for (bool full : {true, false}) {
            SCOPED_TRACE(testing::Message() << "n=" << n << " full=" << full);
            const Block b = RandomBlock(rng, n, full);
            const Encoded e = Encode(*enc, b);
            if (n == 0) {
                EXPECT_EQ(e.bits, 0u);
            }
            ExpectDecodes(*dec, e, b);
            EXPECT_EQ(dec->NextCode(), enc->NextCode());
            EXPECT_EQ(dec->CodeWidth(), enc->CodeWidth());
        }
    }
}

TEST(MlzCoderTest, ADecodingCoderEncodesLikeTheEncoder)
{
    // The decoder's dictionary is the encoder's: after decoding, the same
    // coder encodes the next block exactly as the encoder does, also inside
    // an attempt that is undone.
    auto enc = std::make_unique<CMlzCoder>();
    auto dec = std::make_unique<CMlzCoder>();
    std::mt19937 rng(21);
    for (int round = 0; round < 4; ++round) {
        const Block b = RandomBlock(rng, 2500, round % 2 == 0);
        ExpectDecodes(*dec, Encode(*enc, b), b);
        const Block next = RandomBlock(rng, 1500, false);
        dec->SaveState();
        const Encoded fromDec = Encode(*dec, next);
        dec->RestoreState();
        enc->SaveState();
        const Encoded fromEnc = Encode(*enc, next);
        enc->RestoreState();
        EXPECT_EQ(fromDec.bits, fromEnc.bits);
        EXPECT_EQ(fromDec.code, fromEnc.code);
    }
}

TEST(MlzCoderTest, EqualBytesBecomeGrowingStrings)
{
    CMlzCoder enc, dec;
    // 1 + 2 + ... + 30 = 465 bytes: the strings grow by one byte per code,
    // so about 30 codes of 9 bits instead of 465.
    Block b;
    b.bytes.assign(465, 0x42);
    b.masks.assign(465, 8);
    const Encoded e = Encode(enc, b);
    EXPECT_LE(e.bits, 9u * 32);
    ExpectDecodes(dec, e, b);
}

TEST(MlzCoderTest, MaskedOutBitsDoNotPreventMatches)
{
    // Two-byte samples: a full first byte and a second byte whose low 4 bits
    // are noise. With masks that declare those bits insignificant the block
    // compresses like the noiseless one; with full masks it does not.
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> noise(0, 15);
    Block clean, masked, unmasked;
    for (int i = 0; i < 600; ++i) {
        const uint8_t second = static_cast<uint8_t>(0xA0 | noise(rng));
        clean.bytes.insert(clean.bytes.end(), {0x50, 0xA0});
        clean.masks.insert(clean.masks.end(), {8, 8});
        masked.bytes.insert(masked.bytes.end(), {0x50, second});
        masked.masks.insert(masked.masks.end(), {8, 4});
        unmasked.bytes.insert(unmasked.bytes.end(), {0x50, second});
        unmasked.masks.insert(unmasked.masks.end(), {8, 8});
    }
    CMlzCoder a, b, c, decode;
    const Encoded ec = Encode(a, clean);
    const Encoded em = Encode(b, masked);
    const Encoded eu = Encode(c, unmasked);
    EXPECT_LT(em.bits, ec.bits * 3 / 2);
    EXPECT_LT(em.bits * 3, eu.bits);
    ExpectDecodes(decode, em, masked);
}

TEST(MlzCoderTest, LastByteIsNeverAbsorbedIntoALongerString)
{
    CMlzCoder enc, dec;
    const Block first = Bytes({'a', 'b', 'a', 'b'});  // defines "ab"
    const Encoded e1 = Encode(enc, first);
    EXPECT_EQ(e1.bits, 4u * 9);  // a, b, a, b: the final "ab" ends at the last byte
    ExpectDecodes(dec, e1, first);

    const Block two = Bytes({'a', 'b'});
    const Encoded e2 = Encode(enc, two);
    EXPECT_EQ(e2.bits, 2u * 9);
    ExpectDecodes(dec, e2, two);

    const Block three = Bytes({'a', 'b', 'c'});
    const Encoded e3 = Encode(enc, three);
    EXPECT_EQ(e3.bits, 2u * 9);  // "ab" as one code, then "c"
    ExpectDecodes(dec, e3, three);
}

TEST(MlzCoderTest, WidthGrowsToFifteenBitsThenResetsToNine)
{
    auto enc = std::make_unique<CMlzCoder>();
    auto dec = std::make_unique<CMlzCoder>();
    std::mt19937 rng(99);
    // Random bytes with full masks: nearly one new entry per two bytes, so
    // 80000 bytes pass 32768 codes.
    Block b;
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 80000; ++i) {
        b.bytes.push_back(static_cast<uint8_t>(byte(rng)));
        b.masks.push_back(8);
    }
    bool sawWidth15 = false;
    // Encode in pieces to watch the width.
    size_t done = 0;
    while (done < b.bytes.size()) {
        Block piece;
        const size_t n = std::min<size_t>(2000, b.bytes.size() - done);
        piece.bytes.assign(b.bytes.begin() + done, b.bytes.begin() + done + n);
        piece.masks.assign(n, 8);
        done += n;
        const Encoded e = Encode(*enc, piece);
        ExpectDecodes(*dec, e, piece);
        sawWidth15 = sawWidth15 || enc->CodeWidth() == 15;
        ASSERT_EQ(dec->CodeWidth(), enc->CodeWidth());
        ASSERT_EQ(dec->NextCode(), enc->NextCode());
    }
    EXPECT_TRUE(sawWidth15);
    EXPECT_LT(enc->CodeWidth(), 15);  // the table was reset and grew again
    EXPECT_LE(enc->NextCode(), 32767);
}

TEST(MlzCoderTest, RestoreStateUndoesAnAttempt)
{
    // An attempt cut off by its bit limit, and one so long that the table is
    // reset (code 256) in the middle of it.
    struct Attempt {
        int bytes;
        size_t limit;
    } attempts[] = {{4000, 32 * 1000}, {90000, 0}};
    for (const Attempt& at : attempts) {
        SCOPED_TRACE(at.bytes);
        auto enc = std::make_unique<CMlzCoder>();
        auto dec = std::make_unique<CMlzCoder>();
        std::mt19937 rng(7);
        const Block warmup = RandomBlock(rng, 3000, false);
        const Encoded ew = Encode(*enc, warmup);
        ExpectDecodes(*dec, ew, warmup);

        Block noise;
        std::uniform_int_distribution<int> byte(0, 255);
        for (int i = 0; i < at.bytes; ++i) {
            noise.bytes.push_back(static_cast<uint8_t>(byte(rng)));
            noise.masks.push_back(8);
        }
        const int widthBefore = enc->CodeWidth();
        const int nextBefore = enc->NextCode();
        enc->SaveState();
        const Encoded attempt = Encode(*enc, noise, at.limit);
        if (at.limit != 0) {
            EXPECT_EQ(attempt.bits, at.limit);  // longer than allowed
        } else {
            // More codes than 15 bits can name: the table was reset on the way.
            EXPECT_GT(attempt.bits / 15, 32768u);
        }
        enc->RestoreState();
        EXPECT_EQ(enc->CodeWidth(), widthBefore);
        EXPECT_EQ(enc->NextCode(), nextBefore);

        // The decoder never saw the attempt, and the next blocks still
        // decode, with the same code as from a coder that never made it.
        auto fresh = std::make_unique<CMlzCoder>();
        Encode(*fresh, warmup);
        for (int k = 0; k < 3; ++k) {
            const Block next = RandomBlock(rng, 3000, false);
            enc->SaveState();
            const Encoded en = Encode(*enc, next);
            ExpectDecodes(*dec, en, next);
            const Encoded ef = Encode(*fresh, next);
            EXPECT_EQ(ef.bits, en.bits);
            EXPECT_EQ(ef.code, en.code);
        }
    }
}

TEST(MlzCoderTest, CorruptCodesStopWithoutWritingOutside)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int round = 0; round < 200; ++round) {
        CMlzCoder dec;
        std::vector<uint8_t> bits(1 + round % 50);
        for (uint8_t& v : bits)
            v = static_cast<uint8_t>(byte(rng));
        const size_t want = 1 + static_cast<size_t>(round) * 7 % 300;
        std::vector<uint8_t> out(want + 8, 0xAA);
        CBitReader r;
        r.Start(bits.data(), bits.size());
        const MlzDecodeResult res = dec.Decode(out.data(), want, r);
        EXPECT_LE(res.bitsRead, bits.size() * 8);
        for (size_t i = want; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0xAA);
    }
    // 'x' and then a code above the next free code (300 right after a
    // reset), or the next free code itself as the first code: they name no
    // string, the block ends early.
    for (const std::vector<int>& codes : {std::vector<int>{'x', 300}, std::vector<int>{258}}) {
        CMlzCoder dec;
        const std::vector<uint8_t> bits = PackCodes(codes, 9);
        std::vector<uint8_t> out(4);
        CBitReader r;
        r.Start(bits.data(), bits.size());
        const MlzDecodeResult res = dec.Decode(out.data(), 4, r);
        EXPECT_EQ(res.produced, codes.size() - 1);
    }
}

// Code 257 freezes the dictionary: strings read afterwards add no entry,
// except a code that names the entry being defined; a reset thaws it.
TEST(MlzCoderTest, FreezeCodeStopsTheDictionaryUntilReset)
{
    // a, b (adds 258 = "ab"), freeze, c (no entry), 258 "ab" (no entry),
    // 259 = the next free code: "ab" + "a" (adds 259), 259 "aba", reset, d,
    // e (adds 258 = "de"), 258 "de" (adds 259 = "ed").
    const std::vector<int> codes = {'a', 'b', 257, 'c', 258, 259, 259, 256, 'd', 'e', 258};
    const std::string want = "abcababaabadede";
    const std::vector<uint8_t> bits = PackCodes(codes, 9);
    CMlzCoder dec;
    std::vector<uint8_t> out(want.size());
    CBitReader r;
    r.Start(bits.data(), bits.size());
    const MlzDecodeResult res = dec.Decode(out.data(), out.size(), r);
    ASSERT_EQ(res.produced, want.size());
    EXPECT_EQ(std::string(out.begin(), out.end()), want);
    EXPECT_EQ(res.bitsRead, codes.size() * 9);
    EXPECT_FALSE(dec.Frozen());
    EXPECT_EQ(dec.NextCode(), 260);

    // Frozen across blocks until a reset: a second block of c, d adds nothing.
    CMlzCoder frozen;
    const std::vector<uint8_t> first = PackCodes({257, 'c'}, 9);
    uint8_t one[1];
    r.Start(first.data(), first.size());
    ASSERT_EQ(frozen.Decode(one, 1, r).produced, 1u);
    EXPECT_TRUE(frozen.Frozen());
    const std::vector<uint8_t> second = PackCodes({'c', 'd'}, 9);
    uint8_t two[2];
    r.Start(second.data(), second.size());
    ASSERT_EQ(frozen.Decode(two, 2, r).produced, 2u);
    EXPECT_EQ(frozen.NextCode(), 258);
    frozen.Reset();
    EXPECT_FALSE(frozen.Frozen());
}

// A dictionary that is never reset stops storing entries at code 32767 (no
// 15-bit code can read one); every code it can name still decodes.
TEST(MlzCoderTest, FullDictionaryWithoutResetKeepsDecoding)
{
    std::vector<int> codes = {511, 1023, 2047, 4095, 8191, 16383};  // up to 15 bits
    std::vector<int> widths = {9, 10, 11, 12, 13, 14};
    const int strings = 33000;  // every 'a' after the first adds "aa"
    for (int i = 0; i < strings; ++i) {
        codes.push_back('a');
        widths.push_back(15);
    }
    codes.push_back(32766);  // the last entry stored: "aa"
    widths.push_back(15);
    const std::vector<uint8_t> bits = PackCodes(codes, widths);
    CMlzCoder dec;
    std::vector<uint8_t> out(static_cast<size_t>(strings) + 2);
    CBitReader r;
    r.Start(bits.data(), bits.size());
    const MlzDecodeResult res = dec.Decode(out.data(), out.size(), r);
    ASSERT_EQ(res.produced, out.size());
    EXPECT_EQ(std::count(out.begin(), out.end(), 'a'), static_cast<long>(out.size()));
    EXPECT_EQ(dec.NextCode(), 32767);
    EXPECT_EQ(dec.CodeWidth(), 15);
}

}  // namespace
