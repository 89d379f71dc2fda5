/*
 * Turns the -f# and -m# argument texts into typed values without printing or refusing anything.
 * ReadFloatCoding takes the argument behind modes 6 and 7 as their gain and hands back unreadable
 * text as kInvalid, whereas ReadChannelNumbers has no failure result.
 */
#include "frontend/option_texts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "codec/core/limits.h"

namespace frontend {

namespace {

using runs::FloatCodingOption;

FloatCodingOption Invalid() {
    FloatCodingOption option;
    option.state = FloatCodingOption::State::kInvalid;
    return option;
}

// The gain behind -f6/-f7: hexadecimal fraction bits or a decimal number.
std::optional<float> ReadGain(const std::string& text) {
    float gain = 0.0f;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        unsigned int h = 0;
        if (std::sscanf(text.c_str() + 2, "%x", &h) != 1 || h < 0x800000u || h > 0xFFFFFFu) {
            return std::nullopt;
        }
        // 0x3F800000 is the bit pattern of 1.0f, so the fraction bits alone select a float in [1,
        // 2). For example, 0xC00000 keeps 0x400000 and becomes 1.5.
        const uint32_t bits = 0x3F800000u | (h & 0x7FFFFFu);
        std::memcpy(&gain, &bits, sizeof gain);
        return gain;
    }
    if (std::sscanf(text.c_str(), "%f", &gain) != 1) {
        return std::nullopt;
    }
    return gain;
}

}  // namespace

FloatCodingOption ReadFloatCoding(const OptionScanner& scanner, int index) {
    if (index == 0) {
        return FloatCodingOption();
    }
    const std::optional<int32_t> mode = ReadDecimal(scanner.Arg(index).c_str() + 2);
    if (!mode) {
        return Invalid();
    }
    if (*mode != 6 && *mode != 7) {
        return runs::FloatCodingOf(*mode, 0.0f);
    }
    if (index + 1 >= scanner.Count()) {
        return Invalid();
    }
    const std::optional<float> gain = ReadGain(scanner.Arg(index + 1));
    return gain ? runs::FloatCodingOf(*mode, *gain) : Invalid();
}

std::vector<int64_t> ReadChannelNumbers(const std::string& argument) {
    std::vector<int64_t> numbers;
    const char* p = argument.c_str() + 2;   // behind "-m"
    while (numbers.size() < static_cast<size_t>(kMaxChannels)) {
        // The conversion stops at the comma, and an empty field reads as 0, so "-m1,,2" yields 1,
        // 0, 2.
        numbers.push_back(std::strtol(p, nullptr, 10));   // reads like atoi
        const char* comma = std::strchr(p, ',');
        if (comma == nullptr) {
            break;
        }
        p = comma + 1;
    }
    return numbers;
}

}  // namespace frontend
