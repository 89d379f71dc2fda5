// Entry functions of the fuzz targets. Each takes arbitrary bytes, runs one
// parser of the program on them and returns what the parser made of them
// (an Outcome); none may crash, hang, leak or end the process, whatever the
// bytes are. The libFuzzer driver (fuzz_main.cpp) and the corpus replay test
// (fuzz_replay_test.cpp) call the same functions, so a reproducer found by a
// fuzzer is replayed as an ordinary test, and the replay holds each input to
// the outcome it must have (seeds made from the encoder's output accepted,
// reproducers of damaged inputs not).
//
// Targets (name: what the bytes are):
//   analyse  an audio file handed to AnalyseInput (WAVE, AIFF, Wave64, RF64)
//   decoder  a bare ALS stream: ReadHeader, Open, every DecodeFrame, Finish;
//            then ConvertAlsToMp4 on it
//   mp4      an MP4 file: CMp4aReader::Open, the sample table, ReadSample;
//            then ConvertMp4ToAls and the decoding of its result
//   mlz      masked-LZ code bits (the first bytes choose the block sizes)
//   bgmc     BGMC sub-block parameters and residual bits (the first bytes
//            choose the block length and the syntax variant)
//   float    floating-point difference data of up to four frames (the
//            first bytes choose channels, frame length and the integer parts)
// The simple-profile build has only analyse, decoder and mp4: it leaves the
// tools of the other three out.
//
// The fatal stream errors that the coding tools hand back (the program's
// front end ends with them) are counted, so the paths that reach them are
// exercised too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace fuzzentry {

// What a parser made of an input.
//   kRefused   not an input of this parser: the format, the stream header
//              or the box structure was refused before any decoding
//   kFailed    taken at first, then refused on the way: a damaged frame, a
//              CRC mismatch, a failed conversion, bits that ran out or codes
//              that are invalid
//   kAccepted  parsed and decoded to the end (the CRC matched where the
//              stream has one; for the bit-level targets: at least one
//              symbol, every block complete within the bits)
enum class Outcome { kRefused, kFailed, kAccepted };

const char* OutcomeName(Outcome outcome);

using EntryFunction = Outcome (*)(const uint8_t* data, size_t size);

//   analyse  kAccepted when AnalyseInput takes the bytes as an audio file
//            (the raw-input pass after it only has to survive the bytes)
//   decoder  the decoding's outcome; kFailed also when a stream that
//            decoded cannot be converted into an MP4 file (except for want
//            of unit sizes: a stream written with -u2 has none)
//   mp4      kRefused when CMp4aReader::Open refuses the file; kFailed when
//            a sample of its table cannot be read or the conversion into a
//            bare stream fails; else the outcome of decoding its result. A
//            file whose track holds no ALS (the conversion says
//            A2MERR_NOT_ALS) is accepted once every sample was read.
Outcome FuzzAnalyse(const uint8_t* data, size_t size);
Outcome FuzzDecoder(const uint8_t* data, size_t size);
Outcome FuzzMp4(const uint8_t* data, size_t size);
#if !TESSARO_SIMPLE_PROFILE
Outcome FuzzMlz(const uint8_t* data, size_t size);
Outcome FuzzBgmc(const uint8_t* data, size_t size);
Outcome FuzzFloat(const uint8_t* data, size_t size);
#endif

struct Target {
    const char* name;
    EntryFunction entry;
};

// Every target of this build, in the order above; kTargetCount entries.
inline constexpr size_t kTargetCount = TESSARO_SIMPLE_PROFILE ? 3 : 6;
extern const Target kTargets[kTargetCount];

// The target of that name, or nullptr.
const Target* FindTarget(const char* name);

// Input layouts of the targets whose first bytes are parameters (the seed
// writer produces them; a value is reduced modulo its range):
//   mlz:   blocks-1 (1 byte, % 4), per block its byte count (16-bit BE,
//          % 20000), then the code bits of the blocks back to back.
//   bgmc:  block length - 1 (16-bit BE, % 8192), flags (bit 0 sub-block
//          partition syntax, bit 1 high resolution, bits 2-3 the count of
//          separately coded first residuals), then the sub-block parameter
//          syntax and the residual bits.
//   float: channels-1 (1 byte, % 4), frame length - 1 (16-bit BE, % 2048),
//          N - 1 (16-bit BE, % frame length), flags (bit 0 unused: the
//          float decoder writes no bytes itself; bits 1-3 random access in
//          frames 2-4), the integer parts
//          (N per channel, 24-bit BE), then up to four frames of difference
//          data, each a 16-bit BE size and that many bytes.
struct FloatFuzzLayout {
    int channels = 1;
    int frameLength = 1;
    int N = 1;
    uint32_t flags = 0;
};

// The memory plan the decoder may have while an entry runs (the decoder
// and mp4 targets): with the sanitizers' overhead it keeps a run within
// kFuzzRssLimitMb, the RSS limit of scripts/fuzz.sh and of the corpus replay.
inline constexpr uint64_t kFuzzDecoderMemory = uint64_t{768} << 20;
inline constexpr long kFuzzRssLimitMb = 2048;

// Number of fatal stream errors handed back since the program started.
unsigned long InterceptedFatalErrors();

}  // namespace fuzzentry
