/*
 * Converts between interleaved sample bytes in a file and one row of 32-bit values per channel.
 * Reading fills the caller's buffer from the file and then spreads it over the rows; writing packs
 * the rows into the buffer and then sends it out. The return values count bytes, not samples, so
 * callers detect a short transfer by comparing with SampleBytes. The buffer must hold the whole
 * block. A separate group of functions reorders the channel rows in place and can undo that
 * reordering.
 */
#include "audio/sample_io.h"

#include <cstring>

namespace {

// Keeps each piece within the 32-bit count that FileRead and FileWrite take.
constexpr size_t kMaxPiece = size_t(1) << 30;

// Fills buffer[0..bytes) from the file (one FileRead unless above 1 GiB);
// zero-fills what the file did not deliver. Returns the bytes read.
size_t FillBuffer(uint8_t* buffer, size_t bytes, FileHandle* file) {
    size_t done = 0;
    while (done < bytes) {
        size_t piece = bytes - done < kMaxPiece ? bytes - done : kMaxPiece;
        size_t got = FileRead(buffer + done, 1, static_cast<uint32_t>(piece), file);
        done += got;
        // A short piece ends the loop, since the rest of the block is not going to be requested
        // again.
        if (got < piece) break;
    }
    if (done < bytes) std::memset(buffer + done, 0, bytes - done);
    return done;
}

// Counterpart of FillBuffer: writes piece by piece, stops at the first short write and returns the
// bytes that were accepted.
size_t FlushBuffer(const uint8_t* buffer, size_t bytes, FileHandle* file) {
    if (file == nullptr) return 0;
    size_t done = 0;
    while (done < bytes) {
        size_t piece = bytes - done < kMaxPiece ? bytes - done : kMaxPiece;
        size_t put = FileWrite(buffer + done, 1, static_cast<uint32_t>(piece), file);
        done += put;
        if (put < piece) break;
    }
    return done;
}

// Sample of `width` bytes at p, in the given order, as an unsigned value.
template <int width, bool msb>
inline uint32_t Load(const uint8_t* p) {
    // The bytes 12 34 56 give 0x123456 with msb (shifts 16, 8, 0) and 0x563412 without (shifts 0,
    // 8, 16).
    uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
        v |= uint32_t(p[i]) << (msb ? 8 * (width - 1 - i) : 8 * i);
    }
    return v;
}

// Keeps the low `width` bytes and drops the rest without clamping, so 0x12345 stored in 2 bytes
// becomes 0x2345. Samples must already fit the width.
template <int width, bool msb>
inline void Store(uint8_t* p, uint32_t v) {
    for (int i = 0; i < width; ++i) {
        p[i] = uint8_t(v >> (msb ? 8 * (width - 1 - i) : 8 * i));
    }
}

// Sign extension from the top bit of `width` bytes (arithmetic shifts).
template <int width>
inline int32_t Signed(uint32_t v) {
    // For width 2 the shift is 16: 0xFFFE becomes 0xFFFE0000 and comes back as -2. Width 4 shifts
    // by 0 and changes nothing. The left shift is done on the unsigned value, where no signed
    // overflow can occur.
    constexpr int shift = 32 - 8 * width;
    return static_cast<int32_t>(v << shift) >> shift;
}

// The file holds all channels of frame 0, then all of frame 1, so p advances in the inner loop. In
// 16-bit stereo, channel 1 of frame 5 starts at byte (5 * 2 + 1) * 2 = 22.
template <int width, bool msb>
void Deinterleave(int32_t* const* x, uint32_t channels, uint32_t frames, const uint8_t* p) {
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c, p += width) {
            x[c][n] = Signed<width>(Load<width, msb>(p));
        }
    }
}

template <int width, bool msb>
void Interleave(const int32_t* const* x, uint32_t channels, uint32_t frames, uint8_t* p) {
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c, p += width) {
            Store<width, msb>(p, static_cast<uint32_t>(x[c][n]));
        }
    }
}

// Chooses the byte order once per block, leaving width and order as compile-time constants in the
// inner loops. It converts the full block even after a short read, which is why FillBuffer must
// zero the tail.
template <int width>
size_t ReadWide(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst, uint8_t* buffer,
                FileHandle* file) {
    size_t got = FillBuffer(buffer, SampleBytes(channels, frames, 8 * width), file);
    if (msbFirst) {
        Deinterleave<width, true>(x, channels, frames, buffer);
    } else {
        Deinterleave<width, false>(x, channels, frames, buffer);
    }
    return got;
}

// Packs the whole block before writing, so the buffer's former contents are lost even if the write
// fails.
template <int width>
size_t WriteWide(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                 uint8_t* buffer, FileHandle* file) {
    if (msbFirst) {
        Interleave<width, true>(x, channels, frames, buffer);
    } else {
        Interleave<width, false>(x, channels, frames, buffer);
    }
    return FlushBuffer(buffer, SampleBytes(channels, frames, 8 * width), file);
}

template <typename Word>
size_t ReadWords(Word* const* words, uint32_t channels, uint32_t frames, int msbFirst, uint8_t* buffer,
                 FileHandle* file) {
    const size_t bytes = SampleBytes(channels, frames, 32);
    size_t got = FillBuffer(buffer, bytes, file);
    // Unlike ReadWide, a short read leaves the rows untouched; the caller must check the returned
    // count before using them.
    if (got != bytes) return got;
    const uint8_t* p = buffer;
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c, p += 4) {
            uint32_t v = msbFirst ? Load<4, true>(p) : Load<4, false>(p);
            // Keeps the 32-bit pattern as it is; no numeric conversion to or from float takes
            // place here.
            words[c][n] = static_cast<Word>(v);
        }
    }
    return got;
}

// Moves channel contents so that channel i holds what channel src[i] held,
// following the permutation's cycles with one scratch row.
void Permute(int32_t* const* x, uint32_t channels, uint32_t frames, const std::vector<uint32_t>& src,
             std::vector<int32_t>& scratch) {
    scratch.resize(frames);
    // Marks rows that already hold their final content, so each cycle is walked once. src must be
    // a permutation, or the walk below might never return to its start.
    std::vector<uint8_t> done(channels, 0);
    const size_t rowBytes = size_t(frames) * sizeof(int32_t);
    for (uint32_t start = 0; start < channels; ++start) {
        if (done[start] || src[start] == start) {
            done[start] = 1;
            continue;
        }
        // Saves the first row of the cycle, which the first move overwrites. The frames test
        // avoids passing memcpy the possibly null data of an empty scratch vector.
        if (frames > 0) std::memcpy(scratch.data(), x[start], rowBytes);
        uint32_t j = start;
        // With src = {2, 0, 1} and start 0, row 0 takes row 2, row 2 takes row 1, and the loop
        // ends at j = 1 because src[1] is 0. Each row is overwritten only after its old content
        // has been moved on or saved.
        while (src[j] != start) {
            if (frames > 0) std::memcpy(x[j], x[src[j]], rowBytes);
            done[j] = 1;
            j = src[j];
        }
        // The last row of the cycle needs the old start row, which by now exists only in scratch.
        if (frames > 0) std::memcpy(x[j], scratch.data(), rowBytes);
        done[j] = 1;
    }
}

}  // namespace

size_t SampleBytes(uint32_t channels, uint32_t frames, int resolution) {
    // Converting frames first makes the product a size_t computation. 1024 frames of 2 channels at
    // 24 bits take 1024 * 2 * 3 = 6144 bytes.
    return size_t(frames) * channels * size_t(resolution / 8);
}

size_t ReadSamples8(int32_t* const* x, uint32_t channels, uint32_t frames, uint8_t* buffer,
                    FileHandle* file) {
    size_t got = FillBuffer(buffer, SampleBytes(channels, frames, 8), file);
    const uint8_t* p = buffer;
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            // 8-bit samples are stored unsigned around 128: 0 becomes -128, 128 becomes 0 and 255
            // becomes 127.
            x[c][n] = int32_t(*p++) - 128;
        }
    }
    return got;
}

size_t ReadSamples16(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file) {
    return ReadWide<2>(x, channels, frames, msbFirst, buffer, file);
}

size_t ReadSamples24(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file) {
    return ReadWide<3>(x, channels, frames, msbFirst, buffer, file);
}

size_t ReadSamples32(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file) {
    return ReadWide<4>(x, channels, frames, msbFirst, buffer, file);
}

size_t ReadFloatWords(uint32_t* const* words, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file) {
    return ReadWords(words, channels, frames, msbFirst, buffer, file);
}

// Same reading for callers whose rows are signed; the words still carry raw bit patterns.
size_t ReadFloatWords(int32_t* const* words, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file) {
    return ReadWords(words, channels, frames, msbFirst, buffer, file);
}

size_t WriteSamples8(const int32_t* const* x, uint32_t channels, uint32_t frames, uint8_t* buffer,
                     FileHandle* file) {
    // The loop reverses the offset of ReadSamples8, with -128 stored as 0 and 127 as 255. Values
    // outside that range wrap modulo 256.
    uint8_t* p = buffer;
    for (uint32_t n = 0; n < frames; ++n) {
        for (uint32_t c = 0; c < channels; ++c) {
            *p++ = static_cast<uint8_t>(static_cast<uint32_t>(x[c][n]) + 128u);
        }
    }
    return FlushBuffer(buffer, SampleBytes(channels, frames, 8), file);
}

size_t WriteSamples16(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file) {
    return WriteWide<2>(x, channels, frames, msbFirst, buffer, file);
}

size_t WriteSamples24(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file) {
    return WriteWide<3>(x, channels, frames, msbFirst, buffer, file);
}

size_t WriteSamples32(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file) {
    return WriteWide<4>(x, channels, frames, msbFirst, buffer, file);
}

size_t ReadSamples(int32_t* const* x, uint32_t channels, uint32_t frames, int resolution,
                   int msbFirst, uint8_t* buffer, FileHandle* file) {
    // Any resolution other than 8, 16 or 24 is handled as 32 bits, so the buffer then needs 4
    // bytes per sample. At 8 bits msbFirst has no effect.
    switch (resolution) {
        case 8: return ReadSamples8(x, channels, frames, buffer, file);
        case 16: return ReadSamples16(x, channels, frames, msbFirst, buffer, file);
        case 24: return ReadSamples24(x, channels, frames, msbFirst, buffer, file);
        default: return ReadSamples32(x, channels, frames, msbFirst, buffer, file);
    }
}

size_t WriteSamples(const int32_t* const* x, uint32_t channels, uint32_t frames, int resolution,
                    int msbFirst, uint8_t* buffer, FileHandle* file) {
    switch (resolution) {
        case 8: return WriteSamples8(x, channels, frames, buffer, file);
        case 16: return WriteSamples16(x, channels, frames, msbFirst, buffer, file);
        case 24: return WriteSamples24(x, channels, frames, msbFirst, buffer, file);
        default: return WriteSamples32(x, channels, frames, msbFirst, buffer, file);
    }
}

// With exactly `channels` entries, all in range and none repeated, every channel must occur once.
// For 2 channels, {1, 0} passes, while {1, 1} and {0, 2} fail.
bool IsChannelPermutation(const uint32_t* order, uint32_t count, uint32_t channels) {
    if (order == nullptr || count != channels || channels == 0) return false;
    std::vector<uint8_t> seen(channels, 0);
    for (uint32_t i = 0; i < count; ++i) {
        // The range test must come first, as it guards the index into seen.
        if (order[i] >= channels || seen[order[i]]) return false;
        seen[order[i]] = 1;
    }
    return true;
}

bool ApplyChannelOrder(int32_t* const* x, uint32_t channels, uint32_t frames, const uint32_t* order,
                       uint32_t count, std::vector<int32_t>& scratch) {
    // Checking before any row is moved means that a false result leaves the samples unchanged and
    // that Permute gets a valid cycle structure.
    if (!IsChannelPermutation(order, count, channels)) return false;
    Permute(x, channels, frames, std::vector<uint32_t>(order, order + count), scratch);
    return true;
}

bool RestoreChannelOrder(int32_t* const* x, uint32_t channels, uint32_t frames,
                         const uint32_t* order, uint32_t count, std::vector<int32_t>& scratch) {
    if (!IsChannelPermutation(order, count, channels)) return false;
    std::vector<uint32_t> inverse(channels);
    // Applying the inverse undoes ApplyChannelOrder with the same order. Order {2, 0, 1} gives
    // inverse {1, 2, 0}: channel 2 had been moved to row 0, so row 2 now takes its content back
    // from row 0.
    for (uint32_t i = 0; i < count; ++i) inverse[order[i]] = i;
    Permute(x, channels, frames, inverse, scratch);
    return true;
}
