// Conversion between the interleaved sample bytes of a PCM file and the
// codec's per-channel int32 arrays, and the channel rearrangement of -m#.
//
// Layout: a frame's byte buffer holds `frames` sample frames one after the
// other; inside a sample frame channel 0 comes first. Bytes per sample are
// resolution / 8 (1, 2, 3 or 4). 8-bit samples are offset binary (byte u is
// the sample u - 128) in every container; wider samples are two's complement
// in the order given by msbFirst (1 = most significant byte first).
//
// Arguments shared by every function:
//   x / words : `channels` arrays, each with at least `frames` entries
//   buffer    : at least SampleBytes(channels, frames, resolution) bytes
//   file      : the input (readers) or output (writers) handle
// Each reader fills the buffer with one FileRead (a buffer above 1 GiB is
// read in 1 GiB pieces) and returns the number of bytes read; bytes a short
// read did not deliver are set to zero before conversion, so a truncated
// input converts deterministically. Each writer fills the whole buffer, then
// writes it with one FileWrite when `file` is not null and returns the bytes
// written (0 with a null file: the buffer alone is wanted, e.g. for a CRC).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/file_handle.h"

// Bytes of one buffer: frames x channels x resolution / 8.
size_t SampleBytes(uint32_t channels, uint32_t frames, int resolution);

size_t ReadSamples8(int32_t* const* x, uint32_t channels, uint32_t frames, uint8_t* buffer,
                    FileHandle* file);
size_t ReadSamples16(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file);
size_t ReadSamples24(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file);
size_t ReadSamples32(int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                     uint8_t* buffer, FileHandle* file);
// 32-bit words in the file's byte order, stored unchanged (IEEE float bit
// patterns). The words are converted only when the whole buffer was read;
// otherwise they are left as they were.
size_t ReadFloatWords(uint32_t* const* words, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file);
// The same for word arrays held as signed integers (same bit patterns).
size_t ReadFloatWords(int32_t* const* words, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file);

size_t WriteSamples8(const int32_t* const* x, uint32_t channels, uint32_t frames, uint8_t* buffer,
                     FileHandle* file);
size_t WriteSamples16(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file);
size_t WriteSamples24(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file);
size_t WriteSamples32(const int32_t* const* x, uint32_t channels, uint32_t frames, int msbFirst,
                      uint8_t* buffer, FileHandle* file);

// Selection by stored resolution: 8, 16, 24, anything else 32.
size_t ReadSamples(int32_t* const* x, uint32_t channels, uint32_t frames, int resolution,
                   int msbFirst, uint8_t* buffer, FileHandle* file);
size_t WriteSamples(const int32_t* const* x, uint32_t channels, uint32_t frames, int resolution,
                    int msbFirst, uint8_t* buffer, FileHandle* file);

// Channel rearrangement (-m#): `order` holds 0-based input channel indices.
// True when order[0..count) is a permutation of 0..channels-1.
bool IsChannelPermutation(const uint32_t* order, uint32_t count, uint32_t channels);
// Coded channel i takes the samples of input channel order[i] (encoder side).
// The arrays' contents are moved (the pointers stay); `scratch` is resized to
// `frames`. Nothing happens and false is returned when `order` is not a
// permutation of the channels.
bool ApplyChannelOrder(int32_t* const* x, uint32_t channels, uint32_t frames, const uint32_t* order,
                       uint32_t count, std::vector<int32_t>& scratch);
// The inverse (decoder side): input channel order[i] takes coded channel i.
bool RestoreChannelOrder(int32_t* const* x, uint32_t channels, uint32_t frames,
                         const uint32_t* order, uint32_t count, std::vector<int32_t>& scratch);
