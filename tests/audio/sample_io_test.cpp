// Sample conversion: the listed byte/sample pairs, every byte pattern of the
// 8-, 16- and 24-bit widths (and a dense sweep of 32-bit) read through a file
// and written back unchanged in both orders, interleaving of several
// channels, short reads, float words, and the -m# channel rearrangement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "audio/sample_io.h"
#include "test_support.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

// Independent reference: the sample a stored byte group stands for.
// (Kept cheap: it runs for every one of the 2^24 patterns in unoptimised builds.)
inline int64_t Reference(const uint8_t* p, int width, bool msb) {
    // One-byte samples are stored offset by 128 rather than in two's complement, so 0x00 stands
    // for -128 and 0xFF for 127, and the byte order has no effect.
    if (width == 1) return int64_t(p[0]) - 128;
    uint64_t u = 0;
    if (msb) {
        for (int i = 0; i < width; ++i) u = (u << 8) | p[i];
    } else {
        for (int i = width - 1; i >= 0; --i) u = (u << 8) | p[i];
    }
    // Values from half upwards are negative in two's complement. For FE FF read low byte first, u
    // is 65534 and half is 32768, giving 65534 - 65536 = -2. The 64-bit types keep 2 * half (2^32
    // at width 4) in range.
    const uint64_t half = uint64_t(1) << (8 * width - 1);
    return u >= half ? int64_t(u) - int64_t(2 * half) : int64_t(u);
}

// Whole file by one fread (the stream-iterator reader is slow for 50 MB in
// unoptimised builds).
Bytes FileContents(const std::string& path) {
    // A file that can't be opened or is read short comes back empty, so comparing it with
    // non-empty expected bytes fails.
    Bytes b;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        b.resize(size_t(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        if (std::fread(b.data(), 1, b.size(), f) != b.size()) b.clear();
        std::fclose(f);
    }
    return b;
}

// Planar sample storage plus the pointer array that the sample functions take. Each ptr entry
// points into the matching vector in data, so those vectors must not be resized past their
// capacity, and a copy of the object would still point at the original's samples. The fill value
// makes samples that a reader never wrote stand out.
struct Channels {
    std::vector<std::vector<int32_t>> data;
    std::vector<int32_t*> ptr;
    Channels(uint32_t c, uint32_t n) : data(c, std::vector<int32_t>(n, 0x5A5A5A5A)), ptr(c) {
        for (uint32_t i = 0; i < c; ++i) ptr[i] = data[i].data();
    }
};

// Reads `bytes` frame by frame through a file and writes them back through
// another; the values must match the reference and the files be equal.
void RoundTrip(const Bytes& bytes, int width, bool msb, uint32_t channels, uint32_t frameLen) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    // Only whole frames are accepted. A failed ASSERT leaves just this helper; the calling test
    // goes on with its next width.
    ASSERT_EQ(bytes.size() % (size_t(width) * channels), 0u);
    TempDir dir;
    WriteFileBytes(dir.file("in"), bytes);
    FileHandle* in = nullptr;
    FileHandle* out = nullptr;
    ASSERT_EQ(FileOpenRead(dir.file("in").c_str(), &in), 0);
    ASSERT_EQ(FileOpenWrite(dir.file("out").c_str(), &out), 0);
    const size_t frameBytes = size_t(width) * channels;
    const size_t totalFrames = bytes.size() / frameBytes;
    Channels x(channels, frameLen);
    // One block's worth of interleaved bytes, shared by the read and the write of each pass.
    Bytes buf(SampleBytes(channels, frameLen, 8 * width));
    size_t mismatches = 0;
    for (size_t pos = 0; pos < totalFrames; pos += frameLen) {
        // The last block may be shorter: 256 mono bytes with frameLen 100 are handled as 100, 100
        // and 56 frames.
        uint32_t n = uint32_t(std::min<size_t>(frameLen, totalFrames - pos));
        size_t want = n * frameBytes;
        ASSERT_EQ(ReadSamples(x.ptr.data(), channels, n, 8 * width, msb, buf.data(), in), want);
        const uint8_t* p = bytes.data() + pos * frameBytes;
        int32_t* const* xs = x.ptr.data();
        for (uint32_t i = 0; i < n; ++i) {
            // The bytes are interleaved while the samples are stored per channel, so p must
            // advance channel by channel within each frame.
            for (uint32_t c = 0; c < channels; ++c, p += width) {
                mismatches += xs[c][i] != Reference(p, width, msb);
            }
        }
        ASSERT_EQ(WriteSamples(x.ptr.data(), channels, n, 8 * width, msb, buf.data(), out), want);
    }
    // Mismatches are counted and checked once, so a broken conversion gives one failure instead of
    // millions.
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(FileClose(in), 0);
    // The output is closed before its contents are compared, so nothing still waiting to be
    // written is missed.
    EXPECT_EQ(FileClose(out), 0);
    EXPECT_TRUE(FileContents(dir.file("out")) == bytes);
}

TEST(SampleIo, EveryBytePatternRoundTrips) {
    for (bool msb : {false, true}) {
        SCOPED_TRACE(msb ? "msb first" : "lsb first");
        Bytes b8(256);
        std::iota(b8.begin(), b8.end(), 0);
        RoundTrip(b8, 1, msb, 1, 100);
        Bytes b16;
        // Low byte first here; read with msb set, the same bytes give swapped values, which still
        // cover all 65536 patterns.
        for (uint32_t v = 0; v < 65536; ++v) { b16.push_back(uint8_t(v)); b16.push_back(uint8_t(v >> 8)); }
        RoundTrip(b16, 2, msb, 2, 4096);
        // 2^24 patterns of three bytes each. With two channels that makes 2^23 frames, or 128
        // blocks of 65536.
        Bytes b24(3u << 24);
        uint8_t* q = b24.data();
        for (uint32_t v = 0; v < (1u << 24); ++v, q += 3) {
            q[0] = uint8_t(v); q[1] = uint8_t(v >> 8); q[2] = uint8_t(v >> 16);
        }
        RoundTrip(b24, 3, msb, 2, 65536);
        // 32 bits: every value of the upper 16 bits with varied lower halves,
        // plus every byte value in every position.
        Bytes b32;
        std::mt19937 rng(32);
        for (uint32_t hi = 0; hi < 65536; ++hi) {
            uint32_t v = (hi << 16) | (rng() & 0xFFFF);
            for (int i = 0; i < 4; ++i) b32.push_back(uint8_t(v >> (8 * i)));
        }
        for (int pos = 0; pos < 4; ++pos) {
            for (uint32_t v = 0; v < 256; ++v) {
                for (int i = 0; i < 4; ++i) b32.push_back(i == pos ? uint8_t(v) : 0);
            }
        }
        // 65536 + 4 * 256 = 66560 samples make 16640 frames of four channels, so the last block
        // holds 640 frames.
        RoundTrip(b32, 4, msb, 4, 1000);
    }
}

TEST(SampleIo, ListedValues) {
    struct Case { Bytes bytes; int width; bool msb; int32_t value; } cases[] = {
        {{0xFE, 0xFF}, 2, false, -2},
        {{0xFF, 0xFE}, 2, true, -2},
        {{0x00, 0x00, 0x80}, 3, false, -8388608},
        {{0x7F, 0xFF, 0xFF}, 3, true, 8388607},
        {{0x00}, 1, false, -128},
        {{0x80}, 1, true, 0},
        {{0xFF}, 1, false, 127},
        {{0x00, 0x00, 0x00, 0x80}, 4, false, INT32_MIN},
        {{0x7F, 0xFF, 0xFF, 0xFF}, 4, true, INT32_MAX},
    };
    TempDir dir;
    for (const Case& c : cases) {
        WriteFileBytes(dir.file("s"), c.bytes);
        FileHandle* h = nullptr;
        ASSERT_EQ(FileOpenRead(dir.file("s").c_str(), &h), 0);
        int32_t v = 0;
        int32_t* x[1] = {&v};
        uint8_t buf[4];
        ReadSamples(x, 1, 1, 8 * c.width, c.msb, buf, h);
        EXPECT_EQ(v, c.value);
        FileClose(h);
    }
    // Writers keep only the low bits; -128 is stored as 0x00.
    int32_t s16 = 0x12345, s8 = -128, s24 = -1;
    const int32_t* p16[1] = {&s16};
    const int32_t* p8[1] = {&s8};
    const int32_t* p24[1] = {&s24};
    uint8_t buf[4] = {};
    // With a null handle the writer returns 0 but still fills buf, which lets the stored bytes be
    // checked without a file. The low 16 bits of 0x12345 are 0x2345, hence 0x45 and then 0x23.
    EXPECT_EQ(WriteSamples16(p16, 1, 1, 0, buf, nullptr), 0u);
    EXPECT_EQ(buf[0], 0x45);
    EXPECT_EQ(buf[1], 0x23);
    WriteSamples16(p16, 1, 1, 1, buf, nullptr);
    EXPECT_EQ(buf[0], 0x23);
    EXPECT_EQ(buf[1], 0x45);
    WriteSamples8(p8, 1, 1, buf, nullptr);
    EXPECT_EQ(buf[0], 0x00);
    int32_t big = INT32_MAX;
    const int32_t* pb[1] = {&big};
    // The low byte 0xFF plus the offset 0x80 is 0x17F, of which 0x7F is kept.
    WriteSamples8(pb, 1, 1, buf, nullptr);   // no overflow on the offset
    EXPECT_EQ(buf[0], 0x7F);
    buf[3] = 0xAA;
    WriteSamples24(p24, 1, 1, 1, buf, nullptr);
    EXPECT_EQ(buf[0], 0xFF);
    EXPECT_EQ(buf[2], 0xFF);
    EXPECT_EQ(buf[3], 0xAA);   // nothing beyond the three bytes
}

TEST(SampleIo, InterleavingAndShortReads) {
    const uint32_t C = 3, N = 5;
    Channels x(C, N);
    for (uint32_t c = 0; c < C; ++c)
        for (uint32_t n = 0; n < N; ++n) x.data[c][n] = int32_t(100 * c + n) - 150;
    std::vector<const int32_t*> cp(x.ptr.begin(), x.ptr.end());
    Bytes buf(SampleBytes(C, N, 16));
    ASSERT_EQ(buf.size(), 30u);
    WriteSamples16(cp.data(), C, N, 0, buf.data(), nullptr);
    for (uint32_t n = 0; n < N; ++n) {
        for (uint32_t c = 0; c < C; ++c) {
            const uint8_t* p = &buf[(n * C + c) * 2];
            EXPECT_EQ(int16_t(p[0] | (p[1] << 8)), x.data[c][n]);
        }
    }
    // A file 7 bytes short: the count shows it and the missing samples read as zero bits.
    TempDir dir;
    // 23 bytes remain: eleven whole samples and the low byte of the twelfth, which is frame 3 of
    // channel 2.
    WriteFileBytes(dir.file("s"), Bytes(buf.begin(), buf.end() - 7));
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(dir.file("s").c_str(), &h), 0);
    Channels y(C, N);
    // The 0xEE fill would show up in the samples if the reader did not clear the part of the
    // buffer that the file could not supply.
    Bytes rbuf(buf.size(), 0xEE);
    EXPECT_EQ(ReadSamples16(y.ptr.data(), C, N, 0, rbuf.data(), h), 23u);
    EXPECT_EQ(y.data[0][0], x.data[0][0]);
    EXPECT_EQ(y.data[1][3], x.data[1][3]);
    EXPECT_EQ(y.data[2][3], int32_t(int16_t(0x00 << 8 | buf[22])));   // half-delivered sample
    EXPECT_EQ(y.data[2][4], 0);
    // The file is already at its end, so all bytes count as zero, and a zero byte in the 8-bit
    // format means -128, not 0.
    EXPECT_EQ(ReadSamples8(y.ptr.data(), C, N, rbuf.data(), h), 0u);
    EXPECT_EQ(y.data[0][0], -128);
    FileClose(h);
    // Output write failure shows in the count (handle opened for reading).
    ASSERT_EQ(FileOpenRead(dir.file("s").c_str(), &h), 0);
    EXPECT_EQ(WriteSamples16(cp.data(), C, N, 0, buf.data(), h), 0u);
    FileClose(h);
}

TEST(SampleIo, FloatWords) {
    TempDir dir;
    Bytes bytes = {0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0};   // 1.0f, -2.0f (LE)
    WriteFileBytes(dir.file("f"), bytes);
    std::vector<uint32_t> w0(2, 7), w1(2, 7);
    uint32_t* w[2] = {w0.data(), w1.data()};
    uint8_t buf[16];
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(dir.file("f").c_str(), &h), 0);
    EXPECT_EQ(ReadFloatWords(w, 2, 1, 0, buf, h), 8u);
    EXPECT_EQ(w0[0], 0x3F800000u);
    EXPECT_EQ(w1[0], 0xC0000000u);
    FileRewind(h);
    EXPECT_EQ(ReadFloatWords(w, 1, 2, 1, buf, h), 8u);   // big-endian view
    EXPECT_EQ(w0[0], 0x0000803Fu);
    EXPECT_EQ(w0[1], 0x000000C0u);
    FileRewind(h);
    std::vector<int32_t> s0(2, 9);
    int32_t* s[1] = {s0.data()};
    // Sixteen bytes are asked for and eight exist. Unlike the integer reader above, this one pads
    // nothing; s0 has room for only two words, so the call depends on a short read storing none.
    EXPECT_EQ(ReadFloatWords(s, 1, 4, 0, buf, h), 8u);   // short: words unchanged
    EXPECT_EQ(s0[0], 9);
    EXPECT_EQ(s0[1], 9);
    FileClose(h);
}

TEST(SampleIo, ChannelOrder) {
    const uint32_t C = 6, N = 4;
    Channels x(C, N);
    for (uint32_t c = 0; c < C; ++c)
        for (uint32_t n = 0; n < N; ++n) x.data[c][n] = int32_t(10 * c + n);
    auto original = x.data;
    std::vector<int32_t> scratch;
    // Entry i names the channel that moves to position i: order[2] is 3, so position 2 receives
    // the old channel 3.
    const uint32_t order[] = {0, 1, 3, 4, 2, 5};   // -m1,2,4,5,3,6
    ASSERT_TRUE(ApplyChannelOrder(x.ptr.data(), C, N, order, C, scratch));
    // The checks look at data, not ptr, so the samples themselves must move; exchanging pointers
    // would not pass.
    EXPECT_EQ(x.data[2], original[3]);
    EXPECT_EQ(x.data[4], original[2]);
    EXPECT_EQ(x.data[3], original[4]);
    ASSERT_TRUE(RestoreChannelOrder(x.ptr.data(), C, N, order, C, scratch));
    EXPECT_EQ(x.data, original);

    // In turn: an index out of range, a duplicate, too few entries, too many, and none. Each must
    // be refused with the samples untouched.
    const std::vector<std::vector<uint32_t>> bad = {
        {0, 1, 2, 3, 4, 6}, {0, 1, 2, 3, 4, 4}, {0, 1, 2, 3, 4}, {5, 4, 3, 2, 1, 0, 6}, {}};
    for (const auto& b : bad) {
        EXPECT_FALSE(IsChannelPermutation(b.data(), uint32_t(b.size()), C));
        EXPECT_FALSE(ApplyChannelOrder(x.ptr.data(), C, N, b.data(), uint32_t(b.size()), scratch));
        EXPECT_FALSE(RestoreChannelOrder(x.ptr.data(), C, N, b.data(), uint32_t(b.size()), scratch));
        EXPECT_EQ(x.data, original);
    }
    EXPECT_FALSE(IsChannelPermutation(nullptr, 0, 0));

    std::mt19937 rng(6);
    for (int t = 0; t < 50; ++t) {
        uint32_t c = 1 + rng() % 9;
        Channels y(c, 3);
        // Exactly three values, the length the vectors already have, so the assignment keeps their
        // storage and y.ptr stays valid.
        for (uint32_t i = 0; i < c; ++i) y.data[i] = {int32_t(i), int32_t(i + 100), int32_t(-int32_t(i))};
        auto before = y.data;
        std::vector<uint32_t> perm(c);
        std::iota(perm.begin(), perm.end(), 0u);
        std::shuffle(perm.begin(), perm.end(), rng);
        // The same scratch vector serves every round, so its size and contents left over from
        // another channel count must not matter.
        ASSERT_TRUE(ApplyChannelOrder(y.ptr.data(), c, 3, perm.data(), c, scratch));
        for (uint32_t i = 0; i < c; ++i) EXPECT_EQ(y.data[i], before[perm[i]]);
        ASSERT_TRUE(RestoreChannelOrder(y.ptr.data(), c, 3, perm.data(), c, scratch));
        EXPECT_EQ(y.data, before);
    }
}

}  // namespace
