// Streams made by tessaro25 decoded by an independent decoder,
// tools/als_reference_decoder.py (plain Python, written apart from codec/).
// Each case encodes a short input with one option set and expects the
// reference decoder to give back the input file byte for byte with a matching
// CRC; its strict checks also hold the encoder to the random-access unit
// sizes, zero padding bits and zero bs_info bits of unsplit nodes. A few
// streams are then changed in ways the encoder never writes (chan_config and
// aux data present) and must decode the same with both decoders; streams with
// tools the reference leaves out must be refused with exit code 2. Random
// valid streams made by tools/als_random_stream.py must decode alike in both
// decoders.
//
// Python is slow, so inputs are a fraction of a second and the cases of each
// test run on a few threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"

namespace {

using testsupport::RunResult;
using testsupport::TempDir;

const char* kPython = "/usr/bin/python3";  // the system interpreter, not a pyenv shim

std::string ReferenceDecoder() { return testsupport::SourceDir() + "/tools/als_reference_decoder.py"; }

bool HaveReference() { return testsupport::Run(std::string("test -x ") + kPython).exitCode == 0; }

// ---------------------------------------------------------------------------
// Test inputs: canonical PCM WAVE files written here, from seeded signals.

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Writes a WAVE file of `bits` (8, 16, 24 or 32) with interleaved samples and,
// when `trailer` is set, a LIST chunk behind the data (kept as trailer bytes).
void WriteWave(const std::string& path, int channels, int bits, uint32_t rate,
               const std::vector<int32_t>& samples, bool trailer = false) {
    const int width = bits / 8;
    std::vector<uint8_t> data;
    for (int32_t v : samples) {
        if (width == 1) {
            data.push_back(static_cast<uint8_t>(v + 128));
        } else {
            PutLe(data, static_cast<uint32_t>(v), width);
        }
    }
    if (data.size() % 2) data.push_back(0);
    std::vector<uint8_t> list = {'L', 'I', 'S', 'T', 6, 0, 0, 0, 'I', 'N', 'F', 'O', 'x', 'y'};
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
    const size_t riffSize = 4 + 24 + 8 + data.size() + (trailer ? list.size() : 0);
    PutLe(f, riffSize, 4);
    for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<uint8_t>(c));
    PutLe(f, 16, 4);
    PutLe(f, 1, 2);
    PutLe(f, static_cast<uint64_t>(channels), 2);
    PutLe(f, rate, 4);
    PutLe(f, static_cast<uint64_t>(rate) * static_cast<uint64_t>(channels * width), 4);
    PutLe(f, static_cast<uint64_t>(channels * width), 2);
    PutLe(f, static_cast<uint64_t>(bits), 2);
    for (char c : std::string("data")) f.push_back(static_cast<uint8_t>(c));
    PutLe(f, samples.size() * static_cast<size_t>(width), 4);
    f.insert(f.end(), data.begin(), data.end());
    if (trailer) f.insert(f.end(), list.begin(), list.end());
    testsupport::WriteFileBytes(path, f);
}

enum class Signal {
    Tone,     // correlated sines plus a little noise: joint stereo and prediction at work
    Mixed,    // runs of silence, constants and tone: zero and constant blocks, switching
    Lsb,      // tone whose empty low bits change every 600 samples (4, 0, 7, 2 bits), for -l
    Extreme,  // mostly full-scale values: wrapping differences of 32-bit pairs
    Noise,    // full-scale white noise: large Rice parameters, order 0 wins
    Split,    // channel 0 silent, channel 1 changing every 512 samples, others tone:
              // a pair coded as two independent channels (bs_info bit 31)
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
    };
    uint32_t seed = 1;
    for (const Input& in : inputs) {
        WriteWave(dir.file(in.name), in.channels, in.bits, in.rate,
                  MakeSignal(in.kind, in.channels, in.bits, in.frames, seed++), in.trailer);
    }
    WriteWave(dir.file("jsdiff.wav"), 2, 16, 44100, MakeConstantThenDifference());
}

// ---------------------------------------------------------------------------
// Running the cases.

struct Case {
    std::string options;
    std::string input;
};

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
        testsupport::Run(std::string(kPython) + " '" + ReferenceDecoder() + "' " + als + " " + out, dir.path());
    if (dec.exitCode != 0 || dec.out.find("CRC: ok") == std::string::npos) {
        if (!(c.options.find("-e") != std::string::npos && dec.exitCode == 0 &&
              dec.out.find("CRC: none") != std::string::npos)) {
            return what + "reference decoder exit " + std::to_string(dec.exitCode) + ": " + dec.out + dec.err;
        }
    }
    if (!testsupport::FilesEqual(dir.file(c.input), dir.file(out))) return what + "decoded file differs from the input";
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

// Random valid streams from tools/als_random_stream.py (any bs_info partition
// of the header's level, pairs starting at odd channels, differences in either
// channel, coefficient tables at any rate, sb_part 0, short blocks in adaptive
// mode with max order 0, chan_config, chan_sort, aux data, every ra_flag):
// tessaro25 -x must write exactly what the reference decoder writes.
TEST_F(ReferenceDecoderTest, RandomStreamsDecodeAlikeInBothDecoders) {
    std::vector<std::string> failures(64);
    std::atomic<size_t> next{0};
    auto worker = [&] {
        for (size_t i = next++; i < failures.size(); i = next++) {
            const std::string seed = std::to_string(i + 1);
            const std::string als = "rnd" + seed + ".als";
            const RunResult gen = testsupport::Run(std::string(kPython) + " '" + testsupport::SourceDir() +
                                                       "/tools/als_random_stream.py' " + seed + " " + als,
                                                   dir_.path());
            if (gen.exitCode != 0) {
                failures[i] = "seed " + seed + ": generator failed: " + gen.err;
                continue;
            }
            const RunResult ref = testsupport::Run(
                std::string(kPython) + " '" + ReferenceDecoder() + "' " + als + " rnd" + seed + ".ref", dir_.path());
            const RunResult own =
                testsupport::Run("'" + testsupport::Tessaro25() + "' -x " + als + " rnd" + seed + ".wav", dir_.path());
            if (ref.exitCode != 0 || own.exitCode != 0) {
                failures[i] = "seed " + seed + ": reference exit " + std::to_string(ref.exitCode) + " " + ref.out +
                              ref.err + " / tessaro25 exit " + std::to_string(own.exitCode) + own.out + own.err;
            } else if (!testsupport::FilesEqual(dir_.file("rnd" + seed + ".ref"), dir_.file("rnd" + seed + ".wav"))) {
                failures[i] = "seed " + seed + ": the two decoders wrote different files";
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < 4; ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
}

TEST_F(ReferenceDecoderTest, CrcMismatchAndUnsupportedToolsAreReported) {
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

    // BGMC, long-term prediction, multi-channel correlation, RLS-LMS, float.
    if (!testsupport::HaveTool("sox")) GTEST_SKIP() << "sox not installed";
    ASSERT_EQ(testsupport::Run("sox mono16.wav -e floating-point -b 32 float.wav", dir_.path()).exitCode, 0);
    const Case refused[] = {{"-b", "st16.wav"},  {"-p", "st16.wav"},  {"-s2", "c6.wav"},
                            {"-z1", "st16.wav"}, {"", "float.wav"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.options + " " + c.input);
        ASSERT_EQ(testsupport::Run("'" + testsupport::Tessaro25() + "' " + c.options + " " + c.input + " t.als",
                                   dir_.path())
                      .exitCode,
                  0);
        const RunResult r =
            testsupport::Run(std::string(kPython) + " '" + ReferenceDecoder() + "' t.als t.out", dir_.path());
        EXPECT_EQ(r.exitCode, 2) << r.out << r.err;
        EXPECT_NE(r.err.find("refused"), std::string::npos) << r.err;
    }
}

}  // namespace
