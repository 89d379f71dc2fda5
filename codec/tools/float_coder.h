// CFloat: lossless coding of 32-bit IEEE floating-point samples.
//
// Every float sample x is split into an integer part y (24 bits, coded by the
// ordinary integer coder like PCM of resolution R = 24) and a difference part
// that restores the exact bits of x. Per channel and frame a shift s and
// optionally an approximate common factor (ACF) A, 1 <= A < 2, relate them:
// x ~ A * y * 2^(s - 23). The difference part of a frame follows the frame's
// integer data: a 32-bit big-endian byte count, then the difference data,
// optionally compressed with the masked-LZ coder.
//
// Encoder, per frame (the frame loop calls, in this order):
//   FloatSamples() filled by ReadFloatWords -> PermuteChannels(order, false)
//   -> PrepareFrame -> ComputeDifferences -> (integer coding) ->
//   WriteDifferences -> PermuteChannels(order, true).
// Decoder, per frame, after the integer samples are decoded: DecodeFrame
// turns them into the float samples in place, channel by channel (the
// channel order and the output bytes are the frame loop's).
//
// Contract
// - Channel indices run 0..channels-1; sample indices 0..N-1 with
//   1 <= N <= the frame length given at construction (calls with a larger or
//   non-positive N do nothing and fail where they can report it).
// - The arithmetic that the decoder repeats (composition of floats, the
//   product of the integer part and A) is integer-only (MultiplyFloatParts).
// - DecodeFrame never reads or writes outside its buffers; it returns false
//   for an invalid stream. A masked-LZ block that does not decode to the
//   expected size makes DecodeFrame return false with the fatal stream
//   error " ERR(%lu,%lu)\n" raised in FatalError() (a stream error that ends
//   the program, see codec/core/fatal_stream_error.h).
// - Memory: an encoder's CFloat holds four channel-by-frame arrays and an
//   output buffer; a decoder's holds only per-channel values and scratch for
//   one channel (about 8 bytes per sample of the frame length), plus the
//   difference data of one frame as it is read.
// - State carried from frame to frame: prevAcf, prevShiftByte, acfState,
//   noAcfFrames and the masked-LZ dictionary; a random-access frame resets the
//   first two (0 and 127) and the dictionary on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/core/fatal_stream_error.h"
#include "codec/tools/mlz_coder.h"

class CFloat {
public:
    enum class Role { kEncoder, kDecoder };

    // channels >= 1, frameLength >= 1, intResolution 1..24 (24 for float input).
    // Only an encoder's CFloat has the per-sample arrays (FloatSamples and
    // the inspection functions of samples need them).
    CFloat(int channels, int frameLength, int intResolution, Role role = Role::kEncoder);
    CFloat(const CFloat&) = delete;
    CFloat& operator=(const CFloat&) = delete;

    int Channels() const { return channels_; }
    int FrameLength() const { return frameLength_; }

    // The per-channel arrays of the frame's float samples (32-bit patterns):
    // filled by the encoder's reader, produced by the decoder's reconstruct.
    uint32_t* const* FloatSamples() { return floatPtr_.data(); }
    const uint32_t* FloatSamples(int channel) const { return floatPtr_[static_cast<size_t>(channel)]; }

    // ---- Encoder ----

    // Chooses each channel's factor and shift and writes the integer parts y
    // (-2^23 .. 2^23-1) into intOut[c][0..N-1]. acfMode 0..3 (others: 0);
    // acfGain is the factor of mode 3 as typed; mlz enables approximate
    // factors (and the masked-LZ attempts of WriteDifferences).
    void PrepareFrame(int32_t* const* intOut, int N, bool randomAccess, int acfMode, float acfGain,
                      bool mlz);
    // Forms the difference of every sample from the integer parts (as left
    // by PrepareFrame). A sample whose difference the decoder could not
    // reproduce exactly gets y = 0 (written back into intParts) and travels
    // as a raw float. False only for an N out of range.
    bool ComputeDifferences(int32_t* const* intParts, int N);
    // Writes the difference data of the frame into the output buffer and
    // returns its size in bytes (the frame loop writes the size as a 32-bit
    // big-endian number, then OutputBuffer()[0 .. size-1]); 0 only for an N
    // out of range (valid data has at least one byte).
    uint32_t WriteDifferences(int N, bool randomAccess, bool mlz);
    const uint8_t* OutputBuffer() const { return out_.data(); }
    // Largest difference data a frame can have, in bytes: 4*C*N + 8*C + 100
    // (per channel at most 6 bytes of side information, 32 bits per sample).
    size_t MaxDifferenceBytes() const { return maxDifferenceBytes_; }

    // ---- Decoder ----

    // Parses the frame's difference data data[0..size-1] (without the size
    // field) and turns the integer parts y in samples[c][0..N-1] (coded
    // channel order) into the 32-bit patterns of the float samples, in place,
    // channel by channel. False on invalid data (the samples are then partly
    // converted). Each channel's integer parts are read before they are
    // replaced, so nothing else needs them afterwards.
    bool DecodeFrame(const uint8_t* data, size_t size, int32_t* const* samples, int N, bool randomAccess);
    // The fatal stream error met by DecodeFrame (Raised() false: none).
    const FatalStreamError& FatalError() const { return fatal_; }
    // A buffer of at least `size` bytes for the difference data of a frame
    // (its contents are not kept when it grows); nullptr when memory cannot
    // be had.
    uint8_t* DifferenceBuffer(size_t size);
    // Bytes a decoder's CFloat takes for `channels` x `frameLength`, with the
    // largest difference buffer a frame can ask for.
    static uint64_t DecoderMemoryBytes(int channels, int frameLength);

    // ---- Both ----

    // Channel rearrangement of FloatSamples and ScaledSamples by exchanging
    // the per-channel arrays: apply (undo = false) makes coded channel i hold
    // input channel mapping[i]; undo reverses it. False (nothing changed) when
    // mapping[0..count) is not a permutation of the channels.
    bool PermuteChannels(const uint32_t* mapping, uint32_t count, bool undo);

    // ---- Inspection (tests, reports) ----
    float Acf(int c) const { return acf_[static_cast<size_t>(c)]; }
    float PrevAcf(int c) const { return prevAcf_[static_cast<size_t>(c)]; }
    int ShiftByte(int c) const { return shiftByte_[static_cast<size_t>(c)]; }
    int PrevShiftByte(int c) const { return prevShiftByte_[static_cast<size_t>(c)]; }
    int HighestByte(int c) const { return highestByte_[static_cast<size_t>(c)]; }
    int AcfState(int c) const { return acfState_[static_cast<size_t>(c)]; }
    int NoAcfFrames(int c) const { return noAcfFrames_[static_cast<size_t>(c)]; }
    uint32_t ScaledSample(int c, int n) const { return scaledPtr_[static_cast<size_t>(c)][n]; }
    // Difference word of a sample: raw float bits for y = 0, else the 24-bit
    // mantissa difference d (byte 0 zero).
    uint32_t DiffWord(int c, int n) const { return diffPtr_[static_cast<size_t>(c)][n]; }
    int32_t DiffValue(int c, int n) const;
    // Bit pattern of the float G that the integer part stands for (c * A,
    // without the shift); 0 for y = 0.
    uint32_t IntPart(int c, int n) const;
    CMlzCoder& Mlz() { return mlz_; }

private:
    void ResetForRandomAccess();
    bool ValidN(int N) const { return N >= 1 && N <= frameLength_; }
    // Encoder steps per channel.
    void SelectFactor(int c, int N, int acfMode, float acfGain, bool mlz);
    bool SearchFactor(int c, int N, const float* candidates, int count, int acfMode, bool mlz);
    void IntegerParts(int c, int32_t* y, int N, int acfMode, float acfGain);
    bool WriteChannel(class CBitWriter& w, int c, int N, bool useAcf, bool mlz);
    bool WriteCompressedOrRaw(class CBitWriter& w, size_t byteCount, size_t rawBits, bool mlz);
    // Decoder steps per channel: the channel's section of the difference
    // data into word[0..N-1] (the raw float of a sample with y = 0, else its
    // mantissa difference), then the floats from y and the words, in place.
    bool ReadChannel(class CBitReader& r, int c, int N, bool useAcf, const int32_t* y, uint32_t* word);
    bool ReconstructChannel(int c, int N, int32_t* samples, const uint32_t* word) const;
    bool DecodeBlock(class CBitReader& r, size_t byteCount);

    int channels_;
    int frameLength_;
    int intResolution_;

    // Per-sample arrays: one contiguous store per kind, reached through
    // per-channel pointers (PermuteChannels exchanges the pointers).
    std::vector<uint32_t> floatStore_, scaledStore_, diffStore_;
    std::vector<int32_t> intStore_;
    std::vector<uint32_t*> floatPtr_, scaledPtr_, diffPtr_;
    std::vector<int32_t*> intPtr_;  // the integer parts y (not permuted)

    // Per-channel state.
    std::vector<float> acf_, prevAcf_;
    std::vector<int> shiftByte_, prevShiftByte_, highestByte_, acfState_, noAcfFrames_;

    CMlzCoder mlz_;
    size_t maxDifferenceBytes_ = 0;
    std::vector<uint8_t> out_;        // encoder: the frame's difference data
    std::vector<uint8_t> blockBytes_; // a masked-LZ block: bytes ...
    std::vector<uint8_t> blockMasks_; // ... and their masks
    std::vector<uint8_t> codeBits_;   // packed code bits of an encoding attempt
    std::vector<uint32_t> shiftScratch_;  // the shift rule's aligned mantissas
    std::vector<uint32_t> words_;     // decoder: one channel's difference words
    std::unique_ptr<uint8_t[]> diffData_;  // decoder: a frame's difference data
    size_t diffCapacity_ = 0;
    FatalStreamError fatal_;
};
