#include "audio/spliced_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace {

// A stretch of the spliced file: `length` bytes from `source`, an offset in
// the memory or in the other file.
struct Piece {
    uint64_t start = 0;
    uint64_t length = 0;
    uint64_t source = 0;
    bool inFile = false;
};

struct SplicedFile {
    std::vector<uint8_t> memory;
    std::vector<Piece> pieces;  // in order, each starting where the one before ends
    uint64_t length = 0;
    uint64_t position = 0;
    int fd = -1;

    ~SplicedFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// Copies from the piece at `at` into `buffer`: the bytes copied, 0 at the end
// of the other file, -1 when it cannot be read.
ssize_t ReadPiece(const SplicedFile& f, const Piece& piece, uint64_t at, char* buffer, size_t count) {
    const uint64_t into = at - piece.start;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(count, piece.length - into));
    if (!piece.inFile) {
        std::memcpy(buffer, f.memory.data() + piece.source + into, n);
        return static_cast<ssize_t>(n);
    }
    for (;;) {
        const ssize_t got = ::pread(f.fd, buffer, n, static_cast<off_t>(piece.source + into));
        if (got >= 0 || errno != EINTR) {
            return got;
        }
    }
}

ssize_t ReadSpliced(void* cookie, char* buffer, size_t size) {
    SplicedFile& f = *static_cast<SplicedFile*>(cookie);
    size_t done = 0;
    while (done < size && f.position < f.length) {
        // The piece holding the position: the last that starts at or before it.
        const auto next = std::upper_bound(f.pieces.begin(), f.pieces.end(), f.position,
                                           [](uint64_t at, const Piece& p) { return at < p.start; });
        const Piece& piece = *(next - 1);
        const ssize_t got = ReadPiece(f, piece, f.position, buffer + done, size - done);
        if (got < 0) {
            return done > 0 ? static_cast<ssize_t>(done) : -1;
        }
        if (got == 0) {
            f.length = f.position;  // the other file ends early: so does this one
            break;
        }
        done += static_cast<size_t>(got);
        f.position += static_cast<uint64_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int SeekSpliced(void* cookie, off64_t* offset, int whence) {
    SplicedFile& f = *static_cast<SplicedFile*>(cookie);
    const int64_t base = whence == SEEK_SET ? 0
                         : whence == SEEK_CUR ? static_cast<int64_t>(f.position)
                         : whence == SEEK_END ? static_cast<int64_t>(f.length)
                                              : -1;
    if (base < 0 || (*offset < 0 && *offset < -base) || (*offset > 0 && *offset > INT64_MAX - base)) {
        return -1;
    }
    f.position = static_cast<uint64_t>(base + *offset);
    *offset = static_cast<off64_t>(f.position);
    return 0;
}

int CloseSpliced(void* cookie) {
    delete static_cast<SplicedFile*>(cookie);
    return 0;
}

}  // namespace

int FileOpenReadSpliced(std::vector<uint8_t> memory, std::vector<FileSplice> splices, const std::string& fileName,
                        FileHandle** handle) {
    if (handle == nullptr) {
        return -1;
    }
    *handle = nullptr;
    uint64_t before = 0;
    uint64_t total = memory.size();  // the spliced file's length, kept within a file offset
    for (const FileSplice& s : splices) {
        if (s.before < before || s.before > memory.size() || s.offset > uint64_t(INT64_MAX) ||
            s.size > uint64_t(INT64_MAX) - s.offset || s.size > uint64_t(INT64_MAX) - total) {
            return -1;
        }
        before = s.before;
        total += s.size;
    }
    std::unique_ptr<SplicedFile> f(new (std::nothrow) SplicedFile);
    if (!f) {
        return -2;
    }
    try {
        f->pieces.reserve(2 * splices.size() + 1);
        uint64_t taken = 0;  // memory bytes placed so far
        auto add = [&f](uint64_t length, uint64_t source, bool inFile) {
            if (length > 0) {
                f->pieces.push_back({f->length, length, source, inFile});
                f->length += length;
            }
        };
        for (const FileSplice& s : splices) {
            add(s.before - taken, taken, false);
            taken = s.before;
            add(s.size, s.offset, true);
        }
        add(memory.size() - taken, taken, false);
    } catch (const std::bad_alloc&) {
        return -2;
    }
    f->memory = std::move(memory);
    f->fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd < 0) {
        return -3;
    }
    cookie_io_functions_t functions{};
    functions.read = ReadSpliced;
    functions.seek = SeekSpliced;
    functions.close = CloseSpliced;
    std::FILE* file = fopencookie(f.get(), "rb", functions);
    if (file == nullptr) {
        return -2;
    }
    f.release();  // the stream owns it now
    if (FileAdoptRead(file, handle) != 0) {
        std::fclose(file);
        return -2;
    }
    return 0;
}
