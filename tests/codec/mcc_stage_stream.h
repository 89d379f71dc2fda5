// A hand-made multi-channel stream whose slave channel carries several
// stage entries (this encoder writes at most one): the header comes from a
// one-frame -s2 encoding of the same samples (prediction order 0), the frame
// is written here with the block writer, channel 1's residual being its
// samples minus the predictions of every stage from channel 0.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "codec/encoder/als_encoder.h"
#include "codec/encoder/block_coder.h"
#include "codec/enc_fixtures.h"
#include "codec/core/profile.h"
#include "codec/tools/mcc.h"
#include "test_support.h"

namespace mccstream {

// The stage entries of channel 1 (master 0), alternating mode 1 and mode 2.
inline std::vector<MccEntry> SlaveStages(int count) {
    std::vector<MccEntry> e(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        MccEntry& s = e[size_t(k)];
        s.masterChannel = 0;
        s.mode = int16_t(k % 2 == 0 ? 1 : 2);
        s.weightCode = {int32_t(16 - k), 14, int32_t(17 + k), 18, 16, int32_t(15 - k)};
        s.delay = s.mode == 2 ? (k % 4 == 1 ? -(3 + k) : 4 + k) : 0;
    }
    return e;
}

// Writes `wav` (two 16-bit channels at 44100 Hz, 512 samples) and `als`, a
// one-frame stream of it whose channel 1 has `entries` (the first
// `listLength` of them written; more than kMccStages makes the list too long
// for a decoder with kMccStages stages). `masterOfChannel0` other than 0
// gives channel 0 an entry too (for streams without a root). Returns false
// when the header could not be made.
inline bool WriteStageStream(const std::string& wav, const std::string& als, const std::vector<MccEntry>& entries,
                             int masterOfChannel0 = 0) {
    const int n = 512;
    const auto sig = encfix::MakeSignal(2, size_t(n), 16, 77);
    std::vector<int32_t> x0 = sig[0], x1(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) x1[size_t(i)] = x0[size_t((i + 5) % n)] / 2 + (i % 7) - 3;
    testsupport::WriteFileBytes(wav, fixtures::PcmWave({x0, x1}, 16, 44100));

    // Header: a genuine -s2 encoding with order 0, cut where its frame starts.
    FileHandle* h = nullptr;
    if (FileOpenRead(wav.c_str(), &h) != 0) return false;
    AudioFileInfo info;
    if (AnalyseInput(h, nullptr, 0, info, ProfileFormatAllowed) != 0) {
        FileClose(h);
        return false;
    }
    int64_t frameStart = 0;
    {
        CAlsEncoder enc;
        enc.SetInputFile(h);
        enc.SetAudioFileInfo(info);
        EncoderConfig c;
        c.jointStereo = false;
        c.frameLength = n;
        c.predictionOrder = 0;
        c.mcc = MccMode::kAlone;
        c.mccGrouping = 1;   // -s2 on the two channels: one group
        enc.Configure(c);
        if (enc.OpenOutputFile(als.c_str()) != 0 || enc.WriteHeader() != EncoderStatus::kOk || enc.FrameCount() != 1)
            return false;
        enc.GetFileSizes(nullptr, &frameStart);
        if (enc.EncodeFrame() != EncoderStatus::kOk || enc.PatchHeader() != EncoderStatus::kOk ||
            enc.Config().mcCoding != 1)
            return false;
        enc.CloseFiles();
    }
    std::vector<uint8_t> bytes = testsupport::ReadFileBytes(als);
    if (frameStart <= 0 || size_t(frameStart) > bytes.size()) return false;
    bytes.resize(size_t(frameStart));

    // The frame: channel 0 plain (or with its own entry), channel 1 minus
    // the predictions of all its stages (they all predict from channel 0,
    // which no stage changes, so their order does not matter).
    std::vector<int32_t> e1 = x1;
    for (const MccEntry& e : entries) MccApplyFilter(e1.data(), x0.data(), n, e, false);
    BlockCodingSettings s;
    s.analysis.maxOrder = 0;
    s.analysis.sampleRate = 44100;
    s.analysis.codedResolution = 16;
    CodedBytes frame;
    for (int c = 0; c < 2; ++c) {
        BlockAnalysis a;
        a.blockType = kBlockNormal;
        a.order = 0;
        a.quantCof.assign(1, 0);
        a.residual = c == 0 ? x0 : e1;
        a.residual.push_back(0);
        MccEntry own;
        own.masterChannel = masterOfChannel0;
        own.mode = 1;
        own.weightCode = {16, 14, 16, 16, 16, 16};
        BlockToolFields t;
        t.mcc = true;
        t.channel = c;
        t.channels = 2;
        t.mccStages = c == 0 ? &own : entries.data();
        t.mccCount = c == 0 ? (masterOfChannel0 != 0 ? 1 : 0) : int(entries.size());
        WriteBlock(s, a, n, false, &t, frame);
    }
    bytes.insert(bytes.end(), frame.data(), frame.data() + frame.used);
    testsupport::WriteFileBytes(als, bytes);
    return true;
}

}  // namespace mccstream
