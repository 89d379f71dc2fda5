/*
 * Builds the notice texts without printing them; each ends in its own newline, so a caller can
 * write it unchanged.
 */
#include "frontend/stream_notices.h"

#include "frontend/reports.h"

namespace frontend {

std::string BgmcWriteWarning() {
    return "Warning: BGMC residuals use provisional tables; other decoders will not read this stream.\n";
}

std::string BgmcCrcNotice() {
    return "The stream uses BGMC residuals: it may come from an encoder with other BGMC tables than this "
           "program's provisional ones.\n";
}

std::string NotFaithfulNotice(const std::string& outputName) {
    // DisplayName turns a standard stream's " " into "-".
    return "The output " + DisplayName(outputName) + " is kept, but it is not a faithful copy of the original.\n";
}

}  // namespace frontend
