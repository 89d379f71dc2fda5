/*
 * Turns the status codes of the open calls into ownership: any failure yields an empty OwnedFile,
 * and the specific code is dropped.
 */
#include "audio/file_owner.h"

OwnedFile OpenForReading(const std::string& name) {
    FileHandle* handle = nullptr;
    if (FileOpenRead(name.c_str(), &handle) != 0) {
        return OwnedFile();
    }
    return OwnedFile(handle);
}

OwnedFile OpenForWriting(const std::string& name) {
    FileHandle* handle = nullptr;
    if (FileOpenWrite(name.c_str(), &handle) != 0) {
        return OwnedFile();
    }
    return OwnedFile(handle);
}
