#include "frontend/decompress_run.h"

#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>

#include "audio/file_owner.h"
#include "codec/decoder/als_decoder.h"
#include "frontend/end_steps.h"
#include "frontend/file_names.h"
#include "frontend/mp4_steps.h"
#include "frontend/output_file.h"
#include "frontend/reports.h"
#include "frontend/stream_notices.h"
#include "runs/mp4_records.h"
#include "runs/output_guard.h"

namespace frontend {

namespace {

std::string DamagedMessage(const std::string& inputName, int64_t frame) {
    char text[64];
    if (frame > 0) {
        std::snprintf(text, sizeof text, " is damaged (frame %" PRId64 ")!\n", frame);
    } else {
        std::snprintf(text, sizeof text, " is damaged!\n");
    }
    return "\nERROR: " + DisplayName(inputName) + text;
}

// Decodes frame after frame with the progress display. Returns kOk,
// kCrcMismatch, kWriteFailed or kDamaged, as DecodeAll does.
DecoderStatus DecodeWithProgress(CAlsDecoder& decoder) {
    const DecoderStatus opened = decoder.Open();
    if (opened != DecoderStatus::kOk) {
        return opened;
    }
    auto failure = [&decoder]() {
        return decoder.ErrorKind() == kErrorDamaged ? DecoderStatus::kDamaged : DecoderStatus::kWriteFailed;
    };
    const int64_t frames = decoder.FrameCount();
    ProgressDisplay progress(frames);
    for (int64_t i = 1; i <= frames; ++i) {
        if (decoder.DecodeFrame() != DecoderStatus::kOk) {
            return failure();
        }
        const std::string update = progress.Update(i);
        if (!update.empty()) {
            PrintReport(update);
        }
    }
    if (decoder.Finish() != DecoderStatus::kOk) {
        return failure();
    }
    return decoder.CrcMismatch() != 0 ? DecoderStatus::kCrcMismatch : DecoderStatus::kOk;
}

// The notices after a damaged or CRC-failing stream.
void PrintNotFaithful(const std::string& outputName, bool bgmc) {
    PrintError(NotFaithfulNotice(outputName));
    if (bgmc) {
        PrintError(BgmcCrcNotice());
    }
}

}  // namespace

int RunDecompression(const RunContext& context) {
    const ArgumentLayout& layout = context.layout;
    const CommandOptions& options = context.options;
    const std::string& inputName = layout.inputName;

    // The MP4 state comes first so that its temporary file outlives the
    // decoder's handle on it.
    Mp4Input mp4Input;
    CAlsDecoder decoder;

    // Names.
    std::string generated;
    if (layout.singleFile) {
        std::optional<std::string> checked = CheckCompressedInputName(inputName);
        if (!checked) {
            PrintError("\nFile " + inputName + " does't seem to be an ALS file (.als or .mp4)!\n");
            return kExitBadInput;
        }
        generated = *checked;
    }
    // MP4 input: the container is unwrapped into a temporary ALS stream,
    // which takes the place of the input from here on. Every return below
    // closes the decoder's files first; the temporary file goes with
    // mp4Input.
    const bool mp4 = options.mp4 || HasMp4Extension(inputName);
    if (mp4) {
        const int code = Mp4UnwrapInput(inputName, layout.inputFromStdin, mp4Input);
        if (code != kMp4Continue) {
            return code;
        }
        decoder.SetExternalInfo(runs::Mp4DecoderInfo(mp4Input.params));
    }
    const ProfileSet declared = mp4Input.declared;

    // The stream and its header.
    const std::string& streamName = mp4 ? mp4Input.temp.Name() : inputName;
    OwnedFile input = mp4Input.streamInput ? std::move(mp4Input.streamInput) : OpenForReading(streamName);
    if (!input) {
        PrintError("\nUnable to open file " + DisplayName(streamName) + " for reading!\n");
        return kExitUsage;
    }
    decoder.SetInput(input.release(), true);
    AudioFileInfo info;
    CodecSummary summary;
    if (decoder.ReadHeader(info, summary) != DecoderStatus::kOk) {
        decoder.CloseFiles();
        PrintError("\nERROR: " + DisplayName(inputName) + " is not a valid ALS file!\n");
        return kExitBadInput;
    }
    if (context.verbose) {
        const uint8_t recordedType = mp4 ? mp4Input.params.fileType : info.fileType;
        PrintReport(FormatStreamInfo(inputName, info, summary, recordedType, options.infoOnly,
                                     mp4 ? Mp4DisplayedMimeType(mp4Input.params) : std::string()));
        if (options.infoOnly) {
            decoder.CloseFiles();
            return kExitOk;
        }
    }

    // The output. An MP4 file's record of the original file type also knows
    // the types the stream header cannot name (Sony Wave64, RF64). It is
    // never the input itself, nor another compressed file.
    const unsigned namingType = mp4 ? mp4Input.params.fileType : decoder.Config().fileType;
    const std::string outputName =
        layout.singleFile ? DecodedOutputName(generated, namingType) : layout.outputName;
    if (IsSameFile(inputName, outputName)) {
        decoder.CloseFiles();
        PrintError(SameFileMessage(outputName, inputName));
        return kExitOutputFailure;
    }
    const std::string refusal = runs::OutputOfInputKindRefusal(outputName, runs::RunKind::Decompression);
    if (!refusal.empty()) {
        decoder.CloseFiles();
        PrintError(refusal);
        return kExitOutputFailure;
    }
    // A regular file is written beside its name and moved into place at the
    // end; the decoder only appends, so devices and pipes are written as
    // they come.
    OutputFile output;
    OwnedFile outputHandle;
    if (!output.Open(outputName, inputName, true, outputHandle)) {
        decoder.CloseFiles();
        PrintError("\nUnable to open file " + DisplayName(outputName) + " for writing!\n");
        return kExitOutputFailure;
    }
    // The run keeps the output handle so that it can see whether closing it
    // (the last write) succeeds.
    decoder.SetOutput(outputHandle.get(), false);
    decoder.SetThreads(options.ThreadCount());

    DecoderStatus status = DecoderStatus::kOk;
    if (!context.verbose) {
        status = decoder.DecodeAll();
    } else {
        PrintReport(FormatDecodeStart(inputName, outputName, mp4));
        status = DecodeWithProgress(decoder);
    }
    ExitOnFatalStreamError(decoder.FatalError());
    const int64_t damagedFrame = decoder.DamagedFrame();
    decoder.CloseFiles();
    const bool decoded = status == DecoderStatus::kOk || status == DecoderStatus::kCrcMismatch;
    if (FileClose(outputHandle.release()) != 0 && decoded) {
        status = DecoderStatus::kWriteFailed;
    }
    if (status != DecoderStatus::kOk && status != DecoderStatus::kCrcMismatch && status != DecoderStatus::kDamaged) {
        output.Discard();
        PrintError(DiskFullMessage(outputName));
        return kExitOutputFailure;
    }
    mp4Input.temp.Remove();
    // What a damaged or CRC-failing stream gave is kept (it is complete as
    // far as the stream goes) and said to be no faithful copy.
    if (!output.Commit()) {
        PrintError(CommitFailureMessage(outputName));
        return kExitOutputFailure;
    }
    const bool bgmc = summary.bgmc != 0;
    if (status == DecoderStatus::kDamaged) {
        PrintError(DamagedMessage(inputName, damagedFrame));
        PrintNotFaithful(outputName, bgmc);
        return kExitBadInput;
    }

    const bool crcPresent = decoder.Config().crcEnabled != 0;
    if (context.verbose) {
        PrintReport(FormatDecodeResult(crcPresent, status == DecoderStatus::kCrcMismatch, declared,
                                       decoder.ConformantProfiles()));
    } else if (crcPresent && status == DecoderStatus::kCrcMismatch) {
        PrintError("\nDECODING ERROR: CRC failed for " + DisplayName(inputName) + "\n");
    }
    if (crcPresent && status == DecoderStatus::kCrcMismatch) {
        PrintNotFaithful(outputName, bgmc);
    }
    return FinishRun(context, status == DecoderStatus::kOk, PlayingTime(info));
}

}  // namespace frontend
