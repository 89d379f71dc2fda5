// The encoding options of one compression as typed values: what the program
// reads from its command line and the library takes from its options struct,
// so that both code the same stream for the same options.
//
// A numeric option keeps its value as given (32-bit, before any range check),
// with "not given" kept apart where the rules need to know it (-o# and -g#
// for -7, -s# for the conflict message). BuildEncoderSettings
// (encoder_settings.h) applies the ranges and the rules.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace runs {

// The float coding of -f#: the ACF mode 0..3, its gain (ACF mode 3 only) and
// masked-LZ. The defaults are those of -f3.
struct FloatCoding {
    int32_t acfMode = 1;
    float acfGain = 0.0f;
    bool mlz = true;
};

// -f# as given: not given (the defaults), a valid coding, or an invalid
// option, which the settings refuse ("Invalid -f option.").
struct FloatCodingOption {
    enum class State : uint8_t { kNotGiven, kGiven, kInvalid };
    State state = State::kNotGiven;
    FloatCoding coding;   // kGiven: the coding
};

// -f`mode` with `gain` (read for the modes 6 and 7 only): ACF mode mode / 2,
// masked-LZ for an odd mode. Invalid for a mode outside 0..7, and for a gain
// of 0 (meaningless) or one that is not finite (it would poison the float
// coder's arithmetic).
FloatCodingOption FloatCodingOf(int32_t mode, float gain);

// The worker threads a -j# value asks for: 1..kMaxThreads, 1 for a value
// outside or none.
int ThreadCountOf(const std::optional<int32_t>& threads);

struct EncodingOptions {
    bool optimum = false;             // -7
    bool adaptiveOrder = false;       // -a
    bool bgmc = false;                // -b (full build)
    bool noCrc = false;               // -e
    bool independentStereo = false;   // -i
    bool emptyLsbCheck = false;       // -l
    bool ltp = false;                 // -p

    std::optional<int32_t> frameLength;       // -n#
    std::optional<int32_t> predictionOrder;   // -o#
    std::optional<int32_t> randomAccess;      // -r#
    std::optional<int32_t> raLocation;        // -u#
    std::optional<int32_t> twoMethods;        // -t#
    std::optional<int32_t> blockSwitchLevel;  // -g#
    std::optional<int32_t> mcc;               // -s#
    std::optional<int32_t> rlsLms;            // -z# (full build)
    std::optional<int32_t> simpleProfile;     // -sp#
    std::optional<int32_t> threads;           // -j#

    FloatCodingOption floatCoding;            // -f# (full build)
    // -m#: the channel numbers as given (1-based, in order, possibly more
    // than the input has channels); empty optional when not given.
    std::optional<std::vector<int64_t>> channelOrder;

    // The enforced Simple Profile level 1..7, or 0 for none (-sp# values
    // outside 1..7 are ignored).
    int EnforcedLevel() const;
    // Worker threads of -j# (1..kMaxThreads; 1 for a value outside, or
    // without -j#): the encoder's and, with -x and the check of -c, the
    // decoder's.
    int ThreadCount() const { return ThreadCountOf(threads); }
};

}  // namespace runs
