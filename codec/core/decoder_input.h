// CDecoderInput: the decoder's forward reader over the ALS input file.
//
// The decoder parses a stream piece by piece (a byte that tells a block's
// type, a block of bit fields, a 32-bit size). Instead of seeking the file
// back after every block it keeps a window of the file in memory and moves a
// cursor through it; the window is refilled with large reads, so a stream is
// read sequentially with few system calls and no seeks.
//
// Contract
// - Attach(handle) starts at the handle's current file position. The handle
//   is borrowed; the input never closes it.
// - Ensure(count) makes up to `count` bytes available at Data() and returns
//   how many are available (fewer only at the end of the file or when memory
//   cannot be had). The bytes stay valid until the next Ensure, Read*, Skip
//   or SeekTo; at least kSlack zero bytes follow the available ones.
// - Consume(n) moves the cursor (n <= Available()).
// - Read* return false when the file ends first (the cursor then stands at
//   the end of the file).
// - Position() is the file offset of the cursor; SeekTo() moves there and
//   discards the window (false when the seek fails).
// - Nothing here prints or allocates per call beyond the window itself.
// - AttachBytes(bytes, position) reads from memory instead: the bytes
//   (taken over) stand for the file from offset `position` on, and the input
//   ends after them (Ensure gives no more, SeekTo fails). DetachBytes hands
//   the buffer back for reuse and leaves the input empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/file_handle.h"

class CDecoderInput {
public:
    static constexpr size_t kSlack = 8;
    static constexpr size_t kReadChunk = size_t(1) << 20;

    void Attach(FileHandle* handle);
    void AttachBytes(std::vector<uint8_t>&& bytes, int64_t position);
    std::vector<uint8_t> DetachBytes();
    FileHandle* Handle() const { return file_; }

    size_t Ensure(size_t count);
    const uint8_t* Data() const { return buf_.data() + begin_; }
    size_t Available() const { return end_ - begin_; }
    void Consume(size_t n);

    bool ReadBytes(uint8_t* dst, size_t n);
    bool ReadU8(uint8_t& value);
    bool ReadBe32(uint32_t& value);
    // Skips n bytes; false when the file ends first.
    bool Skip(uint64_t n);

    int64_t Position() const { return bufPos_ + static_cast<int64_t>(begin_); }
    bool SeekTo(int64_t position);

    // True when the file has no byte after the cursor.
    bool AtEnd();

private:
    void Reset(int64_t position);

    FileHandle* file_ = nullptr;
    std::vector<uint8_t> buf_;
    size_t begin_ = 0;    // cursor within buf_
    size_t end_ = 0;      // one past the last valid byte of buf_
    int64_t bufPos_ = 0;  // file offset of buf_[0]
    bool eof_ = false;    // a read came back short: nothing more to get
};
