// Byte streams over files: every byte the system reads or writes passes
// through these classes (directly in the MP4 library, through the FileHandle
// layer of file_handle.h everywhere else).
//
// Contract
// - Every stream carries `lastError`: 0 until an operation fails, then the
//   code of that failure (the StreamStatus values 1..11 below). Operations
//   report success as a bool, a byte count, or a position (-1 for failure).
//   No operation prints and none lets an exception out.
// - Positions are 64-bit. A reader or writer opened with a non-zero base
//   offset reports and accepts (origin 0) positions relative to that offset.
// - The file name " " (one blank) is the process's standard input (reader)
//   or standard output (writer), in binary mode. When the standard stream is
//   not a regular file positioned at byte 0 (a pipe, a terminal, a file
//   opened for appending), the stream works on a private temporary file
//   instead, created exclusively and unlinked at once, so it disappears on
//   every exit path: the reader copies all of standard input into it when it
//   opens, the writer copies it to standard output when it closes. Seeks,
//   tells and sizes then behave as on an ordinary file.
// - A writer whose named target is not a regular file (a device such as
//   /dev/null, a named pipe) is spooled the same way, unless it is opened
//   with OPEN_SEQUENTIAL: a caller that only appends writes such targets,
//   and standard output, directly.
// - Closing a writer truncates only regular files: a device or a pipe has no
//   length to cut.
// - A writer gathers the bytes for a file it opens itself in a buffer of
//   kWriteBufferBytes and hands them to the system when it is full and on
//   close, so a failing write of the system shows at a later Write or at
//   Close (as with any buffered stream).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace NAlsImf {

// lastError codes shared by the streams and the rest of the MP4 library.
enum StreamStatus : uint32_t {
    ST_OK = 0,
    ST_OUT_OF_MEMORY = 1,    // out of memory
    ST_OPEN_FAILED = 2,      // a file could not be opened
    ST_CLOSE_FAILED = 3,     // closing, flushing or truncating a file failed
    ST_READ_FAILED = 4,      // a read returned fewer bytes than asked / a value could not be read
    ST_WRITE_FAILED = 5,     // a write wrote fewer bytes than asked
    ST_SEEK_FAILED = 6,      // a seek failed or did not land on the asked position
    ST_TELL_FAILED = 7,      // the current position could not be obtained
    ST_WRITE_ON_READER = 8,  // write called on a reading stream
    ST_READ_ON_WRITER = 9,   // read called on a writing stream
    ST_NOT_OPEN = 10,        // the stream is not open
    ST_ALREADY_OPEN = 11,    // the stream is already open
};

// Seek origins.
enum SeekOrigin : int { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Stores `value` big-endian into buffer[0..3].
void StoreU32BE(uint8_t* buffer, uint32_t value);

class CBaseStream {
public:
    CBaseStream() = default;
    CBaseStream(const CBaseStream&) = delete;
    CBaseStream& operator=(const CBaseStream&) = delete;
    virtual ~CBaseStream() = default;

    // Reads up to `count` bytes; returns the number read (fewer than asked
    // also sets ST_READ_FAILED).
    virtual uint32_t Read(void* buffer, uint32_t count) = 0;
    // Writes `count` bytes; returns the number written (fewer: ST_WRITE_FAILED).
    virtual uint32_t Write(const void* buffer, uint32_t count) = 0;
    // Current position, or -1.
    virtual int64_t Tell() = 0;
    // origin 0 = from the start (base offset), 1 = from the current position,
    // 2 = from the end of the file. False on failure.
    virtual bool Seek(int64_t offset, int origin) = 0;

    // Big-endian helpers: each reads or writes exactly 2, 4 or 8 bytes and
    // fails (false, ST_READ_FAILED / ST_WRITE_FAILED) otherwise. A failed
    // read leaves `value` at 0.
    bool ReadU16(uint16_t& value);
    bool ReadU32(uint32_t& value);
    bool ReadU64(uint64_t& value);
    bool WriteU16(uint16_t value);
    bool WriteU32(uint32_t value);
    bool WriteU64(uint64_t value);

    uint32_t lastError = ST_OK;

protected:
    void Fail(uint32_t code) { lastError = code; }
};

// Shared machinery of the two file streams (not used on its own).
class CFileStreamBase : public CBaseStream {
public:
    ~CFileStreamBase() override;
    int64_t Tell() override;
    bool Seek(int64_t offset, int origin) override;
    bool IsOpen() const { return file_ != nullptr; }

    int64_t baseOffset = 0;

protected:
    // Takes `file` as the owned stream at base offset 0 (Adopt of the reader
    // and the writer); codes 11 and 2.
    bool AdoptFile(std::FILE* file);
    // Positions the freshly opened file at baseOffset (closing it on failure).
    bool ApplyBaseOffset(int64_t offset);
    // Closes the FILE (not the process's standard streams); false on failure.
    bool CloseFile();

    std::FILE* file_ = nullptr;
    bool ownsFile_ = false;   // false for standard input/output used directly
};

class CFileReader : public CFileStreamBase {
public:
    CFileReader() = default;
    ~CFileReader() override;

    // Opens `fileName` ("rb"; " " = standard input). Codes: 11 already open,
    // 2 cannot open, 6 the base offset cannot be reached.
    bool Open(const char* fileName, int64_t baseOffset = 0);
    // Takes an open stdio stream (a stream of the caller's own making, such
    // as one over callbacks) positioned at its start; the reader closes it.
    // Code 11 when already open, 2 for a null stream.
    bool Adopt(std::FILE* file);
    // Closes the file (3 on failure) and forgets the base offset; closing a
    // closed reader succeeds.
    bool Close();

    // At the end of the file the end-of-file state is cleared and the
    // position stays at the end, so a following read returns 0.
    uint32_t Read(void* buffer, uint32_t count) override;
    // Always fails with ST_WRITE_ON_READER and returns 0.
    uint32_t Write(const void* buffer, uint32_t count) override;
};

class CFileWriter : public CFileStreamBase {
public:
    enum : uint32_t {
        OPEN_UPDATE = 1,       // open an existing file for update ("r+b") when it exists
        OPEN_NO_TRUNCATE = 2,  // do not truncate at the current position on close
        OPEN_CREATE_NEW = 4,   // create a new file; fail when the name exists (also as a link)
        OPEN_SEQUENTIAL = 8,   // the caller never seeks: a non-regular target is written directly
    };

    CFileWriter() = default;
    ~CFileWriter() override;

    // Opens `fileName` for writing (" " = standard output). With
    // OPEN_CREATE_NEW the file must not exist yet ("wbx"); with OPEN_UPDATE
    // an existing file is opened for update; otherwise (or when that fails)
    // the file is created or truncated ("wb"). Codes: 11, 2, 6 as the reader.
    bool Open(const char* fileName, int64_t baseOffset = 0, uint32_t openFlags = 0);
    // Takes an open stdio stream for writing, written directly (never
    // spooled); the writer closes it. Codes as the reader's Adopt.
    bool Adopt(std::FILE* file);
    // Unless OPEN_NO_TRUNCATE: flushes and, for a regular file, truncates the
    // file at the current position. A spooled stream is then copied to its
    // target. Then closes it. Code 3 when any of these fails. Closing a
    // closed writer succeeds.
    bool Close();

    uint32_t Write(const void* buffer, uint32_t count) override;
    // Hands the gathered bytes to the system (to the spool file of a spooled
    // stream); false, with ST_WRITE_FAILED, when it refuses them or the
    // writer is not open.
    bool Flush();
    // Always fails with ST_READ_ON_WRITER and returns 0.
    uint32_t Read(void* buffer, uint32_t count) override;

    uint32_t openFlags = 0;

    // Bytes a writer gathers before it hands them to the system: writes of
    // this size cost the system about as little per byte as larger ones
    // (the stdio default of 4 KB costs a tenth of a decoding run).
    static constexpr size_t kWriteBufferBytes = size_t{256} << 10;

private:
    // Gives the FILE the writer opened itself a buffer of kWriteBufferBytes
    // (standard output keeps its own, as it may have been used already);
    // without memory for it the FILE keeps its own too.
    void UseLargeBuffer();

    std::unique_ptr<char[]> buffer_;
    // Where a spooled stream goes on close (standard output or the opened
    // device or pipe); null when file_ is written directly.
    std::FILE* spoolTarget_ = nullptr;
    bool ownsSpoolTarget_ = false;
};

}  // namespace NAlsImf
