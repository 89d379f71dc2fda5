// Files read in pieces: a spliced file (memory with ranges of another file
// between its bytes) reads as the pieces put together, in any read sizes and
// after any seek, and ends early where the other file does; the memory
// writer gathers writes, seeks within them and refuses to grow past its
// limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/file_handle.h"
#include "audio/memory_stream.h"
#include "audio/spliced_file.h"
#include "test_support.h"

using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Pattern(size_t n, uint8_t seed) {
    Bytes v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
    return v;
}

// What the spliced file should read as.
Bytes Expected(const Bytes& memory, const std::vector<FileSplice>& splices, const Bytes& other) {
    Bytes out;
    uint64_t taken = 0;
    for (const FileSplice& s : splices) {
        out.insert(out.end(), memory.begin() + long(taken), memory.begin() + long(s.before));
        taken = s.before;
        out.insert(out.end(), other.begin() + long(s.offset), other.begin() + long(s.offset + s.size));
    }
    out.insert(out.end(), memory.begin() + long(taken), memory.end());
    return out;
}

Bytes ReadAll(FileHandle* h, uint32_t piece) {
    Bytes out;
    Bytes buffer(piece);
    for (uint32_t n; (n = FileRead(buffer.data(), 1, piece, h)) > 0;) out.insert(out.end(), buffer.begin(), buffer.begin() + n);
    return out;
}

// Writes the other file of a spliced file into `dir`; its name.
std::string WriteOther(const TempDir& dir, const Bytes& other) {
    const std::string name = dir.file("other.bin");
    WriteFileBytes(name, other);
    return name;
}

}  // namespace

TEST(SplicedFile, ReadsAsThePiecesPutTogether) {
    TempDir dir;
    const Bytes other = Pattern(300000, 3);
    const std::string otherName = WriteOther(dir, other);
    const Bytes memory = Pattern(40, 101);
    struct Case {
        const char* name;
        std::vector<FileSplice> splices;
    };
    const Case cases[] = {
        {"memory alone", {}},
        {"ranges between size fields", {{4, 1000, 5000}, {8, 6000, 200000}, {12, 0, 3}, {40, 290000, 10000}}},
        {"ranges back to back and empty", {{0, 10, 20}, {0, 30, 0}, {0, 30, 100}, {20, 5, 5}}},
        {"a range first and last", {{0, 299990, 10}, {40, 0, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes expected = Expected(memory, c.splices, other);
        for (uint32_t piece : {1u, 7u, 4096u, 1u << 20}) {
            SCOPED_TRACE(piece);
            FileHandle* h = nullptr;
            ASSERT_EQ(FileOpenReadSpliced(memory, c.splices, otherName, &h), 0);
            EXPECT_EQ(FileSize(h), int64_t(expected.size()));
            EXPECT_EQ(ReadAll(h, piece), expected);
            // Seeks anywhere, the end and beyond it included.
            for (size_t at : {expected.size() / 3, size_t(0), expected.size() - 1, expected.size(), expected.size() + 5}) {
                ASSERT_EQ(FileSeek(h, int64_t(at), 0), 0);
                EXPECT_EQ(FileTell(h), int64_t(at));
                uint8_t b[16] = {};
                const size_t want = at < expected.size() ? std::min<size_t>(16, expected.size() - at) : 0;
                EXPECT_EQ(FileRead(b, 1, 16, h), want);
                EXPECT_TRUE(std::equal(b, b + want, expected.begin() + long(std::min(at, expected.size()))));
            }
            EXPECT_EQ(FileClose(h), 0);
        }
    }
}

TEST(SplicedFile, EndsWhereTheOtherFileEndsAndRefusesBadSplices) {
    TempDir dir;
    const Bytes other = Pattern(1000, 9);
    const std::string otherName = WriteOther(dir, other);
    const Bytes memory = Pattern(8, 1);
    // The other file is shorter than the second range: the file ends there.
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenReadSpliced(memory, {{4, 0, 10}, {8, 900, 500}}, otherName, &h), 0);
    Bytes expected(memory.begin(), memory.begin() + 4);
    expected.insert(expected.end(), other.begin(), other.begin() + 10);
    expected.insert(expected.end(), memory.begin() + 4, memory.end());
    expected.insert(expected.end(), other.begin() + 900, other.end());
    EXPECT_EQ(ReadAll(h, 64), expected);
    EXPECT_EQ(FileClose(h), 0);

    EXPECT_EQ(FileOpenReadSpliced(memory, {{6, 0, 1}, {5, 0, 1}}, otherName, &h), -1);  // before decreases
    EXPECT_EQ(FileOpenReadSpliced(memory, {{9, 0, 1}}, otherName, &h), -1);              // beyond the memory
    EXPECT_EQ(FileOpenReadSpliced(memory, {{0, uint64_t(INT64_MAX), 2}}, otherName, &h), -1);
    const uint64_t half = uint64_t(1) << 62;  // each range fits, together they pass a file offset
    EXPECT_EQ(FileOpenReadSpliced(memory, {{0, 0, half}, {0, 0, half}}, otherName, &h), -1);
    EXPECT_EQ(FileOpenReadSpliced(memory, {}, dir.file("missing"), &h), -3);
    EXPECT_EQ(h, nullptr);
}

TEST(MemoryWriter, GathersWritesWithinItsLimit) {
    NAlsImf::CMemoryWriter w(10);
    EXPECT_EQ(w.Write("abcdef", 6), 6u);
    EXPECT_TRUE(w.Seek(-4, NAlsImf::SEEK_FROM_CURRENT));
    EXPECT_EQ(w.Write("XY", 2), 2u);
    EXPECT_EQ(w.Tell(), 4);
    EXPECT_FALSE(w.Seek(1, NAlsImf::SEEK_FROM_END));
    EXPECT_FALSE(w.Seek(-7, NAlsImf::SEEK_FROM_END));
    EXPECT_TRUE(w.Seek(0, NAlsImf::SEEK_FROM_END));
    EXPECT_EQ(w.Write("ghijk", 5), 0u);  // past the limit: nothing written
    EXPECT_EQ(w.lastError, uint32_t(NAlsImf::ST_WRITE_FAILED));
    EXPECT_EQ(w.Write("ghij", 4), 4u);
    char b[1];
    EXPECT_EQ(w.Read(b, 1), 0u);
    const Bytes taken = w.Take();
    EXPECT_EQ(std::string(taken.begin(), taken.end()), "abXYefghij");
    EXPECT_EQ(w.Tell(), 0);
    EXPECT_TRUE(w.Bytes().empty());
}
