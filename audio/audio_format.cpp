// AnalyseInput: container detection and the derivation of AudioFileInfo that
// is common to every container.
#include "audio/audio_format.h"

namespace {

#if TESSARO_SIMPLE_PROFILE
// Both the raw path and the container path refuse more channels than this, and both also refuse
// zero.
constexpr uint32_t kMaxChannels = 8;
#else
constexpr uint32_t kMaxChannels = 65536;
#endif

// Container width rounded up to whole bytes: 1..8 -> 8, 9..16 -> 16, ...
int16_t RoundedResolution(uint32_t bits) { return static_cast<int16_t>((bits + 7) / 8 * 8); }

// What a parser delivers, before the common derivation.
struct Parsed {
    // Tells DeriveFromContainer which fields to read: `format` when true, the three AIFF fields
    // when false.
    bool waveFamily = false;
    WaveFormat format;          // WAVE family
    uint32_t channels = 0;      // AIFF
    uint32_t sampleSize = 0;    // AIFF
    uint32_t rate = 0;          // AIFF
    int64_t samples = 0;
    int64_t headerSize = -1;
    bool sizeFromLength = false;   // WAVE: the data chunk runs to the end of the file
};

// Tries WAVE, AIFF, Wave64 and RF64 in turn and stops at the first parser that returns a header
// size of 0 or more. The parsers read from the current position, so the input is rewound before
// each attempt.
bool DetectContainer(FileHandle* input, AudioFileInfo& info, Parsed& p) {
    FileRewind(input);
    p.headerSize = ParseWave(input, p.format, &p.samples, &p.sizeFromLength);
    if (p.headerSize >= 0) {
        info.fileType = FILE_TYPE_WAVE;
        p.waveFamily = true;
        return true;
    }
    FileRewind(input);
    p.headerSize = ParseAiff(input, &p.channels, &p.samples, &p.sampleSize, &p.rate);
    if (p.headerSize >= 0) {
        info.fileType = FILE_TYPE_AIFF;
        info.msbFirst = 1;
        return true;
    }
    FileRewind(input);
    // The failed WAVE attempt had `format` to write into, so the next parser gets a fresh one with
    // default values.
    p.format = WaveFormat();
    p.headerSize = ParseWave64(input, p.format, &p.samples);
    if (p.headerSize >= 0) {
        info.fileType = FILE_TYPE_WAVE64;
        p.waveFamily = true;
        return true;
    }
    FileRewind(input);
    p.format = WaveFormat();
    p.headerSize = ParseRf64(input, p.format, &p.samples);
    if (p.headerSize >= 0) {
        info.fileType = FILE_TYPE_RF64;
        p.waveFamily = true;
        return true;
    }
    return false;
}

// The sample data occupies `samples` frames of `frameBytes` bytes after the
// header; the rest of the file is the trailer.
bool SetTrailer(AudioFileInfo& info, int64_t fileSize, int64_t frameBytes) {
    if (frameBytes <= 0 || info.samples < 0 || info.headerSize < 0 || info.headerSize > fileSize) {
        return false;
    }
    // In a 1000-byte file with a 44-byte header and 4-byte frames, 956 bytes are available and at
    // most 239 frames fit; 200 frames leave a trailer of 156 bytes. Dividing before comparing
    // keeps a huge declared count from overflowing the product below.
    const int64_t available = fileSize - info.headerSize;
    if (info.samples > available / frameBytes) return false;
    info.trailerSize = available - info.samples * frameBytes;
    return true;
}

// Callers narrow the rate to int32_t after this test, so 0 and anything above INT32_MAX must fail
// here.
bool RateUsable(uint64_t rate) { return rate >= 1 && rate <= uint64_t(INT32_MAX); }

// Starts from the caller's settings, normalises the flags and replaces the frame count with one
// computed from the file length.
bool AnalyseRaw(const AudioFileInfo& raw, int64_t fileSize, AudioFileInfo& info) {
    info = raw;
    info.fileType = FILE_TYPE_RAW;
    info.msbFirst = raw.msbFirst ? 1 : 0;
    info.isFloat = raw.isFloat ? 1 : 0;
#if TESSARO_SIMPLE_PROFILE
    if (info.isFloat) return false;
#endif
    // On input `resolution` holds the word length. A length of 20 gives a stored width of 24 with
    // 20 significant bits; float ignores the setting and gives 32 and 24.
    const int32_t bits = info.isFloat ? 32 : raw.resolution;
    if (bits < 1 || bits > 32) return false;
    info.resolution = RoundedResolution(static_cast<uint32_t>(bits));
    info.intResolution = static_cast<int16_t>(info.isFloat ? 24 : bits);
    if (info.channels < 1 || info.channels > kMaxChannels) return false;
    if (info.sampleRate < 1) return false;
    if (info.headerSize < 0 || info.trailerSize < 0) return false;
    // The header is tested first, so the subtraction can't go negative, and no sum of two large
    // sizes is formed.
    if (info.headerSize > fileSize || info.trailerSize > fileSize - info.headerSize) return false;
    const int64_t payload = fileSize - info.headerSize - info.trailerSize;
    const int64_t frameBytes = int64_t(info.resolution / 8) * info.channels;
    // Only whole frames are accepted: stereo 24-bit has 6-byte frames, so 600 payload bytes make
    // 100 frames and 601 fail. The checks above keep the divisor above zero.
    if (payload % frameBytes != 0) return false;
    info.samples = payload / frameBytes;
    return true;
}

// Here `b` is the container width and `v` the significant bits. They are narrowed into `info`
// before their range is checked, but an out-of-range value makes the function return false.
bool DeriveFromContainer(const Parsed& p, int64_t fileSize, AudioFileInfo& info) {
    uint32_t b = 0, v = 0;
    info.headerSize = p.headerSize;
    info.samples = p.samples;
    info.dataSizeFromLength = p.sizeFromLength ? 1 : 0;
    if (p.waveFamily) {
        const WaveFormat& f = p.format;
        b = f.bitsPerSample;
        v = f.validBits;
        info.channels = f.channels;
        if (!RateUsable(f.sampleRate)) return false;
        info.sampleRate = static_cast<int32_t>(f.sampleRate);
        if (f.formatTag == 1) {
            info.isFloat = 0;
            info.intResolution = static_cast<int16_t>(v);
        } else if (f.formatTag == 3) {
#if TESSARO_SIMPLE_PROFILE
            return false;
#endif
            // Together with the later test that `v` doesn't exceed `b` and `b` is at most 32, this
            // also forces a 32-bit container.
            if (v != 32) return false;
            info.isFloat = 1;
            info.intResolution = 24;
        } else {
            return false;
        }
    } else {
        // The AIFF parser delivers a single sample size, used for both values: 12 bits become a
        // stored width of 16 with 12 significant.
        b = v = p.sampleSize;
        info.channels = p.channels;
        if (!RateUsable(p.rate)) return false;
        info.sampleRate = static_cast<int32_t>(p.rate);
        info.isFloat = 0;
        info.intResolution = static_cast<int16_t>(v);
    }
    if (b < 1 || b > 32 || v < 1 || v > b) return false;
    info.resolution = RoundedResolution(b);
    if (info.channels < 1 || info.channels > kMaxChannels) return false;
    const int64_t frameBytes = int64_t(info.resolution / 8) * info.channels;
    if (p.waveFamily) {
        // Samples are read in the width `resolution`; a container of another
        // width would be read wrongly, so it is not accepted.
        if (p.format.blockAlign != frameBytes) return false;
    }
    return SetTrailer(info, fileSize, frameBytes);
}

// Builds the result in a local, so `out` keeps its old contents on failure. With raw settings no
// container detection takes place.
int Analyse(FileHandle* input, const AudioFileInfo* rawSettings, uint32_t enforcedProfiles,
            AudioFileInfo& out, ProfileFormatCheck profileCheck) {
    AudioFileInfo info;
    Parsed parsed;
    if (rawSettings == nullptr && !DetectContainer(input, info, parsed)) return -1;
    const int64_t fileSize = FileSize(input);
    if (fileSize < 0) return -1;
    bool ok = rawSettings != nullptr ? AnalyseRaw(*rawSettings, fileSize, info)
                                     : DeriveFromContainer(parsed, fileSize, info);
    if (!ok) return -1;
    // Runs last because the callback needs the completed format; a zero mask or a null callback
    // skips it.
    if (enforcedProfiles != 0 && profileCheck != nullptr && !profileCheck(enforcedProfiles, info)) {
        return -1;
    }
    out = info;
    return 0;
}

}  // namespace

// These values describe 4-byte frames. `samples` stays 0 because AnalyseRaw computes it.
AudioFileInfo DefaultRawSettings() {
    AudioFileInfo r;
    r.fileType = FILE_TYPE_RAW;
    r.msbFirst = 0;
    r.channels = 2;
    r.resolution = 16;
    r.intResolution = 16;
    r.isFloat = 0;
    r.sampleRate = 44100;
    r.headerSize = 0;
    r.trailerSize = 0;
    return r;
}

// Returns string literals, which the caller must not free. Codes without a case, such as
// FILE_TYPE_MIME, give "UNKNOWN".
const char* FileTypeName(uint8_t fileType) {
    switch (fileType) {
        case FILE_TYPE_RAW: return "RAW";
        case FILE_TYPE_WAVE: return "WAVE";
        case FILE_TYPE_AIFF: return "AIFF";
        case FILE_TYPE_BWF: return "BWF";
        case FILE_TYPE_WAVE64: return "Sony Wave64";
        case FILE_TYPE_RF64: return "BWF with RF64";
        default: return "UNKNOWN";
    }
}

int AnalyseInput(FileHandle* input, const AudioFileInfo* rawSettings, uint32_t enforcedProfiles,
                 AudioFileInfo& out, ProfileFormatCheck profileCheck) {
    if (input == nullptr) return -1;
    int result = Analyse(input, rawSettings, enforcedProfiles, out, profileCheck);
    FileRewind(input);
    return result;
}
