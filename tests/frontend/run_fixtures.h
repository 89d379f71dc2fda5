// Helpers of the end-to-end run tests: values read from the programs' reports
// and the temporary files they must not leave behind.
#pragma once

#include <filesystem>
#include <string>

#include "test_support.h"

namespace runfixtures {

// The value behind `label` in a report ("  Frame Length  : 2048" -> "2048");
// "<missing>" when the label or its ": " is not there.
inline std::string ReportValue(const std::string& report, const std::string& label) {
    const size_t at = report.find(label);
    const size_t colon = at == std::string::npos ? at : report.find(": ", at);
    if (colon == std::string::npos) {
        return "<missing>";
    }
    const size_t start = colon + 2;
    return report.substr(start, report.find('\n', start) - start);
}

// True when `dir` holds a temporary file of the programs ("tessaro25*.$$$"),
// other than `decoy` (a name a test put there itself; empty: none).
inline bool HasTempLeftovers(const testsupport::TempDir& dir, const std::string& decoy = "") {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tessaro25", 0) == 0 && name.size() > 4 && name.substr(name.size() - 4) == ".$$$" &&
            name != decoy) {
            return true;
        }
    }
    return false;
}

}  // namespace runfixtures
