/*
 * Formats a message into a fixed local buffer and passes it to one replaceable handler. The entry
 * point picks the stream, which reaches the default handler through a file-wide pointer that is
 * set just for the duration of the handler call.
 */
#include "codec/tools/fatal_error.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

FatalErrorHandler g_handler = DefaultFatalErrorHandler;
std::FILE* g_output = nullptr;  // stream of the message being reported; null = stdout

void Report(std::FILE* output, int exitCode, const char* format, va_list args)
{
    char message[256];
    std::vsnprintf(message, sizeof message, format, args);
    g_output = output;
    g_handler(message, exitCode);
    // Reached only when the handler returns. Clearing the pointer makes a later direct call of
    // DefaultFatalErrorHandler print on stdout again.
    g_output = nullptr;
}

}  // namespace

FatalErrorHandler SetFatalErrorHandler(FatalErrorHandler handler)
{
    FatalErrorHandler previous = g_handler;
    g_handler = handler ? handler : DefaultFatalErrorHandler;
    return previous;
}

void DefaultFatalErrorHandler(const char* message, int exitCode)
{
    std::FILE* out = g_output ? g_output : stdout;
    std::fputs(message, out);
    std::fflush(out);
    std::exit(exitCode);
}

void ReportFatalStreamError(int exitCode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(stdout, exitCode, format, args);
    va_end(args);
}

void ReportFatalStreamErrorToStderr(int exitCode, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    Report(stderr, exitCode, format, args);
    va_end(args);
}
