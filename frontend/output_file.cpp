/*
 * Decides for each output whether bytes go straight to the named file or into a temporary file
 * beside it that later takes its place. Open and Reserve both go through Prepare, which records
 * the target, permission bits and times; Commit applies these and renames. The caller must have
 * finished writing before Commit, because a later write would change the modification time again.
 */
#include "frontend/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "audio/byte_stream.h"
#include "frontend/arguments.h"

namespace frontend {

namespace {

constexpr mode_t kPermissionBits = 0777;

// The resolved path of a symbolic link, empty when it leads nowhere.
std::string ResolvedLink(const std::string& name) {
    // realpath allocates its result with malloc when given a null buffer, so it has to be released
    // with free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(name.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

}  // namespace

bool OutputFile::Open(const std::string& name, const std::string& inputName, bool sequential, OwnedFile& handle) {
    const uint32_t flags = sequential ? uint32_t{NAlsImf::CFileWriter::OPEN_SEQUENTIAL} : 0u;
    return Prepare(name, inputName, flags, &handle);
}

bool OutputFile::Reserve(const std::string& name, const std::string& inputName) {
    return Prepare(name, inputName, 0, nullptr);
}

bool OutputFile::Prepare(const std::string& name, const std::string& inputName, uint32_t writeFlags,
                         OwnedFile* handle) {
    // Drops the temporary file of an earlier call, so one object can be prepared again.
    temp_.Remove();
    name_ = name;
    target_ = name;
    haveMode_ = false;
    haveTimes_ = false;
    struct stat st;
    if (inputName != kStdStreamName && ::stat(inputName.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        haveMode_ = true;
        mode_ = st.st_mode & kPermissionBits;
        haveTimes_ = true;
        times_[0] = st.st_atim;
        times_[1] = st.st_mtim;
    }

    bool direct = name == kStdStreamName;
    // lstat looks at the link itself; stat would follow it and hide that the target needs
    // resolving.
    if (!direct && ::lstat(name.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            target_ = ResolvedLink(name);
        }
        if (target_.empty() || ::stat(target_.c_str(), &st) != 0) {
            direct = true;   // a dangling link: written through, as any writer would
            target_ = name;
        } else if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && ::access(target_.c_str(), W_OK) != 0)) {
            // Renaming needs write permission on the folder only, so without this test a read-only
            // file would be replaced.
            return false;   // what could not be opened for writing is not replaced either
        } else if (!S_ISREG(st.st_mode)) {
            direct = true;
        } else if (!haveMode_) {
            haveMode_ = true;
            mode_ = st.st_mode & kPermissionBits;
        }
    }
    if (direct) {
        haveTimes_ = false;
        // Reserve passes no handle: its writer opens the file itself, so nothing is opened here.
        if (handle == nullptr) {
            return true;
        }
        FileHandle* file = nullptr;
        if (FileOpenWriteWith(name.c_str(), writeFlags, &file) != 0) {
            return false;
        }
        handle->reset(file);
        return true;
    }
    if (!temp_.CreateBeside(target_, writeFlags, handle)) {
        return false;
    }
    // Never more open than the final file, except that the owner may write
    // (the MP4 conversion opens the reserved file again by name).
    if (haveMode_) {
        ::chmod(temp_.Name().c_str(), mode_ | S_IWUSR);
    }
    return true;
}

bool OutputFile::Commit() {
    if (!temp_.IsCreated()) {
        return true;
    }
    // Mode and times are set before the rename, so the file never appears under its final name
    // without them.
    const std::string& written = temp_.Name();
    if (haveMode_) {
        ::chmod(written.c_str(), mode_);
    }
    if (haveTimes_) {
        ::utimensat(AT_FDCWD, written.c_str(), times_, 0);
    }
    if (std::rename(written.c_str(), target_.c_str()) != 0) {
        temp_.Remove();
        return false;
    }
    temp_.Release();
    return true;
}

std::string CommitFailureMessage(const std::string& outputName) {
    return "\nERROR: Unable to move the new file into place as " + outputName + "!\n";
}

}  // namespace frontend
