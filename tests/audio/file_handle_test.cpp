// Byte streams and the FileHandle layer: open results, item counts at the end
// of a file, integer readers and writers, base offsets, update mode and
// truncation, 64-bit positions, and standard input/output through pipes.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "audio/byte_stream.h"
#include "audio/file_handle.h"
#include "test_support.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Byte i holds i modulo 256, so in the files built here (at most 200 bytes) a value read back
// names the offset it came from, and the position checks below rely on that.
std::vector<uint8_t> Iota(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
    return v;
}

// Separates the two failure codes: -1 for arguments that can't be used (an empty or null path, a
// null out pointer, a null handle) and -3 when the path is usable but the open itself fails.
TEST(FileHandle, OpenResults) {
    TempDir dir;
    // Starts as a non-null junk value, never dereferenced, so that the null check further down
    // shows a failed open clearing the caller's pointer; a null start would pass even if nothing
    // were stored.
    FileHandle* h = reinterpret_cast<FileHandle*>(1);
    EXPECT_EQ(FileOpenRead("", &h), -1);
    EXPECT_EQ(FileOpenRead(nullptr, &h), -1);
    EXPECT_EQ(FileOpenRead("x", nullptr), -1);
    EXPECT_EQ(FileOpenWrite("", &h), -1);
    EXPECT_EQ(FileOpenRead(dir.file("missing").c_str(), &h), -3);
    EXPECT_EQ(h, nullptr);
    // A writer may create the file but not its parent directories, so this fails like a missing
    // input does.
    EXPECT_EQ(FileOpenWrite(dir.file("no/such/dir").c_str(), &h), -3);
    EXPECT_EQ(FileClose(nullptr), -1);
}

// Item counts and integer reads give 0 for a null handle, while position calls give -1. A caller
// can't tell a null handle from end of file by the count alone.
TEST(FileHandle, NullHandleFailsEverywhere) {
    uint8_t b[4] = {};
    EXPECT_EQ(FileRead(b, 1, 4, nullptr), 0u);
    EXPECT_EQ(FileWrite(b, 1, 4, nullptr), 0u);
    EXPECT_EQ(FileSeek(nullptr, 0, 0), -1);
    EXPECT_EQ(FileTell(nullptr), -1);
    // Returns nothing to compare; the check is that the call comes back without touching the null
    // handle.
    FileRewind(nullptr);
    EXPECT_EQ(ReadBe32(nullptr), 0u);
    EXPECT_EQ(WriteBe32(nullptr, 1), 0);
}

TEST(FileHandle, WholeItemsAtEndOfFile) {
    TempDir dir;
    WriteFileBytes(dir.file("a"), Iota(100));
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(dir.file("a").c_str(), &h), 0);
    // Origin 2 counts from the end of the file, as SEEK_END does: 100 - 10 = 90.
    ASSERT_EQ(FileSeek(h, -10, 2), 0);
    EXPECT_EQ(FileTell(h), 90);
    uint8_t buf[12] = {};
    // Twelve bytes are asked for and ten remain, so the count is 10 / 4 = 2. The two bytes of the
    // broken third item are still copied and consumed, which is why buf[9] is 99 and the position
    // is 100 rather than 98.
    EXPECT_EQ(FileRead(buf, 4, 3, h), 2u);   // 10 bytes: 2 whole items
    EXPECT_EQ(buf[9], 99);
    EXPECT_EQ(FileTell(h), 100);
    EXPECT_EQ(FileRead(buf, 1, 1, h), 0u);   // stays at the end
    EXPECT_EQ(FileTell(h), 100);
    // A zero item size or a zero item count must give 0, with no division by the size.
    EXPECT_EQ(FileRead(buf, 0, 3, h), 0u);
    EXPECT_EQ(FileRead(buf, 3, 0, h), 0u);
    EXPECT_EQ(FileWrite(buf, 1, 1, h), 0u);  // opened for reading
    FileRewind(h);
    EXPECT_EQ(FileTell(h), 0);
    EXPECT_EQ(FileSeek(h, -1, 0), -1);       // before the start
    EXPECT_EQ(FileClose(h), 0);

    ASSERT_EQ(FileOpenWrite(dir.file("b").c_str(), &h), 0);
    EXPECT_EQ(FileRead(buf, 1, 1, h), 0u);   // opened for writing
    EXPECT_EQ(FileWrite(buf, 4, 3, h), 3u);
    // Asked before the close, so the bytes just written have to count even if they have not
    // reached the disk yet.
    EXPECT_EQ(FileSize(h), 12);
    EXPECT_EQ(FileTell(h), 12);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("b")).size(), 12u);
}

// Writes one value of each width and order, compares the raw bytes, then reads the same file back.
// The byte comparison matters: a writer and a reader that shared the same wrong order would still
// agree with each other.
TEST(FileHandle, IntegerReadersAndWriters) {
    TempDir dir;
    std::string path = dir.file("ints");
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenWrite(path.c_str(), &h), 0);
    EXPECT_EQ(WriteBe32(h, 44100), 1);
    EXPECT_EQ(WriteLe32(h, 44100), 1);
    EXPECT_EQ(WriteLe16(h, 0x12345), 1);     // low 16 bits only
    EXPECT_EQ(WriteBe16(h, 0xABCD), 1);
    EXPECT_EQ(WriteLe64(h, 0x0102030405060708ull), 1);
    EXPECT_EQ(WriteBe64(h, 0x0102030405060708ull), 1);
    // Stored as 00 A1 B2 C3. The read side takes the first two bytes as a 16-bit value, which
    // leaves only B2 C3 for the 32-bit read that runs into the end.
    EXPECT_EQ(WriteBe32(h, 0xA1B2C3), 1);
    EXPECT_EQ(FileClose(h), 0);
    std::vector<uint8_t> want = {0x00, 0x00, 0xAC, 0x44, 0x44, 0xAC, 0x00, 0x00, 0x45, 0x23,
                                 0xAB, 0xCD, 8,    7,    6,    5,    4,    3,    2,    1,
                                 1,    2,    3,    4,    5,    6,    7,    8,    0x00, 0xA1,
                                 0xB2, 0xC3};
    EXPECT_EQ(ReadFileBytes(path), want);

    ASSERT_EQ(FileOpenRead(path.c_str(), &h), 0);
    EXPECT_EQ(ReadBe32(h), 44100u);
    EXPECT_EQ(ReadLe32(h), 44100u);
    EXPECT_EQ(ReadLe16(h), 0x2345u);
    EXPECT_EQ(ReadBe16(h), 0xABCDu);
    EXPECT_EQ(ReadLe64(h), 0x0102030405060708ull);
    EXPECT_EQ(ReadBe64(h), 0x0102030405060708ull);
    EXPECT_EQ(ReadBe16(h), 0x00A1u);
    EXPECT_EQ(ReadBe32(h), 0xB2C30000u);     // short read: missing bytes count as zero
    EXPECT_EQ(ReadLe32(h), 0u);
    EXPECT_EQ(FileClose(h), 0);
}

// The ten bytes are a big-endian 80-bit extended float: sign and 15-bit exponent biased by 0x3FFF,
// then a 64-bit mantissa with an explicit top bit. For 40 0E AC 44 the exponent is 0x400E - 0x3FFF
// = 15, so the top 16 mantissa bits are the integer itself, 0xAC44 = 44100. With 0x400D they are
// halved: 0xAC45 / 2 = 22050.5. Values that don't fit a positive 32-bit rate give 0.
TEST(FileHandle, ExtendedRate) {
    struct Case { uint8_t b[10]; uint32_t rate; } cases[] = {
        {{0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 44100},
        {{0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}, 8000},
        {{0x3F, 0xFF, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 1},
        {{0x40, 0x0F, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}, 96000},
        {{0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}, 0xFFFFFFFFu},
        {{0x40, 0x0D, 0xAC, 0x44, 0x00, 0x00, 0, 0, 0, 0}, 22050},   // 22050 exactly
        {{0x40, 0x0D, 0xAC, 0x45, 0x00, 0x00, 0, 0, 0, 0}, 22051},   // 22050.5 rounds up
        {{0x3F, 0xFE, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 0},             // 0.5 Hz
        {{0x40, 0x1F, 0x80, 0x00, 0, 0, 0, 0, 0, 0}, 0},             // 2^32
        {{0xC0, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}, 0},             // negative
        {{0x00, 0x00, 0x00, 0x00, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Case& c : cases) {
        // The first two bytes, sign and exponent, are printed to tell which row failed.
        EXPECT_EQ(ReadExtendedRate(c.b), c.rate) << int(c.b[0]) << " " << int(c.b[1]);
    }
    // Every power of two and its neighbours come out exactly.
    for (int k = 0; k < 32; ++k) {
        for (int64_t d = -1; d <= 1; ++d) {
            int64_t r = (int64_t(1) << k) + d;
            // Drops r = 0 (k = 0, d = -1), which has no leading one bit; __builtin_clzll is
            // undefined for it.
            if (r < 1 || r > 0xFFFFFFFFll) continue;
            // Index of the highest set bit, which is also the unbiased exponent. For r = 5 it is
            // 2, so the exponent field is 0x4001 and the mantissa is 5 << 61, beginning with byte
            // 0xA0.
            int msb = 63 - __builtin_clzll(uint64_t(r));
            uint8_t b[10] = {};
            unsigned e = 0x3FFF + msb;
            b[0] = uint8_t(e >> 8);
            b[1] = uint8_t(e);
            uint64_t mant = uint64_t(r) << (63 - msb);
            for (int i = 0; i < 8; ++i) b[2 + i] = uint8_t(mant >> (56 - 8 * i));
            EXPECT_EQ(ReadExtendedRate(b), uint64_t(r));
        }
    }
}

TEST(ByteStream, ReaderBaseOffsetAndErrors) {
    TempDir dir;
    WriteFileBytes(dir.file("a"), Iota(200));
    NAlsImf::CFileReader r;
    EXPECT_FALSE(r.Open(dir.file("missing").c_str()));
    EXPECT_EQ(r.lastError, NAlsImf::ST_OPEN_FAILED);
    NAlsImf::CFileReader r2;
    // With a base of 64, position 0 is byte 64 of the file. Iota puts 0x40 there, so the
    // big-endian read gives 0x40414243, and seeking to 0 must return to the same place.
    ASSERT_TRUE(r2.Open(dir.file("a").c_str(), 64));
    EXPECT_EQ(r2.Tell(), 0);
    uint32_t v = 0;
    EXPECT_TRUE(r2.ReadU32(v));
    EXPECT_EQ(v, 0x40414243u);
    EXPECT_TRUE(r2.Seek(0, 0));
    EXPECT_TRUE(r2.ReadU32(v));
    EXPECT_EQ(v, 0x40414243u);
    EXPECT_TRUE(r2.Seek(-4, 2));
    EXPECT_EQ(r2.Tell(), 200 - 64 - 4);
    uint64_t w = 0;
    // Four bytes remain and eight are needed; unlike the FileHandle integer readers, which fill
    // with zeros, this one reports failure.
    EXPECT_FALSE(r2.ReadU64(w));
    EXPECT_EQ(r2.lastError, NAlsImf::ST_READ_FAILED);
    EXPECT_EQ(r2.Write("x", 1), 0u);
    EXPECT_EQ(r2.lastError, NAlsImf::ST_WRITE_ON_READER);
    // A second Open on an open reader is refused, and the reader stays open for the Close that
    // follows.
    EXPECT_FALSE(r2.Open(dir.file("a").c_str()));
    EXPECT_EQ(r2.lastError, NAlsImf::ST_ALREADY_OPEN);
    EXPECT_TRUE(r2.Close());
    // Closing twice is allowed and succeeds both times.
    EXPECT_TRUE(r2.Close());
    EXPECT_EQ(r2.Tell(), -1);
    EXPECT_EQ(r2.lastError, NAlsImf::ST_NOT_OPEN);
    uint8_t b;
    EXPECT_EQ(r2.Read(&b, 1), 0u);
    EXPECT_FALSE(r2.Seek(0, 0));
    NAlsImf::CFileReader r3;
    // A base before the start of the file fails at the seek, after the open, and must leave the
    // reader closed.
    EXPECT_FALSE(r3.Open(dir.file("a").c_str(), -5));
    EXPECT_EQ(r3.lastError, NAlsImf::ST_SEEK_FAILED);
    EXPECT_FALSE(r3.IsOpen());
}

TEST(ByteStream, WriterUpdateAndTruncation) {
    TempDir dir;
    std::string p = dir.file("a");
    // Each row gives the flags, the file size after ten bytes are written over a 100-byte file,
    // and the first byte. Only update mode together with OPEN_NO_TRUNCATE keeps the old tail;
    // without OPEN_UPDATE the old contents are gone whatever the other flag says.
    struct Case { uint32_t flags; size_t size; uint8_t first; } cases[] = {
        {NAlsImf::CFileWriter::OPEN_UPDATE, 10, 0xEE},
        {NAlsImf::CFileWriter::OPEN_UPDATE | NAlsImf::CFileWriter::OPEN_NO_TRUNCATE, 100, 0xEE},
        {0, 10, 0xEE},
        {NAlsImf::CFileWriter::OPEN_NO_TRUNCATE, 10, 0xEE},
    };
    for (const Case& c : cases) {
        // Rebuilt for each row, since the previous one may have shortened the file.
        WriteFileBytes(p, Iota(100));
        NAlsImf::CFileWriter w;
        ASSERT_TRUE(w.Open(p.c_str(), 0, c.flags));
        std::vector<uint8_t> ten(10, 0xEE);
        EXPECT_EQ(w.Write(ten.data(), 10), 10u);
        EXPECT_TRUE(w.Close());
        auto got = ReadFileBytes(p);
        EXPECT_EQ(got.size(), c.size) << c.flags;
        EXPECT_EQ(got[0], c.first);
        if (got.size() == 100) {
            EXPECT_EQ(got[50], 50);
        }
    }
    // Base offset on a writer in update mode.
    WriteFileBytes(p, Iota(100));
    NAlsImf::CFileWriter w;
    // The end is at 100 - 20 = 80 in the writer's own positions. The four bytes land at file
    // offsets 20 to 23 and, with the position moved to the end before closing, all 100 bytes
    // remain.
    ASSERT_TRUE(w.Open(p.c_str(), 20, NAlsImf::CFileWriter::OPEN_UPDATE));
    EXPECT_EQ(w.Tell(), 0);
    EXPECT_TRUE(w.WriteU32(0xDEADBEEF));
    EXPECT_TRUE(w.Seek(0, 2));
    EXPECT_EQ(w.Tell(), 80);
    uint8_t b;
    EXPECT_EQ(w.Read(&b, 1), 0u);
    EXPECT_EQ(w.lastError, NAlsImf::ST_READ_ON_WRITER);
    EXPECT_TRUE(w.Close());
    auto got = ReadFileBytes(p);
    ASSERT_EQ(got.size(), 100u);
    EXPECT_EQ(got[20], 0xDE);
    EXPECT_EQ(got[23], 0xEF);
    EXPECT_EQ(got[24], 24);
    uint8_t s[4];
    NAlsImf::StoreU32BE(s, 0x01020304);
    EXPECT_EQ(s[0], 1);
    EXPECT_EQ(s[3], 4);
}

// Targets that are not regular files are not truncated on close; a writer
// that may seek spools them (the bytes arrive when it closes), a sequential
// one writes them as it goes. A new file is never one that exists already.
TEST(ByteStream, WriterOnDevicesPipesAndNewFiles) {
    using W = NAlsImf::CFileWriter;
    for (uint32_t flags : {0u, uint32_t{W::OPEN_SEQUENTIAL}}) {
        W w;
        ASSERT_TRUE(w.Open("/dev/null", 0, flags));
        EXPECT_EQ(w.Write("abcd", 4), 4u);
        EXPECT_EQ(w.Seek(2, 0), flags == 0) << flags;   // only a spool can seek
        EXPECT_TRUE(w.Close()) << flags;
    }
    // A device that refuses every byte: a write gathers in the buffer, the
    // refusal shows when the buffer is handed over (Flush, or Close).
    {
        W w;
        ASSERT_TRUE(w.Open("/dev/full", 0, W::OPEN_SEQUENTIAL));
        EXPECT_EQ(w.Write("abcd", 4), 4u);
        EXPECT_FALSE(w.Flush());
        EXPECT_EQ(w.lastError, uint32_t{NAlsImf::ST_WRITE_FAILED});
        w.Close();
        FileHandle* full = nullptr;
        ASSERT_EQ(FileOpenWriteWith("/dev/full", W::OPEN_SEQUENTIAL, &full), 0);
        EXPECT_EQ(FileWrite("ab", 1, 2, full), 2u);
        EXPECT_EQ(FileFlush(full), -1);
        FileClose(full);
        // Same write without a flush: the close is then the first call to hand the bytes over, so
        // it has to report the failure itself.
        ASSERT_EQ(FileOpenWriteWith("/dev/full", W::OPEN_SEQUENTIAL, &full), 0);
        EXPECT_EQ(FileWrite("ab", 1, 2, full), 2u);
        EXPECT_EQ(FileClose(full), -3);
        EXPECT_EQ(FileFlush(nullptr), -1);
    }
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    // Opening a FIFO for writing normally waits for a reader, so the reading side needs its own
    // thread. It reads until the writer closes, so the join must come after the writer's scope,
    // and `received` may be looked at only after the join.
    std::thread reader([&] { received = ReadFileBytes(fifo); });
    {
        W w;
        ASSERT_TRUE(w.Open(fifo.c_str()));
        EXPECT_EQ(w.Write("abcd", 4), 4u);
        ASSERT_TRUE(w.Seek(1, 0));   // patched afterwards, as a stream header is
        EXPECT_EQ(w.Write("X", 1), 1u);
        EXPECT_TRUE(w.Seek(0, 2));
        EXPECT_TRUE(w.Close());
    }
    reader.join();
    EXPECT_EQ(received, (std::vector<uint8_t>{'a', 'X', 'c', 'd'}));

    WriteFileBytes(dir.file("old"), Iota(10));
    // The link's target doesn't exist, yet the name is taken. Creating must fail without following
    // the link, which the check that "nowhere" was not created confirms.
    ASSERT_EQ(::symlink("nowhere", dir.file("dangling").c_str()), 0);
    FileHandle* h = nullptr;
    for (const char* name : {"old", "dangling"}) {
        EXPECT_EQ(FileOpenWriteWith(dir.file(name).c_str(), W::OPEN_CREATE_NEW, &h), -3) << name;
    }
    EXPECT_EQ(ReadFileBytes(dir.file("old")), Iota(10));
    EXPECT_FALSE(std::filesystem::exists(dir.file("nowhere")));
    ASSERT_EQ(FileOpenWriteWith(dir.file("new").c_str(), W::OPEN_CREATE_NEW, &h), 0);
    EXPECT_EQ(FileWrite("xy", 1, 2, h), 2u);
    EXPECT_EQ(FileClose(h), 0);
    EXPECT_EQ(ReadFileBytes(dir.file("new")), (std::vector<uint8_t>{'x', 'y'}));
}

// A sparse file beyond 4 GiB: positions, seeks and reads past 2^32.
TEST(ByteStream, PositionsBeyondFourGiB) {
    TempDir dir;
    std::string p = dir.file("big");
    // 2^32 + 4096, so the last four bytes start at 2^32 + 4092. A position cut to 32 bits would
    // land at 4092, inside the hole, and read zeros instead of 1 2 3 4.
    const int64_t size = (int64_t(1) << 32) + 4096;
    {
        int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        ASSERT_GE(fd, 0);
        if (::ftruncate(fd, size) != 0) { ::close(fd); GTEST_SKIP() << "no sparse files"; }
        uint8_t tail[4] = {1, 2, 3, 4};
        ASSERT_EQ(::pwrite(fd, tail, 4, size - 4), 4);
        ::close(fd);
    }
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(p.c_str(), &h), 0);
    EXPECT_EQ(FileSize(h), size);
    ASSERT_EQ(FileSeek(h, -4, 2), 0);
    EXPECT_EQ(FileTell(h), size - 4);
    EXPECT_EQ(ReadBe32(h), 0x01020304u);
    ASSERT_EQ(FileSeek(h, size - 4, 0), 0);
    EXPECT_EQ(ReadLe32(h), 0x04030201u);
    EXPECT_EQ(FileClose(h), 0);

    ASSERT_EQ(FileOpenWrite(p.c_str(), &h), 0);   // truncates
    // Seeks past the end of the now empty file; the write leaves a hole before it, and the two
    // bytes end at 2^32 + 10.
    ASSERT_EQ(FileSeek(h, (int64_t(1) << 32) + 8, 0), 0);
    EXPECT_EQ(WriteBe16(h, 0xBEEF), 1);
    EXPECT_EQ(FileTell(h), (int64_t(1) << 32) + 10);
    EXPECT_EQ(FileClose(h), 0);
    NAlsImf::CFileReader r;
    // Here the base itself exceeds 32 bits: position 8 is file offset 2^32 + 8, where the value
    // was written, and Tell stays relative at 8 + 2 = 10.
    ASSERT_TRUE(r.Open(p.c_str(), (int64_t(1) << 32)));
    EXPECT_TRUE(r.Seek(8, 0));
    uint16_t v = 0;
    EXPECT_TRUE(r.ReadU16(v));
    EXPECT_EQ(v, 0xBEEF);
    EXPECT_EQ(r.Tell(), 10);
}

}  // namespace
