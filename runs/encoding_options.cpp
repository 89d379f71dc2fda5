/*
 * Checks raw option numbers in one place, so that callers get a valid float coding, thread count
 * or level, or else a marked refusal or a plain fallback.
 */
#include "runs/encoding_options.h"

#include <cmath>

#include "codec/core/limits.h"

namespace runs {

FloatCodingOption FloatCodingOf(int32_t mode, float gain) {
    FloatCodingOption option;
    option.state = FloatCodingOption::State::kInvalid;
    if (mode < 0 || mode > 7) {
        return option;
    }
    FloatCoding& f = option.coding;
    // Mode 7 gives ACF mode 3 with masked-LZ, mode 4 gives ACF mode 2 without it. The state stays
    // kInvalid until the gain has passed too.
    f.acfMode = mode >> 1;
    f.mlz = (mode & 1) != 0;
    f.acfGain = 0.0f;
    if (f.acfMode == 3) {
        if (gain == 0.0f || !std::isfinite(gain)) {
            return option;
        }
        f.acfGain = gain;
    }
    option.state = FloatCodingOption::State::kGiven;
    return option;
}

int ThreadCountOf(const std::optional<int32_t>& threads) {
    return threads && *threads >= 1 && *threads <= kMaxThreads ? *threads : 1;
}

int EncodingOptions::EnforcedLevel() const {
    if (simpleProfile && *simpleProfile >= 1 && *simpleProfile <= 7) {
        return *simpleProfile;
    }
    return 0;
}

}  // namespace runs
