// CHexDumpStream: a write-only byte stream that formats what is written to it
// as a hexadecimal dump on a text stream. Each line: `indent` spaces, up to
// 16 bytes as "XX " (upper case), three spaces per missing byte of a short
// line and three more, then the bytes as characters (32..126 as themselves,
// others '.') padded to 16. A partial last line is written by Close() (or the
// destructor). Read fails with ST_READ_ON_WRITER, Tell with ST_TELL_FAILED,
// Seek with ST_SEEK_FAILED.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "audio/byte_stream.h"

namespace NAlsImf {

class CHexDumpStream : public CBaseStream {
public:
    CHexDumpStream(std::ostream& out, int indent) : out_(out), indent_(indent) {}
    ~CHexDumpStream() override;

    uint32_t Read(void* buffer, uint32_t count) override;
    uint32_t Write(const void* buffer, uint32_t count) override;
    int64_t Tell() override;
    bool Seek(int64_t offset, int origin) override;
    // Writes the pending partial line.
    void Close();

private:
    void FlushLine();

    std::ostream& out_;
    int indent_;
    uint8_t line_[16] = {};
    int fill_ = 0;
};

}  // namespace NAlsImf
