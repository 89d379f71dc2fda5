#include "codec/core/crc32.h"

#include <array>

#include "codec/core/cpu_features.h"

#if TESSARO_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// Table k maps a byte to its register contribution after k + 1 further
// bytes, so eight input bytes are folded in with eight lookups and no
// dependency between them (slicing by eight; same register as bytewise).
using Crc32Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Crc32Tables MakeTables()
{
    Crc32Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t a = i;
        for (int k = 0; k < 8; ++k)
            a = (a & 1u) ? (a >> 1) ^ 0xEDB88320u : (a >> 1);
        t[0][i] = a;
    }
    for (uint32_t i = 0; i < 256; ++i)
        for (int k = 1; k < 8; ++k)
            t[size_t(k)][i] = (t[size_t(k - 1)][i] >> 8) ^ t[0][t[size_t(k - 1)][i] & 0xFFu];
    return t;
}

constexpr Crc32Tables kTables = MakeTables();

}  // namespace

void BuildCrc32Table()
{
    // The table is a compile-time constant; nothing to fill at run time.
}

const uint32_t* Crc32Table() { return kTables[0].data(); }

uint32_t UpdateCrc32Portable(size_t length, uint32_t crc, const uint8_t* data)
{
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        const uint8_t* p = data + i;
        const uint32_t lo = crc ^ (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                                   uint32_t(p[3]) << 24);
        crc = kTables[7][lo & 0xFFu] ^ kTables[6][(lo >> 8) & 0xFFu] ^
              kTables[5][(lo >> 16) & 0xFFu] ^ kTables[4][lo >> 24] ^ kTables[3][p[4]] ^
              kTables[2][p[5]] ^ kTables[1][p[6]] ^ kTables[0][p[7]];
    }
    for (; i < length; ++i)
        crc = (crc >> 8) ^ kTables[0][(crc ^ data[i]) & 0xFFu];
    return crc;
}

#if TESSARO_X86_KERNELS

namespace {

// Folding constants of the reflected polynomial (bit-reflected x^n mod P,
// shifted left by one): x^(512 + 32) and x^(512 - 32) fold a 128-bit lane
// over 512 bits, x^(128 + 32) and x^(128 - 32) over 128 bits, x^64 takes
// 96 bits to 64; then Barrett's reduction with P' (the reflected polynomial)
// and mu' (the reflected floor(x^64 / P)).
constexpr uint64_t kFold512Low = 0x154442bd4, kFold512High = 0x1c6e41596;
constexpr uint64_t kFold128Low = 0x1751997d0, kFold128High = 0x0ccaa009e;
constexpr uint64_t kFold64 = 0x163cd6124;
constexpr uint64_t kPolyReflected = 0x1db710641, kMuReflected = 0x1f7011641;

// a * k.low xor a.high * k.high, then xor b: one 128-bit lane folded onto
// the lane `distance` bytes after it.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Fold(__m128i a, __m128i k, __m128i b)
{
    const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
    const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(lo, hi), b);
}

__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i Load(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// The register after `length` bytes (a multiple of 16, at least 64): the
// data as a polynomial times x^32 modulo P, with the register folded into
// its first four bytes, as the table form computes it.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldCrc32(size_t length, uint32_t crc, const uint8_t* data)
{
    __m128i x1 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = Load(data + 16);
    __m128i x3 = Load(data + 32);
    __m128i x4 = Load(data + 48);
    data += 64;
    length -= 64;
    const __m128i k512 = _mm_set_epi64x(static_cast<int64_t>(kFold512High), static_cast<int64_t>(kFold512Low));
    for (; length >= 64; data += 64, length -= 64) {
        x1 = Fold(x1, k512, Load(data));
        x2 = Fold(x2, k512, Load(data + 16));
        x3 = Fold(x3, k512, Load(data + 32));
        x4 = Fold(x4, k512, Load(data + 48));
    }
    const __m128i k128 = _mm_set_epi64x(static_cast<int64_t>(kFold128High), static_cast<int64_t>(kFold128Low));
    x1 = Fold(x1, k128, x2);
    x1 = Fold(x1, k128, x3);
    x1 = Fold(x1, k128, x4);
    for (; length >= 16; data += 16, length -= 16)
        x1 = Fold(x1, k128, Load(data));

    // 128 bits to 64: the low half times x^(128 - 32) onto the high half.
    const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k128, 0x10));
    // 96 bits to 64: the low 32 bits times x^64 onto the rest.
    const __m128i k64 = _mm_set_epi64x(0, static_cast<int64_t>(kFold64));
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k64, 0x00));
    // Barrett's reduction to 32 bits.
    const __m128i poly = _mm_set_epi64x(static_cast<int64_t>(kMuReflected), static_cast<int64_t>(kPolyReflected));
    __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
    t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

}  // namespace

uint32_t UpdateCrc32Carryless(size_t length, uint32_t crc, const uint8_t* data)
{
    if (length >= 64) {
        const size_t folded = length & ~size_t{15};
        crc = FoldCrc32(folded, crc, data);
        data += folded;
        length -= folded;
    }
    return UpdateCrc32Portable(length, crc, data);
}

#endif  // TESSARO_X86_KERNELS

uint32_t UpdateCrc32(size_t length, uint32_t crc, const uint8_t* data)
{
#if TESSARO_X86_KERNELS
    using Form = uint32_t (*)(size_t, uint32_t, const uint8_t*);
    static const Form form = CpuHasCarrylessMultiply() ? UpdateCrc32Carryless : UpdateCrc32Portable;
    return form(length, crc, data);
#else
    return UpdateCrc32Portable(length, crc, data);
#endif
}
