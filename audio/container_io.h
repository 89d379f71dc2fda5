// Helpers shared by the container parsers: exact reads that report short
// reads, little- and big-endian decoding of read bytes, four-character-code
// comparison and bounded skips. Internal to the audio directory.
#pragma once

#include <cstdint>
#include <cstring>

#include "audio/file_handle.h"

namespace container {

// True when all n bytes were read.
inline bool ReadExact(FileHandle* f, void* buffer, uint32_t n) {
    return FileRead(buffer, 1, n, f) == n;
}

inline bool ReadU16Le(FileHandle* f, uint16_t& v) {
    uint8_t b[2];
    if (!ReadExact(f, b, 2)) return false;
    v = static_cast<uint16_t>(b[0] | (b[1] << 8));
    return true;
}

inline bool ReadU32Le(FileHandle* f, uint32_t& v) {
    uint8_t b[4];
    if (!ReadExact(f, b, 4)) return false;
    v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return true;
}

inline bool ReadU64Le(FileHandle* f, uint64_t& v) {
    uint32_t lo = 0, hi = 0;
    if (!ReadU32Le(f, lo) || !ReadU32Le(f, hi)) return false;
    v = (uint64_t(hi) << 32) | lo;
    return true;
}

inline bool ReadU16Be(FileHandle* f, uint16_t& v) {
    uint8_t b[2];
    if (!ReadExact(f, b, 2)) return false;
    v = static_cast<uint16_t>((b[0] << 8) | b[1]);
    return true;
}

inline bool ReadU32Be(FileHandle* f, uint32_t& v) {
    uint8_t b[4];
    if (!ReadExact(f, b, 4)) return false;
    v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
    return true;
}

inline uint16_t Le16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | (b[1] << 8)); }
inline uint32_t Le32(const uint8_t* b) {
    return uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
}
inline uint16_t Be16(const uint8_t* b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); }
inline uint32_t Be32(const uint8_t* b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}

// Reads a four-character code; false at the end of the file.
inline bool ReadId(FileHandle* f, char (&id)[4]) { return ReadExact(f, id, 4); }

inline bool IdIs(const char (&id)[4], const char* code) { return std::memcmp(id, code, 4) == 0; }

// Seeks to absolute position `pos`, which must lie within 0..fileSize.
inline bool SeekWithin(FileHandle* f, uint64_t pos, int64_t fileSize) {
    if (fileSize < 0 || pos > static_cast<uint64_t>(fileSize)) return false;
    return FileSeek(f, static_cast<int64_t>(pos), 0) == 0;
}

}  // namespace container
