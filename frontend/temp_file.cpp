#include "frontend/temp_file.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "frontend/help_text.h"

namespace frontend {

namespace {

// Names of the temporary files that exist right now, kept in fixed storage
// so that the exit and signal paths can remove them: a coding tool that
// meets a fatal stream error ends the program with std::exit, and an
// interrupt ends it without unwinding.
constexpr int kMaxLiveFiles = 4;
constexpr size_t kNameCapacity = 64;
char g_liveNames[kMaxLiveFiles][kNameCapacity];
bool g_cleanupInstalled = false;

void RemoveLiveFiles() {
    for (auto& name : g_liveNames) {
        if (name[0] != '\0') {
            std::remove(name);
            name[0] = '\0';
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

bool Register(const std::string& name) {
    for (auto& slot : g_liveNames) {
        if (slot[0] == '\0') {
            std::memcpy(slot, name.c_str(), name.size() + 1);
            return true;
        }
    }
    return false;
}

void Unregister(const std::string& name) {
    for (auto& slot : g_liveNames) {
        if (name == slot) {
            slot[0] = '\0';
        }
    }
}

}  // namespace

bool TempFile::Create() {
    Remove();
    InstallCleanup();
    std::random_device entropy;
    std::mt19937_64 generator((static_cast<uint64_t>(entropy()) << 32) ^ entropy());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char unique[32];
        std::snprintf(unique, sizeof unique, "-%012llx",
                      static_cast<unsigned long long>(generator() & 0xFFFFFFFFFFFFull));
        const std::string candidate = std::string(ProgramName()) + unique + ".$$$";
        if (candidate.size() >= kNameCapacity) {
            return false;
        }
        // "x": fail when the name exists (also as a dangling link).
        std::FILE* file = std::fopen(candidate.c_str(), "wbx");
        if (file != nullptr) {
            std::fclose(file);
            if (!Register(candidate)) {
                std::remove(candidate.c_str());
                return false;
            }
            name_ = candidate;
            return true;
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

}  // namespace frontend
