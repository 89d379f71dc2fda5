#include "frontend/arguments.h"

#include <cctype>
#include <cstring>
#include <limits>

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
        args_.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
}

bool OptionScanner::HasFlag(const char* flag) const {
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i] == flag) {
            return true;
        }
    }
    return false;
}

std::optional<int32_t> OptionScanner::FindNumber(const char* option) const {
    const size_t length = std::strlen(option);
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i].compare(0, length, option) == 0) {
            std::optional<int32_t> value = ReadDecimal(args_[i].c_str() + length);
            if (value) {
                return value;
            }
        }
    }
    return std::nullopt;
}

int32_t OptionScanner::GetNumber(const char* option, int32_t defaultValue) const {
    return FindNumber(option).value_or(defaultValue);
}

int OptionScanner::FindPrefix(const char* prefix) const {
    const size_t length = std::strlen(prefix);
    for (size_t i = 1; i < args_.size(); ++i) {
        if (args_[i].compare(0, length, prefix) == 0) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

namespace {

bool IsDash(const char* arg) { return std::strcmp(arg, "-") == 0; }
bool StartsWithMinus(const char* arg) { return arg[0] == '-'; }

}  // namespace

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
    layout.action = ArgumentLayout::Action::Run;
    return layout;
}

}  // namespace frontend
