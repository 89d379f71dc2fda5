// RF64 (BWF with 64-bit sizes): a WAVE variant whose sizes live in "ds64".
#include "audio/audio_format.h"
#include "audio/container_io.h"

using namespace container;

int64_t ParseRf64(FileHandle* file, WaveFormat& format, int64_t* samples) {
    const int64_t fileSize = FileSize(file);
    char id[4];
    uint32_t size = 0;
    if (fileSize < 12 || !ReadId(file, id) || !IdIs(id, "RF64")) return -1;
    if (!ReadU32Le(file, size) || size != 0xFFFFFFFFu) return -2;
    if (!ReadId(file, id) || !IdIs(id, "WAVE")) return -2;
    if (!ReadId(file, id) || !IdIs(id, "ds64")) return -3;

    // ds64: RIFF size, data size, sample count (64 bits each), table length,
    // table of 12-byte entries.
    uint32_t ds64Size = 0, tableLength = 0;
    uint64_t riffSize = 0, dataSize = 0, sampleCount = 0;
    if (!ReadU32Le(file, ds64Size)) return -3;
    const int64_t ds64Body = FileTell(file);
    if (ds64Body < 0 || !ReadU64Le(file, riffSize) || !ReadU64Le(file, dataSize) ||
        !ReadU64Le(file, sampleCount) || !ReadU32Le(file, tableLength)) {
        return -3;
    }
    if (sampleCount == 0 || sampleCount > uint64_t(INT64_MAX)) return -4;
    // Continue after the ds64 chunk as declared, or after its table when the
    // declared size is too small to hold it.
    uint64_t ds64End = uint64_t(ds64Size) + (ds64Size & 1u);
    uint64_t needed = 28 + uint64_t(tableLength) * 12;
    if (needed > ds64End) ds64End = needed;
    if (!SeekWithin(file, uint64_t(ds64Body) + ds64End, fileSize)) return -3;

    bool haveFormat = false;
    for (;;) {
        if (!ReadId(file, id) || !ReadU32Le(file, size)) return -5;
        const int64_t body = FileTell(file);
        if (body < 0) return -5;
        if (IdIs(id, "data")) {
            if (!haveFormat) return -6;
            if (size != 0xFFFFFFFFu) return -7;
            if (samples) *samples = static_cast<int64_t>(sampleCount);
            return body;
        }
        if (IdIs(id, "fmt ")) {
            if (haveFormat || size < 16) return -8;
            if (!ParseWaveFormat(file, format, size)) return -8;
            haveFormat = true;
        }
        if (!SeekWithin(file, uint64_t(body) + size + (size & 1u), fileSize)) return -5;
    }
}
