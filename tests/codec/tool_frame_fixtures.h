// Whole-stream round trips for the coding-tool tests (BGMC, long-term
// prediction, RLS-LMS, multi-channel): encode a WAVE file with CAlsEncoder
// under a set of options (set in the front end's order), decode it with
// CAlsDecoder, and a few signal builders.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "codec/decoder/als_decoder.h"
#include "codec/encoder/als_encoder.h"
#include "codec/enc_fixtures.h"
#include "codec/core/profile.h"
#include "test_support.h"

namespace toolframe {

struct Options {
    int rls = 0;           // -z#
    int mcc = 0;           // -s#
    int twoMethods = 0;    // -t#
    bool independent = false;  // -i
    bool adaptive = false;     // -a
    bool ltp = false;          // -p
    bool bgmc = false;         // -b
    int order = 10;        // -o#
    int level = 0;         // -g#
    int randomAccess = 0;  // -r#
    int raOption = 0;      // -u#
    int frameLength = 0;   // -n#
    bool emptyLsb = false;     // -l
    std::string Describe() const {
        std::string s;
        if (rls) s += " -z" + std::to_string(rls);
        if (mcc) s += " -s" + std::to_string(mcc);
        if (twoMethods) s += " -t" + std::to_string(twoMethods);
        if (independent) s += " -i";
        if (adaptive) s += " -a";
        if (ltp) s += " -p";
        if (bgmc) s += " -b";
        s += " -o" + std::to_string(order);
        if (level) s += " -g" + std::to_string(level);
        if (randomAccess) s += " -r" + std::to_string(randomAccess) + " -u" + std::to_string(raOption);
        if (frameLength) s += " -n" + std::to_string(frameLength);
        if (emptyLsb) s += " -l";
        return s;
    }
};

// Channels / k when k divides the channel count, 1 when k exceeds it, else 0
// (off): the grouping of -s#/-t# value k.
inline int32_t MccGrouping(int32_t k, uint32_t channels) {
    if (k <= 0) return 0;
    if (channels % uint32_t(k) == 0) return int32_t(channels / uint32_t(k));
    return channels < uint32_t(k) ? 1 : 0;
}

// Encodes `in` into `out`; EncodeAll's status.
inline int Encode(const std::string& in, const std::string& out, const Options& o,
                  AlsStreamConfig* config = nullptr) {
    FileHandle* h = nullptr;
    if (FileOpenRead(in.c_str(), &h) != 0) return -100;
    AudioFileInfo info;
    if (AnalyseInput(h, nullptr, 0, info, ProfileFormatAllowed) != 0) {
        FileClose(h);
        return -101;
    }
    CAlsEncoder enc;
    enc.SetInputFile(h);
    enc.SetAudioFileInfo(info);
    // -s# switches joint stereo off, -t# on (when its grouping is accepted).
    EncoderConfig c;
    c.jointStereo = !o.independent;
    if (o.twoMethods && MccGrouping(o.twoMethods, info.channels) != 0) c.jointStereo = true;
    if (o.mcc) c.jointStereo = false;
    c.adaptiveOrder = o.adaptive && o.order > 0;
    c.emptyLsbCheck = o.emptyLsb;
    c.frameLength = o.frameLength;
    c.predictionOrder = o.order;
    c.randomAccess = int16_t(o.randomAccess);
    c.raPlacement = encfix::PlacementOfOption(o.raOption);
    c.bgmc = o.bgmc;
    c.ltp = o.ltp;
    c.blockSwitchLevel = o.level;
    c.mccGrouping = MccGrouping(o.mcc ? o.mcc : o.twoMethods, info.channels);
    c.mcc = c.mccGrouping == 0 ? MccMode::kOff : o.mcc ? MccMode::kAlone : MccMode::kBesideJointStereo;
    c.rlsLms = RlsLmsMode(o.rls);
    enc.Configure(c);
    if (enc.OpenOutputFile(out.c_str()) != 0) return -102;
    const int rc = static_cast<int>(enc.EncodeAll());  // the status as its number
    if (config) *config = enc.Config();
    if (enc.CloseFiles() != 0) return -103;
    return rc;
}

// Decodes `als` into `out`; DecodeAll's status (0: exact, CRC matched).
// `conformant` receives the decoder's conformant profile levels.
inline int Decode(const std::string& als, const std::string& out, ProfileSet* conformant = nullptr,
                  FatalStreamError* fatal = nullptr) {
    FileHandle* in = nullptr;
    FileHandle* o = nullptr;
    if (FileOpenRead(als.c_str(), &in) != 0) return -100;
    if (FileOpenWrite(out.c_str(), &o) != 0) {
        FileClose(in);
        return -101;
    }
    CAlsDecoder dec;
    dec.SetInput(in, true);
    dec.SetOutput(o, true);
    AudioFileInfo info;
    CodecSummary summary;
    if (dec.ReadHeader(info, summary) != DecoderStatus::kOk) {
        dec.CloseFiles();
        return -102;
    }
    const int rc = static_cast<int>(dec.DecodeAll());  // the status as its number
    if (conformant) *conformant = dec.ConformantProfiles();
    if (fatal) *fatal = dec.FatalError();
    if (dec.CloseFiles() != 0) return -103;
    return rc;
}

// Encodes, decodes and compares; an empty string on success, else what failed.
inline std::string RoundTrip(const std::string& dir, const std::vector<uint8_t>& wave, const Options& o,
                             AlsStreamConfig* config = nullptr) {
    const std::string wav = dir + "/rt.wav", als = dir + "/rt.als", out = dir + "/rt.out.wav";
    testsupport::WriteFileBytes(wav, wave);
    const int e = Encode(wav, als, o, config);
    if (e != 0) return "encode " + std::to_string(e) + o.Describe();
    const int d = Decode(als, out);
    if (d != 0) return "decode " + std::to_string(d) + o.Describe();
    if (!testsupport::FilesEqual(wav, out)) return "differs" + o.Describe();
    return "";
}

// True when `out` holds the samples of `in`: the files have the same size
// and agree except in the stored header and trailer, whose sizes the ALS
// stream `als` announces (header bytes 22-29). The CRC covers the samples
// only, so damage in the stored header or trailer decodes with a matching
// CRC.
inline bool SamplesEqual(const std::string& in, const std::string& out, const std::vector<uint8_t>& als) {
    if (als.size() < 30) return false;
    auto be32 = [&](size_t at) {
        return size_t(als[at]) << 24 | size_t(als[at + 1]) << 16 | size_t(als[at + 2]) << 8 | als[at + 3];
    };
    const size_t header = be32(22), trailer = be32(26);
    const std::vector<uint8_t> a = testsupport::ReadFileBytes(in), b = testsupport::ReadFileBytes(out);
    if (a.size() != b.size() || a.size() < header + trailer) return false;
    return std::equal(a.begin() + std::ptrdiff_t(header), a.end() - std::ptrdiff_t(trailer),
                      b.begin() + std::ptrdiff_t(header));
}

// Channels that share a common part: channel c is a delayed, scaled copy of
// a band-limited source plus its own noise, so that one channel predicts
// another's residual.
inline std::vector<std::vector<int32_t>> SharedSignal(int channels, size_t frames, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> src(frames + 64);
    double s1 = 0.0, s2 = 0.0;
    for (double& v : src) {
        s1 = 0.97 * s1 + nd(rng);
        s2 = 0.6 * s2 + s1;
        v = s2;
    }
    double peak = 1e-9;
    for (double v : src) peak = std::max(peak, std::fabs(v));
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    std::vector<std::vector<int32_t>> ch(static_cast<size_t>(channels), std::vector<int32_t>(frames));
    for (int c = 0; c < channels; ++c) {
        const double gain = (0.6 - 0.05 * c) * full / peak;
        for (size_t n = 0; n < frames; ++n) {
            const double v = src[n + size_t(c % 5)] * gain + nd(rng) * full * 0.002;
            ch[size_t(c)][n] = int32_t(std::clamp(std::lround(v), -long(full) - 1, long(full)));
        }
    }
    return ch;
}

// Full-scale white noise: no predictor codes it below its raw size.
inline std::vector<int32_t> Noise(size_t frames, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t hi = int32_t((int64_t(1) << (bits - 1)) - 1);
    std::uniform_int_distribution<int32_t> ud(-hi - 1, hi);
    std::vector<int32_t> v(frames);
    for (int32_t& x : v) x = ud(rng);
    return v;
}

}  // namespace toolframe
