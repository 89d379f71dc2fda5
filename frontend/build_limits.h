// The option ranges that differ between the two programs: tessaro25 and the
// simple-profile tessaro25sp (TESSARO_SIMPLE_PROFILE).
#pragma once

#include <cstdint>

namespace frontend {

#if TESSARO_SIMPLE_PROFILE
inline constexpr int32_t kMaxFrameLength = 4096;   // -n#
inline constexpr int32_t kMaxOrder = 15;           // -o#
inline constexpr int32_t kMaxBlockSwitch = 3;      // -g#
inline constexpr int32_t kMaxChannels = 8;         // -C#
#else
inline constexpr int32_t kMaxFrameLength = 65536;
inline constexpr int32_t kMaxOrder = 1023;
inline constexpr int32_t kMaxBlockSwitch = 5;
inline constexpr int32_t kMaxChannels = 65536;
#endif

}  // namespace frontend
