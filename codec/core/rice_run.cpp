#include "codec/core/rice_run.h"

#include <algorithm>
#include <bit>

#include "codec/core/bit_reader.h"

namespace {

// A 64-bit window w of the stream: its top `have` bits are the next unread
// bits, and the bits below them the ones that follow (or zeros). A refill
// ORs in the eight bytes from `next`, the first byte not yet counted in
// `have`, and counts as many whole bytes as fit, which leaves 56..63 bits.
// After each refill a group of G code words is taken from the window
// without a test between them (G such that G typical code words fit 56
// bits); when the group turns out longer than the window, one word is taken
// on its own and the window refilled. A code word longer than a full
// window, and everything within eight bytes of the buffer end
// (buf[0..lastLoad + 7] is readable), are left to the caller.
struct RiceWindow {
    const uint8_t* buf;
    uint64_t lastLoad;
    uint64_t w;
    uint64_t next;
    unsigned have;

    // False within eight bytes of the buffer end.
    __attribute__((always_inline)) bool Refill()
    {
        if (next > lastLoad)
            return false;
        w |= LoadBe64(buf + next) >> have;
        next += (63 - have) >> 3;
        have |= 56;
        return true;
    }
};

// One code word from the top of w: its value, and its length in `len`. Any
// window gives defined results; they are the code word's only when len <= have.
template <bool kZeroParam>
__attribute__((always_inline)) inline int32_t TopCodeWord(uint64_t w, unsigned s, uint32_t lowMask, unsigned& len)
{
    const unsigned q = static_cast<unsigned>(std::countl_one(w));  // 0..64
    len = q + 1 + s;
    if constexpr (kZeroParam) {
        return static_cast<int32_t>((q >> 1) ^ static_cast<uint32_t>(-(q & 1u)));
    } else {
        const unsigned qs = q & 63;
        const uint32_t suffix = static_cast<uint32_t>(((w << qs) << 1) >> (64 - s));
        const uint32_t m = (q << (s - 1)) | (suffix & lowMask);
        return static_cast<int32_t>(m ^ ((suffix >> (s - 1)) - 1u));
    }
}

template <bool kZeroParam>
__attribute__((always_inline)) inline int64_t RiceRunFromWindows(const uint8_t* buf, uint64_t lastLoad,
                                                                  uint64_t& bitPos, int32_t* values, unsigned s,
                                                                  int64_t count)
{
    RiceWindow r{buf, lastLoad, 0, bitPos >> 3, 0};
    r.Refill();  // the caller checked that eight bytes from bitPos can be loaded
    r.w <<= bitPos & 7;
    r.have -= static_cast<unsigned>(bitPos & 7);
    const uint32_t lowMask = kZeroParam ? 0u : (1u << (s - 1)) - 1u;
    const int64_t group = std::min<int64_t>(56 / (s + 4), 8);
    int64_t i = 0;
    while (i < count) {
        if (!r.Refill())
            break;
        if (i + group <= count) {
            uint64_t w = r.w;
            unsigned total = 0;
            for (int64_t k = 0; k < group; ++k) {
                unsigned len;
                values[i + k] = TopCodeWord<kZeroParam>(w, s, lowMask, len);
                w <<= len & 63;
                total += len;
            }
            if (total <= r.have) {
                r.w = w;
                r.have -= total;
                i += group;
                continue;
            }
        }
        // Word by word: the group did not fit, or the run ends within it.
        unsigned len;
        const int32_t v = TopCodeWord<kZeroParam>(r.w, s, lowMask, len);
        if (len > r.have)
            break;  // a prefix too long for the window
        values[i++] = v;
        r.w <<= len;
        r.have -= len;
    }
    bitPos = (r.next << 3) - r.have;
    return i;
}

// The kernel body; the two forms differ only in the instructions the
// compiler may use.
__attribute__((always_inline)) inline int64_t RiceRun(const uint8_t* buf, size_t size, uint64_t& bitPos,
                                                       int32_t* values, unsigned s, int64_t count)
{
    if (count <= 0 || buf == nullptr || size < 16 || (bitPos >> 3) > size - 16)
        return 0;
    return s == 0 ? RiceRunFromWindows<true>(buf, size - 8, bitPos, values, s, count)
                  : RiceRunFromWindows<false>(buf, size - 8, bitPos, values, s, count);
}

}  // namespace

int64_t RiceRunPortable(const uint8_t* buf, size_t size, uint64_t& bitPos, int32_t* values, unsigned s,
                        int64_t count)
{
    return RiceRun(buf, size, bitPos, values, s, count);
}

#if TESSARO_X86_KERNELS
__attribute__((target("bmi,bmi2,lzcnt"))) int64_t RiceRunBitManipulation(const uint8_t* buf, size_t size,
                                                                         uint64_t& bitPos, int32_t* values,
                                                                         unsigned s, int64_t count)
{
    return RiceRun(buf, size, bitPos, values, s, count);
}
#endif

RiceRunKernel RiceRunKernelForCpu()
{
#if TESSARO_X86_KERNELS
    return CpuHasBitManipulation() ? RiceRunBitManipulation : RiceRunPortable;
#else
    return RiceRunPortable;
#endif
}

