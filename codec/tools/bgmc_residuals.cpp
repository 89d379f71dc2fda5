/*
 * Codes the residuals of a block in two passes, and counts the bits of both without writing them.
 * The sub-block parameters split a residual r into a high part m = r >> k and k low bits. Pass 1
 * sends m through the arithmetic coder as a symbol, with one symbol reserved as an escape for
 * values beyond the table. Pass 2 follows the flushed arithmetic code with the low bits or, for an
 * escape, a Rice code. Encoder, counter and decoder share one parameter setup and must agree on
 * every symbol and tail bit. Separate functions code the sub-block parameters and merge
 * neighbouring values.
 */
#include "codec/tools/bgmc_residuals.h"

#if !TESSARO_SIMPLE_PROFILE

#include <algorithm>
#include <array>
#include <mutex>
#include <vector>

#include "codec/core/cpu_features.h"
#include "codec/tools/bgmc_coder.h"
#include "codec/tools/bgmc_tables.h"

#if TESSARO_X86_KERNELS
#include <immintrin.h>
#endif

namespace {

// Rows are sx, columns delta. An entry may not exceed M of its row and column, since it must be
// one of the symbols 0..M: for sx = 0 and delta = 3, M is 127 >> 3 = 15 and the escape is 13.
const uint8_t kEscape[16][6] = {
    {74, 44, 25, 13, 7, 3},  {68, 42, 24, 13, 7, 3},  {58, 39, 23, 13, 7, 3},
    {126, 70, 37, 19, 10, 5}, {132, 70, 37, 20, 10, 5}, {124, 70, 38, 20, 10, 5},
    {120, 69, 37, 20, 11, 5}, {116, 67, 37, 20, 11, 5}, {108, 66, 36, 20, 10, 5},
    {102, 62, 36, 20, 10, 5}, {88, 58, 34, 19, 10, 5},  {162, 89, 49, 25, 13, 7},
    {156, 87, 49, 26, 14, 7}, {150, 86, 47, 26, 14, 7}, {142, 84, 47, 26, 14, 7},
    {131, 79, 46, 26, 14, 7},
};

bool ParamsInRange(const int32_t* s, const int32_t* sx, int subBlocks)
{
    // The decoder needs this before any setup: sx indexes 16-entry tables with no further check, a
    // negative s would push delta above 5, and s up to 31 keeps the shift k below 32.
    for (int j = 0; j < subBlocks; ++j)
        if (s[j] < 0 || s[j] > 31 || sx[j] < 0 || sx[j] > 15)
            return false;
    return true;
}

// Residual count of sub-block j.
inline int32_t SubBlockCount(int j, int32_t subLength, int start)
{
    // Coding begins at index start, so the first sub-block is shorter by that much: with subLength
    // 256 and start 10 it has 246 residuals. The result is 0 or negative when start reaches
    // subLength, which callers must handle.
    return j == 0 ? subLength - start : subLength;
}

// The symbol index of table sx (0..15) and stride 2^delta (0..5), built for
// all strides of a table when the table is first used.
const BgmcSymbolIndex& SymbolIndex(int sx, int delta)
{
    struct TableIndices {
        std::once_flag built;
        std::array<BgmcSymbolIndex, 6> byDelta;
    };
    static std::array<TableIndices, 16> tables;
    TableIndices& t = tables[static_cast<size_t>(sx)];
    // call_once lets several threads ask for the same table at once; after it the entries are only
    // read. A build that fails leaves last = 0, which the decoder tests before it uses the index.
    std::call_once(t.built, [&t, sx] {
        const BgmcTable table = BgmcCumulativeFrequencies(sx);
        for (unsigned d = 0; d < 6; ++d)
            BuildBgmcSymbolIndex(table.cf, table.length, d, t.byDelta[d]);
    });
    return t.byDelta[static_cast<size_t>(delta)];
}

// Wraps a 64-bit value into the signed 32-bit range (the residual width).
inline int32_t Wrap32(int64_t v)
{
    // Going through unsigned types drops the upper 32 bits, so 2^31 becomes -2^31. Encoder and
    // decoder can then add and subtract the same offsets modulo 2^32 and still get the residual
    // back.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

}  // namespace

// Derives from the block length the s value from which low bits are split off: the smallest i >= 1
// with 2^i >= blockLength gives (i - 3) / 2, limited to 0..5. A length of 4096 gives i = 12 and
// base 4; 4097 gives i = 13 and base 5.
int BgmcLowBitsBase(int32_t blockLength)
{
    int i = 1;
    // The shift is done in 64 bits and i stops at 31, so the loop ends for every int32_t length.
    while (i < 31 && (int64_t{1} << i) < blockLength)
        ++i;
    int b = (i - 3) / 2;
    if (b < 0)
        b = 0;
    return b > 5 ? 5 : b;
}

// Highest symbol at stride 1; BgmcSubBlockSetup shifts it right by delta for wider strides. All
// three limits are one less than a multiple of 32, so M stays odd for every delta up to 5.
int BgmcMaxSymbol(int sx)
{
    if (sx < 0 || sx > 15)
        return 0;
    return sx <= 2 ? 127 : (sx <= 10 ? 191 : 255);
}

int BgmcEscapeSymbol(int sx, int delta)
{
    if (sx < 0 || sx > 15 || delta < 0 || delta > 5)
        return -1;
    return kEscape[sx][delta];
}

// Below base, s only picks the stride (delta = 5 - s) and no low bits are split off. From base
// upwards delta stays at 5 - base and each further step of s adds one low bit. With base 4, s = 2
// gives k = 0 and delta = 3, while s = 6 gives k = 2 and delta = 1; for sx = 0 the latter has M =
// 63, T = 32 and escape 44.
BgmcSubBlockParams BgmcSubBlockSetup(int s, int sx, int base)
{
    BgmcSubBlockParams p;
    p.s = s;
    p.sx = sx;
    p.k = s >= base ? s - base : 0;
    p.delta = 5 - (s - p.k);
    p.M = BgmcMaxSymbol(sx) >> p.delta;
    // M is odd, so the folded values below M are exactly those of m in -(T - 1)..T - 1. The tests
    // m >= T and m <= -T in pass 2 therefore pick the same residuals as the escape symbol in pass
    // 1.
    p.T = (p.M + 1) / 2;
    p.esc = BgmcEscapeSymbol(sx, p.delta);
    return p;
}

// Folds the signed high part into u = 0, 1, 2, ... for m = 0, -1, 1, ..., then steps over the
// escape symbol. With M = 15 and escape 13, m = -7 gives u = 13 and symbol 14, m = 7 gives u = 14
// and symbol 15, and m = 8 gives u = 16, which is escaped.
int BgmcSymbolOf(int32_t r, const BgmcSubBlockParams& p)
{
    const int64_t m = static_cast<int64_t>(r) >> p.k;
    const int64_t u = m >= 0 ? 2 * m : -2 * m - 1;
    if (u < p.M)
        return static_cast<int>(u) + (u >= p.esc ? 1 : 0);
    return p.esc;
}

namespace {

// BgmcSymbolOf without branches: u is the folded high part (exact in 32
// bits, as m = r >> k lies in the 32-bit range).
inline uint32_t SymbolOf(int32_t r, unsigned k, uint32_t M, uint32_t esc)
{
    // The arithmetic shift rounds towards minus infinity, so the low k bits stay non-negative for
    // negative residuals too: r = -11 with k = 2 gives m = -3 and low bits 1.
    const int32_t m = r >> k;
    const uint32_t u = (static_cast<uint32_t>(m) << 1) ^ static_cast<uint32_t>(m >> 31);
    const uint32_t inner = u + (u >= esc ? 1u : 0u);
    // For large u the increment may wrap, but inner is then discarded because u is not below M.
    return u < M ? inner : esc;
}

#if TESSARO_X86_KERNELS
// The low and the high eight 32-bit lanes, zero-extended to 64 bits (the
// zero-masking forms keep every lane and merge with no undefined register).
__attribute__((target("avx512f"))) inline __m512i WidenLow(__m512i v)
{
    return _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 0));
}

__attribute__((target("avx512f"))) inline __m512i WidenHigh(__m512i v)
{
    return _mm512_maskz_cvtepu32_epi64(0xFF, _mm512_maskz_extracti64x4_epi64(0xF, v, 1));
}

// TailBits' loop sixteen residuals per pass (the bits summed in 64-bit
// lanes: an integer sum, the same in any order); returns how many residuals
// it took, their bits added to `sum`.
__attribute__((target("avx512f"))) int32_t TailBitsAvx512(const int32_t* r, int32_t count, unsigned k, unsigned s,
                                                          int32_t T, uint32_t tailHigh, uint32_t tailLow,
                                                          uint64_t& sum)
{
    const __mmask16 all = 0xFFFF;
    // The shift counts are known only at run time, so they go in vector registers for the shift
    // forms that take one count for all lanes.
    const __m128i kShift = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m128i qShift = _mm_cvtsi32_si128(static_cast<int>(s > 0 ? s - 1 : 0));
    const __m512i vT = _mm512_set1_epi32(T), vMinusT = _mm512_set1_epi32(-T);
    const __m512i high = _mm512_set1_epi32(static_cast<int>(tailHigh)), low = _mm512_set1_epi32(static_cast<int>(tailLow));
    const __m512i escapeExtra = _mm512_set1_epi32(static_cast<int>(1 + s)), plain = _mm512_set1_epi32(static_cast<int>(k));
    __m512i total = _mm512_setzero_si512();
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i x = _mm512_loadu_si512(r + i);
        const __m512i m = _mm512_maskz_sra_epi32(all, x, kShift);
        const __mmask16 above = _mm512_cmpge_epi32_mask(m, vT);
        const __mmask16 escaped = above | _mm512_cmple_epi32_mask(m, vMinusT);
        // Both offsets are applied by lane: x - high where m >= T, x + low elsewhere. Lanes that
        // are not escaped get a meaningless v here, and their q is zeroed before the sum.
        const __m512i v = _mm512_mask_blend_epi32(above, _mm512_add_epi32(x, low), _mm512_sub_epi32(x, high));
        const __m512i sign = _mm512_maskz_srai_epi32(all, v, 31);
        const __m512i q = s == 0 ? _mm512_xor_si512(_mm512_maskz_slli_epi32(all, v, 1), sign)
                                 : _mm512_maskz_srl_epi32(all, _mm512_xor_si512(v, sign), qShift);
        // Escaped: q + 1 + s, which may exceed 32 bits: q and 1 + s are
        // added in the 64-bit lanes.
        const __m512i escapedQ = _mm512_maskz_mov_epi32(escaped, q);
        const __m512i other = _mm512_mask_blend_epi32(escaped, plain, escapeExtra);
        // q is widened as an unsigned value, since with s = 0 the folded value can use all 32
        // bits.
        total = _mm512_add_epi64(total, _mm512_add_epi64(WidenLow(escapedQ), WidenHigh(escapedQ)));
        total = _mm512_add_epi64(total, _mm512_add_epi64(WidenLow(other), WidenHigh(other)));
    }
    alignas(64) uint64_t lanes[8];
    _mm512_store_si512(lanes, total);
    for (uint64_t lane : lanes)
        sum += lane;
    return i;
}
#endif

int32_t TailBitsWide(const int32_t* r, int32_t count, unsigned k, unsigned s, int32_t T, uint32_t tailHigh,
                     uint32_t tailLow, uint64_t& sum)
{
#if TESSARO_X86_KERNELS
    if (CpuHasAvx512())
        return TailBitsAvx512(r, count, k, s, T, tailHigh, tailLow, sum);
#endif
    (void)r, (void)count, (void)k, (void)s, (void)T, (void)tailHigh, (void)tailLow, (void)sum;
    // Zero residuals taken means that the caller's scalar loop does them all.
    return 0;
}

// Pass-2 bits of one sub-block: the Rice code of each escaped value,
// k low bits for every other residual.
uint64_t TailBits(const int32_t* r, int32_t count, const BgmcSubBlockParams& p)
{
    const unsigned k = static_cast<unsigned>(p.k);
    const unsigned s = static_cast<unsigned>(p.s);
    const int32_t T = p.T;
    // (T << k) and ((T - 1) << k) modulo 2^32, as the writer's Wrap32 takes them.
    const uint32_t tailHigh = static_cast<uint32_t>(static_cast<uint64_t>(p.T) << k);
    // T - 1, not T, because the shift rounds down: with T = 32 and k = 2, r = -125 is the first
    // negative residual to escape, and adding 31 * 4 = 124 makes it -1. On the other side r = 128
    // becomes 0, so the sign of the coded value tells the decoder which side it came from.
    const uint32_t tailLow = static_cast<uint32_t>(static_cast<uint64_t>(p.T - 1) << k);
    const unsigned qShift = s > 0 ? s - 1 : 0;
    uint64_t sum = 0;
    // Starts where the wide form stopped; both must give the same bits for a residual.
    int32_t i = TailBitsWide(r, count, k, s, T, tailHigh, tailLow, sum);
    for (; i < count; ++i) {
        const int32_t m = r[i] >> k;
        const uint32_t x = static_cast<uint32_t>(r[i]);
        const uint32_t v = m >= T ? x - tailHigh : x + tailLow;
        const uint32_t sign = static_cast<uint32_t>(static_cast<int32_t>(v) >> 31);
        // q of the Rice code word: the folded value for s = 0, else the
        // magnitude part shifted right by s - 1.
        const uint32_t q = s == 0 ? (v << 1) ^ sign : (v ^ sign) >> qShift;
        const bool escaped = m >= T || m <= -T;
        // An escape costs q unary bits, a stop bit and s further bits. With k = 2, s = 6 and T =
        // 32, r = 130 gives v = 2, q = 2 >> 5 = 0 and 7 bits, against 2 bits for a residual that
        // is not escaped.
        sum += escaped ? static_cast<uint64_t>(q) + 1u + s : k;
    }
    return sum;
}

}  // namespace

namespace {

// The pass-2 bits of a whole block.
uint64_t BlockTailBits(const BgmcResidualBlock& b)
{
    const int base = BgmcLowBitsBase(b.blockLength);
    const int32_t subLength = b.blockLength / b.subBlocks;
    uint64_t bits = 0;
    int32_t pos = b.start;
    for (int j = 0; j < b.subBlocks; ++j) {
        const int32_t count = SubBlockCount(j, subLength, b.start);
        // An empty first sub-block adds no bits and must not move pos, as in the encoder's second
        // pass.
        if (count > 0) {
            bits += TailBits(b.residuals + pos, count, BgmcSubBlockSetup(b.s[j], b.sx[j], base));
            pos += count;
        }
    }
    return bits;
}

// The bounds of every symbol 0..M of table sx at stride 2^delta, packed as
// CSymbolBounds hands them out: cf[symbol << delta] << 16 |
// cf[(symbol + 1) << delta]. Built for all strides of a table when the table
// is first used.
const uint32_t* PackedBounds(int sx, int delta)
{
    struct TableBounds {
        std::once_flag built;
        std::array<std::vector<uint32_t>, 6> byDelta;
    };
    static std::array<TableBounds, 16> tables;
    TableBounds& t = tables[static_cast<size_t>(sx)];
    std::call_once(t.built, [&t, sx] {
        const BgmcTable table = BgmcCumulativeFrequencies(sx);
        for (unsigned d = 0; d < 6; ++d) {
            const uint32_t M = static_cast<uint32_t>(BgmcMaxSymbol(sx)) >> d;
            std::vector<uint32_t>& packed = t.byDelta[d];
            packed.assign(M + 1, 0);
            // Entries whose lower bound would lie outside the table keep the 0 from assign. The
            // upper bound is at most 16384 in a table the coder accepts, so it fits the top half
            // of the word.
            for (uint32_t sym = 0; sym <= M && static_cast<int>((sym + 1) << d) < table.length; ++sym)
                packed[sym] = (static_cast<uint32_t>(table.cf[sym << d]) << 16) | table.cf[(sym + 1) << d];
        }
    });
    // The vectors are not changed after the build, so callers may keep this pointer.
    return t.byDelta[static_cast<size_t>(delta)].data();
}

// Writes the packed bounds of r[0..count-1]'s symbols to out; returns how
// many it did (all but fewer than sixteen, where the processor has AVX-512,
// else none): the symbols as SymbolOf forms them, sixteen per pass, and their
// bounds gathered from the packed table.
int PackedBoundsWide(const int32_t* r, int count, unsigned k, uint32_t M, uint32_t esc,
                     const uint32_t* packed, uint32_t* out);

// The pass-1 symbols of a block, handed out in pieces as the bounds of their
// table entries (cf[symbol << delta] << 16 | cf[(symbol + 1) << delta]).
class CSymbolBounds {
public:
    // Divides by subBlocks, so the block needs at least one. The object keeps a reference to the
    // block, which must outlive it.
    explicit CSymbolBounds(const BgmcResidualBlock& b)
        : b_(b), base_(BgmcLowBitsBase(b.blockLength)), subLength_(b.blockLength / b.subBlocks), pos_(b.start)
    {
    }

    // Writes up to `room` bounds; returns how many (0 once all are out).
    int Fill(uint32_t* out, int room)
    {
        // Fills across sub-block borders, so fewer than room bounds come back only when the block
        // is used up. The position is kept in members between calls.
        int n = 0;
        while (n < room && j_ < b_.subBlocks) {
            if (left_ == 0) {
                // started_ keeps the first pass from stepping over sub-block 0. An empty sub-block
                // leaves left_ at 0, so the loop comes straight back here and moves on to the next
                // one.
                if (started_)
                    ++j_;
                started_ = true;
                if (j_ >= b_.subBlocks)
                    break;
                p_ = BgmcSubBlockSetup(b_.s[j_], b_.sx[j_], base_);
                packed_ = PackedBounds(p_.sx, p_.delta);
                const int32_t count = SubBlockCount(j_, subLength_, b_.start);
                left_ = count > 0 ? count : 0;
                continue;
            }
            const int take = left_ < room - n ? left_ : room - n;
            const unsigned k = static_cast<unsigned>(p_.k);
            const uint32_t M = static_cast<uint32_t>(p_.M), esc = static_cast<uint32_t>(p_.esc);
            const int32_t* r = b_.residuals + pos_;
            for (int i = PackedBoundsWide(r, take, k, M, esc, packed_, out + n); i < take; ++i)
                out[n + i] = packed_[SymbolOf(r[i], k, M, esc)];
            n += take;
            pos_ += take;
            left_ -= take;
        }
        return n;
    }

private:
    const BgmcResidualBlock& b_;
    const int base_;
    const int32_t subLength_;
    int32_t pos_;
    int j_ = 0;
    bool started_ = false;
    int32_t left_ = 0;
    BgmcSubBlockParams p_;
    const uint32_t* packed_ = nullptr;
};

#if TESSARO_X86_KERNELS
__attribute__((target("avx512f"))) int PackedBoundsAvx512(const int32_t* r, int count, unsigned k, uint32_t M,
                                                          uint32_t esc, const uint32_t* packed, uint32_t* out)
{
    const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(k));
    const __m512i vM = _mm512_set1_epi32(static_cast<int>(M)), vEsc = _mm512_set1_epi32(static_cast<int>(esc));
    const __m512i one = _mm512_set1_epi32(1);
    // (The zero-masking forms throughout: all lanes are kept, and no lane
    // merges with an undefined register.)
    const __mmask16 all = 0xFFFF;
    const __m512i zero = _mm512_setzero_si512();
    int i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m512i m = _mm512_maskz_sra_epi32(all, _mm512_loadu_si512(r + i), shift);
        const __m512i u = _mm512_xor_si512(_mm512_maskz_slli_epi32(all, m, 1), _mm512_maskz_srai_epi32(all, m, 31));
        // The comparisons are unsigned because u can exceed 2^31 for large residuals when k = 0; a
        // signed test would take such values for small ones.
        const __m512i inner = _mm512_mask_add_epi32(u, _mm512_cmpge_epu32_mask(u, vEsc), u, one);
        const __m512i sym = _mm512_mask_blend_epi32(_mm512_cmplt_epu32_mask(u, vM), vEsc, inner);
        // Every lane of sym is at most M, either a stepped value below or at M or the escape, so
        // the gather stays inside the M + 1 packed entries.
        _mm512_storeu_si512(out + i, _mm512_mask_i32gather_epi32(zero, all, sym, packed, 4));
    }
    return i;
}
#endif

int PackedBoundsWide(const int32_t* r, int count, unsigned k, uint32_t M, uint32_t esc,
                     const uint32_t* packed, uint32_t* out)
{
#if TESSARO_X86_KERNELS
    if (CpuHasAvx512())
        return PackedBoundsAvx512(r, count, k, M, esc, packed, out);
#endif
    (void)r, (void)count, (void)k, (void)M, (void)esc, (void)packed, (void)out;
    return 0;
}

// Steps L coders side by side over n symbols each; their interval chains are
// independent, so the processor overlaps them.
template <int L>
inline __attribute__((always_inline)) void StepBody(CBgmcBitCounter* const* coders, const uint32_t* const* bounds,
                                                    int n)
{
    // Works on local copies, so the coder states need not be stored through the pointers at each
    // step. The lanes must name different coders: with a repeated one, the last copy written back
    // would replace the other's steps.
    CBgmcBitCounter c[L];
    for (int l = 0; l < L; ++l)
        c[l] = *coders[l];
    for (int i = 0; i < n; ++i) {
#pragma GCC unroll 4
        for (int l = 0; l < L; ++l)
            c[l].Step(bounds[l][i] >> 16, bounds[l][i] & 0xFFFFu);
    }
    for (int l = 0; l < L; ++l)
        *coders[l] = c[l];
}

template <int L>
void StepSideBySide(CBgmcBitCounter* const* coders, const uint32_t* const* bounds, int n)
{
    StepBody<L>(coders, bounds, n);
}

#if TESSARO_X86_KERNELS
// The same steps built for BMI1, BMI2 and LZCNT: the shifts by a register
// count and the leading-zero counts of every step one instruction each.
template <int L>
__attribute__((target("bmi,bmi2,lzcnt"))) void StepSideBySideBitManipulation(CBgmcBitCounter* const* coders,
                                                                              const uint32_t* const* bounds, int n)
{
    // StepBody is always inlined, so its code is built here with this function's target
    // instructions. Call this only after the processor check in StepLanes.
    StepBody<L>(coders, bounds, n);
}
#endif

// StepSideBySide of 1..4 coders, in the form this processor runs best.
void StepLanes(int lanes, CBgmcBitCounter* const* coders, const uint32_t* const* bounds, int n)
{
#if TESSARO_X86_KERNELS
    if (CpuHasBitManipulation()) {
        switch (lanes) {
            case 4: StepSideBySideBitManipulation<4>(coders, bounds, n); return;
            case 3: StepSideBySideBitManipulation<3>(coders, bounds, n); return;
            case 2: StepSideBySideBitManipulation<2>(coders, bounds, n); return;
            default: StepSideBySideBitManipulation<1>(coders, bounds, n); return;
        }
    }
#endif
    switch (lanes) {
        case 4: StepSideBySide<4>(coders, bounds, n); return;
        case 3: StepSideBySide<3>(coders, bounds, n); return;
        case 2: StepSideBySide<2>(coders, bounds, n); return;
        default: StepSideBySide<1>(coders, bounds, n); return;
    }
}

// StepLanes has cases for up to four lanes, and its default steps just one; a larger value here
// needs more cases there.
constexpr int kLanes = 4;
constexpr int kPiece = 256;

// Pass 1 of up to kLanes blocks, each with at least one sub-block.
void CountSymbolsSideBySide(const BgmcResidualBlock* blocks, int count, CBgmcBitCounter* coders)
{
    std::vector<CSymbolBounds> sources;
    sources.reserve(static_cast<size_t>(count));
    for (int l = 0; l < count; ++l)
        sources.emplace_back(blocks[l]);
    uint32_t buffer[kLanes][kPiece];
    int have[kLanes] = {}, at[kLanes] = {};
    bool done[kLanes] = {};
    for (;;) {
        CBgmcBitCounter* live[kLanes];
        const uint32_t* from[kLanes];
        int lanes = 0;
        // Each round steps all live lanes by the shortest remaining piece. With blocks of 300 and
        // 100 symbols, the rounds are 100 for both, then 156 and 44 for the first alone.
        int common = kPiece;
        for (int l = 0; l < count; ++l) {
            if (done[l])
                continue;
            // A lane refills only when its piece is used up, and leaves the set when Fill returns
            // 0. Each live lane thus has at least one symbol, so common is positive and the loop
            // advances.
            if (at[l] == have[l]) {
                have[l] = sources[static_cast<size_t>(l)].Fill(buffer[l], kPiece);
                at[l] = 0;
                if (have[l] == 0) {
                    done[l] = true;
                    continue;
                }
            }
            live[lanes] = &coders[l];
            from[lanes] = buffer[l] + at[l];
            common = std::min(common, have[l] - at[l]);
            ++lanes;
        }
        if (lanes == 0)
            break;
        StepLanes(lanes, live, from, common);
        for (int l = 0; l < count; ++l)
            if (!done[l])
                at[l] += common;
    }
}

}  // namespace

// Returns the number of bits written. s and sx must lie in the ranges that ParamsInRange tests,
// because they reach table lookups here without a check.
int64_t BgmcEncodeResiduals(const int32_t* residuals, int start, const int32_t* s,
                            const int32_t* sx, int32_t blockLength, int subBlocks,
                            CBitWriter& writer)
{
    const uint64_t before = writer.BitPosition();
    CBgmcEncoder coder;
    coder.Start(writer);
    if (subBlocks < 1) {
        // Without symbols the code is just the two bits of the flush, 0 then 1; the batch
        // counter's fixed 2 must match this.
        coder.Flush();
        return static_cast<int64_t>(writer.BitPosition() - before);
    }
    // Pass 1: the symbols of every sub-block through the arithmetic coder.
    const BgmcResidualBlock block{residuals, start, s, sx, blockLength, subBlocks};
    CSymbolBounds symbols(block);
    uint32_t bounds[kPiece];
    for (int n; (n = symbols.Fill(bounds, kPiece)) > 0;)
        for (int i = 0; i < n; ++i)
            coder.EncodeBounds(bounds[i] >> 16, bounds[i] & 0xFFFFu);
    // The coder holds back up to 31 decided bits, so it must be flushed before pass 2 writes to
    // the same writer; otherwise the tail bits would land in front of the end of the arithmetic
    // code.
    coder.Flush();

    // Pass 2: escaped values as Rice codes, otherwise the k low bits.
    const int base = BgmcLowBitsBase(blockLength);
    const int32_t subLength = blockLength / subBlocks;
    int32_t pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const int64_t tailHigh = static_cast<int64_t>(p.T) << p.k;
        const int64_t tailLow = static_cast<int64_t>(p.T - 1) << p.k;
        // k = 0 is handled apart because a shift by 32 is undefined for a 32-bit value.
        const uint32_t lowMask = p.k > 0 ? (0xFFFFFFFFu >> (32 - p.k)) : 0u;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t r = residuals[pos + i];
            const int64_t m = static_cast<int64_t>(r) >> p.k;
            // The tests and offsets must match TailBits, or the count would differ from what is
            // written.
            if (m >= p.T)
                writer.WriteRice(Wrap32(r - tailHigh), static_cast<unsigned>(p.s));
            else if (m <= -p.T)
                writer.WriteRice(Wrap32(r + tailLow), static_cast<unsigned>(p.s));
            else if (p.k > 0)
                writer.WriteBits(static_cast<uint32_t>(r) & lowMask, static_cast<unsigned>(p.k));
        }
        pos += count > 0 ? count : 0;
    }
    return static_cast<int64_t>(writer.BitPosition() - before);
}

int64_t BgmcCountResiduals(const int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                           int32_t blockLength, int subBlocks)
{
    const BgmcResidualBlock block{residuals, start, s, sx, blockLength, subBlocks};
    int64_t bits = 0;
    BgmcCountResidualsBatch(&block, 1, &bits);
    return bits;
}

// Takes the blocks in groups of up to kLanes and writes one total per block, in the order of the
// input.
void BgmcCountResidualsBatch(const BgmcResidualBlock* blocks, int count, int64_t* bits)
{
    for (int first = 0; first < count; first += kLanes) {
        // The blocks of this group that have sub-blocks (the others are
        // started and flushed only: 2 bits).
        BgmcResidualBlock group[kLanes];
        // Blocks without sub-blocks are left out of the group, so this maps a lane back to its
        // place in bits.
        int index[kLanes];
        int n = 0;
        for (int l = first; l < count && l < first + kLanes; ++l) {
            if (blocks[l].subBlocks < 1) {
                bits[l] = 2;
                continue;
            }
            group[n] = blocks[l];
            index[n++] = l;
        }
        CBgmcBitCounter coders[kLanes];
        CountSymbolsSideBySide(group, n, coders);
        // Bits() already includes the two flush bits, so only the pass-2 bits are added.
        for (int l = 0; l < n; ++l)
            bits[index[l]] = static_cast<int64_t>(coders[l].Bits() + BlockTailBits(group[l]));
    }
}

// Returns the number of bits read, or -1 for bad parameters or a stream that cannot be decoded.
// After -1 the residual array may hold zeros, symbols or partly restored values, so it must not be
// used.
int64_t BgmcDecodeResiduals(int32_t* residuals, int start, const int32_t* s, const int32_t* sx,
                            int32_t blockLength, int subBlocks, CBitReader& reader)
{
    const uint64_t before = reader.BitPosition();
    if (blockLength < 0 || start < 0 || start > blockLength)
        return -1;
    // Positions that no sub-block covers stay 0: all of them when there are no sub-blocks, or the
    // last few when blockLength is not a multiple of subBlocks.
    for (int32_t i = start; i < blockLength; ++i)
        residuals[i] = 0;
    CBgmcDecoder coder;
    coder.Start(reader);
    if (subBlocks < 1) {
        if (!coder.Finish() || reader.Overrun())
            return -1;
        return static_cast<int64_t>(reader.BitPosition() - before);
    }
    if (!ParamsInRange(s, sx, subBlocks))
        return -1;
    const int base = BgmcLowBitsBase(blockLength);
    const int32_t subLength = blockLength / subBlocks;
    // Otherwise the first sub-block would have a negative count.
    if (subLength < start)
        return -1;

    // Pass 1: symbols, kept in the residual array until pass 2.
    int32_t pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const unsigned delta = static_cast<unsigned>(p.delta);
        const BgmcSymbolIndex& index = SymbolIndex(p.sx, p.delta);
        // The indexed run decodes up to symbol (last >> delta) - 1, so it can replace the single
        // calls only if that equals M. With last = 128 and delta = 3 both are 15. An index that
        // could not be built has last = 0 and takes the slower branch.
        if (index.last > 0 && p.M == (index.last >> delta) - 1) {
            if (!coder.DecodeSymbols(residuals + pos, count, index))
                return -1;
        } else {
            const BgmcTable table = BgmcCumulativeFrequencies(p.sx);
            for (int32_t i = 0; i < count; ++i) {
                const int y = coder.DecodeSymbol(table.cf, table.length, delta, p.M);
                if (y < 0)
                    return -1;
                residuals[pos + i] = y;
            }
        }
        pos += count;
    }
    // Must come between the passes: until now the reader has stayed at the start of the arithmetic
    // code, and this moves it to the first tail bit.
    if (!coder.Finish())
        return -1;

    // Pass 2: escapes and low bits.
    pos = start;
    for (int j = 0; j < subBlocks; ++j) {
        const BgmcSubBlockParams p = BgmcSubBlockSetup(s[j], sx[j], base);
        const int32_t count = SubBlockCount(j, subLength, start);
        const int64_t tailHigh = static_cast<int64_t>(p.T) << p.k;
        const int64_t tailLow = static_cast<int64_t>(p.T - 1) << p.k;
        const unsigned k = static_cast<unsigned>(p.k);
        for (int32_t i = 0; i < count; ++i) {
            const int y = residuals[pos + i];
            if (y == p.esc) {
                const int64_t x = reader.ReadRice(static_cast<unsigned>(p.s));
                // Undoes the encoder's offsets by the sign of x: with T = 32 and k = 2, 0 becomes
                // 128 and -1 becomes -125.
                residuals[pos + i] = Wrap32(x >= 0 ? x + tailHigh : x - tailLow);
            } else {
                // u = 2m for m >= 0, -2m - 1 below; the low k bits follow.
                const uint32_t u = static_cast<uint32_t>(y > p.esc ? y - 1 : y);
                // An odd u flips all bits of u >> 1: u = 5 gives 2 with its bits inverted, which
                // is -3. With k = 2 and low bits 1 the next line restores -3 * 4 + 1 = -11.
                const uint32_t m = (u >> 1) ^ (0u - (u & 1u));
                residuals[pos + i] = static_cast<int32_t>((static_cast<uint64_t>(m) << k) + reader.ReadBits(k));
            }
        }
        pos += count;
    }
    // Pass 2 does not test each read, so data that ends too early is caught here.
    if (reader.Overrun())
        return -1;
    return static_cast<int64_t>(reader.BitPosition() - before);
}

namespace {

// One template serves the writer and the counter, so both see the same calls. s and sx are packed
// as s * 16 + sx, the first value in full and the later ones as differences: (6, 3) and (6, 5)
// give 99, then 2.
template <class Sink>
void WriteSubBlockParams(Sink& writer, const int32_t* s, const int32_t* sx, int subBlocks, bool highResolution)
{
    // Two bits hold the base-2 logarithm of the count, the form that the reader expects when
    // sbPart is true. A count other than 1, 2, 4 or 8 would be read back as the next lower power
    // of two.
    const uint32_t code = subBlocks >= 8 ? 3u : (subBlocks >= 4 ? 2u : (subBlocks >= 2 ? 1u : 0u));
    writer.WriteBits(code, 2);
    int32_t prev = s[0] * 16 + sx[0];
    writer.WriteBits(static_cast<uint32_t>(prev), highResolution ? 9u : 8u);
    for (int i = 1; i < subBlocks; ++i) {
        const int32_t c = s[i] * 16 + sx[i];
        writer.WriteRice(c - prev, 2);
        prev = c;
    }
}

}  // namespace

void BgmcWriteSubBlockParams(CBitWriter& writer, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution)
{
    WriteSubBlockParams(writer, s, sx, subBlocks, highResolution);
}

void BgmcWriteSubBlockParams(CBitCounter& counter, const int32_t* s, const int32_t* sx,
                             int subBlocks, bool highResolution)
{
    WriteSubBlockParams(counter, s, sx, subBlocks, highResolution);
}

// Returns the number of sub-blocks, or -1 if a packed value leaves 0..511, that is s above 31 or a
// negative value. s and sx need room for 8 entries, and those before a bad value are already
// written.
int BgmcReadSubBlockParams(CBitReader& reader, bool sbPart, bool highResolution, int32_t* s,
                           int32_t* sx)
{
    int count;
    if (sbPart)
        count = 1 << reader.ReadBits(2);
    else
        count = reader.ReadBits(1) ? 4 : 1;
    // Kept in 64 bits so that adding a large difference from a damaged stream cannot overflow
    // before the range test.
    int64_t c = reader.ReadBits(highResolution ? 9u : 8u);
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            c += reader.ReadRice(2);
        if (c < 0 || c > 511)
            return -1;
        s[i] = static_cast<int32_t>(c >> 4);
        sx[i] = static_cast<int32_t>(c & 15);
    }
    return count;
}

// Halves the list while neighbouring pairs are close, and returns the new count. count should be a
// power of two, since an odd last value would be dropped.
int BgmcMergeSubBlocks(int32_t* c, int count)
{
    while (count > 1) {
        int64_t d = 0;
        for (int j = 0; j < count / 2; ++j) {
            const int64_t diff = static_cast<int64_t>(c[2 * j]) - c[2 * j + 1];
            d += diff < 0 ? -diff : diff;
        }
        // The limit for the summed differences is 9 for eight values, 3 for four and 0 for two, so
        // the last pair merges only if equal. {10, 11, 12, 12} has the sum 1 and becomes {11, 12},
        // which then stays as two.
        if (d > 3 * (count / 2) - 3)
            break;
        // Works in place because c[j] is written only after the pair at 2j has been read, and
        // later pairs lie further on. Halves round up for non-negative values.
        for (int j = 0; j < count / 2; ++j)
            c[j] = static_cast<int32_t>((static_cast<int64_t>(c[2 * j]) + c[2 * j + 1] + 1) / 2);
        count /= 2;
    }
    return count;
}

#endif  // !TESSARO_SIMPLE_PROFILE
