// DecoderStatus: the results of CAlsDecoder's operations, and their names.
//
// The values are the numbers these results had as plain integers; the names
// (StatusName) are for logs and test output, and the front end words its own
// messages.
#pragma once

enum class DecoderStatus {
    kOk = 0,
    kCrcMismatch = 1,     // DecodeAll: decoded to the end, but the CRC differs
    kNotAlsStream = 2,    // ReadHeader: not a usable ALS stream
    kFrameFailed = -1,    // DecodeFrame, Finish: ErrorKind() tells a write failure from damage
    kWriteFailed = -2,    // Open, DecodeAll: the output could not be written or memory not had
    kDamaged = -3,        // Open, DecodeAll: a damaged stream, or a frame beyond the memory bound
};

const char* StatusName(DecoderStatus status);
