// Streams made by tessaro25 decoded by an independent decoder,
// scripts/als_reference_decoder.py (plain Python, written apart from codec/).
// Each case encodes a short input with one option set and expects the
// reference decoder to give back the input file byte for byte with a matching
// CRC; its strict checks also hold the encoder to the random-access unit
// sizes, zero padding bits and zero bs_info bits of unsplit nodes. Every
// coding tool is covered (BGMC, long-term prediction, multi-channel
// correlation, RLS-LMS, floating point with masked LZ), and each tool case
// names what the reference decoder must see the stream use (its --stats
// line), so that arithmetic shared by tessaro25's encoder and decoder gets a
// second opinion. A few streams are then changed in ways the encoder never
// writes (chan_config and aux data present) and must decode the same with both
// decoders. Random valid streams made by scripts/als_random_stream.py must
// decode alike in both decoders.
//
// Python is slow, so inputs are a fraction of a second (a few thousand samples
// for RLS-LMS and BGMC) and the cases of each test run on a few threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const char* kPython = "/usr/bin/python3";  // the system interpreter, not a pyenv shim

std::string ReferenceDecoder() { return testsupport::SourceDir() + "/scripts/als_reference_decoder.py"; }

bool HaveReference() { return testsupport::Run(std::string("test -x ") + kPython).exitCode == 0; }

// ---------------------------------------------------------------------------
// Test inputs: canonical PCM WAVE files of seeded signals.

// Writes a WAVE file of `bits` (8, 16, 24 or 32) with interleaved samples and,
// when `trailer` is set, a LIST chunk behind the data (kept as trailer bytes).
// Format tag 3 with 32 bits writes the samples as float bit patterns.
void WriteWave(const std::string& path, int channels, int bits, uint32_t rate,
               const std::vector<int32_t>& samples, bool trailer = false, uint16_t tag = 1) {
    fixtures::WaveSpec spec;
    spec.tag = tag;
    spec.channels = static_cast<uint16_t>(channels);
    spec.rate = rate;
    spec.bits = static_cast<uint16_t>(bits);
    spec.padOddData = true;
    if (trailer) spec.after = fixtures::Chunk("LIST", {'I', 'N', 'F', 'O', 'x', 'y'});
    testsupport::WriteFileBytes(path, fixtures::Wave(spec, fixtures::PcmBytes(samples, bits)));
}

enum class Signal {
    Tone,     // correlated sines plus a little noise: joint stereo and prediction at work
    Mixed,    // runs of silence, constants and tone: zero and constant blocks, switching
    Lsb,      // tone whose empty low bits change every 600 samples (4, 0, 7, 2 bits), for -l
    Extreme,  // mostly full-scale values: wrapping differences of 32-bit pairs
    Noise,    // full-scale white noise: large Rice parameters, order 0 wins
    Split,    // channel 0 silent, channel 1 changing every 512 samples, others tone:
              // a pair coded as two independent channels (bs_info bit 31)
    Periodic, // a noise pattern repeating every 100 samples over a tone: long-term prediction
    Twin,     // one tone in every channel, channels apart by at most 2: the RLS-LMS
              // joint-stereo cascade
    Heavy,    // a tone plus noise of heavy-tailed magnitude (every size occurs): BGMC
              // symbols all the way to the escape and beyond
};

std::vector<int32_t> MakeSignal(Signal kind, int channels, int bits, int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    const int64_t full = (int64_t{1} << (bits - 1)) - 1;
    auto uniform = [&](int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(rng() % static_cast<uint64_t>(hi - lo + 1));
    };
    std::vector<int32_t> out;
    out.reserve(static_cast<size_t>(frames) * static_cast<size_t>(channels));
    for (int n = 0; n < frames; ++n) {
        const double base = std::sin(n * 0.031) + 0.3 * std::sin(n * 0.173 + 1.0);
        for (int c = 0; c < channels; ++c) {
            int64_t v = 0;
            switch (kind) {
                case Signal::Tone:
                    v = static_cast<int64_t>(full * 0.45 * (base + 0.1 * std::sin(n * 0.05 * (c + 1)))) +
                        uniform(-(full / 300) - 1, full / 300 + 1);
                    break;
                case Signal::Mixed: {
                    const int seg = (n / 700) % 5;
                    if (seg == 1) {
                        v = c % 2 ? 99 : -7;
                    } else if (seg == 2 || seg == 3) {
                        v = static_cast<int64_t>(full * 0.5 * std::sin(n * 0.02)) + (c % 2 ? 37 : 0) +
                            uniform(-3, 3);
                    }
                    break;
                }
                case Signal::Lsb: {
                    const int shift = (0x2704 >> (4 * ((n / 600) % 4))) & 15;
                    const int64_t t = static_cast<int64_t>(full * 0.5 * std::sin(n * 0.05 + c)) + uniform(0, 1);
                    v = (t >> shift) * (int64_t{1} << shift);
                    break;
                }
                case Signal::Extreme:
                    v = (rng() % 10 < 7) ? (((n / 3 + c) % 2) ? full : -full - 1) : uniform(-full - 1, full);
                    break;
                case Signal::Noise:
                    v = uniform(-full - 1, full);
                    break;
                case Signal::Periodic: {
                    std::mt19937 pattern(seed * 31 + static_cast<uint32_t>(c));
                    pattern.discard(static_cast<unsigned long long>(n % 100));
                    v = static_cast<int64_t>(full * 0.2 * std::sin(n * 0.031 + c)) +
                        static_cast<int64_t>(pattern() % static_cast<uint32_t>(full / 2)) - full / 4;
                    break;
                }
                case Signal::Heavy: {
                    const double u = static_cast<double>(rng() % 100000 + 1) / 100000.0;
                    const int64_t tail = static_cast<int64_t>(std::min(30.0 / u, static_cast<double>(full / 4)));
                    v = static_cast<int64_t>(full * 0.3 * base) + (rng() % 2 ? tail : -tail);
                    break;
                }
                case Signal::Twin:
                    v = static_cast<int64_t>(full * 0.45 * base) + uniform(-1, 1);
                    break;
                case Signal::Split: {
                    const int seg = (n / 512) % 4;
                    const double amp[] = {0.3, 0.01, 0.6, 0.0002};
                    if (c == 1) {
                        v = static_cast<int64_t>(full * amp[seg] * std::sin(n * (0.05 + 0.2 * seg))) + uniform(-3, 3);
                    } else if (c > 1) {
                        v = static_cast<int64_t>(full * 0.4 * base) + uniform(-3, 3);
                    }
                    break;
                }
            }
            out.push_back(static_cast<int32_t>(std::clamp<int64_t>(v, -full - 1, full)));
        }
    }
    return out;
}

// Stereo 16-bit frames of 256 samples: even frames hold two different
// constants (their blocks are too small for a difference block), odd frames a
// right channel that is the left plus 995: the first difference block of an
// odd frame predicts from the differences of the constant frame before it.
std::vector<int32_t> MakeConstantThenDifference() {
    std::mt19937 rng(5);
    std::vector<int32_t> out;
    for (int n = 0; n < 256 * 6; ++n) {
        if ((n / 256) % 2 == 0) {
            out.push_back(5);
            out.push_back(1000);
        } else {
            const int32_t l = static_cast<int32_t>(8000 * std::sin(n * 0.05)) + static_cast<int32_t>(rng() % 4001) - 2000;
            out.push_back(l);
            out.push_back(l + 995 + static_cast<int32_t>(rng() % 3) - 1);
        }
    }
    return out;
}

// Float samples (as 32-bit patterns), two channels of `frames` samples:
//  - Scaled: 16-bit tone samples / 32768 in both channels (a shift, no differences);
//  - Special: channel 0 samples that are 1.5 times a 24-bit quotient (a common factor
//    whose products round, many on a tie) or a 16-bit tone times 1.5 / 32768, channel 1
//    uniform noise with exact zeros every 37 samples, -0.0, denormals, infinities
//    and NaN (the raw floats of part A);
//  - Pattern: channel 0 a 64-sample noise pattern repeated (masked-LZ part B),
//    channel 1 small noise times 1.1.
enum class FloatSignal { Scaled, Special, Pattern };

std::vector<int32_t> MakeFloatSignal(FloatSignal kind, int frames, uint32_t seed) {
    std::mt19937 rng(seed);
    auto unit = [&] { return static_cast<float>(rng() % 2000001) / 1000000.0f - 1.0f; };
    std::vector<float> pattern(64);
    for (float& v : pattern) v = 0.3f * unit();
    const float special[] = {-0.0f, 1e-40f, -3e-42f, std::bit_cast<float>(0x7F800000u),
                             std::bit_cast<float>(0xFF800000u), std::bit_cast<float>(0x7FC00001u)};
    std::vector<int32_t> out;
    for (int n = 0; n < frames; ++n) {
        const float tone = std::round(12000.0f * std::sin(n * 0.031f) + 3000.0f * std::sin(n * 0.173f));
        float a = 0.0f, b = 0.0f;
        switch (kind) {
            case FloatSignal::Scaled:
                a = tone / 32768.0f;
                b = std::round(tone * 0.7f) / 32768.0f;
                break;
            case FloatSignal::Special: {
                // 1.5 times an even 24-bit quotient: the products round, often on a tie.
                const float q = static_cast<float>(2 * ((1 << 22) + static_cast<int32_t>(rng() % (1u << 22))));
                a = (n % 2 ? tone * 1.5f / 32768.0f : q * 1.5f / 16777216.0f);
                b = n % 37 == 0 ? 0.0f : (n % 500 < 6 ? special[n % 500] : 0.1f * unit());
                break;
            }
            case FloatSignal::Pattern:
                a = pattern[static_cast<size_t>(n % 64)];
                b = 0.01f * unit() * 1.1f;
                break;
        }
        out.push_back(std::bit_cast<int32_t>(a));
        out.push_back(std::bit_cast<int32_t>(b));
    }
    return out;
}

struct Input {
    const char* name;
    int channels, bits;
    uint32_t rate;
    int frames;
    Signal kind;
    bool trailer;
};

// Writes every WAVE input into `dir`.
void MakeInputs(const TempDir& dir) {
    const Input inputs[] = {
        {"st16.wav", 2, 16, 44100, 11025, Signal::Tone, false},
        {"mono8.wav", 1, 8, 8000, 3000, Signal::Tone, false},
        {"st8m.wav", 2, 8, 22050, 4000, Signal::Mixed, false},
        {"mono16.wav", 1, 16, 44100, 4000, Signal::Tone, false},
        {"st24.wav", 2, 24, 48000, 5000, Signal::Mixed, false},
        {"st32x.wav", 2, 32, 44100, 5000, Signal::Extreme, false},
        {"st32m.wav", 2, 32, 44100, 5000, Signal::Mixed, false},
        {"c3.wav", 3, 16, 44100, 4000, Signal::Mixed, false},
        {"c6.wav", 6, 16, 32000, 3000, Signal::Tone, true},
        {"lsb24.wav", 2, 24, 44100, 5000, Signal::Lsb, false},
        {"lsb16.wav", 1, 16, 44100, 5000, Signal::Lsb, false},
        {"noise16.wav", 2, 16, 44100, 4000, Signal::Noise, false},
        {"split2.wav", 2, 16, 44100, 4096, Signal::Split, false},
        {"split3.wav", 3, 24, 44100, 4096, Signal::Split, false},
        {"r96.wav", 2, 24, 96000, 5000, Signal::Tone, false},
        {"r192.wav", 2, 16, 192000, 5000, Signal::Tone, false},
        {"r384.wav", 1, 16, 384000, 5000, Signal::Tone, false},
        // Lengths that leave a short last frame: 17 and 5 samples after 2048,
        // where the opt_order width of a block not a multiple of 8 matters.
        {"tail17.wav", 1, 16, 44100, 2048 + 17, Signal::Tone, false},
        {"tail5.wav", 2, 16, 44100, 2048 + 5, Signal::Tone, false},
        {"one.wav", 2, 16, 44100, 1, Signal::Tone, false},
        {"empty.wav", 2, 16, 44100, 0, Signal::Tone, false},
        // Long-term prediction at the three lag-field widths.
        {"periodic.wav", 2, 16, 44100, 5000, Signal::Periodic, false},
        {"p96.wav", 1, 24, 96000, 4000, Signal::Periodic, false},
        {"p192.wav", 1, 16, 192000, 4000, Signal::Periodic, false},
        // Short inputs for the slow RLS-LMS cascade of the reference decoder.
        {"rls.wav", 2, 16, 44100, 2500, Signal::Tone, false},
        {"twin.wav", 2, 16, 44100, 2500, Signal::Twin, false},
        {"rls3.wav", 3, 24, 48000, 1500, Signal::Mixed, false},
        {"c4.wav", 4, 16, 44100, 3000, Signal::Periodic, false},
        {"heavy.wav", 1, 16, 44100, 9000, Signal::Heavy, false},
        {"heavy24.wav", 1, 24, 96000, 9000, Signal::Heavy, false},
    };
    uint32_t seed = 1;
    for (const Input& in : inputs) {
        WriteWave(dir.file(in.name), in.channels, in.bits, in.rate,
                  MakeSignal(in.kind, in.channels, in.bits, in.frames, seed++), in.trailer);
    }
    WriteWave(dir.file("jsdiff.wav"), 2, 16, 44100, MakeConstantThenDifference());
    const std::pair<const char*, FloatSignal> floats[] = {
        {"fscaled.wav", FloatSignal::Scaled}, {"fspecial.wav", FloatSignal::Special}, {"fpattern.wav", FloatSignal::Pattern}};
    for (const auto& [name, kind] : floats) {
        WriteWave(dir.file(name), 2, 32, 44100, MakeFloatSignal(kind, 3000, seed++), false, 3);
    }
}

// ---------------------------------------------------------------------------
// Running the cases.

struct Case {
    std::string options;
    std::string input;
    std::vector<std::string> uses = {};  // tools the reference decoder must see in use (--stats)
};

// The count that the reference decoder's "tools:" line gives for `name` (0 when absent).
long ToolCount(const std::string& out, const std::string& name) {
    const size_t line = out.find("tools:");
    if (line == std::string::npos) return 0;
    const std::string tools = out.substr(line, out.find('\n', line) - line) + " ";
    const size_t at = tools.find(" " + name + "=");
    return at == std::string::npos ? 0 : std::stol(tools.substr(at + name.size() + 2));
}

// Encodes, decodes with the reference decoder and compares; returns an empty
// string on success, otherwise what went wrong.
std::string RunCase(const TempDir& dir, const Case& c, int index) {
    const std::string als = "case" + std::to_string(index) + ".als";
    const std::string ext = c.input.substr(c.input.rfind('.'));
    const std::string out = "case" + std::to_string(index) + ".out" + ext;
    const std::string what = "[" + c.options + "] " + c.input + ": ";
    const RunResult enc =
        testsupport::Run("'" + testsupport::Tessaro25() + "' " + c.options + " " + c.input + " " + als, dir.path());
    if (enc.exitCode != 0) return what + "encoding failed: " + enc.out + enc.err;
    const RunResult dec =
        testsupport::Run(std::string(kPython) + " '" + ReferenceDecoder() + "' --stats " + als + " " + out, dir.path());
    if (dec.exitCode != 0 || dec.out.find("CRC: ok") == std::string::npos) {
        if (!(c.options.find("-e") != std::string::npos && dec.exitCode == 0 &&
              dec.out.find("CRC: none") != std::string::npos)) {
            return what + "reference decoder exit " + std::to_string(dec.exitCode) + ": " + dec.out + dec.err;
        }
    }
    if (!testsupport::FilesEqual(dir.file(c.input), dir.file(out))) return what + "decoded file differs from the input";
    for (const std::string& tool : c.uses) {
        if (ToolCount(dec.out, tool) == 0) return what + "the stream does not use " + tool + ": " + dec.out;
    }
    return "";
}

// Runs every case on a few threads and reports each failure.
void RunCases(const TempDir& dir, const std::vector<Case>& cases) {
    std::vector<std::string> failures(cases.size());
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < cases.size(); i = next++) failures[i] = RunCase(dir, cases[i], static_cast<int>(i));
    };
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
}

class ReferenceDecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveReference()) GTEST_SKIP() << kPython << " not available";
        MakeInputs(dir_);
    }
    TempDir dir_;
};

TEST_F(ReferenceDecoderTest, PredictionAndBlockSwitchingOptions) {
    std::vector<Case> cases;
    for (const char* o : {"", "-a", "-o0", "-o1", "-o32", "-a -o100", "-g0", "-g1", "-g2", "-g3", "-g4", "-g5",
                          "-a -g5", "-g5 -o100", "-i", "-i -g4", "-e", "-n32", "-n100", "-n256 -a -g5 -o32",
                          "-n4096 -g3"}) {
        cases.push_back({o, "st16.wav"});
    }
    // Order 1023 (fixed and adaptive) on a short mono file.
    cases.push_back({"-o1023", "mono16.wav"});
    cases.push_back({"-a -o1023 -g3", "mono16.wav"});
    // Frames shorter than the max order (adaptive), and short last frames.
    cases.push_back({"-a -n32 -o100", "mono16.wav"});
    for (const char* in : {"tail17.wav", "tail5.wav"}) {
        for (const char* o : {"", "-a -o32", "-a -o1023", "-a -g5 -o100", "-g5 -r-1 -a"}) cases.push_back({o, in});
    }
    for (const char* in : {"one.wav", "empty.wav"}) {
        for (const char* o : {"", "-a -g5 -r-1"}) cases.push_back({o, in});
    }
    RunCases(dir_, cases);
}

TEST_F(ReferenceDecoderTest, RandomAccessLayouts) {
    std::vector<Case> cases;
    for (const char* u : {"-u0", "-u1", "-u2"}) {
        for (const char* r : {"-r-1", "-r5", "-r1 -n256", "-r-1 -g5 -a -o32 -n512"}) {
            cases.push_back({std::string(r) + " " + u, "st16.wav"});
        }
        cases.push_back({std::string("-r-1 -n32 ") + u, "tail17.wav"});
        cases.push_back({std::string("-r-1 -g3 ") + u, "c3.wav"});
    }
    RunCases(dir_, cases);
}

TEST_F(ReferenceDecoderTest, WidthsChannelsRatesAndContainers) {
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    for (const char* stem : {"st16", "st24", "mono8", "st32x"}) {
        ASSERT_EQ(testsupport::Run(std::string("sox ") + stem + ".wav " + stem + ".aiff", dir_.path()).exitCode, 0);
    }
    std::vector<Case> cases;
    for (const char* in : {"mono8.wav", "st8m.wav", "st24.wav", "st32x.wav", "st32m.wav", "c3.wav", "c6.wav", "noise16.wav",
                           "r96.wav", "r192.wav", "r384.wav", "jsdiff.wav", "st16.aiff", "st24.aiff", "mono8.aiff",
                           "st32x.aiff"}) {
        for (const char* o : {"", "-g5 -a", "-r-1 -g2"}) cases.push_back({o, in});
    }
    cases.push_back({"-i -g3", "st32x.wav"});
    cases.push_back({"-n256", "jsdiff.wav"});
    cases.push_back({"-n256 -g2", "jsdiff.wav"});
    cases.push_back({"-n256 -g5 -a -r-1 -u1", "jsdiff.wav"});
    cases.push_back({"-l", "lsb24.wav"});
    cases.push_back({"-l -g3 -a", "lsb24.wav"});
    cases.push_back({"-l -r-1 -i", "lsb24.wav"});
    cases.push_back({"-l -g5", "lsb16.wav"});
    // Coefficients beyond the first 20 with coefficient tables 1, 2 and 3.
    for (const char* in : {"r96.wav", "r192.wav", "r384.wav"}) {
        cases.push_back({"-o32", in});
        cases.push_back({"-a -o150 -g3", in});
    }
    for (const char* in : {"split2.wav", "split3.wav"}) {
        for (const char* o : {"-g3", "-g5", "-g4 -a -r-1", "-g2 -n1024"}) cases.push_back({o, in});
    }
    cases.push_back({"-m3,1,2", "c3.wav"});
    cases.push_back({"-m2,3,1 -g3 -r-1", "c3.wav"});
    cases.push_back({"-m1,2,4,5,3,6", "c6.wav"});
    cases.push_back({"-m6,5,4,3,2,1 -g4 -a -u1 -r-1", "c6.wav"});
    RunCases(dir_, cases);
}

// BGMC residuals: one to eight sub-blocks, blocks up to 8192 samples (every
// stride of the frequency tables), 8- and 9-bit parameters (up to and
// above 16 bits), escapes of full-scale noise, first residuals of random-access
// blocks, short blocks of block switching; with long-term prediction and MCC.
TEST_F(ReferenceDecoderTest, BgmcStreams) {
    RunCases(dir_, {{"-b", "st16.wav", {"bgmc"}},
                    {"-b -g5 -a -r-1", "st16.wav", {"bgmc"}},
                    {"-b -n8192", "heavy.wav", {"bgmc", "bgmc-escape"}},
                    {"-b -g5", "heavy.wav", {"bgmc", "bgmc-escape"}},
                    {"-b -n8192 -g2", "heavy24.wav", {"bgmc"}},
                    {"-b -g3 -a", "st24.wav", {"bgmc"}},
                    {"-b -o32", "r96.wav", {"bgmc"}},
                    {"-b", "mono8.wav", {"bgmc"}},
                    {"-b -l", "lsb24.wav", {"bgmc"}},
                    {"-b", "noise16.wav", {"bgmc"}},
                    {"-b -n32 -r-1", "tail17.wav", {"bgmc"}},
                    {"-b -p -g3", "periodic.wav", {"bgmc", "ltp"}},
                    {"-b -s4", "c4.wav", {"bgmc", "mcc-mode2"}}});
}

// Long-term prediction: lag fields of 8, 9 and 10 bits, fixed and adaptive
// orders (the start lag follows the block's order), block switching down to
// short blocks, random access, joint-stereo difference blocks.
TEST_F(ReferenceDecoderTest, LongTermPredictionStreams) {
    RunCases(dir_, {{"-p", "periodic.wav", {"ltp"}},
                    {"-p -a -o20 -g5 -r-1", "periodic.wav", {"ltp"}},
                    {"-p -n256 -g5 -a", "periodic.wav", {"ltp"}},
                    {"-p -o1", "periodic.wav", {"ltp"}},
                    {"-p", "p96.wav", {"ltp"}},
                    {"-p -g3", "p192.wav", {"ltp"}},
                    {"-p -g2 -r-1", "tail5.wav", {}},
                    {"-p", "jsdiff.wav", {}}});
}

// Multi-channel correlation: -s (every frame) and -t (the two-methods frame
// byte), groups of two, three, four and six channels, modes 1 and 2, block
// switching and random access, with long-term prediction.
TEST_F(ReferenceDecoderTest, MultiChannelCorrelationStreams) {
    RunCases(dir_, {{"-s2", "st16.wav", {"mcc-mode1"}},
                    {"-t2 -g3", "st16.wav", {"two-methods-mcc", "two-methods-joint"}},
                    {"-s3", "c3.wav", {"mcc-mode1"}},
                    {"-t3 -r-1", "c3.wav", {"two-methods-mcc"}},
                    {"-s4", "c4.wav", {"mcc-mode2"}},
                    {"-s2 -g4 -a", "c4.wav", {"mcc-mode2"}},
                    {"-t4 -p", "c4.wav", {"ltp", "two-methods-mcc"}},
                    {"-s6 -g3 -r-1", "c6.wav", {"mcc-mode1"}},
                    {"-t2", "c6.wav", {"two-methods-mcc"}}});
}

// RLS-LMS: the parameter sets of -z1, -z2 and -z3, the stereo cascade and the
// joint-stereo cascade of pairs, an odd last channel, channels coded alone
// (-i), the fallback parameters of noise, random access, long-term prediction
// (start lag 11) and BGMC.
TEST_F(ReferenceDecoderTest, RlsLmsStreams) {
    RunCases(dir_, {{"-z1", "rls.wav", {"rls-stereo"}},
                    {"-z1", "twin.wav", {"rls-joint"}},
                    {"-z1 -i -r-1 -n512", "rls.wav", {"rls-channel"}},
                    {"-z2 -n1024", "twin.wav", {"rls-joint"}},
                    {"-z3 -n1024", "mono16.wav", {"rls-channel"}},
                    {"-z1", "rls3.wav", {"rls-stereo", "rls-channel"}},
                    {"-z1 -n512", "noise16.wav", {"rls-new-params"}},
                    {"-z1 -p", "periodic.wav", {"ltp"}},
                    {"-z1 -b -r-1 -n1024", "rls.wav", {"bgmc"}}});
}

// Floating point: -f0 to -f7 (no factor, searched factors, a given factor; with
// and without masked LZ), shifts, exact zeros, signed zeros, denormals,
// infinities and NaN in part A, masked-LZ part B, random access (which resets
// the dictionary and the factors), with BGMC, joint stereo and block switching.
TEST_F(ReferenceDecoderTest, FloatingPointStreams) {
    RunCases(dir_, {{"", "fscaled.wav", {}},
                    {"-f2", "fspecial.wav", {"float-factor", "float-a-raw"}},
                    {"-f3", "fspecial.wav", {"float-factor", "float-a-mlz"}},
                    {"-f1 -r-1 -n512", "fspecial.wav", {"float-a-mlz"}},
                    {"-f7 1.5", "fspecial.wav", {"float-factor"}},
                    {"-f6 0xC00000 -g3", "fspecial.wav", {"float-factor"}},
                    {"-f5", "fpattern.wav", {"float-b-mlz", "float-b-raw"}},
                    {"-f5 -r-1 -n1024 -b", "fpattern.wav", {"float-b-mlz", "bgmc"}},
                    {"-f0", "fpattern.wav", {"float-b-raw"}},
                    {"-f3 -g5 -a -p", "fscaled.wav", {}}});
}

// Byte offset of the first frame of a stream without chan_config, chan_sort
// and aux data.
size_t FirstFrameOffset(const std::vector<uint8_t>& s) {
    auto be32 = [&](size_t at) {
        return uint32_t{s[at]} << 24 | uint32_t{s[at + 1]} << 16 | uint32_t{s[at + 2]} << 8 | s[at + 3];
    };
    const uint64_t samples = be32(8);
    const uint64_t n = (uint64_t{s[15]} << 8 | s[16]) + 1;
    const uint64_t frames = (samples + n - 1) / n;
    const uint64_t ra = s[17];
    const bool crc = s[21] & 0x80;
    size_t off = 30 + be32(22) + be32(26) + (crc ? 4 : 0);
    if (ra != 0 && (s[18] >> 6) == 2) off += 4 * ((frames + ra - 1) / ra);
    return off;
}

TEST_F(ReferenceDecoderTest, HeaderFieldsTheEncoderNeverWritesDecodeInBothDecoders) {
    struct Variant {
        const char* options;
        const char* input;
    };
    for (const Variant& v : {Variant{"-r-1 -u1 -g3", "st16.wav"}, Variant{"", "c6.wav"}}) {
        SCOPED_TRACE(std::string(v.options) + " " + v.input);
        const RunResult enc =
            testsupport::Run("'" + testsupport::Tessaro25() + "' " + v.options + " " + v.input + " x.als", dir_.path());
        ASSERT_EQ(enc.exitCode, 0) << enc.err;
        std::vector<uint8_t> s = testsupport::ReadFileBytes(dir_.file("x.als"));
        ASSERT_GT(s.size(), 40u);
        ASSERT_EQ(s[20] & 0x03, 0) << "expected no chan_config and no chan_sort";
        // Aux data of five bytes in front of the first frame, then chan_config_info.
        const size_t first = FirstFrameOffset(s);
        ASSERT_LE(first, s.size());
        const std::vector<uint8_t> aux = {0, 0, 0, 5, 'a', 'u', 'x', '!', 0};
        s.insert(s.begin() + static_cast<std::ptrdiff_t>(first), aux.begin(), aux.end());
        s[21] |= 0x01;
        s.insert(s.begin() + 22, {0x12, 0x34});
        s[20] |= 0x02;
        testsupport::WriteFileBytes(dir_.file("v.als"), s);

        const RunResult ref = testsupport::Run(std::string(kPython) + " '" + ReferenceDecoder() + "' v.als ref.out",
                                               dir_.path());
        EXPECT_EQ(ref.exitCode, 0) << ref.out << ref.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir_.file(v.input), dir_.file("ref.out")));
        const RunResult own = testsupport::Run("'" + testsupport::Tessaro25() + "' -x v.als own.wav", dir_.path());
        EXPECT_EQ(own.exitCode, 0) << own.out << own.err;
        EXPECT_TRUE(testsupport::FilesEqual(dir_.file(v.input), dir_.file("own.wav")));
    }
}

// Generates the random valid streams of `seeds` with scripts/als_random_stream.py
// and `options`, decodes each with both decoders and expects the same file;
// returns the sum of the reference decoder's tool counts over the streams.
std::map<std::string, long> RunRandomStreams(const TempDir& dir, const std::string& options, int seeds,
                                             const std::vector<std::string>& tools) {
    std::vector<std::string> failures(static_cast<size_t>(seeds));
    std::vector<std::string> stats(static_cast<size_t>(seeds));
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < failures.size(); i = next++) {
            const std::string seed = std::to_string(i + 1);
            const std::string stem = "rnd" + seed;
            const RunResult gen = testsupport::Run(std::string(kPython) + " '" + testsupport::SourceDir() +
                                                       "/scripts/als_random_stream.py' " + options + " " + seed + " " +
                                                       stem + ".als",
                                                   dir.path());
            if (gen.exitCode != 0) {
                failures[i] = "seed " + seed + ": generator failed: " + gen.err;
                continue;
            }
            const RunResult ref = testsupport::Run(
                std::string(kPython) + " '" + ReferenceDecoder() + "' --stats " + stem + ".als " + stem + ".ref",
                dir.path());
            const RunResult own =
                testsupport::Run("'" + testsupport::Tessaro25() + "' -x " + stem + ".als " + stem + ".wav", dir.path());
            stats[i] = ref.out;
            if (ref.exitCode != 0 || own.exitCode != 0) {
                failures[i] = "seed " + seed + ": reference exit " + std::to_string(ref.exitCode) + " " + ref.out +
                              ref.err + " / tessaro25 exit " + std::to_string(own.exitCode) + own.out + own.err;
            } else if (!testsupport::FilesEqual(dir.file(stem + ".ref"), dir.file(stem + ".wav"))) {
                failures[i] = "seed " + seed + ": the two decoders wrote different files";
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < 4; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
    std::map<std::string, long> total;
    for (const std::string& tool : tools) {
        for (const std::string& out : stats) total[tool] += ToolCount(out, tool);
    }
    return total;
}

// Random valid streams from scripts/als_random_stream.py (any bs_info partition
// of the header's level, pairs starting at odd channels, differences in either
// channel, coefficient tables at any rate, sb_part 0, short blocks in adaptive
// mode with max order 0, chan_config, chan_sort, aux data, every ra_flag, Rice
// parameters past 15 at 16 bits, PARCOR indices past the 7-bit range from order
// 3; long-term prediction at 8, 9 and 10 lag bits with lags anywhere in the
// field, so also at or beyond the length of short blocks: block switching down
// to 8 samples and less, short last frames, lags up to the field's maximum;
// float frames with factors, shifts and raw or masked-LZ parts whose
// dictionaries grow and freeze by code 257; multi-channel correlation with up
// to five stages per channel, master chains, both modes, delays of either sign,
// the two-methods frame byte; BGMC with one to eight sub-blocks and escapes;
// RLS-LMS with random parameter sets and updates, in both kinds of pairs):
// tessaro25 -x must write exactly what the reference decoder writes, and the
// streams must use those tools.
TEST_F(ReferenceDecoderTest, RandomStreamsDecodeAlikeInBothDecoders) {
    const std::vector<std::string> tools = {"ltp",        "ltp-long-lag",      "float-factor",    "float-a-mlz",
                                            "float-b-mlz", "mlz-grow",         "mlz-freeze",      "mcc-mode1",
                                            "mcc-mode2",   "mcc-stages",       "two-methods-mcc", "two-methods-joint",
                                            "bgmc",        "bgmc-escape",      "rls-channel",     "rls-joint",
                                            "rls-stereo",  "rls-new-params"};
    const std::map<std::string, long> used = RunRandomStreams(dir_, "", 64, tools);
    for (const std::string& tool : tools) EXPECT_GT(used.at(tool), 0) << tool << " never used";
}

TEST_F(ReferenceDecoderTest, CrcMismatchIsReported) {
    // A changed stored CRC (the four bytes after the stored header) is a mismatch.
    ASSERT_EQ(testsupport::Run("'" + testsupport::Tessaro25() + "' mono16.wav m.als", dir_.path()).exitCode, 0);
    std::vector<uint8_t> s = testsupport::ReadFileBytes(dir_.file("m.als"));
    ASSERT_GT(s.size(), FirstFrameOffset(s));
    s[FirstFrameOffset(s) - 1] ^= 0x01;
    testsupport::WriteFileBytes(dir_.file("bad.als"), s);
    const RunResult bad =
        testsupport::Run(std::string(kPython) + " '" + ReferenceDecoder() + "' bad.als bad.wav", dir_.path());
    EXPECT_EQ(bad.exitCode, 1) << bad.out << bad.err;
    EXPECT_NE(bad.out.find("CRC: MISMATCH"), std::string::npos) << bad.out;
}

}  // namespace
