// The ALS stream header: its in-memory form (AlsStreamConfig), the condensed
// coding summary (CodecSummary), the values both sides derive from it, and the
// free functions that derive, write, patch and read it. CAlsEncoder::WriteHeader
// / PatchHeader and CAlsDecoder::ReadHeader are built on these.
//
// Byte layout (all multi-byte fields big-endian, bit 7 = most significant):
//   0  als_id 0x414C5300          4  samp_freq            8  samples (0xFFFFFFFF: not here)
//  12  channels - 1 (16)         14  file_type:3 resolution:3 floating:1 msb_first:1
//  15  frame_length N - 1 (16)   17  random_access (8)
//  18  ra_flag:2 adapt_order:1 coef_table:2 long_term_prediction:1 max_order(hi):2
//  19  max_order(lo 8)
//  20  block_switching:2 bgmc_mode:1 sb_part:1 joint_stereo:1 mc_coding:1 chan_config:1 chan_sort:1
//  21  crc_enabled:1 RLSLMS:1 reserved:5 aux_data_enabled:1
//  22  [chan_config_info 16] [chan_pos: channels * B bits, zero-padded to a byte]
//      header_size (32), trailer_size (32)
//      [orig_header] [orig_trailer] [crc 32] [ra_unit_size table] [aux_size, aux data]
//
// Who does what:
//   DeriveStreamConfig  profile enforcement, every header field, the frame
//                       count, the random-access distance and units, the
//                       size rules (nothing is written yet);
//   the encoder         its buffers and coding state, the copy of the audio
//                       file's header (CopyFileBytes), the patch position;
//   WriteStreamHeader   the header bytes up to trailer_size;
//   ReserveHeaderTail   room for the trailer, the CRC and the unit table;
//   SummaryFromConfig + CheckConformance  the levels the stream keeps;
//   PatchStreamHeader   what is known only at the end;
//   ReadStreamHeader    the decoder's reading, the simple-profile rejections
//                       and the validation against hostile headers.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "codec/core/codec_summary.h"
#include "codec/core/profile.h"

constexpr uint32_t kAlsId = 0x414C5300u;
// header_size / trailer_size value: the bytes are not in this stream.
constexpr uint32_t kSizeNotInStream = 0xFFFFFFFFu;
// samples value: the count is not given in the header.
constexpr uint32_t kSamplesNotGiven = 0xFFFFFFFFu;
constexpr int kFixedHeaderBytes = 22;

// Results of deriving, writing, patching and reading a stream header. The
// values are the numbers these results have always had (logs and older
// notes quote them); the names (StatusName) are for logs and test output,
// and the front end words its own messages.
enum class StreamStatus {
    kOk = 0,
    kInvalidParameters = -1,   // a setting or format the header cannot express
    kWriteFailed = -2,         // a short write, a failed seek or copy
    kTooManyUnits = -3,        // more random-access units than 0x7FFFFFFF
    kTooManySamples = -4,      // more samples than a bare stream's 32-bit field
    kHeaderTooBig = -5,        // the audio file's header above 0xFFFFFFFE bytes
    kTrailerTooBig = -6,       // the audio file's trailer above 0xFFFFFFFE bytes
    kOutOfMemory = -7,         // scratch memory could not be had
    kNotAlsStream = 1,         // the reader: not a usable ALS stream
};

const char* StatusName(StreamStatus status);

// The header in memory. Values are the decoded ones (channels, N, resolution
// in bits, block-switching levels), not the coded fields.
struct AlsStreamConfig {
    int32_t sampleRate = 0;        // Hz
    int64_t samples = 0;           // samples per channel
    int32_t channels = 0;          // 1..65536
    uint8_t fileType = 0;          // 0 raw or other, 1 WAVE, 2 AIFF, 3 BWF
    int16_t resolution = 0;        // stored bits per sample: 8, 16, 24, 32
    int16_t codedResolution = 0;   // 24 for floating-point streams, else resolution
    uint8_t floating = 0;
    uint8_t msbFirst = 0;
    int32_t frameLength = 0;       // N, 1..65536
    int16_t randomAccess = 0;      // distance between random-access frames, 0 = none, <= 255
    uint8_t raFlag = 0;            // 0 sizes nowhere, 1 in the frames, 2 in the header
    uint8_t adaptiveOrder = 0;
    uint8_t coefTable = 0;         // 0..3
    uint8_t longTermPrediction = 0;
    int16_t maxOrder = 0;          // 0..1023
    int16_t blockSwitching = 0;    // 0 off; encoder: level 1..5; decoder: 3, 4 or 5 levels
    uint8_t bgmc = 0;
    uint8_t sbPart = 0;
    uint8_t jointStereo = 0;
    uint8_t mcCoding = 0;
    uint8_t chanConfig = 0;
    uint8_t chanSort = 0;
    std::vector<uint16_t> chanPos; // one entry per channel when chanSort, 0-based
    uint8_t crcEnabled = 0;
    uint8_t rlsLms = 0;
    uint8_t auxDataEnabled = 0;
    // As coded: kSizeNotInStream (0xFFFFFFFF) when the bytes are not in the
    // stream (the real sizes then come from the container).
    int64_t headerSize = 0;
    int64_t trailerSize = 0;
    uint32_t storedCrc = 0;        // decoder: the value read from the stream
    std::vector<uint32_t> raUnitSizes;  // one per unit when raFlag 2 and randomAccess != 0
};

// ---- Derived values --------------------------------------------------------

// ceil(samples / N); 0 for no samples or N < 1.
int64_t FrameCount(int64_t samples, int32_t frameLength);
// samples - (frames - 1) * N, or N when that is 0; 0 when there are no frames.
int32_t LastFrameLength(int64_t samples, int32_t frameLength);
// ceil(frames / distance); 0 when random access is off (distance < 1).
int64_t RandomAccessUnits(int64_t frames, int32_t distance);
// B = max(1, significant bits of channels - 1): 1 for 1-2 channels, 2 for
// 3-4, 3 for 5-8 ...
unsigned ChannelPositionWidth(int64_t channels);
// ceil(channels * B / 8): bytes of the chan_pos table.
int64_t ChannelPositionBytes(int64_t channels);
// block_switching field <-> levels. Encoder level L 0..5 codes as 0, 1 (L 1..3),
// L - 2 (L 4, 5); the decoder reads field v as 0 levels for 0, else v + 2.
unsigned BlockSwitchingField(int level);
int BlockSwitchingLevels(unsigned field);
// Header bytes before header_size: 22, + 2 with chan_config, + the chan_pos table.
int64_t HeaderPrefixBytes(const AlsStreamConfig& config);
// Both sides' summary of a configuration.
CodecSummary SummaryFromConfig(const AlsStreamConfig& config);

// ---- Encoder side ------------------------------------------------------------

// The encoder settings the header is derived from (CAlsEncoder's
// configuration in the header's terms: numbers where the header has fields).
struct EncoderHeaderSettings : ProfileClampedSettings {
    // frameLength: 0 automatic, else 32..65536; predictionOrder 0..1023;
    // blockSwitchLevel 0..5; bgmc, rlsLmsMode (0 off) from ProfileClampedSettings.
    int16_t adaptiveOrder = 0;
    int16_t jointStereo = -1;      // 0 on, -1 off (-i, -s)
    int16_t randomAccess = 0;      // tenths of a second; -1 every frame; 0 off
    int32_t mccGrouping = 0;       // 0 off
    int16_t mccAlone = 0;
    int16_t ltp = 0;
    int16_t raLocation = 1;        // the ra_flag: 0, 1 or 2
    int16_t crcEnabled = 1;
    std::vector<uint16_t> channelOrder;  // 0-based source channel per coded channel; empty: none
    bool writesMp4 = false;        // the stream goes into an MP4 file
    bool headerOutside = false;    // header and trailer bytes travel outside the stream
};

// Values of the encoder's frame loop that the derivation settles.
struct EncoderStreamLayout {
    int64_t frames = 0;            // frame count (0 for an input without samples)
    int32_t lastFrameLength = 0;
    int64_t raUnits = 0;           // random-access units (0 when random access is off)
    int32_t channelPairs = 0;      // channels / 2
    int32_t unpairedChannels = 0;  // 1 when channels is odd
    int rateClass = 0;             // = coefTable; the RLS-LMS table row
};

// The derivation of the header, with its size rules, before anything is
// written. Clamps `settings` (profile enforcement, adaptive
// order off for order 0, joint stereo and MCC off for one channel, frame
// length choice, random-access distance in frames), fills `config` with every
// header field (headerSize / trailerSize as they will be coded, so
// kSizeNotInStream or 0 when settings.headerOutside) and `layout`. Returns kOk,
// or kInvalidParameters (enforced level exceeded, max order above N
// without adaptive order, format out of range, a channel order entry out of
// range), kTooManyUnits, kTooManySamples (for a bare stream), kHeaderTooBig,
// kTrailerTooBig.
// The simple-profile build derives only streams its reader accepts: float
// input, more than 8 channels, more than 24 bits or more than 192000 Hz give
// kInvalidParameters; N, the order and the block-switching level are clamped to 4096, 15
// and 3 (an automatic frame length included); BGMC and RLS-LMS are off.
StreamStatus DeriveStreamConfig(EncoderHeaderSettings& settings, const AudioFileInfo& input, ProfileSet enforced,
                                AlsStreamConfig& config, EncoderStreamLayout& layout);

// Writes the header from als_id through trailer_size
// at the output's current position. `writesMp4` lets a sample count of
// 0xFFFFFFFF or more be coded as 0xFFFFFFFF. Returns kOk, kWriteFailed,
// kTooManySamples (for a bare stream), kHeaderTooBig / kTrailerTooBig (a size
// above 0xFFFFFFFE), kOutOfMemory, or kInvalidParameters for a
// configuration that cannot be coded (a field out of its range).
StreamStatus WriteStreamHeader(FileHandle* output, const AlsStreamConfig& config, bool writesMp4);

// Writes place-holder bytes (zeros) for what PatchStreamHeader fills
// later: trailerSize bytes when the trailer is in the stream, 4 bytes of CRC
// when crcEnabled, 4 bytes per unit when raFlag is 2 and randomAccess != 0.
// kOk, or kWriteFailed on a short write.
StreamStatus ReserveHeaderTail(FileHandle* output, const AlsStreamConfig& config, int64_t raUnits);

// PatchHeader: seeks the output to `patchPosition`, copies trailerSize bytes
// from the input (positioned right after the last sample) when the trailer is
// in the stream (else moves the input past `externalTrailerBytes`), writes the
// complement of `crcRegister` when crcEnabled, writes config.raUnitSizes
// (padded with zeros to `raUnits` entries) when raFlag is 2 and randomAccess
// != 0, and seeks the output back to its end. kOk, or kWriteFailed on any
// failure.
StreamStatus PatchStreamHeader(FileHandle* input, FileHandle* output, int64_t patchPosition,
                               const AlsStreamConfig& config, uint32_t crcRegister, int64_t raUnits,
                               int64_t externalTrailerBytes);

// Copies `count` bytes from input to output in chunks of 1 MiB. kOk, or
// kWriteFailed when a read or a write falls short.
StreamStatus CopyFileBytes(FileHandle* input, FileHandle* output, int64_t count);

// ---- Decoder side ------------------------------------------------------------

// Decodes the kFixedHeaderBytes fixed bytes of a header (als_id through
// aux_data_enabled) into `config`, with the decoded values ReadStreamHeader
// gives them, but without judging any of them: a value ReadStreamHeader
// refuses is decoded all the same (a rate above 0x7FFFFFFF reads as
// negative, a resolution field above 3 as more than 32 bits), samples keeps
// its coded value (kSamplesNotGiven when the count is not given here), and
// the fields after the fixed part are left as they are. HeaderPrefixBytes
// then gives the length of the header up to header_size. False, with nothing
// decoded, when the bytes do not begin with als_id.
bool DecodeFixedHeader(const uint8_t* fixed, AlsStreamConfig& config);

// What a container (MP4) delivered for a stream whose header leaves the
// sample count or the header / trailer sizes open (0xFFFFFFFF).
struct ExternalStreamInfo {
    bool present = false;
    int64_t totalSamples = 0;
    int64_t headerSize = 0;
    int64_t trailerSize = 0;
};

// Reads the header from the input's current position
// through trailer_size into `config`, fills `info` (header and trailer sizes of
// 0xFFFFFFFF replaced by the external ones) and `summary`, and narrows
// `conformant` with CheckConformance. `external` may be null.
// Returns kOk, or kNotAlsStream when the input is not a usable ALS stream: a wrong als_id,
// samples 0xFFFFFFFF without external information, a header that ends early,
// or a header that later steps could not rely on:
//   - resolution field above 3 (more than 32 bits), ra_flag 3, a rate above
//     0x7FFFFFFF, floating with a resolution other than 32 bits;
//   - a chan_pos entry not below the channel count, or one used twice;
//   - header, trailer, CRC and unit-size table longer than the rest of the file.
// The simple-profile build also rejects floating, bgmc_mode or RLSLMS set, a
// rate above 192000 Hz, N above 4096, more than 8 channels, a resolution above
// 24 bits, more than 3 block-switching levels and a max order above 15.
// After success the input is positioned right after trailer_size.
StreamStatus ReadStreamHeader(FileHandle* input, const ExternalStreamInfo* external, AlsStreamConfig& config,
                              AudioFileInfo& info, CodecSummary& summary, ProfileSet& conformant);
