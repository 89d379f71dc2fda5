// The MP4 records a run shares between the program and the library.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runs/mp4_records.h"

namespace {

// The sizes of 4 GiB and more that force the 'oafi' record are too large to
// encode in a test; the rule itself is checked here.
TEST(Mp4Records, OafiRecordIsForcedForWave64Rf64AndLargeSizes) {
    struct Case {
        uint8_t fileType;
        int64_t samples, headerSize, trailerSize;
        bool option, forced;
    };
    const std::vector<Case> cases = {
        {1, 1000, 44, 0, false, false},        {2, 1000, 54, 0, false, false},
        {3, 1000, 44, 0, false, false},        {0, 1000, 0, 0, false, false},
        {1, 1000, 44, 0, true, true},          {4, 1000, 104, 0, false, true},
        {5, 1000, 80, 0, false, true},         {1, 0xFFFFFFFE, 0xFFFFFFFE, 0xFFFFFFFE, false, false},
        {1, 0xFFFFFFFF, 44, 0, false, true},   {1, 1000, 0xFFFFFFFF, 0, false, true},
        {1, 1000, 44, 0x100000000, false, true},
    };
    for (const Case& c : cases) {
        AudioFileInfo info;
        info.fileType = c.fileType;
        info.samples = c.samples;
        info.headerSize = c.headerSize;
        info.trailerSize = c.trailerSize;
        EXPECT_EQ(runs::Mp4NeedsOafi(info, c.option), c.forced)
            << int(c.fileType) << " " << c.samples << " " << c.headerSize << " " << c.trailerSize;
    }
}

}  // namespace
