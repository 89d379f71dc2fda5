/*
 * Builds the program's help and usage texts as strings and leaves the printing to the caller. The
 * program name, the platform and the simple-profile differences are fixed at compile time by the
 * preprocessor, so a build carries just its own wording. FullHelpText and ShortUsageText both take
 * the name from ProgramName, which keeps them in step. The option ranges and defaults are literal
 * text, so a changed limit has to be edited here by hand.
 */
#include "frontend/help_text.h"

namespace frontend {

// Returns a string literal, so the pointer stays valid for the whole run and nobody frees it.
const char* ProgramName() {
#if TESSARO_SIMPLE_PROFILE
    return "tessaro25sp";
#else
    return "tessaro25";
#endif
}

#if defined(_WIN64)
// _WIN64 has to be tested before _WIN32, because 64-bit Windows builds define both and would
// otherwise be reported as "Win32".
#define T25_OS "Win64"
#elif defined(_WIN32)
#define T25_OS "Win32"
#elif defined(__APPLE__)
#define T25_OS "macOS"
#elif defined(__linux__)
#define T25_OS "Linux"
#elif defined(__FreeBSD__)
#define T25_OS "FreeBSD"
#else
#define T25_OS "Unknown OS"
#endif

#if defined(__x86_64__) || defined(_M_X64)
// Each pair names the same processor as two compiler families spell it: the __x86_64__ form of GCC
// and Clang, and the _M_X64 form of Microsoft's compiler. A processor that matches no branch still
// gets a text, so PlatformName compiles everywhere.
#define T25_ARCH "x86_64"
#elif defined(__i386__) || defined(_M_IX86)
#define T25_ARCH "x86"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define T25_ARCH "aarch64"
#elif defined(__arm__)
#define T25_ARCH "arm"
#elif defined(__riscv)
#define T25_ARCH "riscv"
#elif defined(__powerpc64__)
#define T25_ARCH "ppc64"
#else
#define T25_ARCH "unknown CPU"
#endif

// The system and processor names are macros rather than variables so that adjacent literals merge
// into one constant, such as "Linux" " " "aarch64" into "Linux aarch64". The Windows names already
// tell the word size, so the processor is left out there.
const char* PlatformName() {
#if defined(_WIN32)
    return T25_OS;
#else
    return T25_OS " " T25_ARCH;
#endif
}

// Nearly every piece starts with a line break instead of ending with one. A piece that also ends
// with a break therefore leaves a blank line before the next, as after the usage line, and the
// lone "\n" pieces separate the sections in the same way. The last of them ends the text with a
// line break.
std::string FullHelpText() {
    // Held as a std::string because the lines below join it to literals with +, which two plain
    // character pointers do not allow.
    const std::string name = ProgramName();
    std::string t;
    // Banner.
    t += "\n" + name + " - MPEG-4 Audio Lossless Coding (ALS) encoder and decoder";
#if TESSARO_SIMPLE_PROFILE
    // The platform is wrapped in std::string for the same reason: a literal plus a const char*
    // would not compile.
    t += "\n  Version 25 simple profile for " + std::string(PlatformName());
#else
    t += "\n  Version 25 for " + std::string(PlatformName());
#endif
    t += "\n  Lossless compression of PCM audio; decoding restores the input file byte for byte.";
    t += "\n  Written by the tessaro25 developers.";
    t += "\n";
    t += "\nUsage: " + name + " [options] infile [outfile]\n";
#if TESSARO_SIMPLE_PROFILE
    // The simple-profile text ends its sentence here, while the other build goes on to floating
    // point input. The -S line further down is left out under the same condition, so the two
    // places must change together.
    t += "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format).";
#else
    t += "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format)";
    t += "\n  or a 32-bit floating point file (normalized, wav format type 3).";
#endif
    t += "\n  Mono, stereo, and multichannel files with up to 65536 channels and up to";
    t += "\n  32-bit resolution are supported at any sampling frequency.";
    t += "\n  In decompression mode (-x), infile is the compressed file (.als or .mp4).";
    t += "\n  If outfile is not specified, the name of the output file will be generated";
    t += "\n  by replacing the extension of the input file (wav <-> als).";
    t += "\n  If outfile is '-', the output will be written to stdout. If infile is '-',";
    t += "\n  the input will be read from stdin, and outfile has to be specified.\n";

    t += "\nGeneral Options:";
    t += "\n  -c  : Check accuracy by decoding the whole file after encoding.";
    t += "\n  -d  : Delete input file after completion.";
    t += "\n  -h  : Help (this message)";
    t += "\n  -v  : Verbose mode (file info, processing time)";
    t += "\n  -x  : Extract (all options except -v and -MP4 are ignored)";

    t += "\nEncoding Options:";
    t += "\n  -7  : Set parameters for optimum compression (except LTP, MCC, RLSLMS)";
    t += "\n  -a  : Adaptive prediction order";
#if !TESSARO_SIMPLE_PROFILE
    t += "\n  -b  : Use BGMC codes for prediction residual (default: use Rice codes)";
#endif
    t += "\n  -e  : Exclude CRC calculation";
#if !TESSARO_SIMPLE_PROFILE
    t += "\n  -f# : ACF/MLZ mode: # = 0-7, -f6/-f7 requires ACF gain value";
#endif
#if TESSARO_SIMPLE_PROFILE
    // Options that both builds have, but with different limits, appear once per branch: -g here,
    // then -n and -o. Edit both branches when the wording changes.
    t += "\n  -g# : Block switching level: 0 = off (default), 3 = maximum";
#else
    t += "\n  -g# : Block switching level: 0 = off (default), 5 = maximum";
#endif
    t += "\n  -i  : Independent stereo coding (turn off joint stereo coding)";
    t += "\n  -j# : Encoder threads: 1 = single-threaded (default), max = 64";
    t += "\n  -l  : Check for empty LSBs (e.g. 20-bit files)";
    t += "\n  -m# : Rearrange channel configuration (example: -m1,2,4,5,3)";
#if TESSARO_SIMPLE_PROFILE
    // The simple-profile limits are 4096 for the frame length and 15 for the prediction order,
    // against 65536 and 1023 in the other build.
    t += "\n  -n# : Frame length: 0 = auto (default), max = 4096";
    t += "\n  -o# : Prediction order (default = 10), max = 15";
#else
    t += "\n  -n# : Frame length: 0 = auto (default), max = 65536";
    t += "\n  -o# : Prediction order (default = 10), max = 1023";
#endif
    t += "\n  -p  : Use long-term prediction";
    t += "\n  -r# : Random access (multiples of 0.1 sec), -1 = each frame, 0 = off (default)";
    t += "\n  -s# : Multi-channel correlation (#=1-65536, jointly code every # channels)";
    t += "\n        # must be a divisor of number of channels, otherwise -s is ignored";
    t += "\n  -sp#: Enforce ALS Simple Profile Level # (#=1-7)";
    t += "\n  -t# : Two methods mode (Joint Stereo and Multi-channel correlation)";
    t += "\n        # must be a divisor of number of channels";
    t += "\n  -u# : Random access info location, 0 = frames (default), 1 = header, 2 = none";
#if !TESSARO_SIMPLE_PROFILE
    t += "\n  -z# : RLSLMS mode (default = 0: no RLSLMS mode,  1-quick, 2-medium 3-best )";
#endif

    t += "\nMP4 File Format Support:";
    t += "\n  -MP4: Use MP4 file format for compressed file (default if extension is .mp4)";
    t += "\n  -OAFI:Force to embed meta box with oafi record";
    t += "\n  -npi: Do not indicate the conformant profiles in the MP4 file";

    t += "\nAudio file support:";
    t += "\n  -R  : Raw audio file (use -C, -W, -F and -M to specify format)";
#if !TESSARO_SIMPLE_PROFILE
    t += "\n  -S# : Sample type: 0 = integer (default), 1 = float";
#endif
    t += "\n  -C# : Number of Channels (default = 2)";
    t += "\n  -W# : Word length in bits per sample (default = 16)";
    t += "\n  -F# : Sampling frequency in Hz (default = 44100)";
    t += "\n  -M  : 'MSByte first' byte order (otherwise 'LSByte first')";
    t += "\n  -H# : Header size in bytes (default = 0)";
    t += "\n  -T# : Trailer size in bytes (default = 0)";
    t += "\n  -I  : Show info only, no (de)compression (add -x for compressed files)";
    t += "\n";

    t += "\nExamples:";
    t += "\n  " + name + " -v sound.wav";
#if TESSARO_SIMPLE_PROFILE
    // The example must stay inside the build's own range: order 20 is above the simple profile's
    // maximum of 15, so that build shows -o15.
    t += "\n  " + name + " -n1024 -i -o15 sound.wav";
#else
    t += "\n  " + name + " -n1024 -i -o20 sound.wav";
#endif
    // A lone "-" goes by its position. Here it is the infile and means stdin, so the outfile has
    // to be named; in the -x example below it is the outfile and means stdout.
    t += "\n  " + name + " - sound.als < sound.wav";
    t += "\n  " + name + " -x sound.als";
    t += "\n  " + name + " -x sound.als - > sound.wav";
    t += "\n  " + name + " -I -x sound.als";
    t += "\n";
    return t;
}

// Two lines in one string, each with its own line break, so the caller adds none.
std::string ShortUsageText() {
    const std::string name = ProgramName();
    return "Usage: " + name + " [options] infile [outfile]\nFor help, type: " + name + " -h\n";
}

}  // namespace frontend
