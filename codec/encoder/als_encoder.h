// CAlsEncoder: turns one PCM input into one bare ALS stream.
//
// Calling order (the front end's):
//   1. construct; SetInputFile; SetEnforcedProfiles; ApplyProfileLimits (the
//      result is informative only at this point);
//   2. SetRawInput and the raw-format setters (raw input only), then
//      SetAudioFileInfo with the input analysis;
//   3. the coding setters, SetFloatCoding, SetMlz, SetChannelOrder,
//      SetWritesMp4 / SetHeaderOutside;
//   4. SetOutputFile (or OpenOutputFile);
//   5. EncodeAll, or WriteHeader + EncodeFrame per frame + PatchHeader;
//   6. GetFileSizes, CloseFiles; destruction closes whatever is still open.
//
// Results (EncoderStatus, codec/encoder/encoder_status.h)
// - WriteHeader: kOk (FrameCount() then holds the frame count), or
//   kInvalidParameters, kWriteFailed, kTooManyUnits, kTooManySamples,
//   kHeaderTooBig, kTrailerTooBig, kOutOfMemory.
// - EncodeFrame: kOk, or kFrameFailed (short write, no header written, past
//   the last frame, out of memory, or a fatal stream error in FatalError()).
// - PatchHeader: kOk, or kWriteFailed.  EncodeAll: kOk, a WriteHeader
//   status, or kWriteFailed (a frame or the patch failed).
//
// Frame layout written: [unit size (32 bits) in random-access frames with
// raLocation 1] [per channel, or per joint-stereo pair: bs_info when block
// switching is on, then the blocks]. The CRC runs over the sample bytes as
// read, in file order, before any channel rearrangement. The RLS-LMS path
// (codec/encoder/rls_frame_encoder.h) writes one block per channel; the multi-channel
// path (codec/encoder/mcc_frame_encoder.h) one bs_info and blocks holding all channels,
// behind the two-methods frame byte when joint stereo is on as well.
//
// Tools that are not wired into the frame loop are never announced in the
// header: their settings are stored, and the frame loop's kApply* switches in
// als_encoder.cpp decide whether they reach the stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "codec/core/crc32.h"
#include "codec/core/fatal_stream_error.h"
#include "codec/encoder/block_coder.h"
#include "codec/encoder/block_switching.h"
#include "codec/core/profile.h"
#include "codec/core/stream_header.h"
#include "codec/encoder/encoder_status.h"

class CFloat;
class CRlsLmsFrameEncoder;
class CMccFrameEncoder;

class CAlsEncoder {
public:
    CAlsEncoder();
    ~CAlsEncoder();
    CAlsEncoder(const CAlsEncoder&) = delete;
    CAlsEncoder& operator=(const CAlsEncoder&) = delete;

    // ---- Files ---------------------------------------------------------------
    // The encoder takes the handles; `owned` handles are closed by CloseFiles.
    void SetInputFile(FileHandle* input, bool owned = true);
    void SetOutputFile(FileHandle* output, bool owned = true);
    // Opens `name` for writing as the (owned) output; FileOpenWrite's result.
    int OpenOutputFile(const char* name);
    FileHandle* InputFile() const { return input_; }
    FileHandle* OutputFile() const { return output_; }

    // ---- Profiles --------------------------------------------------------------
    void SetEnforcedProfiles(ProfileSet set) { enforcedProfiles_ = set; }
    ProfileSet EnforcedProfiles() const { return enforcedProfiles_; }
    // Applies the enforced levels to the current settings and input format.
    bool ApplyProfileLimits();
    // Narrowed by WriteHeader; all levels before.
    ProfileSet ConformantProfiles() const { return conformantProfiles_; }

    // ---- Input format ----------------------------------------------------------
    void SetRawInput(int32_t v) { rawInput_ = (int16_t(v) == 1) ? 1 : 0; }
    int16_t RawInput() const { return rawInput_; }
    void SetChannels(int32_t v);          // 1..65536 (1..8 simple profile), else unchanged
    void SetSampleType(int32_t v);        // low 8 bits 0 integer, 1 float, else unchanged
    void SetWordLength(int32_t v);        // 1..32, else unchanged
    void SetSampleRate(int32_t v);        // 1..192000, else unchanged
    void SetMsbFirst(int32_t v) { raw_.msbFirst = (v == 1) ? 1 : 0; }
    void SetHeaderSize(int64_t v) { raw_.headerSize = v; }
    void SetTrailerSize(int64_t v) { raw_.trailerSize = v; }
    // The raw-format settings (channels, word length in `resolution`, ...).
    const AudioFileInfo& RawFormat() const { return raw_; }
    // The input analysis; the encoder codes this format.
    void SetAudioFileInfo(const AudioFileInfo& info) { format_ = info; }
    const AudioFileInfo& FileInfo() const { return format_; }

    // ---- Coding settings (each setter takes the front end's 32-bit number) -----
    int32_t SetFrameLength(int32_t v);          // 32..65536 (..4096 sp), else 0; returns it
    int16_t SetPredictionOrder(int32_t v);      // 16-bit unsigned 0..1023 (..15 sp), else 10
    void SetAdaptiveOrder(int32_t v) { adaptiveOrder_ = (uint16_t(v) == 1) ? 1 : 0; }
    void SetJointStereo(int32_t v);             // -1 off, 0 on; below -1 gives -1
    void SetRandomAccess(int32_t v);            // tenths of a second, -1 every frame; below -1 gives 0
    void SetEmptyLsbCheck(int32_t v) { emptyLsbCheck_ = (int16_t(v) == 1) ? 1 : 0; }
    void SetBgmc(int32_t v) { bgmc_ = (int16_t(v) == 1) ? 1 : 0; }
    int32_t SetMccGrouping(int32_t k);          // divisor rule on the input's channels
    void SetMccAlone(int32_t v) { mccAlone_ = (int16_t(v) == 1) ? 1 : 0; }
    void SetRlsLmsMode(int32_t v);              // 0 off, else the mode (send mask 7)
    void SetLtp(int32_t v) { ltp_ = (int16_t(v) == 1) ? 1 : 0; }
    void SetBlockSwitchLevel(int32_t v);        // 16-bit unsigned 0..5 (..3 sp), else 0
    void SetFloatCoding(int32_t mode, float gain);  // mode above 3 gives 0
    void SetMlz(int32_t v) { mlz_ = (int16_t(v) == 1) ? 1 : 0; }
    void SetRaLocation(int32_t u);              // 1 -> 2 (header), 2 -> 0 (none), else 1 (frames)
    void SetCrc(int32_t v) { crcEnabled_ = (int16_t(v) != 0) ? 1 : 0; }
    // `numbers` as typed on the command line: 1-based channel numbers. n <= 2
    // clears the order; otherwise the numbers minus one are stored.
    void SetChannelOrder(int32_t n, const int32_t* numbers);
    // Worker threads for the frame loop (1..64, else 1). Frames of the integer
    // paths (ordinary and multi-channel) are coded in parallel in batches;
    // the RLS-LMS and float paths, whose state runs from frame to frame, keep
    // one thread. The stream is the same for every count.
    void SetThreads(int32_t n) { threads_ = (n >= 1 && n <= kMaxThreads) ? n : 1; }
    int32_t Threads() const { return threads_; }
    void SetWritesMp4(bool v) { writesMp4_ = v; }
    void SetHeaderOutside(bool v) { headerOutside_ = v; }

    int32_t FrameLength() const { return frameLength_; }
    int16_t PredictionOrder() const { return predictionOrder_; }
    int16_t AdaptiveOrder() const { return adaptiveOrder_; }
    int16_t JointStereo() const { return jointStereo_; }
    int16_t RandomAccess() const { return randomAccess_; }
    int16_t EmptyLsbCheck() const { return emptyLsbCheck_; }
    int16_t Bgmc() const { return bgmc_; }
    int32_t MccGrouping() const { return mccGrouping_; }
    int16_t MccAlone() const { return mccAlone_; }
    int16_t RlsLmsMode() const { return rlsLmsMode_; }
    int16_t RlsLmsSendMask() const { return rlsSendMask_; }
    int16_t Ltp() const { return ltp_; }
    int16_t BlockSwitchLevel() const { return blockSwitchLevel_; }
    int16_t AcfMode() const { return acfMode_; }
    float AcfGain() const { return acfGain_; }
    int16_t Mlz() const { return mlz_; }
    int16_t RaLocation() const { return raLocation_; }
    int16_t CrcEnabled() const { return crcEnabled_; }
    const std::vector<uint16_t>& ChannelOrder() const { return channelOrder_; }

    // ---- Encoding ----------------------------------------------------------------
    EncoderStatus WriteHeader();
    EncoderStatus EncodeFrame();
    EncoderStatus PatchHeader();
    EncoderStatus EncodeAll();
    // Current positions of input and output (-1 for a missing file).
    void GetFileSizes(int64_t* inputBytes, int64_t* outputBytes) const;
    // Closes the owned files and forgets both. 0, or -1 when a close failed.
    int CloseFiles();

    // After WriteHeader: the header as written, its summary, the frame count.
    const AlsStreamConfig& Config() const { return config_; }
    const CodecSummary& Summary() const { return summary_; }
    int64_t FrameCount() const { return frameCount_; }
    int64_t FrameIndex() const { return frameIndex_; }
    // The fatal stream error a coding tool met (EncodeFrame failed with it);
    // Raised() is false otherwise.
    const FatalStreamError& FatalError() const { return fatal_; }

private:
    struct ParallelFrames;
    EncoderHeaderSettings HeaderSettings() const;
    bool BeginRandomAccessUnit(bool raFrame);
    bool WriteFrameBytes(const CodedBytes& frame);
    bool AccountFrame(int64_t bytes, bool last);
    EncoderStatus EncodeFrameParallel();
    void CodeBatch();
    void ReadFrameSamples(int length);
    void MoveHistory(int length);
    bool WriteRandomAccessSize(uint32_t size);

    // Files.
    FileHandle* input_ = nullptr;
    FileHandle* output_ = nullptr;
    bool inputOwned_ = false;
    bool outputOwned_ = false;

    // Settings (defaults of construction).
    int32_t frameLength_ = 0;
    int16_t predictionOrder_ = 10;
    int16_t adaptiveOrder_ = 0;
    int16_t jointStereo_ = -1;
    int16_t randomAccess_ = 0;
    int16_t emptyLsbCheck_ = 0;
    int16_t bgmc_ = 0;
    int32_t mccGrouping_ = 0;
    int16_t mccAlone_ = 0;
    int16_t rlsLmsMode_ = 0;
    int16_t rlsSendMask_ = 0;
    int16_t ltp_ = 0;
    int16_t blockSwitchLevel_ = 0;
    int16_t acfMode_ = 0;
    float acfGain_ = 0.0f;
    int16_t mlz_ = 0;
    int16_t raLocation_ = 1;
    int16_t crcEnabled_ = 1;
    std::vector<uint16_t> channelOrder_;
    int16_t rawInput_ = 0;
    AudioFileInfo raw_;
    AudioFileInfo format_;
    ProfileSet enforcedProfiles_ = 0;
    ProfileSet conformantProfiles_ = kAllLevels;
    bool writesMp4_ = false;
    bool headerOutside_ = false;

    // Stream state (WriteHeader on).
    bool headerWritten_ = false;
    FatalStreamError fatal_;
    AlsStreamConfig config_;
    CodecSummary summary_;
    EncoderStreamLayout layout_;
    int64_t frameCount_ = 0;
    int32_t lastFrameLength_ = 0;
    int64_t frameIndex_ = 0;
    int64_t patchPosition_ = 0;
    uint32_t crc_ = kCrc32Preset;
    int64_t raUnitBytes_ = 0;
    int64_t raUnitCount_ = 0;
    std::vector<uint32_t> raUnitSizes_;
    int bytesPerSample_ = 2;
    int history_ = 0;                           // samples of past in front of each frame
    std::vector<std::vector<int32_t>> channelBuffers_;
    std::vector<std::vector<int32_t>> diffBuffers_;  // one per channel pair
    std::vector<int32_t*> channelPtr_;          // frame start per coded channel
#if !TESSARO_SIMPLE_PROFILE
    std::unique_ptr<CFloat> float_;             // float input only (the float coder)
#endif
    std::vector<uint8_t> pcmBytes_;             // one frame of sample bytes
    CodedBytes frame_;
    CBlockCoder blockCoder_;
    CBlockSwitcher switcher_;
    // Hook: the RLS-LMS path (-z#) and the multi-channel path (-s#, -t#).
    std::unique_ptr<CRlsLmsFrameEncoder> rlsFrame_;
    std::unique_ptr<CMccFrameEncoder> mccFrame_;
    // Worker threads (-j#) and their frame batches (integer paths only).
    int32_t threads_ = 1;
    std::unique_ptr<ParallelFrames> parallel_;
};
