// Hexadecimal dump stream used by the box diagnostics.
#include "mp4/hex_dump.h"

#include <ostream>
#include <string>

namespace NAlsImf {

// Gathers written bytes in line_ and prints them as one line of text when 16 are there, or fewer
// at Close.
CHexDumpStream::~CHexDumpStream() { Close(); }

uint32_t CHexDumpStream::Read(void*, uint32_t) {
    Fail(ST_READ_ON_WRITER);
    return 0;
}

uint32_t CHexDumpStream::Write(const void* buffer, uint32_t count) {
    const auto* p = static_cast<const uint8_t*>(buffer);
    // fill_ is below 16 between calls, since the sixteenth byte flushes the line at once; line_
    // therefore cannot overrun.
    for (uint32_t i = 0; i < count; ++i) {
        line_[fill_++] = p[i];
        if (fill_ == 16) FlushLine();
    }
    return count;
}

int64_t CHexDumpStream::Tell() {
    Fail(ST_TELL_FAILED);
    return -1;
}

bool CHexDumpStream::Seek(int64_t, int) {
    Fail(ST_SEEK_FAILED);
    return false;
}

void CHexDumpStream::Close() {
    if (fill_ > 0) FlushLine();
}

void CHexDumpStream::FlushLine() {
    static const char kHex[] = "0123456789ABCDEF";
    std::string line(size_t(indent_ > 0 ? indent_ : 0), ' ');
    for (int i = 0; i < fill_; ++i) {
        line += kHex[line_[i] >> 4];
        line += kHex[line_[i] & 15];
        line += ' ';
    }
    // With 5 bytes this adds 3 * 11 + 3 = 36 spaces, so the characters start in the same column as
    // on a full line.
    line.append(size_t(3 * (16 - fill_) + 3), ' ');
    for (int i = 0; i < fill_; ++i) line += (line_[i] >= 32 && line_[i] <= 126) ? char(line_[i]) : '.';
    line.append(size_t(16 - fill_), ' ');
    out_ << line << '\n';
    fill_ = 0;
}

}  // namespace NAlsImf
