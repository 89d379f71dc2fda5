// Helpers shared by the test programs: scratch directories, running the built
// programs, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// A fresh directory under the system's temporary directory, removed with its
// contents when the object goes out of scope.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int exitCode = -1;   // the program's exit code, or -1 when it did not exit normally
    std::string out;     // everything written to standard output
    std::string err;     // everything written to standard error
};

// Runs a shell command line (sh -c) with its working directory set to `cwd`
// (empty: the current one), capturing both output streams.
RunResult Run(const std::string& commandLine, const std::string& cwd = "");

// Paths of the built programs and of the source tree.
std::string Tessaro25();
std::string Tessaro25sp();
std::string SourceDir();

// True when the named command is on PATH.
bool HaveTool(const std::string& name);

std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Zeroes the creation and modification times of every 'mvhd', 'tkhd' and
// 'mdhd' box of the MP4 bytes b[begin, end): files written in different
// seconds then compare equal.
void MaskMp4Times(std::vector<uint8_t>& b, size_t begin, size_t end);
bool FilesEqual(const std::string& a, const std::string& b);

}  // namespace testsupport
