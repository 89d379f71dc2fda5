// The end of every run that got past its failures: delete the input after
// full success (-d), print the timing line (verbose), flush stdout, and turn
// the outcome into the exit code (0 for a faithful result, else 2).
//
// Every file of the run must be closed before FinishRun is called, so that
// the input is deleted only once the output is complete on disk.
#pragma once

#include "frontend/run_context.h"

namespace frontend {

int FinishRun(const RunContext& context, bool faithful, double playingTime);

}  // namespace frontend
