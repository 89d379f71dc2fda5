// The check after encoding (-c): decodes the new ALS file into a private
// temporary file and reports whether the decoded samples match the CRC.
#pragma once

#include <string>

#include "codec/decoder/decoder_status.h"
#include "frontend/run_context.h"

namespace frontend {

struct CheckResult {
    int exitCode = -1;   // >= 0: the run ends at once with this code
    DecoderStatus status = DecoderStatus::kOk;   // otherwise: the decoding's result
};

// `alsName` is the closed, complete ALS file. The encoder's files must be
// closed already.
CheckResult RunCheck(const RunContext& context, const std::string& alsName);

}  // namespace frontend
