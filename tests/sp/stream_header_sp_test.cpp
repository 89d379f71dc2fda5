// Stream headers in the simple-profile build: the reader refuses every header
// beyond the profile's bounds (tools it lacks, rate, frame length, channels,
// resolution, block-switching depth, prediction order) and accepts the bounds
// themselves; the derivation, however far its settings reach, only produces
// headers that reader accepts.
#include "codec/core/stream_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/status_print.h"
#include "test_support.h"

namespace {

// Built against the full program's libraries, the bounds below would not apply, so the mismatch is
// stopped at compile time.
static_assert(TESSARO_SIMPLE_PROFILE == 1, "these tests run against the simple-profile libraries");

using Bytes = std::vector<uint8_t>;

// Readable fields of a hand-made header; the defaults form a plain 16-bit
// stereo raw stream without CRC, stored header or trailer.
struct HeaderFields {
    uint32_t rate = 44100;
    uint32_t samples = 1000;
    uint32_t channels = 2;
    unsigned resolutionField = 1;  // 0 8 bits, 1 16, 2 24, 3 32
    bool floating = false;
    uint32_t frameLength = 1024;
    unsigned maxOrder = 10;
    unsigned blockSwitchingField = 0;  // 0 off, 1 three levels, 2 four, 3 five
    bool bgmc = false;
    bool rlsLms = false;
};

// Appends the low `bytes` bytes of v, most significant first: 1023 in two bytes becomes 03 FF.
// Higher bits are dropped silently, so the caller must choose a width that holds the value.
void PutBe(Bytes& b, uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The 22 fixed bytes, then header_size 0 and trailer_size 0.
Bytes HeaderBytes(const HeaderFields& f)
{
    Bytes b;
    PutBe(b, kAlsId, 4);
    PutBe(b, f.rate, 4);
    PutBe(b, f.samples, 4);
    // The count is stored less one, which lets 65536 channels fit in 16 bits as FFFF. A count of 0
    // cannot be expressed.
    PutBe(b, f.channels - 1, 2);
    // The resolution field starts at bit 2 and the float flag is bit 1: 24-bit integer samples
    // give 2 << 2 = 8, 32-bit float gives 12 | 2 = 14.
    b.push_back(static_cast<uint8_t>((f.resolutionField << 2) | (f.floating ? 2 : 0)));  // file type 0
    // Also stored less one: 4096 is written as 0F FF, and 65536 still fits.
    PutBe(b, f.frameLength - 1, 2);
    b.push_back(0);                                                 // no random access
    // The order is split over two bytes, its upper bits sharing this one with ra_flag. Order 1023
    // gives 43 here and FF in the next byte; order 15 gives 40 and 0F.
    b.push_back(static_cast<uint8_t>((1u << 6) | (f.maxOrder >> 8)));  // ra_flag 1
    b.push_back(static_cast<uint8_t>(f.maxOrder & 0xFF));
    // The block-switching field fills the top two bits, so five levels (field 3) give C0, and BGMC
    // adds 20.
    b.push_back(static_cast<uint8_t>((f.blockSwitchingField << 6) | (f.bgmc ? 0x20 : 0)));
    b.push_back(static_cast<uint8_t>(f.rlsLms ? 0x40 : 0));
    PutBe(b, 0, 4);
    PutBe(b, 0, 4);
    return b;
}

// The status is kept as a plain number so that test output shows it. The tests look at the config
// only when the status is 0.
struct ReadBack {
    int status = -1;
    AlsStreamConfig config;
};

ReadBack ReadHeader(const Bytes& bytes)
{
    // One directory serves all calls and is removed when the program ends. Every call rewrites the
    // same file, and because the write truncates, nothing of an earlier header remains.
    static testsupport::TempDir dir;
    const std::string path = dir.file("h.als");
    testsupport::WriteFileBytes(path, bytes);
    FileHandle* in = nullptr;
    // An ASSERT cannot be used here, since it returns without a value and this function returns a
    // result.
    EXPECT_EQ(FileOpenRead(path.c_str(), &in), 0);
    ReadBack r;
    AudioFileInfo info;
    CodecSummary summary;
    ProfileSet conformant = kAllLevels;
    // The status as its number.
    r.status = static_cast<int>(ReadStreamHeader(in, nullptr, r.config, info, summary, conformant));
    FileClose(in);
    return r;
}

TEST(SimpleProfileStreamHeader, ReaderRefusesHeadersBeyondTheProfile)
{
    // The unchanged defaults must be accepted first. Otherwise a refusal below could come from the
    // base header and not from the field a case changes.
    ASSERT_EQ(ReadHeader(HeaderBytes({})).status, 0);

    // Each case edits a fresh set of defaults through `change`. The lambdas capture nothing, which
    // is what lets them convert to a plain function pointer.
    struct Case {
        const char* name;
        void (*change)(HeaderFields&);
        bool accepted;
    };
    // Most bounds are tested as a pair, the last accepted value beside the first refused one, such
    // as 4096 and 4097. The far values, such as 65536 channels or order 1023, fill their fields
    // completely and would expose a reader that narrows the value before checking it.
    const Case cases[] = {
        {"floating", [](HeaderFields& f) { f.floating = true, f.resolutionField = 3; }, false},
        {"bgmc_mode", [](HeaderFields& f) { f.bgmc = true; }, false},
        {"RLSLMS", [](HeaderFields& f) { f.rlsLms = true; }, false},
        {"rate 192000", [](HeaderFields& f) { f.rate = 192000; }, true},
        {"rate 192001", [](HeaderFields& f) { f.rate = 192001; }, false},
        {"N 4096", [](HeaderFields& f) { f.frameLength = 4096; }, true},
        {"N 4097", [](HeaderFields& f) { f.frameLength = 4097; }, false},
        {"N 65536", [](HeaderFields& f) { f.frameLength = 65536; }, false},
        {"8 channels", [](HeaderFields& f) { f.channels = 8; }, true},
        {"9 channels", [](HeaderFields& f) { f.channels = 9; }, false},
        {"65536 channels", [](HeaderFields& f) { f.channels = 65536; }, false},
        {"24 bits", [](HeaderFields& f) { f.resolutionField = 2; }, true},
        {"32 bits", [](HeaderFields& f) { f.resolutionField = 3; }, false},
        {"3 block-switching levels", [](HeaderFields& f) { f.blockSwitchingField = 1; }, true},
        {"4 block-switching levels", [](HeaderFields& f) { f.blockSwitchingField = 2; }, false},
        {"5 block-switching levels", [](HeaderFields& f) { f.blockSwitchingField = 3; }, false},
        {"max order 15", [](HeaderFields& f) { f.maxOrder = 15; }, true},
        {"max order 16", [](HeaderFields& f) { f.maxOrder = 16; }, false},
        {"max order 1023", [](HeaderFields& f) { f.maxOrder = 1023; }, false},
        {"every bound at once", [](HeaderFields& f) {
             // Each bound is accepted alone above; this checks that they are also accepted
             // together.
             f.rate = 192000, f.frameLength = 4096, f.channels = 8, f.resolutionField = 2;
             f.blockSwitchingField = 1, f.maxOrder = 15;
         }, true},
    };
    for (const Case& c : cases) {
        HeaderFields f;
        c.change(f);
        const ReadBack r = ReadHeader(HeaderBytes(f));
        // Every refusal is expected to give status 1, whichever bound is broken.
        EXPECT_EQ(r.status, c.accepted ? 0 : 1) << c.name;
        // If an accepted case fails to read, the status check has already reported it, and
        // comparing the config would only add noise.
        if (c.accepted && r.status == 0) {
            // These comparisons also check that the reader undoes the storage form: a frame length
            // stored as 4095 has to come back as 4096.
            EXPECT_EQ(r.config.sampleRate, static_cast<int32_t>(f.rate)) << c.name;
            EXPECT_EQ(r.config.frameLength, static_cast<int32_t>(f.frameLength)) << c.name;
            EXPECT_EQ(r.config.channels, static_cast<int32_t>(f.channels)) << c.name;
            EXPECT_EQ(r.config.maxOrder, static_cast<int16_t>(f.maxOrder)) << c.name;
        }
    }
}

// Describes an input without any file behind it; the derivation is given only these fields.
AudioFileInfo WaveInput(uint32_t channels, int16_t bits, int32_t rate, bool isFloat = false)
{
    AudioFileInfo info;
    info.fileType = FILE_TYPE_WAVE;
    info.channels = channels;
    info.resolution = bits;
    // A 32-bit float has a 24-bit significand, hence 24 here while the resolution itself stays at
    // 32.
    info.intResolution = isFloat ? 24 : bits;
    info.isFloat = isFloat ? 1 : 0;
    info.samples = 50000;
    info.sampleRate = rate;
    // A nonzero size makes the derived stream announce a stored header, which the read-back helper
    // has to supply as padding.
    info.headerSize = 44;
    return info;
}

// Writes the derived header, with zeros for the stored header and CRC it
// announces, and reads it back with the simple-profile reader.
int WrittenHeaderReadsBack(const AlsStreamConfig& config)
{
    testsupport::TempDir dir;
    const std::string path = dir.file("d.als");
    FileHandle* out = nullptr;
    EXPECT_EQ(FileOpenWrite(path.c_str(), &out), 0);
    const int written = static_cast<int>(WriteStreamHeader(out, config, false));
    FileClose(out);
    // A failed write is returned as it is. The caller expects 0, so it fails there without reading
    // a broken file.
    if (written != 0)
        return written;
    Bytes bytes = testsupport::ReadFileBytes(path);
    // The padding has to cover everything the header announces: 44 bytes for the stored header of
    // WaveInput, with 20 to spare for the CRC. A larger headerSize there needs more zeros here.
    bytes.resize(bytes.size() + 64, 0);
    return ReadHeader(bytes).status;
}

TEST(SimpleProfileStreamHeader, DerivationStaysWithinTheProfile)
{
    // Settings reaching past every bound: the longest frame, the highest
    // order and block-switching level, BGMC and RLS-LMS on.
    EncoderHeaderSettings far;
    far.jointStereo = 0;
    far.frameLength = 65536;
    far.predictionOrder = 1023;
    far.adaptiveOrder = 1;
    far.blockSwitchLevel = 5;
    far.bgmc = 1;
    far.rlsLmsMode = 1;
    EncoderHeaderSettings automatic = far;
    automatic.frameLength = 0;  // the choice by rate and level, 8192 and more in the full build
    EncoderHeaderSettings plain;
    plain.jointStereo = 0;

    // All of these are formats the profile allows, so the derivation must succeed for each. The
    // third sits on the channel, resolution and rate bounds at once.
    const AudioFileInfo inputs[] = {WaveInput(2, 16, 44100), WaveInput(1, 8, 8000), WaveInput(8, 24, 192000),
                                    WaveInput(6, 24, 96000)};
    // Three settings times four inputs give twelve derivations, each checked field by field and
    // then through the reader.
    for (const EncoderHeaderSettings& base : {far, automatic, plain}) {
        for (const AudioFileInfo& input : inputs) {
            const std::string name = std::to_string(input.channels) + " ch " + std::to_string(input.resolution) +
                                     " bits " + std::to_string(input.sampleRate) + " Hz, N setting " +
                                     std::to_string(base.frameLength);
            // The derivation gets a copy, so nothing it may change in the settings carries over to
            // the next input.
            EncoderHeaderSettings s = base;
            AlsStreamConfig config;
            EncoderStreamLayout layout;
            // The checks below read the config, so the test stops here if it was not derived.
            ASSERT_EQ(DeriveStreamConfig(s, input, 0, config, layout), StreamStatus::kOk) << name;
            EXPECT_EQ(config.floating, 0) << name;
            EXPECT_EQ(config.bgmc, 0) << name;
            EXPECT_EQ(config.rlsLms, 0) << name;
            EXPECT_LE(config.frameLength, 4096) << name;
            EXPECT_LE(config.maxOrder, 15) << name;
            EXPECT_LE(config.blockSwitching, 3) << name;
            // The limits above are written out by hand; this asks the reader itself, so the two
            // sides cannot drift apart unnoticed.
            EXPECT_EQ(WrittenHeaderReadsBack(config), 0) << name;
        }
    }

    // Formats beyond the profile are refused rather than coded.
    const AudioFileInfo refused[] = {WaveInput(2, 32, 44100, true), WaveInput(9, 16, 44100),
                                     WaveInput(2, 32, 44100), WaveInput(2, 16, 192001)};
    // Each input breaks the profile in its own way: float, nine channels, 32-bit integers, and a
    // rate one above the limit. The plain settings passed with allowed formats above, so the
    // refusal comes from the input.
    for (const AudioFileInfo& input : refused) {
        EncoderHeaderSettings s = plain;
        AlsStreamConfig config;
        EncoderStreamLayout layout;
        EXPECT_EQ(DeriveStreamConfig(s, input, 0, config, layout), StreamStatus::kInvalidParameters)
            << input.channels << " ch " << input.resolution << " bits " << input.sampleRate << " Hz float "
            << int(input.isFloat);
    }
}

}  // namespace
