/*
 * Gathers a caller's samples into a scratch file laid out as header, sample bytes and trailer,
 * then encodes that file in one run. Open validates and copies the settings and writes the header,
 * the write calls append converted samples, and Finish adds the trailer, analyses the file, checks
 * it against the declared format and encodes it. The result is renamed to the destination path or
 * read back through the caller's write callback. state_ enforces the order: writing and finishing
 * work only after a successful Open and before the first Finish.
 */
#include "lib/sample_encoder.h"

#include "audio/audio_format.h"
#include "audio/file_handle.h"
#include "audio/file_owner.h"
#include "codec/core/limits.h"
#include "lib/encode_job.h"
#include "lib/encode_options.h"

namespace tessaro_lib {

namespace {

Outcome CheckFormat(const tessaro_format& f) {
    if (f.channels < 1 || f.channels > static_cast<uint32_t>(kMaxChannels)) {
        return Failure(TESSARO_ERROR_ARGUMENT, "channels must be 1.." + std::to_string(kMaxChannels));
    }
    // The upper limit is the largest int32, since the rate is later cast to int32_t.
    if (f.sample_rate < 1 || f.sample_rate > 0x7FFFFFFFu) {
        return Failure(TESSARO_ERROR_ARGUMENT, "sample_rate must be above 0");
    }
    if (f.is_float ? f.bits != 32 : (f.bits != 8 && f.bits != 16 && f.bits != 24 && f.bits != 32)) {
        return Failure(TESSARO_ERROR_ARGUMENT, "bits must be 8, 16, 24 or 32 (32 for float samples)");
    }
    if (f.file_type != TESSARO_FILE_RAW && f.file_type != TESSARO_FILE_WAVE && f.file_type != TESSARO_FILE_AIFF &&
        f.file_type != TESSARO_FILE_BWF) {
        return Failure(TESSARO_ERROR_ARGUMENT, "file_type must be RAW, WAVE, AIFF or BWF");
    }
    // A null pointer with size 0 is accepted and means that there is no such block.
    if ((f.header == nullptr && f.header_size > 0) || (f.trailer == nullptr && f.trailer_size > 0)) {
        return Failure(TESSARO_ERROR_ARGUMENT, "header or trailer is null but its size is not 0");
    }
    // Finish passes a raw description only for RAW; the other types are analysed by their header,
    // so they cannot do without one.
    if (f.file_type != TESSARO_FILE_RAW && f.header_size == 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "a WAVE, AIFF or BWF file type needs the file's header bytes");
    }
    return Success();
}

// The raw-input description of headerless samples (the program's -R).
AudioFileInfo RawDescription(const tessaro_format& f) {
    // Starts from the defaults so that the fields not set below still hold values.
    AudioFileInfo raw = DefaultRawSettings();
    raw.channels = f.channels;
    raw.resolution = static_cast<int16_t>(f.bits);
    // Float samples keep a resolution of 32 bits but get an integer resolution of 24; integer
    // samples use the same width for both.
    raw.intResolution = f.is_float ? int16_t{24} : static_cast<int16_t>(f.bits);
    raw.isFloat = f.is_float ? 1 : 0;
    raw.sampleRate = static_cast<int32_t>(f.sample_rate);
    raw.msbFirst = f.msb_first ? 1 : 0;
    raw.headerSize = static_cast<int64_t>(f.header_size);
    raw.trailerSize = static_cast<int64_t>(f.trailer_size);
    return raw;
}

}  // namespace

SampleEncoder::~SampleEncoder() {
    // The handle is still open when Finish was not reached. This body runs before the members are
    // destroyed, so the file is closed before collected_ unlinks it.
    if (collectedFile_ != nullptr) {
        std::fclose(collectedFile_);
    }
}

Outcome SampleEncoder::Open(const std::string& path, const tessaro_writer* writer, const tessaro_format& format,
                            const tessaro_encode_options& options) {
    Outcome ok = CheckFormat(format);
    if (ok.ok()) {
        ok = CheckEncodeOptions(options);
    }
    if (ok.ok()) {
        // The option conflicts that depend on the format only.
        EncoderConfig config;
        // config and enforced are dropped after the call. It is made for its verdict alone, so
        // that a conflict is reported before samples are collected.
        ProfileSet enforced = 0;
        ok = MakeConfiguration(options, format.channels, static_cast<int32_t>(format.sample_rate), config, enforced);
    }
    if (!ok.ok()) {
        return ok;
    }
    if (writer != nullptr && writer->write == nullptr) {
        return Failure(TESSARO_ERROR_ARGUMENT, "the writer has no write callback");
    }
    path_ = path;
    toWriter_ = writer != nullptr;
    if (toWriter_) {
        writer_ = *writer;
    }
    format_ = format;
    options_ = options;
    // The caller's arrays need not outlive this call.
    channelOrder_.assign(options.channel_order, options.channel_order + options.channel_order_count);
    // Copying the options copied only the caller's pointer, so it is redirected to the member's
    // own storage. channelOrder_ must not be changed after this without setting the pointer again.
    options_.channel_order = channelOrder_.empty() ? nullptr : channelOrder_.data();
    trailer_.assign(static_cast<const uint8_t*>(format.trailer),
                    static_cast<const uint8_t*>(format.trailer) + format.trailer_size);
    // Only the pointers are cleared. header_size and trailer_size stay, because RawDescription and
    // the comparison in Finish need them. The header is written to the scratch file below and
    // needs no copy in memory.
    format_.header = nullptr;
    format_.trailer = nullptr;
    layout_.bits = format.bits;
    layout_.isFloat = format.is_float != 0;
    layout_.msbFirst = format.msb_first != 0;
    if (!collected_.CreateScratch(".pcm") || (collectedFile_ = std::fopen(collected_.Name().c_str(), "wb")) == nullptr) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to create a temporary file for the samples!");
    }
    if (format.header_size > 0 && std::fwrite(format.header, 1, format.header_size, collectedFile_) != format.header_size) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to write to " + collected_.Name() + " - disk full?");
    }
    // Set last, so that a first Open that fails leaves the encoder refusing samples.
    state_ = State::kOpen;
    return Success();
}

Outcome SampleEncoder::Usable(const void* samples, size_t frames) const {
    // Checked first because an open state also guarantees at least one channel, which the division
    // below relies on.
    if (state_ != State::kOpen) {
        return Failure(TESSARO_ERROR_STATE, "the encoder is finished or was not opened");
    }
    if (samples == nullptr && frames > 0) {
        return Failure(TESSARO_ERROR_ARGUMENT, "samples is null");
    }
    // 4 is the widest sample in bytes, so under this limit frames * channels * BytesPerSample()
    // cannot wrap around size_t and leave bytes_ too small.
    if (frames > (SIZE_MAX / 4) / format_.channels) {
        return Failure(TESSARO_ERROR_ARGUMENT, "too many frames in one call");
    }
    return Success();
}

Outcome SampleEncoder::Append(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), collectedFile_) != bytes.size()) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to write to " + collected_.Name() + " - disk full?");
    }
    return Success();
}

// Converts the whole call into bytes_ before anything is written, so one value out of range
// refuses the call with no sample of it in the file. frames_ grows only after the bytes were
// accepted, since Finish compares it with the analysed sample count.
Outcome SampleEncoder::WriteInt32(const int32_t* samples, size_t frames) {
    Outcome ok = Usable(samples, frames);
    if (!ok.ok()) {
        return ok;
    }
    if (layout_.isFloat) {
        return Failure(TESSARO_ERROR_ARGUMENT, "a float format takes float samples");
    }
    const size_t count = frames * format_.channels;
    bytes_.resize(count * layout_.BytesPerSample());
    if (!Int32ToBytes(samples, count, layout_, bytes_.data())) {
        return Failure(TESSARO_ERROR_ARGUMENT,
                       "a sample lies outside the range of " + std::to_string(format_.bits) + "-bit samples");
    }
    ok = Append(bytes_);
    if (ok.ok()) {
        frames_ += frames;
    }
    return ok;
}

// Takes integer and float layouts alike. Unlike WriteInt32 it refuses no value for its range,
// because FloatToBytes clips to the stored width.
Outcome SampleEncoder::WriteFloat(const float* samples, size_t frames) {
    Outcome ok = Usable(samples, frames);
    if (!ok.ok()) {
        return ok;
    }
    const size_t count = frames * format_.channels;
    bytes_.resize(count * layout_.BytesPerSample());
    FloatToBytes(samples, count, layout_, bytes_.data());
    ok = Append(bytes_);
    if (ok.ok()) {
        frames_ += frames;
    }
    return ok;
}

Outcome SampleEncoder::Finish() {
    if (state_ != State::kOpen) {
        return Failure(TESSARO_ERROR_STATE, "the encoder is finished or was not opened");
    }
    // Set before the work starts, so a Finish that fails cannot be repeated; the collecting handle
    // is gone by then.
    state_ = State::kFinished;
    Outcome ok = Append(trailer_);
    // fclose writes out what is still buffered, so a full disk may show only here. The handle is
    // cleared before any return, which keeps the destructor from closing it a second time.
    const bool closed = std::fclose(collectedFile_) == 0;
    collectedFile_ = nullptr;
    if (!ok.ok()) {
        return ok;
    }
    if (!closed) {
        return Failure(TESSARO_ERROR_WRITE, "Unable to write to " + collected_.Name() + " - disk full?");
    }
    OwnedFile input = OpenForReading(collected_.Name());
    if (!input) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + collected_.Name() + " for reading!");
    }
    const AudioFileInfo raw = RawDescription(format_);
    AudioFileInfo info;
    // A null description makes the analysis rely on the header bytes at the start of the collected
    // file.
    ok = AnalyseSource(input.get(), format_.file_type == TESSARO_FILE_RAW ? &raw : nullptr, options_, info);
    if (!ok.ok()) {
        ok.message = "the header bytes do not make a supported sound file (" + ok.message + ")";
        return ok;
    }
    // Catches a header that disagrees with the calls: if the analysis finds 1000 frames but 900
    // were written, the run stops here, before any output file is created.
    if (info.channels != format_.channels || info.sampleRate != static_cast<int32_t>(format_.sample_rate) ||
        info.resolution != static_cast<int16_t>(format_.bits) || (info.isFloat != 0) != (format_.is_float != 0) ||
        static_cast<uint64_t>(info.samples) != frames_ || info.headerSize != static_cast<int64_t>(format_.header_size) ||
        info.trailerSize != static_cast<int64_t>(trailer_.size())) {
        return Failure(TESSARO_ERROR_ARGUMENT,
                       "the header bytes describe another format or sample count than the samples given (" +
                           std::to_string(info.channels) + " channels, " + std::to_string(info.sampleRate) + " Hz, " +
                           std::to_string(info.resolution) + " bits, " + std::to_string(info.samples) + " frames)");
    }
    TempPath stream;
    // A file destined for path_ is created in the same folder, so that CommitTo can rename it into
    // place. Until that succeeds, each return lets `stream` delete the partial output.
    const bool created = toWriter_ ? stream.CreateScratch(options_.mp4 ? ".mp4" : ".als") : stream.CreateBeside(path_);
    if (!created) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + (toWriter_ ? std::string("(temporary)") : path_) +
                                               " for writing!");
    }
    ok = EncodeStream(input.release(), collected_.Name(), info, options_, stream.Name(), progress_);
    if (!ok.ok()) {
        return ok;
    }
    if (!toWriter_) {
        return stream.CommitTo(path_) ? Success()
                                      : Failure(TESSARO_ERROR_WRITE,
                                                "Unable to move the new file into place as " + path_ + "!");
    }
    // The callback sees its first byte only after encoding has succeeded, so a failed encode
    // delivers nothing.
    return Deliver(stream.Name());
}

// Passes the finished stream on in blocks of up to 64 KiB. A nonzero result from the callback ends
// the delivery, and blocks already passed on are not taken back.
Outcome SampleEncoder::Deliver(const std::string& streamName) {
    std::FILE* file = std::fopen(streamName.c_str(), "rb");
    if (file == nullptr) {
        return Failure(TESSARO_ERROR_OPEN, "Unable to open file " + streamName + " for reading!");
    }
    std::vector<uint8_t> buffer(1 << 16);
    Outcome ok = Success();
    for (;;) {
        const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
        if (n > 0 && writer_.write(writer_.user, buffer.data(), n) != 0) {
            ok = Failure(TESSARO_ERROR_WRITE, "the write callback failed");
            break;
        }
        // A short read means the end or an error, and ferror tells which. A file of exactly 65536
        // bytes needs a second read, which returns 0 and skips the callback.
        if (n < buffer.size()) {
            if (std::ferror(file)) {
                ok = Failure(TESSARO_ERROR_READ, "Unable to read " + streamName);
            }
            break;
        }
    }
    std::fclose(file);
    return ok;
}

}  // namespace tessaro_lib
