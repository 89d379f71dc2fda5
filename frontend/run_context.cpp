/*
 * Writes error text, ends the run on a fatal stream error, and compares input and output by file
 * identity; the message builders only return text for the caller to print.
 */
#include "frontend/run_context.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace frontend {

void PrintError(const std::string& message) {
    // Buffered report text goes out first, so it stays ahead of the error when both streams share
    // a terminal.
    std::fflush(stdout);
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fflush(stderr);
}

void ExitOnFatalStreamError(const FatalStreamError& error) {
    if (!error.Raised()) {
        return;
    }
    std::FILE* out = error.stream == MessageStream::kStderr ? stderr : stdout;
    std::fputs(error.message.c_str(), out);
    std::fflush(out);
    // std::exit runs the exit handlers but does not unwind, so destructors of locals in the
    // callers never run.
    std::exit(kExitUsage);
}

bool IsSameFile(const std::string& input, const std::string& output) {
    if (input.empty() || output.empty() || (input == " " && output == " ")) {
        return false;
    }
    const std::string a = input == " " ? "/dev/stdin" : input;
    const std::string b = output == " " ? "/dev/stdout" : output;
    std::error_code ec;
    // With `ec`, an output that does not exist yet gives false instead of an exception.
    const bool same = std::filesystem::equivalent(a, b, ec);
    return !ec && same;
}

std::string DiskFullMessage(const std::string& name) {
    return "\nERROR: Unable to write to " + (name == " " ? std::string("-") : name) + " - disk full?\n";
}

std::string SameFileMessage(const std::string& output, const std::string& input) {
    return "\nERROR: Output file " + output + " is the same file as the input " + input + "!\n";
}

}  // namespace frontend
