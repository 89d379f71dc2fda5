// The state of one tessaro_encoder: the caller's samples, collected as the
// original file's bytes (its header, the sample bytes, its trailer) in a
// scratch file, and coded by Finish as the program codes that file.
//
// Finish analyses the collected file as the program would (as headerless
// samples for file type RAW, else by its header), and refuses a header whose
// format or sample count differs from the samples given; so a stream written
// from a WAVE file's header, samples and trailer is the program's stream of
// that file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lib/outcome.h"
#include "lib/progress.h"
#include "lib/sample_convert.h"
#include "lib/temp_path.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

class SampleEncoder {
public:
    SampleEncoder() = default;
    ~SampleEncoder();
    SampleEncoder(const SampleEncoder&) = delete;
    SampleEncoder& operator=(const SampleEncoder&) = delete;

    // Output to the file `path` (when writer is null) or through `writer`.
    Outcome Open(const std::string& path, const tessaro_writer* writer, const tessaro_format& format,
                 const tessaro_encode_options& options);
    Outcome WriteInt32(const int32_t* samples, size_t frames);
    Outcome WriteFloat(const float* samples, size_t frames);
    void SetProgress(const Progress& progress) { progress_ = progress; }
    Outcome Finish();

private:
    Outcome Append(const std::vector<uint8_t>& bytes);
    Outcome Deliver(const std::string& streamName);
    Outcome Usable(const void* samples, size_t frames) const;

    enum class State { kClosed, kOpen, kFinished };
    State state_ = State::kClosed;
    std::string path_;
    tessaro_writer writer_{};
    bool toWriter_ = false;
    tessaro_format format_{};
    tessaro_encode_options options_{};
    std::vector<uint16_t> channelOrder_;   // options_.channel_order points here
    std::vector<uint8_t> trailer_;
    PcmLayout layout_;
    TempPath collected_;
    std::FILE* collectedFile_ = nullptr;
    uint64_t frames_ = 0;
    Progress progress_;
    std::vector<uint8_t> bytes_;   // one call's sample bytes
};

}  // namespace tessaro_lib
