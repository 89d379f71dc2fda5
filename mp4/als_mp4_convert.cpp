// ALS stream file <-> MP4 file conversions.
#include "mp4/als_mp4_convert.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "mp4/box_io.h"
#include "mp4/mp4a_reader.h"
#include "mp4/mp4a_writer.h"

namespace NAlsImf {

namespace {

constexpr uint32_t kAlsId = 0x414C5300u;
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint32_t kUnknown = 0xFFFFFFFFu;
constexpr uint32_t kMaxMp4Channels = 0xFFFF;   // the sample entry's channelcount is 16 bits

struct ConvFailure {
    A2MERR code;
};

[[noreturn]] void Fail(A2MERR code) { throw ConvFailure{code}; }

// Runs a conversion body, turning failures into their code.
template <class F>
A2MERR Run(F&& body) {
    try {
        body();
        return A2MERR_NONE;
    } catch (const ConvFailure& f) {
        return f.code;
    } catch (const std::bad_alloc&) {
        return A2MERR_NO_MEMORY;
    } catch (...) {
        return A2MERR_NO_MEMORY;
    }
}

// ---------------------------------------------------------------- header sources

// Bytes of an ALS header, from a file or from memory. Running out of bytes
// fails with A2MERR_INVALID_CONFIG.
class HeaderSource {
public:
    virtual ~HeaderSource() = default;
    virtual void Get(uint8_t* out, uint64_t count) = 0;
    virtual uint64_t Left() = 0;

    uint32_t U8() {
        uint8_t b;
        Get(&b, 1);
        return b;
    }
    uint32_t U16() {
        uint8_t b[2];
        Get(b, 2);
        return uint32_t(b[0]) << 8 | b[1];
    }
    uint32_t U32() {
        uint8_t b[4];
        Get(b, 4);
        return boxio::LoadU32(b);
    }
    // Reads `count` bytes after checking that they are there.
    std::vector<uint8_t> Block(uint64_t count) {
        if (count > Left()) Fail(A2MERR_INVALID_CONFIG);
        std::vector<uint8_t> out(static_cast<size_t>(count));
        if (count > 0) Get(out.data(), count);
        return out;
    }
    // Every byte taken so far (the header prefix is cut from it).
    std::vector<uint8_t> taken;
    bool record = true;
};

class FileSource : public HeaderSource {
public:
    FileSource(CBaseStream& s, int64_t length) : s_(s), length_(length) {}
    void Get(uint8_t* out, uint64_t count) override {
        if (count > Left()) Fail(A2MERR_INVALID_CONFIG);
        try {
            boxio::ReadExact(s_, out, count);
        } catch (Mp4Status) {
            Fail(A2MERR_INVALID_CONFIG);
        }
        if (record) taken.insert(taken.end(), out, out + count);
    }
    uint64_t Left() override {
        int64_t pos = s_.Tell();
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
        if (count > Left()) Fail(A2MERR_INVALID_CONFIG);
        std::memcpy(out, data_ + pos_, size_t(count));
        if (record) taken.insert(taken.end(), out, out + count);
        pos_ += count;
    }
    uint64_t Left() override { return size_ - pos_; }

private:
    const uint8_t* data_;
    uint64_t size_;
    uint64_t pos_ = 0;
};

// Channel-position width: significant bits of channels - 1, at least 1.
uint32_t ChanPosBits(uint32_t channels) {
    uint32_t bits = 0;
    for (uint32_t v = channels - 1; v != 0; v >>= 1) ++bits;
    return std::max(bits, 1u);
}

// Parses a stream header. fromFile: the ALS-to-MP4 form (unknown sizes need
// externalInfo, aux_size 0xFFFFFFFF is refused).
void ParseHeader(HeaderSource& src, const Mp4ConversionParams& params, bool fromFile, AlsHeaderScan& h) {
    h.als_id = src.U32();
    if (h.als_id != kAlsId) Fail(A2MERR_INVALID_ALSID);
    h.samp_freq = src.U32();
    h.samples = src.U32();
    h.sampleCount = h.samples;
    if (h.samples == kUnknown) {
        if (fromFile && !params.externalInfo) Fail(A2MERR_INVALID_SAMPLES);
        h.sampleCount = params.totalSamples;
    }
    h.channels = src.U16() + 1;
    uint32_t format = src.U8();
    h.file_type = uint8_t(format >> 5);
    h.resolution = uint16_t((((format >> 2) & 7) + 1) * 8);
    h.floating = format & 2;
    h.msb_first = format & 1;
    h.frame_length = src.U16() + 1;
    h.random_access = uint8_t(src.U8());
    uint32_t b18 = src.U8();
    uint32_t b19 = src.U8();
    h.ra_flag = uint8_t(b18 >> 6);
    h.adapt_order = b18 & 0x20;
    h.coef_table = uint8_t((b18 >> 3) & 3);
    h.long_term_prediction = b18 & 4;
    h.max_order = uint16_t((b18 & 3) << 8 | b19);
    uint32_t b20 = src.U8();
    h.block_switching = uint8_t(b20 >> 6);
    h.bgmc_mode = b20 & 0x20;
    h.sb_part = b20 & 0x10;
    h.joint_stereo = b20 & 0x08;
    h.mc_coding = b20 & 0x04;
    h.chan_config = b20 & 0x02;
    h.chan_sort = b20 & 0x01;
    uint32_t b21 = src.U8();
    h.crc_enabled = b21 & 0x80;
    h.RLSLMS = b21 & 0x40;
    h.aux_data_enabled = b21 & 0x01;
    if (h.chan_config) src.U16();
    if (h.chan_sort) src.Block((uint64_t(h.channels) * ChanPosBits(h.channels) + 7) / 8);
    h.prefix = src.taken;
    h.prefixLength = uint32_t(h.prefix.size());
    src.record = false;

    h.header_size = src.U32();
    h.trailer_size = src.U32();
    if (fromFile && !params.externalInfo && (h.header_size == kUnknown || h.trailer_size == kUnknown)) {
        Fail(A2MERR_INVALID_CONFIG);
    }
    if (h.header_size != kUnknown) h.origHeader = src.Block(h.header_size);
    if (h.trailer_size != kUnknown) h.origTrailer = src.Block(h.trailer_size);
    if (h.crc_enabled) h.crc = src.U32();

    h.frames = (h.sampleCount + h.frame_length - 1) / h.frame_length;
    if (h.frames > kMax32) Fail(A2MERR_INVALID_SAMPLES);
    h.units = h.random_access != 0 ? (h.frames + h.random_access - 1) / h.random_access : 1;
    if (h.random_access != 0 && h.ra_flag == 2) {
        if (h.units * 4 > src.Left()) Fail(A2MERR_INVALID_CONFIG);
        h.ra_unit_size.resize(size_t(h.units));
        for (auto& size : h.ra_unit_size) size = src.U32();
    }
    if (h.aux_data_enabled) {
        h.aux_size = src.U32();
        if (h.aux_size == kUnknown) {
            if (fromFile) Fail(A2MERR_INVALID_CONFIG);
        } else {
            h.auxData = src.Block(h.aux_size);
        }
    }
}

void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 3; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
}

// The AudioSpecificConfig prefix and the header without unit-size table.
std::vector<uint8_t> BuildDecoderSpecificInfo(const AlsHeaderScan& h) {
    uint64_t bound = 6 + uint64_t(h.prefixLength) + 8 + h.origHeader.size() + h.origTrailer.size() + 4 + 4 +
                     h.auxData.size();
    if (bound >= 0x1'0000'0000ull) Fail(A2MERR_NO_MEMORY);
    uint32_t f = h.samp_freq;
    std::vector<uint8_t> dsi = {0xF8, uint8_t(0x9E | ((f >> 23) & 1)), uint8_t(f >> 15), uint8_t(f >> 7),
                                uint8_t((f & 0x7F) << 1), 0x00};
    dsi.insert(dsi.end(), h.prefix.begin(), h.prefix.end());
    if (h.random_access != 0) dsi[6 + 18] &= 0x3F;  // no unit sizes in the MP4 form
    Append32(dsi, h.header_size);
    Append32(dsi, h.trailer_size);
    dsi.insert(dsi.end(), h.origHeader.begin(), h.origHeader.end());
    dsi.insert(dsi.end(), h.origTrailer.begin(), h.origTrailer.end());
    if (h.crc_enabled) Append32(dsi, h.crc);
    if (h.aux_data_enabled) {
        Append32(dsi, h.aux_size);
        dsi.insert(dsi.end(), h.auxData.begin(), h.auxData.end());
    }
    return dsi;
}

// Writes bytes to the ALS output; failure gives `code`.
void Emit(CBaseStream& out, const void* bytes, uint64_t count, A2MERR code) {
    try {
        boxio::WriteExact(out, bytes, count);
    } catch (Mp4Status) {
        Fail(code);
    }
}

void Emit32(CBaseStream& out, uint32_t v, A2MERR code) {
    uint8_t b[4];
    StoreU32BE(b, v);
    Emit(out, b, 4, code);
}

// Copies `count` bytes of a file to a sink; a missing byte gives `code`.
template <class Sink>
void CopyFromFile(const std::string& name, int64_t offset, uint64_t count, A2MERR code, Sink&& sink) {
    CCopyData copy(name, offset, count);
    if (copy.Status() != A2MERR_NONE) Fail(copy.Status());
    uint64_t done = 0;
    for (uint32_t n; (n = copy.Next()) > 0; done += n) {
        if (!sink(copy.Data(), n)) Fail(code);
    }
    if (done != count) Fail(code);
}

}  // namespace

// ---------------------------------------------------------------- names

const char* GetA2merrName(int code) {
    static const char* const kNames[] = {
        "A2MERR_NONE",           "A2MERR_NO_MEMORY",       "A2MERR_OPEN_FILE",       "A2MERR_CREATE_FILE",
        "A2MERR_INIT_MP4READER", "A2MERR_READ_FRAME",      "A2MERR_INIT_MP4WRITER",  "A2MERR_WRITE_MOOV",
        "A2MERR_WRITE_FRAME",    "A2MERR_NOT_ALS",         "A2MERR_INVALID_ALSID",   "A2MERR_INVALID_CONFIG",
        "A2MERR_INVALID_SAMPLES", "A2MERR_INVALID_OPTION", "A2MERR_MAX_SIZE",        "A2MERR_NO_FRAMEINFO",
        "A2MERR_NO_RAU_SIZE",    "A2MERR_WRITE_ALSHEADER", "A2MERR_WRITE_HEADER",    "A2MERR_WRITE_TRAILER",
        "A2MERR_WRITE_AUXDATA",  "A2MERR_HEADER_TOO_BIG",  "A2MERR_TRAILER_TOO_BIG", "A2MERR_AUXDATA_TOO_BIG",
        "A2MERR_RAU_TOO_BIG",    "A2MERR_ORIGINAL_MISPLACED", "A2MERR_ORIGINAL_MISMATCH", "A2MERR_TOO_MANY_CHANNELS",
    };
    if (code < 0 || code >= int(sizeof kNames / sizeof kNames[0])) return "(unknown error)";
    return kNames[code];
}

// ---------------------------------------------------------------- CCopyData

CCopyData::CCopyData(CBaseStream* source, int64_t offset, uint64_t count) : remaining_(count), source_(source) {
    try {
        buffer_.resize(kPiece);
        if (source_ != nullptr) Position(offset);
    } catch (const std::bad_alloc&) {
        status_ = A2MERR_NO_MEMORY;
    }
}

CCopyData::CCopyData(const std::string& fileName, int64_t offset, uint64_t count) : remaining_(count) {
    try {
        buffer_.resize(kPiece);
        own_ = std::make_unique<CFileReader>();
        if (!own_->Open(fileName.c_str())) {
            status_ = A2MERR_OPEN_FILE;
            remaining_ = 0;
            return;
        }
        source_ = own_.get();
        Position(offset);
    } catch (const std::bad_alloc&) {
        status_ = A2MERR_NO_MEMORY;
    }
}

CCopyData::CCopyData(uint64_t count) : remaining_(count) {
    try {
        buffer_.resize(kPiece);
    } catch (const std::bad_alloc&) {
        status_ = A2MERR_NO_MEMORY;
    }
}

void CCopyData::Position(int64_t offset) {
    bool ok = offset >= 0 ? source_->Seek(offset, 0) : source_->Seek(offset, 2);
    if (!ok) remaining_ = 0;  // nothing can be read: the copy ends at once
}

uint32_t CCopyData::Next() {
    if (status_ != A2MERR_NONE || remaining_ == 0) return 0;
    uint32_t n = uint32_t(std::min<uint64_t>(remaining_, kPiece));
    if (source_ != nullptr) {
        n = source_->Read(buffer_.data(), n);
    } else {
        std::fill(buffer_.begin(), buffer_.begin() + n, 0);
    }
    remaining_ -= n;
    if (n == 0) remaining_ = 0;
    return n;
}

// ---------------------------------------------------------------- ALS to MP4

A2MERR ConvertAlsToMp4(Mp4ConversionParams& params) {
    params.warnings.clear();
    CFileReader in;
    CFileWriter out;
    CMp4aWriter writer;
    A2MERR result = Run([&] {
        if (!in.Open(params.inputFile.c_str())) Fail(A2MERR_OPEN_FILE);
        AlsHeaderScan h;
        if (!in.Seek(0, 2)) Fail(A2MERR_OPEN_FILE);
        h.fileLength = in.Tell();
        if (h.fileLength < 0 || !in.Seek(0, 0)) Fail(A2MERR_OPEN_FILE);
        FileSource src(in, h.fileLength);
        ParseHeader(src, params, true, h);
        h.decoderSpecificInfo = BuildDecoderSpecificInfo(h);
        h.firstFrame = in.Tell();
        if (h.firstFrame < 0) Fail(A2MERR_READ_FRAME);
        if (params.fileType == 255) params.fileType = h.file_type;
        if (h.channels > kMaxMp4Channels) Fail(A2MERR_TOO_MANY_CHANNELS);

        if (!out.Open(params.outputFile.c_str())) Fail(A2MERR_CREATE_FILE);
        writer.audioProfileLevelIndication = params.audioProfileLevelIndication;
        bool use64Bit = params.headerSize + uint64_t(h.fileLength) + params.trailerSize > kMax32;
        if (!writer.Open(&out, h.samp_freq, uint16_t(h.channels), h.resolution, params.fileType,
                         h.decoderSpecificInfo.data(), uint32_t(h.decoderSpecificInfo.size()), use64Bit,
                         params.writeOafi)) {
            Fail(A2MERR_INIT_MP4WRITER);
        }

        // Everything from here on ends with Close, also on failure.
        A2MERR inner = Run([&] {
            uint32_t unitSamples = uint32_t(h.random_access) * h.frame_length;
            if (h.random_access != 0 && h.ra_flag != 1 && h.ra_flag != 2) Fail(A2MERR_NO_RAU_SIZE);

            if (params.headerSize != 0) {
                CopyFromFile(params.sourceFile, 0, params.headerSize, A2MERR_WRITE_HEADER,
                             [&](const uint8_t* b, uint32_t n) { return writer.WriteHeaderData(b, n); });
            }

            auto writeUnit = [&](uint64_t size, uint64_t duration) {
                int64_t pos = in.Tell();
                if (pos < 0 || size > uint64_t(h.fileLength - pos)) Fail(A2MERR_READ_FRAME);
                if (size > kMax32 || duration > kMax32) Fail(A2MERR_RAU_TOO_BIG);
                if (!writer.WriteSampleFrom(in, uint32_t(size), uint32_t(duration), true)) {
                    Fail(writer.lastError == Mp4Status::kShortRead ? A2MERR_READ_FRAME : A2MERR_WRITE_FRAME);
                }
            };
            if (h.random_access != 0) {
                for (uint64_t u = 0; u < h.units; ++u) {
                    uint64_t duration = u + 1 < h.units ? unitSamples : h.sampleCount - uint64_t(unitSamples) * u;
                    uint64_t size;
                    if (h.ra_flag == 1) {
                        uint8_t b[4];
                        if (in.Read(b, 4) != 4) Fail(A2MERR_READ_FRAME);
                        size = boxio::LoadU32(b);
                        if (!params.stripRauSizes) {
                            if (!in.Seek(-4, 1)) Fail(A2MERR_READ_FRAME);
                            size += 4;
                        }
                    } else {
                        size = h.ra_unit_size[size_t(u)];
                    }
                    writeUnit(size, duration);
                }
            } else {
                uint64_t rest = uint64_t(h.fileLength - h.firstFrame);
                if (rest > kMax32 || h.sampleCount > kMax32) Fail(A2MERR_RAU_TOO_BIG);
                writeUnit(rest, h.sampleCount);
            }

            if (params.trailerSize != 0) {
                if (params.trailerSize > uint64_t(std::numeric_limits<int64_t>::max())) Fail(A2MERR_WRITE_TRAILER);
                CopyFromFile(params.sourceFile, -int64_t(params.trailerSize), params.trailerSize,
                             A2MERR_WRITE_TRAILER,
                             [&](const uint8_t* b, uint32_t n) { return writer.WriteTrailerData(b, n); });
            }
            if (h.aux_size != 0 && !h.auxData.empty()) {
                if (!writer.WriteAuxData(h.auxData.data(), h.auxData.size())) Fail(A2MERR_WRITE_AUXDATA);
            }
        });
        bool closed = writer.Close();
        for (const std::string& text : writer.warnings) params.warnings.push_back({Mp4Warning::Stream::kError, text});
        if (inner != A2MERR_NONE) Fail(inner);
        if (!closed) Fail(A2MERR_WRITE_MOOV);
    });
    in.Close();
    bool outClosed = out.Close();
    if (result == A2MERR_NONE && !outClosed) result = A2MERR_WRITE_MOOV;
    return result;
}

// ---------------------------------------------------------------- MP4 to ALS

A2MERR ConvertMp4ToAls(Mp4ConversionParams& params) {
    params.warnings.clear();
    params.audioProfileLevelIndication = 254;
    CFileReader in;
    CFileWriter out;
    CMp4aReader reader;
    A2MERR result = Run([&] {
        if (!in.Open(params.inputFile.c_str())) Fail(A2MERR_OPEN_FILE);
        if (!reader.Open(&in)) {
            Fail(reader.lastError == Mp4Status::kOriginalMisplaced  ? A2MERR_ORIGINAL_MISPLACED
                 : reader.lastError == Mp4Status::kOriginalMismatch ? A2MERR_ORIGINAL_MISMATCH
                                                                    : A2MERR_INIT_MP4READER);
        }

        uint32_t dsiSize = 0;
        const uint8_t* dsi = reader.GetDecoderSpecificInfo(dsiSize);
        if (dsi == nullptr || dsiSize < 3) Fail(A2MERR_INVALID_CONFIG);
        const bool escaped = (dsi[0] >> 3) == 31;
        const uint32_t sfi = escaped ? (dsi[1] >> 1) & 15 : ((dsi[0] & 7u) << 1) | (dsi[1] >> 7);
        if (AudioObjectTypeOf(dsi, dsiSize) != kAlsObjectType) Fail(A2MERR_NOT_ALS);
        uint32_t ascPrefix = sfi == 15 ? 6 : 3;
        if (dsiSize < ascPrefix) Fail(A2MERR_INVALID_CONFIG);

        params.audioProfileLevelIndication = reader.audioProfileLevelIndication;
        uint64_t total = 0;
        for (const auto& s : reader.samples) total += s.duration;
        params.totalSamples = total;
        int64_t pos = 0, size = 0;
        reader.GetHeaderLocation(pos, size);
        params.headerOffset = uint64_t(pos), params.headerSize = uint64_t(size);
        reader.GetTrailerLocation(pos, size);
        params.trailerOffset = uint64_t(pos), params.trailerSize = uint64_t(size);
        reader.GetAuxLocation(pos, size);
        params.auxOffset = uint64_t(pos), params.auxSize = uint64_t(size);
        params.sourceFile = params.inputFile;
        reader.GetOrigFileInfo(params.fileType, params.originalMimeType);

        AlsHeaderScan h;
        MemorySource src(dsi + ascPrefix, dsiSize - ascPrefix);
        ParseHeader(src, params, false, h);
        if (params.fileType == 255) {
            params.fileType = h.file_type;
            params.originalMimeType.clear();
        }

        if (!out.Open(params.outputFile.c_str())) Fail(A2MERR_CREATE_FILE);

        // Header prefix, with the sample count and the unit-size placement.
        std::vector<uint8_t> prefix = h.prefix;
        if (h.samples == kUnknown && !params.externalInfo) {
            if (params.totalSamples > kMax32) Fail(A2MERR_INVALID_SAMPLES);
            StoreU32BE(&prefix[8], uint32_t(params.totalSamples));
        }
        int raFlag = h.ra_flag;
        if (h.random_access != 0 && h.ra_flag == 0) {
            switch (params.rauSizeMode) {
                case 0: raFlag = 1; break;
                case 1: raFlag = 2; break;
                case 2:
                    params.warnings.push_back({Mp4Warning::Stream::kOutput,
                                               "***** WARNING: Random access is enabled, but RAU size information "
                                               "has been stripped. *****\n"});
                    break;
                default: Fail(A2MERR_INVALID_OPTION);
            }
            prefix[18] = uint8_t((prefix[18] & 0x3F) | (raFlag << 6));
        }
        Emit(out, prefix.data(), prefix.size(), A2MERR_WRITE_ALSHEADER);

        // Header and trailer sizes, then their bytes.
        auto sizeField = [&](uint32_t stored, uint64_t fromRecord, A2MERR tooBig) -> uint32_t {
            if (stored != kUnknown || params.externalInfo) return stored;
            if (fromRecord > kMax32) Fail(tooBig);
            return uint32_t(fromRecord);
        };
        Emit32(out, sizeField(h.header_size, params.headerSize, A2MERR_HEADER_TOO_BIG), A2MERR_WRITE_HEADER);
        Emit32(out, sizeField(h.trailer_size, params.trailerSize, A2MERR_TRAILER_TOO_BIG), A2MERR_WRITE_TRAILER);
        auto emitPart = [&](uint32_t stored, const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count,
                            A2MERR code) {
            if (stored != kUnknown) {
                Emit(out, bytes.data(), bytes.size(), code);
            } else if (!params.externalInfo && count > 0) {
                CopyFromFile(params.sourceFile, int64_t(offset), count, code, [&](const uint8_t* b, uint32_t n) {
                    return out.Write(b, n) == n;
                });
            }
        };
        emitPart(h.header_size, h.origHeader, params.headerOffset, params.headerSize, A2MERR_WRITE_HEADER);
        emitPart(h.trailer_size, h.origTrailer, params.trailerOffset, params.trailerSize, A2MERR_WRITE_TRAILER);
        if (h.crc_enabled) Emit32(out, h.crc, A2MERR_WRITE_ALSHEADER);

        if (h.random_access != 0 && h.ra_flag == 2) {
            for (uint32_t s : h.ra_unit_size) Emit32(out, s, A2MERR_WRITE_ALSHEADER);
        } else if (h.random_access != 0 && raFlag == 2) {
            for (uint64_t u = 0; u < h.units; ++u) {
                CMp4aReader::SampleRecord rec;
                if (u > kMax32 || !reader.GetSampleInfo(uint32_t(u), rec)) Fail(A2MERR_NO_FRAMEINFO);
                Emit32(out, rec.size, A2MERR_WRITE_ALSHEADER);
            }
        }

        if (h.aux_data_enabled) {
            if (h.aux_size != kUnknown) {
                Emit32(out, h.aux_size, A2MERR_WRITE_AUXDATA);
                Emit(out, h.auxData.data(), h.auxData.size(), A2MERR_WRITE_AUXDATA);
            } else {
                if (params.auxSize > kMax32) Fail(A2MERR_AUXDATA_TOO_BIG);
                Emit32(out, uint32_t(params.auxSize), A2MERR_WRITE_AUXDATA);
                if (params.auxSize > 0) {
                    CopyFromFile(params.sourceFile, int64_t(params.auxOffset), params.auxSize, A2MERR_WRITE_AUXDATA,
                                 [&](const uint8_t* b, uint32_t n) { return out.Write(b, n) == n; });
                }
            }
        }

        // Frames. Every sample must lie inside the file before the buffer for
        // the largest one is allocated.
        uint32_t largest = reader.GetMaxSampleSize();
        if (largest == 0) Fail(A2MERR_MAX_SIZE);
        if (!in.Seek(0, 2)) Fail(A2MERR_READ_FRAME);
        int64_t length = in.Tell();
        for (const auto& s : reader.samples) {
            if (length < 0 || s.offset > uint64_t(length) || s.size > uint64_t(length) - s.offset) {
                Fail(A2MERR_READ_FRAME);
            }
        }
        std::vector<uint8_t> buffer(largest);
        bool sizePrefix = h.random_access != 0 && h.ra_flag == 0 && params.rauSizeMode == 0;
        for (uint32_t i = 0; i < reader.GetSampleCount(); ++i) {
            uint32_t n = reader.ReadSample(i, buffer.data(), largest);
            CMp4aReader::SampleRecord rec;
            reader.GetSampleInfo(i, rec);
            if (n != rec.size) Fail(A2MERR_READ_FRAME);
            if (sizePrefix) Emit32(out, n, A2MERR_WRITE_FRAME);
            Emit(out, buffer.data(), n, A2MERR_WRITE_FRAME);
        }
    });
    if (reader.IsOpen()) reader.Close();
    in.Close();
    bool outClosed = out.Close();
    if (result == A2MERR_NONE && !outClosed) result = A2MERR_WRITE_FRAME;
    return result;
}

}  // namespace NAlsImf
