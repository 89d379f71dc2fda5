// The coding options whose value is more than one number, read from their
// argument text into the typed values of runs/encoding_options.h; the
// settings then judge them (an invalid -f# or -m# is refused there, at its
// place in the order of the options).
//
//   -f#   "-f<mode>", and for -f6/-f7 the gain as the next argument: a
//         decimal number ("%f") or "0x" with 6 hex digits 800000..FFFFFF,
//         the 23 fraction bits of a gain in [1, 2).
//   -m#   "-m<n>,<n>,...": numbers separated by commas, each read like atoi.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/arguments.h"
#include "runs/encoding_options.h"

namespace frontend {

// The -f# argument at `index` of `scanner` (0: not given) with the gain
// behind it; kInvalid when the text does not read as a mode and gain.
runs::FloatCodingOption ReadFloatCoding(const OptionScanner& scanner, int index);

// The numbers of the -m# argument `argument` ("-m..."), at most
// kMaxChannels of them (no stream has more channels).
std::vector<int64_t> ReadChannelNumbers(const std::string& argument);

}  // namespace frontend
