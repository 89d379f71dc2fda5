// The MP4 side of a run that the program and the library share. The codec
// reads and writes only bare ALS streams: a compression into an MP4 file
// codes a bare stream and wraps it (ConvertAlsToMp4), a decompression of an
// MP4 file unwraps it into a bare stream first (ConvertMp4ToAls) and decodes
// that with what the conversion record says (sample count, where the
// original file's header and trailer lie). These are the records and the
// unwrapping; the temporary streams, the messages and the outcomes belong to
// the callers.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_format.h"
#include "codec/core/profile.h"
#include "codec/decoder/als_decoder.h"
#include "mp4/als_mp4_convert.h"

namespace runs {

// The MP4 sample entry's channel count has 16 bits.
inline constexpr uint32_t kMaxMp4Channels = 0xFFFF;

// True when the audio file's header and trailer must travel in the MP4
// file's 'oafi' record: -OAFI, a Sony Wave64 or RF64 input, or a sample
// count, header size or trailer size of 0xFFFFFFFF or more.
bool Mp4NeedsOafi(const AudioFileInfo& info, bool oafiOption);

// The conversion record of wrapping the stream coded from the file
// `sourceName` with the analysis `info`: its sample count and file type,
// with `oafi` (Mp4NeedsOafi) the header and trailer sizes and the 'oafi'
// record, the unit sizes stripped from the frames, no profile indicated.
// The caller names the stream (inputFile) and the MP4 file (outputFile).
NAlsImf::Mp4ConversionParams Mp4WrapRecord(const AudioFileInfo& info, const std::string& sourceName, bool oafi);

// MP4 audio profile level indication of the highest level in `enforced`, or
// 0xFE (none) for an empty set or with -npi.
uint8_t Mp4ProfileIndication(ProfileSet enforced, bool noProfileIndication);

// Unwraps the MP4 file `mp4Name` into the bare stream `alsName` (which the
// caller has created): `record` is reset, then filled by ConvertMp4ToAls,
// whose code is returned (with the warnings in `record`).
NAlsImf::A2MERR Mp4Unwrap(const std::string& mp4Name, const std::string& alsName,
                          NAlsImf::Mp4ConversionParams& record);
// As Mp4Unwrap, the bare stream written to `stream` instead of a file but
// for its frames, which stay in the MP4 file: `splices` lists where each
// lies and where it belongs in the stream (audio/spliced_file.h).
NAlsImf::A2MERR Mp4UnwrapSpliced(const std::string& mp4Name, NAlsImf::CBaseStream& stream,
                                 std::vector<FileSplice>& splices, NAlsImf::Mp4ConversionParams& record);

// True for the codes of Mp4Unwrap that mean the bare stream could not be
// created or written (the caller's file, not the MP4 file, failed).
bool Mp4UnwrapWriteFailed(NAlsImf::A2MERR code);

// What the decoder takes from the conversion record: the total sample count
// and where in the MP4 file the audio file's header and trailer lie.
DecoderExternalInfo Mp4DecoderInfo(const NAlsImf::Mp4ConversionParams& record);

}  // namespace runs
