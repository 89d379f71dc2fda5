// Exact big-endian stream access for the MP4 box library.
#include "mp4/box_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace NAlsImf {

std::string FourCCText(uint32_t code) {
    std::string text(4, ' ');
    // The top byte comes first, so 0x6D6F6F76 gives "moov"; unprintable bytes are copied
    // unchanged.
    for (int i = 0; i < 4; ++i) text[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

namespace boxio {

void ReadExact(CBaseStream& s, void* buffer, uint64_t count) {
    auto* p = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        // A 64-bit count is split because the piece handed to the stream is 32 bits wide: 2.5 GiB
        // goes as 1, 1 and 0.5 GiB.
        uint32_t piece = uint32_t(std::min<uint64_t>(count, 0x40000000u));
        // A partial read is not retried; it raises at once, with the bytes already read left in
        // the buffer.
        if (s.Read(p, piece) != piece) Raise(Mp4Status::kShortRead);
        p += piece;
        count -= piece;
    }
}

void WriteExact(CBaseStream& s, const void* buffer, uint64_t count) {
    auto* p = static_cast<const uint8_t*>(buffer);
    while (count > 0) {
        uint32_t piece = uint32_t(std::min<uint64_t>(count, 0x40000000u));
        if (s.Write(p, piece) != piece) Raise(Mp4Status::kShortWrite);
        p += piece;
        count -= piece;
    }
}

int64_t Tell(CBaseStream& s) {
    int64_t pos = s.Tell();
    if (pos < 0) Raise(Mp4Status::kTellFailed);
    return pos;
}

void SeekTo(CBaseStream& s, int64_t position) {
    // The second argument of Seek is the origin: 0 the start, 1 the current position, 2 the end.
    if (position < 0 || !s.Seek(position, 0)) Raise(Mp4Status::kSeekFailed);
}

void SeekBy(CBaseStream& s, int64_t delta) {
    if (!s.Seek(delta, 1)) Raise(Mp4Status::kSeekFailed);
}

int64_t StreamLength(CBaseStream& s) {
    int64_t here = s.Tell();
    if (here < 0) return -1;
    if (!s.Seek(0, 2)) return -1;
    int64_t end = s.Tell();
    // The failures above return -1, but this one raises, because the caller's position would be
    // lost.
    if (!s.Seek(here, 0)) Raise(Mp4Status::kSeekFailed);
    return end;
}

uint8_t GetU8(CBaseStream& s) {
    uint8_t b;
    ReadExact(s, &b, 1);
    return b;
}

uint64_t GetUN(CBaseStream& s, unsigned bytes) {
    uint8_t b[8];
    // Must come before the read, since b holds only 8 bytes.
    if (bytes > 8) Raise(Mp4Status::kShortRead);
    if (bytes == 0) return 0;
    ReadExact(s, b, bytes);
    uint64_t v = 0;
    // Each byte moves the earlier ones up by eight bits: 01 02 03 becomes 0x010203.
    for (unsigned i = 0; i < bytes; ++i) v = (v << 8) | b[i];
    return v;
}

uint16_t GetU16(CBaseStream& s) { return uint16_t(GetUN(s, 2)); }
uint32_t GetU24(CBaseStream& s) { return uint32_t(GetUN(s, 3)); }
uint32_t GetU32(CBaseStream& s) { return uint32_t(GetUN(s, 4)); }
uint64_t GetU64(CBaseStream& s) { return GetUN(s, 8); }

void PutUN(CBaseStream& s, uint64_t v, unsigned bytes) {
    uint8_t b[8];
    if (bytes > 8) Raise(Mp4Status::kShortWrite);
    // The highest kept byte goes first, and bits above the width are dropped: 0x01020304 in 3
    // bytes is written as 02 03 04.
    for (unsigned i = 0; i < bytes; ++i) b[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
    WriteExact(s, b, bytes);
}

void PutU8(CBaseStream& s, uint8_t v) { PutUN(s, v, 1); }
void PutU16(CBaseStream& s, uint16_t v) { PutUN(s, v, 2); }
void PutU24(CBaseStream& s, uint32_t v) { PutUN(s, v, 3); }
void PutU32(CBaseStream& s, uint32_t v) { PutUN(s, v, 4); }
void PutU64(CBaseStream& s, uint64_t v) { PutUN(s, v, 8); }

void ReadBlock(CBaseStream& s, uint64_t count, std::vector<uint8_t>& out) {
    constexpr uint64_t kPiece = 1u << 20;
    out.clear();
    if (count <= kPiece) {
        out.resize(size_t(count));
        ReadExact(s, out.data(), count);
        return;
    }
    // Grow with the data actually present, never by the claimed count alone.
    uint64_t done = 0;
    while (done < count) {
        uint64_t piece = std::min(kPiece, count - done);
        // At most 1 MiB is added before its data is read, so a claimed 3 GiB with 10 bytes present
        // fails in the first piece.
        out.resize(size_t(done + piece));
        ReadExact(s, out.data() + done, piece);
        done += piece;
    }
}

std::string ReadString(CBaseStream& s, int64_t limit) {
    if (limit > int64_t(0xFFFFFFFFu)) Raise(Mp4Status::kStringTooLong);
    std::string text;
    if (limit <= 0) Raise(Mp4Status::kStringWithoutNul);
    int64_t start = Tell(s);
    uint8_t chunk[256];
    int64_t left = limit;
    while (left > 0) {
        uint32_t want = uint32_t(std::min<int64_t>(left, sizeof chunk));
        // Plain Read instead of ReadExact, because a short chunk at the end of the stream may
        // still hold the NUL.
        uint32_t got = s.Read(chunk, want);
        const void* nul = std::memchr(chunk, 0, got);
        if (nul != nullptr) {
            size_t n = size_t(static_cast<const uint8_t*>(nul) - chunk);
            text.append(reinterpret_cast<const char*>(chunk), n);
            // The chunk may have read past the string, so the stream goes back: "abc" starting at
            // 100 leaves it at 104.
            SeekTo(s, start + int64_t(text.size()) + 1);
            return text;
        }
        text.append(reinterpret_cast<const char*>(chunk), got);
        // A short chunk without a NUL means the data has ended before the limit.
        if (got < want) break;
        left -= got;
    }
    Raise(Mp4Status::kStringWithoutNul);
}

void WriteString(CBaseStream& s, const std::string& text) {
    // The extra byte is the NUL that c_str() guarantees after the text, so an empty string writes
    // one byte.
    WriteExact(s, text.c_str(), uint64_t(text.size()) + 1);
}

int64_t AddSize(int64_t a, int64_t b, Mp4Status code) {
    // Comparing with the maximum minus b avoids computing a sum that overflows; the sign tests
    // come first so that the subtraction cannot overflow either.
    if (a < 0 || b < 0 || a > std::numeric_limits<int64_t>::max() - b) Raise(code);
    return a + b;
}

int64_t MulSize(int64_t a, int64_t b, Mp4Status code) {
    if (a < 0 || b < 0) Raise(code);
    // The zero test guards the division; with a = 8, b may be at most an eighth of the maximum,
    // rounded down.
    if (a != 0 && b > std::numeric_limits<int64_t>::max() / a) Raise(code);
    return a * b;
}

}  // namespace boxio
}  // namespace NAlsImf
