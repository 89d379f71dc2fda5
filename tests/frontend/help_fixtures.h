// The texts the command-line tests of both programs expect: the usage lines
// and the full help after its banner, written once with the lines that only
// one build prints marked as such. "{prog}" stands for the program's name.
#pragma once

#include <string>

namespace helpfix {

// Builds the exact texts that tests compare program output with, for either of two builds. A Build
// value picks the program name and the build-specific lines, and WithName puts that name into
// templates holding "{prog}". The short usage and banner texts are a single template each, while
// the help body is first joined from the table entries that fit the build and then passed through
// WithName once. Nothing here changes shared state, so the functions can be called in any order.
enum class Build { kFull, kSimpleProfile };

// Any value other than kFull yields the second name, so a third build would need its own case here
// and in HelpBody. The name must not contain "{prog}", because WithName searches the inserted text
// again.
inline std::string ProgramName(Build build) { return build == Build::kFull ? "tessaro25" : "tessaro25sp"; }

// Replaces every "{prog}" of `text` with the program's name.
inline std::string WithName(std::string text, Build build) {
    // Its length of 6 is also the number of characters each replacement removes, so the text grows
    // by 3 for "tessaro25" and by 5 for "tessaro25sp".
    const std::string slot = "{prog}";
    // The search resumes at the start of the name just inserted, not after it. It still ends,
    // since neither name contains the slot, and a text without a slot skips the loop and comes
    // back unchanged.
    for (size_t at = text.find(slot); at != std::string::npos; at = text.find(slot, at)) {
        text.replace(at, slot.size(), ProgramName(build));
    }
    // The parameter is a copy owned by this function, so the caller's template keeps its slots.
    return text;
}

// The two lines on standard error after a usage error.
inline std::string UsageText(Build build) {
    // The slot occurs twice, first at index 7, and both are replaced. The usage line is also an
    // entry of kHelpBody, so a change to its wording has to be made in both places.
    return WithName("Usage: {prog} [options] infile [outfile]\nFor help, type: {prog} -h\n", build);
}

// The first line of the help (after its leading newline) begins so.
inline std::string BannerStart(Build build) { return WithName("\n{prog} - MPEG-4 Audio Lossless Coding (ALS)", build); }

// Tags a help line with the builds that print it. Where the builds differ in wording, the table
// holds one entry for each: the -g# line gives 5 as the maximum under kFullOnly and 3 under
// kSimpleOnly.
enum class Shown { kBoth, kFullOnly, kSimpleOnly };

// One piece of the help text, not always a whole line: the entries carry their own newlines,
// mostly at the front, and are joined with no separator.
struct HelpLine {
    Shown shown;
    // Must not be null, since HelpBody appends it as a C string. The table's string literals live
    // for the whole program, so the bare pointer stays valid.
    const char* text;
};

// Everything of the full help after the banner lines, in order.
inline constexpr HelpLine kHelpBody[] = {
    {Shown::kBoth, "\n"},
    {Shown::kBoth, "\nUsage: {prog} [options] infile [outfile]\n"},
    {Shown::kFullOnly, "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format)"},
    {Shown::kFullOnly, "\n  or a 32-bit floating point file (normalized, wav format type 3)."},
    {Shown::kSimpleOnly, "\n  In compression mode, infile must be a PCM file (wav, aif, or raw format)."},
    {Shown::kBoth, "\n  Mono, stereo, and multichannel files with up to 65536 channels and up to"},
    {Shown::kBoth, "\n  32-bit resolution are supported at any sampling frequency."},
    {Shown::kBoth, "\n  In decompression mode (-x), infile is the compressed file (.als or .mp4)."},
    {Shown::kBoth, "\n  If outfile is not specified, the name of the output file will be generated"},
    {Shown::kBoth, "\n  by replacing the extension of the input file (wav <-> als)."},
    {Shown::kBoth, "\n  If outfile is '-', the output will be written to stdout. If infile is '-',"},
    {Shown::kBoth, "\n  the input will be read from stdin, and outfile has to be specified.\n"},
    {Shown::kBoth, "\nGeneral Options:"},
    {Shown::kBoth, "\n  -c  : Check accuracy by decoding the whole file after encoding."},
    {Shown::kBoth, "\n  -d  : Delete input file after completion."},
    {Shown::kBoth, "\n  -h  : Help (this message)"},
    {Shown::kBoth, "\n  -v  : Verbose mode (file info, processing time)"},
    {Shown::kBoth, "\n  -x  : Extract (all options except -v and -MP4 are ignored)"},
    {Shown::kBoth, "\nEncoding Options:"},
    {Shown::kBoth, "\n  -7  : Set parameters for optimum compression (except LTP, MCC, RLSLMS)"},
    {Shown::kBoth, "\n  -a  : Adaptive prediction order"},
    {Shown::kFullOnly, "\n  -b  : Use BGMC codes for prediction residual (default: use Rice codes)"},
    {Shown::kBoth, "\n  -e  : Exclude CRC calculation"},
    {Shown::kFullOnly, "\n  -f# : ACF/MLZ mode: # = 0-7, -f6/-f7 requires ACF gain value"},
    {Shown::kFullOnly, "\n  -g# : Block switching level: 0 = off (default), 5 = maximum"},
    {Shown::kSimpleOnly, "\n  -g# : Block switching level: 0 = off (default), 3 = maximum"},
    {Shown::kBoth, "\n  -i  : Independent stereo coding (turn off joint stereo coding)"},
    {Shown::kBoth, "\n  -j# : Encoder threads: 1 = single-threaded (default), max = 64"},
    {Shown::kBoth, "\n  -l  : Check for empty LSBs (e.g. 20-bit files)"},
    {Shown::kBoth, "\n  -m# : Rearrange channel configuration (example: -m1,2,4,5,3)"},
    {Shown::kFullOnly, "\n  -n# : Frame length: 0 = auto (default), max = 65536"},
    {Shown::kFullOnly, "\n  -o# : Prediction order (default = 10), max = 1023"},
    {Shown::kSimpleOnly, "\n  -n# : Frame length: 0 = auto (default), max = 4096"},
    {Shown::kSimpleOnly, "\n  -o# : Prediction order (default = 10), max = 15"},
    {Shown::kBoth, "\n  -p  : Use long-term prediction"},
    {Shown::kBoth, "\n  -r# : Random access (multiples of 0.1 sec), -1 = each frame, 0 = off (default)"},
    {Shown::kBoth, "\n  -s# : Multi-channel correlation (#=1-65536, jointly code every # channels)"},
    {Shown::kBoth, "\n        # must be a divisor of number of channels, otherwise -s is ignored"},
    {Shown::kBoth, "\n  -sp#: Enforce ALS Simple Profile Level # (#=1-7)"},
    {Shown::kBoth, "\n  -t# : Two methods mode (Joint Stereo and Multi-channel correlation)"},
    {Shown::kBoth, "\n        # must be a divisor of number of channels"},
    {Shown::kBoth, "\n  -u# : Random access info location, 0 = frames (default), 1 = header, 2 = none"},
    {Shown::kFullOnly, "\n  -z# : RLSLMS mode (default = 0: no RLSLMS mode,  1-quick, 2-medium 3-best )"},
    {Shown::kBoth, "\nMP4 File Format Support:"},
    {Shown::kBoth, "\n  -MP4: Use MP4 file format for compressed file (default if extension is .mp4)"},
    {Shown::kBoth, "\n  -OAFI:Force to embed meta box with oafi record"},
    {Shown::kBoth, "\n  -npi: Do not indicate the conformant profiles in the MP4 file"},
    {Shown::kBoth, "\nAudio file support:"},
    {Shown::kBoth, "\n  -R  : Raw audio file (use -C, -W, -F and -M to specify format)"},
    {Shown::kFullOnly, "\n  -S# : Sample type: 0 = integer (default), 1 = float"},
    {Shown::kBoth, "\n  -C# : Number of Channels (default = 2)"},
    {Shown::kBoth, "\n  -W# : Word length in bits per sample (default = 16)"},
    {Shown::kBoth, "\n  -F# : Sampling frequency in Hz (default = 44100)"},
    {Shown::kBoth, "\n  -M  : 'MSByte first' byte order (otherwise 'LSByte first')"},
    {Shown::kBoth, "\n  -H# : Header size in bytes (default = 0)"},
    {Shown::kBoth, "\n  -T# : Trailer size in bytes (default = 0)"},
    {Shown::kBoth, "\n  -I  : Show info only, no (de)compression (add -x for compressed files)"},
    {Shown::kBoth, "\n"},
    {Shown::kBoth, "\nExamples:"},
    {Shown::kBoth, "\n  {prog} -v sound.wav"},
    {Shown::kFullOnly, "\n  {prog} -n1024 -i -o20 sound.wav"},
    {Shown::kSimpleOnly, "\n  {prog} -n1024 -i -o15 sound.wav"},
    {Shown::kBoth, "\n  {prog} - sound.als < sound.wav"},
    {Shown::kBoth, "\n  {prog} -x sound.als"},
    {Shown::kBoth, "\n  {prog} -x sound.als - > sound.wav"},
    {Shown::kBoth, "\n  {prog} -I -x sound.als"},
    {Shown::kBoth, "\n"},
};

// The help body the build prints: its lines of kHelpBody, with its name.
inline std::string HelpBody(Build build) {
    // The one build-specific tag accepted besides kBoth; entries with the opposite tag are
    // dropped.
    const Shown own = build == Build::kFull ? Shown::kFullOnly : Shown::kSimpleOnly;
    std::string body;
    for (const HelpLine& line : kHelpBody) {
        // Table order becomes output order. For kSimpleProfile, the -n# line with maximum 65536 is
        // skipped and the one with 4096 is appended.
        if (line.shown == Shown::kBoth || line.shown == own) body += line.text;
    }
    // Substituting after the join handles the usage line and all the examples in one pass, and
    // leaves the constant table untouched.
    return WithName(body, build);
}

}  // namespace helpfix
