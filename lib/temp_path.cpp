/*
 * Creates uniquely named files, then renames them into place or deletes them. name_ is the only
 * state: while it is set, the object owns that file and Remove will unlink it; empty means nothing
 * is owned.
 */
#include "lib/temp_path.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace tessaro_lib {

bool TempPath::Create(std::string pattern, int suffixLength) {
    Remove();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    // mkstemps replaces the X characters in place, so it needs a writable, terminated buffer.
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), suffixLength);
    if (fd < 0) {
        return false;
    }
    // Only the name is kept; users open the file again by name.
    close(fd);
    name_ = buffer.data();
    return true;
}

bool TempPath::CreateBeside(const std::string& target) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string suffix = ".tessaro-part";
    // "out/a.als" gives "out/.a.als.XXXXXX.tessaro-part".
    return Create(folder + "." + base + ".XXXXXX" + suffix, static_cast<int>(suffix.size()));
}

bool TempPath::CreateScratch(const char* suffix) {
    const char* dir = getenv("TMPDIR");
    std::string folder = dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
    if (folder.back() != '/') {
        folder += '/';
    }
    const std::string tail = suffix != nullptr ? suffix : "";
    return Create(folder + "tessaro-XXXXXX" + tail, static_cast<int>(tail.size()));
}

bool TempPath::CommitTo(const std::string& target) {
    if (name_.empty()) {
        return false;
    }
    // The umask can be read only by setting it, so it is put back at once. With 022 the file gets
    // 0644.
    const mode_t mask = umask(0);
    umask(mask);
    if (chmod(name_.c_str(), 0666 & ~mask) != 0 || std::rename(name_.c_str(), target.c_str()) != 0) {
        return false;
    }
    // Gives up ownership, so the destructor leaves the renamed file alone.
    name_.clear();
    return true;
}

void TempPath::Remove() {
    if (!name_.empty()) {
        unlink(name_.c_str());
        name_.clear();
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa;
    struct stat sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace tessaro_lib
