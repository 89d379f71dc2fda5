// Whole-file round trips for the BGMC and long-term prediction tests: encode
// a WAVE file with CAlsEncoder under a set of options (BGMC and LTP
// included), decode it with CAlsDecoder, compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "codec/als_decoder.h"
#include "codec/als_encoder.h"
#include "codec/enc_fixtures.h"
#include "codec/profile.h"
#include "test_support.h"

namespace toolrt {

struct Options {
    bool bgmc = false;
    bool ltp = false;
    bool adaptive = false;
    int order = 10;
    int level = 0;        // -g
    int randomAccess = 0; // -r (tenths of a second, -1 every frame)
    bool independent = false;
    bool emptyLsb = false;
    int frameLength = 0;
    std::string Describe() const {
        std::string s;
        if (bgmc) s += " -b";
        if (ltp) s += " -p";
        if (adaptive) s += " -a";
        s += " -o" + std::to_string(order) + " -g" + std::to_string(level);
        if (randomAccess) s += " -r" + std::to_string(randomAccess);
        if (independent) s += " -i";
        if (emptyLsb) s += " -l";
        if (frameLength) s += " -n" + std::to_string(frameLength);
        return s;
    }
};

// Encodes `in` into `out`; EncodeAll's status (negative codes: set-up failed).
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
    enc.SetPredictionOrder(o.order);
    enc.SetAdaptiveOrder(o.adaptive && o.order > 0 ? 1 : 0);
    enc.SetJointStereo(o.independent ? -1 : 0);
    enc.SetEmptyLsbCheck(o.emptyLsb ? 1 : 0);
    enc.SetFrameLength(o.frameLength);
    enc.SetRandomAccess(o.randomAccess);
    enc.SetBlockSwitchLevel(o.level);
    enc.SetBgmc(o.bgmc ? 1 : 0);
    enc.SetLtp(o.ltp ? 1 : 0);
    enc.SetCrc(1);
    if (enc.OpenOutputFile(out.c_str()) != 0) return -102;
    const int rc = enc.EncodeAll();
    if (config) *config = enc.Config();
    if (enc.CloseFiles() != 0) return -103;
    return rc;
}

// Decodes `als` into `out`; DecodeAll's status (0: exact, CRC matched).
inline int Decode(const std::string& als, const std::string& out) {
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
    if (dec.ReadHeader(info, summary) != 0) {
        dec.CloseFiles();
        return -102;
    }
    const int rc = dec.DecodeAll();
    if (dec.CloseFiles() != 0) return -103;
    return rc;
}

}  // namespace toolrt
