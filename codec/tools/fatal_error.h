// Fatal stream errors of the coding tools.
//
// A few stream errors inside the coding tools (a masked-LZ block that does
// not decode to the expected size, and similar ones in other tools) print a
// short message on the standard output and end the program with exit code 3.
// They all go through ReportFatalStreamError, whose final step is a handler
// that can be replaced: the default handler prints the message, flushes the
// standard output and calls std::exit(exitCode); tests and fuzzers install a
// handler that records the message and returns instead.
//
// Contract
// - ReportFatalStreamError formats the message (printf style, at most 255
//   characters are kept) and calls the current handler with it.
// - When the handler returns, ReportFatalStreamError returns too, and the
//   caller must fail its operation cleanly (it reports the frame as invalid).
//   Callers therefore never assume that the call does not return.
// - SetFatalErrorHandler(nullptr) restores the default handler; it returns
//   the handler that was installed before. Single-threaded use only.
#pragma once

using FatalErrorHandler = void (*)(const char* message, int exitCode);

// Installs `handler` (nullptr: the default) and returns the previous one.
FatalErrorHandler SetFatalErrorHandler(FatalErrorHandler handler);

// The handler that prints `message` on the standard output (or the standard
// error stream, for ReportFatalStreamErrorToStderr) and exits.
void DefaultFatalErrorHandler(const char* message, int exitCode);

// Formats the message and hands it to the current handler.
void ReportFatalStreamError(int exitCode, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The same for the errors whose message belongs on the standard error
// stream (the default handler prints it there instead of the standard output).
void ReportFatalStreamErrorToStderr(int exitCode, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Installs a handler for the lifetime of the object and restores the previous
// one afterwards (for tests).
class CScopedFatalErrorHandler {
public:
    explicit CScopedFatalErrorHandler(FatalErrorHandler handler)
        : previous_(SetFatalErrorHandler(handler)) {}
    ~CScopedFatalErrorHandler() { SetFatalErrorHandler(previous_); }
    CScopedFatalErrorHandler(const CScopedFatalErrorHandler&) = delete;
    CScopedFatalErrorHandler& operator=(const CScopedFatalErrorHandler&) = delete;

private:
    FatalErrorHandler previous_;
};
