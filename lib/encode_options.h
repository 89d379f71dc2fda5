// The typed encoding options of the C interface, turned into the encoder's
// configuration the way the command line is: each option becomes the
// argument the program reads ("-o20", "-7", "-m1,3,2" ...), and the program's
// own option reading and settings (frontend/options, frontend/encoder_settings)
// make the configuration from them, so a stream is the program's for the same
// options. Values the program would replace with a warning are refused here
// (TESSARO_ERROR_ARGUMENT, naming the option and its range): a library caller
// gets no warnings to read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "codec/core/profile.h"
#include "codec/encoder/encoder_config.h"
#include "lib/outcome.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

// The defaults (tessaro_encode_options_init).
tessaro_encode_options DefaultEncodeOptions();

// The command-line arguments of `options`, in a fixed order. The options must
// have passed CheckEncodeOptions.
std::vector<std::string> OptionArguments(const tessaro_encode_options& options);

// The range checks that need no input: every field against its option's
// range, and the MP4 refusals of the program (-u2).
Outcome CheckEncodeOptions(const tessaro_encode_options& options);

// The configuration for an input of `channels` and `sampleRate`: the checks
// above, the option conflicts of the program (RLS-LMS with -s#/-t#/-g#, an
// invalid channel order), and -s#/-t# values that do not divide the channel
// count. `enforced` receives the enforced profile levels.
Outcome MakeConfiguration(const tessaro_encode_options& options, uint32_t channels, int32_t sampleRate,
                          EncoderConfig& config, ProfileSet& enforced);

}  // namespace tessaro_lib
