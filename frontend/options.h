// The option values of one invocation, read once from the argument list.
//
// Every value is kept as typed (32-bit, before any range check), with "not
// given" kept apart where a later step needs to know it (-o#, -g# for -7; -s#
// for the conflict message). Ranges are applied where the values are used:
// RawFormatFromOptions for -R and its companions, BuildEncoderSettings
// (encoder_settings.h) for the coding options.
//
// The simple-profile build does not read -b, -f#, -z# and -S#.
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/arguments.h"

namespace frontend {

struct CommandOptions {
    // Flags.
    bool extract = false;        // -x
    bool infoOnly = false;       // -I
    bool verboseFlag = false;    // -v
    bool mp4 = false;            // -MP4
    bool forceOafi = false;      // -OAFI
    bool check = false;          // -c
    bool deleteInput = false;    // -d
    bool optimum = false;        // -7
    bool adaptiveOrder = false;  // -a
    bool bgmc = false;           // -b
    bool noCrc = false;          // -e
    bool independentStereo = false;  // -i
    bool emptyLsbCheck = false;  // -l
    bool ltp = false;            // -p
    bool rawInput = false;       // -R
    bool msbFirst = false;       // -M
    bool noProfileIndication = false;  // -npi

    // Numeric options, as typed.
    std::optional<int32_t> frameLength;       // -n#
    std::optional<int32_t> predictionOrder;   // -o#
    std::optional<int32_t> randomAccess;      // -r#
    std::optional<int32_t> raLocation;        // -u#
    std::optional<int32_t> twoMethods;        // -t#
    std::optional<int32_t> blockSwitchLevel;  // -g#
    std::optional<int32_t> mcc;               // -s#
    std::optional<int32_t> rlsLms;            // -z#
    std::optional<int32_t> simpleProfile;     // -sp#
    std::optional<int32_t> threads;           // -j#
    // Raw-format options (read only with -R).
    std::optional<int32_t> sampleType;        // -S#
    std::optional<int32_t> channels;          // -C#
    std::optional<int32_t> wordLength;        // -W#
    std::optional<int32_t> sampleRate;        // -F#
    std::optional<int32_t> headerSize;        // -H#
    std::optional<int32_t> trailerSize;       // -T#

    // argv indices (0 = absent) of the first argument beginning with "-f"
    // (full build only) and with "-m"; their text is read by the settings.
    int floatCodingArg = 0;
    int channelOrderArg = 0;

    // The enforced Simple Profile level 1..7, or 0 for none (-sp# values
    // outside 1..7 are ignored).
    int EnforcedLevel() const;
    // Worker threads of -j# (1..64; 1 for a value outside, or without -j#):
    // the encoder's and, with -x and the check of -c, the decoder's.
    int ThreadCount() const;
};

CommandOptions ReadCommandOptions(const OptionScanner& scanner);

// The raw-format settings: the format of a headerless input, from -C, -S,
// -W, -F, -M, -H, -T with their ranges (out-of-range values leave the
// default). Without -R the defaults are returned.
struct RawFormat {
    uint32_t channels = 2;
    int16_t resolution = 16;     // word length in bits
    int16_t intResolution = 16;  // significant bits; 24 for float samples
    bool isFloat = false;
    int32_t sampleRate = 44100;
    bool msbFirst = false;
    int64_t headerSize = 0;
    int64_t trailerSize = 0;
};

RawFormat RawFormatFromOptions(const CommandOptions& options);

}  // namespace frontend
