// Fixtures for the encoder tests: small WAVE files built in memory from
// seeded signals, and one-call encoding with a set of options.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "codec/encoder/als_encoder.h"
#include "codec/core/profile.h"
#include "test_support.h"

namespace encfix {

// The options of a compression run, as the front end would set them.
struct EncodeOptions {
    bool adaptive = false;
    int order = 10;
    int level = 0;
    bool independent = false;
    bool emptyLsb = false;
    int frameLength = 0;
    int randomAccess = 0;   // -r value
    int raOption = 0;       // -u value
    bool noCrc = false;
    std::vector<int32_t> channelOrder;  // 1-based, as typed
    std::string Describe() const {
        std::string s;
        if (adaptive) s += " -a";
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

inline void PutLe(std::vector<uint8_t>& b, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A canonical 44-byte-header WAVE file with `trailer` extra bytes after the data.
inline std::vector<uint8_t> MakeWave(const std::vector<std::vector<int32_t>>& ch, int bits, int rate,
                                     const std::vector<uint8_t>& trailer = {}) {
    const int C = int(ch.size());
    const size_t frames = ch.empty() ? 0 : ch[0].size();
    const int bps = (bits + 7) / 8;
    const uint32_t data = uint32_t(frames * C * bps);
    std::vector<uint8_t> b;
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    PutLe(b, 36 + data + trailer.size(), 4);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    PutLe(b, 16, 4);
    PutLe(b, 1, 2);
    PutLe(b, uint64_t(C), 2);
    PutLe(b, uint64_t(rate), 4);
    PutLe(b, uint64_t(rate) * C * bps, 4);
    PutLe(b, uint64_t(C * bps), 2);
    PutLe(b, uint64_t(bits), 2);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    PutLe(b, data, 4);
    for (size_t n = 0; n < frames; ++n)
        for (int c = 0; c < C; ++c) {
            const int32_t v = ch[size_t(c)][n];
            if (bps == 1)
                b.push_back(uint8_t(v + 128));
            else
                PutLe(b, uint32_t(v), bps);
        }
    b.insert(b.end(), trailer.begin(), trailer.end());
    return b;
}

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

// The placement of the random-access unit sizes for a -u value.
inline RandomAccessPlacement PlacementOfOption(int u) {
    return u == 1 ? RandomAccessPlacement::kInHeader : u == 2 ? RandomAccessPlacement::kNowhere
                                                              : RandomAccessPlacement::kInFrames;
}

// Encodes the PCM file `in` into `out` with the options. Returns EncodeAll's status.
inline int EncodeFile(const std::string& in, const std::string& out, const EncodeOptions& o,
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
    EncoderConfig c;
    c.adaptiveOrder = o.adaptive && o.order != 0;
    c.jointStereo = !o.independent;
    c.emptyLsbCheck = o.emptyLsb;
    c.frameLength = o.frameLength;
    c.predictionOrder = o.order;
    c.randomAccess = int16_t(o.randomAccess);
    c.raPlacement = PlacementOfOption(o.raOption);
    c.blockSwitchLevel = o.level;
    c.crc = !o.noCrc;
    for (int32_t number : o.channelOrder) c.channelOrder.push_back(uint16_t(number - 1));
    enc.Configure(c);
    if (enc.OpenOutputFile(out.c_str()) != 0) return -102;
    const int rc = static_cast<int>(enc.EncodeAll());  // the status as its number
    if (config) *config = enc.Config();
    if (enc.CloseFiles() != 0) return -103;
    return rc;
}

}  // namespace encfix
