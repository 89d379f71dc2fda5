// Simple Profile levels L1..L7: the level table, the set type, the
// conformance check of a stream and the limits an encoder must keep when a
// level is enforced.
//
// ProfileSet is a 7-bit mask: bit 0 = L1 ... bit 6 = L7; kAllLevels (127) is
// every level, 0 none. Levels bound sample rate, channel count and stored
// resolution; every level also requires integer samples, N <= 4096, a maximum
// prediction order <= 15, at most 3 block-switching levels, no BGMC and no
// RLS-LMS.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_format.h"
#include "codec/core/codec_summary.h"
#include "codec/core/limits.h"

using ProfileSet = uint32_t;

constexpr ProfileSet kAllLevels = 0x7F;
constexpr int kLevelCount = 7;
constexpr uint8_t kNoProfileIndication = 0xFE;  // MP4: no profile indicated

// One row of the level table.
struct ProfileLevel {
    ProfileSet bit;
    int32_t maxSampleRate;
    uint32_t maxChannels;
    int16_t maxResolution;
    uint8_t mp4Indication;
};

// Row i describes level L(i+1), i in 0..6.
const ProfileLevel& ProfileLevelInfo(int index);

inline void AddLevels(ProfileSet& set, ProfileSet mask) { set |= mask; }
inline void RemoveLevels(ProfileSet& set, ProfileSet mask) { set &= ~mask; }
inline void ClearLevels(ProfileSet& set) { set = 0; }
inline void AllLevels(ProfileSet& set) { set = kAllLevels; }
inline bool IsEmpty(ProfileSet set) { return (set & kAllLevels) == 0; }
inline bool HasAny(ProfileSet set, ProfileSet mask) { return (set & mask) != 0; }

// Bit of level L1..L7 (level 1..7); 0 for any other number.
ProfileSet LevelBit(int level);

// "[Simple Profile L1] [Simple Profile L3]" for 0x05: the levels present in
// ascending order, separated by one blank; "<none>" for an empty set.
std::string DescribeLevels(ProfileSet set);

// MP4 profile indication of the highest level in `set` (L7 tested first);
// kNoProfileIndication for an empty set.
uint8_t Mp4IndicationOf(ProfileSet set);
// The level an MP4 profile indication declares (0x3C, 0x5A, 0x5B, 0x5C,
// 0x5F, 0x60, 0x61 for L1..L7); 0 for every other value.
ProfileSet LevelsOfMp4Indication(uint8_t indication);

// Narrows `set` to the levels a stream with this format and these coding
// parameters satisfies. The resolution compared is format.resolution (the
// stored width), the float flag format.isFloat.
void CheckConformance(ProfileSet& set, const AudioFileInfo& format, const CodecSummary& summary);

// The encoder settings that enforcement clamps.
struct ProfileClampedSettings {
    int32_t frameLength = 0;
    int16_t predictionOrder = 10;
    int16_t blockSwitchLevel = 0;
    int16_t bgmc = 0;
    int16_t rlsLmsMode = 0;
};

// For every level in `enforced`: false at once when the format's channels,
// rate or resolution exceed the level or the samples are float; otherwise
// clamps `settings` (when not null): frameLength <= 4096, predictionOrder
// <= 15, blockSwitchLevel <= 3, bgmc and rlsLmsMode off. An empty set gives
// true and changes nothing.
bool ApplyProfileLimits(ProfileSet enforced, const AudioFileInfo& format, ProfileClampedSettings* settings);

// The format check alone, in the form the input analysis takes
// (ProfileFormatCheck of audio/audio_format.h).
bool ProfileFormatAllowed(uint32_t enforced, const AudioFileInfo& format);
