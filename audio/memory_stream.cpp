/*
 * Stores a stream in a byte vector with a position that never passes its end. Write overwrites
 * from the position and extends the vector as needed, Seek stays within the stored bytes, and Take
 * resets both.
 */
#include "audio/memory_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace NAlsImf {

uint32_t CMemoryWriter::Read(void*, uint32_t) {
    Fail(ST_READ_ON_WRITER);
    return 0;
}

uint32_t CMemoryWriter::Write(const void* buffer, uint32_t count) {
    if (count == 0) {
        return 0;
    }
    const uint64_t end = position_ + count;
    if (end > limit_) {
        Fail(ST_WRITE_FAILED);
        return 0;
    }
    if (end > bytes_.size()) {
        try {
            if (end > bytes_.capacity()) {
                // Doubling keeps the copies of a growing stream linear.
                bytes_.reserve(static_cast<size_t>(std::min<uint64_t>(limit_, std::max<uint64_t>(end, 2 * bytes_.capacity()))));
            }
            // Growing comes before the copy, so a failed allocation leaves bytes and position as
            // they were.
            bytes_.resize(static_cast<size_t>(end));
        } catch (const std::bad_alloc&) {
            Fail(ST_WRITE_FAILED);
            return 0;
        }
    }
    std::memcpy(bytes_.data() + position_, buffer, count);
    position_ = end;
    return count;
}

bool CMemoryWriter::Seek(int64_t offset, int origin) {
    const int64_t base = origin == SEEK_FROM_START     ? 0
                         : origin == SEEK_FROM_CURRENT ? static_cast<int64_t>(position_)
                                                       : static_cast<int64_t>(bytes_.size());
    // Comparing the offset with the room on each side avoids overflow in base + offset. With 10
    // bytes and position 4, offsets from the current position may run from -4 to 6.
    if ((origin != SEEK_FROM_START && origin != SEEK_FROM_CURRENT && origin != SEEK_FROM_END) ||
        (offset < 0 && offset < -base) || (offset > 0 && offset > static_cast<int64_t>(bytes_.size()) - base)) {
        Fail(ST_SEEK_FAILED);
        return false;
    }
    position_ = static_cast<uint64_t>(base + offset);
    return true;
}

std::vector<uint8_t> CMemoryWriter::Take() {
    std::vector<uint8_t> taken;
    taken.swap(bytes_);
    // The vector is now empty, so the position must return to 0 to stay within it.
    position_ = 0;
    return taken;
}

}  // namespace NAlsImf
