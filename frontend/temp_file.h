// Private temporary files in the current directory, named
// "<program><unique>.$$$" ("tessaro25..." or "tessaro25sp...").
//
// The file is created exclusively: an existing file or link of the chosen
// name is never opened, followed or reused; another name is tried instead.
// The owner removes the file when it goes out of scope; files still present
// when the program exits (std::exit from a fatal stream error) or is ended by
// SIGINT/SIGTERM are removed then.
#pragma once

#include <string>

namespace frontend {

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates a new empty file; false when no unique name could be created.
    bool Create();
    // Removes the file (again a no-op once removed).
    void Remove();

    bool IsCreated() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

}  // namespace frontend
