// The state of one tessaro_decoder: the compressed input (a bare stream, or
// an MP4 file unwrapped into a scratch stream), a CAlsDecoder writing the
// original file's sample bytes into a queue, and the position in sample
// frames that the reads and seeks move.
//
// Reading decodes coding frames as the queue needs them and converts the
// queued bytes (lib/sample_convert.h). The stored header of the original
// file (written by the decoder's Open) and its trailer (written after the
// last frame) never reach the queue's readers. The CRC is compared after the
// last frame of a run that decoded every frame from the start.
//
// Seeking starts a new decoder: at the random-access unit that holds the
// position (CAlsDecoder::StartAtUnit) when the stream has random access and
// stores its unit sizes, else at the stream's start; then the frames up to
// the position are decoded and dropped. A unit that reaches back before its
// start (ReachedBeforeUnit: streams of other encoders) is decoded from the
// stream's start instead. A seek forward within the current unit decodes on
// from where the session is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "audio/file_owner.h"
#include "codec/decoder/als_decoder.h"
#include "lib/callback_files.h"
#include "lib/compressed_input.h"
#include "lib/outcome.h"
#include "lib/sample_convert.h"
#include "lib/temp_path.h"
#include "tessaro/tessaro.h"

namespace tessaro_lib {

class DecodeSession {
public:
    DecodeSession();
    ~DecodeSession();
    DecodeSession(const DecodeSession&) = delete;
    DecodeSession& operator=(const DecodeSession&) = delete;

    Outcome OpenPath(const std::string& path);
    Outcome OpenReader(const tessaro_reader& reader);

    const tessaro_info& Info() const { return info_; }
    uint64_t Position() const { return position_; }

    // Up to `frames` sample frames; `frameOnly` stops at the end of the
    // current coding frame.
    Outcome ReadInt32(int32_t* buffer, size_t frames, bool frameOnly, size_t* got);
    Outcome ReadFloat(float* buffer, size_t frames, bool frameOnly, size_t* got);
    Outcome Seek(uint64_t position);

private:
    Outcome OpenStream(const std::string& mp4Path);
    // A new decoder at coding frame `frame` (a random-access frame, or 0).
    Outcome StartAt(int64_t frame);
    // Decodes frames until `bytes` sample bytes are queued or the samples end.
    Outcome Fill(size_t bytes);
    Outcome DecodeOneFrame();
    // Frames that a read of `frames` takes from the current position.
    size_t Available(size_t frames, bool frameOnly) const;
    template <typename T, typename Convert>
    Outcome Read(T* buffer, size_t frames, bool frameOnly, size_t* got, Convert convert);
    Outcome SkipTo(uint64_t position);

    TempPath spool_;                      // an MP4 file from a reader, copied out
    UnwrappedMp4 unwrapped_;              // MP4 input only
    bool mp4_ = false;
    OwnedFile input_;           // the bare stream
    FileHandle* sink_ = nullptr;          // the decoder's output, into queue_
    ByteQueue queue_;
    std::unique_ptr<CAlsDecoder> decoder_;

    tessaro_info info_{};
    AudioFileInfo fileInfo_;
    PcmLayout layout_;
    size_t frameBytes_ = 0;               // bytes of one sample frame
    uint64_t position_ = 0;               // sample frames delivered (or skipped)
    uint64_t queuedFrom_ = 0;             // sample frame of the queue's first byte
    bool fromStart_ = true;               // every frame so far decoded from the start
    bool finished_ = false;               // the last frame decoded and the trailer dropped
    Outcome pending_;                     // a failure to return once the queue is drained
};

}  // namespace tessaro_lib
