// The command line of tessaro25 end to end: help and usage texts, argument
// and name edge cases with their exit codes, and the -I report of PCM files.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

namespace {


using testsupport::RunResult;
using testsupport::TempDir;

RunResult T25(const std::string& args, const std::string& cwd = "") {
    return testsupport::Run("'" + testsupport::Tessaro25() + "' " + args, cwd);
}

const char* const kUsage =
    "Usage: tessaro25 [options] infile [outfile]\n"
    "For help, type: tessaro25 -h\n";

// Everything of the full help after the banner lines.
const char* const kHelpBody =
    "\n"
    "\nUsage: tessaro25 [options] infile [outfile]\n"
    "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format)"
    "\n  or a 32-bit floating point file (normalized, wav format type 3)."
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
    "\n  -b  : Use BGMC codes for prediction residual (default: use Rice codes)"
    "\n  -e  : Exclude CRC calculation"
    "\n  -f# : ACF/MLZ mode: # = 0-7, -f6/-f7 requires ACF gain value"
    "\n  -g# : Block switching level: 0 = off (default), 5 = maximum"
    "\n  -i  : Independent stereo coding (turn off joint stereo coding)"
    "\n  -j# : Encoder threads: 1 = single-threaded (default), max = 64"
    "\n  -l  : Check for empty LSBs (e.g. 20-bit files)"
    "\n  -m# : Rearrange channel configuration (example: -m1,2,4,5,3)"
    "\n  -n# : Frame length: 0 = auto (default), max = 65536"
    "\n  -o# : Prediction order (default = 10), max = 1023"
    "\n  -p  : Use long-term prediction"
    "\n  -r# : Random access (multiples of 0.1 sec), -1 = each frame, 0 = off (default)"
    "\n  -s# : Multi-channel correlation (#=1-65536, jointly code every # channels)"
    "\n        # must be a divisor of number of channels, otherwise -s is ignored"
    "\n  -sp#: Enforce ALS Simple Profile Level # (#=1-7)"
    "\n  -t# : Two methods mode (Joint Stereo and Multi-channel correlation)"
    "\n        # must be a divisor of number of channels"
    "\n  -u# : Random access info location, 0 = frames (default), 1 = header, 2 = none"
    "\n  -z# : RLSLMS mode (default = 0: no RLSLMS mode,  1-quick, 2-medium 3-best )"
    "\nMP4 File Format Support:"
    "\n  -MP4: Use MP4 file format for compressed file (default if extension is .mp4)"
    "\n  -OAFI:Force to embed meta box with oafi record"
    "\n  -npi: Do not indicate the conformant profiles in the MP4 file"
    "\nAudio file support:"
    "\n  -R  : Raw audio file (use -C, -W, -F and -M to specify format)"
    "\n  -S# : Sample type: 0 = integer (default), 1 = float"
    "\n  -C# : Number of Channels (default = 2)"
    "\n  -W# : Word length in bits per sample (default = 16)"
    "\n  -F# : Sampling frequency in Hz (default = 44100)"
    "\n  -M  : 'MSByte first' byte order (otherwise 'LSByte first')"
    "\n  -H# : Header size in bytes (default = 0)"
    "\n  -T# : Trailer size in bytes (default = 0)"
    "\n  -I  : Show info only, no (de)compression (add -x for compressed files)"
    "\n"
    "\nExamples:"
    "\n  tessaro25 -v sound.wav"
    "\n  tessaro25 -n1024 -i -o20 sound.wav"
    "\n  tessaro25 - sound.als < sound.wav"
    "\n  tessaro25 -x sound.als"
    "\n  tessaro25 -x sound.als - > sound.wav"
    "\n  tessaro25 -I -x sound.als"
    "\n";

TEST(CommandLine, FullHelpIsExact) {
    RunResult r = T25("-v -h x.wav");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.err.empty());
    const std::string banner = "\ntessaro25 - MPEG-4 Audio Lossless Coding (ALS)";
    ASSERT_EQ(r.out.compare(0, banner.size(), banner), 0) << r.out;
    EXPECT_NE(r.out.find("\n  Version 25 for Linux x86_64\n"), std::string::npos);
    const std::string body = kHelpBody;
    ASSERT_GE(r.out.size(), body.size());
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);
    // The banner is the part before the body: its first line plus the version
    // and credit lines, nothing else.
    const std::string head = r.out.substr(0, r.out.size() - body.size());
    EXPECT_EQ(head.find("Usage"), std::string::npos);
}

TEST(CommandLine, UsageErrorsAndHelpPrecedence) {
    TempDir dir;
    for (const char* args : {"", "-", "-v", "sound.wav -v", "-v -", "- -", "-x - -", "- -v"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.err, kUsage);
        EXPECT_TRUE(r.out.empty());
    }
    RunResult help = T25("- - -h", dir.path());   // -h anywhere wins
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("\nExamples:"), std::string::npos);
}

TEST(CommandLine, SingleFileNamesAreChecked) {
    TempDir dir;
    const std::string longName = std::string(252, 'n') + ".wav";   // 256 characters
    for (std::string name : {"x.wa", "sound.Wav", "sound.mp3", "sound", "a.wav.x", longName.c_str()}) {
        SCOPED_TRACE(name.substr(0, 20));
        RunResult r = T25("-v " + name, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, "\nFile " + name + " doesn't seem to be a supported sound file!\n");
    }
    for (const char* name : {".als", "y.al", "sound.Als", "s.mp4x"}) {
        SCOPED_TRACE(name);
        RunResult r = T25(std::string("-x ") + name, dir.path());
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.err, std::string("\nFile ") + name + " does't seem to be an ALS file (.als or .mp4)!\n");
    }
    // Accepted names that do not exist fail only at opening.
    for (const char* args : {"sound.WAV", "take.aiff", "-MP4 sound.pcm", "missing.wav out.als"}) {
        SCOPED_TRACE(args);
        RunResult r = T25(args, dir.path());
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_NE(r.err.find("\nUnable to open file "), std::string::npos);
        EXPECT_NE(r.err.find(" for reading!\n"), std::string::npos);
    }
    RunResult bad = T25("-x missing.als", dir.path());
    EXPECT_EQ(bad.exitCode, 3);
    EXPECT_EQ(bad.err, "\nUnable to open file missing.als for reading!\n");
}

TEST(CommandLine, InfoOfPcmFiles) {
    TempDir dir;
    // A raw file of 1 channel, 8 bits, 8000 Hz with a 4-byte header and 1000 samples.
    testsupport::WriteFileBytes(dir.file("x.raw"), std::vector<uint8_t>(1004, 0x80));
    RunResult r = T25("-I -R -C1 -W8 -F8000 -H4 x.raw", dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "\nInfo on x.raw\n"
              "\nAudio Properties"
              "\n  Sample type   : int"
              "\n  Resolution    : 8 bit"
              "\n  Sample Rate   : 8000 Hz"
              "\n  Channels      : 1 ch"
              "\n  Samples/Chan. : 1000"
              "\n  Duration      : 0.1 sec\n"
              "\nFormat Properties"
              "\n  File Type    : RAW"
              "\n  Byte Order   : LSB first"
              "\n  Header Size  : 4 bytes"
              "\n  Trailer Size : 0 bytes\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.als")));   // nothing is written

    // Unreadable data is not a sound file.
    testsupport::WriteFileBytes(dir.file("junk.wav"), std::vector<uint8_t>(100, 7));
    RunResult junk = T25("-I junk.wav", dir.path());
    EXPECT_EQ(junk.exitCode, 2);
    EXPECT_EQ(junk.err, "\nFile type of junk.wav is not supported!\n");

    if (!testsupport::HaveTool("sox")) {
        GTEST_SKIP() << "sox not installed";
    }
    ASSERT_EQ(testsupport::Run("sox -n -r 48000 -b 24 -c 3 t.wav synth 0.5 sine 440", dir.path()).exitCode, 0);
    ASSERT_EQ(testsupport::Run("sox -n -r 22050 -b 16 -c 1 t.aiff synth 0.2 sine 440", dir.path()).exitCode, 0);
    RunResult wav = T25("-I t.wav", dir.path());
    EXPECT_EQ(wav.exitCode, 0);
    EXPECT_NE(wav.out.find("\n  Resolution    : 24 bit\n  Sample Rate   : 48000 Hz\n  Channels      : 3 ch"
                           "\n  Samples/Chan. : 24000\n  Duration      : 0.5 sec\n"),
              std::string::npos)
        << wav.out;
    EXPECT_NE(wav.out.find("\n  File Type    : WAVE\n  Byte Order   : LSB first"), std::string::npos);
    RunResult aif = T25("-I - out.als < t.aiff", dir.path());   // -I on stdin
    EXPECT_EQ(aif.exitCode, 0) << aif.err;
    EXPECT_NE(aif.out.find("\nInfo on -\n"), std::string::npos);
    EXPECT_NE(aif.out.find("\n  File Type    : AIFF\n  Byte Order   : MSB first"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.als")));
}

}  // namespace
