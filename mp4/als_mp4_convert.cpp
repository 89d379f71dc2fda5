// ALS stream file <-> MP4 file conversions.
#include "mp4/als_mp4_convert.h"

#include <algorithm>
#include <limits>

#include "audio/spliced_file.h"
#include "mp4/als_header_scan.h"
#include "mp4/box_io.h"
#include "mp4/mp4a_reader.h"
#include "mp4/mp4a_writer.h"

namespace NAlsImf {

namespace {

// Moves one ALS stream between its bare form and an MP4 container, in either direction. Each
// conversion scans the stream header into a local AlsHeaderScan, checks it, opens the output and
// writes the parts one after another, with params carrying settings in and findings out.
// FailConversion leaves the body at once, Run turns the thrown code into the result, and the
// closing steps after Run happen on both paths. Original header and trailer bytes go through
// CCopyData with a reader of its own, so the main input keeps its position.
constexpr uint64_t kMax32 = 0xFFFFFFFFull;
constexpr uint32_t kMaxMp4Channels = 0xFFFF;   // the sample entry's channelcount is 16 bits

// Runs a conversion body, turning failures into their code.
template <class F>
A2MERR Run(F&& body) {
    // A thrown A2MERR keeps its value. Every other exception, a failed allocation or a stray
    // Mp4Status alike, becomes A2MERR_NO_MEMORY, so helpers have to translate statuses that
    // deserve a better code.
    try {
        body();
        return A2MERR_NONE;
    } catch (A2MERR code) {
        return code;
    } catch (...) {
        return A2MERR_NO_MEMORY;
    }
}

// Writes bytes to the ALS output; failure gives `code`.
void Emit(CBaseStream& out, const void* bytes, uint64_t count, A2MERR code) {
    // WriteExact reports trouble as an Mp4Status, which Run would turn into A2MERR_NO_MEMORY, so
    // it is exchanged here for the code of the part being written.
    try {
        boxio::WriteExact(out, bytes, count);
    } catch (Mp4Status) {
        FailConversion(code);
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
    if (copy.Status() != A2MERR_NONE) FailConversion(copy.Status());
    uint64_t done = 0;
    for (uint32_t n; (n = copy.Next()) > 0; done += n) {
        if (!sink(copy.Data(), n)) FailConversion(code);
    }
    // Next returns 0 both at the end of the range and when the file runs out, so the total
    // decides: 300 bytes found of 500 wanted is a failure.
    if (done != count) FailConversion(code);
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
    // Checks the number of names, not their order; a new code needs its name at the index equal to
    // its value.
    static_assert(sizeof kNames / sizeof kNames[0] == A2MERR_TOO_MANY_CHANNELS + 1, "a name for every code");
    if (code < 0 || code >= int(sizeof kNames / sizeof kNames[0])) return "(unknown error)";
    return kNames[code];
}

// ---------------------------------------------------------------- CCopyData

CCopyData::CCopyData(CBaseStream* source, int64_t offset, uint64_t count) : remaining_(count), source_(source) {
    // A null source is accepted: nothing is positioned and Next hands out zero bytes. Allocation
    // failure is kept in status_ instead of thrown, so Status has to be checked after
    // construction.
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
    // A negative offset counts from the end: -128 in a file of 1000 bytes starts reading at byte
    // 872.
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
    // A short read lowers remaining_ by what arrived and the next call tries again; a read of
    // nothing ends the copy, leaving the caller to notice the missing bytes.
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
        if (!in.Open(params.inputFile.c_str())) FailConversion(A2MERR_OPEN_FILE);
        AlsHeaderScan h;
        if (!in.Seek(0, 2)) FailConversion(A2MERR_OPEN_FILE);
        h.fileLength = in.Tell();
        if (h.fileLength < 0 || !in.Seek(0, 0)) FailConversion(A2MERR_OPEN_FILE);
        ScanStreamFileHeader(in, h.fileLength, params, h);
        const AlsStreamConfig& c = h.config;
        const std::vector<uint8_t> dsi = DecoderSpecificInfoOf(h);
        // The scan leaves the input at the first frame. Nothing may move it before the units are
        // copied, since writeUnit reads from the current position.
        h.firstFrame = in.Tell();
        if (h.firstFrame < 0) FailConversion(A2MERR_READ_FRAME);
        if (params.fileType == 255) params.fileType = c.fileType;
        // Has to come before the cast to uint16_t below, where 65536 channels would become 0.
        if (uint32_t(c.channels) > kMaxMp4Channels) FailConversion(A2MERR_TOO_MANY_CHANNELS);

        if (!out.Open(params.outputFile.c_str())) FailConversion(A2MERR_CREATE_FILE);
        writer.audioProfileLevelIndication = params.audioProfileLevelIndication;
        // The choice is made before a sample is written, so the whole input length stands in for
        // the media size. A sum of 4294967295 still gives false, one byte more gives true.
        bool use64Bit = params.headerSize + uint64_t(h.fileLength) + params.trailerSize > kMax32;
        if (!writer.Open(&out, uint32_t(c.sampleRate), uint16_t(c.channels), uint16_t(c.resolution), params.fileType,
                         dsi.data(), uint32_t(dsi.size()), use64Bit,
                         params.writeOafi)) {
            FailConversion(A2MERR_INIT_MP4WRITER);
        }

        // Everything from here on ends with Close, also on failure.
        A2MERR inner = Run([&] {
            // Samples in one full random access unit: 10 frames of 2048 samples give 20480.
            uint32_t unitSamples = uint32_t(c.randomAccess) * uint32_t(c.frameLength);
            // Cutting the stream into units needs stored sizes: flag 1 has one in front of each
            // unit, flag 2 a table in the header.
            if (c.randomAccess != 0 && c.raFlag != 1 && c.raFlag != 2) FailConversion(A2MERR_NO_RAU_SIZE);

            if (params.headerSize != 0) {
                CopyFromFile(params.sourceFile, 0, params.headerSize, A2MERR_WRITE_HEADER,
                             [&](const uint8_t* b, uint32_t n) { return writer.WriteHeaderData(b, n); });
            }

            auto writeUnit = [&](uint64_t size, uint64_t duration) {
                int64_t pos = in.Tell();
                if (pos < 0 || size > uint64_t(h.fileLength - pos)) FailConversion(A2MERR_READ_FRAME);
                // WriteSampleFrom takes 32-bit values, and a silent cast would record a wrong size
                // or duration.
                if (size > kMax32 || duration > kMax32) FailConversion(A2MERR_RAU_TOO_BIG);
                if (!writer.WriteSampleFrom(in, uint32_t(size), uint32_t(duration), true)) {
                    FailConversion(writer.lastError == Mp4Status::kShortRead ? A2MERR_READ_FRAME : A2MERR_WRITE_FRAME);
                }
            };
            if (c.randomAccess != 0) {
                for (uint64_t u = 0; u < h.units; ++u) {
                    // The last unit takes what is left. With 50000 samples and 20480 per unit
                    // there are three units, and the third lasts 50000 - 40960 = 9040.
                    uint64_t duration = u + 1 < h.units ? unitSamples : h.sampleCount - uint64_t(unitSamples) * u;
                    uint64_t size;
                    if (c.raFlag == 1) {
                        uint8_t b[4];
                        if (in.Read(b, 4) != 4) FailConversion(A2MERR_READ_FRAME);
                        size = boxio::LoadU32(b);
                        // Stripping leaves the input just past the size field. Otherwise it steps
                        // back and counts the field as part of the sample: a unit of 1000 bytes
                        // becomes a sample of 1004.
                        if (!params.stripRauSizes) {
                            if (!in.Seek(-4, 1)) FailConversion(A2MERR_READ_FRAME);
                            size += 4;
                        }
                    } else {
                        size = c.raUnitSizes[size_t(u)];
                    }
                    writeUnit(size, duration);
                }
            } else {
                uint64_t rest = uint64_t(h.fileLength - h.firstFrame);
                if (rest > kMax32 || h.sampleCount > kMax32) FailConversion(A2MERR_RAU_TOO_BIG);
                writeUnit(rest, h.sampleCount);
            }

            if (params.trailerSize != 0) {
                // The size is negated below to count from the end of the source file, so it must
                // first fit a signed 64-bit value.
                if (params.trailerSize > uint64_t(std::numeric_limits<int64_t>::max())) {
                    FailConversion(A2MERR_WRITE_TRAILER);
                }
                CopyFromFile(params.sourceFile, -int64_t(params.trailerSize), params.trailerSize,
                             A2MERR_WRITE_TRAILER,
                             [&](const uint8_t* b, uint32_t n) { return writer.WriteTrailerData(b, n); });
            }
            if (h.auxSize != 0 && !h.auxData.empty()) {
                if (!writer.WriteAuxData(h.auxData.data(), h.auxData.size())) FailConversion(A2MERR_WRITE_AUXDATA);
            }
        });
        bool closed = writer.Close();
        // Taken after Close, so a warning it adds is included, and before the failures below, so a
        // failed conversion still delivers them.
        for (const std::string& text : writer.warnings) params.warnings.push_back({Mp4Warning::Stream::kError, text});
        if (inner != A2MERR_NONE) FailConversion(inner);
        if (!closed) FailConversion(A2MERR_WRITE_MOOV);
    });
    in.Close();
    bool outClosed = out.Close();
    // Closing can fail by itself, which withdraws the success; an earlier code is kept.
    if (result == A2MERR_NONE && !outClosed) result = A2MERR_WRITE_MOOV;
    return result;
}

// ---------------------------------------------------------------- MP4 to ALS

A2MERR ConvertMp4ToAls(Mp4ConversionParams& params) {
    params.warnings.clear();
    params.audioProfileLevelIndication = 254;
    CFileReader in;
    CFileWriter file;
    CBaseStream& out = params.outputStream ? *params.outputStream : static_cast<CBaseStream&>(file);
    CMp4aReader reader;
    A2MERR result = Run([&] {
        if (!in.Open(params.inputFile.c_str())) FailConversion(A2MERR_OPEN_FILE);
        if (!reader.Open(&in)) {
            FailConversion(reader.lastError == Mp4Status::kOriginalMisplaced  ? A2MERR_ORIGINAL_MISPLACED
                 : reader.lastError == Mp4Status::kOriginalMismatch ? A2MERR_ORIGINAL_MISMATCH
                                                                    : A2MERR_INIT_MP4READER);
        }

        uint32_t dsiSize = 0;
        const uint8_t* dsi = reader.GetDecoderSpecificInfo(dsiSize);
        if (dsi == nullptr || dsiSize < 3) FailConversion(A2MERR_INVALID_CONFIG);
        // The object type takes the first 5 bits, and the value 31 announces 6 more. The 4-bit
        // frequency index therefore starts at bit 11 in the long form and at bit 5 in the short
        // one, where it straddles two bytes.
        const bool escaped = (dsi[0] >> 3) == 31;
        const uint32_t sfi = escaped ? (dsi[1] >> 1) & 15 : ((dsi[0] & 7u) << 1) | (dsi[1] >> 7);
        if (AudioObjectTypeOf(dsi, dsiSize) != kAlsObjectType) FailConversion(A2MERR_NOT_ALS);
        // Index 15 means a 24-bit frequency follows. The long form then has 11 + 4 + 24 + 4 = 43
        // bits, padded to 6 bytes; without the frequency it is 19 bits, padded to 3.
        uint32_t ascPrefix = sfi == 15 ? 6 : 3;
        if (dsiSize < ascPrefix) FailConversion(A2MERR_INVALID_CONFIG);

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
        // The recorded locations are offsets into the MP4 file, so the copies below have to read
        // from it.
        params.sourceFile = params.inputFile;
        reader.GetOrigFileInfo(params.fileType, params.originalMimeType);

        AlsHeaderScan h;
        ScanConfigHeader(dsi + ascPrefix, dsiSize - ascPrefix, params, h);
        const AlsStreamConfig& c = h.config;
        if (params.fileType == 255) {
            params.fileType = c.fileType;
            params.originalMimeType.clear();
        }

        // Opened only now, so input rejected by the checks above does not replace an existing
        // file.
        if (!params.outputStream && !file.Open(params.outputFile.c_str())) FailConversion(A2MERR_CREATE_FILE);

        // Header prefix, with the sample count and the unit-size placement.
        std::vector<uint8_t> prefix = h.prefix;
        // The sample count sits in bytes 8 to 11 of the header. With externalInfo set, the
        // not-given marker stays in place.
        if (c.samples == kSamplesNotGiven && !params.externalInfo) {
            if (params.totalSamples > kMax32) FailConversion(A2MERR_INVALID_SAMPLES);
            StoreU32BE(&prefix[8], uint32_t(params.totalSamples));
        }
        // c.raFlag is what the stored header says, raFlag what the output will say. They differ
        // when sizes are put back, and the steps below test both.
        int raFlag = c.raFlag;
        if (c.randomAccess != 0 && c.raFlag == 0) {
            switch (params.rauSizeMode) {
                case 0: raFlag = 1; break;
                case 1: raFlag = 2; break;
                case 2:
                    params.warnings.push_back({Mp4Warning::Stream::kOutput,
                                               "***** WARNING: Random access is enabled, but RAU size information "
                                               "has been stripped. *****\n"});
                    break;
                default: FailConversion(A2MERR_INVALID_OPTION);
            }
            // The flag occupies the top two bits of byte 18 and the rest is kept: 0x0B with flag 2
            // becomes 0x8B.
            prefix[18] = uint8_t((prefix[18] & 0x3F) | (raFlag << 6));
        }
        Emit(out, prefix.data(), prefix.size(), A2MERR_WRITE_ALSHEADER);

        // Header and trailer sizes, then their bytes.
        auto sizeField = [&](int64_t stored, uint64_t fromRecord, A2MERR tooBig) -> uint32_t {
            // A size present in the header is written as it stands, and externalInfo passes the
            // marker through too. Otherwise the size recorded in the MP4 file fills the field, if
            // 32 bits hold it.
            if (stored != kSizeNotInStream || params.externalInfo) return uint32_t(stored);
            if (fromRecord > kMax32) FailConversion(tooBig);
            return uint32_t(fromRecord);
        };
        Emit32(out, sizeField(c.headerSize, params.headerSize, A2MERR_HEADER_TOO_BIG), A2MERR_WRITE_HEADER);
        Emit32(out, sizeField(c.trailerSize, params.trailerSize, A2MERR_TRAILER_TOO_BIG), A2MERR_WRITE_TRAILER);
        auto emitPart = [&](int64_t stored, const std::vector<uint8_t>& bytes, uint64_t offset, uint64_t count,
                            A2MERR code) {
            // Bytes carried in the stream header take precedence over those in the MP4 file. The
            // conditions mirror sizeField, which keeps the written size and the written bytes in
            // step.
            if (stored != kSizeNotInStream) {
                Emit(out, bytes.data(), bytes.size(), code);
            } else if (!params.externalInfo && count > 0) {
                CopyFromFile(params.sourceFile, int64_t(offset), count, code, [&](const uint8_t* b, uint32_t n) {
                    return out.Write(b, n) == n;
                });
            }
        };
        emitPart(c.headerSize, h.origHeader, params.headerOffset, params.headerSize, A2MERR_WRITE_HEADER);
        emitPart(c.trailerSize, h.origTrailer, params.trailerOffset, params.trailerSize, A2MERR_WRITE_TRAILER);
        if (c.crcEnabled) Emit32(out, c.storedCrc, A2MERR_WRITE_ALSHEADER);

        if (c.randomAccess != 0 && c.raFlag == 2) {
            for (uint32_t s : c.raUnitSizes) Emit32(out, s, A2MERR_WRITE_ALSHEADER);
        } else if (c.randomAccess != 0 && raFlag == 2) {
            // Builds the table from the sample records, taking sample u as unit u. A unit without
            // a record ends in A2MERR_NO_FRAMEINFO.
            for (uint64_t u = 0; u < h.units; ++u) {
                CMp4aReader::SampleRecord rec;
                if (u > kMax32 || !reader.GetSampleInfo(uint32_t(u), rec)) FailConversion(A2MERR_NO_FRAMEINFO);
                Emit32(out, rec.size, A2MERR_WRITE_ALSHEADER);
            }
        }

        if (c.auxDataEnabled) {
            if (h.auxSize != kSizeNotInStream) {
                Emit32(out, h.auxSize, A2MERR_WRITE_AUXDATA);
                Emit(out, h.auxData.data(), h.auxData.size(), A2MERR_WRITE_AUXDATA);
            } else {
                if (params.auxSize > kMax32) FailConversion(A2MERR_AUXDATA_TOO_BIG);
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
        if (largest == 0) FailConversion(A2MERR_MAX_SIZE);
        if (!in.Seek(0, 2)) FailConversion(A2MERR_READ_FRAME);
        int64_t length = in.Tell();
        for (const auto& s : reader.samples) {
            // Testing the offset first keeps the subtraction from wrapping. With a length of 1000,
            // a sample at 900 may have 100 bytes but not 101.
            if (length < 0 || s.offset > uint64_t(length) || s.size > uint64_t(length) - s.offset) {
                FailConversion(A2MERR_READ_FRAME);
            }
        }
        // Size fields are added just when mode 0 turned flag 0 into flag 1 above; a header that
        // already had a flag gets none.
        bool sizePrefix = c.randomAccess != 0 && c.raFlag == 0 && params.rauSizeMode == 0;
        if (params.splices) {
            // The samples stay where they are: each is spliced in after the
            // stream's bytes so far (its size field included).
            params.splices->reserve(reader.GetSampleCount());
            for (uint32_t i = 0; i < reader.GetSampleCount(); ++i) {
                const CMp4aReader::SampleRecord& s = reader.samples[i];
                if (s.size > largest) FailConversion(A2MERR_READ_FRAME);
                if (sizePrefix) Emit32(out, s.size, A2MERR_WRITE_FRAME);
                // Tell is taken after the size field. Sample bytes are not written, so positions
                // advance by the fields alone: with the stream at 100, the first two splices land
                // at 104 and 108.
                params.splices->push_back({uint64_t(out.Tell()), s.offset, s.size});
            }
            return;
        }
        std::vector<uint8_t> buffer(largest);
        for (uint32_t i = 0; i < reader.GetSampleCount(); ++i) {
            uint32_t n = reader.ReadSample(i, buffer.data(), largest);
            CMp4aReader::SampleRecord rec;
            reader.GetSampleInfo(i, rec);
            // A short read must not reach the output, where it would shift the units that follow.
            if (n != rec.size) FailConversion(A2MERR_READ_FRAME);
            if (sizePrefix) Emit32(out, n, A2MERR_WRITE_FRAME);
            Emit(out, buffer.data(), n, A2MERR_WRITE_FRAME);
        }
    });
    if (reader.IsOpen()) reader.Close();
    in.Close();
    bool outClosed = file.Close();
    if (result == A2MERR_NONE && !outClosed) result = A2MERR_WRITE_FRAME;
    return result;
}

}  // namespace NAlsImf
