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

namespace {

// Data sizes that writers which cannot seek back (a pipe) put in the "data"
// chunk header before they know the length.
bool IsStreamingPlaceholder(uint32_t size) {
    return size == 0 || size == 0x7FFFF000u || size == 0x7FFFFFFFu || size == 0xFFFFFFFFu;
}

// True when the bytes from `pos` to the end of the file are whole RIFF
// chunks: printable four-character ids and sizes that end exactly at the end
// of the file (the pad byte of a last odd-sized chunk may be missing).
bool ChunksRunToTheEnd(FileHandle* file, uint64_t pos, int64_t fileSize) {
    const uint64_t end = static_cast<uint64_t>(fileSize);
    while (pos < end) {
        uint8_t header[8];
        if (end - pos < 8 || !SeekWithin(file, pos, fileSize) || !ReadExact(file, header, 8)) return false;
        for (int i = 0; i < 4; ++i) {
            if (header[i] < 0x20 || header[i] > 0x7E) return false;
        }
        const uint32_t size = Le32(header + 4);
        const uint64_t next = pos + 8 + size + (size & 1u);
        if (next > end) return (size & 1u) != 0 && next - 1 == end;
        pos = next;
    }
    return pos == end;
}

// Sample-data bytes of a "data" chunk whose body starts at `body` and whose
// header declares `declared` bytes. A chunk that claims more than the file
// holds, or a streaming placeholder size that is not followed by further
// chunks, is the last chunk of a stream written without seeking back: its
// samples run to the end of the file. `fromLength` tells which case it was.
uint64_t DataBytes(FileHandle* file, int64_t body, uint32_t declared, int64_t fileSize, bool& fromLength) {
    const uint64_t available = static_cast<uint64_t>(fileSize - body);
    fromLength = declared > available ||
                 (IsStreamingPlaceholder(declared) &&
                  !ChunksRunToTheEnd(file, uint64_t(body) + declared + (declared & 1u), fileSize));
    return fromLength ? available : declared;
}

}  // namespace

int64_t ParseWave(FileHandle* file, WaveFormat& format, int64_t* samples, bool* sizeFromLength) {
    const int64_t fileSize = FileSize(file);
    char id[4];
    uint32_t size = 0;
    if (sizeFromLength) *sizeFromLength = false;
    if (fileSize < 12 || !ReadId(file, id) || !IdIs(id, "RIFF")) return -1;
    if (!ReadU32Le(file, size) || !ReadId(file, id) || !IdIs(id, "WAVE")) return -2;
    bool haveFormat = false;
    for (;;) {
        if (!ReadId(file, id) || !ReadU32Le(file, size)) return -4;   // no "data" chunk
        const int64_t body = FileTell(file);
        if (body < 0 || body > fileSize) return -4;
        if (IdIs(id, "data")) {
            if (!haveFormat) return -5;
            if (format.blockAlign == 0) return -6;
            bool fromLength = false;
            const uint64_t bytes = DataBytes(file, body, size, fileSize, fromLength);
            if (samples) *samples = static_cast<int64_t>(bytes / format.blockAlign);
            if (sizeFromLength) *sizeFromLength = fromLength;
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
