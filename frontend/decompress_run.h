// The run with -x: reads a compressed stream, shows its information (-I,
// verbose) and decodes it back to the audio file it was made from. Returns
// the exit code.
#pragma once

#include "frontend/run_context.h"

namespace frontend {

int RunDecompression(const RunContext& context);

}  // namespace frontend
