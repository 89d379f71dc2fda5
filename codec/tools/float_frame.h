// The float coder's steps inside the encoder's and the decoder's frame loops:
// reading a frame of float words, writing and reading the frame's
// difference part (32-bit size num_bytes_diff_float, then the data).
//
// Channel order (encoder): `chanPos` (nullptr or empty: none) lists, per coded
// channel i, the input channel it holds; the float arrays are rearranged by
// exchanging pointers (CFloat::PermuteChannels). The decoder writes its
// samples in output order itself.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/file_handle.h"
#include "codec/tools/float_coder.h"

class CDecoderInput;

// Encoder: reads `length` sample frames of float words (file order) into
// fl.FloatSamples() through `bytes` (length * channels * 4 bytes), updates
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

// Decoder, after the frame's integer samples (coded order, `samples[c]`) are
// decoded: reads the difference part (size field and data) from `in` and
// turns the samples into the 32-bit patterns of the floats, in place. False
// when the part is cut short, larger than any frame's difference data or
// invalid, or when memory for it cannot be had.
bool DecodeFloatFrame(CFloat& fl, CDecoderInput& in, int32_t* const* samples, int length, bool randomAccess);
