/*
 * Compares the options as typed with the values the run really uses and builds one warning line
 * for each mismatch. The checks collect strings in a vector and change no option; PrintWarnings
 * alone writes them out. The values named as used come from the finished RawFormat or
 * EncoderSettings, so those must be complete before their checks run. Arguments nobody claimed are
 * found separately, through the use that the scanner recorded for each.
 */
#include "frontend/option_warnings.h"

#include <optional>

#include "codec/core/limits.h"
#include "frontend/run_context.h"

namespace frontend {

namespace {

// An option that was not given is never outside, so defaults cause no warning.
bool Outside(const std::optional<int32_t>& v, int32_t lo, int32_t hi) { return v && (*v < lo || *v > hi); }

std::string Range(int32_t lo, int32_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

// Used(1, "float") gives "1 (float) is used"; without a meaning the bracket is left out.
std::string Used(int64_t value, const char* meaning = nullptr) {
    std::string text = std::to_string(value);
    if (meaning != nullptr) {
        text += std::string(" (") + meaning + ")";
    }
    return text + " is used";
}

// The warning of a value outside [lo, hi], when the option was given so.
void CheckRange(std::vector<std::string>& out, const OptionScanner& scanner, const char* option,
                const std::optional<int32_t>& value, int32_t lo, int32_t hi, const char* what,
                const std::string& consequence) {
    if (Outside(value, lo, hi)) {
        out.push_back(OptionWarning(scanner.NumberArgument(option), std::string(what) + " outside " + Range(lo, hi),
                                    consequence));
    }
}

// -s# and -t#: a non-zero value that the divisor rule does not take.
void CheckGrouping(std::vector<std::string>& out, const OptionScanner& scanner, const char* option,
                   const std::optional<int32_t>& value, uint32_t channels) {
    // Silent when the option is absent, when it is 0, and when MccGroupingFor accepts the value
    // for this channel count by returning non-zero.
    if (!value || *value == 0 || runs::MccGroupingFor(*value, channels) != 0) {
        return;
    }
    // Only a negative value gets the range text. A rejected positive one is explained by the
    // channel count, such as "3 does not divide the 4 channels", even when it lies above 65536.
    const std::string problem =
        *value < 0 ? "multi-channel correlation outside " + Range(1, 65536)
                   : std::to_string(*value) + " does not divide the " + std::to_string(channels) + " channels";
    out.push_back(OptionWarning(scanner.NumberArgument(option), problem, "ignored"));
}

}  // namespace

std::string OptionWarning(const std::string& argument, const std::string& problem, const std::string& consequence) {
    return "Warning: " + argument + ": " + problem + "; " + consequence + ".\n";
}

std::vector<std::string> UnusedArgumentWarnings(const OptionScanner& scanner) {
    std::vector<std::string> out;
    // Starts at 1 because argv[0] is the program name.
    for (int i = 1; i < scanner.Count(); ++i) {
        const std::string& arg = scanner.Arg(i);
        if (arg.size() < 2 || arg[0] != '-') {
            continue;   // file names and "-"
        }
        const ArgumentUse& use = scanner.Use(i);
        switch (use.kind) {
            case ArgumentUse::Kind::None:
                out.push_back(OptionWarning(arg, "unknown option", "ignored"));
                break;
            case ArgumentUse::Kind::Malformed:
                out.push_back(OptionWarning(arg, "no number behind " + use.option, "ignored"));
                break;
            case ArgumentUse::Kind::Repeated:
                // use.first is the index of the earlier occurrence, so the line quotes the
                // argument that won, exactly as it was typed.
                out.push_back(OptionWarning(arg, "repeated option", scanner.Arg(use.first) + " is used"));
                break;
            case ArgumentUse::Kind::Taken:
                break;
        }
    }
    return out;
}

std::vector<std::string> ProfileLevelWarnings(const CommandOptions& o, const OptionScanner& scanner) {
    std::vector<std::string> out;
    // The bounds must match EnforcedLevel, which turns the same values into 0.
    CheckRange(out, scanner, "-sp", o.simpleProfile, 1, 7, "Simple Profile level", "ignored");
    return out;
}

std::vector<std::string> RawFormatWarnings(const CommandOptions& o, const OptionScanner& scanner,
                                           const RawFormat& raw) {
    std::vector<std::string> out;
    // Without -R the raw-format options have no effect on the run, so a bad value in them is not
    // worth a line.
    if (!o.rawInput) {
        return out;
    }
    CheckRange(out, scanner, "-C", o.channels, 1, kBuildMaxChannels, "number of channels", Used(raw.channels));
    // In the simple-profile build sampleType is never filled in, so this check stays silent there.
    CheckRange(out, scanner, "-S", o.sampleType, 0, 1, "sample type",
               Used(raw.isFloat ? 1 : 0, raw.isFloat ? "float" : "integer"));
    CheckRange(out, scanner, "-W", o.wordLength, 1, kMaxRawWordLength, "word length", Used(raw.resolution));
    CheckRange(out, scanner, "-F", o.sampleRate, 1, kMaxRawSampleRate, "sampling frequency", Used(raw.sampleRate));
    return out;
}

std::vector<std::string> CodingWarnings(const CommandOptions& o, const OptionScanner& scanner,
                                        const runs::EncoderSettings& used, uint32_t channels) {
    std::vector<std::string> out;
    // 0 is a legal request for the automatic length although it may lie below the minimum, so it
    // is exempted before the range test.
    if (o.frameLength && *o.frameLength != 0 && Outside(o.frameLength, kMinFrameLengthSetting, kBuildMaxFrameLength)) {
        out.push_back(OptionWarning(scanner.NumberArgument("-n"),
                                    "frame length outside " + Range(kMinFrameLengthSetting, kBuildMaxFrameLength) + " (0 = automatic)",
                                    used.frameLength == 0 ? std::string("the automatic frame length is used")
                                                          : Used(used.frameLength)));
    }
    CheckRange(out, scanner, "-o", o.predictionOrder, 0, kBuildMaxOrder, "prediction order", Used(used.predictionOrder));
    // 0 and -1 are special settings rather than distances, so they are reported with a word beside
    // the number.
    CheckRange(out, scanner, "-r", o.randomAccess, -1, 32767, "random access",
               used.randomAccess == 0    ? Used(0, "off")
               : used.randomAccess == -1 ? Used(-1, "every frame")
                                         : Used(used.randomAccess));
    // A setting other than 1 or 2 is shown as 0, "frames", so that the number and its meaning
    // always agree.
    const int32_t location = used.raLocationOption == 1 || used.raLocationOption == 2 ? used.raLocationOption : 0;
    CheckRange(out, scanner, "-u", o.raLocation, 0, 2, "random access info location",
               Used(location, location == 1 ? "header" : location == 2 ? "none" : "frames"));
    CheckRange(out, scanner, "-g", o.blockSwitchLevel, 0, kBuildMaxBlockSwitchLevel, "block switching level",
               Used(used.blockSwitchLevel));
    CheckGrouping(out, scanner, "-t", o.twoMethods, channels);
    CheckGrouping(out, scanner, "-s", o.mcc, channels);
    // Used(1) repeats the fallback of CommandOptions::ThreadCount; the two must change together.
    CheckRange(out, scanner, "-j", o.threads, 1, kMaxThreads, "encoder threads", Used(1));
    return out;
}

void PrintWarnings(const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) {
        PrintError(w);
    }
}

}  // namespace frontend
