// The float coder's steps inside the encoder's and the decoder's frame loops:
// reading a frame of float words, writing and reading the frame's
// difference part (32-bit size num_bytes_diff_float, then the data), and
// producing the decoded frame's sample bytes with their CRC.
//
// Channel order: `chanPos` (nullptr or empty: none) lists, per coded channel
// i, the input channel it holds; the float arrays are rearranged by exchanging
// pointers (CFloat::permuteChannels).
#pragma once

#include <cstdint>
#include <vector>

#include "audio/file_handle.h"
#include "codec/tools/float_coder.h"

class CDecoderInput;

// Encoder: reads `length` sample frames of float words (file order) into
// fl.floatSamples() through `bytes` (length * channels * 4 bytes), updates
// the CRC over the bytes as read (when crc is not null), then rearranges the
// channels into coded order.
void ReadFloatFrame(CFloat& fl, int length, int msbFirst, uint8_t* bytes, FileHandle* input,
                    uint32_t* crc, const std::vector<uint16_t>* chanPos);

// Encoder, after the frame's integer data is written: the difference part
// (size field and data) goes to `output`, and the channel rearrangement of
// ReadFloatFrame is undone. Returns the bytes written (4 + data), or -1 on a
// short write or when the difference data could not be formed.
int64_t WriteFloatDifferencePart(CFloat& fl, FileHandle* output, int length, bool randomAccess,
                                 bool mlz, const std::vector<uint16_t>* chanPos);

enum FloatFrameStatus { kFloatFrameOk = 0, kFloatFrameDamaged = 1, kFloatFrameWriteFailed = 2 };

// Decoder, after the frame's integer samples (coded order, `coded[c]`) are
// decoded: reads the difference part from `in`, reconstructs the floats,
// writes them in the file's channel and byte order into `pcm` (length *
// channels * 4 bytes) and to `output` (when not null), and updates the CRC
// over those bytes (when crc is not null).
FloatFrameStatus DecodeFloatFrame(CFloat& fl, CDecoderInput& in, const int32_t* const* coded,
                                  int length, bool randomAccess, int msbFirst,
                                  const std::vector<uint16_t>* chanPos, uint8_t* pcm,
                                  FileHandle* output, uint32_t* crc);
