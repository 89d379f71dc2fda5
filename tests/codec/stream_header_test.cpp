// Stream header: derivation of the fields from encoder settings, the exact
// header bytes, patching, and reading back (including hostile headers).
#include "codec/core/stream_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/status_print.h"
#include "test_support.h"

namespace {

using testsupport::ReadFileBytes;
using testsupport::TempDir;
using testsupport::WriteFileBytes;

// Describes a plain WAVE input whose single fields the tests then vary. DeriveStreamConfig turns
// it and the encoder settings into an AlsStreamConfig and an EncoderStreamLayout, WriteHeader
// turns the config into bytes, and ReadHeaderBytes parses bytes back into a config.
// DeriveStreamConfig also writes resolved values into the settings passed to it, so a derivation
// that must not inherit them starts from fresh DefaultSettings.
AudioFileInfo Wave16Stereo(int32_t rate = 44100, int64_t samples = 100000)
{
    AudioFileInfo info;
    info.fileType = FILE_TYPE_WAVE;
    info.channels = 2;
    info.resolution = 16;
    info.intResolution = 16;
    info.samples = samples;
    info.sampleRate = rate;
    info.headerSize = 44;
    info.trailerSize = 0;
    return info;
}

// The settings the front end hands over by default (joint stereo on).
EncoderHeaderSettings DefaultSettings()
{
    EncoderHeaderSettings s;
    // The sense is inverted against the config: 0 here gives config.jointStereo 1 for a stereo
    // input, seen as bit 0x08 of header byte 20.
    s.jointStereo = 0;
    return s;
}

struct Written {
    int status = 0;
    std::vector<uint8_t> bytes;
};

// Writes the header alone to a scratch file and returns its bytes with the status. A refused
// config is reported through the status, so callers compare it themselves. EXPECT is used because
// a gtest ASSERT cannot stand in a function that returns a value.
Written WriteHeader(const AlsStreamConfig& config, bool writesMp4 = false)
{
    TempDir dir;
    const std::string path = dir.file("h.als");
    FileHandle* out = nullptr;
    EXPECT_EQ(FileOpenWrite(path.c_str(), &out), 0);
    Written w;
    w.status = static_cast<int>(WriteStreamHeader(out, config, writesMp4));  // the status as its number
    // Closed before the file is read again by path, so that no written bytes are still held back
    // in the handle.
    FileClose(out);
    w.bytes = ReadFileBytes(path);
    return w;
}

// Everything ReadStreamHeader hands out. The -1 defaults differ from both results the tests look
// for, 0 for accepted and 1 for refused.
struct ReadBack {
    int status = -1;
    AlsStreamConfig config;
    AudioFileInfo info;
    CodecSummary summary;
    ProfileSet conformant = kAllLevels;
    int64_t position = -1;  // input position after the header
};

// Parses the bytes through a real file, because the reader checks announced sizes against the
// file's length. A null external means that the stream must give its own sample count: 0xFFFFFFFF
// there is refused without external information and accepted with it.
ReadBack ReadHeaderBytes(const std::vector<uint8_t>& bytes, const ExternalStreamInfo* external = nullptr)
{
    static TempDir dir;  // one scratch file for every read of this test program
    const std::string path = dir.file("r.als");
    WriteFileBytes(path, bytes);
    FileHandle* in = nullptr;
    EXPECT_EQ(FileOpenRead(path.c_str(), &in), 0);
    ReadBack r;
    // The status as its number.
    r.status = static_cast<int>(ReadStreamHeader(in, external, r.config, r.info, r.summary, r.conformant));
    // Taken while the handle is still open; on success it lies just past the two size fields,
    // before the stored header bytes.
    r.position = FileTell(in);
    FileClose(in);
    return r;
}

// Header bytes followed by room for the stored header bytes and CRC they announce.
std::vector<uint8_t> Padded(std::vector<uint8_t> bytes)
{
    // The default header announces 44 stored bytes and a 4-byte CRC, 48 in all, so 64 zeros are
    // enough.
    bytes.resize(bytes.size() + 64, 0);
    return bytes;
}

// Header numbers are big-endian: 00 00 00 2C gives 44. Each byte is widened before its shift, so
// 0xFF in the top place does not overflow an int. The caller makes sure that at + 3 lies inside
// the vector.
uint32_t Be32At(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

TEST(StreamHeader, DefaultSixteenBitStereoBytesAndReadBack)
{
    EncoderHeaderSettings settings = DefaultSettings();
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    // The 0 is the set of profile levels to enforce; with none, the settings are not clamped.
    ASSERT_EQ(DeriveStreamConfig(settings, Wave16Stereo(), 0, config, layout), StreamStatus::kOk);
    EXPECT_EQ(layout.frames, 49);  // ceil(100000 / 2048)
    // 48 full frames hold 98304 samples, which leaves 1696.
    EXPECT_EQ(layout.lastFrameLength, 100000 - 48 * 2048);
    EXPECT_EQ(layout.channelPairs, 1);

    const Written w = WriteHeader(config);
    ASSERT_EQ(w.status, 0);
    // The later tests index into this layout: byte 14 file type and resolution, 15 and 16 the
    // frame length minus 1, 17 the random access distance, 18 and 19 flags and order, 20 and 21
    // more flags. Optional fields start at 22 and push the two size fields back. Byte 14 is 001
    // 001 0 0, where resolution field 1 means 8 * (1 + 1) = 16 bits.
    const std::vector<uint8_t> expected = {
        'A', 'L', 'S', 0, 0x00, 0x00, 0xAC, 0x44,  // id, 44100 Hz
        0x00, 0x01, 0x86, 0xA0,                    // 100000 samples
        0x00, 0x01,                                // 2 channels
        0x24,                                      // WAVE, 16 bits
        0x07, 0xFF,                                // N = 2048
        0x00,                                      // no random access
        0x40, 0x0A,                                // ra_flag 1, max order 10
        0x18,                                      // sb_part, joint stereo
        0x80,                                      // CRC
        0x00, 0x00, 0x00, 0x2C,                    // header size 44
        0x00, 0x00, 0x00, 0x00,                    // trailer size 0
    };
    EXPECT_EQ(w.bytes, expected);

    // Header bytes alone announce 44 + 4 bytes that are not there.
    EXPECT_EQ(ReadHeaderBytes(w.bytes).status, 1);
    const ReadBack r = ReadHeaderBytes(Padded(w.bytes));
    ASSERT_EQ(r.status, 0);
    // 22 fixed bytes plus two 4-byte sizes; the 44 stored header bytes have not been consumed.
    EXPECT_EQ(r.position, 30);
    EXPECT_EQ(r.config.sampleRate, 44100);
    EXPECT_EQ(r.config.samples, 100000);
    EXPECT_EQ(r.config.channels, 2);
    EXPECT_EQ(r.config.resolution, 16);
    EXPECT_EQ(r.config.codedResolution, 16);
    EXPECT_EQ(r.config.frameLength, 2048);
    EXPECT_EQ(r.config.raFlag, 1);
    EXPECT_EQ(r.config.maxOrder, 10);
    EXPECT_EQ(r.config.jointStereo, 1);
    EXPECT_EQ(r.config.sbPart, 1);
    EXPECT_EQ(r.config.crcEnabled, 1);
    EXPECT_EQ(r.config.headerSize, 44);
    EXPECT_EQ(r.info.fileType, FILE_TYPE_WAVE);
    EXPECT_EQ(r.info.channels, 2u);
    EXPECT_EQ(r.info.intResolution, 16);
    EXPECT_EQ(r.info.headerSize, 44);
    EXPECT_EQ(r.summary.frameLength, 2048);
    EXPECT_EQ(r.summary.predictionOrder, 10);
    EXPECT_EQ(r.summary.crcEnabled, 1);
    EXPECT_EQ(r.conformant, kAllLevels);
}

TEST(StreamHeader, FrameLengthAndBlockSwitchingChoices)
{
    // field is the two-bit code in the top of byte 20. Encoder levels 1, 2 and 3 share code 1,
    // which reads back as 3, so decoderLevels can be higher than the level that was set.
    struct Case { int32_t rate; int16_t level; int32_t n; int32_t expectN; unsigned field; int decoderLevels; };
    // n = 0 asks for the automatic length, which grows with the sample rate and, at 44100 Hz, with
    // the level. An explicit length must divide evenly into the smallest blocks of its level,
    // 2^level parts; 1030 / 4 does not, so level 2 falls back to the automatic 4096.
    const Case cases[] = {
        {44100, 0, 0, 2048, 0, 0},
        {44100, 1, 0, 2048, 1, 3},
        {44100, 2, 0, 4096, 1, 3},
        {44100, 3, 0, 4096, 1, 3},
        {44100, 4, 0, 8192, 2, 4},
        {44100, 5, 0, 8192, 3, 5},
        {44100, 2, 1030, 4096, 1, 3},  // 1030 is not a multiple of 4
        {44100, 3, 1024, 1024, 1, 3},  // a multiple of 8 stays
        {44100, 0, 1030, 1030, 0, 0},
        {32000, 0, 0, 1024, 0, 0},
        {48000, 0, 0, 2048, 0, 0},
        {96000, 0, 0, 4096, 0, 0},
        {192000, 0, 0, 8192, 0, 0},
        // The whole range of -n: the 16-bit field holds N - 1.
        {44100, 0, 32, 32, 0, 0},
        {44100, 0, 32767, 32767, 0, 0},
        {44100, 0, 32768, 32768, 0, 0},
        {44100, 0, 32769, 32769, 0, 0},
        {44100, 0, 40000, 40000, 0, 0},
        {44100, 0, 65535, 65535, 0, 0},
        {44100, 0, 65536, 65536, 0, 0},
        {44100, 3, 49152, 49152, 1, 3},
        {44100, 5, 65536, 65536, 3, 5},
    };
    for (const Case& c : cases) {
        EncoderHeaderSettings s = DefaultSettings();
        s.blockSwitchLevel = c.level;
        s.frameLength = c.n;
        AlsStreamConfig config;
        EncoderStreamLayout layout;
        ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(c.rate), 0, config, layout), StreamStatus::kOk);
        EXPECT_EQ(config.frameLength, c.expectN) << c.rate << " -g" << c.level << " -n" << c.n;
        const Written w = WriteHeader(config);
        ASSERT_EQ(w.status, 0);
        EXPECT_EQ(w.bytes[20] >> 6, c.field) << "-g" << c.level;
        // 65536 is stored as 0xFFFF; adding the 1 in 32 bits gives 65536 back instead of wrapping
        // to 0.
        EXPECT_EQ((uint32_t{w.bytes[15]} << 8 | w.bytes[16]) + 1, uint32_t(c.expectN)) << "-n" << c.n;
        const ReadBack r = ReadHeaderBytes(Padded(w.bytes));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.config.blockSwitching, c.decoderLevels);
        EXPECT_EQ(r.summary.blockSwitchLevel, c.decoderLevels);
        EXPECT_EQ(r.config.frameLength, c.expectN);
    }
}

TEST(StreamHeader, RandomAccessDistanceAndUnits)
{
    // r counts tenths of a second, and distance is the resulting number of frames, r * rate / (10
    // * n) rounded down. A positive r is held within 1 to 255, the range of the one-byte field.
    struct Case { int32_t rate; int16_t r; int32_t n; int16_t distance; };
    const Case cases[] = {
        {48000, 10, 2048, 23},    // (10 * 48000) / 20480
        {44100, -1, 2048, 1},     // every frame
        {8000, 1, 2048, 1},       // 800 / 20480 = 0, raised to 1
        {192000, 32767, 32, 255}, // lowered to 255
        {44100, 0, 2048, 0},
    };
    for (const Case& c : cases) {
        EncoderHeaderSettings s = DefaultSettings();
        s.randomAccess = c.r;
        s.frameLength = c.n;
        AlsStreamConfig config;
        EncoderStreamLayout layout;
        ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(c.rate, 700000), 0, config, layout), StreamStatus::kOk);
        EXPECT_EQ(config.randomAccess, c.distance) << "-r" << c.r << " at " << c.rate;
        // The resolved distance is written back into the settings, so -1 has become 1 here.
        EXPECT_EQ(s.randomAccess, c.distance);
        // For 48000 Hz: 700000 samples make 342 frames, and at distance 23 these make 15 units,
        // the last one shorter.
        EXPECT_EQ(layout.raUnits, RandomAccessUnits(layout.frames, c.distance));
        EXPECT_EQ(WriteHeader(config).bytes[17], c.distance);
    }
    // A partial unit counts as one: seven frames split into 3, 3 and 1. Distance 0 means no random
    // access and gives 0 units.
    EXPECT_EQ(RandomAccessUnits(7, 3), 3);
    EXPECT_EQ(RandomAccessUnits(6, 3), 2);
    EXPECT_EQ(RandomAccessUnits(6, 0), 0);

    // More than 0x7FFFFFFF units cannot be coded.
    EncoderHeaderSettings s = DefaultSettings();
    s.randomAccess = -1;
    s.frameLength = 32;
    s.predictionOrder = 10;
    AudioFileInfo huge = Wave16Stereo(44100, int64_t{1} << 40);
    // Without MP4 the sample count itself would be refused first. Here 2^40 samples in frames of
    // 32 give 2^35 frames, each a unit of its own.
    s.writesMp4 = true;
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    EXPECT_EQ(DeriveStreamConfig(s, huge, 0, config, layout), StreamStatus::kTooManyUnits);
}

TEST(StreamHeader, DerivedValues)
{
    EXPECT_EQ(FrameCount(0, 2048), 0);
    EXPECT_EQ(FrameCount(4096, 2048), 2);
    EXPECT_EQ(FrameCount(4097, 2048), 3);
    // An exact multiple reports a full last frame, not a remainder of 0; only an empty input gives
    // 0.
    EXPECT_EQ(LastFrameLength(4096, 2048), 2048);
    EXPECT_EQ(LastFrameLength(4097, 2048), 1);
    EXPECT_EQ(LastFrameLength(0, 2048), 0);
    // The fewest bits that hold positions 0 to channels - 1, but at least one: five channels need
    // 3 bits for position 4, and mono still takes 1.
    const std::pair<int, unsigned> widths[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {8, 3},
                                               {9, 4}, {16, 4}, {17, 5}, {65536, 16}};
    for (auto [channels, bits] : widths)
        EXPECT_EQ(ChannelPositionWidth(channels), bits) << channels;
    EXPECT_EQ(ChannelPositionBytes(3), 1);
    EXPECT_EQ(ChannelPositionBytes(9), 5);  // 36 bits
}

TEST(StreamHeader, ChannelSortTablesRoundTrip)
{
    // Three channels take 2 bits each, 6 in all, in one byte; nine take 4 bits each, 36 in all, in
    // five bytes. Both tables therefore end in padding bits.
    for (uint32_t channels : {3u, 9u}) {
        AudioFileInfo info = Wave16Stereo();
        info.channels = channels;
        EncoderHeaderSettings s = DefaultSettings();
        for (uint32_t i = 0; i < channels; ++i)
            s.channelOrder.push_back(static_cast<uint16_t>((i + 1) % channels));
        AlsStreamConfig config;
        EncoderStreamLayout layout;
        ASSERT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kOk);
        ASSERT_EQ(config.chanSort, 1);
        const Written w = WriteHeader(config);
        ASSERT_EQ(w.status, 0);
        const size_t table = static_cast<size_t>(ChannelPositionBytes(channels));
        // 22 fixed bytes, the table, then the two 4-byte sizes, which the table has moved back.
        EXPECT_EQ(w.bytes.size(), 22 + table + 8) << channels;
        EXPECT_EQ(w.bytes[20] & 1, 1);
        if (channels == 3) {
            EXPECT_EQ(w.bytes[22], 0x60);  // 01 10 00, padded with zeros
        }
        const ReadBack r = ReadHeaderBytes(Padded(w.bytes));
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.config.chanPos, s.channelOrder);
    }

    // Two entries, or a list that does not cover every channel, leave it off.
    AudioFileInfo info = Wave16Stereo();
    info.channels = 4;
    EncoderHeaderSettings s = DefaultSettings();
    // Three entries for four channels: the list is ignored and the derivation still succeeds.
    s.channelOrder = {2, 1, 0};
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    ASSERT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kOk);
    EXPECT_EQ(config.chanSort, 0);
    // An entry outside the channels is refused.
    s.channelOrder = {0, 1, 2, 4};
    // This list has one entry per channel, so it is looked at, and 4 lies outside 0 to 3.
    EXPECT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kInvalidParameters);
}

TEST(StreamHeader, MonoAndFileTypeRules)
{
    AudioFileInfo mono = Wave16Stereo();
    mono.channels = 1;
    EncoderHeaderSettings s = DefaultSettings();
    // Both multi-channel settings are requested on purpose: a single channel has no partner, so
    // they must come out off, mccAlone even in the settings themselves.
    s.mccGrouping = 1;
    s.mccAlone = 1;
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    ASSERT_EQ(DeriveStreamConfig(s, mono, 0, config, layout), StreamStatus::kOk);
    EXPECT_EQ(config.jointStereo, 0);
    EXPECT_EQ(config.mcCoding, 0);
    EXPECT_EQ(s.mccAlone, 0);
    EXPECT_EQ(layout.unpairedChannels, 1);
    EXPECT_EQ(WriteHeader(config).bytes[20], 0x10);  // only sb_part

    for (uint8_t type : {FILE_TYPE_WAVE64, FILE_TYPE_RF64}) {
        AudioFileInfo info = Wave16Stereo();
        info.fileType = type;
        EncoderHeaderSettings t = DefaultSettings();
        ASSERT_EQ(DeriveStreamConfig(t, info, 0, config, layout), StreamStatus::kOk);
        // These two types are coded as 0 in the three-bit file type field, where plain WAVE has 1
        // (0x24 >> 5).
        EXPECT_EQ(WriteHeader(config).bytes[14] >> 5, 0);
    }

    // Max order 0 turns adaptive order off; an order above N without it is refused.
    s = DefaultSettings();
    s.predictionOrder = 0;
    s.adaptiveOrder = 1;
    ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(), 0, config, layout), StreamStatus::kOk);
    EXPECT_EQ(config.adaptiveOrder, 0);
    s = DefaultSettings();
    s.frameLength = 64;
    s.predictionOrder = 100;
    // Order 100 cannot be used as a fixed order in frames of 64 samples; the same pair passes
    // below once adaptive order is on.
    EXPECT_EQ(DeriveStreamConfig(s, Wave16Stereo(), 0, config, layout), StreamStatus::kInvalidParameters);
    s = DefaultSettings();
    s.frameLength = 64;
    s.predictionOrder = 100;
    s.adaptiveOrder = 1;
    ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(), 0, config, layout), StreamStatus::kOk);
    // ra_flag 1 in the top two bits, then the adaptive order bit; byte 19 carries the low eight
    // bits of the order.
    EXPECT_EQ(WriteHeader(config).bytes[18], 0x40 | 0x20);
    EXPECT_EQ(WriteHeader(config).bytes[19], 100);
}

TEST(StreamHeader, SizeRulesForBareAndMp4Streams)
{
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    // The largest 32-bit value doubles as the mark for "not given", so a bare stream cannot carry
    // it as a real count or size.
    const int64_t tooMany = int64_t{0xFFFFFFFF};

    AudioFileInfo big = Wave16Stereo(44100, tooMany);
    EncoderHeaderSettings s = DefaultSettings();
    EXPECT_EQ(DeriveStreamConfig(s, big, 0, config, layout), StreamStatus::kTooManySamples);
    s = DefaultSettings();
    s.writesMp4 = true;
    s.headerOutside = true;
    // An MP4 stream may have this count, since the header fields then hold only the mark.
    ASSERT_EQ(DeriveStreamConfig(s, big, 0, config, layout), StreamStatus::kOk);
    Written w = WriteHeader(config, true);
    ASSERT_EQ(w.status, 0);
    EXPECT_EQ(Be32At(w.bytes, 8), 0xFFFFFFFFu);
    EXPECT_EQ(Be32At(w.bytes, 22), 0xFFFFFFFFu);  // a header exists, carried outside
    EXPECT_EQ(Be32At(w.bytes, 26), 0u);           // no trailer
    // The same config is refused when written as a bare stream, so the writer checks the limit on
    // its own and does not rely on the derivation.
    EXPECT_EQ(WriteHeader(config, false).status, -4);

    AudioFileInfo header = Wave16Stereo();
    header.headerSize = tooMany;
    s = DefaultSettings();
    EXPECT_EQ(DeriveStreamConfig(s, header, 0, config, layout), StreamStatus::kHeaderTooBig);
    AudioFileInfo trailer = Wave16Stereo();
    trailer.trailerSize = tooMany;
    s = DefaultSettings();
    EXPECT_EQ(DeriveStreamConfig(s, trailer, 0, config, layout), StreamStatus::kTrailerTooBig);
    s = DefaultSettings();
    s.headerOutside = true;
    s.writesMp4 = true;
    ASSERT_EQ(DeriveStreamConfig(s, trailer, 0, config, layout), StreamStatus::kOk);
    // Both sizes are marked now, although the header has only 44 bytes: any part that exists is
    // marked as carried outside, while the empty trailer above was written as a true 0.
    w = WriteHeader(config, true);
    EXPECT_EQ(Be32At(w.bytes, 22), 0xFFFFFFFFu);
    EXPECT_EQ(Be32At(w.bytes, 26), 0xFFFFFFFFu);
}

TEST(StreamHeader, ProfileEnforcementClampsSettings)
{
    // -sp3 -n8192 -o20 -g5 -b on 16-bit stereo 44100 Hz.
    EncoderHeaderSettings s = DefaultSettings();
    s.frameLength = 8192;
    s.predictionOrder = 20;
    s.blockSwitchLevel = 5;
    s.bgmc = 1;
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    // Enforcing level 3 lowers settings the encoder is free to choose instead of refusing them.
    ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(), LevelBit(3), config, layout), StreamStatus::kOk);
    EXPECT_EQ(config.frameLength, 4096);
    EXPECT_EQ(config.maxOrder, 15);
    EXPECT_EQ(config.blockSwitching, 3);
    EXPECT_EQ(config.bgmc, 0);

    // An automatic 8192 becomes 4096 as well.
    s = DefaultSettings();
    s.blockSwitchLevel = 3;
    AudioFileInfo hi = Wave16Stereo(96000);
    hi.resolution = 24;
    ASSERT_EQ(DeriveStreamConfig(s, hi, LevelBit(5), config, layout), StreamStatus::kOk);
    EXPECT_EQ(config.frameLength, 4096);

    AudioFileInfo deep = Wave16Stereo();
    deep.resolution = 24;
    s = DefaultSettings();
    // The resolution belongs to the input and cannot be lowered without losing samples, so a level
    // that does not allow 24 bits refuses the stream.
    EXPECT_EQ(DeriveStreamConfig(s, deep, LevelBit(1), config, layout), StreamStatus::kInvalidParameters);
}

// Follows the order an encoder needs: write the header, note the position, reserve room for the
// tail, write the frames, and only then patch, when the CRC and unit sizes are known. The reserved
// size has to match what the patch writes, or frame bytes would be overwritten.
TEST(StreamHeader, PatchWritesTrailerCrcAndUnitTable)
{
    TempDir dir;
    // An input whose "trailer" is the bytes 0xA1 0xA2 0xA3.
    WriteFileBytes(dir.file("in.wav"), {0xA1, 0xA2, 0xA3});
    AudioFileInfo info = Wave16Stereo(44100, 7 * 2048);
    info.headerSize = 0;
    info.trailerSize = 3;
    EncoderHeaderSettings s = DefaultSettings();
    // Every frame becomes its own unit, so 7 * 2048 samples give seven table entries.
    s.randomAccess = -1;
    // Location 2 puts the unit sizes into the header, four bytes each.
    s.raLocation = 2;
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    ASSERT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kOk);
    ASSERT_EQ(layout.raUnits, 7);

    FileHandle* in = nullptr;
    FileHandle* out = nullptr;
    ASSERT_EQ(FileOpenRead(dir.file("in.wav").c_str(), &in), 0);
    ASSERT_EQ(FileOpenWrite(dir.file("out.als").c_str(), &out), 0);
    ASSERT_EQ(WriteStreamHeader(out, config, false), StreamStatus::kOk);
    const int64_t patchAt = FileTell(out);
    ASSERT_EQ(ReserveHeaderTail(out, config, layout.raUnits), StreamStatus::kOk);
    // 3 trailer bytes, 4 CRC bytes and 28 table bytes, 35 in all; no stored header bytes, as
    // headerSize is 0.
    EXPECT_EQ(FileTell(out), patchAt + 3 + 4 + 7 * 4);
    const uint8_t frames[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(FileWrite(frames, 1, 5, out), 5u);
    config.raUnitSizes = {10, 20, 30, 40, 50, 60, 70};
    ASSERT_EQ(PatchStreamHeader(in, out, patchAt, config, 0x12345678u, layout.raUnits, 0), StreamStatus::kOk);
    // The patch goes back to patchAt but leaves the position at the end of the file, 35 + 5 bytes
    // further on.
    EXPECT_EQ(FileTell(out), patchAt + 3 + 4 + 28 + 5);
    FileClose(in);
    FileClose(out);

    const std::vector<uint8_t> b = ReadFileBytes(dir.file("out.als"));
    ASSERT_EQ(b.size(), static_cast<size_t>(patchAt + 40));
    const size_t at = static_cast<size_t>(patchAt);
    EXPECT_EQ(b[at], 0xA1);
    EXPECT_EQ(b[at + 2], 0xA3);
    // The CRC is stored as its complement: 0x12345678 becomes 0xEDCBA987.
    EXPECT_EQ(Be32At(b, at + 3), ~0x12345678u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(Be32At(b, at + 7 + 4 * i), 10u * (i + 1));
    // The last frame byte has survived, so the patch stayed within the reserved 35 bytes.
    EXPECT_EQ(b.back(), 5);

    // The written header reads back with its tail fitting the file.
    const ReadBack r = ReadHeaderBytes(b);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.config.raFlag, 2);
    EXPECT_EQ(r.config.randomAccess, 1);
    EXPECT_EQ(r.config.trailerSize, 3);
}

// A valid header to corrupt: 3 channels with a channel sort, 16 header bytes.
std::vector<uint8_t> SortedHeaderWithTail()
{
    AudioFileInfo info = Wave16Stereo();
    info.channels = 3;
    info.headerSize = 16;
    EncoderHeaderSettings s = DefaultSettings();
    // Makes the table one byte at offset 22, 10 00 01 and padding, and puts the header size at 23
    // to 26 and the trailer size at 27 to 30. The tests below corrupt bytes at these offsets.
    s.channelOrder = {2, 0, 1};
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    EXPECT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kOk);
    std::vector<uint8_t> b = WriteHeader(config).bytes;
    b.resize(b.size() + 16 + 4 + 100, 0);  // header bytes, CRC, some frame bytes
    return b;
}

TEST(StreamHeaderReader, RejectsHostileOrUnusableHeaders)
{
    const std::vector<uint8_t> good = SortedHeaderWithTail();
    ASSERT_EQ(ReadHeaderBytes(good).status, 0);
    ASSERT_EQ(good.size(), 22u + 1 + 8 + 16 + 4 + 100);

    // value replaces the whole byte at offset at, so it repeats the neighbouring fields that share
    // that byte.
    struct Case { const char* what; size_t at; uint8_t value; };
    const Case cases[] = {
        {"als_id", 3, 0x01},
        {"samples not given", 8, 0xFF},        // with 9..11 set below
        {"resolution field 4", 14, 0x30},      // 001 100 0 0
        {"ra_flag 3", 18, 0xC0 | 0x0A},
        {"float with 16 bits", 14, 0x26},
        {"chan_pos entry 3 of 3", 22, 0xC0},   // 11 00 01
        {"chan_pos repeated", 22, 0x00},       // 00 00 00
        {"header size beyond the file", 23 + 3, 0xFF},
        {"rate above 2^31", 4, 0x80},
    };
    for (const Case& c : cases) {
        // Each case starts from the valid header, so a refusal can come only from its own change.
        std::vector<uint8_t> b = good;
        b[c.at] = c.value;
        // The mark needs all four bytes; 0xFF in byte 8 alone is merely a large sample count.
        if (std::string(c.what) == "samples not given")
            b[9] = b[10] = b[11] = 0xFF;
        EXPECT_EQ(ReadHeaderBytes(b).status, 1) << c.what;
    }

    // Truncated anywhere inside the header.
    for (size_t n : {size_t{0}, size_t{3}, size_t{10}, size_t{22}, size_t{23}, size_t{30}}) {
        std::vector<uint8_t> b(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(ReadHeaderBytes(b).status, 1) << n;
    }

    // A unit-size table longer than the file.
    std::vector<uint8_t> b = good;
    b[17] = 1;            // every frame
    b[18] = 0x80 | 0x0A;  // ra_flag 2
    b[8] = 0x7F;          // about 2^31 samples: a million units
    // 0x7F0186A0 samples make 1040433 frames of 2048, so the table would need about 4 MB in a file
    // of 151 bytes.
    EXPECT_EQ(ReadHeaderBytes(b).status, 1);
}

TEST(StreamHeaderReader, FixedPartDecodesWithoutJudging)
{
    // What ReadStreamHeader reads of the fixed part, DecodeFixedHeader gives
    // from memory; values the reader refuses are decoded as coded.
    const std::vector<uint8_t> good = SortedHeaderWithTail();
    const ReadBack r = ReadHeaderBytes(good);
    ASSERT_EQ(r.status, 0);
    AlsStreamConfig c;
    ASSERT_TRUE(DecodeFixedHeader(good.data(), c));
    EXPECT_EQ(c.sampleRate, r.config.sampleRate);
    EXPECT_EQ(c.samples, r.config.samples);
    EXPECT_EQ(c.channels, r.config.channels);
    EXPECT_EQ(c.resolution, r.config.resolution);
    EXPECT_EQ(c.frameLength, r.config.frameLength);
    EXPECT_EQ(c.maxOrder, r.config.maxOrder);
    EXPECT_EQ(c.blockSwitching, r.config.blockSwitching);
    EXPECT_EQ(c.chanSort, r.config.chanSort);
    EXPECT_EQ(c.crcEnabled, r.config.crcEnabled);
    // The prefix length counts the 22 fixed bytes and the sort table, here 23, but not the two
    // sizes that follow.
    EXPECT_EQ(HeaderPrefixBytes(c), r.position - 8);
    EXPECT_TRUE(c.chanPos.empty());  // not part of the fixed bytes

    std::vector<uint8_t> b = good;
    b[4] = 0x80;                          // rate above 2^31
    b[8] = b[9] = b[10] = b[11] = 0xFF;   // samples not given
    b[14] = 0x30;                         // resolution field 4
    // Only the top two bits change; the lower six keep the flags and order bits of the valid
    // header.
    b[18] = 0xC0 | (good[18] & 0x3F);     // ra_flag 3
    EXPECT_EQ(ReadHeaderBytes(b).status, 1);
    ASSERT_TRUE(DecodeFixedHeader(b.data(), c));
    // Bit 31 of the rate field becomes the sign of the 32-bit value.
    EXPECT_LT(c.sampleRate, 0);
    EXPECT_EQ(c.samples, int64_t{kSamplesNotGiven});
    // Field 4 decodes as 8 * (4 + 1), a width the reader refuses.
    EXPECT_EQ(c.resolution, 40);
    EXPECT_EQ(c.raFlag, 3);
    b[3] = 0x01;
    // The id is the one thing checked here: a changed fourth byte fails, though the values above
    // were decoded.
    EXPECT_FALSE(DecodeFixedHeader(b.data(), c));
}

TEST(StreamHeaderReader, MutatedHeadersAreRejectedOrConsistent)
{
    // Flip random bits of a valid header; whatever is accepted must satisfy
    // what the decoder relies on.
    const std::vector<uint8_t> good = SortedHeaderWithTail();
    // The fixed seed gives the same headers on each run, so a failure can be repeated.
    std::mt19937 rng(4242);
    int accepted = 0;
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> b = good;
        const int flips = 1 + static_cast<int>(rng() % 4);
        // Flips fall on bytes 0 to 30, the whole prefix with both sizes. Two flips may hit the
        // same bit and cancel out.
        for (int f = 0; f < flips; ++f)
            b[rng() % 31] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const ReadBack r = ReadHeaderBytes(b);
        if (r.status != 0)
            continue;
        ++accepted;
        const AlsStreamConfig& c = r.config;
        ASSERT_GE(c.channels, 1);
        ASSERT_LE(c.channels, 65536);
        ASSERT_TRUE(c.resolution == 8 || c.resolution == 16 || c.resolution == 24 || c.resolution == 32);
        ASSERT_GE(c.frameLength, 1);
        ASSERT_LE(c.frameLength, 65536);
        ASSERT_LE(c.raFlag, 2);
        ASSERT_GE(c.sampleRate, 0);
        // The right count, each entry below the channel count and none repeated: together these
        // make the table a permutation, so it can index the channels without a gap or a clash.
        if (c.chanSort) {
            ASSERT_EQ(c.chanPos.size(), static_cast<size_t>(c.channels));
            std::vector<bool> seen(static_cast<size_t>(c.channels), false);
            for (uint16_t p : c.chanPos) {
                ASSERT_LT(p, c.channels);
                ASSERT_FALSE(seen[p]);
                seen[p] = true;
            }
        }
        ASSERT_EQ(r.position, HeaderPrefixBytes(c) + 8);
    }
    // Shows that the checks in the loop ran at least once; if every header were refused, the test
    // would otherwise pass without checking anything.
    EXPECT_GT(accepted, 0);
}

TEST(StreamHeaderReader, ExternalInformationAndOptionalFields)
{
    std::vector<uint8_t> b = SortedHeaderWithTail();
    b[8] = b[9] = b[10] = b[11] = 0xFF;   // samples not given
    b[23] = b[24] = b[25] = b[26] = 0xFF; // header bytes not in the stream
    ExternalStreamInfo ext;
    ext.present = true;
    // 2^33 does not fit the 32-bit field, so this count can have come only from the external
    // information.
    ext.totalSamples = int64_t{1} << 33;
    ext.headerSize = 58;
    ext.trailerSize = 0;
    const ReadBack r = ReadHeaderBytes(b, &ext);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.config.samples, int64_t{1} << 33);
    // The config keeps the mark, which tells that no header bytes follow in the stream, while info
    // receives the real size of 58.
    EXPECT_EQ(r.config.headerSize, kSizeNotInStream);
    EXPECT_EQ(r.info.samples, int64_t{1} << 33);
    EXPECT_EQ(r.info.headerSize, 58);

    // chan_config_info is skipped; aux_data_enabled is accepted.
    AudioFileInfo info = Wave16Stereo();
    EncoderHeaderSettings s = DefaultSettings();
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    ASSERT_EQ(DeriveStreamConfig(s, info, 0, config, layout), StreamStatus::kOk);
    // Set by hand after the derivation, since the settings used here leave both off.
    config.chanConfig = 1;
    config.auxDataEnabled = 1;
    std::vector<uint8_t> h = WriteHeader(config).bytes;
    // The 30 bytes of the plain header plus two for the channel configuration, placed before the
    // sizes.
    ASSERT_EQ(h.size(), 32u);
    EXPECT_EQ(h[20] & 2, 2);
    // The CRC flag 0x80 together with the auxiliary data flag in the lowest bit.
    EXPECT_EQ(h[21], 0x81);
    h.resize(h.size() + 44 + 4 + 4, 0);
    const ReadBack r2 = ReadHeaderBytes(h);
    ASSERT_EQ(r2.status, 0);
    EXPECT_EQ(r2.position, 32);
    EXPECT_EQ(r2.config.auxDataEnabled, 1);
    EXPECT_EQ(r2.config.headerSize, 44);
}

TEST(StreamHeaderReader, ConformanceOfTheStreamRead)
{
    EncoderHeaderSettings s = DefaultSettings();
    // With no level enforced, 8192 is kept as it is, but no level allows it, so the reader reports
    // an empty set.
    s.frameLength = 8192;
    AlsStreamConfig config;
    EncoderStreamLayout layout;
    ASSERT_EQ(DeriveStreamConfig(s, Wave16Stereo(), 0, config, layout), StreamStatus::kOk);
    std::vector<uint8_t> b = WriteHeader(config).bytes;
    b.resize(b.size() + 48, 0);
    ReadBack r = ReadHeaderBytes(b);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.conformant, 0u);
    EXPECT_EQ(DescribeLevels(r.conformant), "<none>");

    AudioFileInfo six = Wave16Stereo(96000);
    // Six channels at 96 kHz and 24 bits leave level 7 as the only one that fits.
    six.channels = 6;
    six.resolution = 24;
    s = DefaultSettings();
    ASSERT_EQ(DeriveStreamConfig(s, six, 0, config, layout), StreamStatus::kOk);
    b = WriteHeader(config).bytes;
    b.resize(b.size() + 48, 0);
    r = ReadHeaderBytes(b);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.conformant, LevelBit(7));
}

}  // namespace
