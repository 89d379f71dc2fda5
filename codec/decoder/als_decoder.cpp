#include "codec/decoder/als_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/sample_io.h"
#include "codec/core/crc32.h"
#include "codec/decoder/mcc_frame_decoder.h"
#include "codec/decoder/memory_plan.h"
#include "codec/decoder/parallel_units.h"
#include "codec/tools/rls_lms.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/float_frame.h"
#endif

namespace {

constexpr uint32_t kIndependentPair = 0x80000000u;
// The channel buffers of one stream may not exceed this many samples; a
// header asking for more is refused rather than allowed to exhaust memory.
constexpr uint64_t kMaxBufferedSamples = uint64_t(1) << 29;
constexpr size_t kCopyChunk = size_t(1) << 20;

inline int32_t WrapSub(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapAdd(int32_t a, int32_t b)
{
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Bit of node j at depth d of the bs_info tree (depth 0 is the whole frame).
inline unsigned BsInfoBit(int depth, unsigned j)
{
    static constexpr unsigned kFirstBit[5] = {30, 29, 27, 23, 15};
    return kFirstBit[depth] - j;
}

void WalkBsInfo(uint32_t bsInfo, uint32_t n, int depth, unsigned j, uint32_t* out, int& count)
{
    const bool split = depth < 5 && ((bsInfo >> BsInfoBit(depth, j)) & 1u) != 0;
    if (split) {
        WalkBsInfo(bsInfo, n, depth + 1, 2 * j, out, count);
        WalkBsInfo(bsInfo, n, depth + 1, 2 * j + 1, out, count);
        return;
    }
    out[count++] = n >> depth;
}

}  // namespace

int BsInfoBlockLengths(uint32_t bsInfo, uint32_t frameLength, uint32_t actualLength, uint32_t* lengths)
{
    if (actualLength == 0 || actualLength > frameLength)
        return -1;
    int count = 0;
    WalkBsInfo(bsInfo, frameLength, 0, 0, lengths, count);
    // The blocks in order until they reach the end of the frame, the last
    // one shortened to end with it. Blocks after that are not in the stream
    // (the halves of an N that is not a multiple of 2^depth may leave some
    // short of N, and the tail of a short last frame may hold blocks of
    // length 0); a tree whose blocks end before the frame does, or a block
    // of length 0 before its end, leaves samples without a block.
    uint32_t covered = 0;
    int used = 0;
    while (covered < actualLength) {
        if (used == count || lengths[used] == 0)
            return -1;
        const uint32_t take = std::min(lengths[used], actualLength - covered);
        lengths[used++] = take;
        covered += take;
    }
    return used;
}

CAlsDecoder::CAlsDecoder() = default;

CAlsDecoder::~CAlsDecoder()
{
    CloseFiles();
}

void CAlsDecoder::SetInput(FileHandle* input, bool owned)
{
    input_ = input;
    ownsInput_ = owned;
}

void CAlsDecoder::SetOutput(FileHandle* output, bool owned)
{
    output_ = output;
    ownsOutput_ = owned;
}

void CAlsDecoder::SetExternalInfo(const DecoderExternalInfo& info)
{
    external_ = info;
    haveExternal_ = true;
}

int CAlsDecoder::CloseFiles()
{
    if (input_ && ownsInput_)
        FileClose(input_);
    if (output_ && ownsOutput_)
        FileClose(output_);
    input_ = nullptr;
    output_ = nullptr;
    ownsInput_ = ownsOutput_ = false;
    return 0;
}

DecoderStatus CAlsDecoder::ReadHeader(AudioFileInfo& info, CodecSummary& summary)
{
    ExternalStreamInfo ext;
    if (haveExternal_) {
        ext.present = true;
        ext.totalSamples = external_.totalSamples;
        ext.headerSize = external_.headerSize;
        ext.trailerSize = external_.trailerSize;
    }
    if (input_ == nullptr ||
        ReadStreamHeader(input_, haveExternal_ ? &ext : nullptr, config_, info, summary, conformant_) !=
            StreamStatus::kOk)
        return DecoderStatus::kNotAlsStream;
    headerRead_ = true;
    return DecoderStatus::kOk;
}

// Copies `count` bytes from the stream's cursor to the output (nothing is
// written without an output). Sets the error kind on failure.
bool CAlsDecoder::CopyOutOfStream(int64_t count)
{
    while (count > 0) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(count, kCopyChunk));
        const size_t got = std::min(in_.Ensure(want), want);
        if (got == 0) {
            errorKind_ = kErrorDamaged;
            return false;
        }
        if (output_ && FileWrite(in_.Data(), 1, static_cast<uint32_t>(got), output_) != got) {
            errorKind_ = kErrorWrite;
            return false;
        }
        in_.Consume(got);
        count -= static_cast<int64_t>(got);
    }
    return true;
}

// Copies `count` bytes at `offset` of the external source file to the output.
bool CAlsDecoder::CopyFromSource(int64_t offset, int64_t count)
{
    if (count <= 0)
        return true;
    FileHandle* src = nullptr;
    if (external_.sourceFile.empty() || FileOpenRead(external_.sourceFile.c_str(), &src) != 0) {
        errorKind_ = kErrorDamaged;
        return false;
    }
    bool ok = FileSeek(src, offset, 0) == 0;
    std::vector<uint8_t> buf;
    try {
        buf.resize(static_cast<size_t>(std::min<int64_t>(count, kCopyChunk)));
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok)
        errorKind_ = kErrorDamaged;
    while (ok && count > 0) {
        const uint32_t want = static_cast<uint32_t>(std::min<int64_t>(count, kCopyChunk));
        const uint32_t got = FileRead(buf.data(), 1, want, src);
        if (got != want) {
            errorKind_ = kErrorDamaged;
            ok = false;
        } else if (output_ && FileWrite(buf.data(), 1, got, output_) != got) {
            errorKind_ = kErrorWrite;
            ok = false;
        }
        count -= got;
    }
    FileClose(src);
    return ok;
}

DecoderStatus CAlsDecoder::Open()
{
    if (!headerRead_ || opened_) {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kDamaged;
    }
    auto failed = [this]() {
        return errorKind_ == kErrorWrite ? DecoderStatus::kWriteFailed : DecoderStatus::kDamaged;
    };
    in_.Attach(input_);

    // 1. The audio file's header.
    if (config_.headerSize != kSizeNotInStream) {
        if (!CopyOutOfStream(config_.headerSize))
            return failed();
    } else if (haveExternal_) {
        if (!CopyFromSource(external_.headerOffset, external_.headerSize))
            return failed();
    }

    // 2. The trailer stays in the stream until Finish.
    if (config_.trailerSize != kSizeNotInStream) {
        trailerPosition_ = in_.Position();
        if (!in_.Skip(static_cast<uint64_t>(config_.trailerSize))) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
    }

    // 3. CRC.
    if (config_.crcEnabled) {
        uint32_t stored = 0;
        if (!in_.ReadBe32(stored)) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
        config_.storedCrc = stored;
        BuildCrc32Table();
        crc_ = kCrc32Preset;
    }

    // 4. Frames and random-access units.
    frames_ = ::FrameCount(config_.samples, config_.frameLength);
    lastFrameLength_ = static_cast<uint32_t>(LastFrameLength(config_.samples, config_.frameLength));
    raUnits_ = 0;
    if (config_.randomAccess > 0) {
        if (frames_ / config_.randomAccess > 0x7FFFFFFF) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
        raUnits_ = RandomAccessUnits(frames_, config_.randomAccess);
        if (config_.raFlag == 2) {
            config_.raUnitSizes.clear();
            for (int64_t u = 0; u < raUnits_; ++u) {
                uint32_t size = 0;
                if (!in_.ReadBe32(size)) {
                    errorKind_ = kErrorDamaged;
                    return DecoderStatus::kDamaged;
                }
                config_.raUnitSizes.push_back(size);  // not used for decoding
            }
        }
    }

    // 5. Auxiliary data: skipped.
    if (config_.auxDataEnabled) {
        uint32_t auxSize = 0;
        if (!in_.ReadBe32(auxSize)) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
        if (auxSize == 0xFFFFFFFFu)
            auxSize = 0;
        if (!in_.Skip(auxSize)) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
    }

    // 6. One channel has no pairs.
    if (config_.channels < 2)
        config_.jointStereo = 0;

    const DecoderStatus allocated = AllocateStreamState();
    if (allocated != DecoderStatus::kOk)
        return allocated;
    frameIndex_ = 0;
    firstFramePosition_ = in_.Position();
    opened_ = true;
    if (threads_ > 1)
        parallel_ = ParallelUnits::Create(*this, threads_);
    return DecoderStatus::kOk;
}

// 7. Buffers, planned first: a stream whose buffers would exceed the
// decoder's memory bound (or the caller's limit) is refused before any of
// them is made.
DecoderStatus CAlsDecoder::AllocateStreamState()
{
    const size_t channels = static_cast<size_t>(config_.channels);
    const uint32_t N = static_cast<uint32_t>(config_.frameLength);
    if (channels == 0 || N == 0) {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kDamaged;
    }
    // A stream of one frame needs room for its samples only, whatever N says.
    const uint32_t capacity = frames_ <= 1 ? std::max<uint32_t>(lastFrameLength_, 1) : N;
    BlockDecodingParams bp;
    bp.codedResolution = config_.codedResolution;
    bp.maxOrder = std::clamp<int>(config_.maxOrder, 0, kMaxPredictionOrder);
    bp.adaptiveOrder = config_.adaptiveOrder != 0;
    bp.coefTable = config_.coefTable;
    bp.longTermPrediction = config_.longTermPrediction != 0;
    bp.bgmc = config_.bgmc != 0;
    bp.subBlockPartition = config_.sbPart != 0;
    bp.rlsLms = config_.rlsLms != 0;
    bp.mcCoding = config_.mcCoding != 0;
    bp.sampleRate = static_cast<uint32_t>(config_.sampleRate);
    bp.frameLength = capacity;
    // The prediction reaches back at most the largest order a block can
    // carry (in adaptive-order mode the order field of the longest block
    // may hold less than the max order; RLS-LMS blocks carry none).
    history_ = static_cast<size_t>(MaxBlockOrder(bp));
    stride_ = history_ + capacity;
    const unsigned slots = config_.mcCoding ? static_cast<unsigned>(channels) : 2u;
    memoryPlan_ = PlanDecoderMemory(config_, capacity, history_, bp, slots);
    if (uint64_t(channels) * stride_ > kMaxBufferedSamples || memoryPlan_.planned > memoryPlan_.bound ||
        memoryPlan_.planned > memoryLimit_) {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kDamaged;
    }
    // Every block starts on a byte boundary, so a frame takes at least one
    // byte per channel: a header whose frames the rest of the file cannot
    // hold even once is damaged, and is refused before its buffers are made.
    if (frames_ > 0) {
        const int64_t fileSize = FileSize(input_);
        if (fileSize >= 0 && fileSize - in_.Position() < static_cast<int64_t>(channels)) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kDamaged;
        }
    }
    const int bytesPerSample = config_.floating ? 4 : config_.resolution / 8;
    chunkRows_ = OutputChunkRows(channels, capacity, bytesPerSample);
    try {
        samples_ = std::make_unique_for_overwrite<int32_t[]>(channels * stride_);
        pcm_ = std::make_unique_for_overwrite<uint8_t[]>(size_t{chunkRows_} * channels *
                                                         static_cast<size_t>(bytesPerSample));
        for (size_t c = 0; c < channels; ++c)
            std::fill(Channel(c) - history_, Channel(c), 0);
        outChannels_.assign(channels, nullptr);
        chunkChannels_.assign(channels, nullptr);
    } catch (const std::bad_alloc&) {
        errorKind_ = kErrorWrite;
        return DecoderStatus::kWriteFailed;
    }
    if (!blocks_.Init(bp, slots)) {
        errorKind_ = kErrorWrite;
        return DecoderStatus::kWriteFailed;
    }
    // Output order: output channel chan_pos[i] takes decoded channel i.
    for (size_t c = 0; c < channels; ++c) {
        size_t to = c;
        if (config_.chanSort) {
            if (c >= config_.chanPos.size() || config_.chanPos[c] >= channels ||
                outChannels_[config_.chanPos[c]] != nullptr) {
                errorKind_ = kErrorDamaged;
                return DecoderStatus::kDamaged;
            }
            to = config_.chanPos[c];
        }
        outChannels_[to] = Channel(c);
    }
    if (!InitToolStates()) {
        errorKind_ = kErrorWrite;
        return DecoderStatus::kWriteFailed;
    }
    return DecoderStatus::kOk;
}

// The RLS-LMS and float states as a stream starts with them. False when
// memory cannot be had.
bool CAlsDecoder::InitToolStates()
{
#if !TESSARO_SIMPLE_PROFILE
    const size_t channels = static_cast<size_t>(config_.channels);
    try {
        if (config_.rlsLms) {
            // The first frame of a stream carries a set; until one is read
            // the mode-1 set stands in.
            if (!rls_)
                rls_ = std::make_unique<CRlsLmsCoder>();
            rls_->Init(static_cast<int>(channels), RlsLmsParamTable(1, static_cast<uint32_t>(config_.sampleRate)));
            rls_->SetStateLimit(RlsStateLimit());
            blocks_.SetRlsLmsCoder(rls_.get());
        }
        if (config_.floating) {
            const int capacity = static_cast<int>(stride_ - history_);
            float_.reset();
            float_ = std::make_unique<CFloat>(static_cast<int>(channels), capacity, config_.codedResolution,
                                              CFloat::Role::kDecoder);
            codedChannels_.resize(channels);
            for (size_t c = 0; c < channels; ++c)
                codedChannels_[c] = Channel(c);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
#endif
    return true;
}

int CAlsDecoder::DecodingThreads() const
{
    return parallel_ ? parallel_->Threads() : 1;
}

// Sets read later may grow the RLS-LMS states within what the plan leaves.
uint64_t CAlsDecoder::RlsStateLimit() const
{
    const uint64_t ceiling = std::min(memoryPlan_.bound, memoryLimit_);
    return ceiling - memoryPlan_.planned + memoryPlan_.rlsStates;
}

int64_t CAlsDecoder::UnitCount() const
{
    if (frames_ <= 0)
        return 0;
    return config_.randomAccess > 0 ? raUnits_ : 1;
}

int64_t CAlsDecoder::UnitOffset(int64_t unit)
{
    if (!opened_ || unit < 0 || unit >= UnitCount())
        return -1;
    if (unit == 0)
        return firstFramePosition_;
    const int64_t fileSize = FileSize(input_);
    if (config_.raFlag == 2) {
        // The header's table; sizes count the frames' bytes alone.
        int64_t pos = firstFramePosition_;
        for (int64_t u = 0; u < unit; ++u) {
            if (static_cast<size_t>(u) >= config_.raUnitSizes.size())
                return -1;
            pos += config_.raUnitSizes[static_cast<size_t>(u)];
            if (fileSize >= 0 && pos > fileSize)
                return -1;
        }
        return pos;
    }
    if (config_.raFlag != 1)
        return -1;
    // Sizes in the frames: each unit begins with the size of its frames.
    // The walk reads the handle directly and puts it back where the
    // buffered input expects it.
    if (unitOffsets_.empty())
        unitOffsets_.push_back(firstFramePosition_);
    if (unit < static_cast<int64_t>(unitOffsets_.size()))
        return unitOffsets_[static_cast<size_t>(unit)];
    const int64_t keep = FileTell(input_);
    if (keep < 0)
        return -1;
    bool found = true;
    while (found && static_cast<int64_t>(unitOffsets_.size()) <= unit) {
        const int64_t at = unitOffsets_.back();
        uint8_t b[4];
        if (FileSeek(input_, at, 0) != 0 || FileRead(b, 1, 4, input_) != 4) {
            found = false;
            break;
        }
        const uint32_t size = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        const int64_t next = at + 4 + static_cast<int64_t>(size);
        if (fileSize >= 0 && next > fileSize)
            found = false;
        else
            unitOffsets_.push_back(next);
    }
    if (FileSeek(input_, keep, 0) != 0)
        return -1;
    return found ? unitOffsets_[static_cast<size_t>(unit)] : -1;
}

DecoderStatus CAlsDecoder::StartAtUnit(int64_t unit, int64_t offset)
{
    if (!opened_ || unit < 0 || unit >= UnitCount() || offset < 0 || !in_.SeekTo(offset)) {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kDamaged;
    }
    parallel_.reset();  // from here on the frames are decoded on this thread
    if (!InitToolStates()) {
        errorKind_ = kErrorWrite;
        return DecoderStatus::kWriteFailed;
    }
    BeginUnit(unit, unit > 0);
    crc_ = kCrc32Preset;
    crcChecked_ = unit == 0;
    return DecoderStatus::kOk;
}

// The frame index, the cleared history, the watch (over the unit's frames
// when `watch`) and the errors of a decoding that begins at `unit` (the
// input already there).
void CAlsDecoder::BeginUnit(int64_t unit, bool watch)
{
    const int64_t R = config_.randomAccess > 0 ? config_.randomAccess : 0;
    frameIndex_ = unit * R;
    for (size_t c = 0; c < static_cast<size_t>(config_.channels); ++c)
        std::fill(Channel(c) - history_, Channel(c), 0);
    unitStart_ = frameIndex_;
    trackUntil_ = watch ? frameIndex_ + R : 0;
    reachedBefore_ = false;
    unitParamMask_ = 0;
    crcResult_ = 0;
    errorKind_ = kErrorNone;
    damagedFrame_ = 0;
    fatal_ = FatalStreamError();
}

// Watching the first unit after StartAtUnit: a block that predicts from more
// samples than its unit holds before `position` (samples of its channel
// decoded in the unit before it) reads the history from before the unit.
void CAlsDecoder::NoteHistoryUse(unsigned slot, uint64_t position, bool raFirst)
{
    if (!tracking_ || raFirst)
        return;
    const BlockSlot& b = blocks_.Slot(slot);
    if (b.blockType == BlockKind::kNormal && b.order > position)
        reachedBefore_ = true;
}

// DecodeBlock of one block at x, `position` samples into the unit.
int CAlsDecoder::DecodeAt(int32_t* x, uint32_t length, bool raFirst, uint64_t position)
{
    const int status = DecodeBlock(blocks_, in_, x, length, raFirst);
    if (status == kBlockOk)
        NoteHistoryUse(0, position, raFirst);
    return status;
}

// ReconstructBlockPair of the pair's two blocks read into slots 0 and 1 at
// left and right, `position` samples into the unit.
int CAlsDecoder::ReconstructPairAt(int32_t* left, int32_t* right, uint32_t length, bool raFirst,
                                   uint64_t position)
{
    const int status = ReconstructBlockPair(blocks_, 0, left, 1, right, length, raFirst);
    if (status == kBlockOk) {
        NoteHistoryUse(0, position, raFirst);
        NoteHistoryUse(1, position, raFirst);
    }
    return status;
}

DecoderStatus CAlsDecoder::FailFrame(DecodeErrorKind kind)
{
    // What the frames before wrote may still wait in the output's buffer: a
    // write failure among it comes first, as it would have shown first.
    if (kind == kErrorDamaged && output_ && FileFlush(output_) != 0)
        kind = kErrorWrite;
    errorKind_ = kind;
    if (kind == kErrorDamaged)
        damagedFrame_ = frameIndex_ + 1;
    return DecoderStatus::kFrameFailed;
}

bool CAlsDecoder::ReadBsInfo(uint32_t& bsInfo)
{
    const int bytes = config_.blockSwitching >= 5 ? 4 : config_.blockSwitching == 4 ? 2 : 1;
    uint8_t b[4] = {0, 0, 0, 0};
    if (!in_.ReadBytes(b, static_cast<size_t>(bytes)))
        return false;
    bsInfo = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
    return true;
}

// A channel pair, block by block. A block carrying the difference d = right
// - left is predicted from past differences: the history in front of it is
// turned into differences while it is decoded and restored afterwards. Both
// blocks of a position are read before they are reconstructed together
// (each from its own history, so the order does not matter).
int CAlsDecoder::DecodePair(int32_t* left, int32_t* right, const uint32_t* lengths, int count,
                            bool raFrame, uint64_t position)
{
    const int K = static_cast<int>(history_);
    for (int k = 0; k < count; ++k) {
        const uint32_t nb = lengths[k];
        const bool raFirst = raFrame && k == 0;
        if (in_.Ensure(1) < 1)
            return kBlockInvalid;
        if (BlockHasJointStereo(in_.Data()[0])) {
            // Left block holds d.
            if (!raFirst)
                for (int i = -K; i < 0; ++i)
                    left[i] = WrapSub(right[i], left[i]);
            if (ReadBlock(blocks_, in_, 0, nb, raFirst, left) != kBlockOk ||
                ReadBlock(blocks_, in_, 1, nb, raFirst, right) != kBlockOk ||
                ReconstructPairAt(left, right, nb, raFirst, position) != kBlockOk)
                return kBlockInvalid;
            if (!raFirst)
                for (int i = -K; i < 0; ++i)
                    left[i] = WrapSub(right[i], left[i]);
            for (uint32_t n = 0; n < nb; ++n)
                left[n] = WrapSub(right[n], left[n]);
        } else {
            if (ReadBlock(blocks_, in_, 0, nb, raFirst, left) != kBlockOk)
                return kBlockInvalid;
            if (in_.Ensure(1) < 1)
                return kBlockInvalid;
            const bool rightHoldsDifference = BlockHasJointStereo(in_.Data()[0]);
            if (rightHoldsDifference && !raFirst)
                for (int i = -K; i < 0; ++i)
                    right[i] = WrapSub(right[i], left[i]);
            if (ReadBlock(blocks_, in_, 1, nb, raFirst, right) != kBlockOk ||
                ReconstructPairAt(left, right, nb, raFirst, position) != kBlockOk)
                return kBlockInvalid;
            if (rightHoldsDifference) {
                if (!raFirst)
                    for (int i = -K; i < 0; ++i)
                        right[i] = WrapAdd(right[i], left[i]);
                for (uint32_t n = 0; n < nb; ++n)
                    right[n] = WrapAdd(right[n], left[n]);
            }
        }
        left += nb;
        right += nb;
        position += nb;
    }
    return kBlockOk;
}

int CAlsDecoder::DecodeChannelPath(uint32_t frameLen, bool raFrame, uint64_t unitPosition)
{
    const size_t C = static_cast<size_t>(config_.channels);
    const bool bs = config_.blockSwitching != 0;
    const bool js = config_.jointStereo != 0;
    const uint32_t N = static_cast<uint32_t>(config_.frameLength);
    uint32_t lengths[32];
    size_t c = 0;
    while (c < C) {
        bool pair = js && c + 1 < C && (bs || c % 2 == 0);
        uint32_t bsInfo = 0;
        if (bs) {
            if (!ReadBsInfo(bsInfo))
                return kBlockInvalid;
            if (bsInfo & kIndependentPair)
                pair = false;
        }
        const int count = BsInfoBlockLengths(bsInfo, N, frameLen, lengths);
        if (count < 1)
            return kBlockInvalid;
        if (pair) {
            if (DecodePair(Channel(c), Channel(c + 1), lengths, count, raFrame, unitPosition) != kBlockOk)
                return kBlockInvalid;
            c += 2;
        } else {
            int32_t* x = Channel(c);
            uint64_t position = unitPosition;
            for (int k = 0; k < count; ++k) {
                if (DecodeAt(x, lengths[k], raFrame && k == 0, position) != kBlockOk)
                    return kBlockInvalid;
                x += lengths[k];
                position += lengths[k];
            }
            c += 1;
        }
    }
    return kBlockOk;
}

// All channels share one block partition; every block holds all channels,
// each followed by its multi-channel stage entries.
int CAlsDecoder::DecodeMultiChannelPath(uint32_t frameLen, bool raFrame, uint64_t unitPosition)
{
    const size_t C = static_cast<size_t>(config_.channels);
    uint32_t bsInfo = 0;
    if (config_.blockSwitching != 0 && !ReadBsInfo(bsInfo))
        return kBlockInvalid;
    uint32_t lengths[32];
    const int count = BsInfoBlockLengths(bsInfo, static_cast<uint32_t>(config_.frameLength), frameLen, lengths);
    if (count < 1)
        return kBlockInvalid;
    uint32_t pos = 0;
    for (int k = 0; k < count; ++k) {
        const uint32_t nb = lengths[k];
        const bool raFirst = raFrame && k == 0;
        // Multi-channel correlation: reset every channel's stage
        // entries here.
        for (size_t c = 0; c < C; ++c) {
            if (ReadBlock(blocks_, in_, static_cast<unsigned>(c), nb, raFirst, Channel(c) + pos,
                          BlockTail::kMccEntries) != kBlockOk)
                return kBlockInvalid;
            if (blocks_.Slot(static_cast<unsigned>(c)).mccStagesRead > 1)
                ClearLevels(conformant_);
            NoteHistoryUse(static_cast<unsigned>(c), unitPosition + pos, raFirst);
        }
        // Multi-channel correlation: MccReconstructStage for the
        // stages from the last slot down to the first, over all channels'
        // residuals of this block.
        if (MccReconstructBlockStages(blocks_, static_cast<unsigned>(C), nb, fatal_) != kBlockOk)
            return kBlockInvalid;
        for (size_t c = 0; c < C; ++c)
            if (ReconstructBlock(blocks_, static_cast<unsigned>(c), Channel(c) + pos, nb, raFirst) != kBlockOk)
                return kBlockInvalid;
        pos += nb;
    }
    return kBlockOk;
}

// One block of the whole frame per channel, channel pairs with joint stereo.
int CAlsDecoder::DecodeRlsLmsPath(uint32_t frameLen, bool raFrame)
{
    const size_t C = static_cast<size_t>(config_.channels);
    const bool js = config_.jointStereo != 0;
    bool setSent = false;  // a block of this frame so far carried paramMask 7
    size_t c = 0;
    while (c < C) {
        const size_t n = (js && c + 1 < C) ? 2 : 1;
        for (size_t i = 0; i < n; ++i) {
            if (ReadBlock(blocks_, in_, static_cast<unsigned>(i), frameLen, raFrame, Channel(c + i),
                          BlockTail::kRlsLmsParams) != kBlockOk)
                return kBlockInvalid;
            if (ReconstructRlsBlock(blocks_, static_cast<unsigned>(i), Channel(c + i), frameLen) != kBlockOk)
                return kBlockInvalid;
            setSent = setSent || blocks_.Slot(static_cast<unsigned>(i)).rlsParamMask == 7;
            unitParamMask_ |= blocks_.Slot(static_cast<unsigned>(i)).rlsParamMask;
        }
        // The cascade runs on the set in force: a watched unit must have
        // sent all of it.
        if (tracking_ && (unitParamMask_ & 7) != 7)
            reachedBefore_ = true;
#if !TESSARO_SIMPLE_PROFILE
        if (!rls_)
            return kBlockInvalid;
        const bool reset = raFrame || setSent;
        const int len = static_cast<int>(frameLen);
        const int type0 = static_cast<int>(blocks_.Slot(0).blockType);
        const bool ok =
            n == 2 ? rls_->DecodePair(static_cast<int>(c), Channel(c), Channel(c + 1), len, reset, type0,
                                            static_cast<int>(blocks_.Slot(1).blockType),
                                            blocks_.Slot(1).rlsPairJointStereo)
                   : rls_->DecodeChannel(static_cast<int>(c), Channel(c), len, reset, type0);
        if (!ok)
            return kBlockInvalid;  // a forgetting divisor of 0 was divided by
#else
        return kBlockInvalid;
#endif
        // RLS-LMS: DecodePair (n == 2) or DecodeChannel
        // (n == 1) over Channel(c ...), with reset in a random-access frame or
        // after a block of this frame carried a full parameter set.
        c += n;
    }
    return kBlockOk;
}

// Writes the frame in the file's sample format, a chunk of sample frames at
// a time, and runs the CRC over the written bytes. Floating-point samples
// are written as the 32-bit words they hold.
int CAlsDecoder::WriteFrame(uint32_t frameLen)
{
    const uint32_t C = static_cast<uint32_t>(config_.channels);
    const int resolution = config_.floating ? 32 : config_.resolution;
    if (silent_)
        return 0;
    if (sink_) {
        // Into memory, the CRC over the bytes as they would be written.
        const size_t bytes = SampleBytes(C, frameLen, resolution);
        if (bytes > sink_->capacity - sink_->used)
            return -1;
        uint8_t* at = sink_->data.get() + sink_->used;
        WriteSamples(outChannels_.data(), C, frameLen, resolution, config_.msbFirst, at, nullptr);
        if (config_.crcEnabled)
            crc_ = UpdateCrc32(bytes, crc_, at);
        sink_->used += bytes;
        return 0;
    }
    for (uint32_t start = 0; start < frameLen; start += chunkRows_) {
        const uint32_t rows = std::min(chunkRows_, frameLen - start);
        for (uint32_t c = 0; c < C; ++c)
            chunkChannels_[c] = outChannels_[c] + start;
        const size_t bytes = SampleBytes(C, rows, resolution);
        // The writer fills the buffer and writes it when there is an output.
        const size_t written = WriteSamples(chunkChannels_.data(), C, rows, resolution, config_.msbFirst,
                                            pcm_.get(), output_);
        if (config_.crcEnabled)
            crc_ = UpdateCrc32(bytes, crc_, pcm_.get());
        if (output_ && written != bytes)
            return -1;
    }
    return 0;
}

DecoderStatus CAlsDecoder::DecodeFrame()
{
    if (parallel_ && opened_ && frameIndex_ < frames_)
        return parallel_->DecodeFrame();
    return DecodeOneFrame();
}

// The next frame, decoded here. With stopOnReach_, a frame of a watched unit
// that used state from before the unit fails before anything is written.
DecoderStatus CAlsDecoder::DecodeOneFrame()
{
    if (!opened_ || frameIndex_ >= frames_)
        return FailFrame(kErrorDamaged);
    const int64_t f = frameIndex_;
    const bool raFrame = config_.randomAccess > 0 && f % config_.randomAccess == 0;
    if (raFrame && config_.raFlag == 1) {
        uint32_t unitSize = 0;  // not needed for decoding
        if (!in_.ReadBe32(unitSize))
            return FailFrame(kErrorDamaged);
    }
    const uint32_t frameLen = (f == frames_ - 1) ? lastFrameLength_ : static_cast<uint32_t>(config_.frameLength);
    tracking_ = f < trackUntil_;
    const uint64_t unitPosition = tracking_ ? static_cast<uint64_t>(f - unitStart_) * config_.frameLength : 0;

    bool haveSwitch = false;
    uint8_t jsSwitch = 0;
    if (config_.mcCoding && config_.jointStereo) {
        if (!in_.ReadU8(jsSwitch))
            return FailFrame(kErrorDamaged);
        haveSwitch = true;
    }
    int status;
    if (config_.rlsLms)
        status = DecodeRlsLmsPath(frameLen, raFrame);
    else if (config_.mcCoding && (!haveSwitch || jsSwitch == 0))
        status = DecodeMultiChannelPath(frameLen, raFrame, unitPosition);
    else
        status = DecodeChannelPath(frameLen, raFrame, unitPosition);
    if (status != kBlockOk || (stopOnReach_ && reachedBefore_))
        return FailFrame(kErrorDamaged);

    // History for the next frame: the last max-order samples move in front.
    if (history_ > 0) {
        const size_t C = static_cast<size_t>(config_.channels);
        for (size_t c = 0; c < C; ++c) {
            int32_t* x = Channel(c);
            std::memmove(x - history_, x + frameLen - history_, history_ * sizeof(int32_t));
        }
    }

    if (config_.floating) {
        // Floating point: the difference part turns the integer
        // parts into the float samples, in place (coded channel order).
#if !TESSARO_SIMPLE_PROFILE
        if (!float_)
            return FailFrame(kErrorDamaged);
        if (!DecodeFloatFrame(*float_, in_, codedChannels_.data(), static_cast<int>(frameLen), raFrame)) {
            if (float_->FatalError().Raised() && !fatal_.Raised())
                fatal_ = float_->FatalError();
            return FailFrame(kErrorDamaged);
        }
#else
        return FailFrame(kErrorDamaged);
#endif
    }
    if (WriteFrame(frameLen) != 0)
        return FailFrame(kErrorWrite);
    ++frameIndex_;
    return DecoderStatus::kOk;
}

DecoderStatus CAlsDecoder::Finish()
{
    if (!opened_ || frameIndex_ != frames_) {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kFrameFailed;
    }
    if (config_.trailerSize != kSizeNotInStream) {
        if (!in_.SeekTo(trailerPosition_)) {
            errorKind_ = kErrorDamaged;
            return DecoderStatus::kFrameFailed;
        }
        if (!CopyOutOfStream(config_.trailerSize))
            return DecoderStatus::kFrameFailed;
    } else if (haveExternal_) {
        if (!CopyFromSource(external_.trailerOffset, external_.trailerSize))
            return DecoderStatus::kFrameFailed;
    } else {
        errorKind_ = kErrorDamaged;
        return DecoderStatus::kFrameFailed;
    }
    // The output gathers its bytes in a buffer: the last of them reach the
    // system here, and a refusal is a write failure like any other.
    if (output_ && FileFlush(output_) != 0) {
        errorKind_ = kErrorWrite;
        return DecoderStatus::kFrameFailed;
    }
    crcResult_ = config_.crcEnabled && crcChecked_ ? (Crc32Final(crc_) != config_.storedCrc ? 1 : 0) : 0;
    return DecoderStatus::kOk;
}

int CAlsDecoder::CrcMismatch() const
{
    return crcResult_;
}

DecoderStatus CAlsDecoder::DecodeAll()
{
    const DecoderStatus opened = Open();
    if (opened != DecoderStatus::kOk)
        return opened;
    auto failure = [this]() {
        return errorKind_ == kErrorWrite ? DecoderStatus::kWriteFailed : DecoderStatus::kDamaged;
    };
    for (int64_t f = 0; f < frames_; ++f)
        if (DecodeFrame() != DecoderStatus::kOk)
            return failure();
    if (Finish() != DecoderStatus::kOk)
        return failure();
    return CrcMismatch() ? DecoderStatus::kCrcMismatch : DecoderStatus::kOk;
}
