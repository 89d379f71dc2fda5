/*
 * Sets up the buffers and carried state of the float coder and holds the small operations shared
 * by the frame code and the inspection calls. The constructor sizes the vectors from the channel
 * count and frame length; the difference buffer alone is taken later, on request. Samples are
 * reached through per-channel pointer tables, so reordering channels swaps pointers and moves no
 * sample data.
 */
#include "codec/tools/float_coder.h"
#include "codec/tools/float_sample.h"

#include <algorithm>
#include <bit>
#include <new>

CFloat::CFloat(int channels, int frameLength, int intResolution, Role role)
    : channels_(std::max(channels, 1)),
      frameLength_(std::max(frameLength, 1)),
      intResolution_(std::clamp(intResolution, 1, 24))
{
    const size_t c = static_cast<size_t>(channels_);
    const size_t n = static_cast<size_t>(frameLength_);
    acf_.assign(c, 0.0f);
    prevAcf_.assign(c, 0.0f);
    // Shift bytes are biased by 127, so this initial value stands for a shift of 0.
    shiftByte_.assign(c, 127);
    prevShiftByte_.assign(c, 127);
    highestByte_.assign(c, 0);
    acfState_.assign(c, 0);
    noAcfFrames_.assign(c, 0);
    // Per channel at most 6 bytes of side information (factor, shift, flags,
    // alignment) and 32 bits per sample (a raw float, or a difference of at
    // most 24 bits); a compressed block is used only when it is shorter.
    maxDifferenceBytes_ = 4 * c * n + 8 * c + 100;
    blockBytes_.assign(4 * n, 0);
    mlz_.Reset();
    if (role == Role::kDecoder) {
        words_.assign(n, 0);
        return;
    }
    floatStore_.assign(c * n, 0);
    scaledStore_.assign(c * n, 0);
    diffStore_.assign(c * n, 0);
    intStore_.assign(c * n, 0);
    floatPtr_.resize(c);
    scaledPtr_.resize(c);
    diffPtr_.resize(c);
    intPtr_.resize(c);
    for (size_t i = 0; i < c; ++i) {
        floatPtr_[i] = floatStore_.data() + i * n;
        scaledPtr_[i] = scaledStore_.data() + i * n;
        diffPtr_[i] = diffStore_.data() + i * n;
        intPtr_[i] = intStore_.data() + i * n;
    }
    out_.assign(maxDifferenceBytes_, 0);
    blockMasks_.assign(4 * n, 8);
    codeBits_.assign(4 * n + 16, 0);
    shiftScratch_.assign(n, 0);
}

uint64_t CFloat::DecoderMemoryBytes(int channels, int frameLength)
{
    const uint64_t c = static_cast<uint64_t>(std::max(channels, 1));
    const uint64_t n = static_cast<uint64_t>(std::max(frameLength, 1));
    const uint64_t perChannel = 2 * sizeof(float) + 5 * sizeof(int);  // acf_ ... noAcfFrames_
    // For 2 channels of 1000 samples with 4-byte float and int this adds 56 + 4000 + 4000 + 8116
    // bytes to the object size.
    return sizeof(CFloat) + c * perChannel + 4 * n /* blockBytes_ */ + 4 * n /* words_ */ +
           (4 * c * n + 8 * c + 100) /* the largest difference data */;
}

uint8_t* CFloat::DifferenceBuffer(size_t size)
{
    if (size > diffCapacity_ || !diffData_) {
        // The old contents are not needed: let them go before the new
        // buffer is taken, so that growing never holds both.
        diffData_.reset();
        diffCapacity_ = 0;
        try {
            diffData_ = std::make_unique_for_overwrite<uint8_t[]>(std::max<size_t>(size, 1));
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        // The capacity is set only after success. After a failed allocation it stays 0 with a null
        // pointer, so the next call tries again.
        diffCapacity_ = std::max<size_t>(size, 1);
    }
    return diffData_.get();
}

void CFloat::ResetForRandomAccess()
{
    // A previous factor of 0 means that none has been sent yet; reader and writer then compare
    // against 1.0.
    std::fill(prevAcf_.begin(), prevAcf_.end(), 0.0f);
    std::fill(prevShiftByte_.begin(), prevShiftByte_.end(), 127);
}

bool CFloat::PermuteChannels(const uint32_t* mapping, uint32_t count, bool undo)
{
    const size_t c = static_cast<size_t>(channels_);
    if (mapping == nullptr || count != c)
        return false;
    // The whole mapping is checked before any pointer moves, so a repeated or too large index
    // leaves the channel order untouched.
    std::vector<char> seen(c, 0);
    for (size_t i = 0; i < c; ++i) {
        if (mapping[i] >= c || seen[mapping[i]])
            return false;
        seen[mapping[i]] = 1;
    }
    auto permute = [&](std::vector<uint32_t*>& ptrs) {
        // The copy is needed because entries are overwritten while others are still to be read.
        // Mapping {2, 0, 1} turns arrays a, b, c into c, a, b, and undo puts c back at index 2.
        const std::vector<uint32_t*> old = ptrs;
        for (size_t i = 0; i < c; ++i) {
            if (undo)
                ptrs[mapping[i]] = old[i];
            else
                ptrs[i] = old[mapping[i]];
        }
    };
    permute(floatPtr_);
    permute(scaledPtr_);
    return true;
}

int32_t CFloat::DiffValue(int c, int n) const
{
    // For y = 0 the word holds raw float bits, not a difference.
    if (intPtr_[static_cast<size_t>(c)][n] == 0)
        return 0;
    return static_cast<int32_t>(diffPtr_[static_cast<size_t>(c)][n] & 0xFFFFFF);
}

uint32_t CFloat::IntPart(int c, int n) const
{
    const int32_t y = intPtr_[static_cast<size_t>(c)][n];
    if (y == 0)
        return 0;
    FloatParts g = IntegerPartToFloat(y, intResolution_);
    const float a = acf_[static_cast<size_t>(c)];
    if (a != 0.0f && a != 1.0f)
        g = MultiplyFloatParts(g, DecomposeFloat(std::bit_cast<uint32_t>(a)));
    uint32_t out = 0;
    ComposeFloat(g, &out);
    return out;
}
