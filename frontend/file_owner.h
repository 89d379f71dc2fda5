// Ownership of a FileHandle until it is handed to the encoder or decoder.
#pragma once

#include <memory>

#include "audio/file_handle.h"

namespace frontend {

struct FileHandleCloser {
    void operator()(FileHandle* handle) const { FileClose(handle); }
};
using OwnedFile = std::unique_ptr<FileHandle, FileHandleCloser>;

// Opens `name` for reading (" " = stdin); empty on failure.
OwnedFile OpenForReading(const std::string& name);
// Opens `name` for writing (" " = stdout); empty on failure.
OwnedFile OpenForWriting(const std::string& name);

}  // namespace frontend
