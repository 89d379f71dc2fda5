/*
 * Codes one analysed audio input into a bare ALS stream, or into an MP4 file by way of a scratch
 * stream that is wrapped afterwards. AnalyseSource has to come first, because EncodeStream takes
 * the channel count, sample rate and sample count from the AudioFileInfo it fills. EncodeStream
 * configures one CAlsEncoder, lets RunEncoder drive it, and closes the files before the result is
 * wrapped or returned. The first failure ends the run, and encoder statuses reach the caller as
 * Outcomes through EncoderFailure.
 */
#include "lib/encode_job.h"

#include <algorithm>
#include <memory>

#include "codec/core/profile.h"
#include "codec/encoder/als_encoder.h"
#include "lib/encode_options.h"
#include "lib/temp_path.h"
#include "mp4/als_mp4_convert.h"
#include "runs/mp4_records.h"

namespace tessaro_lib {

namespace {

Outcome EncoderFailure(EncoderStatus status, const CAlsEncoder& encoder) {
    // A raised fatal error is reported with its own message whatever the status says, so the
    // switch below handles failures without one.
    if (encoder.FatalError().Raised()) {
        return Failure(TESSARO_ERROR_INTERNAL, encoder.FatalError().message);
    }
    switch (status) {
        case EncoderStatus::kInvalidParameters:
            return Failure(TESSARO_ERROR_FORMAT, "the samples cannot be coded with these settings");
        case EncoderStatus::kWriteFailed:
        case EncoderStatus::kFrameFailed:
            return Failure(TESSARO_ERROR_WRITE, "writing the stream failed (disk full?)");
        case EncoderStatus::kTooManyUnits:
            return Failure(TESSARO_ERROR_LIMIT, "Number of RAUs exceeds the limit of 0x7fffffff.");
        case EncoderStatus::kTooManySamples:
            return Failure(TESSARO_ERROR_LIMIT, "Number of samples exceeds the limit of 0xffffffff in ALS format.");
        case EncoderStatus::kHeaderTooBig:
            return Failure(TESSARO_ERROR_LIMIT, "File header is too big for ALS format!");
        case EncoderStatus::kTrailerTooBig:
            return Failure(TESSARO_ERROR_LIMIT, "File trailer is too big for ALS format!");
        case EncoderStatus::kOutOfMemory:
            return Failure(TESSARO_ERROR_MEMORY, "Memory error!");
        // RunEncoder passes failed statuses here, so kOk is unexpected and ends as an internal
        // error, not as a success.
        case EncoderStatus::kOk:
            break;
    }
    return Failure(TESSARO_ERROR_INTERNAL, "unexpected encoder result");
}

// Header, frames with the progress report, header patch.
Outcome RunEncoder(CAlsEncoder& encoder, const AudioFileInfo& info, const Progress& progress) {
    EncoderStatus status = encoder.WriteHeader();
    if (status != EncoderStatus::kOk) {
        return EncoderFailure(status, encoder);
    }
    const int64_t frames = encoder.FrameCount();
    // A negative sample count becomes 0 before the cast; -1 would otherwise turn into a huge
    // unsigned total.
    const uint64_t total = static_cast<uint64_t>(std::max<int64_t>(info.samples, 0));
    const uint64_t frameLength = static_cast<uint64_t>(std::max<int32_t>(encoder.Config().frameLength, 1));
    for (int64_t i = 0; i < frames; ++i) {
        status = encoder.EncodeFrame();
        if (status != EncoderStatus::kOk) {
            return EncoderFailure(status, encoder);
        }
        // The last frame may be shorter than frameLength, so the product is capped: 10000 samples
        // in frames of 4096 report 4096, 8192 and then 10000. A false result cancels the run
        // before PatchHeader.
        if (!progress.Report(std::min<uint64_t>(static_cast<uint64_t>(i + 1) * frameLength, total), total)) {
            return Failure(TESSARO_ERROR_CANCELLED, "stopped by the progress callback");
        }
    }
    // The patch waits for the last frame; a failed or cancelled run leaves the header as
    // WriteHeader wrote it.
    status = encoder.PatchHeader();
    return status == EncoderStatus::kOk ? Success() : EncoderFailure(status, encoder);
}

}  // namespace

Outcome AnalyseSource(FileHandle* input, const AudioFileInfo* raw, const tessaro_encode_options& options,
                      AudioFileInfo& info) {
    // Level 0 enforces nothing, and the failure text below then leaves out the Simple Profile.
    const ProfileSet enforced = options.simple_profile > 0 ? LevelBit(options.simple_profile) : 0;
    if (AnalyseInput(input, raw, enforced, info, ProfileFormatAllowed) != 0) {
        return Failure(TESSARO_ERROR_FORMAT, enforced != 0 ? "not a supported sound file, or beyond the enforced "
                                                             "Simple Profile level"
                                                           : "not a supported sound file");
    }
    return Success();
}

Outcome EncodeStream(FileHandle* input, const std::string& sourceName, const AudioFileInfo& info,
                     const tessaro_encode_options& options, const std::string& outputName,
                     const Progress& progress) {
    // The MP4 scratch stream is declared first so that it outlives the
    // encoder's handle on it.
    TempPath scratch;
    CAlsEncoder encoder;
    // The encoder takes the handle over before the first check that can fail, so the early returns
    // below need no close of their own.
    encoder.SetInputFile(input, true);
    encoder.SetAudioFileInfo(info);
    EncoderConfig config;
    ProfileSet enforced = 0;
    // This repeats the option checks and adds those that depend on the input, all before an output
    // file is opened.
    Outcome made = MakeConfiguration(options, info.channels, info.sampleRate, config, enforced);
    if (!made.ok()) {
        return made;
    }
    // The encoder configuration and the MP4 record both get this one value, so the two agree on
    // it.
    const bool oafi = options.mp4 && runs::Mp4NeedsOafi(info, options.oafi != 0);
    if (options.mp4) {
        if (info.channels > runs::kMaxMp4Channels) {
            return Failure(TESSARO_ERROR_LIMIT, std::to_string(info.channels) +
                                                    " channels are not available for MP4 file format (its channel "
                                                    "count field holds at most 65535).");
        }
        config.writesMp4 = true;
        config.headerOutside = oafi;
    }
    encoder.Configure(config);
    if (options.mp4 && !scratch.CreateScratch(".als")) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to create a temporary file for the MP4 conversion!");
    }
    // In an MP4 run the encoder writes to the scratch file, and outputName is first written by the
    // conversion.
    const std::string streamName = options.mp4 ? scratch.Name() : outputName;
    FileHandle* stream = nullptr;
    if (FileOpenWrite(streamName.c_str(), &stream) != 0) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + streamName + " for writing!");
    }
    encoder.SetOutputFile(stream, true);
    Outcome encoded = RunEncoder(encoder, info, progress);
    // The files are closed after a failed run too, and before the conversion reads the scratch
    // stream. A close error counts only if the coding succeeded, so that an earlier failure keeps
    // its own code and message.
    if (encoder.CloseFiles() != 0 && encoded.ok()) {
        encoded = Failure(TESSARO_ERROR_WRITE, "Unable to write to " + streamName + " - disk full?");
    }
    if (!encoded.ok() || !options.mp4) {
        return encoded;
    }
    NAlsImf::Mp4ConversionParams record = runs::Mp4WrapRecord(info, sourceName, oafi);
    record.inputFile = scratch.Name();
    record.outputFile = outputName;
    record.audioProfileLevelIndication = runs::Mp4ProfileIndication(enforced, options.no_profile_indication != 0);
    const NAlsImf::A2MERR code = NAlsImf::ConvertAlsToMp4(record);
    if (code != NAlsImf::A2MERR_NONE) {
        // Apart from lack of memory, each conversion error is returned as a write failure; the
        // name in the message tells them apart.
        return Failure(code == NAlsImf::A2MERR_NO_MEMORY ? TESSARO_ERROR_MEMORY : TESSARO_ERROR_WRITE,
                       std::string("Unable to convert ALS to MP4: ") + NAlsImf::GetA2merrName(code));
    }
    return Success();
}

}  // namespace tessaro_lib
