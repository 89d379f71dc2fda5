#include "codec/encoder/als_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "audio/sample_io.h"
#include "codec/core/crc32.h"
#include "codec/encoder/mcc_frame_encoder.h"
#include "codec/encoder/parallel_frames.h"
#include "codec/encoder/rls_frame_encoder.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/float_frame.h"
#endif

namespace {

// The tools the simple-profile build leaves out: their settings are
// ignored there, and their header flags stay off.
constexpr bool kBuildHasBgmc = !TESSARO_SIMPLE_PROFILE;
constexpr bool kBuildHasRlsLms = !TESSARO_SIMPLE_PROFILE;
constexpr bool kBuildHasFloat = !TESSARO_SIMPLE_PROFILE;

}  // namespace

void CodeIntegerFrame(CBlockCoder& coder, CBlockSwitcher& switcher, CMccFrameEncoder* mcc, bool mccAlone,
                      bool ordinaryPath, bool jointStereo, int32_t* const* ch, int32_t* const* diff, int C,
                      int N, int length, int level, int depth, bool raFrame, CodedBytes& out) {
    int c = ordinaryPath ? 0 : C;
    if (jointStereo && ordinaryPath) {
        for (int p = 0; p < C / 2; ++p, c += 2)
            switcher.CodePair(coder, c, c + 1, ch[c], ch[c + 1], diff[p], N, length, level, depth, raFrame,
                              out);
    }
    for (; c < C; ++c) switcher.CodeChannel(coder, c, ch[c], N, length, level, depth, raFrame, out);
    if (mcc) mcc->EncodeFrame(coder, ch, N, length, level, depth, raFrame, jointStereo, !mccAlone, out);
}

CAlsEncoder::CAlsEncoder() = default;

CAlsEncoder::~CAlsEncoder() { CloseFiles(); }

// ---- Files ----------------------------------------------------------------------

void CAlsEncoder::SetInputFile(FileHandle* input, bool owned) {
    input_ = input;
    inputOwned_ = owned;
}

void CAlsEncoder::SetOutputFile(FileHandle* output, bool owned) {
    output_ = output;
    outputOwned_ = owned;
}

int CAlsEncoder::OpenOutputFile(const char* name) {
    FileHandle* h = nullptr;
    const int rc = FileOpenWrite(name, &h);
    if (rc == 0) SetOutputFile(h, true);
    return rc;
}

int CAlsEncoder::CloseFiles() {
    int rc = 0;
    if (input_ && inputOwned_ && FileClose(input_) != 0) rc = -1;
    if (output_ && outputOwned_ && FileClose(output_) != 0) rc = -1;
    input_ = output_ = nullptr;
    inputOwned_ = outputOwned_ = false;
    return rc;
}

void CAlsEncoder::GetFileSizes(int64_t* inputBytes, int64_t* outputBytes) const {
    if (inputBytes) *inputBytes = input_ ? FileTell(input_) : -1;
    if (outputBytes) *outputBytes = output_ ? FileTell(output_) : -1;
}

// ---- Settings ---------------------------------------------------------------------

namespace {

int16_t RaFlagOf(RandomAccessPlacement placement) {
    switch (placement) {
    case RandomAccessPlacement::kInHeader: return 2;
    case RandomAccessPlacement::kNowhere: return 0;
    case RandomAccessPlacement::kInFrames: break;
    }
    return 1;
}

}  // namespace

EncoderHeaderSettings CAlsEncoder::HeaderSettings() const {
    const EncoderConfig& c = settings_;
    EncoderHeaderSettings s;
    s.frameLength = c.frameLength;
    s.predictionOrder = int16_t(c.predictionOrder);
    s.blockSwitchLevel = int16_t(c.blockSwitchLevel);
    s.bgmc = kBuildHasBgmc && c.bgmc ? 1 : 0;
    s.rlsLmsMode = kBuildHasRlsLms ? int16_t(c.rlsLms) : int16_t(0);
    s.adaptiveOrder = c.adaptiveOrder ? 1 : 0;
    s.jointStereo = c.jointStereo ? 0 : -1;
    s.randomAccess = c.randomAccess;
    // The RLS-LMS path leaves no room for MCC (the front end refuses the
    // pair; a caller that sets both gets RLS-LMS alone).
    const bool mcc = s.rlsLmsMode == 0 && c.mcc != MccMode::kOff;
    s.mccGrouping = mcc ? c.mccGrouping : 0;
    s.mccAlone = mcc && c.mcc == MccMode::kAlone ? 1 : 0;
    s.ltp = c.ltp ? 1 : 0;
    s.raLocation = RaFlagOf(c.raPlacement);
    s.crcEnabled = c.crc ? 1 : 0;
    // A list of fewer than three channels, or one that does not name every
    // channel, is discarded (no rearrangement).
    if (c.channelOrder.size() > 2 && c.channelOrder.size() == format_.channels) s.channelOrder = c.channelOrder;
    s.writesMp4 = c.writesMp4;
    s.headerOutside = c.headerOutside;
    return s;
}

// The settings as the stream uses them, after the derivation of the header.
void CAlsEncoder::KeepStreamSettings(const EncoderHeaderSettings& used) {
    EncoderConfig& c = settings_;
    c.frameLength = used.frameLength;
    c.predictionOrder = used.predictionOrder;
    c.adaptiveOrder = used.adaptiveOrder != 0;
    c.blockSwitchLevel = used.blockSwitchLevel;
    c.randomAccess = used.randomAccess;
    if (!kBuildHasBgmc || used.bgmc == 0) c.bgmc = false;
    if (!kBuildHasRlsLms || used.rlsLmsMode == 0) c.rlsLms = RlsLmsMode::kOff;
    if (used.mccGrouping == 0) {
        c.mcc = MccMode::kOff;
        c.mccGrouping = 0;
    }
}

EncoderStatus CAlsEncoder::WriteHeader() {
    if (headerWritten_ || !output_) return EncoderStatus::kInvalidParameters;
    if (format_.isFloat && !kBuildHasFloat) return EncoderStatus::kInvalidParameters;
    try {
        EncoderHeaderSettings hs = HeaderSettings();
        // A channel order must be a permutation: a repeated channel would
        // drop another one from the stream.
        if (!hs.channelOrder.empty()) {
            std::vector<bool> seen(format_.channels, false);
            for (uint16_t c : hs.channelOrder) {
                if (c >= format_.channels || seen[c]) return EncoderStatus::kInvalidParameters;
                seen[c] = true;
            }
        }
        const StreamStatus derived = DeriveStreamConfig(hs, format_, settings_.enforcedProfiles, config_, layout_);
        if (derived != StreamStatus::kOk) return EncoderStatusOf(derived);
        KeepStreamSettings(hs);
        frameCount_ = layout_.frames;
        lastFrameLength_ = layout_.lastFrameLength;
        frameIndex_ = 0;

        // Buffers and coding state for one frame at a time.
        // A stream of one frame needs room for its samples only, whatever N
        // says (a wide file of a few hundred samples stays small).
        const int N = frameCount_ <= 1 ? std::max<int>(lastFrameLength_, 1) : config_.frameLength;
        const int C = config_.channels;
        history_ = config_.maxOrder;
        bytesPerSample_ = config_.resolution / 8;
        channelBuffers_.assign(size_t(C), std::vector<int32_t>(size_t(history_ + N), 0));
        diffBuffers_.clear();
        if (config_.jointStereo)
            diffBuffers_.assign(size_t(C / 2), std::vector<int32_t>(size_t(history_ + N), 0));
        channelPtr_.assign(size_t(C), nullptr);
        pcmBytes_.assign(size_t(N) * size_t(C) * size_t(bytesPerSample_), 0);
        BlockCodingSettings bcs;
        bcs.analysis.maxOrder = config_.maxOrder;
        bcs.analysis.adaptiveOrder = config_.adaptiveOrder != 0;
        bcs.analysis.emptyLsbCheck = settings_.emptyLsbCheck;
        bcs.analysis.sampleRate = config_.sampleRate;
        bcs.analysis.blockSwitchLevel = config_.blockSwitching;
        bcs.analysis.codedResolution = config_.codedResolution;
        bcs.coefTable = config_.coefTable;
        bcs.bgmc = config_.bgmc != 0;
        bcs.ltp = config_.longTermPrediction != 0;
        bcs.rlsLms = config_.rlsLms != 0;
        blockCoder_.Init(bcs, C, N);
        // RLS-LMS cascade and multi-channel correlation.
#if !TESSARO_SIMPLE_PROFILE
        if (config_.rlsLms)
            rlsFrame_ = std::make_unique<CRlsLmsFrameEncoder>(C, N, int(settings_.rlsLms), uint32_t(config_.sampleRate),
                                                              config_.codedResolution);
#endif
        if (config_.mcCoding && settings_.mccGrouping > 0)
            mccFrame_ = std::make_unique<CMccFrameEncoder>(C, C / settings_.mccGrouping, uint32_t(config_.sampleRate));
#if !TESSARO_SIMPLE_PROFILE
        // Floating-point input (CFloat).
        if (config_.floating) float_ = std::make_unique<CFloat>(C, N, config_.codedResolution);
#endif
        // Worker threads: integer paths of streams with more than one frame.
        parallel_.reset();
        const int threads = settings_.threads >= 1 && settings_.threads <= kMaxThreads ? settings_.threads : 1;
        if (threads > 1 && frameCount_ > 1 && !rlsFrame_
#if !TESSARO_SIMPLE_PROFILE
            && !float_
#endif
        )
            parallel_ = std::make_unique<ParallelFrames>(*this, bcs, threads);
        raUnitBytes_ = 0;
        raUnitCount_ = 0;
        raUnitSizes_.clear();
        if (config_.raFlag == 2 && config_.randomAccess != 0)
            raUnitSizes_.reserve(size_t(layout_.raUnits));

        // Header bytes, the audio file's header, and the space patched later.
        const StreamStatus written = WriteStreamHeader(output_, config_, settings_.writesMp4);
        if (written != StreamStatus::kOk) return EncoderStatusOf(written);
        if (config_.headerSize != kSizeNotInStream) {
            if (CopyFileBytes(input_, output_, config_.headerSize) != StreamStatus::kOk)
                return EncoderStatus::kWriteFailed;
        } else if (FileSeek(input_, format_.headerSize, 0) != 0) {
            return EncoderStatus::kWriteFailed;
        }
        patchPosition_ = FileTell(output_);
        if (patchPosition_ < 0) return EncoderStatus::kWriteFailed;
        if (config_.crcEnabled) {
            BuildCrc32Table();
            crc_ = kCrc32Preset;
        }
        if (ReserveHeaderTail(output_, config_, layout_.raUnits) != StreamStatus::kOk)
            return EncoderStatus::kWriteFailed;

        summary_ = SummaryFromConfig(config_);
        conformantProfiles_ = kAllLevels;
        CheckConformance(conformantProfiles_, format_, summary_);
        headerWritten_ = true;
        return EncoderStatus::kOk;
    } catch (const std::bad_alloc&) {
        return EncoderStatus::kOutOfMemory;
    } catch (const std::length_error&) {
        return EncoderStatus::kOutOfMemory;
    }
}

EncoderStatus CAlsEncoder::PatchHeader() {
    if (!headerWritten_) return EncoderStatus::kWriteFailed;
    config_.raUnitSizes = raUnitSizes_;
    const int64_t external = config_.trailerSize == kSizeNotInStream ? format_.trailerSize : 0;
    const StreamStatus patched = PatchStreamHeader(input_, output_, patchPosition_, config_, crc_,
                                                   layout_.raUnits, external);
    return patched == StreamStatus::kOk ? EncoderStatus::kOk : EncoderStatus::kWriteFailed;
}

EncoderStatus CAlsEncoder::EncodeAll() {
    const EncoderStatus header = WriteHeader();
    if (header != EncoderStatus::kOk) return header;
    for (int64_t f = 0; f < frameCount_; ++f)
        if (EncodeFrame() != EncoderStatus::kOk) return EncoderStatus::kWriteFailed;
    return PatchHeader();
}

// ---- Frame loop -------------------------------------------------------------------

void CAlsEncoder::ReadFrameSamples(int length) {
    const int C = config_.channels;
    const size_t bytes = size_t(length) * size_t(C) * size_t(bytesPerSample_);
    for (int c = 0; c < C; ++c) channelPtr_[size_t(c)] = channelBuffers_[size_t(c)].data() + history_;
#if !TESSARO_SIMPLE_PROFILE
    // Float words go to the float coder (CRC and channel order included).
    if (float_) {
        ReadFloatFrame(*float_, length, config_.msbFirst, pcmBytes_.data(), input_,
                       config_.crcEnabled ? &crc_ : nullptr, config_.chanSort ? &config_.chanPos : nullptr);
        if (config_.chanSort)
            for (int c = 0; c < C; ++c)
                channelPtr_[size_t(c)] = channelBuffers_[config_.chanPos[size_t(c)]].data() + history_;
        return;
    }
#endif
    // One read for the frame; a short read converts zeros for the missing
    // bytes (the input analysis guarantees the sizes of well-formed files).
    ReadSamples(channelPtr_.data(), uint32_t(C), uint32_t(length), config_.resolution,
                config_.msbFirst, pcmBytes_.data(), input_);
    if (config_.crcEnabled) crc_ = UpdateCrc32(bytes, crc_, pcmBytes_.data());
    // Channel rearrangement: coded channel i takes input channel chanPos[i].
    if (config_.chanSort)
        for (int c = 0; c < C; ++c)
            channelPtr_[size_t(c)] = channelBuffers_[config_.chanPos[size_t(c)]].data() + history_;
}

void CAlsEncoder::MoveHistory(int length) {
    if (history_ == 0) return;
    auto move = [&](std::vector<int32_t>& b) {
        std::memmove(b.data(), b.data() + length, size_t(history_) * sizeof(int32_t));
    };
    for (auto& b : channelBuffers_) move(b);
    for (auto& b : diffBuffers_) move(b);
}

bool CAlsEncoder::WriteRandomAccessSize(uint32_t size) {
    // Seek back over the finished unit and its size field, write, return.
    const int64_t back = raUnitBytes_ + 4;
    if (FileSeek(output_, -back, 1) != 0) return false;
    if (WriteBe32(output_, size) != 1) return false;
    return FileSeek(output_, raUnitBytes_, 1) == 0;
}

// Random-access bookkeeping at the start of a frame: the size field of the
// finished unit and the place-holder of the new one (sizes in the frames),
// or the unit's size for the header table. False on a write failure.
bool CAlsEncoder::BeginRandomAccessUnit(bool raFrame) {
    if (!raFrame) return true;
    if (config_.raFlag == 1) {
        if (frameIndex_ > 1 && !WriteRandomAccessSize(uint32_t(raUnitBytes_))) return false;
        // Place-holder for the unit starting now.
        if (WriteBe32(output_, uint32_t(raUnitBytes_)) != 1) return false;
    } else if (config_.raFlag == 2 && frameIndex_ > 1) {
        raUnitSizes_.push_back(uint32_t(raUnitBytes_));
        ++raUnitCount_;
    }
    raUnitBytes_ = 0;
    return true;
}

// Writes the frame's integer part. False on a short write.
bool CAlsEncoder::WriteFrameBytes(const CodedBytes& frame) {
    const size_t bytes = frame.used;
    size_t done = 0;
    while (done < bytes) {
        const uint32_t chunk = uint32_t(std::min<size_t>(bytes - done, size_t(1) << 30));
        if (FileWrite(frame.data() + done, 1, chunk, output_) != chunk) return false;
        done += chunk;
    }
    return true;
}

// Accounts a frame of `bytes` to its random-access unit; the last frame
// closes the unit. False on a write failure.
bool CAlsEncoder::AccountFrame(int64_t bytes, bool last) {
    if (config_.randomAccess == 0) return true;
    raUnitBytes_ += bytes;
    if (last) {
        if (config_.raFlag == 1 && !WriteRandomAccessSize(uint32_t(raUnitBytes_))) return false;
        if (config_.raFlag == 2) {
            raUnitSizes_.push_back(uint32_t(raUnitBytes_));
            ++raUnitCount_;
        }
    }
    return true;
}

EncoderStatus CAlsEncoder::EncodeFrame() {
    if (!headerWritten_ || frameIndex_ >= frameCount_) return EncoderStatus::kFrameFailed;
    if (parallel_) return parallel_->EncodeFrame();
    try {
        ++frameIndex_;
        const int N = config_.frameLength;
        const int C = config_.channels;
        const bool last = frameIndex_ == frameCount_;
        const int length = last ? lastFrameLength_ : N;

        ReadFrameSamples(length);

        // Random access: a unit starts every R frames.
        const int R = config_.randomAccess;
        const bool raFrame = R != 0 && (frameIndex_ - 1) % R == 0;
        if (!BeginRandomAccessUnit(raFrame)) return EncoderStatus::kFrameFailed;

        // Float input (CFloat::PrepareFrame / ComputeDifferences) and
        // the RLS-LMS and multi-channel paths come here.
#if !TESSARO_SIMPLE_PROFILE
        if (float_) {
            float_->PrepareFrame(channelPtr_.data(), length, raFrame, int(settings_.acfMode), settings_.acfGain,
                                 settings_.mlz);
            if (!float_->ComputeDifferences(channelPtr_.data(), length)) return EncoderStatus::kFrameFailed;
        }
#endif
        frame_.Clear();
        const int level = config_.blockSwitching;
        const int depth = EffectiveSearchDepth(level, N, config_.adaptiveOrder != 0, config_.maxOrder);
        // The RLS-LMS path replaces the ordinary coding; the
        // multi-channel path replaces it (mccAlone) or competes with it.
        const bool ordinaryPath = !rlsFrame_ && !(mccFrame_ && settings_.mcc == MccMode::kAlone);
        std::vector<int32_t*> diffPtr;
        for (auto& b : diffBuffers_) diffPtr.push_back(b.data() + history_);
        CodeIntegerFrame(blockCoder_, switcher_, mccFrame_.get(), settings_.mcc == MccMode::kAlone, ordinaryPath,
                         config_.jointStereo != 0, channelPtr_.data(), diffPtr.data(), C, N, length, level,
                         depth, raFrame, frame_);
#if !TESSARO_SIMPLE_PROFILE
        if (rlsFrame_) {
            if (rlsFrame_->EncodeFrame(blockCoder_, channelPtr_.data(), length, config_.jointStereo != 0, raFrame,
                                       frame_, fatal_) != 0)
                return EncoderStatus::kFrameFailed;
        }
#endif

        MoveHistory(length);

        // Float difference data follows the integer part.
        if (!WriteFrameBytes(frame_)) return EncoderStatus::kFrameFailed;
        int64_t floatBytes = 0;
#if !TESSARO_SIMPLE_PROFILE
        if (float_) {
            floatBytes = WriteFloatDifferencePart(*float_, output_, length, raFrame, settings_.mlz,
                                                  config_.chanSort ? &config_.chanPos : nullptr);
            if (floatBytes < 0) return EncoderStatus::kFrameFailed;
        }
#endif
        return AccountFrame(int64_t(frame_.used) + floatBytes, last) ? EncoderStatus::kOk : EncoderStatus::kFrameFailed;
    } catch (const std::bad_alloc&) {
        return EncoderStatus::kFrameFailed;
    } catch (const std::length_error&) {
        return EncoderStatus::kFrameFailed;
    }
}
