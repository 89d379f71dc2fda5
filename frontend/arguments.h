// Argument layout and option lookup of the command line.
//
// Options come first and file names last. LayOutArguments decides, from the
// last two arguments, whether the call is a usage error, a help request, or a
// run with an input name and (in two-file mode) an output name. The standard
// streams are named " " (one blank), the name the file layer reads as stdin
// or stdout.
//
// OptionScanner looks options up by scanning argv[1..argc-1] in order, file
// names included; the first matching argument wins, and unknown or repeated
// options are not diagnosed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace frontend {

// The name the file layer takes for standard input or output.
inline constexpr const char* kStdStreamName = " ";

struct ArgumentLayout {
    enum class Action { ShortUsage, FullHelp, Run };
    Action action = Action::ShortUsage;
    bool singleFile = false;   // only the input was named; the output name is generated
    bool outputToStdout = false;
    bool inputFromStdin = false;
    std::string inputName;     // " " for stdin
    std::string outputName;    // " " for stdout; empty in single-file mode
};

class OptionScanner {
public:
    OptionScanner(int argc, const char* const* argv);

    // True when an argument equals `flag` exactly (case-sensitive).
    bool HasFlag(const char* flag) const;

    // The value of the first argument that begins with `option` and whose
    // remainder reads as a signed decimal number (leading blanks and a sign
    // allowed, trailing text ignored, saturated to 32 bits); arguments that
    // begin with the text but do not read are skipped. Empty when none matches.
    std::optional<int32_t> FindNumber(const char* option) const;

    // FindNumber, or `defaultValue` when no argument matches.
    int32_t GetNumber(const char* option, int32_t defaultValue) const;

    // Index (1-based, into argv) of the first argument that begins with
    // `prefix`, or 0 when there is none.
    int FindPrefix(const char* prefix) const;

    int Count() const { return static_cast<int>(args_.size()); }   // argc
    const std::string& Arg(int index) const { return args_[static_cast<size_t>(index)]; }

private:
    std::vector<std::string> args_;   // argv[0..argc-1]
};

// Reads a decimal number the way "%ld" does: leading white space, an optional
// sign, at least one digit; whatever follows is ignored. The value saturates to
// the 32-bit range. Empty when no digit is found.
std::optional<int32_t> ReadDecimal(const char* text);

// Steps of the argument layout: no arguments or bad file arguments give
// ShortUsage, "-h" anywhere gives FullHelp (tested first), otherwise Run.
ArgumentLayout LayOutArguments(int argc, const char* const* argv);

}  // namespace frontend
