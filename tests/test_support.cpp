/*
 * Runs programs through the shell and gives tests scratch directories and whole-file access. Run
 * captures both output streams in a TempDir of its own and loads them before that directory is
 * removed. Byte reads, comparisons and captured output all go through one binary reader, which
 * yields an empty string for a file it cannot open.
 */
#include "test_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy, not the string itself.
    std::string tmpl = (std::filesystem::temp_directory_path() / "t25test.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::abort();
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult Run(const std::string& commandLine, const std::string& cwd) {
    // The capture files live outside cwd, so a test that lists its own directory does not find
    // them there.
    TempDir capture;
    std::string outPath = capture.file("out");
    std::string errPath = capture.file("err");
    std::string cmd;
    if (!cwd.empty()) {
        cmd = "cd '" + cwd + "' && ";
    }
    // The parentheses make the redirections cover the whole command line, even one with several
    // commands. Input from /dev/null means a program that reads it sees end of file at once. Paths
    // stand in single quotes and so must not contain one.
    cmd += "( " + commandLine + " ) >'" + outPath + "' 2>'" + errPath + "' </dev/null";
    int status = std::system(cmd.c_str());
    RunResult r;
    // When the shell cannot be started or is ended by a signal, exitCode keeps its -1.
    if (status != -1 && WIFEXITED(status)) {
        r.exitCode = WEXITSTATUS(status);
    }
    r.out = Slurp(outPath);
    r.err = Slurp(errPath);
    return r;
}

std::string Tessaro25() { return TESSARO25_BIN; }
std::string Tessaro25sp() { return TESSARO25SP_BIN; }
std::string SourceDir() { return TESSARO_SOURCE_DIR; }

bool HaveTool(const std::string& name) {
    std::string cmd = "command -v '" + name + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::string s = Slurp(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FilesEqual(const std::string& a, const std::string& b) {
    std::error_code ea, eb;
    // Without this check two missing files would both read as empty and count as equal.
    if (!std::filesystem::exists(a, ea) || !std::filesystem::exists(b, eb)) {
        return false;
    }
    return Slurp(a) == Slurp(b);
}

// Zeroes the creation and modification times of every 'mvhd', 'tkhd' and
// 'mdhd' box, walking the box tree from the top.
void MaskMp4Times(std::vector<uint8_t>& b, size_t begin, size_t end) {
    size_t pos = begin;
    while (pos + 8 <= end) {
        uint64_t size = uint64_t(b[pos]) << 24 | uint64_t(b[pos + 1]) << 16 | uint64_t(b[pos + 2]) << 8 | b[pos + 3];
        const std::string type(b.begin() + long(pos) + 4, b.begin() + long(pos) + 8);
        size_t header = 8;
        // A 32-bit size of 1 means the real size follows the type in 64 bits, making the header 16
        // bytes; 0 means the box runs to the end of the range.
        if (size == 1 && pos + 16 <= end) {
            size = 0;
            for (int i = 0; i < 8; ++i) size = size << 8 | b[pos + 8 + size_t(i)];
            header = 16;
        } else if (size == 0) {
            size = end - pos;
        }
        // A size smaller than its header would keep the loop from moving past the box, so a
        // malformed size ends the walk at this level.
        if (size < header || pos + size > end) return;
        const size_t body = pos + header;
        if (type == "mvhd" || type == "tkhd" || type == "mdhd") {
            // Version 1 boxes hold 8-byte times, others 4-byte ones. The two times follow 4 bytes
            // of version and flags, so 16 or 8 bytes are cleared.
            const size_t width = b[body] == 1 ? 8 : 4;
            for (size_t i = 0; i < 2 * width && body + 4 + i < end; ++i) b[body + 4 + i] = 0;
        } else if (type == "moov" || type == "trak" || type == "mdia") {
            // Only these containers lead to the three time boxes; others are stepped over whole.
            MaskMp4Times(b, body, pos + size);
        }
        pos += size;
    }
}

}  // namespace testsupport
