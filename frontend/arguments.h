// Argument layout and option lookup of the command line.
//
// Options come first and file names last. LayOutArguments decides, from the
// last two arguments, whether the call is a usage error, a help request, or a
// run with an input name and (in two-file mode) an output name. The standard
// streams are named kStdStreamName (" ", one blank), the name the file layer
// reads as stdin or stdout.
//
// More than two file names (arguments that are "-" or do not start with a
// minus sign; the gain behind -f6/-f7 is an option value) are a usage error:
// a shell glob must not make the last two of many files input and output.
//
// OptionScanner looks options up by scanning argv[1..argc-1] in order, file
// names included; the first matching argument wins. It remembers which
// arguments its lookups took, so that the run can warn about the others.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/file_handle.h"

namespace frontend {

struct ArgumentLayout {
    enum class Action { ShortUsage, FullHelp, Run };
    Action action = Action::ShortUsage;
    bool singleFile = false;   // only the input was named; the output name is generated
    bool outputToStdout = false;
    bool inputFromStdin = false;
    std::string inputName;     // " " for stdin
    std::string outputName;    // " " for stdout; empty in single-file mode
    std::string extraName;     // ShortUsage for a third file name: that name
};

// What the lookups made of one argument.
struct ArgumentUse {
    enum class Kind : uint8_t {
        None,        // no lookup took it
        Malformed,   // begins with a numeric option's text, no number behind
        Repeated,    // an earlier argument of the same option was taken
        Taken,
    };
    Kind kind = Kind::None;
    std::string option;   // Malformed: the option's text ("-n")
    int first = 0;        // Repeated: argv index of the argument taken instead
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

    // The argument FindNumber takes its value from ("-n99999"), or empty.
    std::string NumberArgument(const char* option) const;

    // Index (1-based, into argv) of the first argument that begins with
    // `prefix`, or 0 when there is none.
    int FindPrefix(const char* prefix) const;

    int Count() const { return static_cast<int>(args_.size()); }   // argc
    const std::string& Arg(int index) const { return args_[static_cast<size_t>(index)]; }

    // Marks the argument at `index` as taken (an option value such as the
    // gain behind -f6/-f7).
    void Claim(int index) const;
    // What the lookups so far made of the argument at `index`.
    const ArgumentUse& Use(int index) const { return uses_[static_cast<size_t>(index)]; }

private:
    void Mark(size_t index, ArgumentUse use) const;
    // FindNumber's scan: the argv index of the argument taken (0: none).
    size_t ScanNumber(const char* option, std::optional<int32_t>& value) const;

    std::vector<std::string> args_;   // argv[0..argc-1]
    // Lookups are const; what they took is bookkeeping beside the arguments.
    mutable std::vector<ArgumentUse> uses_;
};

// Reads a decimal number the way "%ld" does: leading white space, an optional
// sign, at least one digit; whatever follows is ignored. The value saturates to
// the 32-bit range. Empty when no digit is found.
std::optional<int32_t> ReadDecimal(const char* text);

// argv index of the gain that the first argument beginning with "-f" takes
// (when it reads as 6 or 7 and an argument follows), else 0. Always 0 in the
// simple-profile build, which has no -f#.
int FloatGainIndex(int argc, const char* const* argv);

// Steps of the argument layout: no arguments or bad file arguments give
// ShortUsage, "-h" anywhere gives FullHelp (tested first), otherwise Run;
// a layout that would run with more than two file names gives ShortUsage
// with `extraName`.
ArgumentLayout LayOutArguments(int argc, const char* const* argv);

}  // namespace frontend
