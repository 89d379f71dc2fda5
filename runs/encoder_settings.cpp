/*
 * Turns the command line's options into encoder settings, and those into the codec's
 * configuration. BuildEncoderSettings applies the options in a fixed order, because later ones
 * override earlier ones, then refuses conflicting choices, and only then lets the optimum set fill
 * in or replace values. A failure is reported as text in the result's `error`, with the settings
 * only partly filled, so callers must look at the error first. MakeEncoderConfig does no checking
 * of its own and expects settings that passed.
 */
#include "runs/encoder_settings.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "codec/core/limits.h"

namespace runs {

namespace {

// Options are cut to 16 bits before their range is tested. Signed, 65535 becomes -1 and 40000
// becomes -25536; with Low16, -1 becomes 65535 and so fails an upper limit.
int16_t Low16Signed(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v & 0xFFFF)); }
uint16_t Low16(int32_t v) { return static_cast<uint16_t>(v & 0xFFFF); }

// Gives 0, meaning "not set", for a length out of range; ApplyOptimumSet then puts its own default
// there. The 64-bit parameter lets a computed length be tested before it is narrowed.
int32_t FrameLengthInRange(int64_t n) {
    return (n >= kMinFrameLengthSetting && n <= kBuildMaxFrameLength) ? static_cast<int32_t>(n) : 0;
}

bool InRange(const std::optional<int32_t>& v, int32_t lo, int32_t hi) {
    return v && *v >= lo && *v <= hi;
}

// -7: the optimum parameter set, from the sample rate and the values so far.
void ApplyOptimumSet(const EncodingOptions& o, int32_t rate, EncoderSettings& s) {
    s.adaptiveOrder = true;
    s.emptyLsbCheck = true;
#if TESSARO_SIMPLE_PROFILE
    if (!InRange(o.blockSwitchLevel, 1, kProfileMaxBlockSwitchLevel)) {
        s.blockSwitchLevel = kProfileMaxBlockSwitchLevel;
    }
    if (!o.predictionOrder || Low16(*o.predictionOrder) > kProfileMaxOrder) {
        s.predictionOrder = kProfileMaxOrder;
    }
    if (s.frameLength == 0) {
        s.frameLength = kProfileMaxFrameLength;
    }
#else
    s.bgmc = true;
    // An explicit level from 1 to the maximum is kept; one that is absent, 0 or out of range
    // becomes the maximum.
    if (!InRange(o.blockSwitchLevel, 1, kMaxBlockSwitchLevel)) {
        s.blockSwitchLevel = kMaxBlockSwitchLevel;
    }
    // The highest order falls as the sample rate rises. A given order of 200 is left alone at
    // 96000 Hz but becomes 127 at 192000 Hz.
    if (rate <= 48000) {
        if (!o.predictionOrder || Low16Signed(*o.predictionOrder) < 0) {
            s.predictionOrder = kMaxPredictionOrder;
        }
    } else if (rate <= 96000) {
        if (!o.predictionOrder || Low16(*o.predictionOrder) > 511) {
            s.predictionOrder = 511;
        }
    } else if (!o.predictionOrder || Low16(*o.predictionOrder) > 127) {
        s.predictionOrder = 127;
    }
    if (s.frameLength == 0) {
        s.frameLength = rate <= 96000 ? 20480 : 30720;
    }
#endif
    // Random access: shorten the frame so that it lasts at most A tenths of a
    // second, as a multiple of 256 samples.
    const int64_t a = s.randomAccess;
    const int64_t n = s.frameLength;
    // True when the frame lasts longer than `a` tenths of a second; 0 and -1 skip the step, and
    // the rate test guards the division. At 48000 Hz with n = 20480 the right side is 204799 /
    // 48000 = 4, so a = 5 changes nothing. With a = 2, 96000 / 2560 = 37 and 37 * 256 = 9472
    // samples, just under 0.2 seconds.
    if (a > 0 && rate > 0 && a <= (10 * n - 1) / rate) {
        int64_t aligned = ((int64_t{rate} * a) / 2560) * 256;
#if TESSARO_SIMPLE_PROFILE
        if (aligned > kProfileMaxFrameLength) {
            aligned = kProfileMaxFrameLength;
        }
#endif
        s.frameLength = FrameLengthInRange(aligned);
    }
}

RandomAccessPlacement PlacementOf(int32_t raLocationOption) {
    const int16_t u = static_cast<int16_t>(raLocationOption);
    return u == 1 ? RandomAccessPlacement::kInHeader
                  : u == 2 ? RandomAccessPlacement::kNowhere : RandomAccessPlacement::kInFrames;
}

// -m#: the first `channels` numbers of the list; see BuildEncoderSettings.
bool ChannelOrderFor(const std::vector<int64_t>& given, uint32_t channels, std::vector<uint32_t>& out) {
    out.clear();
    const std::vector<int64_t> numbers(given.begin(), given.begin() + std::min<size_t>(given.size(), channels));
    // Fewer than three numbers count as no reordering: the call succeeds and `out` stays empty.
    if (numbers.size() < 3) {
        return true;
    }
    if (numbers.size() != channels) {
        return false;
    }
    std::vector<bool> seen(channels, false);
    for (int64_t n : numbers) {
        // The range tests come first, as they guard the index into `seen`. With as many numbers as
        // channels, no repeat means each channel is named: for 4 channels 3,1,2,4 passes and
        // 3,1,1,4 fails.
        if (n < 1 || static_cast<uint64_t>(n) > channels || seen[static_cast<size_t>(n - 1)]) {
            return false;
        }
        seen[static_cast<size_t>(n - 1)] = true;
        out.push_back(static_cast<uint32_t>(n));
    }
    return true;
}

}  // namespace

EncoderConfig MakeEncoderConfig(const EncoderSettings& s, const std::optional<int32_t>& threads,
                                ProfileSet enforced) {
    std::vector<uint16_t> channelOrder;
    for (uint32_t number : s.channelOrder) {
        channelOrder.push_back(static_cast<uint16_t>(number - 1));   // 1..65536 -> 0..65535
    }
    // Designated initialisers must follow the order in which EncoderConfig declares its members. A
    // grouping of 0 switches MCC off whatever mccAlone says.
    EncoderConfig c{
        .frameLength = s.frameLength,
        .predictionOrder = s.predictionOrder,
        .adaptiveOrder = s.adaptiveOrder,
        .emptyLsbCheck = s.emptyLsbCheck,
        .blockSwitchLevel = s.blockSwitchLevel,
        .jointStereo = s.jointStereo,
        .bgmc = s.bgmc,
        .ltp = s.ltp,
        .mcc = s.mccGrouping == 0 ? MccMode::kOff : s.mccAlone ? MccMode::kAlone : MccMode::kBesideJointStereo,
        .mccGrouping = s.mccGrouping,
        .rlsLms = static_cast<RlsLmsMode>(s.rlsLmsMode),
        .randomAccess = s.randomAccess,
        .raPlacement = PlacementOf(s.raLocationOption),
        .crc = s.crcEnabled,
        .channelOrder = std::move(channelOrder),
        .enforcedProfiles = enforced,
        .threads = ThreadCountOf(threads),
    };
#if !TESSARO_SIMPLE_PROFILE
    c.acfMode = static_cast<AcfMode>(s.acfMode);
    c.acfGain = s.acfGain;
    c.mlz = s.mlz;
#endif
    return c;
}

// Channels per group when `k` divides the channel count, 1 when there are fewer channels than `k`,
// else 0 for off. For 8 channels, k = 2 gives 4, k = 16 gives 1 and k = 3 gives 0.
int32_t MccGroupingFor(int32_t k, uint32_t channels) {
    if (k <= 0) {
        return 0;
    }
    const uint32_t divisor = static_cast<uint32_t>(k);
    if (channels % divisor == 0) {
        return static_cast<int32_t>(channels / divisor);
    }
    if (channels < divisor) {
        return 1;
    }
    return 0;
}

SettingsResult BuildEncoderSettings(const EncodingOptions& o, uint32_t channels, int32_t sampleRate) {
    SettingsResult result;
    EncoderSettings& s = result.settings;

    s.adaptiveOrder = o.adaptiveOrder;                                   // -a
    if (o.independentStereo) {                                           // -i
        s.jointStereo = false;
    }
    s.emptyLsbCheck = o.emptyLsbCheck;                                   // -l
    if (o.frameLength) {                                                 // -n#
        s.frameLength = FrameLengthInRange(*o.frameLength);
    }
    if (o.predictionOrder) {                                             // -o#
        const int32_t order = Low16(*o.predictionOrder);
        s.predictionOrder = order <= kBuildMaxOrder ? order : kDefaultPredictionOrder;
        // An explicit order 0 also cancels -a, which is why this comes after it.
        if (*o.predictionOrder == 0) {
            s.adaptiveOrder = false;
        }
    }
    if (o.randomAccess) {                                                // -r#
        const int16_t r = Low16Signed(*o.randomAccess);
        s.randomAccess = r >= -1 ? r : int16_t{0};
    }
    if (o.raLocation) {                                                  // -u#
        s.raLocationOption = Low16(*o.raLocation);
    }
    s.bgmc = o.bgmc;                                                     // -b
    if (o.twoMethods) {                                                  // -t#
        s.mccGrouping = MccGroupingFor(*o.twoMethods, channels);
        s.mccDivisor = *o.twoMethods;
        // Joint stereo is switched back on here even if -i was given.
        if (s.mccGrouping != 0) {
            s.jointStereo = true;
        }
    }
    s.ltp = o.ltp;                                                       // -p
    if (o.blockSwitchLevel) {                                            // -g#
        const int32_t level = Low16(*o.blockSwitchLevel);
        s.blockSwitchLevel = level <= kBuildMaxBlockSwitchLevel ? level : 0;
    }
    s.crcEnabled = !o.noCrc;                                             // -e
    const bool mccGiven = o.mcc && *o.mcc != 0;
    if (mccGiven) {                                                      // -s#
        // Replaces what -t# stored, and joint stereo goes off even when the grouping comes out as
        // 0.
        s.mccGrouping = MccGroupingFor(*o.mcc, channels);
        s.mccDivisor = *o.mcc;
        if (s.mccGrouping != 0) {
            s.mccAlone = true;
        }
        s.jointStereo = false;
    }
    if (o.rlsLms) {                                                      // -z#
        s.rlsLmsMode = Low16(*o.rlsLms);
        if (s.rlsLmsMode > kMaxRlsLmsMode) {  // only the modes 1 to 4 have parameter sets
            result.error = "\nInvalid RLS-LMS mode (-z#): use 0 (off) or 1 to 4.\n";
            return result;
        }
    }
    if (s.rlsLmsMode != 0) {                                             // conflicts
        if (s.mccGrouping != 0) {
            result.error = std::string("\nMCC (-") + (mccGiven ? 's' : 't') +
                           "#) cannot be used together with RLS-LMS (-z#).\n";
            return result;
        }
        // Tests the option as given, so a level out of range, stored above as 0, is refused too.
        if (o.blockSwitchLevel && *o.blockSwitchLevel != 0) {
            result.error = "\nBlock switching (-g#) cannot be used together with RLS-LMS (-z#).\n";
            return result;
        }
    }
    // Runs after the single options because it needs to know which were given; it switches
    // adaptive order on again even after order 0.
    if (o.optimum) {                                                     // -7
        ApplyOptimumSet(o, sampleRate, s);
    }
#if !TESSARO_SIMPLE_PROFILE
    if (o.floatCoding.state == FloatCodingOption::State::kInvalid) {   // -f#
        result.error = "\nInvalid -f option.\n";
        return result;
    }
    if (o.floatCoding.state == FloatCodingOption::State::kGiven) {
        s.acfMode = o.floatCoding.coding.acfMode;
        s.acfGain = o.floatCoding.coding.acfGain;
        s.mlz = o.floatCoding.coding.mlz;
    }
#endif
    // With one or two channels the list is ignored, not checked.
    if (channels > 2 && o.channelOrder) {                                // -m#
        if (!ChannelOrderFor(*o.channelOrder, channels, s.channelOrder)) {
            result.error = "\nInvalid -m option: the list must name each of the " +
                           std::to_string(channels) + " channels (1.." + std::to_string(channels) +
                           ") exactly once.\n";
            return result;
        }
    }
    return result;
}

}  // namespace runs
