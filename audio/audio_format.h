// Audio file analysis: recognises the container of a PCM file (WAVE, AIFF,
// Sony Wave64, RF64, or headerless raw data described by options), takes the
// sample format from its header, and splits the file into header bytes,
// sample data and trailer bytes. The header and trailer are kept verbatim by
// the codec, so decoding reproduces the file byte for byte.
//
// Every length, count and offset read from a file is checked against the
// file before use; a truncated or corrupt header only makes the parser fail.
#pragma once

#include <cstdint>

#include "audio/file_handle.h"

// File type codes (AudioFileInfo::fileType).
enum : uint8_t {
    FILE_TYPE_RAW = 0,
    FILE_TYPE_WAVE = 1,
    FILE_TYPE_AIFF = 2,
    FILE_TYPE_BWF = 3,      // only from streams of other origin
    FILE_TYPE_WAVE64 = 4,
    FILE_TYPE_RF64 = 5,
    FILE_TYPE_MIME = 15,    // MP4 side: file type given as a MIME type
};

// The audio format of a PCM file or of a decoded stream.
struct AudioFileInfo {
    uint8_t fileType = FILE_TYPE_RAW;
    uint8_t msbFirst = 0;        // 1: big-endian sample bytes (AIFF, raw with -M)
    uint32_t channels = 0;       // 1..65536
    int16_t resolution = 0;      // stored bits per sample: 8, 16, 24 or 32
    int16_t intResolution = 0;   // significant bits; 24 for float samples
    uint8_t isFloat = 0;         // 1: 32-bit IEEE float samples
    int64_t samples = 0;         // sample frames
    int32_t sampleRate = 0;      // Hz
    int64_t headerSize = 0;      // bytes before the first sample
    int64_t trailerSize = 0;     // bytes after the last sample
    uint8_t dataSizeFromLength = 0;  // 1: a WAVE "data" chunk written as a stream (its
                                     // size a placeholder, or more than the file holds)
                                     // runs to the end of the file
};

// The raw-format settings before any option: 2 channels, 16 bits, integer
// samples, 44100 Hz, LSB first, header and trailer 0. For raw input the
// options -C, -W (in `resolution`, the word length 1..32), -F, -S (isFloat),
// -M, -H and -T are stored in these fields.
AudioFileInfo DefaultRawSettings();

// Display name of a file type: "RAW", "WAVE", "AIFF", "BWF", "Sony Wave64",
// "BWF with RF64", else "UNKNOWN".
const char* FileTypeName(uint8_t fileType);

// Contents of a WAVE-family "fmt " chunk.
struct WaveFormat {
    uint16_t formatTag = 0;      // after extensible resolution: 1 PCM, 3 IEEE float
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t byteRate = 0;
    uint16_t blockAlign = 0;     // bytes per sample frame
    uint16_t bitsPerSample = 0;  // container width
    uint16_t validBits = 0;      // = bitsPerSample unless the extensible form says otherwise
};

// Format check of the enforced profile levels, supplied by the caller
// (normally the codec's ApplyProfileLimits without settings to clamp): true
// when `format` lies within every level of the mask.
using ProfileFormatCheck = bool (*)(uint32_t enforcedProfiles, const AudioFileInfo& format);

// Analyses the open input (positioned at 0) into `out`. `rawSettings` is null
// unless raw input (-R) is given. When `enforcedProfiles` is not 0 and
// `profileCheck` is given, a format beyond the enforced levels fails. Returns
// 0 on success, -1 on any failure; the input is rewound to 0 in either case.
int AnalyseInput(FileHandle* input, const AudioFileInfo* rawSettings, uint32_t enforcedProfiles,
                 AudioFileInfo& out, ProfileFormatCheck profileCheck = nullptr);

// The container parsers. Each reads from the current position (the start of
// the file) and returns the header size (>= 0: the offset of the first
// sample byte) or a negative value when the file is not of its kind or is
// malformed. `samples` is the sample-frame count the header declares.
//
// ParseWave: when the "data" chunk is the last chunk and its size is a
// streaming placeholder (0, 0x7FFFF000, 0x7FFFFFFF, 0xFFFFFFFF) or more than
// the file holds after it, the sample data runs to the end of the file (whole
// sample frames; a partial one belongs to the trailer) and `sizeFromLength`
// is set. A placeholder size followed by whole chunks up to the end of the
// file is taken as it is.
int64_t ParseWave(FileHandle* file, WaveFormat& format, int64_t* samples, bool* sizeFromLength = nullptr);
int64_t ParseAiff(FileHandle* file, uint32_t* channels, int64_t* samples, uint32_t* sampleSize,
                  uint32_t* rate);
int64_t ParseWave64(FileHandle* file, WaveFormat& format, int64_t* samples);
int64_t ParseRf64(FileHandle* file, WaveFormat& format, int64_t* samples);

// Parses the body of a "fmt " chunk of `chunkSize` bytes starting at the
// current position; true for integer PCM or IEEE float. On success the
// position is at the end of the body.
bool ParseWaveFormat(FileHandle* file, WaveFormat& format, uint64_t chunkSize);
