#include "frontend/compress_run.h"

#include <optional>
#include <string>

#include "audio/audio_format.h"
#include "codec/profile.h"
#include "frontend/file_names.h"
#include "frontend/file_owner.h"
#include "frontend/mp4_steps.h"
#include "frontend/reports.h"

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
    const AudioFileInfo rawSettings = RawSettingsFor(RawFormatFromOptions(options));
    AudioFileInfo info;
    if (AnalyseInput(input.get(), options.rawInput ? &rawSettings : nullptr, enforced, info, ProfileFormatAllowed) != 0) {
        PrintError("\nFile type of " + DisplayName(inputName) + " is not supported!\n");
        return kExitBadInput;
    }
    if (options.infoOnly) {
        PrintReport(FormatPcmInfo(inputName, info));
        return kExitOk;
    }

    if (mp4 && !Mp4Supported()) {
        PrintError(Mp4UnsupportedMessage());
        return kExitUsage;
    }
    PrintError("\nERROR: Unexpected error.\n");
    return kExitUsage;
}

}  // namespace frontend
