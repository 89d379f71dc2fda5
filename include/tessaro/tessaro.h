/* libtessaro: lossless audio coding in bare ALS streams and MP4 files.
 *
 * The C interface of tessaro25: open a compressed file and decode its
 * samples (all of them, frame by frame or up to N at a time, with seeking),
 * encode interleaved samples into a bare stream or an MP4 file, and convert
 * whole audio files (WAVE, AIFF, Wave64, RF64) to compressed files and back
 * byte for byte.
 *
 * Conventions
 * - Every function that can fail returns a tessaro_status; TESSARO_OK is 0.
 *   tessaro_status_text gives the text of a status, and the handle's
 *   tessaro_*_message the detailed message of its last failure (the text
 *   belongs to the handle and stays valid until its next call). Functions
 *   without a handle (tessaro_compress_file ...) take an optional buffer for
 *   their message.
 * - Handles are opaque; each is used by one thread at a time. Different
 *   handles may be used on different threads at once.
 * - No C++ exception ever leaves the library; out of memory is a status.
 * - Samples are interleaved: frame 0 channel 0, frame 0 channel 1, ... A
 *   "frame" in a count of samples is one sample per channel (a sample frame);
 *   a "coding frame" is the stream's unit of frame_length sample frames.
 * - int32 samples carry the integer value at the file's stored width: an
 *   8-bit file gives -128..127, a 16-bit one -32768..32767, a 24-bit one
 *   -2^23..2^23-1 (a file whose valid bits are fewer than its container
 *   gives the container's value), a 32-bit one the whole range. Float
 *   samples of an integer file are that value divided by 2^(bits-1), so
 *   they span -1..1. A floating-point file gives its float samples as they
 *   are, and as int32 the value times 2^31, rounded and clipped to the
 *   32-bit range.
 *
 * Build against the installed library with `pkg-config --cflags --libs
 * tessaro` or CMake's find_package(tessaro) and the target tessaro::tessaro
 * (tessaro::tessaro_static for the static library).
 */
#ifndef TESSARO_TESSARO_H
#define TESSARO_TESSARO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define TESSARO_API
#else
#define TESSARO_API __attribute__((visibility("default")))
#endif

/* ---- Version ------------------------------------------------------------ */

#define TESSARO_VERSION_MAJOR 1
#define TESSARO_VERSION_MINOR 0
#define TESSARO_VERSION_PATCH 0
/* MAJOR * 10000 + MINOR * 100 + PATCH. The major number changes only when
 * the interface changes incompatibly. */
#define TESSARO_VERSION (TESSARO_VERSION_MAJOR * 10000 + TESSARO_VERSION_MINOR * 100 + TESSARO_VERSION_PATCH)
#define TESSARO_VERSION_STRING "1.0.0"

/* The version of the library at run time (TESSARO_VERSION of its build). */
TESSARO_API int tessaro_version(void);
TESSARO_API const char* tessaro_version_string(void);

/* ---- Statuses ------------------------------------------------------------ */

typedef enum tessaro_status {
    TESSARO_OK = 0,
    TESSARO_ERROR_ARGUMENT = 1,     /* a null pointer, a value out of its range, options that contradict */
    TESSARO_ERROR_STATE = 2,        /* a call out of order (writing after finish, ...) */
    TESSARO_ERROR_OPEN = 3,         /* a file cannot be opened or created */
    TESSARO_ERROR_READ = 4,         /* reading failed (a file or a read callback) */
    TESSARO_ERROR_WRITE = 5,        /* writing failed (a file, a write callback, a full disk) */
    TESSARO_ERROR_FORMAT = 6,       /* not an ALS stream or MP4 file, not a supported sound file */
    TESSARO_ERROR_DAMAGED = 7,      /* the stream is damaged: a frame cannot be decoded */
    TESSARO_ERROR_CRC = 8,          /* decoded, but the samples do not match the stream's CRC */
    TESSARO_ERROR_LIMIT = 9,        /* beyond what the format holds (sample count, header size ...) */
    TESSARO_ERROR_MEMORY = 10,      /* memory cannot be had */
    TESSARO_ERROR_CANCELLED = 11,   /* the progress callback asked to stop */
    TESSARO_ERROR_INTERNAL = 12     /* an unexpected failure inside the library */
} tessaro_status;

/* A short English text of the status ("ok", "damaged stream" ...); a text
 * for unknown values too. Never null. */
TESSARO_API const char* tessaro_status_text(tessaro_status status);

/* ---- Callbacks ------------------------------------------------------------ */

/* Input through the caller: read up to `size` bytes into `buffer` and
 * return the number read (0 at the end), or -1 on an error. seek moves to
 * `offset` from `whence` (0 the start, 1 the current position, 2 the end)
 * and returns the new position from the start, or -1; with offset 0 and
 * whence 1 it tells the position. seek may be null for a stream that cannot
 * seek: the input is then read once into a temporary file. The callbacks
 * are used until the decoder is closed. */
typedef struct tessaro_reader {
    void* user;
    int64_t (*read)(void* user, void* buffer, size_t size);
    int64_t (*seek)(void* user, int64_t offset, int whence);
} tessaro_reader;

/* Output through the caller: write all `size` bytes and return 0, or
 * non-zero on an error. The output is written once, front to back, when the
 * encoding is complete (the library writes the file into a temporary file
 * first, since the stream header is completed last). */
typedef struct tessaro_writer {
    void* user;
    int (*write)(void* user, const void* buffer, size_t size);
} tessaro_writer;

/* Progress of a long run: `done` of `total` sample frames. Return 0 to go
 * on, non-zero to stop the run with TESSARO_ERROR_CANCELLED (no output is
 * left then). Called about once per coding frame. */
typedef int (*tessaro_progress_fn)(void* user, uint64_t done, uint64_t total);

/* ---- Properties ------------------------------------------------------------ */

/* The file type recorded for the original file. */
typedef enum tessaro_file_type {
    TESSARO_FILE_RAW = 0,      /* headerless samples, or not recorded */
    TESSARO_FILE_WAVE = 1,
    TESSARO_FILE_AIFF = 2,
    TESSARO_FILE_BWF = 3,
    TESSARO_FILE_WAVE64 = 4,   /* recorded by MP4 files only */
    TESSARO_FILE_RF64 = 5,     /* recorded by MP4 files only */
    TESSARO_FILE_MIME = 15     /* MP4: a type given as a MIME type */
} tessaro_file_type;

typedef struct tessaro_info {
    uint32_t channels;
    uint32_t sample_rate;          /* Hz */
    uint32_t bits;                 /* stored bits per sample: 8, 16, 24 or 32 */
    int is_float;                  /* 1: 32-bit IEEE float samples */
    int msb_first;                 /* 1: the original file's samples are big-endian */
    uint64_t samples;              /* sample frames */
    uint32_t frame_length;         /* sample frames per coding frame */
    uint32_t random_access;        /* coding frames from one random-access unit to the next; 0: none */
    int file_type;                 /* tessaro_file_type of the original file */
    int mp4;                       /* 1: an MP4 file, 0: a bare stream */
    int crc;                       /* 1: the stream carries a CRC of the samples */
    uint64_t header_bytes;         /* the original file's bytes before the samples */
    uint64_t trailer_bytes;        /* the original file's bytes after the samples */
} tessaro_info;

/* ---- Decoding ------------------------------------------------------------ */

typedef struct tessaro_decoder tessaro_decoder;

/* Opens a bare ALS stream or an MP4 file (told apart by their first bytes).
 * On failure *decoder is null and `message` (when not null, `message_size`
 * bytes) receives the detailed message. An MP4 file from a reader is
 * copied into a temporary file first. */
TESSARO_API tessaro_status tessaro_decoder_open(const char* path, tessaro_decoder** decoder, char* message,
                                                size_t message_size);
TESSARO_API tessaro_status tessaro_decoder_open_reader(const tessaro_reader* reader, tessaro_decoder** decoder,
                                                       char* message, size_t message_size);
/* Closes the decoder and frees it; null is allowed. */
TESSARO_API void tessaro_decoder_close(tessaro_decoder* decoder);
/* The detailed message of the decoder's last failure ("" after success). */
TESSARO_API const char* tessaro_decoder_message(const tessaro_decoder* decoder);

TESSARO_API tessaro_status tessaro_decoder_info(const tessaro_decoder* decoder, tessaro_info* info);

/* Decodes up to `frames` sample frames from the current position into
 * `buffer` (frames x channels values) and sets *got to the number decoded:
 * fewer only at the end of the samples (0 there). When the last frame has
 * been decoded the CRC is compared: a mismatch returns TESSARO_ERROR_CRC
 * (the samples are in the buffer all the same). A damaged stream returns
 * TESSARO_ERROR_DAMAGED with *got the frames decoded before the damage. */
TESSARO_API tessaro_status tessaro_decoder_read_int32(tessaro_decoder* decoder, int32_t* buffer, size_t frames,
                                                      size_t* got);
TESSARO_API tessaro_status tessaro_decoder_read_float(tessaro_decoder* decoder, float* buffer, size_t frames,
                                                      size_t* got);
/* The rest of the current coding frame (at most frame_length sample frames;
 * a whole coding frame when the position is at its start): `capacity` is
 * the buffer's room in sample frames, at least frame_length. */
TESSARO_API tessaro_status tessaro_decoder_read_frame_int32(tessaro_decoder* decoder, int32_t* buffer,
                                                            size_t capacity, size_t* got);
TESSARO_API tessaro_status tessaro_decoder_read_frame_float(tessaro_decoder* decoder, float* buffer,
                                                            size_t capacity, size_t* got);

/* Moves to sample frame `position` (0..samples; samples is the end). With
 * random access the decoder starts at the random-access unit holding the
 * position and decodes to it; a stream without random access is decoded
 * from its start up to the position (so seeking there costs the time of
 * decoding the samples before it). The CRC is compared only by a run that
 * decoded every frame from the start. */
TESSARO_API tessaro_status tessaro_decoder_seek(tessaro_decoder* decoder, uint64_t position);
/* The current sample frame position. */
TESSARO_API tessaro_status tessaro_decoder_tell(const tessaro_decoder* decoder, uint64_t* position);

/* ---- Encoding ------------------------------------------------------------ */

/* The options of the command line (tessaro25 -h), typed. -1 in a numeric
 * field means "not given": the command line's default, or what -7 chooses.
 * tessaro_encode_options_init fills the defaults; set struct_size to
 * sizeof(tessaro_encode_options) (init does). */
typedef struct tessaro_encode_options {
    uint32_t struct_size;
    int preset7;               /* -7: adaptive order, BGMC, block switching 5, long frames */
    int adaptive;              /* -a: adaptive prediction order */
    int bgmc;                  /* -b: BGMC codes for the residual */
    int independent_stereo;    /* -i: no joint stereo */
    int empty_lsb;             /* -l: check for empty least significant bits */
    int ltp;                   /* -p: long-term prediction */
    int no_crc;                /* -e: no CRC */
    int32_t frame_length;      /* -n#: 32..65536, 0 automatic (default) */
    int32_t order;             /* -o#: prediction order 0..1023; -1 not given (10, or -7's) */
    int32_t block_switching;   /* -g#: level 0..5; -1 not given (0, or -7's 5) */
    int32_t random_access;     /* -r#: tenths of a second, -1 every coding frame, 0 off (default) */
    int32_t ra_location;       /* -u#: unit sizes 0 in the frames (default), 1 in the header, 2 nowhere */
    int32_t mcc;               /* -s#: every # channels coded jointly; 0 off */
    int32_t two_methods;       /* -t#: joint stereo and multi-channel correlation; 0 off */
    int32_t rls_lms;           /* -z#: RLS-LMS mode 1..4; 0 off */
    int32_t float_mode;        /* -f#: 0..7 for float input; -1 not given (3) */
    double float_gain;         /* the gain of -f6 / -f7 */
    int32_t simple_profile;    /* -sp#: enforce Simple Profile level 1..7; 0 none */
    int32_t threads;           /* -j#: encoder threads 1..64; the stream is the same for every count */
    const uint16_t* channel_order;  /* -m#: 1-based channel numbers, each channel once; null for none */
    size_t channel_order_count;
    int mp4;                   /* write an MP4 file instead of a bare stream */
    int oafi;                  /* -OAFI: MP4 keeps the original header and trailer in its record */
    int no_profile_indication; /* -npi: MP4 does not declare the -sp# level */
} tessaro_encode_options;

TESSARO_API void tessaro_encode_options_init(tessaro_encode_options* options);

/* The samples an encoder takes. header / trailer are the original file's
 * bytes before and after the samples (may be null with size 0): they are
 * kept in the stream and come back on decoding. With the bytes of a WAVE
 * file's header, the samples of its data chunk and its trailer, the stream
 * is the one the program writes for that file with the same options. */
typedef struct tessaro_format {
    uint32_t channels;         /* 1..65536 */
    uint32_t sample_rate;      /* Hz, > 0 */
    uint32_t bits;             /* 8, 16, 24 or 32 (32 also for float) */
    int is_float;              /* 1: 32-bit IEEE float samples */
    int msb_first;             /* 1: the file's samples are big-endian (AIFF) */
    int file_type;             /* tessaro_file_type recorded: RAW, WAVE, AIFF or BWF */
    const void* header;
    size_t header_size;
    const void* trailer;
    size_t trailer_size;
} tessaro_format;

typedef struct tessaro_encoder tessaro_encoder;

/* Starts an encoding into the file `path` (written under a temporary name
 * in its folder and moved into place by tessaro_encoder_finish), or into
 * `writer`. The samples are collected in a temporary file until finish,
 * which codes them (the sample count is in the stream header). */
TESSARO_API tessaro_status tessaro_encoder_open(const char* path, const tessaro_format* format,
                                                const tessaro_encode_options* options, tessaro_encoder** encoder,
                                                char* message, size_t message_size);
TESSARO_API tessaro_status tessaro_encoder_open_writer(const tessaro_writer* writer, const tessaro_format* format,
                                                       const tessaro_encode_options* options,
                                                       tessaro_encoder** encoder, char* message,
                                                       size_t message_size);
/* Appends `frames` sample frames. int32 values must lie within the stored
 * width (TESSARO_ERROR_ARGUMENT otherwise, nothing appended); float input
 * of an integer format is multiplied by 2^(bits-1), rounded and clipped. */
TESSARO_API tessaro_status tessaro_encoder_write_int32(tessaro_encoder* encoder, const int32_t* samples,
                                                       size_t frames);
TESSARO_API tessaro_status tessaro_encoder_write_float(tessaro_encoder* encoder, const float* samples,
                                                       size_t frames);
/* Progress of tessaro_encoder_finish (null to switch it off). */
TESSARO_API tessaro_status tessaro_encoder_set_progress(tessaro_encoder* encoder, tessaro_progress_fn progress,
                                                        void* user);
/* Codes the samples and completes the output; then the encoder takes only
 * tessaro_encoder_close. */
TESSARO_API tessaro_status tessaro_encoder_finish(tessaro_encoder* encoder);
/* Frees the encoder; an encoder that was not finished leaves no output. */
TESSARO_API void tessaro_encoder_close(tessaro_encoder* encoder);
TESSARO_API const char* tessaro_encoder_message(const tessaro_encoder* encoder);

/* ---- Whole files ------------------------------------------------------------ */

/* Compresses the audio file `source` (WAVE, extensible and float WAVE,
 * AIFF, Wave64, RF64) into `destination` as the program does with the same
 * options: a bare stream, or an MP4 file when options->mp4 is set (null
 * options: the defaults). The output is written under a temporary name and
 * moved into place on success; the source is only read. */
TESSARO_API tessaro_status tessaro_compress_file(const char* source, const char* destination,
                                                 const tessaro_encode_options* options,
                                                 tessaro_progress_fn progress, void* user, char* message,
                                                 size_t message_size);
/* Decompresses a bare stream or an MP4 file back into the original audio
 * file, byte for byte. A damaged or CRC-failing stream leaves no output and
 * returns TESSARO_ERROR_DAMAGED or TESSARO_ERROR_CRC. */
TESSARO_API tessaro_status tessaro_decompress_file(const char* source, const char* destination,
                                                   tessaro_progress_fn progress, void* user, char* message,
                                                   size_t message_size);

/* Properties of an audio file as the compression analyses it (sample
 * count, format, header and trailer sizes; frame_length and random_access
 * are 0). TESSARO_ERROR_FORMAT when it is no supported sound file. */
TESSARO_API tessaro_status tessaro_analyse_file(const char* path, tessaro_info* info, char* message,
                                                size_t message_size);

#ifdef __cplusplus
}
#endif

#endif /* TESSARO_TESSARO_H */
