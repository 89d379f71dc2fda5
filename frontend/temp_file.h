// Temporary files of a run, each created exclusively under a fresh name: an
// existing file or link of the chosen name is never opened, followed or
// reused; another name is tried instead.
//   Create        a private file in the current directory,
//                 "<program>-<unique>.$$$" ("tessaro25-..." or
//                 "tessaro25sp-..."), created empty and closed;
//   CreateBeside  a file in the folder of a target file,
//                 ".<target name>.<unique>.<program>-part", into which an
//                 output is written before it is renamed over the target.
// The owner removes the file when it goes out of scope or calls Remove, or
// hands it over with Release (after renaming it); files still present when
// the program exits (std::exit from a fatal stream error) or is ended by
// SIGINT/SIGTERM are removed then.
#pragma once

#include <cstdint>
#include <string>

#include "audio/file_owner.h"

namespace frontend {

class TempFile {
public:
    TempFile() = default;
    ~TempFile() { Remove(); }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // Creates a new empty file; false when no unique name could be created.
    bool Create();
    // Creates a new file in the folder of `target`. With `handle`, the file
    // stays open for writing there (FileOpenWriteWith with `writeFlags`);
    // otherwise it is closed empty. False when it cannot be created.
    bool CreateBeside(const std::string& target, uint32_t writeFlags, OwnedFile* handle);
    // Removes the file (again a no-op once removed).
    void Remove();
    // Forgets the file without removing it (it was renamed away).
    void Release();

    bool IsCreated() const { return !name_.empty(); }
    const std::string& Name() const { return name_; }

private:
    // Tries fresh names `prefix` + unique + `suffix` until one is created.
    bool CreateNamed(const std::string& prefix, const std::string& suffix, uint32_t writeFlags,
                     OwnedFile* handle);

    std::string name_;
};

}  // namespace frontend
