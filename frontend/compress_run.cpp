#include "frontend/compress_run.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/file_owner.h"
#include "codec/core/profile.h"
#include "codec/encoder/als_encoder.h"
#include "frontend/check_run.h"
#include "frontend/end_steps.h"
#include "frontend/file_names.h"
#include "frontend/mp4_steps.h"
#include "frontend/option_warnings.h"
#include "frontend/output_file.h"
#include "frontend/reports.h"
#include "frontend/stream_notices.h"
#include "runs/encoder_settings.h"
#include "runs/mp4_records.h"
#include "runs/output_guard.h"

namespace frontend {

namespace {

AudioFileInfo RawSettingsFor(const RawFormat& raw) {
    AudioFileInfo info = DefaultRawSettings();
    info.channels = raw.channels;
    info.resolution = raw.resolution;
    info.intResolution = raw.intResolution;
    info.isFloat = raw.isFloat ? 1 : 0;
    info.sampleRate = raw.sampleRate;
    info.msbFirst = raw.msbFirst ? 1 : 0;
    info.headerSize = raw.headerSize;
    info.trailerSize = raw.trailerSize;
    return info;
}

// Message and exit code of an encoder status other than kOk.
int ReportEncoderFailure(EncoderStatus status, const std::string& inputName, const std::string& outputName) {
    switch (status) {
        case EncoderStatus::kInvalidParameters:
            PrintError("\nERROR: " + DisplayName(inputName) + " is not a supported sound file!\n");
            return kExitBadInput;
        case EncoderStatus::kWriteFailed:
            PrintError(DiskFullMessage(outputName));
            return kExitOutputFailure;
        case EncoderStatus::kTooManyUnits:
            PrintError("\nERROR: Number of RAUs exceeds the limit of 0x7fffffff.\n");
            return kExitUsage;
        case EncoderStatus::kTooManySamples:
            PrintError("\nERROR: Number of samples exceeds the limit of 0xffffffff in ALS format.\n");
            return kExitUsage;
        case EncoderStatus::kHeaderTooBig:
            PrintError("\nERROR: File header is too big for ALS format!\n");
            return kExitUsage;
        case EncoderStatus::kTrailerTooBig:
            PrintError("\nERROR: File trailer is too big for ALS format!\n");
            return kExitUsage;
        case EncoderStatus::kOutOfMemory:
            PrintError("\nERROR: Memory error!\n");
            return kExitUsage;
        case EncoderStatus::kOk:
        case EncoderStatus::kFrameFailed:
            break;
    }
    PrintError("\nERROR: Unexpected error.\n");
    return kExitUsage;
}

// Header, every frame with the progress display, header patch. A frame that
// fails is a write failure (kWriteFailed), as in EncodeAll.
EncoderStatus EncodeWithProgress(CAlsEncoder& encoder) {
    const EncoderStatus header = encoder.WriteHeader();
    if (header != EncoderStatus::kOk) {
        return header;
    }
    const int frames = static_cast<int>(std::min<int64_t>(encoder.FrameCount(), INT32_MAX));
    ProgressDisplay progress(frames);
    for (int i = 1; i <= frames; ++i) {
        if (encoder.EncodeFrame() != EncoderStatus::kOk) {
            return EncoderStatus::kWriteFailed;
        }
        const std::string update = progress.Update(i);
        if (!update.empty()) {
            PrintReport(update);
        }
    }
    return encoder.PatchHeader();
}

// "Warning: BGMC residuals use provisional tables; ...": the stream that was
// just written codes its residuals with BGMC.
void WarnAboutBgmc(const CAlsEncoder& encoder) {
    if (encoder.Settings().bgmc) {
        PrintError(BgmcWriteWarning());
    }
}

// The end of an MP4 compression: the encoder's files are closed so that the
// temporary stream is complete on disk, the profile indication is set, and
// the stream is wrapped into the MP4 file before the encoder's status is
// examined (a conversion that fails on an incomplete stream reports first).
// The MP4 file is written beside its name and moved into place only when
// both the encoding and the conversion succeeded.
int FinishMp4Compression(const RunContext& context, CAlsEncoder& encoder, EncoderStatus status, const AudioFileInfo& info,
                         Mp4Output& mp4, const std::string& mp4Name) {
    int64_t pcmBytes = 0;
    int64_t alsBytes = 0;
    encoder.GetFileSizes(&pcmBytes, &alsBytes);
    if (encoder.CloseFiles() != 0 && status == EncoderStatus::kOk) {
        status = EncoderStatus::kWriteFailed;
    }
    mp4.params.audioProfileLevelIndication =
        runs::Mp4ProfileIndication(encoder.Settings().enforcedProfiles, context.options.noProfileIndication);
    OutputFile output;
    if (!output.Reserve(mp4Name, context.layout.inputName)) {
        mp4.temp.Remove();
        return Mp4WrapFailure(NAlsImf::A2MERR_CREATE_FILE);
    }
    const std::string streamName = mp4.temp.Name();
    const int code = Mp4WrapStream(mp4, output.WriteName());
    if (code != kMp4Continue) {
        if (status == EncoderStatus::kWriteFailed) {
            PrintError(DiskFullMessage(streamName));   // the cause: the stream is incomplete
        }
        return code;
    }
    if (status != EncoderStatus::kOk) {
        // The temporary stream is what failed (a full current directory).
        output.Discard();
        mp4.temp.Remove();
        return ReportEncoderFailure(status, context.layout.inputName, streamName);
    }
    WarnAboutBgmc(encoder);
    const double playingTime = PlayingTime(info);
    if (context.verbose) {
        PrintReport(FormatCompressionStats(info, pcmBytes, alsBytes, Mp4FileSize(output.WriteName()), true));
    }
    mp4.temp.Remove();
    if (!output.Commit()) {
        PrintError(CommitFailureMessage(mp4Name));
        return kExitOutputFailure;
    }
    return FinishRun(context, true, playingTime);
}

}  // namespace

int RunCompression(const RunContext& context) {
    const ArgumentLayout& layout = context.layout;
    const CommandOptions& options = context.options;
    const std::string& inputName = layout.inputName;

    // Names.
    bool mp4 = options.mp4;
    std::string outputName = layout.outputName;
    if (layout.singleFile) {
        std::optional<std::string> generated = CompressedOutputName(inputName, options.mp4);
        if (!generated) {
            PrintError("\nFile " + inputName + " doesn't seem to be a supported sound file!\n");
            return kExitBadInput;
        }
        outputName = *generated;
    } else if (!layout.inputFromStdin && !layout.outputToStdout && HasMp4Extension(outputName)) {
        mp4 = true;
    }

    // Input and its analysis.
    OwnedFile input = OpenForReading(inputName);
    if (!input) {
        PrintError("\nUnable to open file " + DisplayName(inputName) + " for reading!\n");
        return kExitUsage;
    }
    const ProfileSet enforced = LevelBit(options.EnforcedLevel());
    const RawFormat raw = RawFormatFromOptions(options);
    PrintWarnings(ProfileLevelWarnings(options, context.scanner));
    PrintWarnings(RawFormatWarnings(options, context.scanner, raw));
    const AudioFileInfo rawSettings = RawSettingsFor(raw);
    AudioFileInfo info;
    if (AnalyseInput(input.get(), options.rawInput ? &rawSettings : nullptr, enforced, info,
                     ProfileFormatAllowed) != 0) {
        PrintError("\nFile type of " + DisplayName(inputName) + " is not supported!\n");
        return kExitBadInput;
    }
    if (options.infoOnly) {
        PrintReport(FormatPcmInfo(inputName, info));
        return kExitOk;
    }

    // The encoder and its settings. The MP4 state is declared first so that its
    // temporary file outlives the encoder's handle on it.
    Mp4Output mp4Output;
    OutputFile output;
    CAlsEncoder encoder;
    encoder.SetInputFile(input.release(), true);
    encoder.SetAudioFileInfo(info);
    const runs::SettingsResult settings = runs::BuildEncoderSettings(options, info.channels, info.sampleRate);
    if (!settings.error.empty()) {
        PrintError(settings.error);
        return kExitUsage;
    }
    PrintWarnings(CodingWarnings(options, context.scanner, settings.settings, info.channels));
    EncoderConfig config = runs::MakeEncoderConfig(settings.settings, options.threads, enforced);

    // MP4 output: the container's refusals (stdout, -c, -u2) and the
    // conversion record.
    if (mp4) {
        const int code = Mp4PrepareOutput(context, info, inputName, outputName, mp4Output);
        if (code != kMp4Continue) {
            return code;
        }
        config.writesMp4 = true;
        config.headerOutside = mp4Output.forceOafi;
    }
    encoder.Configure(config);
    // The check reads the new file back by its name, which standard output
    // does not have.
    if (options.check && layout.outputToStdout) {
        PrintError("\n-c option is not available when writing to stdout.\n");
        return kExitUsage;
    }

    // The output: never the input itself, nor another sound file.
    if (IsSameFile(inputName, outputName)) {
        PrintError(SameFileMessage(outputName, inputName));
        return kExitOutputFailure;
    }
    const std::string refusal = runs::OutputOfInputKindRefusal(outputName, runs::RunKind::Compression);
    if (!refusal.empty()) {
        PrintError(refusal);
        return kExitOutputFailure;
    }
    // A bare stream is written beside its name and moved into place at the
    // end; an MP4 run encodes into its private temporary stream.
    OwnedFile stream;
    if (mp4) {
        const int code = Mp4CreateStream(mp4Output);
        if (code != kMp4Continue) {
            return code;
        }
        stream = OpenForWriting(mp4Output.temp.Name());
        if (!stream) {
            PrintError("\nUnable to open file " + mp4Output.temp.Name() + " for writing!\n");
            return kExitOutputFailure;
        }
    } else if (!output.Open(outputName, inputName, false, stream)) {
        PrintError("\nUnable to open file " + DisplayName(outputName) + " for writing!\n");
        return kExitOutputFailure;
    }
    encoder.SetOutputFile(stream.release(), true);

    // Encoding.
    EncoderStatus encoded = EncoderStatus::kOk;
    if (!context.verbose) {
        encoded = encoder.EncodeAll();
    } else {
        PrintReport(FormatEncodeStart(inputName, outputName, mp4, info.dataSizeFromLength != 0));
        encoded = EncodeWithProgress(encoder);
    }
    ExitOnFatalStreamError(encoder.FatalError());
    if (mp4) {
        return FinishMp4Compression(context, encoder, encoded, info, mp4Output, outputName);
    }
    if (encoded != EncoderStatus::kOk) {
        encoder.CloseFiles();
        return ReportEncoderFailure(encoded, inputName, outputName);
    }
    WarnAboutBgmc(encoder);
    const double playingTime = PlayingTime(info);
    if (context.verbose) {
        int64_t pcmBytes = 0;
        int64_t alsBytes = 0;
        encoder.GetFileSizes(&pcmBytes, &alsBytes);
        PrintReport(FormatCompressionStats(info, pcmBytes, alsBytes, 0, false));
    }
    // Closing writes the last bytes (and copies a spooled standard output):
    // a failure there is a write failure.
    if (encoder.CloseFiles() != 0) {
        if (options.check) {
            PrintError("\nUnable to close files. Check not possible\n");
            return kExitUsage;
        }
        return ReportEncoderFailure(EncoderStatus::kWriteFailed, inputName, outputName);
    }
    DecoderStatus checked = DecoderStatus::kOk;
    if (options.check) {
        const CheckResult check = RunCheck(context, output.WriteName());
        if (check.exitCode >= 0) {
            return check.exitCode;
        }
        checked = check.status;
    }
    // Only a fully successful run (the check included) replaces the output.
    if (checked != DecoderStatus::kOk) {
        output.Discard();
    } else if (!output.Commit()) {
        PrintError(CommitFailureMessage(outputName));
        return kExitOutputFailure;
    }
    return FinishRun(context, checked == DecoderStatus::kOk, playingTime);
}

}  // namespace frontend
