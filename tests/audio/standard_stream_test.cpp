// The name " " as standard input and output: pipes (spooled through an
// anonymous temporary file so that seeks, sizes and header patching work),
// regular files used directly, a regular file read from a non-zero position,
// and a file opened for appending.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "container_fixtures.h"
#include "test_support.h"

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

namespace {

// Puts `fd` in place of standard descriptor `target` for the object's life.
class Redirect {
public:
    Redirect(int target, int fd) : target_(target) {
        std::fflush(stdout);
        saved_ = dup(target);
        dup2(fd, target);
        close(fd);
        if (target == 0) std::clearerr(stdin);
    }
    ~Redirect() {
        std::fflush(stdout);
        dup2(saved_, target_);
        close(saved_);
        if (target_ == 0) std::clearerr(stdin);
    }
private:
    int target_;
    int saved_;
};

std::vector<uint8_t> Drain(int fd) {
    std::vector<uint8_t> all;
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) all.insert(all.end(), buf, buf + n);
    return all;
}

TEST(StandardStreams, PipedInputIsSeekableAndAnalysable) {
    fixtures::WaveSpec plan;
    plan.dataBytes = 4000;
    std::vector<uint8_t> wav = fixtures::Wave(plan);
    ASSERT_LT(wav.size(), 60000u);   // fits in the pipe buffer
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    ASSERT_EQ(write(p[1], wav.data(), wav.size()), ssize_t(wav.size()));
    close(p[1]);
    Redirect r(0, p[0]);
    FileHandle* h = nullptr;
    ASSERT_EQ(FileOpenRead(" ", &h), 0);
    AudioFileInfo info;
    ASSERT_EQ(AnalyseInput(h, nullptr, 0, info), 0);
    EXPECT_EQ(info.samples, 1000);
    EXPECT_EQ(info.headerSize, 44);
    EXPECT_EQ(FileTell(h), 0);
    std::vector<uint8_t> back(wav.size());
    EXPECT_EQ(FileRead(back.data(), 1, uint32_t(back.size()), h), back.size());
    EXPECT_EQ(back, wav);
    EXPECT_EQ(FileClose(h), 0);
}

TEST(StandardStreams, RegularFileInput) {
    TempDir dir;
    std::vector<uint8_t> data = fixtures::Pattern(300, 4);
    WriteFileBytes(dir.file("in"), data);
    for (off_t start : {off_t(0), off_t(100)}) {
        int fd = open(dir.file("in").c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(lseek(fd, start, SEEK_SET), start);
        Redirect r(0, fd);
        FileHandle* h = nullptr;
        ASSERT_EQ(FileOpenRead(" ", &h), 0);
        // From a non-zero position the stream starts where standard input stood.
        EXPECT_EQ(FileSize(h), int64_t(300 - start));
        uint8_t b[4];
        EXPECT_EQ(FileRead(b, 1, 4, h), 4u);
        EXPECT_EQ(b[0], data[size_t(start)]);
        EXPECT_EQ(FileClose(h), 0);
    }
}

TEST(StandardStreams, PipedOutputCanBePatched) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    int readEnd = p[0];
    {
        Redirect r(1, p[1]);
        FileHandle* h = nullptr;
        ASSERT_EQ(FileOpenWrite(" ", &h), 0);
        EXPECT_EQ(WriteBe32(h, 0), 1);
        std::vector<uint8_t> body = fixtures::Pattern(1000, 9);
        EXPECT_EQ(FileWrite(body.data(), 1, 1000, h), 1000u);
        EXPECT_EQ(FileSeek(h, 0, 0), 0);        // patch the "header"
        EXPECT_EQ(WriteBe32(h, 1000), 1);
        EXPECT_EQ(FileSeek(h, 0, 2), 0);        // back to the end before closing
        EXPECT_EQ(FileClose(h), 0);
    }
    std::vector<uint8_t> got = Drain(readEnd);
    close(readEnd);
    ASSERT_EQ(got.size(), 1004u);
    EXPECT_EQ(got[3], 0xE8);
    EXPECT_EQ(got[2], 0x03);
    std::vector<uint8_t> body = fixtures::Pattern(1000, 9);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), got.begin() + 4));
}

TEST(StandardStreams, OutputToFiles) {
    TempDir dir;
    // Plain redirection: written in place.
    {
        int fd = open(dir.file("o").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        Redirect r(1, fd);
        FileHandle* h = nullptr;
        ASSERT_EQ(FileOpenWrite(" ", &h), 0);
        EXPECT_EQ(WriteLe16(h, 0x4241), 1);
        EXPECT_EQ(FileTell(h), 2);
        EXPECT_EQ(FileClose(h), 0);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("o")), (std::vector<uint8_t>{0x41, 0x42}));
    // Appending: the output goes after what is there, patched correctly.
    {
        int fd = open(dir.file("o").c_str(), O_WRONLY | O_APPEND);
        Redirect r(1, fd);
        FileHandle* h = nullptr;
        ASSERT_EQ(FileOpenWrite(" ", &h), 0);
        EXPECT_EQ(FileTell(h), 0);
        EXPECT_EQ(WriteBe16(h, 0), 1);
        EXPECT_EQ(WriteBe16(h, 0x4344), 1);
        EXPECT_EQ(FileSeek(h, 0, 0), 0);
        EXPECT_EQ(WriteBe16(h, 0x4546), 1);
        EXPECT_EQ(FileSeek(h, 0, 2), 0);
        EXPECT_EQ(FileClose(h), 0);
    }
    EXPECT_EQ(ReadFileBytes(dir.file("o")), (std::vector<uint8_t>{0x41, 0x42, 0x45, 0x46, 0x43, 0x44}));
}

}  // namespace
