// Files the library writes under a temporary name: an output written beside
// its final name and moved into place on success, and private scratch files
// (the collected samples of an encoder, the bare stream inside an MP4 run).
// A TempPath that is not committed removes its file when it goes.
#pragma once

#include <string>

namespace tessaro_lib {

class TempPath {
public:
    TempPath() = default;
    TempPath(const TempPath&) = delete;
    TempPath& operator=(const TempPath&) = delete;
    ~TempPath() { Remove(); }

    // Creates a new empty file ".<name>.XXXXXX.tessaro-part" in the folder of
    // `target`. False when it cannot be created.
    bool CreateBeside(const std::string& target);
    // Creates a new empty file "tessaro-XXXXXX<suffix>" in the system's
    // temporary folder ($TMPDIR, else /tmp).
    bool CreateScratch(const char* suffix);
    const std::string& Name() const { return name_; }
    // Gives the file the permissions of a new file (0666 less the umask) and
    // renames it to `target`; the file is then no longer removed.
    bool CommitTo(const std::string& target);
    void Remove();

private:
    bool Create(std::string pattern, int suffixLength);
    std::string name_;
};

// True when both names denote the same existing file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace tessaro_lib
