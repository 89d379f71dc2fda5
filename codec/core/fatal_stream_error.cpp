/*
 * Formats into a stack buffer, then stores text and stream; text that formats to nothing leaves
 * Raised() false.
 */
#include "codec/core/fatal_stream_error.h"

#include <cstdarg>
#include <cstdio>

void FatalStreamError::Raise(MessageStream where, const char* format, ...)
{
    if (Raised())
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    message = text;
    stream = where;
}
