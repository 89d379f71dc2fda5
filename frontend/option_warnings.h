// Warnings about the command line. The options keep their scanning and their
// defaults; a typo or a value out of range still runs with the defaults, but
// never in silence: each such argument gets one line on stderr,
//   "Warning: <argument>: <problem>; <what is used instead>.\n"
// and the exit code does not change.
//
// - Arguments that start with a minus sign (other than "-") and that no
//   option took: unknown ones, ones that begin with a numeric option's text
//   without a number behind it, and later repeats of a numeric option.
// - Values outside their range that a run replaces or ignores, named with the
//   range and the value the run uses instead (after -7 and the other rules,
//   as the encoder gets it). Only options that the run reads are examined.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/arguments.h"
#include "frontend/options.h"
#include "runs/encoder_settings.h"

namespace frontend {

// "Warning: <argument>: <problem>; <consequence>.\n"
std::string OptionWarning(const std::string& argument, const std::string& problem, const std::string& consequence);

// The arguments the lookups of `scanner` left alone; every lookup of the run
// (ReadCommandOptions) must have been made.
std::vector<std::string> UnusedArgumentWarnings(const OptionScanner& scanner);

// -sp# outside 1..7 (ignored).
std::vector<std::string> ProfileLevelWarnings(const CommandOptions& options, const OptionScanner& scanner);

// With -R: -C#, -S#, -W#, -F# outside their ranges; `raw` is what the run uses.
std::vector<std::string> RawFormatWarnings(const CommandOptions& options, const OptionScanner& scanner,
                                           const RawFormat& raw);

// -n#, -o#, -r#, -u#, -g#, -t#, -s#, -j# outside their ranges; `used` is
// what the encoder gets, `channels` the input's channel count.
std::vector<std::string> CodingWarnings(const CommandOptions& options, const OptionScanner& scanner,
                                        const runs::EncoderSettings& used, uint32_t channels);

// Writes each warning to stderr.
void PrintWarnings(const std::vector<std::string>& warnings);

}  // namespace frontend
