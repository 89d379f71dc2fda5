// Bit cursors and the Rice code: exact bit layouts, round trips over every
// parameter, and the reader's bounds on corrupt input.
#include "codec/core/bit_counter.h"
#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/core/cpu_features.h"
#include "codec/core/rice_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// The first `bits` bits of `bytes` as a string of '0' and '1'.
std::string BitString(const std::vector<uint8_t>& bytes, uint64_t bits)
{
    std::string s;
    for (uint64_t i = 0; i < bits; ++i)
        s += ((bytes[i / 8] >> (7 - i % 8)) & 1) ? '1' : '0';
    return s;
}

std::string RiceBits(int32_t value, unsigned s)
{
    std::vector<uint8_t> buf(64, 0xA5);  // garbage: the writer must not rely on a clean buffer
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    w.WriteRice(value, s);
    const uint64_t bits = w.BitPosition();
    const size_t bytes = w.Finish();
    EXPECT_EQ(bytes, (bits + 7) / 8);
    // Bits after the code word in its last byte are zero.
    for (uint64_t i = bits; i < bytes * 8; ++i)
        EXPECT_EQ((buf[i / 8] >> (7 - i % 8)) & 1, 0) << "value " << value << " s " << s;
    return BitString(buf, bits);
}

TEST(RiceCode, CodeWordsHaveTheDocumentedBits)
{
    struct Case { int32_t value; unsigned s; const char* bits; };
    const Case cases[] = {
        {0, 0, "0"},    {-1, 0, "10"},   {1, 0, "110"},   {-2, 0, "1110"},  {2, 0, "11110"},
        {0, 1, "01"},   {-1, 1, "00"},   {1, 1, "101"},   {-2, 1, "100"},
        {0, 2, "010"},  {1, 2, "011"},   {-1, 2, "000"},  {-2, 2, "001"},   {2, 2, "1010"},
        {-3, 2, "1000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RiceBits(c.value, c.s), c.bits) << "value " << c.value << " s " << c.s;
        EXPECT_EQ(RiceCodeLength(c.value, c.s), std::string(c.bits).size());
    }
    // Prefix longer than one 32-bit write: 40 ones, the zero-bit, the suffix.
    EXPECT_EQ(RiceBits(80, 2), std::string(40, '1') + "010");
    EXPECT_EQ(RiceBits(INT32_MIN, 31), "10" + std::string("0") + std::string(30, '1'));
    EXPECT_EQ(RiceBits(INT32_MAX, 31), "10" + std::string("1") + std::string(30, '1'));
}

// Values spread over the whole 32-bit range: extremes, powers of two and
// their neighbours, and seeded random values of every magnitude.
std::vector<int32_t> SpreadValues()
{
    std::vector<int32_t> v = {0, 1, -1, 2, -2, 3, -3, INT32_MAX, INT32_MIN, INT32_MAX - 1, INT32_MIN + 1};
    for (int b = 1; b < 31; ++b) {
        const int32_t p = int32_t{1} << b;
        for (int32_t d : {-1, 0, 1}) {
            v.push_back(p + d);
            v.push_back(-(p + d));
        }
    }
    std::mt19937 rng(12345);
    for (int i = 0; i < 2000; ++i) {
        const int bits = static_cast<int>(rng() % 32);
        const uint32_t mag = bits ? static_cast<uint32_t>(rng()) >> (32 - bits) : 0u;
        v.push_back(static_cast<int32_t>(rng() & 1 ? mag : ~mag));
    }
    return v;
}

TEST(RiceCode, EveryParameterRoundTripsValuesAcrossTheRange)
{
    const std::vector<int32_t> spread = SpreadValues();
    constexpr uint64_t kMaxCodeBits = 1u << 18;  // keeps buffers small for tiny parameters
    for (unsigned s = 0; s < 32; ++s) {
        std::vector<int32_t> values;
        uint64_t totalBits = 0;
        for (int32_t x : spread) {
            if (RiceCodeLength(x, s) <= kMaxCodeBits) {
                values.push_back(x);
                totalBits += RiceCodeLength(x, s);
            }
        }
        if (s >= 15) {  // from here on even the extremes have short codes
            ASSERT_EQ(values.size(), spread.size()) << "s " << s;
        }
        const size_t bytes = static_cast<size_t>(totalBits / 8 + 1);
        std::vector<uint8_t> buf(bytes + 4);
        CBitWriter w;
        w.Start(buf.data(), buf.size());
        const uint64_t written = w.WriteRiceRun(values.data(), s, static_cast<int64_t>(values.size()));
        ASSERT_EQ(written, totalBits);
        // The counter that sizes candidate blocks counts the same bits.
        EXPECT_EQ(RiceRunLength(values.data(), s, static_cast<int64_t>(values.size())), totalBits);
        ASSERT_FALSE(w.Overflow());
        const size_t used = w.Finish();
        ASSERT_EQ(used, (totalBits + 7) / 8);

        // Exactly the used bytes: the reader must not need slack after them.
        std::vector<uint8_t> exact(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));
        std::vector<int32_t> back(values.size());
        CBitReader r;
        r.Start(exact.data(), exact.size());
        EXPECT_EQ(r.ReadRiceRun(back.data(), s, static_cast<int64_t>(back.size())), totalBits);
        EXPECT_FALSE(r.Overrun());
        EXPECT_EQ(back, values) << "s " << s;
        EXPECT_EQ(r.Finish(), used);
    }
}

TEST(RiceCode, LongPrefixesSpanningManyWindowsReadBack)
{
    // s = 0 codes of about 2^17 one-bits, then short codes after them.
    const std::vector<int32_t> values = {70000, -65000, 5, 0, -1, 1 << 16};
    std::vector<uint8_t> buf(100000);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    for (size_t i = 0; i < values.size(); ++i) {
        const unsigned n = static_cast<unsigned>(i % 3);  // shifts the alignment
        w.WriteBits(static_cast<uint32_t>(i & 1) & ((1u << n) - 1), n);
        w.WriteRice(values[i], i == 5 ? 3u : 0u);
    }
    const size_t used = w.Finish();
    CBitReader r;
    r.Start(buf.data(), used);
    for (size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(r.ReadBits(static_cast<unsigned>(i % 3)), static_cast<uint32_t>(i & 1) & ((1u << (i % 3)) - 1));
        EXPECT_EQ(r.ReadRice(i == 5 ? 3u : 0u), values[i]);
    }
    EXPECT_FALSE(r.Overrun());
}

TEST(RiceCode, RunsOfZeroOrNegativeLengthDoNothing)
{
    std::vector<uint8_t> buf(8, 0);
    int32_t v = 7;
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    EXPECT_EQ(w.WriteRiceRun(&v, 3, 0), 0u);
    EXPECT_EQ(w.WriteRiceRun(&v, 3, -4), 0u);
    EXPECT_EQ(RiceRunLength(&v, 3, 0), 0u);
    EXPECT_EQ(RiceRunLength(&v, 3, -4), 0u);
    EXPECT_EQ(w.Finish(), 0u);
    CBitReader r;
    r.Start(buf.data(), buf.size());
    EXPECT_EQ(r.ReadRiceRun(&v, 3, 0), 0u);
    EXPECT_EQ(r.ReadRiceRun(&v, 3, -1), 0u);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(r.Finish(), 0u);
}

TEST(BitCursors, RandomFieldSequencesReadBack)
{
    std::mt19937 rng(777);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::pair<uint32_t, unsigned>> fields;
        uint64_t bits = 0;
        for (int i = 0; i < 500; ++i) {
            const unsigned count = static_cast<unsigned>(rng() % 33);
            const uint32_t value = count ? static_cast<uint32_t>(rng()) >> (32 - count) : 0u;
            fields.emplace_back(value, count);
            bits += count;
        }
        std::vector<uint8_t> buf(bits / 8 + 5, 0xFF);  // garbage beyond the first byte
        CBitWriter w;
        w.Start(buf.data(), buf.size());
        for (auto [value, count] : fields)
            w.WriteBits(value, count);
        EXPECT_EQ(w.BitPosition(), bits);
        const size_t used = w.Finish();
        ASSERT_EQ(used, (bits + 7) / 8);

        std::vector<uint8_t> exact(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(used));

        // A writer bounded to exactly those bytes (no slack) writes the same.
        std::vector<uint8_t> tight(used, 0xEE);
        w.Start(tight.data(), tight.size());
        for (auto [value, count] : fields)
            w.WriteBits(value, count);
        EXPECT_FALSE(w.Overflow());
        EXPECT_EQ(w.Finish(), used);
        EXPECT_EQ(tight, exact);

        CBitReader r;
        r.Start(exact.data(), exact.size());
        for (auto [value, count] : fields)
            ASSERT_EQ(r.ReadBits(count), value);
        EXPECT_FALSE(r.Overrun());
        EXPECT_EQ(r.BitsLeft(), used * 8 - bits);
    }
}

TEST(BitCursors, FieldLayoutAndFinishCounts)
{
    std::vector<uint8_t> buf(16, 0x5A);
    CBitWriter w;
    w.Start(buf.data(), buf.size());
    EXPECT_EQ(buf[0], 0);
    w.WriteBits(0, 0);
    EXPECT_EQ(w.BitPosition(), 0u);
    w.WriteBits(0x7F, 7);
    w.WriteBits(0xDEADBEEFu, 32);  // at bit position 7: spans five bytes
    EXPECT_EQ(w.BitPosition(), 39u);
    EXPECT_EQ(w.Finish(), 5u);
    EXPECT_EQ(BitString(buf, 39), "1111111" "11011110101011011011111011101111");

    // Rice(0, 0) is one zero-bit: 1 write -> 1 byte, 8 -> 1 byte, 9 -> 2 bytes.
    for (auto [calls, bytes] : {std::pair{0, 0u}, {1, 1u}, {8, 1u}, {9, 2u}}) {
        std::fill(buf.begin(), buf.end(), 0xFF);
        w.Start(buf.data(), buf.size());
        for (int i = 0; i < calls; ++i)
            w.WriteRice(0, 0);
        EXPECT_EQ(w.Finish(), bytes) << calls;
        if (calls) {
            EXPECT_EQ(buf[0], 0);
        }
    }

    // Reader: count 0 returns 0 without moving; Finish rounds up.
    const uint8_t data[] = {0xB4, 0x00, 0x00, 0x00, 0x00};
    CBitReader r;
    r.Start(data, sizeof data);
    EXPECT_EQ(r.ReadBits(0), 0u);
    EXPECT_EQ(r.BitPosition(), 0u);
    EXPECT_EQ(r.ReadBits(3), 5u);
    EXPECT_EQ(r.ReadBits(0), 0u);
    EXPECT_EQ(r.ReadBits(3), 5u);
    EXPECT_EQ(r.Finish(), 1u);
}

TEST(BitReaderBounds, RunOfOneBitsStopsAtTheBufferEnd)
{
    for (size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{300}}) {
        // Exactly sized heap buffer, so a read beyond it is caught by the sanitizer.
        std::vector<uint8_t> ones(size, 0xFF);
        for (unsigned s : {0u, 4u, 31u}) {
            CBitReader r;
            r.Start(ones.data(), ones.size());
            (void)r.ReadRice(s);
            EXPECT_TRUE(r.Overrun()) << size << " " << s;
            EXPECT_EQ(r.BitPosition(), size * 8);
            // Further reads stay at the end and return zeros.
            EXPECT_EQ(r.ReadBits(32), 0u);
            int32_t more[100];
            r.ReadRiceRun(more, s, 100);
            EXPECT_EQ(r.BitPosition(), size * 8);
            EXPECT_EQ(r.Finish(), size);
        }
    }
}

TEST(BitReaderBounds, FieldPastTheEndReadsZerosAndReportsOverrun)
{
    std::vector<uint8_t> data = {0xAB, 0xCD, 0xEF};
    CBitReader r;
    r.Start(data.data(), data.size());
    EXPECT_EQ(r.ReadBits(16), 0xABCDu);
    EXPECT_FALSE(r.Overrun());
    EXPECT_EQ(r.ReadBits(16), 0xEF00u);  // 8 real bits, 8 missing bits read as zero
    EXPECT_TRUE(r.Overrun());
    EXPECT_EQ(r.BitsLeft(), 0u);

    // Reading exactly up to the end is not an overrun.
    r.Start(data.data(), data.size());
    EXPECT_EQ(r.ReadBits(20), 0xABCDEu);
    EXPECT_EQ(r.ReadBits(4), 0xFu);
    EXPECT_FALSE(r.Overrun());
    EXPECT_EQ(r.ReadBits(1), 0u);
    EXPECT_TRUE(r.Overrun());

    // A Rice suffix that runs past the end.
    const uint8_t prefix[] = {0x02};  // prefix "0", then only 7 of the 10 suffix bits
    r.Start(prefix, sizeof prefix);
    (void)r.ReadRice(10);
    EXPECT_TRUE(r.Overrun());

    // An empty buffer overruns on the first bit.
    r.Start(nullptr, 0);
    EXPECT_EQ(r.ReadBits(8), 0u);
    EXPECT_TRUE(r.Overrun());
}

TEST(BitReaderBounds, RunsMatchSingleReadsOnArbitraryBytes)
{
    // Random bytes (a corrupt stream): the run form and single reads agree on
    // every value, the final position and the overrun flag.
    std::mt19937 rng(99);
    for (int round = 0; round < 200; ++round) {
        std::vector<uint8_t> data(1 + rng() % 40);
        for (auto& b : data)
            b = static_cast<uint8_t>(rng() & 1 ? 0xFF : rng());
        const unsigned s = static_cast<unsigned>(rng() % 32);
        const unsigned skip = static_cast<unsigned>(rng() % 8);
        const int64_t count = 1 + static_cast<int64_t>(rng() % 30);
        CBitReader a;
        CBitReader b;
        a.Start(data.data(), data.size());
        b.Start(data.data(), data.size());
        a.ReadBits(skip);
        b.ReadBits(skip);
        std::vector<int32_t> run(static_cast<size_t>(count));
        a.ReadRiceRun(run.data(), s, count);
        for (int64_t i = 0; i < count; ++i)
            ASSERT_EQ(b.ReadRice(s), run[static_cast<size_t>(i)]) << round << " " << i;
        EXPECT_EQ(a.BitPosition(), b.BitPosition());
        EXPECT_EQ(a.Overrun(), b.Overrun());
        EXPECT_LE(a.BitPosition(), data.size() * 8);
    }
}

// Every form of the Rice run kernel this processor runs, on coded runs
// (mostly short words, some with prefixes longer than a window) and on
// random bytes, from every bit offset and up to the buffer end: the words it
// takes, then the one-word reader for the rest, give what one-word reads
// give, with the same final position.
TEST(RiceRunKernels, EveryFormMatchesSingleReads)
{
    struct Form { const char* name; RiceRunKernel kernel; };
    std::vector<Form> forms = {{"portable", RiceRunPortable}};
#if TESSARO_X86_KERNELS
    if (CpuHasBitManipulation())
        forms.push_back({"bit manipulation", RiceRunBitManipulation});
#endif
    std::mt19937 rng(321);
    for (const Form& form : forms) {
        for (int round = 0; round < 300; ++round) {
            const unsigned s = static_cast<unsigned>(rng() % 32);
            std::vector<uint8_t> data(16 + rng() % 300);
            if (round % 3 == 2) {
                for (auto& b : data)
                    b = static_cast<uint8_t>(rng());
            } else {
                CBitWriter w;
                w.Start(data.data(), data.size());
                const int64_t range = int64_t{1} << std::min(s + 1, 31u);
                while (w.BitPosition() + 200 < data.size() * 8) {
                    int32_t v = static_cast<int32_t>(static_cast<int64_t>(rng() % uint64_t(2 * range)) - range);
                    if (rng() % 40 == 0 && s <= 24) {
                        // A prefix of 60..119 one-bits: longer than a window.
                        const int32_t q = 60 + static_cast<int32_t>(rng() % 60);
                        v = s == 0 ? (q & ~1) / 2 : q << (s - 1);
                    }
                    w.WriteRice(v, s);
                }
                w.Finish();
            }
            const unsigned skip = static_cast<unsigned>(rng() % 8);
            const int64_t count = 1 + static_cast<int64_t>(rng() % 120);
            SCOPED_TRACE(testing::Message() << form.name << " round " << round << " s " << s);
            CBitReader single;
            single.Start(data.data(), data.size());
            single.ReadBits(skip);
            CBitReader rest;
            rest.Start(data.data(), data.size());
            rest.ReadBits(skip);
            uint64_t pos = skip;
            std::vector<int32_t> got(static_cast<size_t>(count));
            const int64_t taken = form.kernel(data.data(), data.size(), pos, got.data(), s, count);
            ASSERT_GE(taken, 0);
            ASSERT_LE(taken, count);
            for (int64_t i = 0; i < taken; ++i)
                ASSERT_EQ(got[static_cast<size_t>(i)], single.ReadRice(s)) << i;
            ASSERT_EQ(pos, single.BitPosition());
            ASSERT_LE(pos, data.size() * 8);
            EXPECT_FALSE(single.Overrun());
        }
    }
}

TEST(BitWriterBounds, WritesBeyondTheCapacityAreDroppedAndReported)
{
    std::vector<uint8_t> buf(6, 0x11);  // capacity 3, guard bytes after it
    CBitWriter w;
    w.Start(buf.data(), 3);
    w.WriteBits(0xABCDu, 16);
    w.WriteBits(0x3, 2);
    EXPECT_FALSE(w.Overflow());
    w.WriteRice(1000, 0);  // 2001 bits: far beyond the capacity
    EXPECT_TRUE(w.Overflow());
    EXPECT_EQ(w.Finish(), 3u);
    EXPECT_EQ(buf[0], 0xAB);
    EXPECT_EQ(buf[1], 0xCD);
    EXPECT_EQ(buf[2] >> 6, 0x3);
    EXPECT_EQ(buf[3], 0x11);
    EXPECT_EQ(buf[4], 0x11);
    EXPECT_EQ(buf[5], 0x11);

    // A code word of four billion bits past the capacity costs no time.
    w.Start(buf.data(), 3);
    w.WriteRice(INT32_MAX, 0);
    EXPECT_TRUE(w.Overflow());
    EXPECT_EQ(w.BitPosition(), RiceCodeLength(INT32_MAX, 0));
    EXPECT_EQ(w.Finish(), 3u);
    EXPECT_EQ(buf[3], 0x11);
}

}  // namespace
