// The codec's C-style file layer: a heap handle opened either for reading or
// for writing, block reads and writes counted in items, seek and tell with
// 64-bit positions, and fixed-width integer readers and writers in both byte
// orders. All file access of the codec goes through it.
//
// Contract
// - A null handle is accepted everywhere and makes the operation fail
//   (0 items, -1, or nothing, as stated per function).
// - The name " " (one blank, kStdStreamName) is standard input
//   (FileOpenRead) or standard output (FileOpenWrite), binary; non-seekable
//   standard streams and outputs are spooled through a private temporary
//   file unless opened for sequential writing (see audio/byte_stream.h).
// - Nothing here prints. Short reads and writes show only in the counts; the
//   integer readers treat bytes a short read did not deliver as zero.
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/byte_stream.h"

// The name FileOpenRead takes for standard input and FileOpenWrite for
// standard output.
inline constexpr const char* kStdStreamName = " ";

struct FileHandle {
    NAlsImf::CFileReader reader;   // used when opened for reading
    NAlsImf::CFileWriter writer;   // used when opened for writing
    uint8_t forWriting = 0;        // 0 = reading, 1 = writing
};

// 0 and *handle on success; -1 when name is null or empty or handle is null;
// -2 when the handle cannot be allocated; -3 when the file cannot be opened.
int FileOpenRead(const char* name, FileHandle** handle);
// As FileOpenRead; the file is created or truncated.
int FileOpenWrite(const char* name, FileHandle** handle);
// FileOpenWrite with CFileWriter open flags (byte_stream.h): OPEN_CREATE_NEW
// fails with -3 when the name exists; OPEN_SEQUENTIAL writes standard output,
// devices and pipes directly, for a caller that never seeks.
int FileOpenWriteWith(const char* name, uint32_t openFlags, FileHandle** handle);
// A handle over an open stdio stream (Adopt of byte_stream.h), which the
// handle then owns: FileClose closes it. 0 and *handle on success; -1 for a
// null stream or handle, -2 when the handle cannot be allocated (the stream
// is left open then).
int FileAdoptRead(std::FILE* file, FileHandle** handle);
int FileAdoptWrite(std::FILE* file, FileHandle** handle);
// Closes the stream and frees the handle. 0 on success, -1 for a null
// handle, -3 when closing the file failed (flush, truncate or close; the
// handle is freed all the same).
int FileClose(FileHandle* handle);
// Hands what a handle opened for writing has gathered to the system. 0 on
// success (and for a handle opened for reading), -1 for a null handle or
// when the system refuses the bytes.
int FileFlush(FileHandle* handle);

// Number of whole items read (bytes read / size). 0 for a null handle, a
// handle opened for writing, or size or count 0. When size * count does not
// fit in 32 bits, 0xFFFFFFFF bytes are requested.
uint32_t FileRead(void* buffer, uint32_t size, uint32_t count, FileHandle* handle);
// Number of whole items written; 0 for a null handle, a handle opened for
// reading, or size or count 0.
uint32_t FileWrite(const void* buffer, uint32_t size, uint32_t count, FileHandle* handle);
// origin 0 start, 1 current, 2 end. 0 on success, -1 on failure or null.
int FileSeek(FileHandle* handle, int64_t offset, int origin);
// Current position, -1 for a null handle or failure.
int64_t FileTell(FileHandle* handle);
// Seeks to position 0; nothing for a null handle.
void FileRewind(FileHandle* handle);
// Length of the file in bytes (the position is left unchanged); -1 for a
// null handle or failure.
int64_t FileSize(FileHandle* handle);

uint16_t ReadLe16(FileHandle* handle);
uint16_t ReadBe16(FileHandle* handle);
uint32_t ReadLe32(FileHandle* handle);
uint32_t ReadBe32(FileHandle* handle);
uint64_t ReadLe64(FileHandle* handle);
uint64_t ReadBe64(FileHandle* handle);

// Each writes the low 16, 32 or 64 bits of value in the given order and
// returns the FileWrite item count (1 on success, 0 on failure).
int WriteLe16(FileHandle* handle, uint32_t value);
int WriteBe16(FileHandle* handle, uint32_t value);
int WriteLe32(FileHandle* handle, uint32_t value);
int WriteBe32(FileHandle* handle, uint32_t value);
int WriteLe64(FileHandle* handle, uint64_t value);
int WriteBe64(FileHandle* handle, uint64_t value);

// The 80-bit IEEE extended sample rate of an AIFF COMM chunk as an unsigned
// integer, rounded half up; exact for every integer rate 1..2^32-1. A
// negative value or an exponent outside 0x3FFF..0x401E (no rate of 1 Hz or
// more that fits in 32 bits) gives 0.
uint32_t ReadExtendedRate(const uint8_t bytes[10]);
