// Where a run writes its output file (compression: the ALS stream or the MP4
// file; decompression: the audio file), so that a failed, interrupted or
// concurrent run never leaves a broken file under the output name.
//
// - Standard output (" ") and an existing file that is not a regular file (a
//   device such as /dev/null, a named pipe) are written directly.
// - Any other output is written into a new temporary file in the output's
//   own folder (TempFile::CreateBeside, created exclusively), and Commit
//   renames it over the output name once the run has succeeded. Until then
//   an older file of that name stays untouched; Discard, the destructor, a
//   fatal exit and SIGINT/SIGTERM remove the temporary file. An output that
//   is a symbolic link to a regular file is resolved: the file it points to
//   is replaced, the link stays. A file that this process may not write is
//   not replaced (as opening it for writing would fail).
// - A regular-file input gives the new file its permission bits and, at
//   Commit, its access and modification times. Otherwise a replaced file
//   keeps its permission bits, and a new one gets the usual ones.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "audio/file_owner.h"
#include "frontend/temp_file.h"

namespace frontend {

class OutputFile {
public:
    // Opens `name` for the encoder or decoder into `handle`; `sequential`
    // for a caller that never seeks (devices and pipes are then not
    // spooled). False when the output cannot be opened.
    bool Open(const std::string& name, const std::string& inputName, bool sequential, OwnedFile& handle);
    // Prepares `name` for a writer that opens the file by name itself (the
    // MP4 conversion); WriteName() is the name it must write to.
    bool Reserve(const std::string& name, const std::string& inputName);

    // The file the bytes go to: the temporary file, or the output itself.
    const std::string& WriteName() const { return temp_.IsCreated() ? temp_.Name() : name_; }

    // Moves the finished output into place under its name. False when that
    // fails (the temporary file is then removed).
    bool Commit();
    // Removes the temporary file; a direct output is left as written.
    void Discard() { temp_.Remove(); }

private:
    bool Prepare(const std::string& name, const std::string& inputName, uint32_t writeFlags, OwnedFile* handle);

    std::string name_;     // the output as named
    std::string target_;   // the file that is replaced (a link's target)
    TempFile temp_;
    bool haveMode_ = false;
    mode_t mode_ = 0;      // permission bits for the new file
    bool haveTimes_ = false;
    struct timespec times_[2] = {};   // the input's access and modification times
};

// "\nERROR: Unable to move the new file into place as %s!\n": Commit failed.
std::string CommitFailureMessage(const std::string& outputName);

}  // namespace frontend
