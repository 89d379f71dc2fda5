// EncoderConfig: everything CAlsEncoder is told about how to code a stream,
// as typed values. The front end maps the command line onto it once
// (frontend/encoder_settings.*), with the ranges of codec/core/limits.h; the
// encoder takes the values as they are and refuses, in WriteHeader, what the
// stream cannot carry (kInvalidParameters).
//
// A default-constructed configuration is the encoder's own default: fixed
// order 10, no joint stereo, no block switching, Rice codes, no random
// access, CRC on, no float tools, one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/core/limits.h"
#include "codec/core/profile.h"

// Where the sizes of the random-access units go (the header's ra_flag).
enum class RandomAccessPlacement {
    kInFrames,   // a 32-bit size in front of every random-access frame (ra_flag 1)
    kInHeader,   // a table behind the header (ra_flag 2)
    kNowhere,    // not stored (ra_flag 0)
};

// Multi-channel correlation.
enum class MccMode {
    kOff,
    kBesideJointStereo,   // each frame takes the smaller of the ordinary coding and MCC
    kAlone,               // MCC replaces the ordinary coding
};

// The RLS-LMS cascade: off, or one of its parameter sets.
enum class RlsLmsMode { kOff = 0, kQuick = 1, kMedium = 2, kBest = 3, kFourthSet = 4 };

// The approximate common factor of float coding.
enum class AcfMode {
    kOff = 0,
    kSearch = 1,         // searched; given up after a few frames without a factor
    kSearchAlways = 2,   // searched in every frame
    kGivenGain = 3,      // the factor acfGain
};

struct EncoderConfig {
    // Prediction and blocks.
    int32_t frameLength = 0;                         // 0 automatic, else the samples per frame
    int predictionOrder = kDefaultPredictionOrder;   // the (maximum) order, 0..kBuildMaxOrder
    bool adaptiveOrder = false;
    bool emptyLsbCheck = false;
    int blockSwitchLevel = 0;                        // 0 off, 1..kBuildMaxBlockSwitchLevel
    bool jointStereo = false;
    bool bgmc = false;
    bool ltp = false;

    // Multi-channel tools.
    MccMode mcc = MccMode::kOff;
    int32_t mccGrouping = 0;                         // channels / channels per group; 0 off
    RlsLmsMode rlsLms = RlsLmsMode::kOff;

    // Random access, CRC, channel order.
    int16_t randomAccess = 0;                        // tenths of a second; -1 every frame; 0 off
    RandomAccessPlacement raPlacement = RandomAccessPlacement::kInFrames;
    bool crc = true;
    std::vector<uint16_t> channelOrder;              // 0-based input channel per coded channel; empty: none

    // Float input.
    AcfMode acfMode = AcfMode::kOff;
    float acfGain = 0.0f;                            // kGivenGain's factor
    bool mlz = false;                                // masked-LZ compression of the difference data

    // Profiles, output and threads.
    ProfileSet enforcedProfiles = 0;                 // Simple Profile levels the stream must keep
    bool writesMp4 = false;                          // the stream goes into an MP4 file
    bool headerOutside = false;                      // header and trailer bytes travel outside the stream
    int threads = 1;                                 // worker threads of the frame loop, 1..kMaxThreads
};
