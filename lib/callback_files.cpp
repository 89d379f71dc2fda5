/*
 * Makes C streams out of caller callbacks and memory by means of fopencookie, the GNU extension
 * that routes stdio calls to functions. On the input side a heap copy of the reader serves as the
 * cookie, and closing the stream frees it; input that can't seek is drained into a temporary file.
 * On the output side, writes land in a ByteQueue, whose owner takes bytes from the front while new
 * ones are appended at the back.
 */
#include "lib/callback_files.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace tessaro_lib {

void ByteQueue::Append(const uint8_t* data, size_t size) {
    // Reuse the room of consumed bytes before growing.
    if (head_ > 0 && head_ >= bytes_.size() / 2) {
        bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(head_));
        head_ = 0;
    }
    bytes_.insert(bytes_.end(), data, data + size);
}

void ByteQueue::Consume(size_t count) {
    head_ += std::min(count, Size());
    if (head_ == bytes_.size()) {
        Clear();
    }
}

// `count` is measured from the first unread byte, so the consumed bytes before it don't count.
void ByteQueue::Truncate(size_t count) {
    if (count < Size()) {
        bytes_.resize(head_ + count);
    }
}

void ByteQueue::Clear() {
    bytes_.clear();
    head_ = 0;
}

namespace {

ssize_t ReadCallback(void* cookie, char* buffer, size_t size) {
    const tessaro_reader* r = static_cast<const tessaro_reader*>(cookie);
    const int64_t got = r->read(r->user, buffer, size);
    // A callback that claims more bytes than the buffer holds is treated as a read error.
    if (got < 0 || static_cast<uint64_t>(got) > size) {
        return -1;
    }
    return static_cast<ssize_t>(got);
}

int SeekCallback(void* cookie, off64_t* offset, int whence) {
    const tessaro_reader* r = static_cast<const tessaro_reader*>(cookie);
    // Gives the callback fixed origins, 0 for start, 1 for current and 2 for end, whatever values
    // the platform's constants have.
    const int origin = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? 1 : 2;
    const int64_t at = r->seek(r->user, static_cast<int64_t>(*offset), origin);
    if (at < 0) {
        return -1;
    }
    *offset = static_cast<off64_t>(at);
    return 0;
}

int CloseReader(void* cookie) {
    delete static_cast<tessaro_reader*>(cookie);
    return 0;
}

ssize_t SinkWrite(void* cookie, const char* buffer, size_t size) {
    // An exception must not travel through the C library's stream code, so it ends here.
    try {
        static_cast<ByteQueue*>(cookie)->Append(reinterpret_cast<const uint8_t*>(buffer), size);
    } catch (...) {
        return -1;   // out of memory: a short write
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

bool CopyAll(std::FILE* in, std::FILE* out) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) {
            return false;
        }
        // fread returns fewer bytes than asked both at the end and on an error; ferror tells them
        // apart.
        if (n < buffer.size()) {
            return std::ferror(in) == 0;
        }
    }
}

std::FILE* ReaderFile(const tessaro_reader& reader) {
    if (reader.read == nullptr) {
        return nullptr;
    }
    // The stream outlives this call, so it needs its own copy of the struct. The `user` pointer
    // inside is still shared with the caller.
    tessaro_reader* copy = new (std::nothrow) tessaro_reader(reader);
    if (copy == nullptr) {
        return nullptr;
    }
    cookie_io_functions_t functions{};
    functions.read = ReadCallback;
    functions.seek = reader.seek != nullptr ? SeekCallback : nullptr;
    functions.close = CloseReader;
    std::FILE* file = fopencookie(copy, "rb", functions);
    // No stream exists whose close would free the copy, so it is freed here.
    if (file == nullptr) {
        delete copy;
        return nullptr;
    }
    if (reader.seek != nullptr) {
        return file;
    }
    std::FILE* spool = std::tmpfile();
    // The spool is flushed and rewound so that its user starts at the first byte.
    const bool copied = spool != nullptr && CopyAll(file, spool) && std::fflush(spool) == 0 &&
                        fseeko(spool, 0, SEEK_SET) == 0;
    // Runs CloseReader, which frees the copy, whether or not the copying worked.
    std::fclose(file);
    if (!copied) {
        if (spool != nullptr) {
            std::fclose(spool);
        }
        return nullptr;
    }
    return spool;
}

std::FILE* SinkFile(ByteQueue* queue) {
    cookie_io_functions_t functions{};
    functions.write = SinkWrite;
    std::FILE* file = fopencookie(queue, "wb", functions);
    if (file != nullptr) {
        // With a buffer, bytes would reach the queue late, and DecodeSession decides by the
        // queue's size whether to decode more.
        std::setvbuf(file, nullptr, _IONBF, 0);
    }
    return file;
}

}  // namespace tessaro_lib
