// Streams of the main presets, saved in tests/data/saved/: a fresh encode of
// the same input must give the same bytes (MP4 files apart from their
// creation and modification times), and each saved stream must decode to its
// input. Refactoring and speed work must not change any of them; a change of
// the stream format itself shows here first.
//
// TESSARO_UPDATE_SAVED=1 rewrites the saved files from the current build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;
using Bytes = std::vector<uint8_t>;

std::string SavedDir() { return testsupport::SourceDir() + "/tests/data/saved"; }

bool Updating() {
    const char* v = std::getenv("TESSARO_UPDATE_SAVED");
    return v != nullptr && std::string(v) == "1";
}

// The 16-bit stereo samples of the bundled example (its data chunk).
std::vector<int16_t> PianoSamples() {
    const Bytes wav = ReadFileBytes(testsupport::SourceDir() + "/examples/piano.wav");
    size_t pos = 12;
    while (pos + 8 <= wav.size()) {
        const uint32_t size = uint32_t(wav[pos + 4]) | uint32_t(wav[pos + 5]) << 8 |
                              uint32_t(wav[pos + 6]) << 16 | uint32_t(wav[pos + 7]) << 24;
        if (std::string(wav.begin() + long(pos), wav.begin() + long(pos) + 4) == "data") {
            std::vector<int16_t> s;
            for (size_t i = pos + 8; i + 1 < pos + 8 + size && i + 1 < wav.size(); i += 2) {
                s.push_back(int16_t(uint16_t(wav[i] | wav[i + 1] << 8)));
            }
            return s;
        }
        pos += 8 + size + (size & 1);
    }
    return {};
}

// A 32-bit float WAVE made from the example: each sample * 0.8 / 32768 in
// single precision (exact IEEE arithmetic, the same file on every machine).
Bytes FloatWave() {
    const std::vector<int16_t> s = PianoSamples();
    fixtures::WaveSpec spec;
    spec.tag = 3;
    spec.bits = 32;
    std::vector<int32_t> patterns;
    for (int16_t v : s) {
        const float f = float(v) * 0.8f / 32768.0f;
        int32_t bits;
        static_assert(sizeof bits == sizeof f);
        std::memcpy(&bits, &f, 4);
        patterns.push_back(bits);
    }
    return fixtures::Wave(spec, fixtures::PcmBytes(patterns, 32));
}

// A 24-bit big-endian AIFF with four channels made from the first half
// second of the example's two: L, R, their sum and their difference, each
// widened to 24 bits.
Bytes FourChannelAiff() {
    const std::vector<int16_t> s = PianoSamples();
    const size_t frames = std::min<size_t>(s.size() / 2, 22050);
    fixtures::AiffSpec spec;
    spec.channels = 4;
    spec.frames = uint32_t(frames);
    spec.sampleSize = 24;
    Bytes aif = fixtures::Aiff(spec);
    const size_t data = aif.size() - frames * 12;
    for (size_t f = 0; f < frames; ++f) {
        const int32_t l = s[2 * f], r = s[2 * f + 1];
        const int32_t ch[4] = {l * 256, r * 256 + (l & 0x3F), (l + r) * 128, (l - r) * 128};
        for (int c = 0; c < 4; ++c) {
            const uint32_t v = uint32_t(ch[c]);
            const size_t at = data + f * 12 + size_t(c) * 3;
            aif[at] = uint8_t(v >> 16);
            aif[at + 1] = uint8_t(v >> 8);
            aif[at + 2] = uint8_t(v);
        }
    }
    return aif;
}

struct SavedCase {
    const char* name;     // file name under tests/data/saved/
    const char* input;    // "piano", "float" or "aiff4"
    const char* options;  // encoder options
    bool simpleProfile;   // encoded by tessaro25sp
};

const SavedCase kCases[] = {
    {"piano_default.als", "piano", "", false},
    {"piano_7.als", "piano", "-7", false},
    {"piano_7p.als", "piano", "-7 -p", false},
    {"piano_a_o32_g3.als", "piano", "-a -o32 -g3", false},
    {"piano_b.als", "piano", "-b", false},
    {"piano_p_g5_b_a.als", "piano", "-p -g5 -b -a", false},
    {"piano_z1.als", "piano", "-z1", false},
    {"piano_z2.als", "piano", "-z2", false},
    {"piano_z3.als", "piano", "-z3", false},
    {"piano_r5_u1.als", "piano", "-r5 -u1", false},
    {"piano_r3_u2_n2048.als", "piano", "-r3 -u2 -n2048", false},
    {"piano_l_i_e.als", "piano", "-l -i -e", false},
    {"piano_r5.mp4", "piano", "-r5", false},
    {"piano_oafi.mp4", "piano", "-OAFI -g2", false},
    {"piano_sp_default.als", "piano", "", true},
    {"piano_sp_7.als", "piano", "-7", true},
    {"float_default.als", "float", "", false},
    {"float_7.als", "float", "-7", false},
    {"aiff4_s2.als", "aiff4", "-s2", false},
    {"aiff4_t2_g3.als", "aiff4", "-t2 -g3", false},
    {"aiff4_s4_7.als", "aiff4", "-s4 -7", false},
    {"aiff4_z2.als", "aiff4", "-z2", false},
};

class SavedStreams : public ::testing::TestWithParam<SavedCase> {};

std::string InputFor(const TempDir& dir, const std::string& kind) {
    if (kind == "piano") return testsupport::SourceDir() + "/examples/piano.wav";
    const std::string path = dir.file(kind == "float" ? "in.wav" : "in.aif");
    WriteFileBytes(path, kind == "float" ? FloatWave() : FourChannelAiff());
    return path;
}

TEST_P(SavedStreams, FreshEncodeEqualsTheSavedBytesAndDecodesToTheInput) {
    const SavedCase& c = GetParam();
    TempDir dir;
    const std::string input = InputFor(dir, c.input);
    const std::string name = c.name;
    const bool mp4 = name.size() > 4 && name.substr(name.size() - 4) == ".mp4";
    const std::string out = dir.file(mp4 ? "out.mp4" : "out.als");
    const std::string prog = c.simpleProfile ? testsupport::Tessaro25sp() : testsupport::Tessaro25();
    const auto enc = testsupport::Run("'" + prog + "' " + c.options + " '" + input + "' '" + out + "'", dir.path());
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    Bytes fresh = ReadFileBytes(out);
    const std::string saved = SavedDir() + "/" + name;
    if (Updating()) {
        std::filesystem::create_directories(SavedDir());
        WriteFileBytes(saved, fresh);
    }
    ASSERT_TRUE(std::filesystem::exists(saved)) << saved << " is missing (TESSARO_UPDATE_SAVED=1 writes it)";
    Bytes kept = ReadFileBytes(saved);
    if (mp4) {
        testsupport::MaskMp4Times(fresh, 0, fresh.size());
        testsupport::MaskMp4Times(kept, 0, kept.size());
    }
    EXPECT_TRUE(fresh == kept) << name << ": the encoder's bytes differ from the saved stream ("
                               << fresh.size() << " bytes now, " << kept.size() << " saved)";

    const std::string back = dir.file(std::string("back") + (c.input == std::string("aiff4") ? ".aif" : ".wav"));
    const auto dec = testsupport::Run("'" + prog + "' -x '" + saved + "' '" + back + "'", dir.path());
    ASSERT_EQ(dec.exitCode, 0) << dec.out << dec.err;
    EXPECT_TRUE(testsupport::FilesEqual(back, input)) << name << " does not decode to its input";
}

INSTANTIATE_TEST_SUITE_P(Presets, SavedStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SavedCase>& info) {
                             std::string n = info.param.name;
                             for (char& ch : n) {
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

}  // namespace
