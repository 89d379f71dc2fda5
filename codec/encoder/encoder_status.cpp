/*
 * Turns encoder results into printable names and translates stream header statuses into encoder
 * statuses.
 */
#include "codec/encoder/encoder_status.h"

#include "codec/core/status_names.h"

const char* StatusName(EncoderStatus status)
{
    static constexpr StatusNameEntry<EncoderStatus> kNames[] = {
        {EncoderStatus::kOk, "ok"},
        {EncoderStatus::kInvalidParameters, "invalid parameters"},
        {EncoderStatus::kWriteFailed, "write failed"},
        {EncoderStatus::kTooManyUnits, "too many random-access units"},
        {EncoderStatus::kTooManySamples, "too many samples"},
        {EncoderStatus::kHeaderTooBig, "header too big"},
        {EncoderStatus::kTrailerTooBig, "trailer too big"},
        {EncoderStatus::kOutOfMemory, "out of memory"},
        {EncoderStatus::kFrameFailed, "frame failed"},
    };
    // The lookup goes by the enumerator stored in each entry, so the order of the table does not
    // have to follow the numeric values.
    return LookUpStatusName(status, kNames);
}

EncoderStatus EncoderStatusOf(StreamStatus status)
{
    switch (status) {
    case StreamStatus::kOk: return EncoderStatus::kOk;
    case StreamStatus::kWriteFailed: return EncoderStatus::kWriteFailed;
    case StreamStatus::kTooManyUnits: return EncoderStatus::kTooManyUnits;
    case StreamStatus::kTooManySamples: return EncoderStatus::kTooManySamples;
    case StreamStatus::kHeaderTooBig: return EncoderStatus::kHeaderTooBig;
    case StreamStatus::kTrailerTooBig: return EncoderStatus::kTrailerTooBig;
    case StreamStatus::kOutOfMemory: return EncoderStatus::kOutOfMemory;
    // These two leave the switch and share the final return, which also catches a value outside
    // the enumeration. Without a default label, compilers can warn when a new StreamStatus is not
    // handled here.
    case StreamStatus::kInvalidParameters:
    case StreamStatus::kNotAlsStream: break;
    }
    return EncoderStatus::kInvalidParameters;
}
