/*
 * Turns the decoder's push of whole coding frames into reads of arbitrary length and seeks.
 * Opening settles on a bare stream as input, then StartAt builds a decoder whose output stream
 * appends to queue_. Reads and skips call Fill, which decodes until the queue holds enough bytes,
 * and then take whole sample frames from its front while position_ advances. A decoding failure
 * stays in pending_ and stops further decoding until StartAt begins again, so samples decoded
 * before the failure are still delivered.
 */
#include "lib/decode_session.h"

#include <algorithm>

#include "codec/core/stream_header.h"
#include "runs/compressed_kind.h"

namespace tessaro_lib {

namespace {

// The output is a queue in memory, so a failed write is reported as lack of memory.
Outcome DecoderFailure(const CAlsDecoder& decoder, DecoderStatus status) {
    return tessaro_lib::DecoderFailure(decoder, status, TESSARO_ERROR_MEMORY,
                                       "the decoded samples cannot be held (out of memory)");
}

// A size that is negative or marked as not in the stream is reported as 0.
uint64_t StoredSize(int64_t size) {
    return size < 0 || size == int64_t{kSizeNotInStream} ? 0 : static_cast<uint64_t>(size);
}

}  // namespace

DecodeSession::DecodeSession() = default;

DecodeSession::~DecodeSession() {
    // The decoder was given sink_ as its output, so it goes before the stream is closed.
    decoder_.reset();
    if (sink_ != nullptr) {
        FileClose(sink_);
    }
}

Outcome DecodeSession::OpenPath(const std::string& path) {
    OwnedFile file;
    runs::CompressedKind kind = runs::CompressedKind::kUnknown;
    Outcome opened = OpenCompressed(path, file, kind);
    if (!opened.ok()) {
        return opened;
    }
    if (kind == runs::CompressedKind::kBareStream) {
        input_ = std::move(file);
        return OpenStream(std::string());
    }
    // The unwrapping works from the path, so this handle is no longer needed.
    file.reset();
    return OpenStream(path);
}

Outcome DecodeSession::OpenReader(const tessaro_reader& reader) {
    std::FILE* stream = ReaderFile(reader);
    FileHandle* handle = nullptr;
    // The stream belongs to the handle only once it is adopted; until then it has to be closed
    // here.
    if (stream == nullptr || FileAdoptRead(stream, &handle) != 0) {
        if (stream != nullptr) {
            std::fclose(stream);
        }
        return Failure(TESSARO_ERROR_READ, "the reader's input cannot be read");
    }
    OwnedFile file(handle);
    const runs::CompressedKind kind = runs::SniffCompressed(file.get());
    if (kind == runs::CompressedKind::kUnknown) {
        return Failure(TESSARO_ERROR_FORMAT, "the input is neither an ALS stream nor an MP4 file");
    }
    if (kind == runs::CompressedKind::kBareStream) {
        input_ = std::move(file);
        return OpenStream(std::string());
    }
    // The MP4 reader works on named files: the input is copied into one.
    if (!spool_.CreateScratch(".mp4")) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to create a temporary file for the MP4 input!");
    }
    std::FILE* copy = std::fopen(spool_.Name().c_str(), "wb");
    std::vector<uint8_t> buffer(1 << 16);
    bool copied = copy != nullptr;
    // Copies from where the sniffing left the input, until a read returns nothing or a write falls
    // short.
    for (uint32_t n = 0; copied && (n = FileRead(buffer.data(), 1, static_cast<uint32_t>(buffer.size()),
                                                 file.get())) > 0;) {
        copied = std::fwrite(buffer.data(), 1, n, copy) == n;
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    if (copy != nullptr && std::fclose(copy) != 0) {
        copied = false;
    }
    if (!copied) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to write to " + spool_.Name() + " - disk full?");
    }
    return OpenStream(spool_.Name());
}

Outcome DecodeSession::OpenStream(const std::string& mp4Path) {
    // An empty path means that input_ already holds a bare stream. Otherwise the MP4 file is
    // unwrapped and input_ opened on the result.
    if (!mp4Path.empty()) {
        Outcome unwrapped = UnwrapMp4(mp4Path, unwrapped_);
        if (!unwrapped.ok()) {
            return unwrapped;
        }
        mp4_ = true;
        input_ = OpenForReading(unwrapped_.stream.Name());
        if (!input_) {
            return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + unwrapped_.stream.Name() + " for reading!");
        }
    }
    // Made once and used by every decoder that StartAt creates; the destructor closes it.
    std::FILE* sink = SinkFile(&queue_);
    if (sink == nullptr || FileAdoptWrite(sink, &sink_) != 0) {
        if (sink != nullptr) {
            std::fclose(sink);
        }
        return Failure(TESSARO_ERROR_MEMORY, "the decoder's output cannot be made");
    }
    // Fills fileInfo_ and creates decoder_, both needed below. frameBytes_ isn't set yet, which
    // does no harm because starting at frame 0 skips nothing.
    Outcome started = StartAt(0);
    if (!started.ok()) {
        return started;
    }
    const AlsStreamConfig& config = decoder_->Config();
    info_.channels = fileInfo_.channels;
    info_.sample_rate = static_cast<uint32_t>(fileInfo_.sampleRate);
    info_.bits = static_cast<uint32_t>(fileInfo_.resolution);
    info_.is_float = fileInfo_.isFloat;
    info_.msb_first = fileInfo_.msbFirst;
    info_.samples = static_cast<uint64_t>(std::max<int64_t>(fileInfo_.samples, 0));
    info_.frame_length = static_cast<uint32_t>(config.frameLength);
    info_.random_access = static_cast<uint32_t>(std::max<int16_t>(config.randomAccess, 0));
    // The file type from the MP4 record takes precedence, unless it is 255; then the stream's own
    // value is used.
    info_.file_type = mp4_ && unwrapped_.record.fileType != 255 ? unwrapped_.record.fileType : config.fileType;
    info_.mp4 = mp4_ ? 1 : 0;
    info_.crc = config.crcEnabled;
    info_.header_bytes = StoredSize(fileInfo_.headerSize);
    info_.trailer_bytes = StoredSize(fileInfo_.trailerSize);
    layout_.bits = info_.bits;
    layout_.isFloat = info_.is_float != 0;
    layout_.msbFirst = info_.msb_first != 0;
    frameBytes_ = static_cast<size_t>(info_.channels) * layout_.BytesPerSample();
    // Read and SkipTo divide by frameBytes_, so zero must be refused here, along with sample sizes
    // other than 8, 16, 24 and 32 bits.
    if (frameBytes_ == 0 || (info_.bits != 8 && info_.bits != 16 && info_.bits != 24 && info_.bits != 32)) {
        return Failure(TESSARO_ERROR_FORMAT, "the stream's sample format is not usable");
    }
    return Success();
}

// Starts over with a new decoder, positioned at coding frame `frame`. The header is read again
// each time, and an earlier failure in pending_ is forgotten.
Outcome DecodeSession::StartAt(int64_t frame) {
    if (FileSeek(input_.get(), 0, 0) != 0) {
        return Failure(TESSARO_ERROR_READ, "the stream cannot be read again from its start");
    }
    decoder_ = std::make_unique<CAlsDecoder>();
    decoder_->SetInput(input_.get(), false);
    if (mp4_) {
        decoder_->SetExternalInfo(unwrapped_.external);
    }
    CodecSummary summary;
    if (decoder_->ReadHeader(fileInfo_, summary) != DecoderStatus::kOk) {
        return Failure(TESSARO_ERROR_FORMAT, "not a valid ALS file");
    }
    decoder_->SetOutput(sink_, false);
    const DecoderStatus opened = decoder_->Open();
    if (opened != DecoderStatus::kOk) {
        return DecoderFailure(*decoder_, opened);
    }
    // Opening the decoder has already put these bytes into the queue, and they would otherwise be
    // read as samples.
    queue_.Clear();   // the original file's header
    position_ = 0;
    fromStart_ = true;
    finished_ = false;
    pending_ = Success();
    const int64_t distance = decoder_->Config().randomAccess;
    // In sample frames: coding frame 10 with a frame length of 4096 starts at 40960.
    const uint64_t start = static_cast<uint64_t>(frame) * static_cast<uint64_t>(decoder_->Config().frameLength);
    // A direct start works only on a unit boundary: with a distance of 5, frame 10 is unit 2. Such
    // a start leaves out earlier samples, so fromStart_ is cleared and the CRC isn't compared.
    if (frame > 0 && distance > 0 && frame % distance == 0 &&
        decoder_->StartAtUnit(frame / distance) == DecoderStatus::kOk) {
        position_ = start;
        fromStart_ = false;
        return Success();
    }
    // No unit to start at (no stored unit sizes): the frames before `frame`
    // are decoded and dropped.
    return SkipTo(std::min<uint64_t>(start, static_cast<uint64_t>(std::max<int64_t>(fileInfo_.samples, 0))));
}

Outcome DecodeSession::DecodeOneFrame() {
    const DecoderStatus status = decoder_->DecodeFrame();
    if (status != DecoderStatus::kOk) {
        return DecoderFailure(*decoder_, status);
    }
    if (decoder_->FrameIndex() < decoder_->FrameCount()) {
        return Success();
    }
    // The last frame: the trailer follows, and the CRC can be compared.
    const size_t queued = queue_.Size();
    const DecoderStatus finished = decoder_->Finish();
    queue_.Truncate(queued);
    finished_ = true;
    if (finished != DecoderStatus::kOk) {
        return DecoderFailure(*decoder_, finished);
    }
    if (fromStart_ && decoder_->CrcMismatch() != 0) {
        return Failure(TESSARO_ERROR_CRC, "CRC failed: the decoded samples are not the original ones");
    }
    return Success();
}

Outcome DecodeSession::Fill(size_t bytes) {
    // Decodes whole frames, so the queue may end up with more than `bytes`. A failure is returned
    // again on later calls without touching the decoder.
    while (queue_.Size() < bytes && !finished_ && pending_.ok()) {
        pending_ = DecodeOneFrame();
    }
    return pending_;
}

size_t DecodeSession::Available(size_t frames, bool frameOnly) const {
    // The inner min keeps the unsigned subtraction from wrapping.
    uint64_t n = std::min<uint64_t>(frames, info_.samples - std::min(position_, info_.samples));
    if (frameOnly && info_.frame_length > 0) {
        // Limits the read to the rest of the current coding frame: at position 5000 with a length
        // of 4096, 5000 % 4096 is 904, which leaves 3192.
        n = std::min<uint64_t>(n, info_.frame_length - position_ % info_.frame_length);
    }
    return static_cast<size_t>(n);
}

template <typename T, typename Convert>
Outcome DecodeSession::Read(T* buffer, size_t frames, bool frameOnly, size_t* got, Convert convert) {
    *got = 0;
    const size_t want = Available(frames, frameOnly);
    while (*got < want) {
        // At most one coding frame at a time, so the queue stays small.
        const size_t step = std::min<size_t>(want - *got, std::max<uint32_t>(info_.frame_length, 1));
        // The result is ignored on purpose: what was decoded before a failure is handed out first,
        // and pending_ is examined after the loop.
        Fill(step * frameBytes_);
        const size_t n = std::min(step, queue_.Size() / frameBytes_);
        if (n == 0) {
            break;
        }
        convert(queue_.Data(), n * info_.channels, layout_, buffer + *got * info_.channels);
        queue_.Consume(n * frameBytes_);
        position_ += n;
        *got += n;
    }
    // A failure is held back while the requested samples could still be delivered. At the end of
    // the stream it is reported even if nothing is missing, since a CRC mismatch appears only with
    // the last frame.
    if (*got < want || (position_ == info_.samples && !pending_.ok())) {
        return pending_.ok() ? Failure(TESSARO_ERROR_DAMAGED, "the stream ends before its samples do") : pending_;
    }
    return Success();
}

Outcome DecodeSession::ReadInt32(int32_t* buffer, size_t frames, bool frameOnly, size_t* got) {
    return Read(buffer, frames, frameOnly, got, BytesToInt32);
}

Outcome DecodeSession::ReadFloat(float* buffer, size_t frames, bool frameOnly, size_t* got) {
    return Read(buffer, frames, frameOnly, got, BytesToFloat);
}

Outcome DecodeSession::SkipTo(uint64_t position) {
    while (position_ < position) {
        const uint64_t step = std::min<uint64_t>(position - position_, std::max<uint32_t>(
                                                                           decoder_->Config().frameLength, 1));
        Fill(static_cast<size_t>(step) * frameBytes_);
        const size_t n = static_cast<size_t>(std::min<uint64_t>(step, queue_.Size() / frameBytes_));
        // No whole sample frame could be obtained, so the loop would not advance any more.
        if (n == 0) {
            return pending_.ok() ? Failure(TESSARO_ERROR_DAMAGED, "the stream ends before its samples do") : pending_;
        }
        queue_.Consume(n * frameBytes_);
        position_ += n;
    }
    return Success();
}

Outcome DecodeSession::Seek(uint64_t position) {
    if (position > info_.samples) {
        return Failure(TESSARO_ERROR_ARGUMENT, "seek position " + std::to_string(position) + " is beyond the " +
                                                   std::to_string(info_.samples) + " sample frames");
    }
    const uint64_t n = std::max<uint32_t>(info_.frame_length, 1);
    const uint64_t distance = info_.random_access;
    // The first coding frame of the unit that holds the position.
    const uint64_t unitFrame = distance > 0 ? position / n / distance * distance : 0;
    // Going on from the current place is enough when the target isn't behind it and its unit
    // doesn't begin further ahead. After a failure a restart is needed, because pending_ blocks
    // decoding.
    const bool onward = position >= position_ && pending_.ok() && unitFrame * n <= position_;
    if (!onward) {
        Outcome started = StartAt(static_cast<int64_t>(unitFrame));
        if (!started.ok()) {
            return started;
        }
    }
    Outcome skipped = SkipTo(position);
    // This can be known only after frames of the unit have been decoded, so the check follows the
    // skip.
    if (!fromStart_ && decoder_->ReachedBeforeUnit()) {
        // The unit uses samples from before it (a stream of another encoder):
        // only a decoding from the start gives its frames.
        Outcome started = StartAt(0);
        skipped = started.ok() ? SkipTo(position) : started;
    }
    // A CRC mismatch at the end belongs to the reads, not to the seek.
    return skipped.status == TESSARO_ERROR_CRC ? Success() : skipped;
}

}  // namespace tessaro_lib
