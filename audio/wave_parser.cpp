// RIFF WAVE (including BWF) and the "fmt " chunk shared by the WAVE family.
#include "audio/audio_format.h"
#include "audio/container_io.h"

using namespace container;

namespace {

// Sub-format GUIDs 0000000T-0000-0010-8000-00AA00389B71 (T = 1 PCM, 3 IEEE
// float) as stored in a file: T 00 00 00, then these twelve bytes.
const uint8_t kSubFormatRest[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                    0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
const uint16_t kExtensible = 0xFFFE;

bool SubFormatTag(const uint8_t guid[16], uint16_t& tag) {
    if (guid[1] != 0 || guid[2] != 0 || guid[3] != 0) return false;
    if (std::memcmp(guid + 4, kSubFormatRest, 12) != 0) return false;
    if (guid[0] != 1 && guid[0] != 3) return false;
    tag = guid[0];
    return true;
}

}  // namespace

bool ParseWaveFormat(FileHandle* file, WaveFormat& format, uint64_t chunkSize) {
    if (chunkSize < 16) return false;
    uint8_t b[16];
    if (!ReadExact(file, b, 16)) return false;
    format.formatTag = Le16(b);
    format.channels = Le16(b + 2);
    format.sampleRate = Le32(b + 4);
    format.byteRate = Le32(b + 8);
    format.blockAlign = Le16(b + 12);
    format.bitsPerSample = Le16(b + 14);
    format.validBits = format.bitsPerSample;
    uint64_t rest = chunkSize - 16;
    if (chunkSize >= 18) {
        uint16_t extension = 0;
        if (!ReadU16Le(file, extension)) return false;
        if (chunkSize != uint64_t(extension) + 18) return false;
        rest = extension;
        if (format.formatTag == kExtensible) {
            // validBits, channel mask, sub-format GUID: 22 bytes at least.
            if (extension < 22) return false;
            uint8_t ext[22];
            if (!ReadExact(file, ext, 22)) return false;
            format.validBits = Le16(ext);
            if (!SubFormatTag(ext + 6, format.formatTag)) return false;
            rest -= 22;
        }
    }
    if (rest > 0 && FileSeek(file, static_cast<int64_t>(rest), 1) != 0) return false;
    return format.formatTag == 1 || format.formatTag == 3;
}

int64_t ParseWave(FileHandle* file, WaveFormat& format, int64_t* samples) {
    const int64_t fileSize = FileSize(file);
    char id[4];
    uint32_t size = 0;
    if (fileSize < 12 || !ReadId(file, id) || !IdIs(id, "RIFF")) return -1;
    if (!ReadU32Le(file, size) || !ReadId(file, id) || !IdIs(id, "WAVE")) return -2;
    bool haveFormat = false;
    for (;;) {
        if (!ReadId(file, id) || !ReadU32Le(file, size)) return -4;   // no "data" chunk
        const int64_t body = FileTell(file);
        if (body < 0) return -4;
        if (IdIs(id, "data")) {
            if (!haveFormat) return -5;
            if (format.blockAlign == 0) return -6;
            if (samples) *samples = size / format.blockAlign;
            return body;
        }
        if (IdIs(id, "fmt ")) {
            if (!ParseWaveFormat(file, format, size)) return -3;
            haveFormat = true;
        }
        // Next chunk: the body and its pad byte when the size is odd.
        if (!SeekWithin(file, uint64_t(body) + size + (size & 1u), fileSize)) return -4;
    }
}
