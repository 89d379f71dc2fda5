// The exported functions of tessaro.h: argument checks, the handles, and the
// boundary that no exception crosses (every call catches everything and
// turns it into a status).
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

#include "lib/decode_session.h"
#include "lib/encode_options.h"
#include "lib/file_convert.h"
#include "lib/outcome.h"
#include "lib/sample_encoder.h"
#include "tessaro/tessaro.h"

// An open decoder as the C caller sees it: the session that does the work and the text of its
// latest recorded outcome. OpenHandle creates it and tessaro_decoder_close destroys it.
struct tessaro_decoder {
    tessaro_lib::DecodeSession session;
    // Replaced by Keep after a read or seek and empty after a success. Calls that bypass Keep,
    // such as tessaro_decoder_info and tessaro_decoder_tell, leave the earlier text in place.
    std::string message;
};

// The encoding counterpart of tessaro_decoder, with the same rules for its message.
struct tessaro_encoder {
    tessaro_lib::SampleEncoder encoder;
    std::string message;
};

namespace {

using tessaro_lib::Failure;
using tessaro_lib::Outcome;

// Runs `body`, turning exceptions into statuses.
template <typename Body>
Outcome Guarded(Body body) {
    // `body` must return an Outcome. std::bad_alloc derives from std::exception, so its handler
    // has to come first; otherwise running out of memory would be reported as an internal error.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Failure(TESSARO_ERROR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return Failure(TESSARO_ERROR_INTERNAL, std::string("unexpected failure: ") + e.what());
    } catch (...) {
        return Failure(TESSARO_ERROR_INTERNAL, "unexpected failure");
    }
}

// Copies the message into the caller's buffer (truncated, always ended).
void CopyMessage(const std::string& message, char* buffer, size_t size) {
    // A caller that wants no text passes a null buffer or size 0. The zero check also keeps `size
    // - 1` below from wrapping around.
    if (buffer == nullptr || size == 0) {
        return;
    }
    // One byte is reserved for the terminator: with size 4, "out of memory" gives n = 3 and the
    // buffer holds "out". With size 1 only the terminator is written.
    const size_t n = std::min(message.size(), size - 1);
    std::memcpy(buffer, message.data(), n);
    buffer[n] = '\0';
}

// For calls that have no handle to keep a message in. A success writes an empty text, so the
// caller's buffer doesn't go on showing an earlier failure.
tessaro_status Report(const Outcome& outcome, char* buffer, size_t size) {
    CopyMessage(outcome.ok() ? std::string() : outcome.message, buffer, size);
    return outcome.status;
}

// Keeps the handle's message and returns the status. Never throws.
tessaro_status Keep(std::string& message, const Outcome& outcome) {
    try {
        // Copying the text may itself run out of memory. The status matters more than the text, so
        // the message is then dropped and the status still returned.
        message = outcome.ok() ? std::string() : outcome.message;
    } catch (...) {
        message.clear();
    }
    return outcome.status;
}

Outcome NullArgument(const char* name) { return Failure(TESSARO_ERROR_ARGUMENT, std::string(name) + " is null"); }

// Returns a reference either to the caller's own options or to `defaults`, so both must outlive
// every use of the result. That is why callers declare `defaults` as a local beside it.
const tessaro_encode_options& OptionsOrDefault(const tessaro_encode_options* options,
                                               tessaro_encode_options& defaults) {
    defaults = tessaro_lib::DefaultEncodeOptions();
    return options != nullptr ? *options : defaults;
}

// The callback is passed on as given, null included.
tessaro_lib::Progress MakeProgress(tessaro_progress_fn progress, void* user) {
    tessaro_lib::Progress p;
    p.callback = progress;
    p.user = user;
    return p;
}

// Makes a handle and runs `open` on it; *out gets the handle only on success.
template <typename Handle, typename Open>
tessaro_status OpenHandle(Handle** out, const char* name, char* message, size_t size, Open open) {
    // Without a place for the handle nothing is opened. Once `out` is known to be valid it is set
    // to null before any work, so a failed open can't leave a stale pointer there.
    if (out == nullptr) {
        return Report(NullArgument(name), message, size);
    }
    *out = nullptr;
    // Declared outside the lambda so that it still owns the handle when `open` fails or throws.
    // The handle is then destroyed on return, which is why the failure text goes to the caller's
    // buffer and not into the handle.
    std::unique_ptr<Handle> handle;
    const Outcome outcome = Guarded([&]() {
        handle = std::make_unique<Handle>();
        return open(*handle);
    });
    // From here the caller owns the handle and has to give it back through the matching close
    // function.
    if (outcome.ok()) {
        *out = handle.release();
    }
    return Report(outcome, message, size);
}

// Shared by the four read functions. T selects the sample type, and `frameOnly` stops the read at
// the end of the current coding frame.
template <typename T>
tessaro_status DecoderRead(tessaro_decoder* decoder, T* buffer, size_t frames, size_t* got, bool frameOnly) {
    // With no handle there is nowhere to keep a message, so the status is all the caller gets.
    if (decoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    // A null buffer is accepted when no frames are asked for. When this check fails, *got is not
    // written.
    if (got == nullptr || (buffer == nullptr && frames > 0)) {
        return Keep(decoder->message, NullArgument(got == nullptr ? "got" : "buffer"));
    }
    *got = 0;
    // A frame read needs room for a whole coding frame, or at least for all that is left of the
    // stream. With a frame length of 4096 and 10000 samples, a capacity of 2000 is refused at
    // position 4096 (5904 left) but accepted at position 8192 (1808 left). The unsigned
    // subtraction relies on the position not passing the sample count.
    if (frameOnly && frames < decoder->session.Info().frame_length &&
        frames < decoder->session.Info().samples - decoder->session.Position()) {
        return Keep(decoder->message, Failure(TESSARO_ERROR_ARGUMENT, "capacity is below the frame length"));
    }
    return Keep(decoder->message, Guarded([&]() {
                    // Decided at compile time: the branch not taken is discarded, as its call
                    // would not accept a buffer of the other type.
                    if constexpr (std::is_same_v<T, float>) {
                        return decoder->session.ReadFloat(buffer, frames, frameOnly, got);
                    } else {
                        return decoder->session.ReadInt32(buffer, frames, frameOnly, got);
                    }
                }));
}

}  // namespace

extern "C" {

int tessaro_version(void) { return TESSARO_VERSION; }

const char* tessaro_version_string(void) { return TESSARO_VERSION_STRING; }

const char* tessaro_status_text(tessaro_status status) {
    // There is no default case, so compilers that check enum switches can point out a status added
    // without a text. A value outside the list, which a C caller can pass, falls through to the
    // last return.
    switch (status) {
        case TESSARO_OK: return "ok";
        case TESSARO_ERROR_ARGUMENT: return "invalid argument";
        case TESSARO_ERROR_STATE: return "call out of order";
        case TESSARO_ERROR_OPEN: return "file cannot be opened";
        case TESSARO_ERROR_READ: return "read error";
        case TESSARO_ERROR_WRITE: return "write error";
        case TESSARO_ERROR_FORMAT: return "unsupported or invalid file";
        case TESSARO_ERROR_DAMAGED: return "damaged stream";
        case TESSARO_ERROR_CRC: return "CRC mismatch";
        case TESSARO_ERROR_LIMIT: return "beyond the limits of the format";
        case TESSARO_ERROR_MEMORY: return "out of memory";
        case TESSARO_ERROR_CANCELLED: return "cancelled";
        case TESSARO_ERROR_INTERNAL: return "internal error";
    }
    return "unknown status";
}

tessaro_status tessaro_decoder_open(const char* path, tessaro_decoder** decoder, char* message,
                                    size_t message_size) {
    // This check comes before OpenHandle, so with a null path *decoder keeps whatever value it
    // had.
    if (path == nullptr) {
        return Report(NullArgument("path"), message, message_size);
    }
    return OpenHandle(decoder, "decoder", message, message_size,
                      [path](tessaro_decoder& d) { return d.session.OpenPath(path); });
}

tessaro_status tessaro_decoder_open_reader(const tessaro_reader* reader, tessaro_decoder** decoder, char* message,
                                           size_t message_size) {
    // Only the read callback is required. Without a seek callback, ReaderFile first copies the
    // whole input to a temporary file.
    if (reader == nullptr || reader->read == nullptr) {
        return Report(NullArgument("reader or its read callback"), message, message_size);
    }
    // ReaderFile copies the tessaro_reader struct, so the caller's struct need not outlive this
    // call. What its `user` pointer refers to must stay valid while the decoder can still read
    // through the callbacks.
    return OpenHandle(decoder, "decoder", message, message_size,
                      [reader](tessaro_decoder& d) { return d.session.OpenReader(*reader); });
}

// Null is accepted, since deleting a null pointer does nothing. A text obtained from
// tessaro_decoder_message dies with the handle.
void tessaro_decoder_close(tessaro_decoder* decoder) {
    try {
        delete decoder;
    } catch (...) {
    }
}

// The pointer leads into the handle's own string: it holds until the next call that stores a
// message, or until the close.
const char* tessaro_decoder_message(const tessaro_decoder* decoder) {
    return decoder != nullptr ? decoder->message.c_str() : "decoder is null";
}

// Copies what was collected when the stream was opened, so nothing is decoded here. The handle is
// const and its message stays as it was.
tessaro_status tessaro_decoder_info(const tessaro_decoder* decoder, tessaro_info* info) {
    if (decoder == nullptr || info == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    *info = decoder->session.Info();
    return TESSARO_OK;
}

// `frames` counts sample frames, so the buffer needs room for frames times channels values. *got
// may be above zero even on failure: those frames were delivered before the error was met.
tessaro_status tessaro_decoder_read_int32(tessaro_decoder* decoder, int32_t* buffer, size_t frames, size_t* got) {
    return DecoderRead(decoder, buffer, frames, got, false);
}

tessaro_status tessaro_decoder_read_float(tessaro_decoder* decoder, float* buffer, size_t frames, size_t* got) {
    return DecoderRead(decoder, buffer, frames, got, false);
}

// Reads up to the end of the current coding frame. After a seek into the middle of a frame, the
// first call returns just the rest of it.
tessaro_status tessaro_decoder_read_frame_int32(tessaro_decoder* decoder, int32_t* buffer, size_t capacity,
                                                size_t* got) {
    return DecoderRead(decoder, buffer, capacity, got, true);
}

tessaro_status tessaro_decoder_read_frame_float(tessaro_decoder* decoder, float* buffer, size_t capacity,
                                                size_t* got) {
    return DecoderRead(decoder, buffer, capacity, got, true);
}

// A position equal to the sample count is valid and leaves the decoder at the end; anything beyond
// it is an argument error.
tessaro_status tessaro_decoder_seek(tessaro_decoder* decoder, uint64_t position) {
    if (decoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    return Keep(decoder->message, Guarded([&]() { return decoder->session.Seek(position); }));
}

tessaro_status tessaro_decoder_tell(const tessaro_decoder* decoder, uint64_t* position) {
    if (decoder == nullptr || position == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    *position = decoder->session.Position();
    return TESSARO_OK;
}

// Gives the same values that the open and compress calls use when their options are null, so a
// caller can start from them and change single fields.
void tessaro_encode_options_init(tessaro_encode_options* options) {
    if (options != nullptr) {
        *options = tessaro_lib::DefaultEncodeOptions();
    }
}

tessaro_status tessaro_encoder_open(const char* path, const tessaro_format* format,
                                    const tessaro_encode_options* options, tessaro_encoder** encoder,
                                    char* message, size_t message_size) {
    // When both are null, only the path is named in the message.
    if (path == nullptr || format == nullptr) {
        return Report(NullArgument(path == nullptr ? "path" : "format"), message, message_size);
    }
    tessaro_encode_options defaults;
    // `o` may refer to `defaults`. Capturing it by reference below is sound because OpenHandle
    // runs the lambda before this function returns.
    const tessaro_encode_options& o = OptionsOrDefault(options, defaults);
    return OpenHandle(encoder, "encoder", message, message_size,
                      [&](tessaro_encoder& e) { return e.encoder.Open(path, nullptr, *format, o); });
}

tessaro_status tessaro_encoder_open_writer(const tessaro_writer* writer, const tessaro_format* format,
                                           const tessaro_encode_options* options, tessaro_encoder** encoder,
                                           char* message, size_t message_size) {
    if (writer == nullptr || format == nullptr) {
        return Report(NullArgument(writer == nullptr ? "writer" : "format"), message, message_size);
    }
    tessaro_encode_options defaults;
    const tessaro_encode_options& o = OptionsOrDefault(options, defaults);
    // Both ways of opening share SampleEncoder::Open: the path variant passes a null writer, and
    // this one an empty path with the writer.
    return OpenHandle(encoder, "encoder", message, message_size,
                      [&](tessaro_encoder& e) { return e.encoder.Open(std::string(), writer, *format, o); });
}

// Only the handle is checked at this level; `samples` and `frames` reach the encoder as given, and
// its outcome becomes the handle's message.
tessaro_status tessaro_encoder_write_int32(tessaro_encoder* encoder, const int32_t* samples, size_t frames) {
    if (encoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    return Keep(encoder->message, Guarded([&]() { return encoder->encoder.WriteInt32(samples, frames); }));
}

tessaro_status tessaro_encoder_write_float(tessaro_encoder* encoder, const float* samples, size_t frames) {
    if (encoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    return Keep(encoder->message, Guarded([&]() { return encoder->encoder.WriteFloat(samples, frames); }));
}

// This bypasses Keep, so the message of an earlier call survives it.
tessaro_status tessaro_encoder_set_progress(tessaro_encoder* encoder, tessaro_progress_fn progress, void* user) {
    if (encoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    encoder->encoder.SetProgress(MakeProgress(progress, user));
    return TESSARO_OK;
}

// tessaro_encoder_close returns nothing, so a failure while completing the output can be reported
// to the caller only from here.
tessaro_status tessaro_encoder_finish(tessaro_encoder* encoder) {
    if (encoder == nullptr) {
        return TESSARO_ERROR_ARGUMENT;
    }
    return Keep(encoder->message, Guarded([&]() { return encoder->encoder.Finish(); }));
}

void tessaro_encoder_close(tessaro_encoder* encoder) {
    try {
        delete encoder;
    } catch (...) {
    }
}

const char* tessaro_encoder_message(const tessaro_encoder* encoder) {
    return encoder != nullptr ? encoder->message.c_str() : "encoder is null";
}

// There is no handle, so the outcome goes straight to the caller's buffer. The call returns once
// the whole conversion has succeeded or failed.
tessaro_status tessaro_compress_file(const char* source, const char* destination,
                                     const tessaro_encode_options* options, tessaro_progress_fn progress, void* user,
                                     char* message, size_t message_size) {
    if (source == nullptr || destination == nullptr) {
        return Report(NullArgument(source == nullptr ? "source" : "destination"), message, message_size);
    }
    tessaro_encode_options defaults;
    const tessaro_encode_options& o = OptionsOrDefault(options, defaults);
    return Report(Guarded([&]() { return tessaro_lib::CompressFile(source, destination, o, MakeProgress(progress, user)); }),
                  message, message_size);
}

tessaro_status tessaro_decompress_file(const char* source, const char* destination, tessaro_progress_fn progress,
                                       void* user, char* message, size_t message_size) {
    if (source == nullptr || destination == nullptr) {
        return Report(NullArgument(source == nullptr ? "source" : "destination"), message, message_size);
    }
    return Report(
        Guarded([&]() { return tessaro_lib::DecompressFile(source, destination, MakeProgress(progress, user)); }),
        message, message_size);
}

// `info` is passed by reference, so the analysis fills the caller's struct directly.
tessaro_status tessaro_analyse_file(const char* path, tessaro_info* info, char* message, size_t message_size) {
    if (path == nullptr || info == nullptr) {
        return Report(NullArgument(path == nullptr ? "path" : "info"), message, message_size);
    }
    return Report(Guarded([&]() { return tessaro_lib::AnalyseFile(path, *info); }), message, message_size);
}

}  // extern "C"
