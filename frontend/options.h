// The option values of one invocation, read once from the argument list.
//
// The coding options are the typed encoding options that the library takes
// too (runs/encoding_options.h), the base of CommandOptions; -f# and -m# are
// read from their text there (option_texts.h). Every numeric value is kept
// as typed (32-bit, before any range check), with "not given" kept apart
// where a later step needs to know it. Ranges are applied where the values
// are used: RawFormatFromOptions for -R and its companions,
// BuildEncoderSettings (runs/encoder_settings.h) for the coding options.
//
// The simple-profile build does not read -b, -f#, -z# and -S#.
#pragma once

#include <cstdint>
#include <optional>

#include "frontend/arguments.h"
#include "runs/encoding_options.h"

namespace frontend {

struct CommandOptions : runs::EncodingOptions {
    // Flags.
    bool extract = false;        // -x
    bool infoOnly = false;       // -I
    bool verboseFlag = false;    // -v
    bool mp4 = false;            // -MP4
    bool forceOafi = false;      // -OAFI
    bool check = false;          // -c
    bool deleteInput = false;    // -d
    bool rawInput = false;       // -R
    bool msbFirst = false;       // -M
    bool noProfileIndication = false;  // -npi

    // Raw-format options (read only with -R), as typed.
    std::optional<int32_t> sampleType;        // -S#
    std::optional<int32_t> channels;          // -C#
    std::optional<int32_t> wordLength;        // -W#
    std::optional<int32_t> sampleRate;        // -F#
    std::optional<int32_t> headerSize;        // -H#
    std::optional<int32_t> trailerSize;       // -T#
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
