/*
 * Maps each decoder result to a short fixed text through a table local to the function, so a new
 * status value needs its own row here.
 */
#include "codec/decoder/decoder_status.h"

#include "codec/core/status_names.h"

const char* StatusName(DecoderStatus status)
{
    static constexpr StatusNameEntry<DecoderStatus> kNames[] = {
        {DecoderStatus::kOk, "ok"},
        {DecoderStatus::kCrcMismatch, "CRC mismatch"},
        {DecoderStatus::kNotAlsStream, "not an ALS stream"},
        {DecoderStatus::kFrameFailed, "frame failed"},
        {DecoderStatus::kWriteFailed, "write failed"},
        {DecoderStatus::kDamaged, "damaged stream"},
    };
    return LookUpStatusName(status, kNames);
}
