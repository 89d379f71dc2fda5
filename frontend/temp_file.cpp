#include "frontend/temp_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "audio/byte_stream.h"
#include "frontend/help_text.h"

namespace frontend {

namespace {

// Names of the temporary files that exist right now, kept in fixed storage
// so that the exit and signal paths can remove them: a fatal stream error
// of a coding tool makes the front end end the program with std::exit, and
// an interrupt ends it without unwinding. A slot counts only once its name is
// complete (`g_live`), so a signal during registration sees no half name.
constexpr int kMaxLiveFiles = 6;
constexpr size_t kNameCapacity = 4096 + 64;
char g_liveNames[kMaxLiveFiles][kNameCapacity];
volatile std::sig_atomic_t g_live[kMaxLiveFiles];
bool g_cleanupInstalled = false;

void RemoveLiveFiles() {
    for (int i = 0; i < kMaxLiveFiles; ++i) {
        if (g_live[i] != 0) {
            g_live[i] = 0;
            ::unlink(g_liveNames[i]);   // async-signal-safe
        }
    }
}

extern "C" void RemoveLiveFilesAtExit() { RemoveLiveFiles(); }

extern "C" void RemoveLiveFilesOnSignal(int signal) {
    RemoveLiveFiles();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallCleanup() {
    if (!g_cleanupInstalled) {
        g_cleanupInstalled = true;
        std::atexit(RemoveLiveFilesAtExit);
        for (int signal : {SIGINT, SIGTERM}) {
            if (std::signal(signal, RemoveLiveFilesOnSignal) == SIG_IGN) {
                std::signal(signal, SIG_IGN);   // keep an inherited "ignore"
            }
        }
    }
}

int FreeSlot() {
    for (int i = 0; i < kMaxLiveFiles; ++i) {
        if (g_live[i] == 0) {
            return i;
        }
    }
    return -1;
}

void Register(int slot, const std::string& name) {
    std::memcpy(g_liveNames[slot], name.c_str(), name.size() + 1);
    g_live[slot] = 1;
}

void Unregister(const std::string& name) {
    for (int i = 0; i < kMaxLiveFiles; ++i) {
        if (g_live[i] != 0 && name == g_liveNames[i]) {
            g_live[i] = 0;
        }
    }
}

// The folder part of `path` with its trailing '/' ("" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The last path component, cut so that the temporary name stays within the
// usual 255-byte limit of a file name.
std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    constexpr size_t kMaxBase = 200;
    if (base.size() > kMaxBase) {
        base.resize(kMaxBase);
    }
    return base;
}

}  // namespace

bool TempFile::Create() {
    return CreateNamed(std::string(ProgramName()) + "-", ".$$$", 0, nullptr);
}

bool TempFile::CreateBeside(const std::string& target, uint32_t writeFlags, OwnedFile* handle) {
    return CreateNamed(FolderOf(target) + "." + BaseOf(target) + ".",
                       std::string(".") + ProgramName() + "-part", writeFlags, handle);
}

bool TempFile::CreateNamed(const std::string& prefix, const std::string& suffix, uint32_t writeFlags,
                           OwnedFile* handle) {
    Remove();
    InstallCleanup();
    const int slot = FreeSlot();
    if (slot < 0) {
        return false;
    }
    std::random_device entropy;
    std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[16];
        std::snprintf(unique, sizeof unique, "%012llx",
                      static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
        const std::string candidate = prefix + unique + suffix;
        if (candidate.size() >= kNameCapacity) {
            return false;
        }
        FileHandle* file = nullptr;
        if (FileOpenWriteWith(candidate.c_str(), writeFlags | NAlsImf::CFileWriter::OPEN_CREATE_NEW, &file) == 0) {
            Register(slot, candidate);
            name_ = candidate;
            if (handle != nullptr) {
                handle->reset(file);
            } else if (FileClose(file) != 0) {
                Remove();
                return false;
            }
            return true;
        }
        // Another name only helps when this one was taken.
        struct stat st;
        if (::lstat(candidate.c_str(), &st) != 0) {
            return false;
        }
    }
    return false;
}

void TempFile::Remove() {
    if (!name_.empty()) {
        std::remove(name_.c_str());
        Unregister(name_);
        name_.clear();
    }
}

void TempFile::Release() {
    if (!name_.empty()) {
        Unregister(name_);
        name_.clear();
    }
}

}  // namespace frontend
