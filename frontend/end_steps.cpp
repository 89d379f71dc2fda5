/*
 * Ends a run in a fixed order: the input removal precedes the timing line, so its time is counted,
 * and the flush comes last to cover that line.
 */
#include "frontend/end_steps.h"

#include <cstdio>

#include "frontend/reports.h"

namespace frontend {

int FinishRun(const RunContext& context, bool faithful, double playingTime) {
    if (faithful && context.options.deleteInput && !context.layout.inputFromStdin) {
        std::remove(context.layout.inputName.c_str());
    }
    if (context.verbose) {
        PrintReport(FormatElapsedTime(ClockMilliseconds() - context.startMilliseconds, playingTime));
    }
    std::fflush(stdout);
    return faithful ? kExitOk : kExitBadInput;
}

}  // namespace frontend
