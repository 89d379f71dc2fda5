#include "codec/encoder/als_encoder.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "audio/sample_io.h"
#include "codec/core/crc32.h"
#include "codec/encoder/mcc_frame_encoder.h"
#include "codec/encoder/rls_frame_encoder.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/float_frame.h"
#endif

namespace {

// Coding tools the frame loop applies. A tool's settings are stored by its
// setter in any case; its header flag and its stream syntax appear only when
// its switch here is on. A tool is wired in by turning its switch on and
// filling the hook marked with its name in this file and in enc_block.cpp.
constexpr bool kApplyBgmc = !TESSARO_SIMPLE_PROFILE;  // Hook: BGMC residual coding
constexpr bool kApplyLtp = true;       // Hook: long-term prediction
constexpr bool kApplyMcc = true;       // Hook: multi-channel correlation
constexpr bool kApplyRlsLms = !TESSARO_SIMPLE_PROFILE;  // Hook: RLS-LMS cascade
constexpr bool kApplyFloat = !TESSARO_SIMPLE_PROFILE;  // Hook: floating-point input (CFloat)

// Codes one frame on the integer paths: the ordinary coding (joint-stereo
// pairs first, then the single channels) unless the multi-channel path
// replaces it, then the multi-channel path. ch[c] is the frame start of
// coded channel c with its past in front; diff[p] the difference buffer of
// pair p (frame part, its past in front). `out` receives the frame bytes.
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

}  // namespace

// The frames of one batch and the coders of the workers. Each frame slot
// holds its own copy of the samples with their past, so the workers share
// nothing but the read-only settings; the frames are written in order.
struct CAlsEncoder::ParallelFrames {
    struct Worker {
        CBlockCoder coder;
        CBlockSwitcher switcher;
        std::unique_ptr<CMccFrameEncoder> mcc;
    };
    struct Slot {
        std::vector<std::vector<int32_t>> channels;  // history + N per coded channel
        std::vector<std::vector<int32_t>> diffs;     // history + N per joint-stereo pair
        std::vector<int32_t*> channelPtr;
        std::vector<int32_t*> diffPtr;
        CodedBytes out;
        int length = 0;
        bool raFrame = false;
        bool failed = false;
    };
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<std::unique_ptr<Slot>> slots;
    int filled = 0;  // slots coded in the current batch
    int next = 0;    // next slot to write
};

CAlsEncoder::CAlsEncoder() : raw_(DefaultRawSettings()) {}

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

bool CAlsEncoder::ApplyProfileLimits() {
    ProfileClampedSettings s;
    s.frameLength = frameLength_;
    s.predictionOrder = predictionOrder_;
    s.blockSwitchLevel = blockSwitchLevel_;
    s.bgmc = bgmc_;
    s.rlsLmsMode = rlsLmsMode_;
    const bool ok = ::ApplyProfileLimits(enforcedProfiles_, format_, &s);
    frameLength_ = s.frameLength;
    predictionOrder_ = s.predictionOrder;
    blockSwitchLevel_ = s.blockSwitchLevel;
    bgmc_ = s.bgmc;
    rlsLmsMode_ = s.rlsLmsMode;
    return ok;
}

void CAlsEncoder::SetChannels(int32_t v) {
    if (v >= 1 && v <= kBuildMaxChannels) raw_.channels = uint32_t(v);
}

void CAlsEncoder::SetSampleType(int32_t v) {
    const uint8_t t = uint8_t(v & 0xFF);
    if (t <= 1) raw_.isFloat = t;
}

void CAlsEncoder::SetWordLength(int32_t v) {
    if (v < 1 || v > kMaxRawWordLength) return;
    raw_.resolution = int16_t(v);
#if TESSARO_SIMPLE_PROFILE
    raw_.intResolution = int16_t(v);
#else
    raw_.intResolution = raw_.isFloat ? int16_t(24) : int16_t(v);
#endif
}

void CAlsEncoder::SetSampleRate(int32_t v) {
    if (v >= 1 && v <= kMaxRawSampleRate) raw_.sampleRate = v;
}

int32_t CAlsEncoder::SetFrameLength(int32_t v) {
    frameLength_ = (v >= kMinFrameLengthSetting && v <= kBuildMaxFrameLength) ? v : 0;
    return frameLength_;
}

int16_t CAlsEncoder::SetPredictionOrder(int32_t v) {
    const uint16_t u = uint16_t(v);
    predictionOrder_ = (u <= kBuildMaxOrder) ? int16_t(u) : int16_t(kDefaultPredictionOrder);
    return predictionOrder_;
}

void CAlsEncoder::SetJointStereo(int32_t v) {
    const int16_t s = int16_t(v);
    jointStereo_ = s < -1 ? int16_t(-1) : s;
}

void CAlsEncoder::SetRandomAccess(int32_t v) {
    const int16_t s = int16_t(v);
    randomAccess_ = s < -1 ? int16_t(0) : s;
}

int32_t CAlsEncoder::SetMccGrouping(int32_t k) {
    const int64_t channels = format_.channels;
    if (k > 0 && channels > 0 && channels % k == 0)
        mccGrouping_ = int32_t(channels / k);
    else if (k > 0 && k > channels)
        mccGrouping_ = 1;
    else
        mccGrouping_ = 0;
    return mccGrouping_;
}

void CAlsEncoder::SetRlsLmsMode(int32_t v) {
    rlsLmsMode_ = int16_t(v);
    if (rlsLmsMode_ != 0) rlsSendMask_ = 7;
}

void CAlsEncoder::SetBlockSwitchLevel(int32_t v) {
    const uint16_t u = uint16_t(v);
    blockSwitchLevel_ = (u <= kBuildMaxBlockSwitchLevel) ? int16_t(u) : int16_t(0);
}

void CAlsEncoder::SetFloatCoding(int32_t mode, float gain) {
    acfGain_ = gain;
    acfMode_ = (mode < 0 || mode > kMaxAcfMode) ? int16_t(0) : int16_t(mode);
}

void CAlsEncoder::SetRaLocation(int32_t u) {
    const int16_t s = int16_t(u);
    raLocation_ = s == 1 ? int16_t(2) : s == 2 ? int16_t(0) : int16_t(1);
}

void CAlsEncoder::SetChannelOrder(int32_t n, const int32_t* numbers) {
    channelOrder_.clear();
    if (n <= 2 || numbers == nullptr) return;
    channelOrder_.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) channelOrder_[size_t(i)] = uint16_t(numbers[i] - 1);
}

// ---- Header ---------------------------------------------------------------------

EncoderHeaderSettings CAlsEncoder::HeaderSettings() const {
    EncoderHeaderSettings s;
    s.frameLength = frameLength_;
    s.predictionOrder = predictionOrder_;
    s.blockSwitchLevel = blockSwitchLevel_;
    s.bgmc = kApplyBgmc ? bgmc_ : int16_t(0);
    s.rlsLmsMode = kApplyRlsLms ? rlsLmsMode_ : int16_t(0);
    s.adaptiveOrder = adaptiveOrder_;
    s.jointStereo = jointStereo_;
    s.randomAccess = randomAccess_;
    // Hook: the RLS-LMS path leaves no room for MCC (the front end refuses
    // the pair; a caller that sets both gets RLS-LMS alone).
    const bool mcc = kApplyMcc && s.rlsLmsMode == 0;
    s.mccGrouping = mcc ? mccGrouping_ : 0;
    s.mccAlone = mcc ? mccAlone_ : int16_t(0);
    s.ltp = kApplyLtp ? ltp_ : int16_t(0);
    s.raLocation = raLocation_;
    s.crcEnabled = crcEnabled_;
    // A list that does not name every channel is discarded (no rearrangement).
    if (channelOrder_.size() == format_.channels) s.channelOrder = channelOrder_;
    s.writesMp4 = writesMp4_;
    s.headerOutside = headerOutside_;
    return s;
}

EncoderStatus CAlsEncoder::WriteHeader() {
    if (headerWritten_ || !output_) return EncoderStatus::kInvalidParameters;
    if (format_.isFloat && !kApplyFloat) return EncoderStatus::kInvalidParameters;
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
        const StreamStatus derived = DeriveStreamConfig(hs, format_, enforcedProfiles_, config_, layout_);
        if (derived != StreamStatus::kOk) return EncoderStatusOf(derived);
        // The settings as the stream uses them.
        frameLength_ = hs.frameLength;
        predictionOrder_ = hs.predictionOrder;
        adaptiveOrder_ = hs.adaptiveOrder;
        blockSwitchLevel_ = hs.blockSwitchLevel;
        randomAccess_ = hs.randomAccess;
        if (!kApplyBgmc || hs.bgmc == 0) bgmc_ = 0;
        if (!kApplyRlsLms || hs.rlsLmsMode == 0) rlsLmsMode_ = 0;
        if (!kApplyMcc || hs.mccGrouping == 0) mccGrouping_ = 0, mccAlone_ = 0;
        if (!kApplyLtp) ltp_ = 0;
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
        bcs.analysis.emptyLsbCheck = emptyLsbCheck_ != 0;
        bcs.analysis.sampleRate = config_.sampleRate;
        bcs.analysis.blockSwitchLevel = config_.blockSwitching;
        bcs.analysis.codedResolution = config_.codedResolution;
        bcs.coefTable = config_.coefTable;
        bcs.bgmc = config_.bgmc != 0;
        bcs.ltp = config_.longTermPrediction != 0;
        bcs.rlsLms = config_.rlsLms != 0;
        blockCoder_.Init(bcs, C, N);
        // Hook: RLS-LMS cascade and multi-channel correlation.
#if !TESSARO_SIMPLE_PROFILE
        if (config_.rlsLms)
            rlsFrame_ = std::make_unique<CRlsLmsFrameEncoder>(C, N, rlsLmsMode_, uint32_t(config_.sampleRate),
                                                              config_.codedResolution);
#endif
        if (config_.mcCoding && mccGrouping_ > 0)
            mccFrame_ = std::make_unique<CMccFrameEncoder>(C, C / mccGrouping_, uint32_t(config_.sampleRate));
#if !TESSARO_SIMPLE_PROFILE
        // Hook: floating-point input (CFloat).
        if (config_.floating) float_ = std::make_unique<CFloat>(C, N, config_.codedResolution);
#endif
        // Worker threads: integer paths of streams with more than one frame.
        parallel_.reset();
        if (threads_ > 1 && frameCount_ > 1 && !rlsFrame_
#if !TESSARO_SIMPLE_PROFILE
            && !float_
#endif
        ) {
            parallel_ = std::make_unique<ParallelFrames>();
            const int T = int(std::min<int64_t>(threads_, frameCount_));
            for (int w = 0; w < T; ++w) {
                auto worker = std::make_unique<ParallelFrames::Worker>();
                worker->coder.Init(bcs, C, N);
                if (mccFrame_)
                    worker->mcc = std::make_unique<CMccFrameEncoder>(C, C / mccGrouping_,
                                                                     uint32_t(config_.sampleRate));
                parallel_->workers.push_back(std::move(worker));
            }
            // Up to four frames per worker keep the workers busy while the
            // batch's slowest frame finishes; the copies stay within 256 MiB
            // unless one frame per worker needs more.
            const int64_t slotBytes = int64_t(C) * int64_t(history_ + N) * 4 * (config_.jointStereo ? 2 : 1);
            const int64_t fit = std::max<int64_t>(T, (int64_t(256) << 20) / std::max<int64_t>(slotBytes, 1));
            const int S = int(std::min<int64_t>({4 * int64_t(T), fit, frameCount_}));
            const size_t pairs = config_.jointStereo ? size_t(C / 2) : 0;
            for (int k = 0; k < S; ++k) {
                auto slot = std::make_unique<ParallelFrames::Slot>();
                slot->channels.assign(size_t(C), std::vector<int32_t>(size_t(history_ + N), 0));
                slot->diffs.assign(pairs, std::vector<int32_t>(size_t(history_ + N), 0));
                for (auto& b : slot->channels) slot->channelPtr.push_back(b.data() + history_);
                for (auto& b : slot->diffs) slot->diffPtr.push_back(b.data() + history_);
                parallel_->slots.push_back(std::move(slot));
            }
        }
        raUnitBytes_ = 0;
        raUnitCount_ = 0;
        raUnitSizes_.clear();
        if (config_.raFlag == 2 && config_.randomAccess != 0)
            raUnitSizes_.reserve(size_t(layout_.raUnits));

        // Header bytes, the audio file's header, and the space patched later.
        const StreamStatus written = WriteStreamHeader(output_, config_, writesMp4_);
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
    // Hook: float words go to the float coder (CRC and channel order included).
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
    if (parallel_) return EncodeFrameParallel();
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

        // Hook: float input (CFloat::prepareFrame / computeDifferences) and
        // the RLS-LMS and multi-channel paths come here.
#if !TESSARO_SIMPLE_PROFILE
        if (float_) {
            float_->prepareFrame(channelPtr_.data(), length, raFrame, acfMode_, acfGain_, mlz_ != 0);
            if (!float_->computeDifferences(channelPtr_.data(), length)) return EncoderStatus::kFrameFailed;
        }
#endif
        frame_.Clear();
        const int level = config_.blockSwitching;
        const int depth = EffectiveSearchDepth(level, N, config_.adaptiveOrder != 0, config_.maxOrder);
        // Hook: the RLS-LMS path replaces the ordinary coding; the
        // multi-channel path replaces it (mccAlone) or competes with it.
        const bool ordinaryPath = !rlsFrame_ && !(mccFrame_ && mccAlone_);
        std::vector<int32_t*> diffPtr;
        for (auto& b : diffBuffers_) diffPtr.push_back(b.data() + history_);
        CodeIntegerFrame(blockCoder_, switcher_, mccFrame_.get(), mccAlone_ != 0, ordinaryPath,
                         config_.jointStereo != 0, channelPtr_.data(), diffPtr.data(), C, N, length, level,
                         depth, raFrame, frame_);
#if !TESSARO_SIMPLE_PROFILE
        if (rlsFrame_) {
            if (rlsFrame_->EncodeFrame(blockCoder_, channelPtr_.data(), length, config_.jointStereo != 0, raFrame,
                                       frame_, fatal_) != 0)
                return EncoderStatus::kFrameFailed;
            rlsSendMask_ = rlsFrame_->SendMask();
        }
#endif

        MoveHistory(length);

        // Hook: float difference data follows the integer part.
        if (!WriteFrameBytes(frame_)) return EncoderStatus::kFrameFailed;
        int64_t floatBytes = 0;
#if !TESSARO_SIMPLE_PROFILE
        if (float_) {
            floatBytes = WriteFloatDifferencePart(*float_, output_, length, raFrame, mlz_ != 0,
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

// Reads the next batch of frames (frameIndex_ + 1 on) into the slots and
// codes them on the workers; a frame that failed to code is marked failed.
void CAlsEncoder::CodeBatch() {
    ParallelFrames& pf = *parallel_;
    const int N = config_.frameLength;
    const int C = config_.channels;
    const int R = config_.randomAccess;
    const int count = int(std::min<int64_t>(int64_t(pf.slots.size()), frameCount_ - frameIndex_));
    for (int k = 0; k < count; ++k) {
        ParallelFrames::Slot& slot = *pf.slots[size_t(k)];
        const int64_t index = frameIndex_ + 1 + k;  // 1-based
        slot.length = index == frameCount_ ? lastFrameLength_ : N;
        slot.raFrame = R != 0 && (index - 1) % R == 0;
        slot.failed = false;
        slot.out.Clear();
        ReadFrameSamples(slot.length);
        for (int c = 0; c < C; ++c) {
            const int32_t* src = channelPtr_[size_t(c)] - history_;
            std::copy(src, src + history_ + slot.length, slot.channels[size_t(c)].begin());
        }
        // The past of each difference buffer, as the single-threaded loop
        // keeps it: right minus left of the channels' past (zeros before the
        // first frame, as the channels' past is).
        for (size_t p = 0; p < slot.diffs.size(); ++p) {
            const int32_t* l = slot.channels[2 * p].data();
            const int32_t* r = slot.channels[2 * p + 1].data();
            int32_t* d = slot.diffs[p].data();
            for (int i = 0; i < history_; ++i) d[i] = int32_t(uint32_t(r[i]) - uint32_t(l[i]));
        }
        MoveHistory(slot.length);
    }
    const int level = config_.blockSwitching;
    const int depth = EffectiveSearchDepth(level, N, config_.adaptiveOrder != 0, config_.maxOrder);
    const bool ordinaryPath = !(mccFrame_ && mccAlone_);
    std::atomic<int> nextSlot{0};
    auto work = [&](ParallelFrames::Worker& w) {
        for (int k; (k = nextSlot.fetch_add(1)) < count;) {
            ParallelFrames::Slot& slot = *pf.slots[size_t(k)];
            try {
                CodeIntegerFrame(w.coder, w.switcher, w.mcc.get(), mccAlone_ != 0, ordinaryPath,
                                 config_.jointStereo != 0, slot.channelPtr.data(), slot.diffPtr.data(), C, N,
                                 slot.length, level, depth, slot.raFrame, slot.out);
            } catch (...) {
                slot.failed = true;
            }
        }
    };
    const int T = std::min<int>(int(pf.workers.size()), count);
    std::vector<std::thread> threads;
    try {
        for (int t = 1; t < T; ++t) threads.emplace_back(work, std::ref(*pf.workers[size_t(t)]));
    } catch (...) {
        // Fewer threads: those that started and this one finish the batch.
    }
    work(*pf.workers[0]);
    for (auto& t : threads) t.join();
    pf.filled = count;
    pf.next = 0;
}

EncoderStatus CAlsEncoder::EncodeFrameParallel() {
    try {
        ParallelFrames& pf = *parallel_;
        if (pf.next >= pf.filled) CodeBatch();
        ParallelFrames::Slot& slot = *pf.slots[size_t(pf.next++)];
        ++frameIndex_;
        if (slot.failed) return EncoderStatus::kFrameFailed;
        const bool last = frameIndex_ == frameCount_;
        if (!BeginRandomAccessUnit(slot.raFrame)) return EncoderStatus::kFrameFailed;
        if (!WriteFrameBytes(slot.out)) return EncoderStatus::kFrameFailed;
        return AccountFrame(int64_t(slot.out.used), last) ? EncoderStatus::kOk : EncoderStatus::kFrameFailed;
    } catch (const std::bad_alloc&) {
        return EncoderStatus::kFrameFailed;
    } catch (const std::length_error&) {
        return EncoderStatus::kFrameFailed;
    } catch (const std::system_error&) {
        return EncoderStatus::kFrameFailed;
    }
}
