/*
 * Sorts a command line into file names and options, in two independent ways. LayOutArguments looks
 * for "-h", then judges the call by its last two arguments and uses ThirdName, which relies on
 * FloatGainIndex, to refuse a surplus file name. OptionScanner searches its own copy of the
 * arguments afresh for each lookup and records in uses_ what it made of those it matched. Use
 * therefore gives the full picture only after the lookups and claims are done.
 */
#include "frontend/arguments.h"

#include <cctype>
#include <cstring>
#include <limits>
#include <utility>

namespace frontend {

std::optional<int32_t> ReadDecimal(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) {
        ++p;
    }
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    if (!std::isdigit(*p)) {
        return std::nullopt;
    }
    // Accumulate in 64 bits and stop growing once past the 32-bit range.
    int64_t magnitude = 0;
    // The limit is 2147483648, one above the largest int32_t, so that -2147483648 is still read
    // exactly. It is tested before the multiplication, so magnitude stays within 2147483648 * 10 +
    // 9, far inside 64 bits. "99999999999" stops growing at 9999999999 and is clamped to
    // 2147483647.
    const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
    for (; std::isdigit(*p); ++p) {
        if (magnitude <= limit) {
            magnitude = magnitude * 10 + (*p - '0');
        }
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) {
        value = std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        value = std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

OptionScanner::OptionScanner(int argc, const char* const* argv) {
    for (int i = 0; i < argc; ++i) {
        // A null entry becomes an empty string, which keeps the indexes equal to those of argv.
        args_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    uses_.resize(args_.size());
}

// Kinds compare by their order in the enum, so a later lookup cannot weaken an earlier finding,
// and of two equal findings the first stays.
void OptionScanner::Mark(size_t index, ArgumentUse use) const {
    // A stronger finding wins: taken over repeated over malformed.
    if (use.kind > uses_[index].kind) {
        uses_[index] = std::move(use);
    }
}

// Index 0 is ignored, so a FloatGainIndex result can be passed in directly even when it means
// "none".
void OptionScanner::Claim(int index) const {
    if (index > 0 && index < Count()) {
        Mark(static_cast<size_t>(index), ArgumentUse{ArgumentUse::Kind::Taken, "", 0});
    }
}

// The scan goes on after a match, so duplicates of a flag all count as Taken, not Repeated.
bool OptionScanner::HasFlag(const char* flag) const {
    bool found = false;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i] == flag) {
            Mark(i, ArgumentUse{ArgumentUse::Kind::Taken, "", 0});
            found = true;
        }
    }
    return found;
}

std::optional<int32_t> OptionScanner::FindNumber(const char* option) const {
    std::optional<int32_t> value;
    ScanNumber(option, value);
    return value;
}

std::string OptionScanner::NumberArgument(const char* option) const {
    std::optional<int32_t> value;
    const size_t index = ScanNumber(option, value);
    return index != 0 ? args_[index] : std::string();
}

// Option and value share one argument: "-n" matches "-n4096" and reads the text behind it. The
// scan goes on after the first readable value to mark the later ones: for "-nx -n10 -n20" from
// index 1, the first is Malformed, 10 is found at index 2, and the third is Repeated with first =
// 2. A result of 0 can mean "none" because argv[0] is not scanned.
size_t OptionScanner::ScanNumber(const char* option, std::optional<int32_t>& found) const {
    const size_t length = std::strlen(option);
    found.reset();
    size_t first = 0;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i].compare(0, length, option) != 0) {
            continue;
        }
        std::optional<int32_t> value = ReadDecimal(args_[i].c_str() + length);
        if (!value) {
            Mark(i, ArgumentUse{ArgumentUse::Kind::Malformed, option, 0});
        } else if (!found) {
            found = value;
            first = i;
            Mark(i, ArgumentUse{ArgumentUse::Kind::Taken, "", 0});
        } else {
            Mark(i, ArgumentUse{ArgumentUse::Kind::Repeated, "", static_cast<int>(first)});
        }
    }
    return first;
}

int32_t OptionScanner::GetNumber(const char* option, int32_t defaultValue) const {
    return FindNumber(option).value_or(defaultValue);
}

int OptionScanner::FindPrefix(const char* prefix) const {
    const size_t length = std::strlen(prefix);
    int first = 0;
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i].compare(0, length, prefix) != 0) {
            continue;
        }
        if (first == 0) {
            first = static_cast<int>(i);
            Mark(i, ArgumentUse{ArgumentUse::Kind::Taken, "", 0});
        } else {
            Mark(i, ArgumentUse{ArgumentUse::Kind::Repeated, "", first});
        }
    }
    return first;
}

namespace {

bool IsDash(const char* arg) { return std::strcmp(arg, "-") == 0; }
bool StartsWithMinus(const char* arg) { return arg[0] == '-'; }

// The third file name of the argument list, or empty when it has at most two.
std::string ThirdName(int argc, const char* const* argv) {
    // With "-f6 2.0 in.wav out.wav" the gain index is 2, so "2.0" is not counted and two names
    // remain. An index of 0 excludes nothing, as the loop starts at 1.
    const int gain = FloatGainIndex(argc, argv);
    int names = 0;
    for (int i = 1; i < argc; ++i) {
        if (i != gain && (IsDash(argv[i]) || !StartsWithMinus(argv[i])) && ++names == 3) {
            return argv[i];
        }
    }
    return std::string();
}

}  // namespace

int FloatGainIndex(int argc, const char* const* argv) {
#if TESSARO_SIMPLE_PROFILE
    (void)argc;
    (void)argv;
    return 0;
#else
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-f", 2) == 0) {
            // The first "-f" argument settles the result: if it does not read as 6 or 7, a later
            // "-f6" is not considered.
            const std::optional<int32_t> mode = ReadDecimal(argv[i] + 2);
            return (mode && (*mode == 6 || *mode == 7) && i + 1 < argc) ? i + 1 : 0;
        }
    }
    return 0;
#endif
}

ArgumentLayout LayOutArguments(int argc, const char* const* argv) {
    ArgumentLayout layout;
    if (argc < 2) {
        return layout;   // short usage
    }
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-h") == 0) {
            layout.action = ArgumentLayout::Action::FullHelp;
            return layout;
        }
    }
    const char* last = argv[argc - 1];
    if (argc == 2) {
        // A lone "-" ends here too, since it starts with a minus: standard input needs a named
        // output.
        if (StartsWithMinus(last)) {
            return layout;
        }
        layout.action = ArgumentLayout::Action::Run;
        layout.singleFile = true;
        layout.inputName = last;
        return layout;
    }
    const char* previous = argv[argc - 2];
    if (IsDash(last) && IsDash(previous)) {
        return layout;
    }
    if (IsDash(last)) {
        if (StartsWithMinus(previous)) {
            return layout;
        }
        layout.inputName = previous;
        layout.outputName = kStdStreamName;
        layout.outputToStdout = true;
    } else if (IsDash(previous)) {
        if (StartsWithMinus(last)) {
            return layout;
        }
        layout.inputName = kStdStreamName;
        layout.inputFromStdin = true;
        layout.outputName = last;
    } else {
        if (StartsWithMinus(last)) {
            return layout;
        }
        if (StartsWithMinus(previous)) {
            layout.singleFile = true;
            layout.inputName = last;
        } else {
            layout.inputName = previous;
            layout.outputName = last;
        }
    }
    // The names are filled in by now, but action is still ShortUsage, so a caller must test action
    // before using them.
    layout.extraName = ThirdName(argc, argv);
    if (!layout.extraName.empty()) {
        return layout;   // short usage, naming the extra file
    }
    layout.action = ArgumentLayout::Action::Run;
    return layout;
}

}  // namespace frontend
