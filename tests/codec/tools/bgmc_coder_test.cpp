// The BGMC arithmetic coder and its tables: shape of the tables, symbol
// round trips for every table and stride with matching final coder states,
// codes that end at the buffer end, and a decoder fed with unusable tables
// and random streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/bgmc_coder.h"
#include "codec/tools/bgmc_residuals.h"
#include "codec/tools/bgmc_tables.h"

namespace {

int Smax(int sx) { return sx <= 2 ? 128 : (sx <= 10 ? 192 : 256); }

TEST(BgmcTables, ShapeAndKnownLeadingEntries)
{
    for (int sx = 0; sx < 16; ++sx) {
        const BgmcTable t = BgmcCumulativeFrequencies(sx);
        const int smax = Smax(sx);
        ASSERT_NE(t.cf, nullptr);
        ASSERT_EQ(t.length, smax + 8) << sx;
        EXPECT_EQ(t.cf[0], 16384) << sx;
        // Strictly falling to 0 at Smax: every symbol of every stride has a
        // non-zero frequency, as the encoder needs.
        for (int i = 0; i < smax; ++i)
            ASSERT_GT(t.cf[i], t.cf[i + 1]) << "sx " << sx << " i " << i;
        for (int i = smax; i < t.length; ++i)
            EXPECT_EQ(t.cf[i], 0) << sx;
        EXPECT_EQ(BgmcMaxSymbol(sx), smax - 1);
    }
    const uint16_t first0[] = {16384, 16066, 15748, 15431, 15114, 14799};
    const uint16_t first15[] = {16384, 16218, 16052, 15886};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(BgmcCumulativeFrequencies(0).cf[i], first0[i]);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(BgmcCumulativeFrequencies(15).cf[i], first15[i]);
    EXPECT_EQ(BgmcCumulativeFrequencies(16).cf, nullptr);
    EXPECT_EQ(BgmcCumulativeFrequencies(-1).cf, nullptr);
}

// Random symbols of one table and stride, encoded and decoded; the coder
// states after the last symbol agree and the decoder ends exactly where the
// code ends.
TEST(BgmcCoder, RoundTripEveryTableAndStrideWithMatchingStates)
{
    std::mt19937 rng(7);
    for (int sx = 0; sx < 16; ++sx) {
        for (unsigned delta = 0; delta <= 5; ++delta) {
            const BgmcTable t = BgmcCumulativeFrequencies(sx);
            const int maxSymbol = BgmcMaxSymbol(sx) >> delta;
            std::vector<int> symbols(700);
            std::geometric_distribution<int> small(0.15);
            std::uniform_int_distribution<int> any(0, maxSymbol);
            for (size_t i = 0; i < symbols.size(); ++i) {
                const int v = (i % 5 == 0) ? any(rng) : small(rng);
                symbols[i] = v > maxSymbol ? maxSymbol : v;
            }
            symbols[0] = 0;
            symbols[1] = maxSymbol;

            std::vector<uint8_t> buf(4096, 0xAA);
            CBitWriter w;
            w.Start(buf.data(), buf.size());
            w.WriteBits(5, 3);  // the code need not start on a byte boundary
            CBgmcEncoder enc;
            enc.Start(w);
            for (int s : symbols)
                enc.EncodeSymbol(s, t.cf, delta);
            const uint32_t encLow = enc.Low(), encHigh = enc.High();
            enc.Flush();
            w.WriteBits(0x2D, 6);  // what follows the code
            const uint64_t codeEnd = w.BitPosition() - 6;
            const size_t bytes = w.Finish();

            CBitReader r;
            r.Start(buf.data(), bytes);
            ASSERT_EQ(r.ReadBits(3), 5u);
            CBgmcDecoder dec;
            dec.Start(r);
            for (size_t i = 0; i < symbols.size(); ++i)
                ASSERT_EQ(dec.DecodeSymbol(t.cf, t.length, delta, maxSymbol), symbols[i])
                    << "sx " << sx << " delta " << delta << " at " << i;
            EXPECT_EQ(dec.Low(), encLow);
            EXPECT_EQ(dec.High(), encHigh);
            EXPECT_LE(dec.Low(), dec.Value());
            EXPECT_LE(dec.Value(), dec.High());
            ASSERT_TRUE(dec.Finish());
            EXPECT_EQ(r.BitPosition(), codeEnd);
            EXPECT_EQ(r.ReadBits(6), 0x2Du);
            EXPECT_FALSE(r.Overrun());
        }
    }
}

// The empty code is two bits ("01"); the decoder steps back to just after them.
TEST(BgmcCoder, EmptyCodeIsTwoBits)
{
    uint8_t buf[8] = {};
    CBitWriter w;
    w.Start(buf, sizeof buf);
    CBgmcEncoder enc;
    enc.Start(w);
    enc.Flush();
    EXPECT_EQ(w.BitPosition(), 2u);
    w.Finish();
    EXPECT_EQ(buf[0], 0x40);

    CBitReader r;
    r.Start(buf, 1);  // fewer than the 18 bits the decoder loads
    CBgmcDecoder dec;
    dec.Start(r);
    EXPECT_TRUE(dec.Finish());
    EXPECT_EQ(r.BitPosition(), 2u);
    EXPECT_FALSE(r.Overrun());
}

// A code that fills its buffer to the last byte decodes although the decoder
// looks 16 bits beyond it; a buffer cut inside the code is reported.
TEST(BgmcCoder, CodeAtBufferEndDecodesAndTruncationIsReported)
{
    const BgmcTable t = BgmcCumulativeFrequencies(5);
    std::vector<int> symbols;
    for (int i = 0; i < 300; ++i)
        symbols.push_back((i * 37) % 40);
    std::vector<uint8_t> buf(1024);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    CBgmcEncoder enc;
    enc.Start(w);
    for (int s : symbols)
        enc.EncodeSymbol(s, t.cf, 0);
    enc.Flush();
    const uint64_t codeBits = w.BitPosition();
    const size_t bytes = w.Finish();

    {
        CBitReader r;
        r.Start(buf.data(), bytes);
        CBgmcDecoder dec;
        dec.Start(r);
        for (int s : symbols)
            ASSERT_EQ(dec.DecodeSymbol(t.cf, t.length, 0, 191), s);
        EXPECT_TRUE(dec.Finish());
        EXPECT_EQ(r.BitPosition(), codeBits);
        EXPECT_FALSE(r.Overrun());
    }
    {
        CBitReader r;
        r.Start(buf.data(), bytes - 3);
        CBgmcDecoder dec;
        dec.Start(r);
        for (size_t i = 0; i < symbols.size(); ++i)
            if (dec.DecodeSymbol(t.cf, t.length, 0, 191) < 0)
                break;
        EXPECT_FALSE(dec.Finish());
        EXPECT_TRUE(r.Overrun());
    }
}

// The arithmetic decoder written the plain way, as a reference: a linear
// search for the symbol and a renormalisation that settles one bit per pass,
// bits past the end of the buffer read as zeros.
struct PlainBgmcDecoder {
    const uint8_t* buf;
    size_t size;
    uint64_t pos;
    uint32_t low = 0, high = 0x3FFFF, value = 0;

    PlainBgmcDecoder(const uint8_t* b, size_t n, uint64_t start) : buf(b), size(n), pos(start)
    {
        for (int i = 0; i < 18; ++i)
            value = (value << 1) | Bit();
    }
    uint32_t Bit()
    {
        const uint32_t b = pos < size * 8 ? (buf[pos >> 3] >> (7 - (pos & 7))) & 1u : 0u;
        ++pos;
        return b;
    }
    int Decode(const uint16_t* cf, unsigned delta)
    {
        const uint32_t range = high - low + 1;
        const uint32_t target = (((value - low) << 14) | 0x3FFF) / range;
        const int stride = 1 << delta;
        int e = stride;
        while (cf[e] > target)
            e += stride;
        high = low + ((static_cast<uint32_t>(cf[e - stride]) * range - 0x4000) >> 14);
        low = low + ((static_cast<uint32_t>(cf[e]) * range) >> 14);
        for (;;) {
            if (high >= 0x20000) {
                if (low >= 0x20000) {
                    low -= 0x20000, high -= 0x20000, value -= 0x20000;
                } else if (low >= 0x10000 && high < 0x30000) {
                    low -= 0x10000, high -= 0x10000, value -= 0x10000;
                } else {
                    break;
                }
            }
            low = 2 * low;
            high = 2 * high + 1;
            value = 2 * value + Bit();
        }
        return e / stride - 1;
    }
    uint64_t CodeEnd() const { return pos - 16; }
};

// The symbol-by-symbol decoder and the indexed run decoder against the
// plain one on every table and stride: on codes of random symbols and on
// random bytes (damaged data read as a code), the same symbols, the same
// states after every run, and the same end of the code.
TEST(BgmcCoder, IndexedRunsEqualSingleSymbols)
{
    std::mt19937 rng(23);
    for (int sx = 0; sx < 16; ++sx) {
        const BgmcTable t = BgmcCumulativeFrequencies(sx);
        for (unsigned delta = 0; delta <= 5; ++delta) {
            BgmcSymbolIndex index;
            ASSERT_TRUE(BuildBgmcSymbolIndex(t.cf, t.length, delta, index)) << sx;
            const int maxSymbol = (index.last >> delta) - 1;
            ASSERT_EQ(maxSymbol, BgmcMaxSymbol(sx) >> delta);
            for (int kind = 0; kind < 2; ++kind) {
                SCOPED_TRACE(testing::Message() << "sx " << sx << " delta " << delta << " kind " << kind);
                std::vector<uint8_t> buf(1200);
                size_t bytes;
                if (kind == 0) {
                    CBitWriter w;
                    w.Start(buf.data(), buf.size());
                    CBgmcEncoder enc;
                    enc.Start(w);
                    std::geometric_distribution<int> small(0.2);
                    for (int i = 0; i < 900; ++i)
                        enc.EncodeSymbol(std::min(small(rng), maxSymbol), t.cf, delta);
                    enc.Flush();
                    bytes = w.Finish();
                } else {
                    bytes = 1 + rng() % 300;
                    for (size_t i = 0; i < bytes; ++i)
                        buf[i] = static_cast<uint8_t>(rng());
                }
                const unsigned skip = static_cast<unsigned>(rng() % 8);  // the code need not start on a byte
                CBitReader ra, rb;
                ra.Start(buf.data(), bytes);
                rb.Start(buf.data(), bytes);
                ra.Skip(skip);
                rb.Skip(skip);
                PlainBgmcDecoder plain(buf.data(), bytes, skip);
                CBgmcDecoder a, b;
                a.Start(ra);
                b.Start(rb);
                for (int32_t run : {1, 0, 7, 300, 592}) {
                    std::vector<int32_t> got(static_cast<size_t>(run), -2);
                    ASSERT_TRUE(b.DecodeSymbols(got.data(), run, index));
                    for (int32_t i = 0; i < run; ++i) {
                        const int expected = plain.Decode(t.cf, delta);
                        ASSERT_EQ(a.DecodeSymbol(t.cf, t.length, delta, maxSymbol), expected) << i;
                        ASSERT_EQ(got[static_cast<size_t>(i)], expected) << i;
                    }
                    for (const CBgmcDecoder* d : {&a, &b}) {
                        ASSERT_EQ(d->Low(), plain.low);
                        ASSERT_EQ(d->High(), plain.high);
                        ASSERT_EQ(d->Value(), plain.value);
                    }
                }
                const bool inside = plain.CodeEnd() <= bytes * 8;
                EXPECT_EQ(a.Finish(), inside);
                EXPECT_EQ(b.Finish(), inside);
                for (const CBitReader* r : {&ra, &rb}) {
                    EXPECT_EQ(r->BitPosition(), inside ? plain.CodeEnd() : bytes * 8);
                    EXPECT_EQ(r->Overrun(), !inside);
                }
            }
        }
    }
}

// The index is built only for tables the run decoder can trust.
TEST(BgmcCoder, IndexRefusesTablesTheRunDecoderCannotTrust)
{
    const BgmcTable t = BgmcCumulativeFrequencies(0);
    std::vector<uint16_t> ok(t.cf, t.cf + t.length);
    BgmcSymbolIndex index;
    EXPECT_TRUE(BuildBgmcSymbolIndex(ok.data(), static_cast<int>(ok.size()), 3, index));
    EXPECT_EQ(index.last, 128);
    EXPECT_FALSE(BuildBgmcSymbolIndex(ok.data(), static_cast<int>(ok.size()), 6, index));
    struct Case { const char* name; std::vector<uint16_t> table; };
    std::vector<Case> cases;
    std::vector<uint16_t> v = ok;
    v[0] = 16383;
    cases.push_back({"first entry not the total", v});
    v = ok;
    v[40] = v[39];
    cases.push_back({"a flat step", v});
    v = ok;
    v[127] = 0;
    cases.push_back({"zero not at a multiple of 32", v});
    cases.push_back({"no zero inside the table", std::vector<uint16_t>(ok.begin(), ok.begin() + 128)});
    cases.push_back({"too short", {16384}});
    for (const Case& c : cases) {
        EXPECT_FALSE(BuildBgmcSymbolIndex(c.table.data(), static_cast<int>(c.table.size()), 0, index)) << c.name;
        EXPECT_EQ(index.last, 0) << c.name;
    }
    EXPECT_FALSE(BuildBgmcSymbolIndex(nullptr, 136, 0, index));
    // A decoder given an unusable index decodes nothing and stays failed.
    uint8_t bytes[8] = {};
    CBitReader r;
    r.Start(bytes, sizeof bytes);
    CBgmcDecoder dec;
    dec.Start(r);
    int32_t out[4];
    EXPECT_FALSE(dec.DecodeSymbols(out, 4, index));
    EXPECT_TRUE(dec.Failed());
    EXPECT_FALSE(dec.Finish());
}

// Tables that no encoder could use (flat, zero, rising, random) and random
// streams: every symbol is in range or -1, and the decoder stays within its
// buffer (checked by the sanitizer build).
TEST(BgmcCoder, DecoderSurvivesAnyTableAndStream)
{
    std::mt19937 rng(11);
    std::vector<std::vector<uint16_t>> tables;
    tables.push_back(std::vector<uint16_t>(136, 0));
    tables.push_back(std::vector<uint16_t>(136, 16384));
    tables.push_back(std::vector<uint16_t>(3, 9000));
    std::vector<uint16_t> rising(200);
    for (size_t i = 0; i < rising.size(); ++i)
        rising[i] = static_cast<uint16_t>(i * 80);
    tables.push_back(rising);
    for (int k = 0; k < 4; ++k) {
        std::vector<uint16_t> random(264);
        for (auto& v : random)
            v = static_cast<uint16_t>(rng() & 0xFFFF);
        tables.push_back(random);
    }
    for (const auto& table : tables) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<uint8_t> stream(1 + rng() % 40);
            for (auto& b : stream)
                b = static_cast<uint8_t>(rng());
            CBitReader r;
            r.Start(stream.data(), stream.size());
            CBgmcDecoder dec;
            dec.Start(r);
            const unsigned delta = rng() % 6;
            const int maxSymbol = 255 >> delta;
            for (int i = 0; i < 200; ++i) {
                const int y = dec.DecodeSymbol(table.data(), static_cast<int>(table.size()), delta, maxSymbol);
                ASSERT_GE(y, -1);
                ASSERT_LE(y, maxSymbol);
                if (y < 0)
                    break;
            }
            dec.Finish();
            EXPECT_LE(r.BitPosition(), stream.size() * 8);
        }
    }
}

}  // namespace
