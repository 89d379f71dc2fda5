// The caller's progress callback of a long run, and its verdict.
#pragma once

#include <cstdint>

#include "tessaro/tessaro.h"

namespace tessaro_lib {

struct Progress {
    tessaro_progress_fn callback = nullptr;
    void* user = nullptr;

    // False when the callback asked to stop.
    bool Report(uint64_t done, uint64_t total) const {
        return callback == nullptr || callback(user, done, total) == 0;
    }
};

}  // namespace tessaro_lib
