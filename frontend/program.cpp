/*
 * Runs one invocation from the raw arguments to the exit code. Usage errors and help return before
 * the options are read; otherwise the choice between decompression and compression rests on -x.
 */
#include "frontend/program.h"

#include <cstdio>

#include "frontend/arguments.h"
#include "frontend/compress_run.h"
#include "frontend/decompress_run.h"
#include "frontend/help_text.h"
#include "frontend/option_warnings.h"
#include "frontend/options.h"
#include "frontend/reports.h"
#include "frontend/run_context.h"

int RunProgram(int argc, char** argv) {
    using namespace frontend;
    const ArgumentLayout layout = LayOutArguments(argc, argv);
    if (layout.action == ArgumentLayout::Action::ShortUsage) {
        PrintError(ShortUsageText());
        if (!layout.extraName.empty()) {
            PrintError("Extra argument " + layout.extraName + ": give one input file and at most one output file.\n");
        }
        return kExitUsage;
    }
    if (layout.action == ArgumentLayout::Action::FullHelp) {
        PrintReport(FullHelpText());
        return kExitOk;
    }
    const OptionScanner scanner(argc, argv);
    const CommandOptions options = ReadCommandOptions(scanner);
    // Must follow ReadCommandOptions, whose lookups mark the arguments as taken.
    PrintWarnings(UnusedArgumentWarnings(scanner));
    RunContext context{layout, scanner, options};
    // Reports go to stdout, so they are switched off when the audio or stream data goes there too.
    context.verbose = (options.infoOnly || options.verboseFlag) && !layout.outputToStdout;
    context.startMilliseconds = ClockMilliseconds();
    const int code = options.extract ? RunDecompression(context) : RunCompression(context);
    std::fflush(stdout);
    return code;
}
