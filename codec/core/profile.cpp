/*
 * Compares audio formats and coding parameters with a table of seven levels, each owning one bit
 * of a ProfileSet. CheckConformance removes the levels a finished description breaks, while
 * ApplyProfileLimits lowers encoder settings until they fit the enforced levels. Both use
 * FormatWithin for rate, channels and resolution; the remaining lookups translate between bits,
 * text and MP4 indications.
 */
#include "codec/core/profile.h"

namespace {

// Row order matters: row i must hold bit 1 << i, because LevelBit computes the bit without the
// table and Mp4IndicationOf takes the last matching row as the highest.
constexpr ProfileLevel kLevels[kLevelCount] = {
    {0x01, 48000, 2, 16, 0x3C},  {0x02, 48000, 2, 24, 0x5A},  {0x04, 48000, 6, 16, 0x5B},
    {0x08, 48000, 6, 24, 0x5C},  {0x10, 96000, 2, 24, 0x5F},  {0x20, 192000, 2, 24, 0x60},
    {0x40, 192000, 8, 24, 0x61},
};

bool FormatWithin(const ProfileLevel& level, const AudioFileInfo& format)
{
    return format.sampleRate <= level.maxSampleRate && format.channels <= level.maxChannels &&
           format.resolution <= level.maxResolution;
}

}  // namespace

const ProfileLevel& ProfileLevelInfo(int index) { return kLevels[index]; }

ProfileSet LevelBit(int level)
{
    return (level >= 1 && level <= kLevelCount) ? ProfileSet{1} << (level - 1) : 0;
}

std::string DescribeLevels(ProfileSet set)
{
    std::string text;
    for (int i = 0; i < kLevelCount; ++i) {
        if (!HasAny(set, kLevels[i].bit))
            continue;
        if (!text.empty())
            text += ' ';
        text += "[Simple Profile L";
        // A single digit is enough while kLevelCount stays below 10.
        text += static_cast<char>('1' + i);
        text += ']';
    }
    return text.empty() ? "<none>" : text;
}

uint8_t Mp4IndicationOf(ProfileSet set)
{
    for (int i = kLevelCount - 1; i >= 0; --i)
        if (HasAny(set, kLevels[i].bit))
            return kLevels[i].mp4Indication;
    return kNoProfileIndication;
}

ProfileSet LevelsOfMp4Indication(uint8_t indication)
{
    for (const ProfileLevel& level : kLevels)
        if (level.mp4Indication == indication)
            return level.bit;
    return 0;
}

void CheckConformance(ProfileSet& set, const AudioFileInfo& format, const CodecSummary& summary)
{
    if (IsEmpty(set))
        return;
    // These limits are common to all levels, so breaking one empties the whole set instead of
    // removing single levels.
    if (summary.frameLength > kProfileMaxFrameLength || summary.blockSwitchLevel > kProfileMaxBlockSwitchLevel ||
        summary.rlsLms || format.isFloat || summary.predictionOrder > kProfileMaxOrder || summary.bgmc) {
        ClearLevels(set);
        return;
    }
    for (const ProfileLevel& level : kLevels)
        if (!FormatWithin(level, format))
            RemoveLevels(set, level.bit);
}

bool ApplyProfileLimits(ProfileSet enforced, const AudioFileInfo& format, ProfileClampedSettings* settings)
{
    for (const ProfileLevel& level : kLevels) {
        if (!HasAny(enforced, level.bit))
            continue;
        // Formats cannot be clamped, so a misfit refuses. Settings may already be clamped by then:
        // six channels at 48000 Hz pass L3 but fail L5.
        if (!FormatWithin(level, format) || format.isFloat)
            return false;
        if (settings == nullptr)
            continue;
        if (settings->frameLength > kProfileMaxFrameLength)
            settings->frameLength = kProfileMaxFrameLength;
        if (settings->predictionOrder > kProfileMaxOrder)
            settings->predictionOrder = kProfileMaxOrder;
        if (settings->blockSwitchLevel > kProfileMaxBlockSwitchLevel)
            settings->blockSwitchLevel = kProfileMaxBlockSwitchLevel;
        settings->bgmc = 0;
        settings->rlsLmsMode = 0;
    }
    return true;
}

bool ProfileFormatAllowed(uint32_t enforced, const AudioFileInfo& format)
{
    return ApplyProfileLimits(enforced, format, nullptr);
}
