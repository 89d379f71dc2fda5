/*
 * Builds, writes, patches and parses the header at the start of an ALS stream. On the encoder side
 * DeriveStreamConfig settles the settings into an AlsStreamConfig, WriteStreamHeader serialises
 * it, ReserveHeaderTail leaves zeros for data known later, and PatchStreamHeader overwrites those
 * zeros once coding is done. On the decoder side ReadStreamHeader decodes the fixed bytes through
 * DecodeFixedHeader, checks them, reads the variable fields and fills the audio format and
 * summary. Both sides share the derived-value helpers, so field widths and table sizes agree.
 */
#include "codec/core/stream_header.h"

#include <algorithm>
#include <new>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/core/limits.h"
#include "codec/core/status_names.h"

namespace {

constexpr int64_t kMaxCodedSize = 0xFFFFFFFEll;  // largest size or count a bare stream can carry
// Upper bound of the buffer CopyFileBytes allocates, 1 MiB.
constexpr int64_t kCopyChunk = int64_t{1} << 20;

// Automatic frame length: the base for the rate, doubled for block-switching
// levels 2-3 and quadrupled for 4-5.
int32_t AutomaticFrameLength(int32_t rate, int level)
{
    int32_t base;
    if (rate <= 32000)
        base = 1024;
    else if (rate <= 48000)
        base = 2048;
#if TESSARO_SIMPLE_PROFILE
    else
        base = 4096;
#else
    else if (rate <= 96000)
        base = 4096;
    else
        base = 8192;
#endif
    // The shift is 0 for levels 0-1, 1 for 2-3 and 2 for 4-5: 44100 Hz at level 3 gives 2048 << 1
    // = 4096. The bases are multiples of 1024, so the result splits evenly into the 2^level blocks
    // that DeriveStreamConfig asks for.
    int32_t n = base << (level / 2);
#if TESSARO_SIMPLE_PROFILE
    // The simple-profile reader accepts no frame longer than 4096 samples.
    n = std::min(n, kProfileMaxFrameLength);
#endif
    return n;
}

bool WriteBytes(FileHandle* out, const uint8_t* data, size_t n)
{
    // The item count is narrowed to 32 bits, so long runs must arrive in pieces, as WriteZeros and
    // CopyFileBytes send them. A zero-length write succeeds without touching the file.
    return n == 0 || FileWrite(data, 1, static_cast<uint32_t>(n), out) == n;
}

bool WriteZeros(FileHandle* out, int64_t n)
{
    static const uint8_t zeros[4096] = {};
    while (n > 0) {
        // 10000 zeros go out as 4096, 4096 and 1808 bytes.
        const size_t part = static_cast<size_t>(std::min<int64_t>(n, sizeof zeros));
        if (!WriteBytes(out, zeros, part))
            return false;
        n -= static_cast<int64_t>(part);
    }
    return true;
}

// Reads exactly n bytes; false on a short read.
bool ReadExact(FileHandle* in, uint8_t* dst, size_t n)
{
    return n == 0 || FileRead(dst, 1, static_cast<uint32_t>(n), in) == n;
}

uint32_t Be32(const uint8_t* p)
{
    // Each byte is widened to unsigned first; a plain int shifted left by 24 could run into the
    // sign bit.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

}  // namespace

const char* StatusName(StreamStatus status)
{
    static constexpr StatusNameEntry<StreamStatus> kNames[] = {
        {StreamStatus::kOk, "ok"},
        {StreamStatus::kInvalidParameters, "invalid parameters"},
        {StreamStatus::kWriteFailed, "write failed"},
        {StreamStatus::kTooManyUnits, "too many random-access units"},
        {StreamStatus::kTooManySamples, "too many samples"},
        {StreamStatus::kHeaderTooBig, "header too big"},
        {StreamStatus::kTrailerTooBig, "trailer too big"},
        {StreamStatus::kOutOfMemory, "out of memory"},
        {StreamStatus::kNotAlsStream, "not an ALS stream"},
    };
    return LookUpStatusName(status, kNames);
}

// ---- Derived values --------------------------------------------------------

int64_t FrameCount(int64_t samples, int32_t frameLength)
{
    if (samples <= 0 || frameLength < 1)
        return 0;
    // Division rounded up, without the overflow that adding frameLength - 1 to a huge count could
    // cause: 4096 samples in frames of 4096 give 1 frame, 4097 give 2.
    return (samples - 1) / frameLength + 1;
}

int32_t LastFrameLength(int64_t samples, int32_t frameLength)
{
    const int64_t frames = FrameCount(samples, frameLength);
    if (frames == 0)
        return 0;
    // What remains after the full frames: 10000 samples in frames of 4096 make 3 frames, the last
    // holding 10000 - 8192 = 1808. An exact multiple gives a full last frame.
    const int64_t last = samples - (frames - 1) * frameLength;
    return static_cast<int32_t>(last == 0 ? frameLength : last);
}

int64_t RandomAccessUnits(int64_t frames, int32_t distance)
{
    if (distance < 1 || frames <= 0)
        return 0;
    // Rounded up, so a shorter group at the end counts as a unit: 10 frames at distance 4 give 9 /
    // 4 + 1 = 3.
    return (frames - 1) / distance + 1;
}

unsigned ChannelPositionWidth(int64_t channels)
{
    unsigned bits = 0;
    // Counts the bits of the largest index, channels - 1: six channels need 3 bits for index 5. A
    // single channel has only index 0 and would get no bits, hence the minimum of 1 below.
    for (uint64_t v = channels > 1 ? static_cast<uint64_t>(channels - 1) : 0; v != 0; v >>= 1)
        ++bits;
    return std::max(bits, 1u);
}

int64_t ChannelPositionBytes(int64_t channels)
{
    if (channels <= 0)
        return 0;
    // Rounded up to whole bytes: six channels take 18 bits, so 3 bytes.
    return (channels * ChannelPositionWidth(channels) + 7) / 8;
}

unsigned BlockSwitchingField(int level)
{
    if (level <= 0)
        return 0;
    if (level <= 3)
        return 1;
    // Level 4 gives 2, and 5 or more gives 3, the largest value of the two-bit field. Levels 1 to
    // 3 share field 1, which BlockSwitchingLevels turns back into 3.
    return static_cast<unsigned>(std::min(level, 5) - 2);
}

int BlockSwitchingLevels(unsigned field) { return field == 0 ? 0 : static_cast<int>(field & 3) + 2; }

int64_t HeaderPrefixBytes(const AlsStreamConfig& config)
{
    // Counts the bytes ahead of the two size fields, so it must follow the same conditions and
    // order as WriteStreamHeader.
    int64_t n = kFixedHeaderBytes;
    if (config.chanConfig)
        n += 2;
    if (config.chanSort)
        n += ChannelPositionBytes(config.channels);
    return n;
}

CodecSummary SummaryFromConfig(const AlsStreamConfig& config)
{
    CodecSummary s;
    s.frameLength = config.frameLength;
    s.adaptiveOrder = config.adaptiveOrder;
    s.jointStereo = config.jointStereo;
    // This is the number of levels, not the two-bit header field.
    s.blockSwitchLevel = static_cast<uint8_t>(config.blockSwitching);
    s.randomAccess = config.randomAccess;
    s.bgmc = config.bgmc;
    s.predictionOrder = config.maxOrder;
    s.mcc = config.mcCoding;
    s.ltp = config.longTermPrediction;
    s.rlsLms = config.rlsLms;
    s.raLocation = config.raFlag;
    s.crcEnabled = config.crcEnabled;
    return s;
}

// ---- Encoder side ------------------------------------------------------------

StreamStatus DeriveStreamConfig(EncoderHeaderSettings& settings, const AudioFileInfo& input, ProfileSet enforced,
                                AlsStreamConfig& config, EncoderStreamLayout& layout)
{
    // config is filled only after the last check, so a refused input leaves it at its defaults.
    // layout and settings may already have been changed by then.
    config = AlsStreamConfig{};
    layout = EncoderStreamLayout{};

    // The format must be one the header can describe.
    if (input.channels < 1 || input.channels > uint32_t(kMaxChannels) || input.sampleRate < 0 || input.samples < 0 ||
        input.headerSize < 0 || input.trailerSize < 0)
        return StreamStatus::kInvalidParameters;
    // These are the four widths for which WriteStreamHeader has a resolution code.
    if (input.resolution != 8 && input.resolution != 16 && input.resolution != 24 && input.resolution != 32)
        return StreamStatus::kInvalidParameters;
    if (input.isFloat && input.resolution != 32)
        return StreamStatus::kInvalidParameters;
#if TESSARO_SIMPLE_PROFILE
    // Only streams the simple-profile reader accepts: formats beyond its
    // bounds are refused, tool settings beyond them are clamped.
    if (input.isFloat || input.channels > uint32_t(kProfileMaxChannels) || input.resolution > kProfileMaxResolution ||
        input.sampleRate > kProfileMaxSampleRate)
        return StreamStatus::kInvalidParameters;
    // Clamping comes before the range test below, so a setting that is merely too large for the
    // profile is lowered instead of refused.
    settings.bgmc = 0;
    settings.rlsLmsMode = 0;
    settings.frameLength = std::min(settings.frameLength, kProfileMaxFrameLength);
    settings.predictionOrder = std::min(settings.predictionOrder, kProfileMaxOrder);
    settings.blockSwitchLevel = std::min(settings.blockSwitchLevel, kProfileMaxBlockSwitchLevel);
#endif
    if (settings.predictionOrder < 0 || settings.predictionOrder > kMaxPredictionOrder ||
        settings.blockSwitchLevel < 0 || settings.blockSwitchLevel > kMaxBlockSwitchLevel ||
        settings.frameLength < 0 || settings.frameLength > kMaxFrameLength)
        return StreamStatus::kInvalidParameters;
    const int32_t channels = static_cast<int32_t>(input.channels);

    // The enforced levels clamp the settings as given.
    if (!ApplyProfileLimits(enforced, input, &settings))
        return StreamStatus::kInvalidParameters;
    // Order 0 has nothing to adapt.
    if (settings.predictionOrder == 0)
        settings.adaptiveOrder = 0;
    // Joint stereo needs a pair.
    layout.channelPairs = channels / 2;
    layout.unpairedChannels = channels % 2;
    // The setting is inverted: 0 asks for joint stereo, and -1 is stored back when it is off. The
    // header flag in config uses 1 for on.
    const bool jointStereo = channels > 1 && settings.jointStereo == 0;
    settings.jointStereo = jointStereo ? 0 : -1;
    // Multi-channel correlation needs two channels.
    if (channels < 2) {
        settings.mccGrouping = 0;
        settings.mccAlone = 0;
    }
    // Channel sort for a complete list of more than two channels.
    const bool chanSort = settings.channelOrder.size() > 2 &&
                          settings.channelOrder.size() == static_cast<size_t>(channels);
    // An incomplete list, or one for two channels or fewer, is ignored without an error; a
    // complete one must name existing channels.
    if (chanSort) {
        for (uint16_t c : settings.channelOrder)
            if (c >= static_cast<uint32_t>(channels))
                return StreamStatus::kInvalidParameters;
    }
    // The frame length: automatic when none is given or the given one does
    // not split into the blocks of the block-switching level.
    const int level = settings.blockSwitchLevel;
    // Level 3 needs a multiple of 8, so 1000 is kept and 1001 is replaced by the automatic length.
    if (settings.frameLength == 0 || (settings.frameLength % (1 << level)) != 0)
        settings.frameLength = AutomaticFrameLength(input.sampleRate, level);
    // The enforced levels once more on the chosen frame length; a fixed order
    // must fit in a frame.
    if (!ApplyProfileLimits(enforced, input, &settings))
        return StreamStatus::kInvalidParameters;
    // The adaptive case is exempt because its maxOrder is only an upper bound for the order of a
    // block.
    if (!settings.adaptiveOrder && settings.predictionOrder > settings.frameLength)
        return StreamStatus::kInvalidParameters;
    const int32_t n = settings.frameLength;

    // Frames.
    layout.frames = FrameCount(input.samples, n);
    layout.lastFrameLength = LastFrameLength(input.samples, n);

    // Random-access distance in frames (tenths of a second given), and the units.
    int32_t distance = 0;
    // A negative setting makes each frame a random-access unit, and 0 leaves distance at 0,
    // meaning none.
    if (settings.randomAccess < 0) {
        distance = 1;
    } else if (settings.randomAccess > 0) {
        // Half a second (5) at 48000 Hz with frames of 2048 gives 240000 / 20480 = 11 frames. The
        // clamp keeps at least one frame and at most what the single header byte can hold.
        const int64_t d = (int64_t{settings.randomAccess} * input.sampleRate) / (int64_t{n} * 10);
        distance = static_cast<int32_t>(std::clamp<int64_t>(d, 1, 255));
    }
    if (distance > 0) {
        // Checked on the quotient, before the unit count is stored and later multiplied by 4 for
        // the size table.
        if (layout.frames / distance > 0x7FFFFFFF)
            return StreamStatus::kTooManyUnits;
        layout.raUnits = RandomAccessUnits(layout.frames, distance);
    }
    // The setting changes its unit here from tenths of a second to frames. Deriving again from the
    // same object would read the frame count as a time, so a second run needs the original value.
    settings.randomAccess = static_cast<int16_t>(distance);

    // Coefficient table (the rate class).
    const int rateClass = std::min((input.sampleRate / 48000) / 2, 3);
    // Integer division makes the steps: 44100 and 88200 Hz give class 0, 96000 gives 1, 192000
    // gives 2, and 288000 and up give 3, the most the two-bit field holds.
    layout.rateClass = rateClass;

    // The size rules of the header fields, settled before anything is written.
    if (!settings.writesMp4 && input.samples > kMaxCodedSize)
        return StreamStatus::kTooManySamples;
    // Header and trailer lengths matter only when their bytes go into the stream; kept outside,
    // they are replaced by a marker further down.
    if (!settings.headerOutside) {
        if (input.headerSize > kMaxCodedSize)
            return StreamStatus::kHeaderTooBig;
        if (input.trailerSize > kMaxCodedSize)
            return StreamStatus::kTrailerTooBig;
    }

    config.sampleRate = input.sampleRate;
    config.samples = input.samples;
    config.channels = channels;
    // File types above FILE_TYPE_BWF are recorded as raw.
    config.fileType = input.fileType <= FILE_TYPE_BWF ? input.fileType : uint8_t{FILE_TYPE_RAW};
    config.resolution = input.resolution;
    config.floating = input.isFloat ? 1 : 0;
    // Float input is 32 bits wide in the file but its coded integer part is 24 bits;
    // DecodeFixedHeader derives the same value, as the header has no field for it.
    config.codedResolution = config.floating ? 24 : input.resolution;
    config.msbFirst = input.msbFirst ? 1 : 0;
    config.frameLength = n;
    config.randomAccess = static_cast<int16_t>(distance);
    // A location outside 0..2 falls back to 1. Value 2 is the one for which ReserveHeaderTail and
    // PatchStreamHeader keep a unit-size table in the header.
    config.raFlag = static_cast<uint8_t>(settings.raLocation >= 0 && settings.raLocation <= 2 ? settings.raLocation : 1);
    config.adaptiveOrder = settings.adaptiveOrder ? 1 : 0;
    config.coefTable = static_cast<uint8_t>(rateClass);
    config.longTermPrediction = settings.ltp ? 1 : 0;
    config.maxOrder = settings.predictionOrder;
    config.blockSwitching = settings.blockSwitchLevel;
    config.bgmc = settings.bgmc ? 1 : 0;
    config.sbPart = 1;
    config.jointStereo = jointStereo ? 1 : 0;
    config.mcCoding = settings.mccGrouping != 0 ? 1 : 0;
    config.chanConfig = 0;
    config.chanSort = chanSort ? 1 : 0;
    if (chanSort)
        config.chanPos = settings.channelOrder;
    config.crcEnabled = settings.crcEnabled ? 1 : 0;
    config.rlsLms = settings.rlsLmsMode != 0 ? 1 : 0;
    config.auxDataEnabled = 0;
    if (settings.headerOutside) {
        // The marker is set only if there really are outside bytes; an absent header or trailer is
        // recorded as size 0.
        config.headerSize = input.headerSize > 0 ? kSizeNotInStream : 0;
        config.trailerSize = input.trailerSize > 0 ? kSizeNotInStream : 0;
    } else {
        config.headerSize = input.headerSize;
        config.trailerSize = input.trailerSize;
    }
    return StreamStatus::kOk;
}

StreamStatus WriteStreamHeader(FileHandle* output, const AlsStreamConfig& config, bool writesMp4)
{
    // These ranges guard the packing below: a value too large for its field would spill into the
    // neighbouring bits or lose its top bits.
    if (config.channels < 1 || config.channels > kMaxChannels || config.frameLength < 1 ||
        config.frameLength > kMaxFrameLength || config.randomAccess < 0 ||
        config.randomAccess > kMaxRandomAccessDistance || config.raFlag > 2 || config.coefTable > 3 ||
        config.maxOrder < 0 || config.maxOrder > kMaxPredictionOrder || config.fileType > 7 || config.samples < 0 ||
        config.sampleRate < 0)
        return StreamStatus::kInvalidParameters;
    unsigned resField;
    switch (config.resolution) {
    case 8: resField = 0; break;
    case 16: resField = 1; break;
    case 24: resField = 2; break;
    case 32: resField = 3; break;
    default: return StreamStatus::kInvalidParameters;
    }
    if (config.chanSort && config.chanPos.size() != static_cast<size_t>(config.channels))
        return StreamStatus::kInvalidParameters;
    // Sizes: kSizeNotInStream is itself a valid coded value.
    if (config.headerSize != kSizeNotInStream && (config.headerSize < 0 || config.headerSize > kMaxCodedSize))
        return StreamStatus::kHeaderTooBig;
    if (config.trailerSize != kSizeNotInStream && (config.trailerSize < 0 || config.trailerSize > kMaxCodedSize))
        return StreamStatus::kTrailerTooBig;
    uint32_t samplesField;
    // A count too large for 32 bits is possible only in an MP4 file, where ReadStreamHeader takes
    // it from the container.
    if (config.samples > kMaxCodedSize) {
        if (!writesMp4)
            return StreamStatus::kTooManySamples;
        samplesField = kSamplesNotGiven;
    } else {
        samplesField = static_cast<uint32_t>(config.samples);
    }

    uint8_t fixed[kFixedHeaderBytes];
    // Written byte by byte, most significant first, so the result does not depend on the byte
    // order of the machine.
    auto put32 = [&](int at, uint32_t v) {
        fixed[at] = static_cast<uint8_t>(v >> 24);
        fixed[at + 1] = static_cast<uint8_t>(v >> 16);
        fixed[at + 2] = static_cast<uint8_t>(v >> 8);
        fixed[at + 3] = static_cast<uint8_t>(v);
    };
    put32(0, kAlsId);
    put32(4, static_cast<uint32_t>(config.sampleRate));
    put32(8, samplesField);
    // Stored as count minus one, so that 16 bits reach 65536 channels; the frame length below is
    // stored the same way, 4096 becoming 0x0FFF.
    const uint32_t ch = static_cast<uint32_t>(config.channels - 1);
    fixed[12] = static_cast<uint8_t>(ch >> 8);
    fixed[13] = static_cast<uint8_t>(ch);
    // From the top: file type in three bits, resolution code in three, float flag, byte-order
    // flag. File type 1 with 16-bit little-endian integers gives 0x20 | 0x04 = 0x24.
    fixed[14] = static_cast<uint8_t>((config.fileType << 5) | (resField << 2) | ((config.floating ? 1 : 0) << 1) |
                                     (config.msbFirst ? 1 : 0));
    const uint32_t nField = static_cast<uint32_t>(config.frameLength - 1);
    fixed[15] = static_cast<uint8_t>(nField >> 8);
    fixed[16] = static_cast<uint8_t>(nField);
    fixed[17] = static_cast<uint8_t>(config.randomAccess);
    const uint32_t order = static_cast<uint32_t>(config.maxOrder);
    // The order needs ten bits: its top two end this byte and the other eight fill the next.
    // Location 1, adaptive, table 0, no long-term prediction and order 10 give 0x60 and then 0x0A.
    fixed[18] = static_cast<uint8_t>((config.raFlag << 6) | ((config.adaptiveOrder ? 1 : 0) << 5) |
                                     (config.coefTable << 3) | ((config.longTermPrediction ? 1 : 0) << 2) |
                                     ((order >> 8) & 3));
    fixed[19] = static_cast<uint8_t>(order);
    // Level 3 with sbPart and joint stereo set gives 0x40 | 0x10 | 0x08 = 0x58.
    fixed[20] = static_cast<uint8_t>((BlockSwitchingField(config.blockSwitching) << 6) | ((config.bgmc ? 1 : 0) << 5) |
                                     ((config.sbPart ? 1 : 0) << 4) | ((config.jointStereo ? 1 : 0) << 3) |
                                     ((config.mcCoding ? 1 : 0) << 2) | ((config.chanConfig ? 1 : 0) << 1) |
                                     (config.chanSort ? 1 : 0));
    // Bits 5 to 1 stay zero.
    fixed[21] = static_cast<uint8_t>(((config.crcEnabled ? 1 : 0) << 7) | ((config.rlsLms ? 1 : 0) << 6) |
                                     (config.auxDataEnabled ? 1 : 0));
    if (!WriteBytes(output, fixed, sizeof fixed))
        return StreamStatus::kWriteFailed;
    // Two zero bytes stand for the channel configuration; ReadStreamHeader reads past them without
    // using their value.
    if (config.chanConfig && WriteBe16(output, 0) != 1)
        return StreamStatus::kWriteFailed;

    // Channel positions, B bits each, then the two sizes, from one scratch
    // buffer with the cursor's slack.
    std::vector<uint8_t> scratch;
    const size_t tableBytes = config.chanSort ? static_cast<size_t>(ChannelPositionBytes(config.channels)) : 0;
    try {
        // Position table, 8 bytes for the two sizes and 4 bytes of slack for the bit writer: six
        // sorted channels need 3 + 8 + 4 = 15.
        scratch.assign(tableBytes + 8 + 4, 0);
    } catch (const std::bad_alloc&) {
        return StreamStatus::kOutOfMemory;
    }
    size_t used = 0;
    if (config.chanSort) {
        const unsigned width = ChannelPositionWidth(config.channels);
        CBitWriter w;
        w.Start(scratch.data(), scratch.size());
        for (uint16_t pos : config.chanPos)
            w.WriteBits(pos & ((1u << width) - 1u), width);
        // The sizes start at the byte count Finish returns; without a position table they start at
        // 0.
        used = w.Finish();
    }
    auto put = [&](uint32_t v) {
        scratch[used] = static_cast<uint8_t>(v >> 24);
        scratch[used + 1] = static_cast<uint8_t>(v >> 16);
        scratch[used + 2] = static_cast<uint8_t>(v >> 8);
        scratch[used + 3] = static_cast<uint8_t>(v);
        used += 4;
    };
    // kSizeNotInStream is written like an ordinary size, and the reader recognises it by
    // comparison.
    put(static_cast<uint32_t>(config.headerSize));
    put(static_cast<uint32_t>(config.trailerSize));
    if (!WriteBytes(output, scratch.data(), used))
        return StreamStatus::kWriteFailed;
    return StreamStatus::kOk;
}

StreamStatus ReserveHeaderTail(FileHandle* output, const AlsStreamConfig& config, int64_t raUnits)
{
    // Trailer, CRC and unit table are reserved in this order and under the same conditions that
    // PatchStreamHeader uses. If the two differ, patching overwrites coded frames or leaves a gap
    // of zeros.
    if (config.trailerSize != kSizeNotInStream && !WriteZeros(output, config.trailerSize))
        return StreamStatus::kWriteFailed;
    if (config.crcEnabled && !WriteZeros(output, 4))
        return StreamStatus::kWriteFailed;
    if (config.raFlag == 2 && config.randomAccess != 0 && !WriteZeros(output, 4 * raUnits))
        return StreamStatus::kWriteFailed;
    return StreamStatus::kOk;
}

StreamStatus PatchStreamHeader(FileHandle* input, FileHandle* output, int64_t patchPosition,
                               const AlsStreamConfig& config, uint32_t crcRegister, int64_t raUnits,
                               int64_t externalTrailerBytes)
{
    // patchPosition must be where ReserveHeaderTail began writing, as nothing here recomputes it.
    if (FileSeek(output, patchPosition, 0) != 0)
        return StreamStatus::kWriteFailed;
    if (config.trailerSize != kSizeNotInStream) {
        // The copy starts at the current position of input, which must therefore stand at the
        // first trailer byte.
        if (CopyFileBytes(input, output, config.trailerSize) != StreamStatus::kOk)
            return StreamStatus::kWriteFailed;
    } else if (externalTrailerBytes > 0) {
        // A trailer kept elsewhere is skipped, so input moves past it as it does after a copy.
        FileSeek(input, externalTrailerBytes, 1);
    }
    // The register is complemented for storage, so a reader comparing CRCs has to apply the same
    // inversion.
    if (config.crcEnabled && WriteBe32(output, ~crcRegister) != 1)
        return StreamStatus::kWriteFailed;
    if (config.raFlag == 2 && config.randomAccess != 0) {
        for (int64_t i = 0; i < raUnits; ++i) {
            // Units without a recorded size are written as 0, which keeps the table at the length
            // reserved for it.
            const uint32_t size = i < static_cast<int64_t>(config.raUnitSizes.size()) ? config.raUnitSizes[i] : 0;
            if (WriteBe32(output, size) != 1)
                return StreamStatus::kWriteFailed;
        }
    }
    // Back to the end of the output, so that later writes append instead of overwriting the first
    // frames.
    if (FileSeek(output, 0, 2) != 0)
        return StreamStatus::kWriteFailed;
    return StreamStatus::kOk;
}

StreamStatus CopyFileBytes(FileHandle* input, FileHandle* output, int64_t count)
{
    // Zero and negative counts succeed without moving either file.
    if (count <= 0)
        return StreamStatus::kOk;
    std::vector<uint8_t> chunk;
    try {
        // Short copies get a buffer of just their size. A failed allocation and a short read are
        // both reported as kWriteFailed, so callers cannot tell them from a failed write.
        chunk.resize(static_cast<size_t>(std::min(count, kCopyChunk)));
    } catch (const std::bad_alloc&) {
        return StreamStatus::kWriteFailed;
    }
    while (count > 0) {
        // With a 1 MiB buffer, 2.5 MiB are copied in three rounds, the last of half a MiB.
        const size_t part = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(chunk.size())));
        if (!ReadExact(input, chunk.data(), part) || !WriteBytes(output, chunk.data(), part))
            return StreamStatus::kWriteFailed;
        count -= static_cast<int64_t>(part);
    }
    return StreamStatus::kOk;
}

// ---- Decoder side ------------------------------------------------------------

bool DecodeFixedHeader(const uint8_t* fixed, AlsStreamConfig& config)
{
    // fixed must hold kFixedHeaderBytes bytes. Apart from this identifier nothing is validated, so
    // the caller has to check the ranges; on false config is unchanged.
    if (Be32(fixed) != kAlsId)
        return false;
    // A rate above 0x7FFFFFFF turns negative here, which is why ReadStreamHeader tests the raw
    // bytes again.
    config.sampleRate = static_cast<int32_t>(Be32(fixed + 4));
    config.samples = Be32(fixed + 8);
    config.channels = static_cast<int32_t>(Be16(fixed + 12)) + 1;
    const uint8_t format = fixed[14];
    config.fileType = static_cast<uint8_t>(format >> 5);
    // Code 1 gives (1 + 1) * 8 = 16 bits. The three-bit field can describe up to 64, so
    // ReadStreamHeader compares the result with kMaxResolution.
    config.resolution = static_cast<int16_t>((((format >> 2) & 7) + 1) * 8);
    config.floating = (format >> 1) & 1;
    config.msbFirst = format & 1;
    config.codedResolution = config.floating ? 24 : config.resolution;
    config.frameLength = static_cast<int32_t>(Be16(fixed + 15)) + 1;
    config.randomAccess = fixed[17];
    config.raFlag = static_cast<uint8_t>(fixed[18] >> 6);
    config.adaptiveOrder = (fixed[18] >> 5) & 1;
    config.coefTable = (fixed[18] >> 3) & 3;
    config.longTermPrediction = (fixed[18] >> 2) & 1;
    config.maxOrder = static_cast<int16_t>(((fixed[18] & 3) << 8) | fixed[19]);
    // From here on the level is a plain number from {0, 3, 4, 5}, no longer the header field.
    config.blockSwitching = static_cast<int16_t>(BlockSwitchingLevels(fixed[20] >> 6));
    config.bgmc = (fixed[20] >> 5) & 1;
    config.sbPart = (fixed[20] >> 4) & 1;
    config.jointStereo = (fixed[20] >> 3) & 1;
    config.mcCoding = (fixed[20] >> 2) & 1;
    config.chanConfig = (fixed[20] >> 1) & 1;
    config.chanSort = fixed[20] & 1;
    config.crcEnabled = (fixed[21] >> 7) & 1;
    config.rlsLms = (fixed[21] >> 6) & 1;
    config.auxDataEnabled = fixed[21] & 1;
    return true;
}

StreamStatus ReadStreamHeader(FileHandle* input, const ExternalStreamInfo* external, AlsStreamConfig& config,
                              AudioFileInfo& info, CodecSummary& summary, ProfileSet& conformant)
{
    // config is filled while reading and may be partly set after a failure; info, summary and
    // conformant are touched only once all checks have passed.
    config = AlsStreamConfig{};
    uint8_t fixed[kFixedHeaderBytes];
    // als_id and the fixed part.
    if (!ReadExact(input, fixed, 4) || Be32(fixed) != kAlsId)
        return StreamStatus::kNotAlsStream;
    if (!ReadExact(input, fixed + 4, kFixedHeaderBytes - 4))
        return StreamStatus::kNotAlsStream;

    DecodeFixedHeader(fixed, config);

    // The rate, and the sample count (from the container when the header
    // leaves it open).
    if (Be32(fixed + 4) > 0x7FFFFFFFu)
        return StreamStatus::kNotAlsStream;
    // Without a container that supplies a non-negative total the stream is refused, since the
    // frame count depends on it.
    if (Be32(fixed + 8) == kSamplesNotGiven) {
        if (external == nullptr || !external->present || external->totalSamples < 0)
            return StreamStatus::kNotAlsStream;
        config.samples = external->totalSamples;
    }

    // The values the rest of the reader relies on.
    if (config.resolution > kMaxResolution || (config.floating && config.resolution != 32) || config.raFlag > 2)
        return StreamStatus::kNotAlsStream;

#if TESSARO_SIMPLE_PROFILE
    if (config.floating || config.bgmc || config.rlsLms || config.sampleRate > kProfileMaxSampleRate ||
        config.frameLength > kProfileMaxFrameLength || config.channels > kProfileMaxChannels ||
        config.resolution > kProfileMaxResolution ||
        config.blockSwitching > kProfileMaxBlockSwitchLevel || config.maxOrder > kProfileMaxOrder)
        return StreamStatus::kNotAlsStream;
#endif

    // chan_config_info.
    uint8_t two[2];
    if (config.chanConfig && !ReadExact(input, two, 2))
        return StreamStatus::kNotAlsStream;

    // Channel positions, each a distinct channel index.
    if (config.chanSort) {
        // The channel count comes from a 16-bit field, so the table is at most 65536 * 16 / 8 =
        // 131072 bytes, whatever the file says.
        const size_t bytes = static_cast<size_t>(ChannelPositionBytes(config.channels));
        std::vector<uint8_t> table;
        std::vector<uint8_t> seen;
        try {
            table.resize(bytes);
            seen.assign(static_cast<size_t>(config.channels), 0);
            config.chanPos.resize(static_cast<size_t>(config.channels));
        } catch (const std::bad_alloc&) {
            return StreamStatus::kNotAlsStream;
        }
        if (!ReadExact(input, table.data(), bytes))
            return StreamStatus::kNotAlsStream;
        const unsigned width = ChannelPositionWidth(config.channels);
        CBitReader r;
        r.Start(table.data(), table.size());
        for (int32_t c = 0; c < config.channels; ++c) {
            const uint32_t pos = r.ReadBits(width);
            // The range test must come first, because pos then indexes seen. As many distinct
            // indices as there are channels make chanPos a permutation.
            if (pos >= static_cast<uint32_t>(config.channels) || seen[pos])
                return StreamStatus::kNotAlsStream;
            seen[pos] = 1;
            config.chanPos[static_cast<size_t>(c)] = static_cast<uint16_t>(pos);
        }
        if (r.Overrun())
            return StreamStatus::kNotAlsStream;
    }

    // header_size and trailer_size, then what follows them.
    uint8_t sizes[8];
    if (!ReadExact(input, sizes, 8))
        return StreamStatus::kNotAlsStream;
    config.headerSize = Be32(sizes);
    config.trailerSize = Be32(sizes + 4);

    // The bytes the header still announces must be in the file: stored
    // header and trailer, CRC and unit-size table.
    const int64_t here = FileTell(input);
    const int64_t length = FileSize(input);
    // If the position or the size of the file is unknown, this check is skipped and a missing tail
    // shows up only in later reads.
    if (here >= 0 && length >= 0) {
        // Summed in 64 bits, as two 32-bit sizes alone can exceed 32 bits.
        int64_t tail = 0;
        if (config.headerSize != kSizeNotInStream)
            tail += config.headerSize;
        if (config.trailerSize != kSizeNotInStream)
            tail += config.trailerSize;
        if (config.crcEnabled)
            tail += 4;
        if (config.raFlag == 2 && config.randomAccess != 0) {
            const int64_t frames = FrameCount(config.samples, config.frameLength);
            // Bounds the number of units before it is multiplied by 4, so the sum cannot overflow
            // even with a huge sample count from the container.
            if (frames / config.randomAccess > 0x7FFFFFFF)
                return StreamStatus::kNotAlsStream;
            tail += 4 * RandomAccessUnits(frames, config.randomAccess);
        }
        // Compared with the remaining length, so a truncated file fails here instead of partway
        // through the stored header or the table.
        if (tail > length - here)
            return StreamStatus::kNotAlsStream;
    }

    // The audio format and the summary.
    info = AudioFileInfo{};
    info.fileType = config.fileType;
    info.msbFirst = config.msbFirst;
    info.channels = static_cast<uint32_t>(config.channels);
    info.resolution = config.resolution;
    info.intResolution = config.codedResolution;
    info.isFloat = config.floating;
    info.samples = config.samples;
    info.sampleRate = config.sampleRate;
    const bool haveExternal = external != nullptr && external->present;
    // The size in the stream wins, then the one from the container; with neither, the marker stays
    // so that callers can see the size is unknown.
    info.headerSize = config.headerSize != kSizeNotInStream ? config.headerSize
                                                            : (haveExternal ? external->headerSize : kSizeNotInStream);
    info.trailerSize = config.trailerSize != kSizeNotInStream ? config.trailerSize
                                                              : (haveExternal ? external->trailerSize : kSizeNotInStream);
    summary = SummaryFromConfig(config);
    // conformant is narrowed, never extended: the caller must pass in the levels to be considered,
    // and an empty set stays empty.
    CheckConformance(conformant, info, summary);
    return StreamStatus::kOk;
}
