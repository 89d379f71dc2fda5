#include "codec/tools/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

FatalErrorHandler g_handler = DefaultFatalErrorHandler;

}  // namespace

FatalErrorHandler SetFatalErrorHandler(FatalErrorHandler handler)
{
    FatalErrorHandler previous = g_handler;
    g_handler = handler ? handler : DefaultFatalErrorHandler;
    return previous;
}

void DefaultFatalErrorHandler(const char* message, int exitCode)
{
    std::fputs(message, stdout);
    std::fflush(stdout);
    std::exit(exitCode);
}

void ReportFatalStreamError(int exitCode, const char* format, ...)
{
    char message[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    g_handler(message, exitCode);
}
