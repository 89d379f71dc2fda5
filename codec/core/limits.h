// Every limit of the stream format and of the two builds in one place, and
// the block syntax tables that the encoder and the decoder share.
//
// - Format limits: what a stream can hold (the decoder accepts every value
//   within them).
// - Simple Profile limits: the bounds every Simple Profile level shares.
// - Build limits: what this build encodes and decodes; the simple-profile
//   build (TESSARO_SIMPLE_PROFILE) keeps the Simple Profile limits, the full
//   build the format's.
// - Encoder setting ranges that are not format limits (the shortest frame the
//   encoder is asked for, the raw-input ranges, the defaults).
#pragma once

#include <cstdint>

// ---- Format limits -----------------------------------------------------------

inline constexpr int kMaxPredictionOrder = 1023;        // max_order (10 bits)
inline constexpr int32_t kMaxChannels = 65536;           // channels - 1 (16 bits)
inline constexpr int32_t kMaxFrameLength = 65536;        // frame_length - 1 (16 bits)
inline constexpr int kMaxBlockSwitchLevel = 5;           // encoder levels 0..5 (block depth)
inline constexpr int kMaxSubBlocks = 8;                  // residual sub-blocks of a block
inline constexpr int kMaxRandomAccessDistance = 255;     // random_access (8 bits)
inline constexpr int kMaxRiceParam = 31;                 // Rice codes of 32-bit values
inline constexpr int kMaxBgmcParam = 511;                // c = 16 s + sx, s 0..31, sx 0..15
inline constexpr int kMaxResolution = 32;                // stored bits per sample

// ---- Simple Profile limits (every level) -----------------------------------------

inline constexpr int32_t kProfileMaxFrameLength = 4096;
inline constexpr int16_t kProfileMaxOrder = 15;
inline constexpr int16_t kProfileMaxBlockSwitchLevel = 3;
inline constexpr int32_t kProfileMaxChannels = 8;        // the widest level (L7)
inline constexpr int16_t kProfileMaxResolution = 24;     // the widest levels
inline constexpr int32_t kProfileMaxSampleRate = 192000; // the fastest levels (L6, L7)

// ---- Build limits ---------------------------------------------------------------

#if TESSARO_SIMPLE_PROFILE
inline constexpr int32_t kBuildMaxFrameLength = kProfileMaxFrameLength;   // -n#
inline constexpr int32_t kBuildMaxOrder = kProfileMaxOrder;               // -o#
inline constexpr int32_t kBuildMaxBlockSwitchLevel = kProfileMaxBlockSwitchLevel;  // -g#
inline constexpr int32_t kBuildMaxChannels = kProfileMaxChannels;         // -C#
#else
inline constexpr int32_t kBuildMaxFrameLength = kMaxFrameLength;
inline constexpr int32_t kBuildMaxOrder = kMaxPredictionOrder;
inline constexpr int32_t kBuildMaxBlockSwitchLevel = kMaxBlockSwitchLevel;
inline constexpr int32_t kBuildMaxChannels = kMaxChannels;
#endif

// ---- Encoder setting ranges ---------------------------------------------------------

inline constexpr int32_t kMinFrameLengthSetting = 32;    // -n#: 32..kBuildMaxFrameLength, 0 automatic
inline constexpr int32_t kDefaultPredictionOrder = 10;   // -o#
inline constexpr int32_t kMaxRawSampleRate = 192000;     // -F# of raw input: 1..192000 Hz
inline constexpr int32_t kMaxRawWordLength = kMaxResolution;  // -W# of raw input: 1..32 bits
inline constexpr int32_t kMaxRlsLmsMode = 4;             // -z#: the modes with parameter sets
inline constexpr int32_t kMaxAcfMode = 3;                // -f#: ACF modes 0..3
inline constexpr int32_t kMaxThreads = 64;               // -j#

// ---- Block syntax tables ---------------------------------------------------------

// Offset and Rice parameter of the first 20 quantised coefficient indices,
// per coefficient table 0..2 (table 3 codes every index in 7 bits). Indices
// 21..127 use Rice parameter 2 around (number - 1) & 1, the rest parameter 1.
struct CoefCode {
    int8_t offset;
    uint8_t param;
};

inline constexpr int kCoefCodeCount = 20;

inline constexpr CoefCode kCoefCodes[3][kCoefCodeCount] = {
    {{-52, 4}, {-29, 5}, {-31, 4}, {19, 4}, {-16, 4}, {12, 3}, {-7, 3}, {9, 3}, {-5, 3}, {6, 3},
     {-4, 3}, {3, 3}, {-3, 2}, {3, 2}, {-2, 2}, {3, 2}, {-1, 2}, {2, 2}, {-1, 2}, {2, 2}},
    {{-58, 3}, {-42, 4}, {-46, 4}, {37, 5}, {-36, 4}, {29, 4}, {-29, 4}, {25, 4}, {-23, 4}, {20, 4},
     {-17, 4}, {16, 4}, {-12, 4}, {12, 3}, {-10, 4}, {7, 3}, {-4, 4}, {3, 3}, {-1, 3}, {1, 3}},
    {{-59, 3}, {-45, 5}, {-50, 4}, {38, 4}, {-39, 4}, {32, 4}, {-30, 4}, {25, 3}, {-23, 3}, {20, 3},
     {-20, 3}, {16, 3}, {-13, 3}, {10, 3}, {-7, 3}, {3, 3}, {0, 3}, {-1, 3}, {2, 3}, {-1, 2}},
};

// Cap of the Rice parameters of the second and third separately coded
// residuals of a random-access block: 15 up to 16 bits coded resolution, 31
// above.
inline constexpr int WarmUpParamCap(int codedResolution) { return codedResolution > 16 ? 31 : 15; }
