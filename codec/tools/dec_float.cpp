// Decoder side of CFloat: integer parts, difference data, reconstruction of
// the float samples and their output bytes.
#include <bit>

#include "audio/file_handle.h"
#include "codec/bit_reader.h"
#include "codec/tools/fatal_error.h"
#include "codec/tools/float_coder.h"
#include "codec/tools/float_sample.h"

namespace {

// A multiplier of 0 or 1 counts as no factor. The result affects both the coded difference widths
// and whether reconstruct passes a factor on, so both must use this same test.
inline bool IsFactor(float a) { return a != 0.0f && a != 1.0f; }

}  // namespace

// Must run before readDifferences and reconstruct for the same N, because both take the integer
// parts from intPtr_: which samples are zero decides how the stream is parsed. Also keeps each
// integer part as float bits in scaledPtr_.
void CFloat::loadIntegerParts(const int32_t* const* samples, int N)
{
    if (!validN(N))
        return;
    for (int c = 0; c < channels_; ++c) {
        const size_t ch = static_cast<size_t>(c);
        int32_t* y = intPtr_[ch];
        uint32_t* scaled = scaledPtr_[ch];
        for (int i = 0; i < N; ++i) {
            y[i] = samples[c][i];
            uint32_t bits = 0;
            ComposeFloat(IntegerPartToFloat(y[i], intResolution_), &bits);
            scaled[i] = bits;
        }
    }
}

// Reads a block stored as a four-byte big-endian length followed by that many bytes, then parses
// it with the overload below. Size bytes 00 00 01 02 mean 258 bytes.
bool CFloat::readDifferences(FileHandle* input, int N, bool randomAccess)
{
    uint8_t sizeField[4];
    if (FileRead(sizeField, 1, 4, input) != 4)
        return false;
    const uint32_t size = (static_cast<uint32_t>(sizeField[0]) << 24) |
                          (static_cast<uint32_t>(sizeField[1]) << 16) |
                          (static_cast<uint32_t>(sizeField[2]) << 8) | sizeField[3];
    // out_ serves as the staging buffer here, so the length from the stream must be checked
    // against its size before anything is read into it.
    if (size > out_.size())
        return false;
    if (size > 0 && FileRead(out_.data(), 1, size, input) != size)
        return false;
    return readDifferences(out_.data(), size, N, randomAccess);
}

// Parses one block: a single flag shared by all channels, then each channel in turn. Multipliers,
// shifts and the masked-LZ state carry over between blocks, so blocks must be decoded in stream
// order.
bool CFloat::readDifferences(const uint8_t* data, size_t size, int N, bool randomAccess)
{
    if (!validN(N))
        return false;
    // The history is dropped before the first bit is parsed, so that a random-access block does
    // not depend on the blocks before it.
    if (randomAccess) {
        resetForRandomAccess();
        mlz_.reset();
    }
    CBitReader r;
    r.Start(data, size);
    const bool useAcf = r.ReadBits(1) != 0;
    for (int c = 0; c < channels_; ++c)
        if (!readChannel(r, c, N, useAcf))
            return false;
    return !r.Overrun();
}

// Decodes a masked-LZ block of `byteCount` bytes into blockBytes_.
bool CFloat::decodeBlock(CBitReader& r, size_t byteCount)
{
    const MlzDecodeResult res = mlz_.decode(blockBytes_.data(), byteCount, r);
    // The caller derives byteCount from the integer parts, so a decoder that yields another amount
    // is out of step with the stream; this is reported and ends the parse.
    if (res.produced != byteCount) {
        ReportFatalStreamError(3, " ERR(%lu,%lu)\n", static_cast<unsigned long>(res.produced),
                               static_cast<unsigned long>(byteCount));
        return false;
    }
    return true;
}

// Reads one channel: multiplier, highest byte count, shift, then the words of the zero samples
// (part A) and of the others (part B). Both kinds share diffPtr_, and the integer part tells which
// meaning a word has.
bool CFloat::readChannel(CBitReader& r, int c, int N, bool useAcf)
{
    const size_t ch = static_cast<size_t>(c);
    const int32_t* y = intPtr_[ch];
    uint32_t* word = diffPtr_[ch];

    float a = 1.0f;
    if (useAcf) {
        if (r.ReadBits(1)) {
            // Only the 23 mantissa bits are coded; the fixed sign and exponent put the multiplier
            // in [1, 2). Mantissa bits 0x400000 give 1.5.
            a = std::bit_cast<float>(0x3F800000u | r.ReadBits(23));
            prevAcf_[ch] = a;
        } else {
            // Without a new value the channel's last coded multiplier is reused; a stored 0 yields
            // 1, which means no factor.
            a = prevAcf_[ch] == 0.0f ? 1.0f : prevAcf_[ch];
        }
    }
    acf_[ch] = a;
    const bool factor = IsFactor(a);
    const int hb = static_cast<int>(r.ReadBits(2));
    highestByte_[ch] = hb;
    const bool shiftChanged = r.ReadBits(1) != 0;
    // This flag comes before the optional shift byte in the stream, so it has to be read here
    // although it is used later.
    const bool partA = r.ReadBits(1) != 0;
    if (shiftChanged) {
        shiftByte_[ch] = static_cast<int>(r.ReadBits(8));
        prevShiftByte_[ch] = shiftByte_[ch];
    } else {
        shiftByte_[ch] = prevShiftByte_[ch];
    }
    if (r.Overrun())
        return false;

    size_t zeros = 0;
    for (int i = 0; i < N; ++i)
        zeros += y[i] == 0 ? 1 : 0;

    // Part A: the raw floats of the samples whose integer part is 0.
    if (partA) {
        // One bit selects masked-LZ data or plain 32-bit words. The compressed form holds four
        // big-endian bytes per zero sample, so 3 zeros need a block of 12 bytes.
        if (r.ReadBits(1)) {
            if (!decodeBlock(r, 4 * zeros))
                return false;
            size_t k = 0;
            for (int i = 0; i < N; ++i) {
                if (y[i] != 0)
                    continue;
                word[i] = (static_cast<uint32_t>(blockBytes_[k]) << 24) |
                          (static_cast<uint32_t>(blockBytes_[k + 1]) << 16) |
                          (static_cast<uint32_t>(blockBytes_[k + 2]) << 8) | blockBytes_[k + 3];
                k += 4;
            }
        } else {
            for (int i = 0; i < N; ++i)
                if (y[i] == 0)
                    word[i] = r.ReadBits(32);
        }
    } else {
        // With no part A, samples whose integer part is 0 become +0.0.
        for (int i = 0; i < N; ++i)
            if (y[i] == 0)
                word[i] = 0;
    }

    // Part B: the mantissa differences of the other samples.
    for (int i = 0; i < N; ++i)
        if (y[i] != 0)
            word[i] = 0;
    // When hb is 0 part B has no bits at all, not even its mode flag, and the differences keep the
    // zeros just set.
    if (hb > 0) {
        // Widths are not in the stream; they follow from the factor, hb and the exponent of the
        // integer part.
        auto width = [&](int i) {
            return DifferenceWidth(factor, hb, intResolution_,
                                   IntegerPartToFloat(y[i], intResolution_).exponent);
        };
        if (r.ReadBits(1)) {
            // The decoder needs the exact byte count in advance. Each difference takes whole bytes
            // here, unlike the packed form below.
            size_t total = 0;
            for (int i = 0; i < N; ++i)
                if (y[i] != 0)
                    total += static_cast<size_t>((width(i) + 7) / 8);
            if (!decodeBlock(r, total))
                return false;
            size_t k = 0;
            for (int i = 0; i < N; ++i) {
                if (y[i] == 0)
                    continue;
                const int w = width(i);
                const int nb = (w + 7) / 8;
                uint32_t v = 0;
                for (int b = 0; b < nb; ++b, ++k) {
                    if (k >= total) {
                        ReportFatalStreamError(3, " ERR(%u,%lu)\n", static_cast<unsigned>(k),
                                               static_cast<unsigned long>(total));
                        return false;
                    }
                    v = (v << 8) | blockBytes_[k];
                }
                // The value sits at the top of its bytes, so the unused low bits are shifted out:
                // a width of 13 takes 2 bytes and a right shift of 3.
                word[i] = nb == 0 ? 0 : v >> (8 * nb - w);
            }
        } else {
            for (int i = 0; i < N; ++i)
                if (y[i] != 0)
                    word[i] = r.ReadBits(static_cast<unsigned>(width(i)));
        }
    }

    // Moves to the next byte boundary, where the following channel starts: position 13 skips 3
    // bits, position 16 skips none.
    const unsigned pad = static_cast<unsigned>((8 - (r.BitPosition() & 7)) & 7);
    r.ReadBits(pad);
    return !r.Overrun();
}

// Combines the integer parts with the words, multiplier and shift left by readDifferences, so it
// must run after it. A failing sample stops the loop, leaving the later outputs unwritten.
bool CFloat::reconstruct(int N)
{
    if (!validN(N))
        return false;
    for (int c = 0; c < channels_; ++c) {
        const size_t ch = static_cast<size_t>(c);
        const int32_t* y = intPtr_[ch];
        const uint32_t* word = diffPtr_[ch];
        uint32_t* out = floatPtr_[ch];
        const bool factor = IsFactor(acf_[ch]);
        const FloatParts a = DecomposeFloat(std::bit_cast<uint32_t>(acf_[ch]));
        // The shift byte is stored with a bias of 127, so 127 means no shift and 130 means 3.
        const int s = shiftByte_[ch] - 127;
        for (int i = 0; i < N; ++i) {
            // For a zero integer part the word is already the complete float bit pattern and is
            // copied unchanged.
            if (y[i] == 0) {
                out[i] = word[i];
                continue;
            }
            if (!ReconstructFloatSample(IntegerPartToFloat(y[i], intResolution_),
                                        factor ? &a : nullptr, s, word[i], &out[i]))
                return false;
        }
    }
    return true;
}

// Interleaves the channels sample by sample; out must have room for 4 * N * channels_ bytes. The
// float 1.0 (0x3F800000) is written as 3F 80 00 00 with msbFirst, otherwise as 00 00 80 3F.
void CFloat::writeSamples(uint8_t* out, int N, bool msbFirst) const
{
    if (!validN(N))
        return;
    const size_t c = static_cast<size_t>(channels_);
    for (int i = 0; i < N; ++i) {
        for (size_t ch = 0; ch < c; ++ch) {
            const uint32_t w = floatPtr_[ch][i];
            if (msbFirst) {
                out[0] = static_cast<uint8_t>(w >> 24);
                out[1] = static_cast<uint8_t>(w >> 16);
                out[2] = static_cast<uint8_t>(w >> 8);
                out[3] = static_cast<uint8_t>(w);
            } else {
                out[0] = static_cast<uint8_t>(w);
                out[1] = static_cast<uint8_t>(w >> 8);
                out[2] = static_cast<uint8_t>(w >> 16);
                out[3] = static_cast<uint8_t>(w >> 24);
            }
            out += 4;
        }
    }
}
