// tessaro25sp: its help text, its option ranges and -7 rules, and the
// options it does not read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/encoder_settings.h"
#include "frontend/options.h"
#include "test_support.h"

namespace {

testsupport::RunResult T25sp(const std::string& args, const std::string& cwd = "") {
    return testsupport::Run("'" + testsupport::Tessaro25sp() + "' " + args, cwd);
}

const char* const kHelpBody =
    "\n"
    "\nUsage: tessaro25sp [options] infile [outfile]\n"
    "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format)."
    "\n  Mono, stereo, and multichannel files with up to 65536 channels and up to"
    "\n  32-bit resolution are supported at any sampling frequency."
    "\n  In decompression mode (-x), infile is the compressed file (.als or .mp4)."
    "\n  If outfile is not specified, the name of the output file will be generated"
    "\n  by replacing the extension of the input file (wav <-> als)."
    "\n  If outfile is '-', the output will be written to stdout. If infile is '-',"
    "\n  the input will be read from stdin, and outfile has to be specified.\n"
    "\nGeneral Options:"
    "\n  -c  : Check accuracy by decoding the whole file after encoding."
    "\n  -d  : Delete input file after completion."
    "\n  -h  : Help (this message)"
    "\n  -v  : Verbose mode (file info, processing time)"
    "\n  -x  : Extract (all options except -v and -MP4 are ignored)"
    "\nEncoding Options:"
    "\n  -7  : Set parameters for optimum compression (except LTP, MCC, RLSLMS)"
    "\n  -a  : Adaptive prediction order"
    "\n  -e  : Exclude CRC calculation"
    "\n  -g# : Block switching level: 0 = off (default), 3 = maximum"
    "\n  -i  : Independent stereo coding (turn off joint stereo coding)"
    "\n  -j# : Encoder threads: 1 = single-threaded (default), max = 64"
    "\n  -l  : Check for empty LSBs (e.g. 20-bit files)"
    "\n  -m# : Rearrange channel configuration (example: -m1,2,4,5,3)"
    "\n  -n# : Frame length: 0 = auto (default), max = 4096"
    "\n  -o# : Prediction order (default = 10), max = 15"
    "\n  -p  : Use long-term prediction"
    "\n  -r# : Random access (multiples of 0.1 sec), -1 = each frame, 0 = off (default)"
    "\n  -s# : Multi-channel correlation (#=1-65536, jointly code every # channels)"
    "\n        # must be a divisor of number of channels, otherwise -s is ignored"
    "\n  -sp#: Enforce ALS Simple Profile Level # (#=1-7)"
    "\n  -t# : Two methods mode (Joint Stereo and Multi-channel correlation)"
    "\n        # must be a divisor of number of channels"
    "\n  -u# : Random access info location, 0 = frames (default), 1 = header, 2 = none"
    "\nMP4 File Format Support:"
    "\n  -MP4: Use MP4 file format for compressed file (default if extension is .mp4)"
    "\n  -OAFI:Force to embed meta box with oafi record"
    "\n  -npi: Do not indicate the conformant profiles in the MP4 file"
    "\nAudio file support:"
    "\n  -R  : Raw audio file (use -C, -W, -F and -M to specify format)"
    "\n  -C# : Number of Channels (default = 2)"
    "\n  -W# : Word length in bits per sample (default = 16)"
    "\n  -F# : Sampling frequency in Hz (default = 44100)"
    "\n  -M  : 'MSByte first' byte order (otherwise 'LSByte first')"
    "\n  -H# : Header size in bytes (default = 0)"
    "\n  -T# : Trailer size in bytes (default = 0)"
    "\n  -I  : Show info only, no (de)compression (add -x for compressed files)"
    "\n"
    "\nExamples:"
    "\n  tessaro25sp -v sound.wav"
    "\n  tessaro25sp -n1024 -i -o15 sound.wav"
    "\n  tessaro25sp - sound.als < sound.wav"
    "\n  tessaro25sp -x sound.als"
    "\n  tessaro25sp -x sound.als - > sound.wav"
    "\n  tessaro25sp -I -x sound.als"
    "\n";

TEST(SimpleProfileProgram, HelpAndUsage) {
    testsupport::RunResult r = T25sp("-h");
    EXPECT_EQ(r.exitCode, 0);
    const std::string banner = "\ntessaro25sp - MPEG-4 Audio Lossless Coding (ALS)";
    ASSERT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out;
    EXPECT_NE(r.out.find("\n  Version 25 simple profile for Linux x86_64\n"), std::string::npos);
    const std::string body = kHelpBody;
    ASSERT_GE(r.out.size(), body.size());
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);

    testsupport::RunResult usage = T25sp("");
    EXPECT_EQ(usage.exitCode, 3);
    EXPECT_EQ(usage.err, "Usage: tessaro25sp [options] infile [outfile]\nFor help, type: tessaro25sp -h\n");
}

frontend::SettingsResult Build(std::vector<const char*> args, uint32_t channels, int32_t rate) {
    args.insert(args.begin(), "tessaro25sp");
    args.push_back("in.wav");
    frontend::OptionScanner scanner(static_cast<int>(args.size()), args.data());
    return frontend::BuildEncoderSettings(frontend::ReadCommandOptions(scanner), scanner, channels, rate);
}

TEST(SimpleProfileSettings, RangesAndIgnoredOptions) {
    auto r = Build({"-n4097", "-o16", "-g4", "-b", "-z1", "-f9"}, 2, 44100);
    ASSERT_TRUE(r.error.empty());                 // -z, -f not read: no conflict, no invalid -f
    EXPECT_EQ(r.settings.frameLength, 0);
    EXPECT_EQ(r.settings.predictionOrder, 10);
    EXPECT_EQ(r.settings.blockSwitchLevel, 0);
    EXPECT_FALSE(r.settings.bgmc);
    EXPECT_EQ(r.settings.rlsLmsMode, 0);
    r = Build({"-n4096", "-o15", "-g3"}, 2, 44100);
    EXPECT_EQ(r.settings.frameLength, 4096);
    EXPECT_EQ(r.settings.predictionOrder, 15);
    EXPECT_EQ(r.settings.blockSwitchLevel, 3);
}

TEST(SimpleProfileSettings, OptimumSet) {
    struct Case {
        std::vector<const char*> args;
        int32_t rate;
        int32_t frameLength;
        int32_t order;
        int32_t level;
    };
    const std::vector<Case> cases = {
        {{"-7"}, 44100, 4096, 15, 3},
        {{"-7"}, 192000, 4096, 15, 3},           // the rate plays no part
        {{"-7", "-g2", "-o7"}, 44100, 4096, 7, 2},
        {{"-7", "-g5", "-o16"}, 44100, 4096, 15, 3},
        {{"-7", "-n1024"}, 44100, 1024, 15, 3},
        {{"-7", "-r-1"}, 44100, 4096, 15, 3},
        {{"-7", "-r1"}, 192000, 4096, 15, 3},    // 0.1 s would be 19200: capped at 4096
        {{"-7", "-r1"}, 20000, 1792, 15, 3},     // (20000 / 2560) x 256
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.args.back()) + " @" + std::to_string(c.rate));
        auto r = Build(c.args, 2, c.rate);
        ASSERT_TRUE(r.error.empty());
        EXPECT_EQ(r.settings.frameLength, c.frameLength);
        EXPECT_EQ(r.settings.predictionOrder, c.order);
        EXPECT_EQ(r.settings.blockSwitchLevel, c.level);
        EXPECT_TRUE(r.settings.adaptiveOrder);
        EXPECT_TRUE(r.settings.emptyLsbCheck);
        EXPECT_FALSE(r.settings.bgmc);
    }
}

TEST(SimpleProfileProgram, RawFormatLimits) {
    testsupport::TempDir dir;
    testsupport::WriteFileBytes(dir.file("x.raw"), std::vector<uint8_t>(1800, 0));
    // 9 channels are beyond this build: -C9 is ignored and 2 channels remain.
    testsupport::RunResult r = T25sp("-I -R -C9 -W24 x.raw", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("\n  Channels      : 2 ch\n  Samples/Chan. : 300\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Sample type   : int\n  Resolution    : 24 bit\n"), std::string::npos);
}

}  // namespace
