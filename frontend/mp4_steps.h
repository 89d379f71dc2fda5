// MP4 files on the compressed side of a run. The codec reads and writes only
// bare ALS streams, so an MP4 run goes through a private temporary ALS file
// (TempFile: "tessaro25-<unique>.$$$" or "tessaro25sp-<unique>.$$$" in the
// current directory, created exclusively):
//   compression   encode into the temporary file, then ConvertAlsToMp4 it
//                 into the MP4 file;
//   decompression ConvertMp4ToAls the MP4 file into the temporary file, then
//                 decode that, with the sample count and the audio file's
//                 header and trailer taken from the conversion record.
//                 Where it can, the decompression reads the stream spliced
//                 together instead (its header part in memory, the frames
//                 from the MP4 file, audio/spliced_file.h): the temporary
//                 file is still created, and stays empty; writing the
//                 stream into it, reading it back and removing it would
//                 cost time in which no thread decodes.
// The temporary file belongs to the Mp4Output / Mp4Input object and is
// removed when the object goes out of scope (and on exit or interrupt, see
// temp_file.h); the runs also remove it explicitly before their end.
//
// Every Mp4* step that can fail prints its message on stderr and returns the
// run's exit code; kMp4Continue (-1) means the run goes on.
#pragma once

#include <cstdint>
#include <string>

#include "audio/audio_format.h"
#include "audio/file_owner.h"
#include "codec/core/profile.h"
#include "frontend/run_context.h"
#include "frontend/temp_file.h"
#include "mp4/als_mp4_convert.h"

namespace frontend {

inline constexpr int kMp4Continue = -1;

// ---- Compression ------------------------------------------------------------

struct Mp4Output {
    TempFile temp;                      // the encoder's ALS stream
    NAlsImf::Mp4ConversionParams params;
    bool forceOafi = false;             // header and trailer travel in the 'oafi' record
};

// The refusals of MP4 output, in this order: output to stdout, -c, -u2
// ("\n... is not available for MP4 file format.\n", exit 3), more than 65535
// channels (the MP4 channel count field has 16 bits; exit 3); then fills the
// conversion record (runs::Mp4WrapRecord; output = `mp4Name`, source =
// `pcmName`, sizes from `info` when the 'oafi' record is forced).
int Mp4PrepareOutput(const RunContext& context, const AudioFileInfo& info, const std::string& pcmName,
                     const std::string& mp4Name, Mp4Output& mp4);

// Creates the temporary file for the encoder's stream and makes it the
// conversion's input ("\nUnable to create a temporary file for the MP4
// conversion!\n", exit 1).
int Mp4CreateStream(Mp4Output& mp4);

// Wraps the finished temporary stream into the file `mp4File` (the MP4
// output, or the file it is written to before it is moved into place).
// Failure: the conversion's message (Mp4WrapFailure), the temporary stream
// removed, exit 1.
int Mp4WrapStream(Mp4Output& mp4, const std::string& mp4File);

// "\nERROR: Unable to convert ALS to MP4: %s\n" with the code's name; exit 1.
int Mp4WrapFailure(NAlsImf::A2MERR code);

// Size in bytes of the file `name`, 0 when it cannot be opened.
int64_t Mp4FileSize(const std::string& name);

// ---- Decompression ----------------------------------------------------------

struct Mp4Input {
    TempFile temp;                      // the unwrapped ALS stream
    OwnedFile streamInput;              // or a handle reading it spliced together
    NAlsImf::Mp4ConversionParams params;
    ProfileSet declared = 0;            // the level the MP4 file declares
};

// Refuses stdin ("\nstdin is not available for MP4 file format.\n", exit 3),
// creates the temporary file (exit 1) and unwraps the MP4 file into it
// (runs::Mp4Unwrap; runs::Mp4DecoderInfo gives the decoder what the record
// says). Failure:
// "\nERROR: Unable to convert MP4 to ALS: %s\n" (followed by the disk-full
// line naming the temporary file when writing it failed), the temporary
// file removed, exit 1; a file whose record of the original header and
// trailer does not match its media data (rewritten by another tool) is
// refused with a message that says so, exit 2. Success fills mp4.params and
// mp4.declared, and mp4.streamInput where the stream can be spliced
// together; should that fail in any way, the file is unwrapped into the
// temporary file instead, with that conversion's messages.
int Mp4UnwrapInput(const std::string& mp4Name, bool fromStdin, Mp4Input& mp4);

// The MIME type the 'oafi' record gives for file type 15 (other), with every
// byte outside 0x20..0x7E replaced by a blank; empty for other file types.
std::string Mp4DisplayedMimeType(const NAlsImf::Mp4ConversionParams& params);

}  // namespace frontend
