// Ownership of a FileHandle (file_handle.h) until it is handed on, for
// instance to the encoder or the decoder, which then close it themselves.
#pragma once

#include <memory>
#include <string>

#include "audio/file_handle.h"

struct FileHandleCloser {
    void operator()(FileHandle* handle) const { FileClose(handle); }
};
using OwnedFile = std::unique_ptr<FileHandle, FileHandleCloser>;

// Opens `name` for reading (kStdStreamName = stdin); empty on failure.
OwnedFile OpenForReading(const std::string& name);
// Opens `name` for writing (kStdStreamName = stdout); empty on failure.
OwnedFile OpenForWriting(const std::string& name);
