// AIFF (big-endian; AIFF-C is not accepted).
#include "audio/audio_format.h"
#include "audio/container_io.h"

using namespace container;

// Chunks before COMM (sox writes a COMT comment chunk first) and between
// COMM and SSND are skipped; they stay part of the header bytes.
int64_t ParseAiff(FileHandle* file, uint32_t* channels, int64_t* samples, uint32_t* sampleSize,
                  uint32_t* rate) {
    const int64_t fileSize = FileSize(file);
    char id[4];
    uint32_t size = 0;
    if (fileSize < 12 || !ReadId(file, id) || !IdIs(id, "FORM")) return -1;
    if (!ReadU32Be(file, size) || !ReadId(file, id) || !IdIs(id, "AIFF")) return -2;

    // COMM: channels (16), sample frames (32), sample size (16), rate (80-bit float).
    uint8_t comm[18];
    bool haveComm = false;
    for (;;) {
        if (!ReadId(file, id) || !ReadU32Be(file, size)) return haveComm ? -5 : -3;
        const int64_t body = FileTell(file);
        if (body < 0) return -5;
        if (IdIs(id, "SSND")) {
            if (!haveComm) return -3;
            // offset and blockSize; the samples are taken to start right after them.
            uint32_t offset = 0, blockSize = 0;
            if (!ReadU32Be(file, offset) || !ReadU32Be(file, blockSize)) return -6;
            if (channels) *channels = Be16(comm);
            if (samples) *samples = Be32(comm + 2);
            if (sampleSize) *sampleSize = Be16(comm + 6);
            if (rate) *rate = ReadExtendedRate(comm + 8);
            return body + 8;
        }
        if (IdIs(id, "COMM")) {
            if (haveComm || size < 18 || !ReadExact(file, comm, 18)) return -4;
            haveComm = true;
        }
        if (!SeekWithin(file, uint64_t(body) + size + (size & 1u), fileSize)) return haveComm ? -5 : -3;
    }
}
