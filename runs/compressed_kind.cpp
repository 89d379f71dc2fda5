/*
 * Reads up to eight bytes once and tests them as a big-endian number, stream id first, then box
 * size and type; no match gives kUnknown.
 */
#include "runs/compressed_kind.h"

#include <cstdint>
#include <cstring>

#include "codec/core/stream_header.h"

namespace runs {

CompressedKind SniffCompressed(FileHandle* file) {
    uint8_t head[8] = {};
    FileRewind(file);
    const uint32_t got = FileRead(head, 1, sizeof head, file);
    FileRewind(file);
    const uint32_t first = uint32_t{head[0]} << 24 | uint32_t{head[1]} << 16 | uint32_t{head[2]} << 8 | head[3];
    if (got >= 4 && first == kAlsId) {
        return CompressedKind::kBareStream;
    }
    // A box needs all eight bytes, whereas the id needs four. Sizes 0 and 2 to 7 are refused.
    if (got == 8 && (first == 1 || first >= 8)) {
        for (const char* type : {"ftyp", "moov", "mdat"}) {
            if (std::memcmp(head + 4, type, 4) == 0) {
                return CompressedKind::kMp4File;
            }
        }
    }
    return CompressedKind::kUnknown;
}

}  // namespace runs
