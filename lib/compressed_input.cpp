#include "lib/compressed_input.h"

#include <cstdint>
#include <cstring>

#include "codec/core/stream_header.h"

namespace tessaro_lib {

CompressedKind SniffCompressed(FileHandle* file) {
    uint8_t head[8] = {};
    FileRewind(file);
    const uint32_t got = FileRead(head, 1, sizeof head, file);
    FileRewind(file);
    const uint32_t first = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    if (got >= 4 && first == kAlsId) {
        return CompressedKind::kBareStream;
    }
    if (got == 8 && (first == 1 || first >= 8)) {
        for (const char* type : {"ftyp", "moov", "mdat"}) {
            if (std::memcmp(head + 4, type, 4) == 0) {
                return CompressedKind::kMp4File;
            }
        }
    }
    return CompressedKind::kUnknown;
}

Outcome DecoderFailure(const CAlsDecoder& decoder, DecoderStatus status, tessaro_status outputStatus,
                       const std::string& outputMessage) {
    if (decoder.FatalError().Raised()) {
        return Failure(TESSARO_ERROR_DAMAGED, decoder.FatalError().message);
    }
    if (status == DecoderStatus::kWriteFailed || decoder.ErrorKind() == kErrorWrite) {
        return Failure(outputStatus, outputMessage);
    }
    const int64_t frame = decoder.DamagedFrame();
    return Failure(TESSARO_ERROR_DAMAGED, frame > 0 ? "the stream is damaged (frame " + std::to_string(frame) + ")"
                                                    : std::string("the stream is damaged"));
}

Outcome UnwrapMp4(const std::string& mp4Path, UnwrappedMp4& out) {
    if (!out.stream.CreateScratch(".als")) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to create a temporary file for the MP4 conversion!");
    }
    NAlsImf::Mp4ConversionParams& p = out.record;
    p = NAlsImf::Mp4ConversionParams();
    p.inputFile = mp4Path;
    p.outputFile = out.stream.Name();
    p.stripRauSizes = true;
    p.rauSizeMode = 0;
    p.externalInfo = true;
    const NAlsImf::A2MERR code = NAlsImf::ConvertMp4ToAls(p);
    switch (code) {
        case NAlsImf::A2MERR_NONE:
            break;
        case NAlsImf::A2MERR_ORIGINAL_MISPLACED:
        case NAlsImf::A2MERR_ORIGINAL_MISMATCH:
            return Failure(TESSARO_ERROR_FORMAT,
                           "the original file's header and trailer recorded in " + mp4Path +
                               (code == NAlsImf::A2MERR_ORIGINAL_MISPLACED
                                    ? " are not where its media data is"
                                    : " do not begin like a file of the type it records") +
                               " (the file was rewritten by another tool): it is not decoded");
        case NAlsImf::A2MERR_NO_MEMORY:
            return Failure(TESSARO_ERROR_MEMORY, "Unable to convert MP4 to ALS: A2MERR_NO_MEMORY");
        case NAlsImf::A2MERR_OPEN_FILE:
            return Failure(TESSARO_ERROR_OPEN, "Unable to convert MP4 to ALS: A2MERR_OPEN_FILE");
        case NAlsImf::A2MERR_CREATE_FILE:
        case NAlsImf::A2MERR_WRITE_FRAME:
        case NAlsImf::A2MERR_WRITE_ALSHEADER:
        case NAlsImf::A2MERR_WRITE_HEADER:
        case NAlsImf::A2MERR_WRITE_TRAILER:
        case NAlsImf::A2MERR_WRITE_AUXDATA:
            return Failure(TESSARO_ERROR_WRITE, std::string("Unable to convert MP4 to ALS: ") +
                                                    NAlsImf::GetA2merrName(code) + " (writing " +
                                                    out.stream.Name() + ")");
        default:
            return Failure(TESSARO_ERROR_FORMAT,
                           std::string("Unable to convert MP4 to ALS: ") + NAlsImf::GetA2merrName(code));
    }
    DecoderExternalInfo& e = out.external;
    e.totalSamples = static_cast<int64_t>(p.totalSamples);
    e.sourceFile = p.sourceFile;
    e.headerOffset = static_cast<int64_t>(p.headerOffset);
    e.headerSize = static_cast<int64_t>(p.headerSize);
    e.trailerOffset = static_cast<int64_t>(p.trailerOffset);
    e.trailerSize = static_cast<int64_t>(p.trailerSize);
    return Success();
}

}  // namespace tessaro_lib
