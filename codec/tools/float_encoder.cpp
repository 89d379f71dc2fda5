// Encoder side of CFloat: factor selection, shift, integer parts,
// differences and the difference data of a frame.
#include <algorithm>
#include <array>
#include <bit>

#include "codec/core/bit_writer.h"
#include "codec/tools/float_coder.h"
#include "codec/tools/float_factor.h"
#include "codec/tools/float_sample.h"

namespace {

inline float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t AsBits(float f) { return std::bit_cast<uint32_t>(f); }
// Unbiased exponent: 3.0 (0x40400000) gives 1. The sign bit is masked off, so -4.0 gives 2.
inline int Exponent(uint32_t bits) { return static_cast<int>((bits >> 23) & 0xFF) - 127; }
// Adds the implicit leading one, which is correct for normal floats only; callers test for those
// first.
inline uint32_t Mantissa24(uint32_t bits) { return (bits & 0x7FFFFFu) | 0x800000u; }
inline bool IsFactor(float a) { return a != 0.0f && a != 1.0f; }
// Number of bits needed for v: 5 gives 3 and 0 gives 0.
inline int BitLength(uint64_t v) { return 64 - std::countl_zero(v); }

// Range of a 24-bit signed integer part. It is asymmetric, which the shift rule takes into account
// for negative samples.
constexpr int64_t kIntMin = -(int64_t{1} << 23);
constexpr int64_t kIntMax = (int64_t{1} << 23) - 1;

// Normal float `bits` times 2^scale, truncated toward zero (floor for
// positive, ceil for negative values); `kOutOfRange` when it is far outside
// the 24-bit range.
constexpr int64_t kOutOfRange = int64_t{1} << 40;
int64_t ScaleTruncate(uint32_t bits, int scale)
{
    const int64_t m = Mantissa24(bits);
    // The value is m * 2^(exponent - 23), so scaling only changes the shift count. For 3.0 and
    // scale 0 the count is -22, and 0xC00000 >> 22 gives 3.
    const int sh = Exponent(bits) - 23 + scale;
    int64_t mag;
    if (sh >= 0)
        mag = sh > 8 ? kOutOfRange : m << sh;
    else
        mag = sh <= -32 ? 0 : m >> -sh;
    // Shifting the magnitude and adding the sign afterwards is what makes negative values truncate
    // toward zero too.
    return (bits >> 31) ? -mag : mag;
}

// y * 2^scale as a float pattern (|y| < 2^24, so exact).
uint32_t IntegerTimesPower(int64_t y, int scale)
{
    if (y == 0)
        return 0;
    const uint64_t mag = static_cast<uint64_t>(y < 0 ? -y : y);
    const int bits = BitLength(mag);
    FloatParts p;
    p.sign = y < 0 ? 1 : 0;
    p.exponent = bits - 1 + scale;
    // Moves the top bit of the magnitude to bit 23, as FloatParts needs for a normal value. y = 3
    // has 2 bits, so it becomes 0xC00000 with exponent 1 + scale.
    p.mantissa = static_cast<uint32_t>(bits <= 24 ? mag << (24 - bits) : mag >> (bits - 24));
    // Exponents that no normal float can hold become a signed infinity or a signed zero here,
    // before the parts are composed.
    if (p.exponent > 127)
        return (p.sign << 31) | 0x7F800000u;
    if (p.exponent < -126)
        return p.sign << 31;
    uint32_t out = 0;
    ComposeFloat(p, &out);
    return out;
}

// Outcome of the shift rule for one channel. IntegerParts gives up a factor when dropped is 0.
struct ShiftResult {
    int shift = 0;
    int dropped = 0;  // low bit positions dropped by the rule
};

// The shift rule: t0 is the largest exponent of the quotients (raised
// without a factor so that every sample fits 24 signed bits), then raised for
// every low bit weight that no sample uses (and every further one used by
// fewer than N/16 samples). The weights t0-23 .. t0 are counted on the
// mantissas aligned to t0 (`aligned`, N entries of scratch).
ShiftResult ShiftRule(const uint32_t* x, const uint32_t* q, int N, int intResolution, bool factor,
                      bool forcedShift, int forcedExponent, int prevShiftByte, uint32_t* aligned)
{
    int t0 = 0;
    bool any = false;
    for (int i = 0; i < N; ++i) {
        const uint32_t qi = factor ? q[i] : x[i];
        if (!IsNormalFloat(x[i]) || !IsNormalFloat(qi))
            continue;
        const int e = Exponent(qi);
        t0 = any ? std::max(t0, e) : e;
        any = true;
        if (!factor) {
            // x * 2^(R-1-t0) outside -2^23 .. 2^23-1?
            // x = m * 2^(ex-23), so x * 2^(R-1-t0) = m * 2^k with k below.
            const int k = Exponent(x[i]) + intResolution - 24 - t0;
            // Positive values must stay below 2^23, while a negative one may equal -2^23. With R =
            // 24 and t0 equal to the exponent, k is 0: 0.75 is outside and raises t0 from -1 to 0,
            // but -1.0 still fits with t0 = 0.
            const bool outside =
                k > 0 || (k == 0 && (!(x[i] >> 31) || Mantissa24(x[i]) > 0x800000u));
            if (outside && t0 < 127)
                t0 += 1;
        }
    }
    ShiftResult r;
    // A channel without any normal sample keeps shift 0, and IntegerParts then gives each of its
    // samples y = 0.
    if (!any)
        return r;
    if (forcedShift) {
        // The forced exponent counts only while t0 is below 1 and not above it: with forced
        // exponent 2, t0 = -1 gives 2 but t0 = 3 stays 3. dropped remains 0 on this path, so a
        // factor is not kept.
        r.shift = (t0 < 1 && t0 <= forcedExponent) ? forcedExponent : t0;
        r.shift = std::clamp(r.shift, -127, 127);
        return r;
    }
    // Bit p of aligned[i] is the sample's mantissa bit of weight t0 - 23 + p
    // (only its R lowest mantissa bits count).
    const int lowBits = std::min(intResolution, 24);
    const uint32_t lowMask = lowBits >= 24 ? 0xFFFFFFu : (1u << lowBits) - 1;
    uint32_t used = 0;
    for (int i = 0; i < N; ++i) {
        const uint32_t qi = factor ? q[i] : x[i];
        uint32_t a = 0;
        if (IsNormalFloat(x[i]) && IsNormalFloat(qi)) {
            const int down = t0 - Exponent(qi);
            // Shifting by the exponent distance lines up equal bit weights across samples. From a
            // distance of 24 on, nothing of the mantissa is left.
            a = down >= 24 ? 0 : (Mantissa24(qi) & lowMask) >> down;
        }
        aligned[i] = a;
        used |= a;
    }
    const int rare = N / 16;
    int p = 0;
    // Passes the positions that no sample uses. A lone 3.0 with t0 raised to 2 is aligned to
    // 0x600000, so 21 positions go, the shift becomes 23 and y becomes 3.
    while (p < lowBits && !((used >> p) & 1))
        ++p;
    for (; p < lowBits; ++p) {
        int count = 0;
        // Bits given up here are cut from y and come back through the difference. For N = 2048 a
        // position used by 127 samples is dropped and one used by 128 ends the loop; below 16
        // samples the limit is 0 and the loop ends at once.
        for (int i = 0; i < N; ++i)
            count += static_cast<int>((aligned[i] >> p) & 1);
        if (count >= rare)
            break;
    }
    r.dropped = p;
    r.shift = std::clamp(t0 + p, -127, 127);
    if (!factor) {
        const int prev = prevShiftByte - 127;
        // Keeps the previous shift when it is 1 to 4 above the new one, so that the shift byte
        // need not be sent again. A new shift of 3 stays at a previous 7, but not at 8.
        if (r.shift < prev && prev < r.shift + 5)
            r.shift = prev;
    }
    return r;
}

}  // namespace

void CFloat::PrepareFrame(int32_t* const* intOut, int N, bool randomAccess, int acfMode,
                          float acfGain, bool mlz)
{
    if (!ValidN(N))
        return;
    if (acfMode < 0 || acfMode > 3)
        acfMode = 0;
    // The reset comes before the channel loop because the factor choice and the shift rule both
    // look at the previous frame's values.
    if (randomAccess) {
        ResetForRandomAccess();
        std::fill(acfState_.begin(), acfState_.end(), 0);
    }
    for (int c = 0; c < channels_; ++c) {
        SelectFactor(c, N, acfMode, acfGain, mlz);
        IntegerParts(c, intOut[c], N, acfMode, acfGain);
    }
}

// Tries the candidates (normalised into [1, 2)) for an exact factor, then the
// other channels' previous factors, then, with MLZ, the cheapest approximate
// one. True when a factor was chosen (its quotients are in ScaledSamples).
bool CFloat::SearchFactor(int c, int N, const float* candidates, int count, int acfMode, bool mlz)
{
    const size_t ch = static_cast<size_t>(c);
    const uint32_t* x = floatPtr_[ch];
    uint32_t* q = scaledPtr_[ch];
    for (int i = 0; i < count; ++i) {
        // A candidate of exactly 1.0 stands for no factor, so it needs no test.
        if (candidates[i] == 1.0f)
            continue;
        const float a = NormaliseFactor(candidates[i]);
        if (IsFactor(a) && TestFactor(x, N, a, q)) {
            acf_[ch] = a;
            return true;
        }
    }
    for (int k = 0; k < channels_; ++k) {
        // prevAcf_ changes only when the differences are written, so every channel sees the
        // factors of earlier frames here, whatever the channel order.
        const float p = prevAcf_[static_cast<size_t>(k)];
        if (k != c && IsFactor(p) && TestFactor(x, N, p, q)) {
            acf_[ch] = p;
            return true;
        }
    }
    if (!mlz)
        return false;
    float best = 0.0f;
    int64_t bestCost = 0;
    int costed = 0;
    float seen[4];
    for (int i = 0; i < count; ++i) {
        const float a = NormaliseFactor(candidates[i]);
        // Skipping candidates that normalise to the same factor saves a costing pass. The callers
        // pass 1 or 4 candidates, which fits the four entries of `seen`.
        if (!IsFactor(a) || std::find(seen, seen + costed, a) != seen + costed)
            continue;
        const int64_t cost = CostFactor(x, N, a, q);
        seen[costed++] = a;
        if (costed == 1 || cost < bestCost) {
            best = a;
            bestCost = cost;
        }
    }
    // An approximate factor must cost less than this limit. For N = 2048 that is 409 for a given
    // factor and 85 for a found one.
    const int64_t limit = acfMode == 3 ? N / 5 : N / 24;
    if (costed == 0 || bestCost >= limit)
        return false;
    // The quotients in q belong to the last candidate costed, so the winner is run again. With a
    // single candidate they are already the right ones.
    if (costed > 1)
        CostFactor(x, N, best, q);
    acf_[ch] = best;
    // Marks the factor as approximate rather than exact.
    acfState_[ch] = 1;
    return true;
}

void CFloat::SelectFactor(int c, int N, int acfMode, float acfGain, bool mlz)
{
    const size_t ch = static_cast<size_t>(c);
    const uint32_t* x = floatPtr_[ch];
    uint32_t* q = scaledPtr_[ch];
    acf_[ch] = 0.0f;
    acfState_[ch] = 0;
    bool chosen = false;
    if (acfMode == 3) {
        // A given factor that normalises to 1.0 passes at once: no factor.
        const float given = NormaliseFactor(acfGain);
        if (!IsFactor(given)) {
            chosen = false;
        } else if (TestFactor(x, N, given, q)) {
            acf_[ch] = given;
            chosen = true;
        } else {
            // The given factor failed the exact test. The search still tries the other channels'
            // previous factors and, with mlz, accepts the given one as an approximation.
            chosen = SearchFactor(c, N, &given, 1, acfMode, mlz);
        }
    } else if (acfMode == 1 || acfMode == 2) {
        const float p = prevAcf_[ch];
        // The previous factor becomes 1.0 when a channel that had a factor stops using it. Modes 1
        // and 2 then neither test nor search until a random-access frame sets it back to 0.
        if (p == 1.0f) {
            chosen = false;
        } else if (p != 0.0f) {
            if (TestFactor(x, N, p, q)) {
                acf_[ch] = p;
                chosen = true;
            } else if (mlz && CostFactor(x, N, p, q) < N / 24) {
                acf_[ch] = p;
                acfState_[ch] = 1;
                chosen = true;
            }
        }
        // Mode 1 pauses the search on a channel that keeps finding nothing. The counter runs from
        // 0 to 20 and wraps, so 4 frames out of 21 are searched and 17 are skipped; mode 2
        // searches each time.
        if (!chosen && p != 1.0f && !(p == 0.0f && acfMode == 1 && noAcfFrames_[ch] > 3)) {
            float candidates[4];
            FindFactorCandidates(x, N, candidates);
            chosen = SearchFactor(c, N, candidates, 4, acfMode, mlz);
        }
    }
    if (chosen && acfState_[ch] && !mlz)
        chosen = false;
    if (!chosen) {
        acf_[ch] = 0.0f;
        acfState_[ch] = 0;
        // Without a factor the quotients are the samples themselves, which also replaces what
        // failed trials left in q.
        std::copy(x, x + N, q);
    }
}

void CFloat::IntegerParts(int c, int32_t* y, int N, int acfMode, float acfGain)
{
    const size_t ch = static_cast<size_t>(c);
    const uint32_t* x = floatPtr_[ch];
    const uint32_t* q = scaledPtr_[ch];
    const int R = intResolution_;
    // In mode 3 a gain that is zero or negative is not used as a factor to divide by: its exponent
    // asks for a shift instead, so -4.0 asks for shift 2.
    const bool forced = acfMode == 3 && acfGain <= 0.0f;
    const int forcedExponent = Exponent(AsBits(acfGain));
    bool factor = IsFactor(acf_[ch]);
    int shift = 0;

    if (factor) {
        const ShiftResult sr =
            ShiftRule(x, q, N, R, true, forced, forcedExponent, prevShiftByte_[ch],
                      shiftScratch_.data());
        // A factor is worth keeping only if the quotients leave low bits free. If no position was
        // dropped, the channel falls back to the plain path below.
        factor = sr.dropped > 0;
        shift = sr.shift;
    }
    if (factor) {
        const FloatParts a = DecomposeFloat(AsBits(acf_[ch]));
        // y is the quotient times 2^scale. With R = 24 and shift 23 the scale is 0 and y is the
        // quotient's integer value.
        const int scale = R - shift - 1;  // u = 2^scale
        int64_t cost = 0;
        const int64_t n = N;
        for (int i = 0; i < N && factor; ++i) {
            if (q[i] == 0) {
                y[i] = 0;
                continue;
            }
            int64_t v = ScaleTruncate(q[i], scale);
            const float fx = AsFloat(x[i]);
            auto product = [&](int64_t yy) { return MultiplyByFactor(IntegerTimesPower(yy, -scale), a); };
            // Move y until G = (y / u) * A is the closest value not beyond x.
            constexpr int kMaxMoves = 64;
            // The truncated quotient may miss the best y by a few steps. The first loop moves away
            // from zero until G reaches x, the second steps back while G is beyond it. Negative
            // samples mirror this, and each loop is capped so a sample takes at most 128 moves.
            if (fx > 0) {
                for (int k = 0; k < kMaxMoves && v < kIntMax && AsFloat(product(v)) < fx; ++k)
                    ++v;
                for (int k = 0; k < kMaxMoves && v > 0 && AsFloat(product(v)) > fx; ++k)
                    --v;
            } else {
                for (int k = 0; k < kMaxMoves && v > kIntMin && AsFloat(product(v)) > fx; ++k)
                    --v;
                for (int k = 0; k < kMaxMoves && v < 0 && AsFloat(product(v)) < fx; ++k)
                    ++v;
            }
            // Starts at the value that means no usable difference; it is replaced only when y is
            // nonzero, in range and gives a normal G not beyond x.
            uint64_t d = uint64_t{1} << 23;
            const uint32_t g = v == 0 ? 0 : product(v);
            const bool within = fx > 0 ? AsFloat(g) <= fx : AsFloat(g) >= fx;
            if (v != 0 && v >= kIntMin && v <= kIntMax && within && IsNormalFloat(g)) {
                const int sh = Exponent(x[i]) - Exponent(g);
                // Brings G's mantissa to the exponent of x before subtracting, so d counts units
                // of the last mantissa bit of x.
                const uint64_t mg = sh >= 32 ? 0 : (Mantissa24(g) >> sh);
                d = Mantissa24(x[i]) - mg;
            }
            if (d >= (uint64_t{1} << 23)) {
                // The cost is an estimate in bits: 32 for a raw float, else half the length of the
                // difference, so d = 5 adds 1.
                cost += 32;
                y[i] = 0;
            } else {
                cost += BitLength(d) / 2;
                y[i] = static_cast<int32_t>(v);
            }
            // Gives up the factor when the estimate passes 24 bits per sample so far or 3 bits per
            // sample of the whole frame. A raw first sample already costs 32 against 24 and ends
            // the attempt.
            if (cost > 24 * static_cast<int64_t>(i + 1) || cost > 3 * n)
                factor = false;
        }
        if (factor)
            noAcfFrames_[ch] = 0;
    }
    // Also reached after an abandoned factor attempt, so everything is computed afresh from x and
    // the y values written so far are replaced.
    if (!factor) {
        acf_[ch] = 0.0f;
        acfState_[ch] = 0;
        noAcfFrames_[ch] += 1;
        if (noAcfFrames_[ch] > 20)
            noAcfFrames_[ch] = 0;
        const ShiftResult sr =
            ShiftRule(x, x, N, R, false, forced, forcedExponent, prevShiftByte_[ch],
                      shiftScratch_.data());
        shift = sr.shift;
        const int scale = R - shift - 1;
        for (int i = 0; i < N; ++i) {
            int64_t v = IsNormalFloat(x[i]) ? ScaleTruncate(x[i], scale) : 0;
            // A sample that does not fit 24 signed bits gets y = 0 and travels as a raw float.
            if (v < kIntMin || v > kIntMax)
                v = 0;
            y[i] = static_cast<int32_t>(v);
        }
    }
    // The shift was clamped to -127 .. 127, so the byte lies in 0 .. 254.
    shiftByte_[ch] = shift + 127;
}

bool CFloat::ComputeDifferences(int32_t* const* intParts, int N)
{
    if (!ValidN(N))
        return false;
    const int R = intResolution_;
    for (int c = 0; c < channels_; ++c) {
        const size_t ch = static_cast<size_t>(c);
        const uint32_t* x = floatPtr_[ch];
        int32_t* y = intParts[c];
        int32_t* yStore = intPtr_[ch];
        uint32_t* word = diffPtr_[ch];
        const bool factor = IsFactor(acf_[ch]);
        const FloatParts a = DecomposeFloat(AsBits(acf_[ch]));
        const int s = shiftByte_[ch] - 127;
        uint32_t widest = 0;
        for (int i = 0; i < N; ++i) {
            bool ok = false;
            uint32_t d = 0;
            if (y[i] != 0 && IsNormalFloat(x[i])) {
                const FloatParts cp = IntegerPartToFloat(y[i], R);
                const FloatParts g = factor ? MultiplyFloatParts(cp, a) : cp;
                // Distance between the exponent of x, with the shift taken out, and that of G.
                // Below 0, G would be larger than x and the difference negative.
                const int delta = (Exponent(x[i]) - s) - g.exponent;
                const int cap = DifferenceWidth(factor, 3, R, cp.exponent);
                if (g.sign == (x[i] >> 31) && delta >= 0 && delta < 8 && g.mantissa >= 0x800000u) {
                    // The difference is taken at G's scale. If x is one exponent above G, mantissa
                    // 0x800000 becomes 0x1000000, and against a G of 0xFFFFFF the difference is 1.
                    const int64_t diff =
                        (static_cast<int64_t>(Mantissa24(x[i])) << delta) - g.mantissa;
                    uint32_t rebuilt = 0;
                    if (diff >= 0 && diff < (int64_t{1} << cap)) {
                        d = static_cast<uint32_t>(diff);
                        // Runs the same reconstruction as the decoder and compares all bits, so a
                        // sample keeps its integer part only if it comes back exactly.
                        ok = ReconstructFloatSample(cp, factor ? &a : nullptr, s, d, &rebuilt) &&
                             rebuilt == x[i];
                    }
                }
            }
            if (ok) {
                word[i] = d;
                // OR-ing is enough to find the highest byte in use, since the top set bit of the
                // result is that of the largest difference.
                widest |= d;
            } else {
                // Not representable as integer part plus difference: the
                // sample travels as a raw float.
                y[i] = 0;
                word[i] = x[i];
            }
            yStore[i] = y[i];
        }
        highestByte_[ch] = widest >= 0x10000u ? 3 : widest >= 0x100u ? 2 : widest != 0 ? 1 : 0;
    }
    return true;
}

// Writes `byteCount` bytes of blockBytes_ as a masked-LZ block when that is
// shorter than the raw bits, else the raw form (the caller's `writeRaw`
// happens after a 0 flag). Returns true when the compressed form was written.
bool CFloat::WriteCompressedOrRaw(CBitWriter& w, size_t byteCount, size_t rawBits, bool mlz)
{
    if (!mlz || byteCount == 0) {
        w.WriteBits(0, 1);
        return false;
    }
    // Encoding may change the dictionary. If the attempt is rejected the decoder never sees the
    // block, so the saved state must come back to keep both sides equal.
    mlz_.SaveState();
    const size_t bits = mlz_.Encode(blockBytes_.data(), blockMasks_.data(), byteCount,
                                    codeBits_.data(), rawBits);
    // rawBits also goes to the encoder as its limit. A result of equal length counts as no gain
    // and the raw form is written.
    if (bits >= rawBits) {
        mlz_.RestoreState();
        w.WriteBits(0, 1);
        return false;
    }
    w.WriteBits(1, 1);
    size_t done = 0;
    for (; done + 8 <= bits; done += 8)
        w.WriteBits(codeBits_[done / 8], 8);
    if (done < bits) {
        const unsigned rest = static_cast<unsigned>(bits - done);
        // The last bits sit at the top of their byte: of 13 bits, 8 go out whole and the next byte
        // is shifted right by 3 to leave 5.
        w.WriteBits(static_cast<uint32_t>(codeBits_[done / 8]) >> (8 - rest), rest);
    }
    return true;
}

bool CFloat::WriteChannel(CBitWriter& w, int c, int N, bool useAcf, bool mlz)
{
    const size_t ch = static_cast<size_t>(c);
    const uint32_t* word = diffPtr_[ch];
    const int32_t* y = intPtr_[ch];
    const bool factor = IsFactor(acf_[ch]);
    const float a = factor ? acf_[ch] : 1.0f;

    if (useAcf) {
        // Treats a missing previous factor as 1.0, just as ReadChannel does, so the 0 flag means
        // the same on both sides.
        const float previous = prevAcf_[ch] == 0.0f ? 1.0f : prevAcf_[ch];
        if (a != previous) {
            w.WriteBits(1, 1);
            // Sign and exponent are left out because the factor lies in [1, 2); the decoder puts
            // them back.
            w.WriteBits(AsBits(a) & 0x7FFFFFu, 23);
            prevAcf_[ch] = a;
        } else {
            w.WriteBits(0, 1);
        }
    }
    const int hb = highestByte_[ch];
    w.WriteBits(static_cast<uint32_t>(hb), 2);
    const bool shiftChanged = shiftByte_[ch] != prevShiftByte_[ch];
    size_t zeros = 0;
    bool partA = false;
    for (int i = 0; i < N; ++i) {
        if (y[i] == 0) {
            ++zeros;
            // Part A is needed only when some raw float has a nonzero pattern. If all are +0.0 the
            // single flag is enough.
            partA = partA || word[i] != 0;
        }
    }
    // Both flags come before the shift byte, the order in which ReadChannel takes them.
    w.WriteBits(shiftChanged ? 1 : 0, 1);
    w.WriteBits(partA ? 1 : 0, 1);
    if (shiftChanged) {
        w.WriteBits(static_cast<uint32_t>(shiftByte_[ch]) & 0xFF, 8);
        prevShiftByte_[ch] = shiftByte_[ch];
    }

    if (partA) {
        size_t k = 0;
        for (int i = 0; i < N; ++i) {
            if (y[i] != 0)
                continue;
            for (int b = 3; b >= 0; --b) {
                // Most significant byte first, to match the way the decoder puts the four bytes
                // together.
                blockBytes_[k] = static_cast<uint8_t>(word[i] >> (8 * b));
                blockMasks_[k] = 8;
                ++k;
            }
        }
        if (!WriteCompressedOrRaw(w, k, 32 * zeros, mlz))
            for (int i = 0; i < N; ++i)
                if (y[i] == 0)
                    w.WriteBits(word[i], 32);
    }

    if (hb > 0) {
        size_t k = 0;
        size_t rawBits = 0;
        for (int i = 0; i < N; ++i) {
            if (y[i] == 0)
                continue;
            const int width = DifferenceWidth(factor, hb, intResolution_,
                                              IntegerPartToFloat(y[i], intResolution_).exponent);
            rawBits += static_cast<size_t>(width);
            const int nb = (width + 7) / 8;
            // Left-aligns the difference in its bytes: the 10-bit value 0x2AB becomes 0xAAC0, and
            // the bytes 0xAA and 0xC0 get masks 8 and 2, the number of bits that count in each.
            const uint32_t aligned = nb == 0 ? 0 : word[i] << (8 * nb - width);
            for (int b = nb - 1; b >= 0; --b) {
                blockBytes_[k] = static_cast<uint8_t>(aligned >> (8 * b));
                blockMasks_[k] = static_cast<uint8_t>(b == 0 ? width - 8 * (nb - 1) : 8);
                ++k;
            }
        }
        if (!WriteCompressedOrRaw(w, k, rawBits, mlz)) {
            for (int i = 0; i < N; ++i) {
                if (y[i] == 0)
                    continue;
                const int width = DifferenceWidth(factor, hb, intResolution_,
                                                  IntegerPartToFloat(y[i], intResolution_).exponent);
                // The raw form uses the exact width with no rounding to bytes, so its total is the
                // rawBits that the compressed form had to beat.
                w.WriteBits(word[i] & ((uint32_t{1} << width) - 1), static_cast<unsigned>(width));
            }
        }
    }
    const unsigned pad = static_cast<unsigned>((8 - (w.BitPosition() & 7)) & 7);
    w.WriteBits(0, pad);
    return !w.Overflow();
}

uint32_t CFloat::WriteDifferences(int N, bool randomAccess, bool mlz)
{
    if (!ValidN(N))
        return 0;
    // The carried values are reset again so that the writer starts from the decoder's state; the
    // dictionary is reset only here on the encoder side.
    if (randomAccess) {
        ResetForRandomAccess();
        mlz_.Reset();
    }
    // One flag for the whole frame. When no channel has a factor, the per-channel factor bits are
    // left out and prevAcf_ stays as it was on both sides.
    bool useAcf = false;
    for (int c = 0; c < channels_; ++c)
        useAcf = useAcf || IsFactor(acf_[static_cast<size_t>(c)]);

    CBitWriter w;
    w.Start(out_.data(), out_.size());
    w.WriteBits(useAcf ? 1 : 0, 1);
    for (int c = 0; c < channels_; ++c)
        WriteChannel(w, c, N, useAcf, mlz);
    const bool overflow = w.Overflow();
    const size_t bytes = w.Finish();
    return overflow ? 0 : static_cast<uint32_t>(bytes);
}
