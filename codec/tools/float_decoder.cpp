// Decoder side of CFloat: the difference data of a frame, channel by
// channel, and the float samples formed from them in place of the integer
// parts.
#include <bit>

#include "codec/core/bit_reader.h"
#include "codec/tools/float_coder.h"
#include "codec/tools/float_sample.h"

namespace {

// The encoder stores 0 and the decoder 1.0 for a channel without a factor; both values must count
// as none.
inline bool IsFactor(float a) { return a != 0.0f && a != 1.0f; }

}  // namespace

bool CFloat::DecodeFrame(const uint8_t* data, size_t size, int32_t* const* samples, int N, bool randomAccess)
{
    // words_ is filled only for the decoder role, so an encoder's object fails here.
    if (!ValidN(N) || words_.size() < static_cast<size_t>(N))
        return false;
    if (randomAccess) {
        ResetForRandomAccess();
        mlz_.Reset();
    }
    CBitReader r;
    r.Start(data, size);
    const bool useAcf = r.ReadBits(1) != 0;
    // Every channel's section is read even after a channel whose samples
    // cannot be formed, so that a masked-LZ block of a later channel reports
    // its error as it would if the samples were formed after all the reading.
    bool consistent = true;
    for (int c = 0; c < channels_; ++c) {
        if (!ReadChannel(r, c, N, useAcf, samples[c], words_.data()))
            return false;
        // words_ is shared by the channels, so each channel is converted before the next
        // ReadChannel overwrites it.
        consistent = consistent && ReconstructChannel(c, N, samples[c], words_.data());
    }
    return consistent && !r.Overrun();
}

// Decodes a masked-LZ block of `byteCount` bytes into blockBytes_.
bool CFloat::DecodeBlock(CBitReader& r, size_t byteCount)
{
    // The stream carries no block length: the caller derives byteCount from the integer parts, and
    // any other amount of decoded data is an error.
    const MlzDecodeResult res = mlz_.Decode(blockBytes_.data(), byteCount, r);
    if (res.produced != byteCount) {
        fatal_.Raise(MessageStream::kStdout, " ERR(%lu,%lu)\n", static_cast<unsigned long>(res.produced),
                     static_cast<unsigned long>(byteCount));
        return false;
    }
    return true;
}

bool CFloat::ReadChannel(CBitReader& r, int c, int N, bool useAcf, const int32_t* y, uint32_t* word)
{
    const size_t ch = static_cast<size_t>(c);

    float a = 1.0f;
    if (useAcf) {
        if (r.ReadBits(1)) {
            // The constant supplies sign 0 and exponent 0, so the 23 bits give a factor in [1, 2).
            // Bits 0x400000 give 1.5.
            a = std::bit_cast<float>(0x3F800000u | r.ReadBits(23));
            prevAcf_[ch] = a;
        } else {
            a = prevAcf_[ch] == 0.0f ? 1.0f : prevAcf_[ch];
        }
    }
    acf_[ch] = a;
    const bool factor = IsFactor(a);
    const int hb = static_cast<int>(r.ReadBits(2));
    highestByte_[ch] = hb;
    const bool shiftChanged = r.ReadBits(1) != 0;
    const bool partA = r.ReadBits(1) != 0;
    if (shiftChanged) {
        shiftByte_[ch] = static_cast<int>(r.ReadBits(8));
        prevShiftByte_[ch] = shiftByte_[ch];
    } else {
        shiftByte_[ch] = prevShiftByte_[ch];
    }
    // Stops before the header fields of a truncated section are used for the sample data.
    if (r.Overrun())
        return false;

    size_t zeros = 0;
    for (int i = 0; i < N; ++i)
        zeros += y[i] == 0 ? 1 : 0;

    // Part A: the raw floats of the samples whose integer part is 0.
    if (partA) {
        if (r.ReadBits(1)) {
            if (!DecodeBlock(r, 4 * zeros))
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
        // Without part A every sample with y = 0 is +0.0. A negative zero has its sign bit set, so
        // it needs part A.
        for (int i = 0; i < N; ++i)
            if (y[i] == 0)
                word[i] = 0;
    }

    // Part B: the mantissa differences of the other samples.
    for (int i = 0; i < N; ++i)
        if (y[i] != 0)
            word[i] = 0;
    // With hb = 0 all differences are 0 and the words cleared above are already final.
    if (hb > 0) {
        auto width = [&](int i) {
            // The width follows from hb and the exponent of y, both known here, so no per-sample
            // width is sent.
            return DifferenceWidth(factor, hb, intResolution_,
                                   IntegerPartToFloat(y[i], intResolution_).exponent);
        };
        if (r.ReadBits(1)) {
            size_t total = 0;
            // In a compressed block each difference takes whole bytes, so the widths are rounded
            // up one by one before they are summed.
            for (int i = 0; i < N; ++i)
                if (y[i] != 0)
                    total += static_cast<size_t>((width(i) + 7) / 8);
            if (!DecodeBlock(r, total))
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
                        fatal_.Raise(MessageStream::kStdout, " ERR(%u,%lu)\n", static_cast<unsigned>(k),
                                     static_cast<unsigned long>(total));
                        return false;
                    }
                    v = (v << 8) | blockBytes_[k];
                }
                // Differences sit left-aligned in their bytes. A 10-bit value takes 2 bytes, so
                // 0xAAC0 is shifted down by 6 to 0x2AB.
                word[i] = nb == 0 ? 0 : v >> (8 * nb - w);
            }
        } else {
            for (int i = 0; i < N; ++i)
                if (y[i] != 0)
                    word[i] = r.ReadBits(static_cast<unsigned>(width(i)));
        }
    }

    // Each channel's section ends on a byte boundary: at bit position 13 the pad is 3 bits, at 16
    // it is 0.
    const unsigned pad = static_cast<unsigned>((8 - (r.BitPosition() & 7)) & 7);
    r.ReadBits(pad);
    return !r.Overrun();
}

bool CFloat::ReconstructChannel(int c, int N, int32_t* samples, const uint32_t* word) const
{
    const size_t ch = static_cast<size_t>(c);
    const bool factor = IsFactor(acf_[ch]);
    const FloatParts a = DecomposeFloat(std::bit_cast<uint32_t>(acf_[ch]));
    const int s = shiftByte_[ch] - 127;
    for (int i = 0; i < N; ++i) {
        const int32_t y = samples[i];
        uint32_t out = word[i];
        // A sample with y = 0 skips the reconstruction and keeps the raw float from its word. For
        // the others, a failed reconstruction ends the channel with the earlier samples already
        // converted.
        if (y != 0 &&
            !ReconstructFloatSample(IntegerPartToFloat(y, intResolution_), factor ? &a : nullptr, s, word[i], &out))
            return false;
        // The float's bit pattern replaces y in the same slot, so y can't be read again after this
        // line.
        samples[i] = static_cast<int32_t>(out);
    }
    return true;
}
