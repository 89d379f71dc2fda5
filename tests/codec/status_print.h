// How the test output shows the codec's results: by their names.
#pragma once

#include <ostream>

#include "codec/core/stream_header.h"
#include "codec/decoder/decoder_status.h"
#include "codec/encoder/encoder_status.h"

inline void PrintTo(StreamStatus status, std::ostream* out) { *out << StatusName(status); }
inline void PrintTo(EncoderStatus status, std::ostream* out) { *out << StatusName(status); }
inline void PrintTo(DecoderStatus status, std::ostream* out) { *out << StatusName(status); }
inline std::ostream& operator<<(std::ostream& out, DecoderStatus status) { return out << StatusName(status); }
