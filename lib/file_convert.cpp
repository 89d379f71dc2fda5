/*
 * Compresses and decompresses whole files by path, and reads the format of a sound file without
 * converting it. Both conversions check the source and the destination first, write to a temporary
 * file created for the destination, and commit it as the last step, so a failed or cancelled run
 * does not replace an existing file. Decompression also compares the CRC before it commits. Each
 * step returns an Outcome, and the first failure is the one the caller gets.
 */
#include "lib/file_convert.h"

#include <algorithm>
#include <memory>

#include "audio/audio_format.h"
#include "audio/file_owner.h"
#include "codec/decoder/als_decoder.h"
#include "lib/compressed_input.h"
#include "lib/encode_job.h"
#include "lib/encode_options.h"
#include "lib/temp_path.h"
#include "runs/compressed_kind.h"
#include "runs/output_guard.h"

namespace tessaro_lib {

namespace {

Outcome CheckDestination(const std::string& source, const std::string& destination, runs::RunKind kind) {
    // Committing the result would replace the source if both paths led to the same file, so this
    // is ruled out before any output is created.
    if (SameFile(source, destination)) {
        return Failure(TESSARO_ERROR_ARGUMENT, destination + " is the same file as the input " + source);
    }
    const std::string refusal = runs::OutputOfInputKindRefusal(destination, kind);
    if (!refusal.empty()) {
        return Failure(TESSARO_ERROR_ARGUMENT, WithoutLineEnds(refusal));
    }
    return Success();
}

// Callers pass the final destination as outputName, so a write error names the file the user asked
// for and not the temporary one.
Outcome DecodeFailure(const CAlsDecoder& decoder, DecoderStatus status, const std::string& outputName) {
    return DecoderFailure(decoder, status, TESSARO_ERROR_WRITE, "Unable to write to " + outputName + " - disk full?");
}

// Open, every frame with the progress report, Finish and the CRC.
Outcome RunDecoder(CAlsDecoder& decoder, uint64_t total, const std::string& outputName, const Progress& progress) {
    DecoderStatus status = decoder.Open();
    if (status != DecoderStatus::kOk) {
        return DecodeFailure(decoder, status, outputName);
    }
    // A frame length below 1 is raised to 1. With 5000 samples in frames of 2048, the progress
    // report gives 2048, 4096 and then 5000.
    const uint64_t n = static_cast<uint64_t>(std::max<int32_t>(decoder.Config().frameLength, 1));
    for (int64_t i = 0; i < decoder.FrameCount(); ++i) {
        status = decoder.DecodeFrame();
        if (status != DecoderStatus::kOk) {
            return DecodeFailure(decoder, status, outputName);
        }
        if (!progress.Report(std::min<uint64_t>(static_cast<uint64_t>(i + 1) * n, total), total)) {
            return Failure(TESSARO_ERROR_CANCELLED, "stopped by the progress callback");
        }
    }
    // Finish has to follow the last frame, and the CRC is looked at after it. A mismatch fails the
    // run even though every byte was written, so DecompressFile does not commit the file.
    status = decoder.Finish();
    if (status != DecoderStatus::kOk) {
        return DecodeFailure(decoder, status, outputName);
    }
    if (decoder.CrcMismatch() != 0) {
        return Failure(TESSARO_ERROR_CRC, "CRC failed: the decoded file would not be the original one");
    }
    return Success();
}

}  // namespace

Outcome CompressFile(const std::string& source, const std::string& destination,
                     const tessaro_encode_options& options, const Progress& progress) {
    // Bad options are reported before the source is opened, even if that file does not exist.
    Outcome checked = CheckEncodeOptions(options);
    if (!checked.ok()) {
        return checked;
    }
    OwnedFile input = OpenForReading(source);
    if (!input) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + source + " for reading!");
    }
    AudioFileInfo info;
    // No raw format is passed, so the source has to be a sound file that describes its own format.
    Outcome analysed = AnalyseSource(input.get(), nullptr, options, info);
    if (!analysed.ok()) {
        // The error code stays as it is; only the message is extended with the path, which
        // AnalyseSource does not know.
        analysed.message = "File type of " + source + " is not supported (" + analysed.message + ")";
        return analysed;
    }
    Outcome allowed = CheckDestination(source, destination, runs::RunKind::Compression);
    if (!allowed.ok()) {
        return allowed;
    }
    TempPath output;
    if (!output.CreateBeside(destination)) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + destination + " for writing!");
    }
    // release() gives the handle to EncodeStream, which closes it, so input is empty from here on.
    // The source path goes along for the MP4 record, while the stream is written under the
    // temporary name.
    Outcome encoded = EncodeStream(input.release(), source, info, options, output.Name(), progress);
    if (!encoded.ok()) {
        return encoded;
    }
    if (!output.CommitTo(destination)) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to move the new file into place as " + destination + "!");
    }
    return Success();
}

Outcome DecompressFile(const std::string& source, const std::string& destination, const Progress& progress) {
    // Declared before the decoder, which borrows the raw handle: locals are destroyed in reverse
    // order, so the decoder goes first.
    OwnedFile input;
    runs::CompressedKind kind = runs::CompressedKind::kUnknown;
    Outcome opened = OpenCompressed(source, input, kind);
    if (!opened.ok()) {
        return opened;
    }
    Outcome allowed = CheckDestination(source, destination, runs::RunKind::Decompression);
    if (!allowed.ok()) {
        return allowed;
    }
    UnwrappedMp4 unwrapped;
    CAlsDecoder decoder;
    // An MP4 file is unwrapped by path, so the handle opened on it is dropped and input is
    // reopened on the scratch stream. The external info is set before ReadHeader, and from there
    // both kinds of input take the same path.
    if (kind == runs::CompressedKind::kMp4File) {
        input.reset();
        Outcome done = UnwrapMp4(source, unwrapped);
        if (!done.ok()) {
            return done;
        }
        input = OpenForReading(unwrapped.stream.Name());
        if (!input) {
            return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + unwrapped.stream.Name() + " for reading!");
        }
        decoder.SetExternalInfo(unwrapped.external);
    }
    decoder.SetInput(input.get(), false);
    AudioFileInfo info;
    CodecSummary summary;
    // The header is read before the output is created, so an invalid stream leaves no temporary
    // file behind.
    if (decoder.ReadHeader(info, summary) != DecoderStatus::kOk) {
        return Failure(TESSARO_ERROR_FORMAT, source + " is not a valid ALS file!");
    }
    TempPath output;
    OwnedFile outputHandle;
    // If the temporary file cannot be created, outputHandle stays empty, and the test below covers
    // both failures.
    if (output.CreateBeside(destination)) {
        outputHandle = OpenForWriting(output.Name());
    }
    if (!outputHandle) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + destination + " for writing!");
    }
    // The decoder only borrows this handle, because the result of closing it is needed further
    // down.
    decoder.SetOutput(outputHandle.get(), false);
    Outcome decoded = RunDecoder(decoder, static_cast<uint64_t>(std::max<int64_t>(info.samples, 0)), destination,
                                 progress);
    // The decoder lets go of its files before the borrowed output handle is closed.
    decoder.CloseFiles();
    // FileClose stands to the left of && so that it runs after a failed decode as well. Buffered
    // data may reach the disk only at this point, so its failure turns a success into a write
    // error, but it does not hide an earlier one. The file is closed before it is moved.
    if (FileClose(outputHandle.release()) != 0 && decoded.ok()) {
        decoded = Failure(TESSARO_ERROR_WRITE, "Unable to write to " + destination + " - disk full?");
    }
    if (!decoded.ok()) {
        return decoded;
    }
    if (!output.CommitTo(destination)) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to move the new file into place as " + destination + "!");
    }
    return Success();
}

Outcome AnalyseFile(const std::string& path, tessaro_info& out) {
    OwnedFile input = OpenForReading(path);
    if (!input) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + path + " for reading!");
    }
    AudioFileInfo info;
    // The 0 enforces no profile level, so a format is not refused for exceeding one.
    if (AnalyseInput(input.get(), nullptr, 0, info) != 0) {
        return Failure(TESSARO_ERROR_FORMAT, "File type of " + path + " is not supported!");
    }
    // On failure out keeps its old contents; on success it is cleared first, so fields not set
    // below are zero.
    out = tessaro_info{};
    out.channels = info.channels;
    out.sample_rate = static_cast<uint32_t>(info.sampleRate);
    out.bits = static_cast<uint32_t>(info.resolution);
    out.is_float = info.isFloat;
    out.msb_first = info.msbFirst;
    // Negative sizes and counts become 0 before the unsigned cast, here and for the header and
    // trailer.
    out.samples = static_cast<uint64_t>(std::max<int64_t>(info.samples, 0));
    out.file_type = info.fileType;
    out.header_bytes = static_cast<uint64_t>(std::max<int64_t>(info.headerSize, 0));
    out.trailer_bytes = static_cast<uint64_t>(std::max<int64_t>(info.trailerSize, 0));
    return Success();
}

}  // namespace tessaro_lib
