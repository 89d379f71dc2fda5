// stdio streams over the caller's callbacks and over memory, so that the
// codec's file layer (audio/file_handle.h) reads and writes them like files.
//
// - ReaderFile: a read-only stream over a tessaro_reader. A reader without
//   a seek callback is read to its end into an anonymous temporary file
//   first (the decoder and the MP4 reader seek), which is returned instead.
// - SinkFile: an unbuffered write-only stream that appends every byte to a
//   ByteQueue; it cannot seek (the decoder only appends).
// Both return null when the stream cannot be made; closing the stream
// (fclose, or FileClose of the handle that adopted it) frees what it holds,
// never the callbacks' user data or the queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "tessaro/tessaro.h"

namespace tessaro_lib {

// Bytes written by a sink and not yet taken, in order.
class ByteQueue {
public:
    void Append(const uint8_t* data, size_t size);
    size_t Size() const { return bytes_.size() - head_; }
    const uint8_t* Data() const { return bytes_.data() + head_; }
    // Drops the first `count` bytes (at most Size()).
    void Consume(size_t count);
    // Keeps only the first `count` bytes.
    void Truncate(size_t count);
    void Clear();

private:
    std::vector<uint8_t> bytes_;
    size_t head_ = 0;
};

std::FILE* ReaderFile(const tessaro_reader& reader);
std::FILE* SinkFile(ByteQueue* queue);

// Copies the rest of `in` into `out` (both open); false on a read or write
// error.
bool CopyAll(std::FILE* in, std::FILE* out);

}  // namespace tessaro_lib
