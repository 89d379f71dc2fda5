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
    std::string tmpl = (std::filesystem::temp_directory_path() / "t25test.XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        std::abort();
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

static std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

RunResult Run(const std::string& commandLine, const std::string& cwd) {
    TempDir capture;
    std::string outPath = capture.file("out");
    std::string errPath = capture.file("err");
    std::string cmd;
    if (!cwd.empty()) {
        cmd = "cd '" + cwd + "' && ";
    }
    cmd += "( " + commandLine + " ) >'" + outPath + "' 2>'" + errPath + "' </dev/null";
    int status = std::system(cmd.c_str());
    RunResult r;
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
    if (!std::filesystem::exists(a, ea) || !std::filesystem::exists(b, eb)) {
        return false;
    }
    return Slurp(a) == Slurp(b);
}

}  // namespace testsupport
