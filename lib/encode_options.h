// The typed encoding options of the C interface, turned into the encoder's
// configuration through the same settings as the program's command line
// (runs/encoding_options.h, runs/encoder_settings.h): each field fills the
// typed option the command line's argument would give, so a stream is the
// program's for the same options. Values the program would replace with a
// warning are refused here (TESSARO_ERROR_ARGUMENT, naming the option and
// its range): a library caller gets no warnings to read.
#pragma once

#include <cstdint>

#include "codec/core/profile.h"
#include "codec/encoder/encoder_config.h"
#include "lib/outcome.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

// The defaults (tessaro_encode_options_init).
tessaro_encode_options DefaultEncodeOptions();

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
