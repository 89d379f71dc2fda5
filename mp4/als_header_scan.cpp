// Reading an ALS stream header for the conversions, and its MP4 form.
#include "mp4/als_header_scan.h"

#include <cstring>

#include "mp4/box_io.h"

namespace NAlsImf {

namespace {

constexpr uint64_t kMax32 = 0xFFFFFFFFull;

// Bytes of an ALS header, from a file or from memory. Running out of bytes
// fails with A2MERR_INVALID_CONFIG.
class HeaderSource {
public:
    virtual ~HeaderSource() = default;
    virtual void Get(uint8_t* out, uint64_t count) = 0;
    virtual uint64_t Left() = 0;

    uint32_t U32() {
        uint8_t b[4];
        Get(b, 4);
        return boxio::LoadU32(b);
    }
    // Appends `count` bytes to `out` after checking that they are there.
    void Append(std::vector<uint8_t>& out, uint64_t count) {
        // Checked before the resize, so a huge size in a damaged header fails without a matching
        // allocation.
        if (count > Left()) FailConversion(A2MERR_INVALID_CONFIG);
        const size_t at = out.size();
        out.resize(at + size_t(count));
        if (count > 0) Get(out.data() + at, count);
    }
    std::vector<uint8_t> Block(uint64_t count) {
        std::vector<uint8_t> out;
        Append(out, count);
        return out;
    }
};

class FileSource : public HeaderSource {
public:
    FileSource(CBaseStream& s, int64_t length) : s_(s), length_(length) {}
    void Get(uint8_t* out, uint64_t count) override {
        if (count > Left()) FailConversion(A2MERR_INVALID_CONFIG);
        try {
            boxio::ReadExact(s_, out, count);
        } catch (Mp4Status) {
            // Turns the box reader's exception into the A2MERR type that the conversions catch.
            FailConversion(A2MERR_INVALID_CONFIG);
        }
    }
    uint64_t Left() override {
        int64_t pos = s_.Tell();
        // Computed from the stream's own position, with a failed Tell or a position beyond the
        // length counting as nothing left.
        return pos < 0 || pos > length_ ? 0 : uint64_t(length_ - pos);
    }

private:
    CBaseStream& s_;
    int64_t length_;
};

class MemorySource : public HeaderSource {
public:
    MemorySource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
    void Get(uint8_t* out, uint64_t count) override {
        // Keeps pos_ at or below size_, so the subtraction in Left cannot wrap.
        if (count > Left()) FailConversion(A2MERR_INVALID_CONFIG);
        std::memcpy(out, data_ + pos_, size_t(count));
        pos_ += count;
    }
    uint64_t Left() override { return size_ - pos_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// fromFile: the ALS-to-MP4 form (unknown sizes need externalInfo, aux_size
// 0xFFFFFFFF is refused).
void Scan(HeaderSource& src, const Mp4ConversionParams& params, bool fromFile, AlsHeaderScan& h) {
    AlsStreamConfig& c = h.config;
    // The fixed part, decoded by the codec: als_id, then rate and samples
    // (whose absence is refused before the rest is needed), then the rest.
    src.Append(h.prefix, 4);
    // The prefix grows in steps of 4, 8 and the remaining fixed bytes, so the id sits at offset 0
    // and the sample count at offset 8.
    if (boxio::LoadU32(h.prefix.data()) != kAlsId) FailConversion(A2MERR_INVALID_ALSID);
    src.Append(h.prefix, 8);
    const bool samplesGiven = boxio::LoadU32(&h.prefix[8]) != kSamplesNotGiven;
    if (!samplesGiven && fromFile && !params.externalInfo) FailConversion(A2MERR_INVALID_SAMPLES);
    src.Append(h.prefix, kFixedHeaderBytes - 12);
    // Must come before HeaderPrefixBytes, which works out the full prefix length from the decoded
    // fields.
    DecodeFixedHeader(h.prefix.data(), c);
    h.sampleCount = samplesGiven ? uint64_t(c.samples) : params.totalSamples;
    // chan_config_info and the chan_pos table, copied unchanged.
    src.Append(h.prefix, uint64_t(HeaderPrefixBytes(c)) - kFixedHeaderBytes);

    c.headerSize = src.U32();
    c.trailerSize = src.U32();
    if (fromFile && !params.externalInfo && (c.headerSize == kSizeNotInStream || c.trailerSize == kSizeNotInStream)) {
        FailConversion(A2MERR_INVALID_CONFIG);
    }
    // The blocks are read in stream order: header, trailer, then CRC. A size marked as not in the
    // stream has no bytes to read; the vector stays empty and the marker stays in the config.
    if (c.headerSize != kSizeNotInStream) h.origHeader = src.Block(uint64_t(c.headerSize));
    if (c.trailerSize != kSizeNotInStream) h.origTrailer = src.Block(uint64_t(c.trailerSize));
    if (c.crcEnabled) c.storedCrc = src.U32();

    const uint64_t n = uint64_t(c.frameLength);
    // Rounds up: 100000 samples in frames of 4096 make 25 frames, the last one partly filled.
    h.frames = (h.sampleCount + n - 1) / n;
    if (h.frames > kMax32) FailConversion(A2MERR_INVALID_SAMPLES);
    const uint64_t distance = uint64_t(c.randomAccess);
    // Rounds up as well: 25 frames at a distance of 10 make 3 units.
    h.units = distance != 0 ? (h.frames + distance - 1) / distance : 1;
    if (distance != 0 && c.raFlag == 2) {
        // Each unit size takes 4 bytes, so 3 units need 12. Checking first keeps the table from
        // being sized by an unfounded count; units fits 32 bits, so the product cannot overflow.
        if (h.units * 4 > src.Left()) FailConversion(A2MERR_INVALID_CONFIG);
        c.raUnitSizes.resize(size_t(h.units));
        for (uint32_t& size : c.raUnitSizes) size = src.U32();
    }
    if (c.auxDataEnabled) {
        h.auxSize = src.U32();
        if (h.auxSize == kSizeNotInStream) {
            // In the MP4 form the marker is accepted: auxSize keeps it and auxData stays empty.
            if (fromFile) FailConversion(A2MERR_INVALID_CONFIG);
        } else {
            h.auxData = src.Block(h.auxSize);
        }
    }
}

void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

}  // namespace

void ScanStreamFileHeader(CBaseStream& in, int64_t length, const Mp4ConversionParams& params, AlsHeaderScan& h) {
    // Reads straight from `in`, so the stream's position moves along with the scan and ends just
    // behind the last header element.
    FileSource src(in, length);
    Scan(src, params, true, h);
}

void ScanConfigHeader(const uint8_t* bytes, uint64_t size, const Mp4ConversionParams& params, AlsHeaderScan& h) {
    MemorySource src(bytes, size);
    Scan(src, params, false, h);
}

std::vector<uint8_t> DecoderSpecificInfoOf(const AlsHeaderScan& h) {
    const AlsStreamConfig& c = h.config;
    // An upper bound: 6 leading bytes, the prefix, 8 for the two sizes, both blocks, 4 for the
    // CRC, 4 for the aux size and the aux data. The CRC and aux size count even when they are not
    // written.
    const uint64_t bound = 6 + uint64_t(h.prefix.size()) + 8 + h.origHeader.size() + h.origTrailer.size() + 4 + 4 +
                           h.auxData.size();
    if (bound >= 0x1'0000'0000ull) FailConversion(A2MERR_NO_MEMORY);
    const uint32_t f = uint32_t(c.sampleRate);
    // The rate is spread over 24 bits that start at the lowest bit of the second byte. 44100
    // (0xAC44) gives F8 9E 01 58 88 00.
    std::vector<uint8_t> dsi = {0xF8, uint8_t(0x9E | ((f >> 23) & 1)), uint8_t(f >> 15), uint8_t(f >> 7),
                                uint8_t((f & 0x7F) << 1), 0x00};
    dsi.insert(dsi.end(), h.prefix.begin(), h.prefix.end());
    // The prefix starts at offset 6, so this is its byte 18. Clearing the top two bits sets
    // ra_flag to 0 in the copy only; h.prefix keeps the coded value.
    if (c.randomAccess != 0) dsi[6 + 18] &= 0x3F;  // no unit sizes in the MP4 form
    // Written as coded. When a size is the not-in-stream marker, its block is empty and the
    // inserts below add nothing, so size and content still agree.
    Append32(dsi, uint32_t(c.headerSize));
    Append32(dsi, uint32_t(c.trailerSize));
    dsi.insert(dsi.end(), h.origHeader.begin(), h.origHeader.end());
    dsi.insert(dsi.end(), h.origTrailer.begin(), h.origTrailer.end());
    if (c.crcEnabled) Append32(dsi, c.storedCrc);
    if (c.auxDataEnabled) {
        // Follows the same rule: a marker in auxSize goes out alone, because auxData is then
        // empty.
        Append32(dsi, h.auxSize);
        dsi.insert(dsi.end(), h.auxData.begin(), h.auxData.end());
    }
    return dsi;
}

}  // namespace NAlsImf
