// CAlsEncoder: turns one PCM input into one bare ALS stream.
//
// Calling order (the front end's):
//   1. construct; SetInputFile; SetAudioFileInfo with the input analysis;
//   2. Configure with the coding configuration (codec/encoder/encoder_config.h);
//   3. SetOutputFile (or OpenOutputFile);
//   4. EncodeAll, or WriteHeader + EncodeFrame per frame + PatchHeader;
//   5. GetFileSizes, CloseFiles; destruction closes whatever is still open.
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
// The simple-profile build has no BGMC, RLS-LMS or float coding: their
// settings are ignored there and never announced in the header.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "codec/core/crc32.h"
#include "codec/core/fatal_stream_error.h"
#include "codec/core/profile.h"
#include "codec/core/stream_header.h"
#include "codec/encoder/block_coder.h"
#include "codec/encoder/block_switching.h"
#include "codec/encoder/encoder_config.h"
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

    // ---- Input format and configuration -------------------------------------
    // The input analysis; the encoder codes this format.
    void SetAudioFileInfo(const AudioFileInfo& info) { format_ = info; }
    const AudioFileInfo& FileInfo() const { return format_; }
    // The coding configuration (before WriteHeader). Worker threads: frames
    // of the integer paths (ordinary and multi-channel) are coded in parallel
    // on a pool that lives for the stream; the RLS-LMS and float paths, whose
    // state runs from frame to frame, keep one thread. The stream is the same
    // for every count.
    void Configure(const EncoderConfig& config) { settings_ = config; }
    // The configuration; after WriteHeader as the stream uses it (profile
    // limits applied, the frame length chosen, random access as a distance
    // in frames, tools the stream cannot use switched off).
    const EncoderConfig& Settings() const { return settings_; }
    // Narrowed by WriteHeader; all levels before.
    ProfileSet ConformantProfiles() const { return conformantProfiles_; }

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
    void KeepStreamSettings(const EncoderHeaderSettings& used);
    bool BeginRandomAccessUnit(bool raFrame);
    bool WriteFrameBytes(const CodedBytes& frame);
    bool AccountFrame(int64_t bytes, bool last);
    void ReadFrameSamples(int length);
    void MoveHistory(int length);
    bool WriteRandomAccessSize(uint32_t size);

    // Files.
    FileHandle* input_ = nullptr;
    FileHandle* output_ = nullptr;
    bool inputOwned_ = false;
    bool outputOwned_ = false;

    // Configuration and input format.
    EncoderConfig settings_;
    AudioFileInfo format_;
    ProfileSet conformantProfiles_ = kAllLevels;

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
    // The RLS-LMS path (-z#) and the multi-channel path (-s#, -t#).
    std::unique_ptr<CRlsLmsFrameEncoder> rlsFrame_;
    std::unique_ptr<CMccFrameEncoder> mccFrame_;
    // Worker threads and their jobs of frames (integer paths only;
    // codec/encoder/parallel_frames.h).
    std::unique_ptr<ParallelFrames> parallel_;
};
