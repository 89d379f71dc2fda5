/*
 * Serves bytes from a window, buf_[begin_, end_), that is filled from a file or taken over whole
 * from a vector. The read methods get their bytes through Ensure, which refills the window, and
 * step on with Consume. The file offset of the cursor is bufPos_ + begin_, so code that shifts
 * bytes within buf_ must adjust both. Once eof_ is set, Ensure only reports what the window still
 * holds.
 */
#include "codec/core/decoder_input.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

void CDecoderInput::Attach(FileHandle* handle)
{
    file_ = handle;
    const int64_t pos = FileTell(handle);
    Reset(pos < 0 ? 0 : pos);
}

void CDecoderInput::AttachBytes(std::vector<uint8_t>&& bytes, int64_t position)
{
    file_ = nullptr;
    buf_ = std::move(bytes);
    const size_t n = buf_.size();
    // The slack is appended after n is taken, so end_ leaves the padding out of the readable
    // bytes.
    buf_.resize(n + kSlack, 0);
    begin_ = 0;
    end_ = n;
    bufPos_ = position;
    // Keeps Ensure from reading through the null file_.
    eof_ = true;
}

std::vector<uint8_t> CDecoderInput::DetachBytes()
{
    std::vector<uint8_t> bytes = std::move(buf_);
    buf_.clear();
    begin_ = end_ = 0;
    eof_ = true;
    return bytes;
}

void CDecoderInput::Reset(int64_t position)
{
    begin_ = 0;
    end_ = 0;
    bufPos_ = position;
    eof_ = (file_ == nullptr);
}

size_t CDecoderInput::Ensure(size_t count)
{
    if (end_ - begin_ >= count || eof_)
        return end_ - begin_;
    // Move the unread bytes to the front, then fill behind them.
    const size_t avail = end_ - begin_;
    if (begin_ != 0) {
        if (avail != 0)
            std::memmove(buf_.data(), buf_.data() + begin_, avail);
        // bufPos_ gains what begin_ loses, so Position() is unchanged: 1000 + 300 becomes 1300 +
        // 0.
        bufPos_ += static_cast<int64_t>(begin_);
        begin_ = 0;
        end_ = avail;
    }
    // Room for the request and a read-ahead of kReadChunk behind it, so that
    // a refill moves few bytes compared with what it brings in.
    if (count > (SIZE_MAX >> 2))
        return end_ - begin_;  // no window of that size
    const size_t want = count + kReadChunk;
    if (buf_.size() < want + kSlack) {
        try {
            buf_.resize(want + kSlack);
        } catch (const std::bad_alloc&) {
            // Keep what fits; the caller sees fewer bytes than asked.
        }
    }
    const size_t room = buf_.size() - kSlack;
    while (end_ < count && end_ < room && !eof_) {
        // At most 1 GiB per read, so the cast to uint32_t loses nothing.
        const size_t ask = std::min<size_t>(room - end_, 0x40000000u);
        const uint32_t got = FileRead(buf_.data() + end_, 1, static_cast<uint32_t>(ask), file_);
        end_ += got;
        if (got < ask)
            eof_ = true;
    }
    std::memset(buf_.data() + end_, 0, kSlack);
    return end_ - begin_;
}

void CDecoderInput::Consume(size_t n)
{
    begin_ += std::min(n, end_ - begin_);
}

bool CDecoderInput::ReadBytes(uint8_t* dst, size_t n)
{
    while (n > 0) {
        // Asking for at most kReadChunk keeps the window from growing with n; bytes copied before
        // a failure stay in dst.
        const size_t avail = Ensure(std::min(n, kReadChunk));
        if (avail == 0)
            return false;
        const size_t take = std::min(avail, n);
        std::memcpy(dst, Data(), take);
        Consume(take);
        dst += take;
        n -= take;
    }
    return true;
}

bool CDecoderInput::ReadU8(uint8_t& value)
{
    if (Ensure(1) < 1)
        return false;
    value = *Data();
    Consume(1);
    return true;
}

bool CDecoderInput::ReadBe32(uint32_t& value)
{
    uint8_t b[4];
    if (!ReadBytes(b, 4))
        return false;
    value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

bool CDecoderInput::Skip(uint64_t n)
{
    const size_t avail = end_ - begin_;
    if (n <= avail) {
        begin_ += static_cast<size_t>(n);
        return true;
    }
    // Beyond the window: seek, but only as far as the file reaches.
    const int64_t target = Position() + static_cast<int64_t>(n);
    const int64_t size = FileSize(file_);
    if (size >= 0) {
        if (target > size || n > static_cast<uint64_t>(INT64_MAX / 2)) {
            // A skip past the end parks the cursor at the file size before it reports failure.
            SeekTo(size);
            return false;
        }
        return SeekTo(target);
    }
    // Size unknown: read through.
    n -= avail;
    begin_ = end_;
    while (n > 0) {
        const size_t got = Ensure(static_cast<size_t>(std::min<uint64_t>(n, kReadChunk)));
        if (got == 0)
            return false;
        const size_t take = static_cast<size_t>(std::min<uint64_t>(got, n));
        Consume(take);
        n -= take;
    }
    return true;
}

bool CDecoderInput::SeekTo(int64_t position)
{
    if (position < 0 || FileSeek(file_, position, 0) != 0) {
        // Position() is evaluated before Reset clears begin_, so the cursor keeps its offset; eof_
        // is set afterwards because Reset clears it when a file is attached.
        Reset(Position());
        eof_ = true;
        return false;
    }
    Reset(position);
    return true;
}

bool CDecoderInput::AtEnd()
{
    return Ensure(1) == 0;
}
