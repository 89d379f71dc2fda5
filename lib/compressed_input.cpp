/*
 * Prepares compressed input for the decoder and words its failures. A path is opened and its kind
 * sniffed from the content; an MP4 file is then unwrapped into a scratch stream whose record
 * supplies the decoder's external information. Errors of the converter and the decoder are both
 * mapped to a status with a text, the most specific cause first.
 */
#include "lib/compressed_input.h"

#include <cstdint>

#include "runs/mp4_records.h"

namespace tessaro_lib {

Outcome DecoderFailure(const CAlsDecoder& decoder, DecoderStatus status, tessaro_status outputStatus,
                       const std::string& outputMessage) {
    // A fatal error is checked first because it brings its own text, which the general cases below
    // would hide.
    if (decoder.FatalError().Raised()) {
        return Failure(TESSARO_ERROR_DAMAGED, decoder.FatalError().message);
    }
    // The caller supplies status and text, since only it knows whether the output is a file or
    // memory.
    if (status == DecoderStatus::kWriteFailed || decoder.ErrorKind() == kErrorWrite) {
        return Failure(outputStatus, outputMessage);
    }
    const int64_t frame = decoder.DamagedFrame();
    // The frame is named only when its number is above zero; otherwise the text goes without it.
    return Failure(TESSARO_ERROR_DAMAGED, frame > 0 ? "the stream is damaged (frame " + std::to_string(frame) + ")"
                                                    : std::string("the stream is damaged"));
}

Outcome UnwrapMp4(const std::string& mp4Path, UnwrappedMp4& out) {
    // The scratch file has to exist first, as the conversion writes to it by name. It belongs to
    // `out`, which must therefore live as long as the stream is read.
    if (!out.stream.CreateScratch(".als")) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to create a temporary file for the MP4 conversion!");
    }
    const NAlsImf::A2MERR code = runs::Mp4Unwrap(mp4Path, out.stream.Name(), out.record);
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
        default:
            // Among the remaining codes, failures to write the scratch stream are kept apart from
            // a bad input file, so that a full disk isn't blamed on the MP4 file.
            if (runs::Mp4UnwrapWriteFailed(code)) {
                return Failure(TESSARO_ERROR_WRITE, std::string("Unable to convert MP4 to ALS: ") +
                                                        NAlsImf::GetA2merrName(code) + " (writing " +
                                                        out.stream.Name() + ")");
            }
            return Failure(TESSARO_ERROR_FORMAT,
                           std::string("Unable to convert MP4 to ALS: ") + NAlsImf::GetA2merrName(code));
    }
    // Set only after a successful conversion, because it is derived from the completed record.
    out.external = runs::Mp4DecoderInfo(out.record);
    return Success();
}

Outcome OpenCompressed(const std::string& path, OwnedFile& file, runs::CompressedKind& kind) {
    file = OpenForReading(path);
    if (!file) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + path + " for reading!");
    }
    // `file` stays open on success, and the caller goes on with the same handle.
    kind = runs::SniffCompressed(file.get());
    if (kind == runs::CompressedKind::kUnknown) {
        return Failure(TESSARO_ERROR_FORMAT, path + " is neither an ALS stream nor an MP4 file");
    }
    return Success();
}

}  // namespace tessaro_lib
