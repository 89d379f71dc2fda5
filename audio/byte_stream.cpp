/*
 * Provides file-backed byte streams over stdio, with big-endian integer access on top of the
 * virtual Read and Write. A stream is opened or adopted first, then read or written and
 * positioned, and finally closed, which the destructors also do. Reader and writer share one base
 * that owns the FILE, the base offset and all seeking. Standard streams and targets that can't be
 * used with plain offsets are replaced by a temporary file, filled when a reader opens and copied
 * out when a writer closes. Failures are left in `lastError`, which no later success resets here.
 */
#include "audio/byte_stream.h"

#include <cstring>
#include <new>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace NAlsImf {

// The buffer must have room for four bytes; 0x01020304 is stored as 01 02 03 04 whatever the byte
// order of the machine.
void StoreU32BE(uint8_t* buffer, uint32_t value) {
    buffer[0] = static_cast<uint8_t>(value >> 24);
    buffer[1] = static_cast<uint8_t>(value >> 16);
    buffer[2] = static_cast<uint8_t>(value >> 8);
    buffer[3] = static_cast<uint8_t>(value);
}

// ---- big-endian helpers ----------------------------------------------------

namespace {

// Shifts the bytes in from the most significant end, so 12 34 becomes 0x1234. A short read
// replaces whatever code Read set with ST_READ_FAILED and doesn't move the position back.
template <typename T>
bool ReadBigEndian(CBaseStream& s, T& value) {
    uint8_t b[sizeof(T)];
    value = 0;
    uint32_t got = s.Read(b, sizeof(T));
    if (got != sizeof(T)) {
        s.lastError = ST_READ_FAILED;
        return false;
    }
    T v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v = static_cast<T>((v << 8) | b[i]);
    }
    value = v;
    return true;
}

// The first byte gets the largest shift: for a 16-bit 0x1234 the shifts are 8 and 0, giving 12 34.
template <typename T>
bool WriteBigEndian(CBaseStream& s, T value) {
    uint8_t b[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) {
        b[i] = static_cast<uint8_t>(value >> (8 * (sizeof(T) - 1 - i)));
    }
    if (s.Write(b, sizeof(T)) != sizeof(T)) {
        s.lastError = ST_WRITE_FAILED;
        return false;
    }
    return true;
}

bool IsSpace(const char* name) { return name[0] == ' ' && name[1] == '\0'; }

// A descriptor of -1, as from a stdio stream without one, makes fstat fail and so counts as not
// regular.
bool IsRegularFile(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// True when the descriptor is a regular file, not in append mode, positioned
// at byte 0: only then can it be used directly with plain file offsets.
bool UsableDirectly(int fd) {
    if (!IsRegularFile(fd)) {
        return false;
    }
    // In append mode writes land at the end of the file regardless of seeks, so going back to
    // patch earlier bytes would not work.
    int fl = fcntl(fd, F_GETFL);
    if (fl == -1 || (fl & O_APPEND) != 0) {
        return false;
    }
    return lseek(fd, 0, SEEK_CUR) == 0;
}

// Copies everything from `in` (from its current position) to `out`.
bool CopyStream(std::FILE* in, std::FILE* out) {
    char buf[65536];
    for (;;) {
        // A short read means end of input or an error, and ferror tells them apart. For 150000
        // bytes the reads give 65536, 65536 and 18928; input that is an exact multiple of the
        // buffer ends with a read of 0.
        size_t n = std::fread(buf, 1, sizeof buf, in);
        if (n > 0 && std::fwrite(buf, 1, n, out) != n) {
            return false;
        }
        if (n < sizeof buf) {
            return std::ferror(in) == 0;
        }
    }
}

}  // namespace

// The type of the argument selects the template instance, and with it the 2, 4 or 8 bytes
// transferred.
bool CBaseStream::ReadU16(uint16_t& value) { return ReadBigEndian(*this, value); }
bool CBaseStream::ReadU32(uint32_t& value) { return ReadBigEndian(*this, value); }
bool CBaseStream::ReadU64(uint64_t& value) { return ReadBigEndian(*this, value); }
bool CBaseStream::WriteU16(uint16_t value) { return WriteBigEndian(*this, value); }
bool CBaseStream::WriteU32(uint32_t value) { return WriteBigEndian(*this, value); }
bool CBaseStream::WriteU64(uint64_t value) { return WriteBigEndian(*this, value); }

// ---- shared file machinery ------------------------------------------------

CFileStreamBase::~CFileStreamBase() { CloseFile(); }

// Does nothing when already closed, so Close and the destructors can both reach it. A borrowed
// standard stream is only flushed and has its error and end-of-file state cleared, since the
// process may go on using it.
bool CFileStreamBase::CloseFile() {
    if (file_ == nullptr) {
        return true;
    }
    bool ok = true;
    if (ownsFile_) {
        ok = std::fclose(file_) == 0;
    } else {
        ok = std::fflush(file_) == 0;
        std::clearerr(file_);
    }
    file_ = nullptr;
    ownsFile_ = false;
    return ok;
}

// On failure the FILE isn't stored, so it still belongs to the caller.
bool CFileStreamBase::AdoptFile(std::FILE* file) {
    if (file_ != nullptr) {
        Fail(ST_ALREADY_OPEN);
        return false;
    }
    if (file == nullptr) {
        Fail(ST_OPEN_FAILED);
        return false;
    }
    file_ = file;
    ownsFile_ = true;
    baseOffset = 0;
    return true;
}

// An offset of 0 involves no seek, which lets pipes and devices pass. `baseOffset` takes the new
// value only once the position has been confirmed.
bool CFileStreamBase::ApplyBaseOffset(int64_t offset) {
    baseOffset = 0;
    if (offset != 0) {
        if (offset < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0 ||
            ftello(file_) != static_cast<off_t>(offset)) {
            CloseFile();
            Fail(ST_SEEK_FAILED);
            return false;
        }
    }
    baseOffset = offset;
    return true;
}

int64_t CFileStreamBase::Tell() {
    if (file_ == nullptr) {
        Fail(ST_NOT_OPEN);
        return -1;
    }
    off_t pos = ftello(file_);
    if (pos < 0) {
        Fail(ST_TELL_FAILED);
        return -1;
    }
    return static_cast<int64_t>(pos) - baseOffset;
}

// Turns every origin into an absolute file position, then seeks from the start. With a base of 100
// in a 1000-byte file, -10 from the end gives 990, which Tell reports as 890.
bool CFileStreamBase::Seek(int64_t offset, int origin) {
    if (file_ == nullptr) {
        Fail(ST_NOT_OPEN);
        return false;
    }
    int64_t anchor = 0;
    if (origin == SEEK_FROM_START) {
        anchor = baseOffset;
    } else if (origin == SEEK_FROM_CURRENT) {
        off_t pos = ftello(file_);
        if (pos < 0) {
            Fail(ST_SEEK_FAILED);
            return false;
        }
        anchor = pos;
    } else if (origin == SEEK_FROM_END) {
        struct stat st;
        // Bytes still in the stdio buffer aren't counted by fstat, so they must be written out
        // before the size is taken.
        if (std::fflush(file_) != 0) {
            Fail(ST_SEEK_FAILED);
            return false;
        }
        if (fileno(file_) >= 0) {
            if (fstat(fileno(file_), &st) != 0) {
                Fail(ST_SEEK_FAILED);
                return false;
            }
            anchor = st.st_size;
        } else {
            // A stream of the program's own making (no descriptor): its end
            // is where it seeks to.
            const off_t end = fseeko(file_, 0, SEEK_END) == 0 ? ftello(file_) : off_t(-1);
            if (end < 0) {
                Fail(ST_SEEK_FAILED);
                return false;
            }
            anchor = end;
        }
    } else {
        Fail(ST_SEEK_FAILED);
        return false;
    }
    // The target must be representable and must not lie before the base.
    if ((offset > 0 && anchor > INT64_MAX - offset) || (offset < 0 && anchor < INT64_MIN - offset)) {
        Fail(ST_SEEK_FAILED);
        return false;
    }
    int64_t target = anchor + offset;
    // Positions before the base are refused, so a stream can't reach bytes ahead of its own start.
    if (target < baseOffset) {
        Fail(ST_SEEK_FAILED);
        return false;
    }
    if (fseeko(file_, static_cast<off_t>(target), SEEK_SET) != 0 ||
        ftello(file_) != static_cast<off_t>(target)) {
        Fail(ST_SEEK_FAILED);
        return false;
    }
    return true;
}

// ---- reader -----------------------------------------------------------------

CFileReader::~CFileReader() { Close(); }

// Selects the source, direct standard input, a spooled copy of it or a named file, and then
// applies the base offset to whichever was chosen.
bool CFileReader::Open(const char* fileName, int64_t offset) {
    if (file_ != nullptr) {
        Fail(ST_ALREADY_OPEN);
        return false;
    }
    if (fileName == nullptr || fileName[0] == '\0') {
        Fail(ST_OPEN_FAILED);
        return false;
    }
    if (IsSpace(fileName)) {
        if (UsableDirectly(fileno(stdin))) {
            file_ = stdin;
            ownsFile_ = false;
        } else {
            // Spool standard input into an anonymous temporary file so that
            // the analysis can seek and measure it.
            std::FILE* tmp = std::tmpfile();
            // The copy leaves the temporary file at its end, so it is moved back to 0 before
            // reading. Closing it on failure also removes it.
            if (tmp == nullptr || !CopyStream(stdin, tmp) || std::fflush(tmp) != 0 ||
                fseeko(tmp, 0, SEEK_SET) != 0) {
                if (tmp != nullptr) {
                    std::fclose(tmp);
                }
                Fail(ST_OPEN_FAILED);
                return false;
            }
            file_ = tmp;
            ownsFile_ = true;
        }
    } else {
        file_ = std::fopen(fileName, "rb");
        if (file_ == nullptr) {
            Fail(ST_OPEN_FAILED);
            return false;
        }
        ownsFile_ = true;
    }
    return ApplyBaseOffset(offset);
}

bool CFileReader::Adopt(std::FILE* file) { return AdoptFile(file); }

bool CFileReader::Close() {
    bool ok = CloseFile();
    baseOffset = 0;
    if (!ok) {
        Fail(ST_CLOSE_FAILED);
    }
    return ok;
}

// Any short read is reported as ST_READ_FAILED, including one at the end of the file: asking for
// 16 bytes with 10 left returns 10 and sets the code.
uint32_t CFileReader::Read(void* buffer, uint32_t count) {
    if (file_ == nullptr) {
        Fail(ST_NOT_OPEN);
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    size_t got = std::fread(buffer, 1, count, file_);
    if (got < count) {
        // Stay at the end of the file with the end-of-file state cleared.
        std::clearerr(file_);
        Fail(ST_READ_FAILED);
    }
    return static_cast<uint32_t>(got);
}

uint32_t CFileReader::Write(const void*, uint32_t) {
    Fail(ST_WRITE_ON_READER);
    return 0;
}

// ---- writer -----------------------------------------------------------------

CFileWriter::~CFileWriter() { Close(); }

// Opens the target first, then decides whether to write to it directly or through a temporary
// file. OPEN_CREATE_NEW takes precedence over OPEN_UPDATE.
bool CFileWriter::Open(const char* fileName, int64_t offset, uint32_t flags) {
    if (file_ != nullptr) {
        Fail(ST_ALREADY_OPEN);
        return false;
    }
    if (fileName == nullptr || fileName[0] == '\0') {
        Fail(ST_OPEN_FAILED);
        return false;
    }
    openFlags = flags;
    spoolTarget_ = nullptr;
    ownsSpoolTarget_ = false;
    const bool sequential = (flags & OPEN_SEQUENTIAL) != 0;
    std::FILE* target = nullptr;
    bool ownsTarget = true;
    if (IsSpace(fileName)) {
        // UsableDirectly looks at the descriptor's offset, which doesn't include bytes still
        // buffered in stdout, so these are flushed first.
        std::fflush(stdout);
        target = stdout;
        ownsTarget = false;
    } else if ((flags & OPEN_CREATE_NEW) != 0) {
        target = std::fopen(fileName, "wbx");
    } else {
        if ((flags & OPEN_UPDATE) != 0) {
            target = std::fopen(fileName, "r+b");
        }
        if (target == nullptr) {
            target = std::fopen(fileName, "wb");
        }
    }
    if (target == nullptr) {
        Fail(ST_OPEN_FAILED);
        return false;
    }
    if (sequential || UsableDirectly(fileno(target)) ||
        (ownsTarget && IsRegularFile(fileno(target)))) {
        file_ = target;
        ownsFile_ = ownsTarget;
        if (ownsFile_)
            UseLargeBuffer();
    } else {
        // Write into an anonymous temporary file (seekable, so the stream
        // header can be patched) and copy it to the target on close.
        file_ = std::tmpfile();
        if (file_ == nullptr) {
            if (ownsTarget) {
                std::fclose(target);
            }
            Fail(ST_OPEN_FAILED);
            return false;
        }
        ownsFile_ = true;
        UseLargeBuffer();
        // The target stays open but unwritten until Close copies the temporary file into it.
        spoolTarget_ = target;
        ownsSpoolTarget_ = ownsTarget;
    }
    return ApplyBaseOffset(offset);
}

// The flags set here don't include OPEN_NO_TRUNCATE, so Close cuts an adopted regular file at its
// current position.
bool CFileWriter::Adopt(std::FILE* file) {
    if (!AdoptFile(file)) {
        return false;
    }
    openFlags = OPEN_SEQUENTIAL;
    spoolTarget_ = nullptr;
    ownsSpoolTarget_ = false;
    return true;
}

// The order matters: flush, truncate, copy the spool to its target, then close. The temporary file
// vanishes when closed, so the copy must come before that.
bool CFileWriter::Close() {
    if (file_ == nullptr) {
        baseOffset = 0;
        return true;
    }
    bool ok = std::fflush(file_) == 0;
    // The temporary file is regular too, so a spooled stream is also cut here before it is copied.
    // After writing 1000 bytes, seeking to 40 and patching 4, closing at once would leave 44
    // bytes; seek back to the end first or pass OPEN_NO_TRUNCATE.
    if ((openFlags & OPEN_NO_TRUNCATE) == 0 && IsRegularFile(fileno(file_))) {
        // Cut off whatever lies beyond the current position (matters for
        // files opened for update, and after seeking back to patch).
        off_t pos = ftello(file_);
        ok = ok && pos >= 0 && ftruncate(fileno(file_), pos) == 0;
    }
    if (spoolTarget_ != nullptr) {
        ok = ok && fseeko(file_, 0, SEEK_SET) == 0;
        ok = ok && CopyStream(file_, spoolTarget_) && std::fflush(spoolTarget_) == 0;
        if (ownsSpoolTarget_) {
            // The fclose stands before `ok` so that it runs even after an earlier failure;
            // CloseFile below is placed first for the same reason.
            ok = std::fclose(spoolTarget_) == 0 && ok;
        }
    }
    ok = CloseFile() && ok;
    buffer_.reset();  // after the FILE that used it is closed
    baseOffset = 0;
    openFlags = 0;
    spoolTarget_ = nullptr;
    ownsSpoolTarget_ = false;
    if (!ok) {
        Fail(ST_CLOSE_FAILED);
    }
    return ok;
}

// Must run before any other operation on the FILE, as setvbuf requires. The FILE uses this memory
// until it is closed, so `buffer_` has to outlive it.
void CFileWriter::UseLargeBuffer() {
    buffer_.reset(new (std::nothrow) char[kWriteBufferBytes]);
    if (buffer_ && std::setvbuf(file_, buffer_.get(), _IOFBF, kWriteBufferBytes) != 0) {
        buffer_.reset();
    }
}

uint32_t CFileWriter::Write(const void* buffer, uint32_t count) {
    if (file_ == nullptr) {
        Fail(ST_NOT_OPEN);
        return 0;
    }
    if (count == 0) {
        return 0;
    }
    size_t put = std::fwrite(buffer, 1, count, file_);
    if (put < count) {
        Fail(ST_WRITE_FAILED);
    }
    return static_cast<uint32_t>(put);
}

bool CFileWriter::Flush() {
    // The null test comes first because fflush with a null pointer would flush every open output
    // stream of the process.
    if (file_ == nullptr || std::fflush(file_) != 0) {
        Fail(file_ == nullptr ? ST_NOT_OPEN : ST_WRITE_FAILED);
        return false;
    }
    return true;
}

uint32_t CFileWriter::Read(void*, uint32_t) {
    Fail(ST_READ_ON_WRITER);
    return 0;
}

}  // namespace NAlsImf
