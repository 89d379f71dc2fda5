// The compressed side of decoding: unwraps an MP4 file into a bare stream in
// a scratch file (the codec decodes bare streams only; runs/mp4_records.h),
// with what the decoder then takes from the MP4 file's record (sample
// count, where the original file's header and trailer lie), and the outcome
// of a failed decoder call. runs/compressed_kind.h tells the two kinds of
// input apart.
#pragma once

#include <string>

#include "audio/file_handle.h"
#include "audio/file_owner.h"
#include "codec/decoder/als_decoder.h"
#include "lib/outcome.h"
#include "lib/temp_path.h"
#include "mp4/als_mp4_convert.h"
#include "runs/compressed_kind.h"

namespace tessaro_lib {

struct UnwrappedMp4 {
    TempPath stream;                       // the bare stream
    NAlsImf::Mp4ConversionParams record;   // the conversion record
    DecoderExternalInfo external;          // for CAlsDecoder::SetExternalInfo
};

// The outcome of a decoder call that failed with `status`: a fatal stream
// error of a coding tool or a damaged stream (TESSARO_ERROR_DAMAGED, naming
// the frame), or a failure of the output (`outputStatus`, `outputMessage`).
Outcome DecoderFailure(const CAlsDecoder& decoder, DecoderStatus status, tessaro_status outputStatus,
                       const std::string& outputMessage);

// Opens `path` for reading into `file` and tells its kind (`kind`: a bare
// stream or an MP4 file). TESSARO_ERROR_OPEN when it cannot be opened,
// TESSARO_ERROR_FORMAT when it is neither kind.
Outcome OpenCompressed(const std::string& path, OwnedFile& file, runs::CompressedKind& kind);

// Unwraps the MP4 file `mp4Path`. TESSARO_ERROR_FORMAT for a file that is no
// usable MP4 file with an ALS track, or whose record of the original header
// and trailer cannot be trusted; TESSARO_ERROR_OPEN / _WRITE when the scratch
// stream cannot be written.
Outcome UnwrapMp4(const std::string& mp4Path, UnwrappedMp4& out);

}  // namespace tessaro_lib
