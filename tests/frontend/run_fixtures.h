// Helpers of the end-to-end run tests: values read from the programs' reports,
// the files of a test folder, and the temporary files the programs must not
// leave behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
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

// Every regular file of `dir` with its bytes.
inline std::map<std::string, std::vector<uint8_t>> Snapshot(const testsupport::TempDir& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        if (entry.is_regular_file()) {
            files[entry.path().filename().string()] = testsupport::ReadFileBytes(entry.path().string());
        }
    }
    return files;
}

inline bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// True when `dir` holds a temporary file of the programs: a private one
// ("tessaro25*.$$$") other than `decoy` (a name a test put there itself;
// empty: none), or an output not yet moved into place (".<name>.<unique>.
// tessaro25-part" or "...tessaro25sp-part").
inline bool HasTempLeftovers(const testsupport::TempDir& dir, const std::string& decoy = "") {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("tessaro25", 0) == 0 && EndsWith(name, ".$$$") && name != decoy) {
            return true;
        }
        if (name[0] == '.' && (EndsWith(name, ".tessaro25-part") || EndsWith(name, ".tessaro25sp-part"))) {
            return true;
        }
    }
    return false;
}

// The four input layouts with an original header and trailer, 16-bit stereo
// at 44100 Hz with `frames` sample frames: in.wav and in.w64 with a trailer,
// in.bwf (RF64) with an extra chunk in its header, in.aif.
inline void WriteLayouts(const testsupport::TempDir& dir, uint32_t frames) {
    fixtures::WaveSpec plan;
    plan.dataBytes = frames * 4;
    plan.after = fixtures::Chunk("LIST", fixtures::Pattern(21, 3));
    testsupport::WriteFileBytes(dir.file("in.wav"), fixtures::Wave(plan));
    testsupport::WriteFileBytes(dir.file("in.w64"), fixtures::Wave64(plan));
    fixtures::WaveSpec rf = plan;
    rf.after.clear();
    rf.before = fixtures::Chunk("bext", fixtures::Pattern(30, 5));
    testsupport::WriteFileBytes(dir.file("in.bwf"), fixtures::Rf64(rf, frames));
    fixtures::AiffSpec aiff;
    aiff.frames = frames;
    testsupport::WriteFileBytes(dir.file("in.aif"), fixtures::Aiff(aiff));
}

}  // namespace runfixtures
