// Internal helpers of the MP4 box library: exact big-endian reads and writes on
// a CBaseStream, position queries, bounded string and byte-block reads.
//
// Every helper raises an Mp4Status (thrown as the enum) on failure; the
// public operations of boxes, descriptors, readers and writers catch it at
// their boundary and store it in lastError (see Guard below). Codes:
//   kShortRead, kShortWrite, kSeekFailed, kTellFailed, kOutOfMemory,
//   kStringTooLong (limit above 4 GiB - 1), kStringWithoutNul.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "audio/byte_stream.h"
#include "mp4/mp4_status.h"

namespace NAlsImf {

// Four-character code from a literal: FourCC("moov") == 0x6D6F6F76.
constexpr uint32_t FourCC(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The four characters of a code as text.
std::string FourCCText(uint32_t code);

namespace boxio {

[[noreturn]] inline void Raise(Mp4Status code) { throw code; }

// Runs `body` (which returns the operation's result) and converts a raised
// status code or an allocation failure into `lastError` = code and `failValue`.
template <class R, class F>
R Guard(Mp4Error& lastError, R failValue, F&& body) {
    try {
        return body();
    } catch (Mp4Status code) {
        lastError = code;
    } catch (...) {
        lastError = Mp4Status::kOutOfMemory;
    }
    return failValue;
}

// Big-endian values from memory.
inline uint32_t LoadU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline uint64_t LoadU64(const uint8_t* p) { return (uint64_t(LoadU32(p)) << 32) | LoadU32(p + 4); }
inline uint16_t LoadU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

void ReadExact(CBaseStream& s, void* buffer, uint64_t count);        // kShortRead
void WriteExact(CBaseStream& s, const void* buffer, uint64_t count); // kShortWrite
int64_t Tell(CBaseStream& s);                                       // kTellFailed
void SeekTo(CBaseStream& s, int64_t position);                      // kSeekFailed
void SeekBy(CBaseStream& s, int64_t delta);                         // kSeekFailed
// Length of the stream (seeks to the end and back); -1 when it cannot be had.
int64_t StreamLength(CBaseStream& s);

uint8_t GetU8(CBaseStream& s);
uint16_t GetU16(CBaseStream& s);
uint32_t GetU24(CBaseStream& s);
uint32_t GetU32(CBaseStream& s);
uint64_t GetU64(CBaseStream& s);
// Reads a value of `bytes` bytes (0 gives 0 and reads nothing).
uint64_t GetUN(CBaseStream& s, unsigned bytes);

void PutU8(CBaseStream& s, uint8_t v);
void PutU16(CBaseStream& s, uint16_t v);
void PutU24(CBaseStream& s, uint32_t v);
void PutU32(CBaseStream& s, uint32_t v);
void PutU64(CBaseStream& s, uint64_t v);
void PutUN(CBaseStream& s, uint64_t v, unsigned bytes);

// Reads `count` bytes into `out` in pieces, so that a false count in a damaged
// file fails with kShortRead at the end of the data instead of allocating the
// count first.
void ReadBlock(CBaseStream& s, uint64_t count, std::vector<uint8_t>& out);

// Reads a NUL-terminated string within the next `limit` bytes and leaves the
// stream just after the NUL. kStringTooLong when limit exceeds 0xFFFFFFFF,
// kStringWithoutNul without NUL (or for a limit of 0 or less).
std::string ReadString(CBaseStream& s, int64_t limit);
// Writes the string and its NUL.
void WriteString(CBaseStream& s, const std::string& text);

// Adds two non-negative sizes; raises `code` on overflow or a negative operand.
int64_t AddSize(int64_t a, int64_t b, Mp4Status code);
int64_t MulSize(int64_t a, int64_t b, Mp4Status code);

}  // namespace boxio
}  // namespace NAlsImf
