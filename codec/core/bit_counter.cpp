#include "codec/core/bit_counter.h"

#include "codec/core/bit_writer.h"

void CBitCounter::WriteRice(int32_t value, unsigned s) { bits_ += RiceCodeLength(value, s); }

uint64_t CBitCounter::WriteRiceRun(const int32_t* values, unsigned s, int64_t count)
{
    const uint64_t bits = RiceRunLength(values, s, count);
    bits_ += bits;
    return bits;
}

uint64_t RiceRunLength(const int32_t* values, unsigned s, int64_t count)
{
    if (count <= 0)
        return 0;
    // Every code word has q ones, a zero and s suffix bits: q of s = 0 is the
    // folded value (0, -1, 1, -2 ... as 0, 1, 2, 3 ...), otherwise the
    // magnitude part (x, or ~x for negative x) shifted right by s - 1. The
    // loop has no branch on the values, so it vectorises.
    uint64_t sum = 0;
    if (s == 0) {
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t x = static_cast<uint32_t>(values[i]);
            sum += (x << 1) ^ static_cast<uint32_t>(static_cast<int32_t>(x) >> 31);
        }
    } else {
        const unsigned shift = s - 1;
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t x = static_cast<uint32_t>(values[i]);
            sum += (x ^ static_cast<uint32_t>(static_cast<int32_t>(x) >> 31)) >> shift;
        }
    }
    return sum + static_cast<uint64_t>(count) * (1u + s);
}
