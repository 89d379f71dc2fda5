// Simple Profile levels: descriptions, MP4 indications, conformance of a
// stream and enforcement on encoder settings.
#include "codec/core/profile.h"

#include <gtest/gtest.h>

#include "codec/core/stream_header.h"

namespace {

// With isFloat set, intResolution becomes 24 whatever resolution says, so a 32-bit float input is
// described as resolution 32 with intResolution 24.
AudioFileInfo Format(int32_t rate, uint32_t channels, int16_t resolution, uint8_t isFloat = 0)
{
    AudioFileInfo f;
    f.fileType = FILE_TYPE_WAVE;
    f.sampleRate = rate;
    f.channels = channels;
    f.resolution = resolution;
    f.intResolution = isFloat ? 24 : resolution;
    f.isFloat = isFloat;
    f.samples = 1000;
    return f;
}

// Stays inside the coding-tool bounds (2048 of at most 4096, order 10 of at most 15), so a level
// lost in a test comes from the format or from the one field that test changes.
CodecSummary Plain()
{
    CodecSummary s;
    s.frameLength = 2048;
    s.predictionOrder = 10;
    return s;
}

TEST(ProfileSet, OperationsAndDescriptions)
{
    ProfileSet set = 0;
    EXPECT_TRUE(IsEmpty(set));
    // Level n is bit n - 1: 0x05 has bits 0 and 2 set, which gives levels 1 and 3.
    AddLevels(set, 0x05);
    EXPECT_EQ(DescribeLevels(set), "[Simple Profile L1] [Simple Profile L3]");
    EXPECT_TRUE(HasAny(set, LevelBit(3)));
    EXPECT_FALSE(HasAny(set, LevelBit(2)));
    RemoveLevels(set, LevelBit(1));
    EXPECT_EQ(set, 0x04u);
    AllLevels(set);
    EXPECT_EQ(set, 127u);
    EXPECT_EQ(DescribeLevels(set), "[Simple Profile L1] [Simple Profile L2] [Simple Profile L3] [Simple Profile L4] "
                                   "[Simple Profile L5] [Simple Profile L6] [Simple Profile L7]");
    ClearLevels(set);
    EXPECT_EQ(DescribeLevels(set), "<none>");
    // Level numbers outside 1 to 7 give an empty mask, not a stray bit such as 0x80 for level 8.
    EXPECT_EQ(LevelBit(0), 0u);
    EXPECT_EQ(LevelBit(8), 0u);

    // The codes have gaps (0x3C to 0x5A, 0x5C to 0x5F), so a level cannot be computed from its
    // code by one fixed offset.
    const uint8_t codes[7] = {0x3C, 0x5A, 0x5B, 0x5C, 0x5F, 0x60, 0x61};
    for (int level = 1; level <= 7; ++level) {
        EXPECT_EQ(Mp4IndicationOf(LevelBit(level)), codes[level - 1]);
        EXPECT_EQ(LevelsOfMp4Indication(codes[level - 1]), LevelBit(level));
    }
    EXPECT_EQ(Mp4IndicationOf(LevelBit(2) | LevelBit(6)), 0x60);  // the highest level wins
    EXPECT_EQ(Mp4IndicationOf(0), kNoProfileIndication);
    EXPECT_EQ(LevelsOfMp4Indication(0xFE), 0u);
    EXPECT_EQ(LevelsOfMp4Indication(0x3D), 0u);
}

TEST(ProfileConformance, FormatBoundsPerLevel)
{
    struct Case { int32_t rate; uint32_t channels; int16_t resolution; ProfileSet expect; };
    // Levels are not nested: six channels at 44100 Hz and 16 bits keep levels 3, 4 and 7 but lose
    // 5 and 6. The last three rows each break one bound that even level 7 has.
    const Case cases[] = {
        {44100, 2, 16, 0x7F},
        {48000, 2, 24, 0x02 | 0x08 | 0x10 | 0x20 | 0x40},
        {44100, 6, 16, 0x04 | 0x08 | 0x40},
        {96000, 2, 16, 0x10 | 0x20 | 0x40},
        {192000, 8, 24, 0x40},
        {96000, 6, 24, 0x40},
        {192001, 2, 16, 0},
        {44100, 9, 16, 0},
        {44100, 2, 32, 0},
    };
    for (const Case& c : cases) {
        // The check only takes levels out of the set it is given, so each case has to start from
        // the full set.
        ProfileSet set = kAllLevels;
        CheckConformance(set, Format(c.rate, c.channels, c.resolution), Plain());
        EXPECT_EQ(set, c.expect) << c.rate << " " << c.channels << " " << c.resolution;
    }
}

TEST(ProfileConformance, CodingToolsBeyondTheProfileEmptyTheSet)
{
    const AudioFileInfo f = Format(44100, 2, 16);
    auto check = [&](CodecSummary s, uint8_t isFloat = 0) {
        ProfileSet set = kAllLevels;
        AudioFileInfo g = f;
        // Only the flag changes and the resolution stays 16 bits, so an empty result is due to
        // float input alone.
        g.isFloat = isFloat;
        CheckConformance(set, g, s);
        return set;
    };
    CodecSummary s = Plain();
    s.frameLength = 4096;
    s.predictionOrder = 15;
    s.blockSwitchLevel = 3;
    EXPECT_EQ(check(s), kAllLevels);  // the bounds themselves are allowed
    // Starting again from Plain() each time leaves a single setting out of bounds, so no failure
    // can hide behind another.
    s = Plain(); s.frameLength = 8192; EXPECT_EQ(check(s), 0u);
    s = Plain(); s.predictionOrder = 16; EXPECT_EQ(check(s), 0u);
    s = Plain(); s.blockSwitchLevel = 4; EXPECT_EQ(check(s), 0u);
    s = Plain(); s.bgmc = 1; EXPECT_EQ(check(s), 0u);
    s = Plain(); s.rlsLms = 1; EXPECT_EQ(check(s), 0u);
    EXPECT_EQ(check(Plain(), 1), 0u);

    // An empty set stays empty.
    ProfileSet none = 0;
    CheckConformance(none, f, Plain());
    EXPECT_EQ(none, 0u);
}

TEST(ProfileLimits, EnforcementRefusesFormatsAndClampsSettings)
{
    // -sp1 refuses a 24-bit stereo file, -sp2 accepts it.
    EXPECT_FALSE(ProfileFormatAllowed(LevelBit(1), Format(44100, 2, 24)));
    EXPECT_TRUE(ProfileFormatAllowed(LevelBit(2), Format(44100, 2, 24)));
    // -sp7 accepts 6 channels at 96000 Hz and 24 bits, -sp5 refuses them.
    EXPECT_TRUE(ProfileFormatAllowed(LevelBit(7), Format(96000, 6, 24)));
    EXPECT_FALSE(ProfileFormatAllowed(LevelBit(5), Format(96000, 6, 24)));
    EXPECT_FALSE(ProfileFormatAllowed(LevelBit(7), Format(44100, 2, 32, 1)));

    ProfileClampedSettings s;
    s.frameLength = 8192;
    s.predictionOrder = 20;
    s.blockSwitchLevel = 5;
    s.bgmc = 1;
    s.rlsLmsMode = 2;
    ProfileClampedSettings unchanged = s;
    // An empty level set means no limits here: even 100 float channels at 384000 Hz are accepted
    // and the settings stay as they were.
    EXPECT_TRUE(ApplyProfileLimits(0, Format(384000, 100, 32, 1), &unchanged));
    EXPECT_EQ(unchanged.frameLength, 8192);
    EXPECT_EQ(unchanged.bgmc, 1);

    // Level 3 admits this format, so the settings are clamped: 8192 to 4096, 20 to 15, 5 to 3, and
    // both tools are switched off.
    EXPECT_TRUE(ApplyProfileLimits(LevelBit(3), Format(44100, 2, 16), &s));
    EXPECT_EQ(s.frameLength, 4096);
    EXPECT_EQ(s.predictionOrder, 15);
    EXPECT_EQ(s.blockSwitchLevel, 3);
    EXPECT_EQ(s.bgmc, 0);
    EXPECT_EQ(s.rlsLmsMode, 0);

    // A refused format leaves the settings alone.
    ProfileClampedSettings t;
    // 8192 is above the 4096 bound, so clamping done before the format is refused would show up
    // here.
    t.frameLength = 8192;
    EXPECT_FALSE(ApplyProfileLimits(LevelBit(1), Format(44100, 2, 24), &t));
    EXPECT_EQ(t.frameLength, 8192);
}

}  // namespace
