// The result of one library step: a status and, on failure, the detailed
// message that the handle keeps (or the caller's message buffer receives).
#pragma once

#include <string>
#include <utility>

#include "tessaro/tessaro.h"

namespace tessaro_lib {

struct Outcome {
    tessaro_status status = TESSARO_OK;
    std::string message;

    bool ok() const { return status == TESSARO_OK; }
};

inline Outcome Success() { return Outcome{}; }
inline Outcome Failure(tessaro_status status, std::string message) { return Outcome{status, std::move(message)}; }

// A message of the program's ("\nInvalid -f option.\n") without the line
// ends around it, as the library hands it back.
inline std::string WithoutLineEnds(std::string text) {
    while (!text.empty() && text.front() == '\n') {
        text.erase(text.begin());
    }
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace tessaro_lib
