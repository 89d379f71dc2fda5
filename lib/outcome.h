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

}  // namespace tessaro_lib
