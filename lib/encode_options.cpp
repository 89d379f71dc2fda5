#include "lib/encode_options.h"

#include <cmath>
#include <cstdio>

#include "codec/core/limits.h"
#include "frontend/arguments.h"
#include "frontend/encoder_settings.h"
#include "frontend/options.h"

namespace tessaro_lib {

namespace {

std::string Range(int64_t lo, int64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

Outcome OutOfRange(const char* field, const char* option, const std::string& range, int64_t value) {
    return Failure(TESSARO_ERROR_ARGUMENT, std::string(field) + " (" + option + ") must be " + range + ", not " +
                                               std::to_string(value));
}

// The text of a -f6/-f7 gain that the program reads back as the same float.
std::string GainText(double gain) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(static_cast<float>(gain)));
    return text;
}

}  // namespace

tessaro_encode_options DefaultEncodeOptions() {
    tessaro_encode_options o{};
    o.struct_size = sizeof(tessaro_encode_options);
    o.order = -1;
    o.block_switching = -1;
    o.float_mode = -1;
    o.threads = 1;
    return o;
}

Outcome CheckEncodeOptions(const tessaro_encode_options& o) {
    if (o.struct_size != sizeof(tessaro_encode_options)) {
        return Failure(TESSARO_ERROR_ARGUMENT,
                       "tessaro_encode_options.struct_size is not the size this library knows "
                       "(call tessaro_encode_options_init)");
    }
    if (o.frame_length != 0 && (o.frame_length < kMinFrameLengthSetting || o.frame_length > kBuildMaxFrameLength)) {
        return OutOfRange("frame_length", "-n#", "0 or " + Range(kMinFrameLengthSetting, kBuildMaxFrameLength),
                          o.frame_length);
    }
    if (o.order < -1 || o.order > kBuildMaxOrder) {
        return OutOfRange("order", "-o#", Range(0, kBuildMaxOrder) + " (-1 not given)", o.order);
    }
    if (o.block_switching < -1 || o.block_switching > kBuildMaxBlockSwitchLevel) {
        return OutOfRange("block_switching", "-g#", Range(0, kBuildMaxBlockSwitchLevel) + " (-1 not given)",
                          o.block_switching);
    }
    if (o.random_access < -1 || o.random_access > 32767) {
        return OutOfRange("random_access", "-r#", Range(-1, 32767), o.random_access);
    }
    if (o.ra_location < 0 || o.ra_location > 2) {
        return OutOfRange("ra_location", "-u#", Range(0, 2), o.ra_location);
    }
    if (o.mcc < 0) {
        return OutOfRange("mcc", "-s#", "0 or more", o.mcc);
    }
    if (o.two_methods < 0) {
        return OutOfRange("two_methods", "-t#", "0 or more", o.two_methods);
    }
    if (o.rls_lms < 0 || o.rls_lms > kMaxRlsLmsMode) {
        return OutOfRange("rls_lms", "-z#", Range(0, kMaxRlsLmsMode), o.rls_lms);
    }
    if (o.float_mode < -1 || o.float_mode > 7) {
        return OutOfRange("float_mode", "-f#", Range(0, 7) + " (-1 not given)", o.float_mode);
    }
    if (o.float_mode >= 6) {
        const float gain = static_cast<float>(o.float_gain);
        if (!(std::isfinite(o.float_gain) && std::isfinite(gain)) || gain == 0.0f) {
            return Failure(TESSARO_ERROR_ARGUMENT, "float_gain of -f6/-f7 must be a finite value other than 0");
        }
    }
    if (o.simple_profile < 0 || o.simple_profile > 7) {
        return OutOfRange("simple_profile", "-sp#", Range(0, 7), o.simple_profile);
    }
    if (o.threads < 1 || o.threads > kMaxThreads) {
        return OutOfRange("threads", "-j#", Range(1, kMaxThreads), o.threads);
    }
    if (o.channel_order_count > 0 && o.channel_order == nullptr) {
        return Failure(TESSARO_ERROR_ARGUMENT, "channel_order is null but channel_order_count is not 0");
    }
    if (o.mp4 && o.ra_location == 2) {
        return Failure(TESSARO_ERROR_ARGUMENT, "-u2 option is not available for MP4 file format.");
    }
    return Success();
}

std::vector<std::string> OptionArguments(const tessaro_encode_options& o) {
    std::vector<std::string> a;
    auto flag = [&a](int on, const char* text) {
        if (on) {
            a.push_back(text);
        }
    };
    auto number = [&a](const char* option, int64_t value) { a.push_back(option + std::to_string(value)); };
    flag(o.preset7, "-7");
    flag(o.adaptive, "-a");
    flag(o.bgmc, "-b");
    flag(o.independent_stereo, "-i");
    flag(o.empty_lsb, "-l");
    flag(o.ltp, "-p");
    flag(o.no_crc, "-e");
    if (o.frame_length != 0) {
        number("-n", o.frame_length);
    }
    if (o.order >= 0) {
        number("-o", o.order);
    }
    if (o.block_switching >= 0) {
        number("-g", o.block_switching);
    }
    if (o.random_access != 0) {
        number("-r", o.random_access);
    }
    if (o.ra_location != 0) {
        number("-u", o.ra_location);
    }
    if (o.mcc != 0) {
        number("-s", o.mcc);
    }
    if (o.two_methods != 0) {
        number("-t", o.two_methods);
    }
    if (o.rls_lms != 0) {
        number("-z", o.rls_lms);
    }
    if (o.simple_profile != 0) {
        number("-sp", o.simple_profile);
    }
    if (o.threads != 1) {
        number("-j", o.threads);
    }
    if (o.channel_order_count > 0) {
        std::string order = "-m";
        for (size_t i = 0; i < o.channel_order_count; ++i) {
            order += (i ? "," : "") + std::to_string(o.channel_order[i]);
        }
        a.push_back(order);
    }
    if (o.float_mode >= 0) {
        number("-f", o.float_mode);
        if (o.float_mode >= 6) {
            a.push_back(GainText(o.float_gain));
        }
    }
    flag(o.mp4, "-MP4");
    flag(o.oafi, "-OAFI");
    flag(o.no_profile_indication, "-npi");
    return a;
}

Outcome MakeConfiguration(const tessaro_encode_options& o, uint32_t channels, int32_t sampleRate,
                          EncoderConfig& config, ProfileSet& enforced) {
    Outcome checked = CheckEncodeOptions(o);
    if (!checked.ok()) {
        return checked;
    }
    if (o.mcc != 0 && frontend::MccGroupingFor(o.mcc, channels) == 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "mcc (-s#) " + std::to_string(o.mcc) + " does not divide the " +
                                                   std::to_string(channels) + " channels");
    }
    if (o.two_methods != 0 && frontend::MccGroupingFor(o.two_methods, channels) == 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "two_methods (-t#) " + std::to_string(o.two_methods) +
                                                   " does not divide the " + std::to_string(channels) + " channels");
    }
    if (o.channel_order_count > 0 && (channels <= 2 || o.channel_order_count != channels)) {
        return Failure(TESSARO_ERROR_ARGUMENT, "channel_order (-m#) must name each of the " + std::to_string(channels) +
                                                   " channels exactly once (and needs more than 2 channels)");
    }
    std::vector<std::string> arguments = OptionArguments(o);
    arguments.insert(arguments.begin(), "tessaro");
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(argument.c_str());
    }
    const frontend::OptionScanner scanner(static_cast<int>(argv.size()), argv.data());
    const frontend::CommandOptions options = frontend::ReadCommandOptions(scanner);
    const frontend::SettingsResult settings = frontend::BuildEncoderSettings(options, scanner, channels, sampleRate);
    if (!settings.error.empty()) {
        // The program's message without its surrounding line ends.
        std::string text = settings.error;
        while (!text.empty() && text.front() == '\n') {
            text.erase(text.begin());
        }
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        return Failure(TESSARO_ERROR_ARGUMENT, text);
    }
    enforced = LevelBit(options.EnforcedLevel());
    config = frontend::MakeEncoderConfig(settings.settings, options.threads, enforced);
    return Success();
}

}  // namespace tessaro_lib
