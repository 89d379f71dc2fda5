/*
 * Checks a tessaro_encode_options and turns it into an EncoderConfig. CheckEncodeOptions needs no
 * audio input, so it can run before a file is opened; MakeConfiguration runs it again, adds the
 * checks against the channel count, and passes the result of TypedOptions to the settings builder.
 * DefaultEncodeOptions and TypedOptions share the values that mean "not given", so a change to one
 * needs the same change in the other.
 */
#include "lib/encode_options.h"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "codec/core/limits.h"
#include "runs/encoder_settings.h"

namespace tessaro_lib {

namespace {

std::string Range(int64_t lo, int64_t hi) { return std::to_string(lo) + ".." + std::to_string(hi); }

// A ra_location of 3 gives "ra_location (-u#) must be 0..2, not 3".
Outcome OutOfRange(const char* field, const char* option, const std::string& range, int64_t value) {
    return Failure(TESSARO_ERROR_ARGUMENT, std::string(field) + " (" + option + ") must be " + range + ", not " +
                                               std::to_string(value));
}

// The typed options of `o` (which has passed CheckEncodeOptions).
runs::EncodingOptions TypedOptions(const tessaro_encode_options& o) {
    runs::EncodingOptions e;
    e.optimum = o.preset7 != 0;
    e.adaptiveOrder = o.adaptive != 0;
    e.bgmc = o.bgmc != 0;
    e.independentStereo = o.independent_stereo != 0;
    e.emptyLsbCheck = o.empty_lsb != 0;
    e.ltp = o.ltp != 0;
    e.noCrc = o.no_crc != 0;
    // A field at its default is the option not given.
    auto given = [](std::optional<int32_t>& option, int32_t value, int32_t notGiven) {
        if (value != notGiven) {
            option = value;
        }
    };
    // The last argument is the value that leaves the option unset, and it differs by field. An
    // order of 0 is a real setting, so -1 stands for not given there, while a random_access of -1
    // is passed on because 0 is its unset value.
    given(e.frameLength, o.frame_length, 0);
    given(e.predictionOrder, o.order, -1);
    given(e.blockSwitchLevel, o.block_switching, -1);
    given(e.randomAccess, o.random_access, 0);
    given(e.raLocation, o.ra_location, 0);
    given(e.mcc, o.mcc, 0);
    given(e.twoMethods, o.two_methods, 0);
    given(e.rlsLms, o.rls_lms, 0);
    given(e.simpleProfile, o.simple_profile, 0);
    given(e.threads, o.threads, 1);
    if (o.channel_order_count > 0) {
        // The entries are copied, so the typed options do not point into the caller's array.
        e.channelOrder = std::vector<int64_t>(o.channel_order, o.channel_order + o.channel_order_count);
    }
    // Mode 0 counts as given; only a negative mode leaves the float coding unset.
    if (o.float_mode >= 0) {
        e.floatCoding = runs::FloatCodingOf(o.float_mode, static_cast<float>(o.float_gain));
    }
    return e;
}

}  // namespace

tessaro_encode_options DefaultEncodeOptions() {
    // Value initialisation zeroes every field, so the lines below set just those whose default is
    // not 0. struct_size must be filled in, or CheckEncodeOptions refuses the struct.
    tessaro_encode_options o{};
    o.struct_size = sizeof(tessaro_encode_options);
    o.order = -1;
    o.block_switching = -1;
    o.float_mode = -1;
    o.threads = 1;
    return o;
}

Outcome CheckEncodeOptions(const tessaro_encode_options& o) {
    // The size is compared before the other fields are read, since a struct of another size may
    // have another layout.
    if (o.struct_size != sizeof(tessaro_encode_options)) {
        return Failure(TESSARO_ERROR_ARGUMENT,
                       "tessaro_encode_options.struct_size is not the size this library knows "
                       "(call tessaro_encode_options_init)");
    }
    // 0 means not given and passes without being held to the range.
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
    // Only the lower bound can be checked here; whether the value fits the channels is tested in
    // MakeConfiguration. The same goes for two_methods.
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
        // The gain is tested again after narrowing, because TypedOptions passes it on as a float:
        // 1e300 is finite as a double but not as a float, and 1e-60 turns into 0. Modes below 6
        // pass with any gain.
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
    // TypedOptions reads through this pointer whenever the count is above 0.
    if (o.channel_order_count > 0 && o.channel_order == nullptr) {
        return Failure(TESSARO_ERROR_ARGUMENT, "channel_order is null but channel_order_count is not 0");
    }
    if (o.mp4 && o.ra_location == 2) {
        return Failure(TESSARO_ERROR_ARGUMENT, "-u2 option is not available for MP4 file format.");
    }
    return Success();
}

Outcome MakeConfiguration(const tessaro_encode_options& o, uint32_t channels, int32_t sampleRate,
                          EncoderConfig& config, ProfileSet& enforced) {
    // The two output parameters are written at the very end, so a failure on the way leaves them
    // as they were.
    Outcome checked = CheckEncodeOptions(o);
    if (!checked.ok()) {
        return checked;
    }
    // A grouping of 0 means that the value does not fit: 4 is refused for 6 channels. An mcc of 0
    // is the option not given and skips the test.
    if (o.mcc != 0 && runs::MccGroupingFor(o.mcc, channels) == 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "mcc (-s#) " + std::to_string(o.mcc) + " does not divide the " +
                                                   std::to_string(channels) + " channels");
    }
    if (o.two_methods != 0 && runs::MccGroupingFor(o.two_methods, channels) == 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "two_methods (-t#) " + std::to_string(o.two_methods) +
                                                   " does not divide the " + std::to_string(channels) + " channels");
    }
    // Just the number of entries is compared here, not their values. Five entries for 6 channels
    // fail, and so does any order for a stereo input.
    if (o.channel_order_count > 0 && (channels <= 2 || o.channel_order_count != channels)) {
        return Failure(TESSARO_ERROR_ARGUMENT, "channel_order (-m#) must name each of the " + std::to_string(channels) +
                                                   " channels exactly once (and needs more than 2 channels)");
    }
    const runs::EncodingOptions options = TypedOptions(o);
    const runs::SettingsResult settings = runs::BuildEncoderSettings(options, channels, sampleRate);
    // The settings builder reports a conflict between options as text; an empty error means
    // success.
    if (!settings.error.empty()) {
        return Failure(TESSARO_ERROR_ARGUMENT, WithoutLineEnds(settings.error));
    }
    // The enforced level goes into the configuration and back to the caller, which also needs it
    // for the profile indication of an MP4 file.
    enforced = LevelBit(options.EnforcedLevel());
    config = runs::MakeEncoderConfig(settings.settings, options.threads, enforced);
    return Success();
}

}  // namespace tessaro_lib
