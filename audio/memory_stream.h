// CMemoryWriter: a writing stream that keeps what is written in memory, for
// a file that is read back as a whole and need not reach the disk (an MP4
// file's unwrapped ALS stream).
//
// Contract
// - Write puts the bytes at the position and moves it past them (Seek moves
//   it within what was written, origins as CBaseStream's); a write that
//   would grow the bytes past the limit given at construction, or for which
//   memory cannot be had, writes nothing and fails with ST_WRITE_FAILED, as
//   a full disk fails a file.
// - Read fails with ST_READ_ON_WRITER.
// - Bytes() are the bytes written; Take() hands them over and leaves the
//   stream empty at position 0.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/byte_stream.h"

namespace NAlsImf {

class CMemoryWriter : public CBaseStream {
public:
    explicit CMemoryWriter(uint64_t limit) : limit_(limit) {}

    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    int64_t Tell() override { return static_cast<int64_t>(position_); }
    bool Seek(int64_t offset, int origin) override;

    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    std::vector<uint8_t> Take();

private:
    uint64_t limit_;
    std::vector<uint8_t> bytes_;
    uint64_t position_ = 0;
};

}  // namespace NAlsImf
