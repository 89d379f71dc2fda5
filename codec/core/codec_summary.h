// CodecSummary: the condensed coding parameters of a stream, as the encoder
// chose them or the decoder read them from the header. The reports and the
// profile conformance check read it.
#pragma once

#include <cstdint>

struct CodecSummary {
    int32_t frameLength = 0;
    uint8_t adaptiveOrder = 0;
    uint8_t jointStereo = 0;
    uint8_t blockSwitchLevel = 0;  // encoder: its level; decoder: the levels the header implies
    int16_t randomAccess = 0;      // distance in frames, 0 = none
    uint8_t bgmc = 0;
    int16_t predictionOrder = 0;   // maximum prediction order
    uint8_t mcc = 0;
    uint8_t ltp = 0;
    uint8_t rlsLms = 0;
    uint8_t raLocation = 0;        // ra_flag
    uint8_t crcEnabled = 0;
};
