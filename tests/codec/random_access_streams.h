// Encoder settings that give random-access streams of every decoding path
// (units of four frames of 1024 on 44.1 kHz input), for the tests that
// decode such streams unit by unit, the inputs they are encoded from, and a
// hand-made stream of another encoder whose units reach back.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/container_fixtures.h"
#include "codec/enc_fixtures.h"
#include "dec_stream_builder.h"
#include "test_support.h"

namespace rastreams {

struct StreamCase {
    const char* name;
    int channels;
    bool floating;             // float WAVE input
    bool sizesStored;          // the units can be found
    encfix::EncoderSetup setup;
};

inline const std::vector<StreamCase>& Cases()
{
    static const std::vector<StreamCase> cases = {
        {"sizes in the frames, joint stereo", 2, false, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
         }},
        {"sizes in the header; adaptive order, block switching, BGMC, LTP", 2, false, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.raPlacement = RandomAccessPlacement::kInHeader;
             c.adaptiveOrder = true;
             c.predictionOrder = 100;
             c.blockSwitchLevel = 4;
             c.bgmc = true;
             c.ltp = true;
         }},
        {"three channels rearranged", 3, false, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.channelOrder = {2, 0, 1};
         }},
        {"multi-channel correlation beside joint stereo", 4, false, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.blockSwitchLevel = 2;
             c.mccGrouping = 1;
             c.mcc = MccMode::kBesideJointStereo;
         }},
        {"RLS-LMS", 2, false, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.rlsLms = RlsLmsMode(2);
         }},
        {"float with masked LZ", 2, true, true,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.acfMode = AcfMode(1);
             c.mlz = true;
         }},
        {"no sizes stored", 2, false, false,
         [](EncoderConfig& c, auto&) {
             c.frameLength = 1024;
             c.randomAccess = 1;
             c.raPlacement = RandomAccessPlacement::kNowhere;
         }},
        {"no random access", 2, false, false, [](EncoderConfig& c, auto&) { c.frameLength = 1024; }},
    };
    return cases;
}

// A float WAVE file of tones with a little noise, 48 kHz, four bytes after
// the data.
inline std::vector<uint8_t> FloatWave(int channels, int frames)
{
    std::vector<int32_t> words;
    for (int n = 0; n < frames; ++n)
        for (int c = 0; c < channels; ++c)
            words.push_back(std::bit_cast<int32_t>(float(0.4 * std::sin(0.017 * n * (c + 1)) + 1e-4 * (n % 11))));
    fixtures::WaveSpec spec;
    spec.tag = 3;
    spec.channels = uint16_t(channels);
    spec.rate = 48000;
    spec.bits = 32;
    spec.after = {'e', 'n', 'd', '!'};
    return fixtures::Wave(spec, fixtures::PcmBytes(words, 32));
}

// Writes the case's input of `frames` sample frames to `wav` (a WAVE file
// with a 44-byte header) and encodes it into `als`; EncodeWith's result.
inline int EncodeCase(const StreamCase& s, const std::string& wav, const std::string& als, int frames,
                      AlsStreamConfig* config = nullptr)
{
    testsupport::WriteFileBytes(wav, s.floating ? FloatWave(s.channels, frames)
                                                : fixtures::PcmWave(encfix::MakeSignal(s.channels, size_t(frames), 16, 9),
                                                                    16, 44100));
    return encfix::EncodeWith(wav, als, s.setup, config);
}

// A mono stream of `frames` random-access frames of 64 samples (one unit
// each, fixed order 40, sizes placed by `raFlag` 1 or 2). Frames from
// `reachFrom` on hold two halves, and the second half predicts from 40 past
// samples with 32 before it in the frame: those units reach into the one
// before. `pcm` receives the sample bytes the stream decodes to.
inline std::vector<uint8_t> ReachingStream(uint32_t frames, uint32_t reachFrom, uint8_t raFlag,
                                           std::vector<uint8_t>& pcm)
{
    using namespace decstreams;
    Header h;
    h.samples = 64 * frames;
    h.frameLength = 64;
    h.maxOrder = 40;
    h.bsField = 1;
    h.randomAccess = 1;
    h.raFlag = raFlag;
    StreamParams p;
    p.maxOrder = 40;
    const size_t pad = 40;
    std::vector<int32_t> x(pad + h.samples, 0);
    for (size_t i = 0; i < h.samples; ++i)
        x[pad + i] = int32_t(3000 * std::sin(0.2 * double(i))) + int32_t(i % 7);
    std::vector<int32_t> q(40, 0);
    q[0] = -50;
    q[1] = 20;
    std::vector<uint8_t> body;
    for (uint32_t f = 0; f < frames; ++f) {
        std::vector<uint8_t> unit;
        BlockSpec first;
        first.q = q;
        first.raFirst = true;
        const int32_t* at = x.data() + pad + 64 * f;
        if (f < reachFrom) {
            PutBsInfo(unit, 1, 0);
            PutNormalBlock(unit, p, at, 64, first);
        } else {
            PutBsInfo(unit, 1, 0x40000000u);  // two halves of 32
            BlockSpec second;
            second.q = q;
            PutNormalBlock(unit, p, at, 32, first);
            PutNormalBlock(unit, p, at + 32, 32, second);
        }
        if (raFlag == 1)
            PutBe(body, unit.size(), 4);
        else
            h.raTable.push_back(uint32_t(unit.size()));
        body.insert(body.end(), unit.begin(), unit.end());
    }
    pcm = PcmBytes({std::vector<int32_t>(x.begin() + long(pad), x.end())}, 16, false);
    std::vector<uint8_t> stream = WriteHeader(h, StreamCrc(pcm));
    stream.insert(stream.end(), body.begin(), body.end());
    return stream;
}

}  // namespace rastreams
