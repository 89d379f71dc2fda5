// The decoder's memory on hostile headers: small files whose header asks for
// large frames, one per tool, decoded in a child process whose peak resident
// memory is measured. The decoder holds a frame once (as 32-bit samples),
// writes it out in chunks, forms float samples in place, reads the residuals
// of multi-channel blocks into the channel buffers, and refuses what exceeds
// its bound before allocating it.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "codec/decoder/als_decoder.h"
#include "codec/decoder/memory_plan.h"
#include "dec_stream_builder.h"
#include "test_support.h"

using namespace decstreams;

namespace {

constexpr long kMiB = 1024;  // in the KiB of ru_maxrss

struct Measured {
    int result = 99;       // DecodeAll's status as its number
    long peakGrowthKb = -1;  // resident memory the decoding added
};

long PeakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Decodes `stream` (output discarded) in a child process and reports the
// result and how much the child's peak resident memory grew meanwhile.
Measured DecodeInChild(const std::vector<uint8_t>& stream, uint64_t memoryLimit = UINT64_MAX)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("hostile.als");
    testsupport::WriteFileBytes(path, stream);
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long report[2] = {99, -1};
        const long before = PeakKb();
        FileHandle* in = nullptr;
        if (FileOpenRead(path.c_str(), &in) == 0) {
            CAlsDecoder dec;
            dec.SetInput(in, true);
            dec.SetOutput(nullptr, false);
            dec.SetMemoryLimit(memoryLimit);
            AudioFileInfo info;
            CodecSummary summary;
            report[0] = dec.ReadHeader(info, summary) == DecoderStatus::kOk ? static_cast<long>(dec.DecodeAll()) : 98;
            dec.CloseFiles();
        }
        report[1] = PeakKb() - before;
        const ssize_t ignored = write(fds[1], report, sizeof report);
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    long report[2] = {99, -1};
    const bool got = read(fds[0], report, sizeof report) == static_cast<ssize_t>(sizeof report);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Measured m;
    if (got) {
        m.result = static_cast<int>(report[0]);
        m.peakGrowthKb = report[1];
    }
    return m;
}

// A stream of one frame of `channels` x `n` samples: the header, then per
// channel the bytes `block` (a zero block and whatever follows it).
std::vector<uint8_t> OneFrame(Header h, uint32_t channels, uint32_t n, const std::vector<uint8_t>& block)
{
    h.channels = channels;
    h.frameLength = n;
    h.samples = n;
    h.crcEnabled = false;
    std::vector<uint8_t> s = WriteHeader(h, 0);
    for (uint32_t c = 0; c < channels; ++c)
        s.insert(s.end(), block.begin(), block.end());
    return s;
}

// Bits packed most significant first, padded to a byte.
std::vector<uint8_t> Bits(const std::string& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i] == '1')
            out[i / 8] |= static_cast<uint8_t>(0x80u >> (i % 8));
    return out;
}

}  // namespace

// Each hostile file is a few kilobytes; its frame is 64 MiB of PCM at most.
// The ceilings leave room for the sanitizer build; the faults they catch
// took several times as much (a second copy of the frame for the output,
// block-sized residual stores per channel, four channel-by-frame arrays of
// the float coder, RLS-LMS states grown to whatever a parameter set asks).
TEST(DecoderMemory, HostileHeadersOfEveryTool)
{
    Header pcm32;
    pcm32.resolution = 32;
    Header flt;
    flt.resolution = 32;
    flt.floating = true;
    Header mcc;
    mcc.mcCoding = true;
    Header rls;
    rls.rlsLms = true;
    Header ltp;
    ltp.ltp = true;
    ltp.maxOrder = 1023;
    ltp.adaptiveOrder = true;
    Header bgmc;
    bgmc.bgmc = true;
    bgmc.bsField = 3;
    // An RLS-LMS set of nine stages (RLS order 30, seven LMS stages of 1024)
    // after a zero block: about 93 KB of state per channel.
    const std::vector<uint8_t> hugeSet = [] {
        std::vector<uint8_t> b = {0x00};
        const std::vector<uint8_t> t = Bits("0" "1" "001" "1111" "111" "11110" "11110" "11110" "11110"
                                            "11110" "11110" "11110");
        b.insert(b.end(), t.begin(), t.end());
        return b;
    }();
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
        int result;
        long ceilingMiB;
    };
    const Case cases[] = {
        // 256 x 65536 samples of 32 bits (64 MiB): decoded and written in chunks.
        {"32-bit frame", OneFrame(pcm32, 256, 65536, {0x00}), 0, 88},
        // The same as float, without difference data: fails in frame 1.
        {"float frame", OneFrame(flt, 256, 65536, {0x00}), int(DecoderStatus::kDamaged), 88},
        // 16 bits with multi-channel correlation (every block with its stop flag).
        {"multi-channel frame", OneFrame(mcc, 256, 65536, {0x00, 0x80}), 0, 88},
        // 16 bits, block switching on five levels with BGMC; adaptive order
        // 1023 with long-term prediction.
        {"bgmc frame", OneFrame(bgmc, 256, 65536, {0x00, 0x00, 0x00, 0x00, 0x00}), 0, 88},
        {"ltp frame", OneFrame(ltp, 256, 65536, {0x00}), 0, 88},
        // RLS-LMS on 8192 channels of 64 samples: the set of the first block
        // would take 760 MB: refused; on 512 channels it fits.
        {"rls set beyond the bound", OneFrame(rls, 8192, 64, hugeSet), int(DecoderStatus::kDamaged), 48},
        {"rls set within the bound", OneFrame(rls, 512, 64, hugeSet), 0, 88},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Measured m = DecodeInChild(c.stream);
        EXPECT_EQ(m.result, c.result);
        ASSERT_GE(m.peakGrowthKb, 0);
        EXPECT_LT(m.peakGrowthKb, c.ceilingMiB * kMiB);
    }
}

// The plan's bound is 2 x the PCM bytes of a frame plus the fixed margin; a
// header whose plan exceeds it, or a caller's limit, is refused before the
// buffers are made.
TEST(DecoderMemory, PlanBoundAndRefusals)
{
    AlsStreamConfig config;
    config.channels = 4096;
    config.resolution = 8;
    config.codedResolution = 8;
    BlockDecodingParams bp;
    bp.frameLength = 65536;
    DecoderMemoryPlan plan = PlanDecoderMemory(config, 65536, 0, bp, 2);
    EXPECT_EQ(plan.frameBytes, uint64_t{4096} * 65536);
    EXPECT_EQ(plan.bound, 2 * plan.frameBytes + kDecoderMemoryMargin);
    // 32-bit samples of an 8-bit frame: four times its PCM bytes.
    EXPECT_GT(plan.planned, plan.bound);
    config.resolution = config.codedResolution = 16;
    plan = PlanDecoderMemory(config, 65536, 0, bp, 2);
    EXPECT_LT(plan.planned, plan.bound);

    Header h8;
    h8.resolution = 8;
    const Measured over = DecodeInChild(OneFrame(h8, 4096, 65536, {0x00}));
    EXPECT_EQ(over.result, int(DecoderStatus::kDamaged));
    EXPECT_LT(over.peakGrowthKb, 16 * kMiB);
    Header h16;
    const Measured limited = DecodeInChild(OneFrame(h16, 256, 65536, {0x00}), uint64_t{128} << 20);
    EXPECT_EQ(limited.result, int(DecoderStatus::kDamaged));
    EXPECT_LT(limited.peakGrowthKb, 16 * kMiB);
}
