/*
 * Moves frames of float samples between files or a decoder input and a CFloat object. On the
 * encoder side ReadFloatFrame loads the samples and puts the channels in coding order, and
 * WriteFloatDifferencePart codes them and then restores the order, so both need the same chanPos.
 * The coded part is a 32-bit big-endian size followed by that many bytes, which is what
 * DecodeFloatFrame reads back.
 */
#include "codec/tools/float_frame.h"

#include <algorithm>

#include "audio/sample_io.h"
#include "codec/core/crc32.h"
#include "codec/core/decoder_input.h"

namespace {

// The channel order as CFloat takes it; empty when there is none or it does
// not cover the channels.
std::vector<uint32_t> Mapping(const CFloat& fl, const std::vector<uint16_t>* chanPos)
{
    std::vector<uint32_t> m;
    // A list of the wrong length is ignored, not reported; Permute then does nothing.
    if (chanPos && chanPos->size() == static_cast<size_t>(fl.Channels()))
        m.assign(chanPos->begin(), chanPos->end());
    return m;
}

// Writes in pieces of at most 1 GiB (the file layer counts in 32 bits).
bool WriteAll(const uint8_t* data, size_t size, FileHandle* output)
{
    while (size > 0) {
        // 2.5 GiB goes out as pieces of 1, 1 and 0.5 GiB; size 0 succeeds without a write.
        const uint32_t piece = static_cast<uint32_t>(std::min<size_t>(size, size_t(1) << 30));
        if (FileWrite(data, 1, piece, output) != piece)
            return false;
        data += piece;
        size -= piece;
    }
    return true;
}

void Permute(CFloat& fl, const std::vector<uint32_t>& m, bool undo)
{
    if (!m.empty())
        fl.PermuteChannels(m.data(), static_cast<uint32_t>(m.size()), undo);
}

}  // namespace

void ReadFloatFrame(CFloat& fl, int length, int msbFirst, uint8_t* bytes, FileHandle* input,
                    uint32_t* crc, const std::vector<uint16_t>* chanPos)
{
    const uint32_t C = static_cast<uint32_t>(fl.Channels());
    ReadFloatWords(fl.FloatSamples(), C, static_cast<uint32_t>(length), msbFirst, bytes, input);
    // The checksum covers the bytes in file order, length * C * 4 of them, which the caller's
    // buffer must hold. A null crc skips it.
    if (crc)
        *crc = UpdateCrc32(size_t(length) * C * 4, *crc, bytes);
    Permute(fl, Mapping(fl, chanPos), false);
}

int64_t WriteFloatDifferencePart(CFloat& fl, FileHandle* output, int length, bool randomAccess,
                                 bool mlz, const std::vector<uint16_t>* chanPos)
{
    const uint32_t size = fl.WriteDifferences(length, randomAccess, mlz);
    // Undone before any return, so the channels are back in their order even when writing fails.
    Permute(fl, Mapping(fl, chanPos), true);
    if (size == 0)  // never for valid input: at least the flags of a channel
        return -1;
    if (WriteBe32(output, size) != 1)
        return -1;
    if (!WriteAll(fl.OutputBuffer(), size, output))
        return -1;
    // Counts the size field too: 1000 bytes of data return 1004.
    return 4 + int64_t(size);
}

bool DecodeFloatFrame(CFloat& fl, CDecoderInput& in, int32_t* const* samples, int length, bool randomAccess)
{
    uint32_t size = 0;
    // The size comes from the stream, so it is checked against the limit before a buffer is
    // requested for it.
    if (!in.ReadBe32(size) || size > fl.MaxDifferenceBytes())
        return false;
    uint8_t* data = fl.DifferenceBuffer(size);
    if (data == nullptr || !in.ReadBytes(data, size))
        return false;
    return fl.DecodeFrame(data, size, samples, length, randomAccess);
}
