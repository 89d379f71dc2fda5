// EncoderStatus: the results of CAlsEncoder's operations, and their names.
//
// The header's results pass through unchanged (kInvalidParameters ...
// kOutOfMemory have the meanings of the stream header's statuses);
// kFrameFailed is a frame that could not be coded or written. The values
// are the numbers these results have always had; the names (StatusName) are
// for logs and test output, and the front end words its own messages.
#pragma once

#include "codec/core/stream_header.h"

enum class EncoderStatus {
    kOk = 0,
    kInvalidParameters = -1,   // settings or input format the stream cannot carry
    kWriteFailed = -2,         // a short write, a failed seek or copy
    kTooManyUnits = -3,        // more random-access units than 0x7FFFFFFF
    kTooManySamples = -4,      // more samples than a bare stream's 32-bit field
    kHeaderTooBig = -5,        // the audio file's header above 0xFFFFFFFE bytes
    kTrailerTooBig = -6,       // the audio file's trailer above 0xFFFFFFFE bytes
    kOutOfMemory = -7,         // buffers or coding state could not be had
    kFrameFailed = 1,          // a frame: short write, no header, past the last frame, no memory
};

const char* StatusName(EncoderStatus status);

// The encoder's status for a header status (kNotAlsStream, a reader's result,
// gives kInvalidParameters).
EncoderStatus EncoderStatusOf(StreamStatus status);
