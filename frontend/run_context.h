// What every run mode gets from the program entry: the argument layout, the
// option values, verbosity and the start time of the timing line.
#pragma once

#include <cstdint>
#include <string>

#include "codec/core/fatal_stream_error.h"
#include "frontend/arguments.h"
#include "frontend/options.h"

namespace frontend {

// Exit codes of the program.
enum ExitCode : int {
    kExitOk = 0,
    kExitOutputFailure = 1,   // an output cannot be opened or written; MP4 conversion failed
    kExitBadInput = 2,        // input not acceptable, invalid stream, CRC mismatch, failed check
    kExitUsage = 3,           // usage or option error, unreadable input, format limits
};

struct RunContext {
    const ArgumentLayout& layout;
    const OptionScanner& scanner;
    const CommandOptions& options;
    bool verbose = false;      // (-I or -v) and the output is not stdout
    int64_t startMilliseconds = 0;
};

// Prints `message` on stderr (messages carry their own newlines).
void PrintError(const std::string& message);

// A fatal stream error of a coding tool ends the program: its message goes to
// the standard stream it names (flushed), then the exit code is 3
// (kExitUsage); the exit handlers remove the temporary files. Returns at once
// when `error` holds none.
void ExitOnFatalStreamError(const FatalStreamError& error);

// True when the input and the output denote the same existing file (same
// device and inode, through any name or link). A standard stream (" ") is
// compared through the file it is redirected from or to, where the system
// shows it (/dev/stdin, /dev/stdout).
bool IsSameFile(const std::string& input, const std::string& output);

// "\nERROR: %s is the same file as the input %s!\n": the message of a refused
// output that would overwrite its own input.
std::string SameFileMessage(const std::string& output, const std::string& input);

// "\nERROR: Unable to write to %s - disk full?\n" (" " is shown as "-").
std::string DiskFullMessage(const std::string& name);

}  // namespace frontend
