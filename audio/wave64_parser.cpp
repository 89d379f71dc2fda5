// Sony Wave64: RIFF-like chunks named by 16-byte GUIDs, sized by 64-bit
// values that include the 24-byte chunk header, starting on 8-byte bounds.
#include "audio/audio_format.h"
#include "audio/container_io.h"

using namespace container;

namespace {

// GUIDs as stored in the file (first three fields little-endian).
const uint8_t kRiff[16] = {0x72, 0x69, 0x66, 0x66, 0x2E, 0x91, 0xCF, 0x11,
                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
// 'wave', 'fmt ' and 'data' share the last twelve bytes.
const uint8_t kTail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

bool IsGuid(const uint8_t g[16], const char* code) {
    return std::memcmp(g, code, 4) == 0 && std::memcmp(g + 4, kTail, 12) == 0;
}

uint64_t AlignUp8(uint64_t v) { return (v + 7) & ~uint64_t(7); }

}  // namespace

int64_t ParseWave64(FileHandle* file, WaveFormat& format, int64_t* samples) {
    const int64_t fileSize = FileSize(file);
    uint8_t guid[16];
    uint64_t size = 0;
    if (fileSize < 40 || !ReadExact(file, guid, 16) || std::memcmp(guid, kRiff, 16) != 0) return -1;
    if (!ReadU64Le(file, size) || !ReadExact(file, guid, 16) || !IsGuid(guid, "wave")) return -2;
    bool haveFormat = false;
    for (;;) {
        const int64_t start = FileTell(file);
        if (start < 0 || !ReadExact(file, guid, 16) || !ReadU64Le(file, size)) return -4;
        if (size < 24 || size > uint64_t(fileSize)) return -4;   // no chunk is smaller than its header
        if (IsGuid(guid, "data")) {
            if (!haveFormat) return -5;
            if (format.blockAlign == 0) return -6;
            if (samples) *samples = static_cast<int64_t>((size - 24) / format.blockAlign);
            return start + 24;
        }
        if (IsGuid(guid, "fmt ")) {
            if (haveFormat || size < 40) return -3;
            if (!ParseWaveFormat(file, format, size - 24)) return -3;
            haveFormat = true;
        }
        if (!SeekWithin(file, AlignUp8(uint64_t(start) + size), fileSize)) return -4;
    }
}
