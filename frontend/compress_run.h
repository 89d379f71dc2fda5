// The run without -x: resolves the names, opens and analyses the PCM input,
// then either prints its information (-I) or compresses it into an ALS
// stream. Returns the exit code.
#pragma once

#include "frontend/run_context.h"

namespace frontend {

int RunCompression(const RunContext& context);

}  // namespace frontend
