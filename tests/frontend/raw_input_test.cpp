// Headerless input described on the command line: big-endian samples (-M)
// between a header (-H#) and a trailer (-T#) of bytes that are no samples.
// The stream must give the file back byte for byte, report the layout, and
// code the same samples as the little-endian file without header and
// trailer: it is then larger by exactly the header and trailer bytes it
// stores. A byte order, header or trailer taken wrong still round-trips, but
// codes other samples (or loses bytes) and fails that comparison.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/run_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const TempDir& dir) {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, dir.path());
}

// Stereo samples of `bits` (16, 24 or 32) of a tone, most significant byte
// first when `msbFirst`, behind `header` bytes and followed by `trailer`
// bytes of their own pattern.
std::vector<uint8_t> RawFile(int bits, bool msbFirst, size_t header, size_t trailer) {
    std::vector<uint8_t> b;
    for (size_t i = 0; i < header; ++i)
        b.push_back(static_cast<uint8_t>(0xA0 + i));
    const int width = bits / 8;
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    for (int n = 0; n < 6000; ++n) {
        for (int c = 0; c < 2; ++c) {
            const double v = 0.6 * std::sin(n * 0.031 * (c + 1)) + 0.1 * std::sin(n * 0.29);
            const auto s = static_cast<uint32_t>(static_cast<int64_t>(std::lround(v * full)));
            for (int k = 0; k < width; ++k) {
                const int byte = msbFirst ? width - 1 - k : k;
                b.push_back(static_cast<uint8_t>(s >> (8 * byte)));
            }
        }
    }
    for (size_t i = 0; i < trailer; ++i)
        b.push_back(static_cast<uint8_t>(0x5A ^ i));
    return b;
}

TEST(RawInput, BigEndianSamplesBetweenHeaderAndTrailerRoundTrip) {
    TempDir dir;
    for (int bits : {16, 24, 32}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        const std::string w = " -R -C2 -W" + std::to_string(bits) + " -F48000 ";
        testsupport::WriteFileBytes(dir.file("le.raw"), RawFile(bits, false, 0, 0));
        testsupport::WriteFileBytes(dir.file("be.raw"), RawFile(bits, true, 10, 6));
        ASSERT_EQ(T25(w + "le.raw le.als", dir).exitCode, 0);
        const RunResult enc = T25(w + "-M -H10 -T6 be.raw be.als", dir);
        ASSERT_EQ(enc.exitCode, 0) << enc.err;

        const RunResult dec = T25("-x be.als back.raw", dir);
        ASSERT_EQ(dec.exitCode, 0) << dec.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir.file("be.raw"), dir.file("back.raw")));

        const RunResult info = T25("-I -x be.als", dir);
        ASSERT_EQ(info.exitCode, 0) << info.err;
        EXPECT_EQ(runfixtures::ReportValue(info.out, "Orig. Format"), "RAW");
        EXPECT_EQ(runfixtures::ReportValue(info.out, "Byte Order"), "MSB first");
        EXPECT_EQ(runfixtures::ReportValue(info.out, "Header Size"), "10 bytes");
        EXPECT_EQ(runfixtures::ReportValue(info.out, "Trailer Size"), "6 bytes");
        EXPECT_EQ(runfixtures::ReportValue(info.out, "Samples/Chan."), "6000");

        namespace fs = std::filesystem;
        EXPECT_EQ(fs::file_size(dir.file("be.als")), fs::file_size(dir.file("le.als")) + 16);
    }
}

}  // namespace
