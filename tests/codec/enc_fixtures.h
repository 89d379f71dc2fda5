// Fixtures for the codec-level tests: seeded signals (written as WAVE files
// by fixtures::PcmWave), the options of a compression run, and whole files
// encoded with CAlsEncoder and decoded with CAlsDecoder in one call each.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "audio/container_fixtures.h"
#include "codec/decoder/als_decoder.h"
#include "codec/encoder/als_encoder.h"
#include "codec/core/profile.h"
#include "test_support.h"

namespace encfix {

// The options of a compression run, as the front end would set them.
struct EncodeOptions {
    bool adaptive = false;     // -a
    int order = 10;            // -o#
    int level = 0;             // -g#
    bool independent = false;  // -i
    bool emptyLsb = false;     // -l
    int frameLength = 0;       // -n#
    int randomAccess = 0;      // -r#
    int raOption = 0;          // -u#
    bool noCrc = false;        // -e
    std::vector<int32_t> channelOrder;  // -m#, 1-based, as typed
    bool ltp = false;          // -p
    bool bgmc = false;         // -b
    int rls = 0;               // -z#
    int mcc = 0;               // -s#
    int twoMethods = 0;        // -t#
    std::string Describe() const {
        std::string s;
        if (rls) s += " -z" + std::to_string(rls);
        if (mcc) s += " -s" + std::to_string(mcc);
        if (twoMethods) s += " -t" + std::to_string(twoMethods);
        if (adaptive) s += " -a";
        if (ltp) s += " -p";
        if (bgmc) s += " -b";
        s += " -o" + std::to_string(order) + " -g" + std::to_string(level);
        if (independent) s += " -i";
        if (emptyLsb) s += " -l";
        if (frameLength) s += " -n" + std::to_string(frameLength);
        if (randomAccess) s += " -r" + std::to_string(randomAccess) + " -u" + std::to_string(raOption);
        if (noCrc) s += " -e";
        if (!channelOrder.empty()) s += " -m";
        return s;
    }
};

// Music-like test signal: a few partials, a decaying transient, a silent
// stretch and some noise, scaled to `bits`; channel c is a shifted variant so
// that channels correlate without being equal.
inline std::vector<std::vector<int32_t>> MakeSignal(int channels, size_t frames, int bits,
                                                    uint32_t seed, int emptyLowBits = 0) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    std::vector<std::vector<int32_t>> ch(static_cast<size_t>(channels), std::vector<int32_t>(frames));
    for (int c = 0; c < channels; ++c) {
        for (size_t n = 0; n < frames; ++n) {
            const double t = double(n);
            double v = 0.35 * std::sin(0.031 * t + c) + 0.2 * std::sin(0.0071 * t * (1 + 0.1 * c)) +
                       0.1 * std::sin(0.33 * t) * std::exp(-double(n % 3000) / 400.0) +
                       0.01 * noise(rng);
            if (n > frames / 3 && n < frames / 3 + frames / 10) v = 0.0;  // silence
            int64_t q = int64_t(std::llround(v * full));
            q = std::max<int64_t>(std::min<int64_t>(q, int64_t(full)), -int64_t(full) - 1);
            if (emptyLowBits) q = (q >> emptyLowBits) * (int64_t(1) << emptyLowBits);
            ch[size_t(c)][n] = int32_t(q);
        }
    }
    return ch;
}

// Settings of an encoder's configuration; `input` is the analysed input.
using EncoderSetup = std::function<void(EncoderConfig& config, const AudioFileInfo& input)>;
// The raw-input format, set on the defaults of raw input.
using RawSetup = std::function<void(AudioFileInfo& raw)>;

// Encodes the file `in` into `out`: `rawFormat` (raw input only) sets the
// raw-input format before the input is analysed, `coding` the coding
// configuration after. Returns EncodeAll's status as its number, or -100
// (input not opened), -101 (input not analysed), -102 (output not opened),
// -103 (files not closed); `config` receives the stream's settings.
inline int EncodeWith(const std::string& in, const std::string& out, const EncoderSetup& coding,
                      AlsStreamConfig* config = nullptr, const RawSetup& rawFormat = {}) {
    FileHandle* h = nullptr;
    if (FileOpenRead(in.c_str(), &h) != 0) return -100;
    CAlsEncoder enc;
    enc.SetInputFile(h);
    AudioFileInfo raw = DefaultRawSettings();
    if (rawFormat) rawFormat(raw);
    AudioFileInfo info;
    if (AnalyseInput(h, rawFormat ? &raw : nullptr, 0, info, ProfileFormatAllowed) != 0) return -101;
    enc.SetAudioFileInfo(info);
    EncoderConfig c;
    coding(c, info);
    enc.Configure(c);
    if (enc.OpenOutputFile(out.c_str()) != 0) return -102;
    const int rc = static_cast<int>(enc.EncodeAll());
    if (config) *config = enc.Config();
    if (enc.CloseFiles() != 0) return -103;
    return rc;
}

// Channels / k when k divides the channel count, 1 when k exceeds it, else 0
// (off): the grouping of -s#/-t# value k.
inline int32_t MccGrouping(int32_t k, uint32_t channels) {
    if (k <= 0) return 0;
    if (channels % uint32_t(k) == 0) return int32_t(channels / uint32_t(k));
    return channels < uint32_t(k) ? 1 : 0;
}

// The placement of the random-access unit sizes for a -u value.
inline RandomAccessPlacement PlacementOfOption(int u) {
    return u == 1 ? RandomAccessPlacement::kInHeader : u == 2 ? RandomAccessPlacement::kNowhere
                                                              : RandomAccessPlacement::kInFrames;
}

// Configures the encoder as the front end does for the options on `channels`
// channels: -s# switches joint stereo off, -t# on (when its grouping is
// accepted), order 0 turns adaptive order off.
inline void ApplyOptions(EncoderConfig& c, const EncodeOptions& o, uint32_t channels) {
    c.jointStereo = !o.independent;
    if (o.twoMethods && MccGrouping(o.twoMethods, channels) != 0) c.jointStereo = true;
    if (o.mcc) c.jointStereo = false;
    c.adaptiveOrder = o.adaptive && o.order > 0;
    c.emptyLsbCheck = o.emptyLsb;
    c.frameLength = o.frameLength;
    c.predictionOrder = o.order;
    c.randomAccess = int16_t(o.randomAccess);
    c.raPlacement = PlacementOfOption(o.raOption);
    c.bgmc = o.bgmc;
    c.ltp = o.ltp;
    c.blockSwitchLevel = o.level;
    c.crc = !o.noCrc;
    for (int32_t number : o.channelOrder) c.channelOrder.push_back(uint16_t(number - 1));
    c.mccGrouping = MccGrouping(o.mcc ? o.mcc : o.twoMethods, channels);
    c.mcc = c.mccGrouping == 0 ? MccMode::kOff : o.mcc ? MccMode::kAlone : MccMode::kBesideJointStereo;
    c.rlsLms = RlsLmsMode(o.rls);
}

// Encodes the PCM file `in` into `out` with the options; as EncodeWith.
inline int EncodeFile(const std::string& in, const std::string& out, const EncodeOptions& o,
                      AlsStreamConfig* config = nullptr) {
    return EncodeWith(
        in, out, [&o](EncoderConfig& c, const AudioFileInfo& input) { ApplyOptions(c, o, input.channels); },
        config);
}

// What a decoding run saw beside its result.
struct DecodeReport {
    int result = -100;          // DecodeFile's result
    std::optional<DecoderStatus> header;  // ReadHeader's status (none: not reached)
    int64_t damagedFrame = 0;   // the decoder's DamagedFrame() (1 = first frame)
    ProfileSet conformant{};    // the decoder's conformant profile levels
    FatalStreamError fatal;     // the decoder's FatalError()
};

// Decodes the ALS stream `als` into `out`. Returns DecodeAll's status as its
// number (0: exact, CRC matched), or -100 (stream not opened), -101 (output not
// created), -102 (header not read), -103 (files not closed).
inline int DecodeFile(const std::string& als, const std::string& out, DecodeReport* report = nullptr) {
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
    const DecoderStatus header = dec.ReadHeader(info, summary);
    const int rc = header == DecoderStatus::kOk ? static_cast<int>(dec.DecodeAll()) : -102;
    if (report) {
        report->result = rc;
        report->header = header;
        report->damagedFrame = dec.DamagedFrame();
        report->conformant = dec.ConformantProfiles();
        report->fatal = dec.FatalError();
    }
    if (dec.CloseFiles() != 0) return -103;
    return rc;
}

// Writes `wave` into `dir`, encodes it with the options, decodes the stream
// and compares: an empty string on success, else what failed.
inline std::string RoundTrip(const std::string& dir, const std::vector<uint8_t>& wave, const EncodeOptions& o,
                             AlsStreamConfig* config = nullptr) {
    const std::string wav = dir + "/rt.wav", als = dir + "/rt.als", out = dir + "/rt.out.wav";
    testsupport::WriteFileBytes(wav, wave);
    const int e = EncodeFile(wav, als, o, config);
    if (e != 0) return "encode " + std::to_string(e) + o.Describe();
    const int d = DecodeFile(als, out);
    if (d != 0) return "decode " + std::to_string(d) + o.Describe();
    if (!testsupport::FilesEqual(wav, out)) return "differs" + o.Describe();
    return "";
}

}  // namespace encfix
