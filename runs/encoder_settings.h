// The encoder settings of a compression, derived from the typed encoding
// options (encoding_options.h) and the analysed input, in the order the
// options are applied:
// -a, -i, -l, -n#, -o#, -r#, -u#, -b, -t#, -p, -g#, -e, -s#, -z#, the
// MCC/block-switching conflicts with RLS-LMS, -7, -f#, -m#.
//
// The result holds the final values, within the ranges of
// codec/core/limits.h; MakeEncoderConfig turns them into the encoder's
// configuration. The program and the library both code through these
// settings. Failures are refusals of the options with their message (the
// program prints it and exits with code 3).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/core/profile.h"
#include "codec/encoder/encoder_config.h"
#include "runs/encoding_options.h"

namespace runs {

struct EncoderSettings {
    bool adaptiveOrder = false;
    bool jointStereo = true;        // -i and -s# switch it off, an accepted -t# on again
    bool emptyLsbCheck = false;
    int32_t frameLength = 0;        // 0 = automatic
    int32_t predictionOrder = 10;
    int16_t randomAccess = 0;       // tenths of a second, -1 = every frame
    int32_t raLocationOption = 0;   // the -u# value (16-bit): 1 header, 2 nowhere, else frames
    bool bgmc = false;
    bool ltp = false;
    int32_t mccGrouping = 0;        // channels per MCC group, 0 = off
    int32_t mccDivisor = 0;         // the -t#/-s# value that gave mccGrouping
    bool mccAlone = false;
    int32_t blockSwitchLevel = 0;
    bool crcEnabled = true;
    int32_t rlsLmsMode = 0;
    // Float coding (full build): ACF mode 0..3, gain, masked-LZ.
    int32_t acfMode = 1;
    float acfGain = 0.0f;
    bool mlz = true;
    // Channel rearrangement as given (1-based); empty = none.
    std::vector<uint32_t> channelOrder;
};

struct SettingsResult {
    EncoderSettings settings;
    std::string error;   // non-empty: message for stderr, exit code 3
};

// `channels` and `sampleRate` are those of the analysed input. -m# is read
// for more than 2 channels: the first `channels` numbers of its list; fewer
// than 3 of them mean no rearrangement, 3 or more must name every channel
// 1..channels exactly once (a partial or repeated order cannot be recorded
// in the stream and would not decode back).
SettingsResult BuildEncoderSettings(const EncodingOptions& options, uint32_t channels, int32_t sampleRate);

// The encoder's configuration of a compression run: the settings, the MCC
// mode (off without a grouping, alone after -s#, else beside joint stereo),
// the placement of the unit sizes from the -u# value, the channel order
// 0-based, `threads` (-j#: 1..kMaxThreads, else 1) and the enforced levels.
// The simple-profile build keeps the float settings at their defaults (it
// takes no float input). MP4 output sets writesMp4 and headerOutside itself.
EncoderConfig MakeEncoderConfig(const EncoderSettings& settings, const std::optional<int32_t>& threads,
                                ProfileSet enforced);

// MCC grouping for -s#/-t# value k: channels / k when k divides the channel
// count, 1 when k exceeds it, else 0 (off).
int32_t MccGroupingFor(int32_t k, uint32_t channels);

}  // namespace runs
