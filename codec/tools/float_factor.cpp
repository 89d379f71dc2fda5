/*
 * Searches for a factor A whose quotients x / A, multiplied by A again, give the samples back
 * exactly or nearly. FindFactorCandidates derives such factors from the ratios between sample
 * mantissas, through CandidateFromReference and SimplestRatio, while TestFactor and CostFactor
 * each judge one given factor over N samples. Both judges start from the processor's rounded
 * quotient, clear its lowest bit, multiply back and turn to StepQuotient when the product is not
 * the sample. Nothing is kept between calls: the quotients array belongs to the caller, and an
 * early return can leave it unwritten or only partly settled.
 */
#include "codec/tools/float_factor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numeric>
#include <vector>

namespace {

constexpr uint32_t kSignBit = 0x80000000u;
constexpr uint32_t kFractionMask = 0x7FFFFFu;

inline float AsFloat(uint32_t bits) { return std::bit_cast<float>(bits); }
inline uint32_t AsBits(float f) { return std::bit_cast<uint32_t>(f); }
// Normal floats give -126 to 127; zero and denormals give -127, infinities and NaN 128.
inline int Exponent(uint32_t bits) { return static_cast<int>((bits >> 23) & 0xFF) - 127; }
inline uint32_t Mantissa24(uint32_t bits) { return (bits & kFractionMask) | 0x800000u; }

// One mantissa unit more magnitude; a carry out of the mantissa raises the
// exponent (the next pattern up).
inline uint32_t GrowUnit(uint32_t q) { return (q & kSignBit) | ((q & ~kSignBit) + 1); }

// One mantissa unit less magnitude; a mantissa of exactly 2^23 becomes
// 2^24 - 2 at the next lower exponent.
inline uint32_t ShrinkUnit(uint32_t q)
{
    const uint32_t mag = q & ~kSignBit;
    // Zero has no smaller magnitude: subtracting here would wrap around and spill into the sign
    // bit.
    if (mag == 0)
        return q;
    const uint32_t down = (mag & kFractionMask) == 0 && mag >= 2 ? mag - 2 : mag - 1;
    return (q & kSignBit) | down;
}

inline uint32_t ClearLowBit(uint32_t q) { return q & ~1u; }

inline int BitLength(uint64_t v) { return 64 - std::countl_zero(v); }

// |up << sh - other| for a shift of 0..16; |up - other| for a negative
// shift; beyond 16, a distance no candidate comes near.
uint64_t AlignedDistance(uint64_t up, uint64_t other, int sh)
{
    if (sh < 0)
        return up > other ? up - other : other - up;
    // 2^40 is far above the 2^23 limit in CostFactor, so such a pair counts as a miss there.
    if (sh > 16)
        return uint64_t{1} << 40;
    const uint64_t a = up << sh;
    return a > other ? a - other : other - a;
}

// Distance of the mantissas of x and v aligned to the larger exponent.
uint64_t MantissaDistance(uint32_t x, uint32_t v)
{
    const float fx = AsFloat(x);
    const float fv = AsFloat(v);
    // The value of larger magnitude is the one shifted up, so no low bits are lost. For x = 1.0
    // and v = 0x3F7FFFFE the mantissas are 0x800000 and 0xFFFFFE with exponents 0 and -1; x is
    // shifted by 1 and the distance is 0x1000000 - 0xFFFFFE = 2.
    const bool beyond = fx > 0 ? fv > fx : fv < fx;
    const uint64_t mx = Mantissa24(x);
    const uint64_t mv = Mantissa24(v);
    const int ex = Exponent(x);
    const int ev = Exponent(v);
    return beyond ? AlignedDistance(mv, mx, ev - ex) : AlignedDistance(mx, mv, ex - ev);
}

}  // namespace

uint32_t MultiplyByFactor(uint32_t q, const FloatParts& a)
{
    const FloatParts p = MultiplyFloatParts(DecomposeFloat(q), a);
    // Both range checks must come before ComposeFloat, so that it never receives an exponent above
    // 127 or below -127. The sign survives saturation, giving a signed infinity or a signed zero.
    if (p.exponent > 127)
        return (p.sign << 31) | 0x7F800000u;
    if (p.exponent < -127 || (p.exponent == -127 && p.mantissa >= 0x800000u))
        return p.sign << 31;
    uint32_t bits = 0;
    ComposeFloat(p, &bits);
    return bits;
}

// q moves one unit at a time, but its lowest bit is cleared before each multiplication, so the
// product changes only on every second step. The sign of q selects the branch: for negative
// values, growing the magnitude lowers the product, so both comparisons are reversed. The returned
// q may be odd, and callers clear its lowest bit themselves.
uint32_t StepQuotient(uint32_t x, const FloatParts& a, uint32_t q, uint32_t* product)
{
    const float fx = AsFloat(x);
    uint32_t p = MultiplyByFactor(ClearLowBit(q), a);
    // A few units suffice for a quotient from a correctly rounded division;
    // the bound only guards against pathological inputs.
    constexpr int kMaxSteps = 64;
    if (AsFloat(ClearLowBit(q)) > 0) {
        for (int i = 0; i < kMaxSteps && fx > AsFloat(p); ++i) {
            q = GrowUnit(q);
            p = MultiplyByFactor(ClearLowBit(q), a);
        }
        // The loop can overshoot only on a step that makes q even. One unit back then restores the
        // previous cleared quotient, whose product was still short of x.
        if (fx < AsFloat(p)) {
            q = ShrinkUnit(q);
            p = MultiplyByFactor(ClearLowBit(q), a);
        }
    } else {
        for (int i = 0; i < kMaxSteps && fx < AsFloat(p); ++i) {
            q = GrowUnit(q);
            p = MultiplyByFactor(ClearLowBit(q), a);
        }
        if (fx > AsFloat(p)) {
            q = ShrinkUnit(q);
            p = MultiplyByFactor(ClearLowBit(q), a);
        }
    }
    *product = p;
    return q;
}

// Stops at the first sample that cannot be reproduced, so after false the later quotients are not
// written. With a factor of 0 or 1 the array is not touched at all.
bool TestFactor(const uint32_t* x, int N, float factor, uint32_t* quotients)
{
    if (factor == 0.0f || factor == 1.0f)
        return true;
    const FloatParts a = DecomposeFloat(AsBits(factor));
    for (int i = 0; i < N; ++i) {
        // Zeros, denormals, infinities and NaN have no quotient and do not count against the
        // factor.
        if (!IsNormalFloat(x[i])) {
            quotients[i] = 0;
            continue;
        }
        const uint32_t q = AsBits(AsFloat(x[i]) / factor);
        uint32_t qc = ClearLowBit(q);
        quotients[i] = qc;
        if (!IsNormalFloat(qc))
            return false;
        // Patterns are compared, not float values, so a match is exact to the bit.
        if (MultiplyByFactor(qc, a) == x[i])
            continue;
        uint32_t product;
        // Stepping starts from the unrounded q, not from qc, so the lowest bit of the division
        // still counts.
        const uint32_t stepped = StepQuotient(x[i], a, q, &product);
        qc = ClearLowBit(stepped);
        quotients[i] = qc;
        if (MultiplyByFactor(qc, a) != x[i])
            return false;
    }
    return true;
}

// Works in two passes, because the rounding in the second needs the largest quotient exponent of
// the whole channel. Samples reproduced exactly cost nothing; the others are charged by how far
// the product of a rounded quotient lands from them.
int64_t CostFactor(const uint32_t* x, int N, float factor, uint32_t* quotients)
{
    if (factor == 0.0f || factor == 1.0f)
        return 0;
    const FloatParts a = DecomposeFloat(AsBits(factor));
    // Stays at -1000 only if no sample has a quotient; the second pass then skips everything and
    // the cost is 0.
    int maxExponent = -1000;
    for (int i = 0; i < N; ++i) {
        uint32_t q = 0;
        if (IsNormalFloat(x[i])) {
            q = AsBits(AsFloat(x[i]) / factor);
            if (!IsNormalFloat(q))
                q = 0;
        }
        quotients[i] = q;
        if (q != 0)
            maxExponent = std::max(maxExponent, Exponent(q));
    }
    const int64_t n = N;
    int64_t cost = 0;
    for (int i = 0; i < N; ++i) {
        const uint32_t q = quotients[i];
        if (q == 0)
            continue;
        const uint32_t q1 = ClearLowBit(q);
        if (MultiplyByFactor(q1, a) == x[i]) {
            quotients[i] = q1;
            continue;
        }
        uint32_t product;
        const uint32_t qs = StepQuotient(x[i], a, q, &product);
        const uint32_t q2 = ClearLowBit(qs);
        if (MultiplyByFactor(q2, a) == x[i]) {
            quotients[i] = q2;
            continue;
        }
        // After a step back the product of q2 may lie just short of x, so the next even quotient,
        // two units up, is tried too.
        const uint32_t q2plus = GrowUnit(GrowUnit(q2));
        const uint32_t q2plusProduct = MultiplyByFactor(q2plus, a);
        const uint32_t w = q2plusProduct == x[i] ? q2plus : qs;
        // Run of equal bits at the bottom of w's mantissa (negative: ones).
        const uint32_t mw = Mantissa24(w);
        // A mantissa ending in 0111 gives run = -3, one ending in 1000 gives run = 3. The bound of
        // 23 keeps the scan below the hidden bit.
        const uint32_t bit0 = mw & 1;
        int run = 0;
        while (run < 23 && ((mw >> run) & 1) == bit0)
            ++run;
        if (bit0)
            run = -run;
        uint32_t s, v;
        // With four or more trailing ones, one unit up carries through them: 01111 becomes 10000.
        if (run < -3) {
            s = GrowUnit(w);
            v = MultiplyByFactor(s, a);
        } else if (run < 3) {
            // k is how far w's exponent lies below the largest one. Clearing k bits puts w on the
            // grid of the largest quotient's mantissa unit: exponents 5 and 3 give k = 2, so two
            // bits go. The cap of 23 keeps the mask inside the fraction, and the k > 0 test avoids
            // a negative shift when stepping has raised w above maxExponent.
            const int k = std::min(maxExponent - Exponent(w), 23);
            s = k > 0 ? (w & ~((1u << k) - 1)) : w;
            v = MultiplyByFactor(s, a);
        } else {
            s = qs;
            v = q2plusProduct;
        }
        const uint64_t d = MantissaDistance(x[i], v);
        if (d < (uint64_t{1} << 23)) {
            // Charges half the bit length, rounded down: d = 200 has 8 bits and adds 4, while d =
            // 0 or 1 adds nothing.
            cost += BitLength(d) / 2;
            quotients[i] = s;
        } else {
            // A product this far off makes the quotient useless, so the sample is charged a full
            // 32 bits and gets quotient 0.
            cost += 32;
            quotients[i] = 0;
        }
        // Once the cost passes 3 bits per sample of the channel, the scan stops with 5n; later
        // entries still hold the plain quotients of the first pass.
        if (cost > 32 * static_cast<int64_t>(i + 1) || cost > 3 * n)
            return 5 * n;
    }
    return cost;
}

void SimplestRatio(uint32_t v, uint32_t t, int64_t* num, int64_t* den)
{
    *num = 1;
    *den = 1;
    if (v == t)
        return;
    // Doubling v and t turns the half-unit bounds into integers. The cross products stay near 2^50
    // for 24-bit mantissas and fit in 64 bits.
    const int64_t lowNum = 2 * static_cast<int64_t>(v) - 1;
    const int64_t lowDen = 2 * static_cast<int64_t>(t) + 1;
    const int64_t highNum = 2 * static_cast<int64_t>(v) + 1;
    const int64_t highDen = 2 * static_cast<int64_t>(t) - 1;
    const int64_t g1 = std::gcd(lowNum, lowDen);
    const int64_t g2 = std::gcd(highNum, highDen);
    const int64_t a = lowNum / g1, b = lowDen / g1;  // L = a / b
    const int64_t c = highNum / g2, d = highDen / g2;  // U = c / d
    // c * b - a * d equals 4(v + t) / (g1 * g2), so this tests whether that determinant is 1, the
    // mark of neighbouring fractions.
    if (4 * (static_cast<int64_t>(v) + t) == g1 * g2) {
        // Neighbouring fractions: the mediant is the simplest between them.
        *num = a + c;
        *den = b + d;
        return;
    }
    // Convergents of L; p[k+2], q[k+2] hold p_k, q_k.
    int64_t pm2 = 0, qm2 = 1;  // p_-2 / q_-2
    int64_t pm1 = 1, qm1 = 0;  // p_-1 / q_-1
    int64_t rn = a, rd = b;
    for (int k = 0; rd != 0; ++k) {
        const int64_t ak = rn / rd;
        const int64_t pk = ak * pm1 + pm2;
        const int64_t qk = ak * qm1 + qm2;
        const int64_t rem = rn - ak * rd;
        rn = rd;
        rd = rem;
        // Odd convergents lie at or above L, so the sign test against U is enough. For v = 12, t =
        // 8 the bounds are 23/17 and 5/3; at k = 1 the convergent 3/2 is below 5/3, j = 3 / 2 + 1
        // = 2, and the result is (1 + 2) / (0 + 2) = 3/2.
        if ((k & 1) && pk * d - qk * c < 0) {
            // The first odd convergent below U: the simplest fraction is a
            // semiconvergent between p_(k-2)/q_(k-2) and it.
            const int64_t j = (pm2 * d - qm2 * c) / (c * qm1 - d * pm1) + 1;
            *num = pm2 + j * pm1;
            *den = qm2 + j * qm1;
            return;
        }
        pm2 = pm1;
        qm2 = qm1;
        pm1 = pk;
        qm1 = qk;
    }
}

namespace {

// The candidate factor that reference mantissa t yields from the mantissas h
// (descending), or 0 when the mantissas support no common denominator.
float CandidateFromReference(const std::vector<uint32_t>& h, uint32_t t)
{
    const size_t n = h.size();
    struct Ratio {
        int64_t den, num;
        uint32_t mantissa;
    };
    std::vector<Ratio> ratios(n);
    // The reference is itself one of h and yields 1/1, so denominator 1 is always present and ends
    // up last.
    for (size_t m = 0; m < n; ++m) {
        ratios[m].mantissa = h[m];
        SimplestRatio(h[m], t, &ratios[m].num, &ratios[m].den);
    }
    std::stable_sort(ratios.begin(), ratios.end(),
                     [](const Ratio& x, const Ratio& y) { return x.den > y.den; });

    // Distinct denominators, descending, with their counts.
    std::vector<int64_t> dens;
    std::vector<int64_t> counts;
    for (const Ratio& r : ratios) {
        if (dens.empty() || dens.back() != r.den) {
            dens.push_back(r.den);
            counts.push_back(1);
        } else {
            counts.back() += 1;
        }
    }
    const size_t D = dens.size();

    // The three denominators with the highest counts (position, count).
    size_t topPos[3] = {0, 0, 0};
    int64_t topCount[3] = {0, 0, 0};
    for (size_t k = 0; k < D; ++k) {
        // Strict comparisons let the earlier, larger denominator win a tie.
        if (counts[k] <= topCount[2])
            continue;
        int p = 2;
        while (p > 0 && counts[k] > topCount[p - 1]) {
            topPos[p] = topPos[p - 1];
            topCount[p] = topCount[p - 1];
            --p;
        }
        topPos[p] = k;
        topCount[p] = counts[k];
    }

    // Denominators that are multiples of a chosen (smaller) one.
    std::vector<char> marked(D, 0);
    for (size_t j : topPos) {
        // Position 0 holds the largest denominator, which has no larger multiples, and it is also
        // the filler for unused places. If all denominators are 1, nothing gets marked and the
        // function returns 0.
        if (j == 0)
            continue;
        for (size_t k = 0; k < j; ++k)
            if (dens[k] % dens[j] == 0)
                marked[k] = 1;
    }

    // Support: the counts of the denominators that divide a marked one.
    size_t H = 1;
    int64_t bestSupport = 0;
    int64_t K = 0;
    for (size_t k = 0; k < D; ++k) {
        if (!marked[k])
            continue;
        const int64_t W = dens[k];
        int64_t support = counts[k];
        // H is not reset for each W: the denominators fall, so the W / 2 it has to get below falls
        // as well.
        while (H < D && dens[H] > W / 2)
            ++H;
        if (H < D && W % dens[H] == 0) {
            support += counts[H];
            ++H;
        }
        size_t O = H;
        // O moves down the list as the limit W / z shrinks; for W = 12 the limits are 4, 3, 2 and
        // 2.
        for (int64_t z = 3; W / z > 1 && O < D; ++z) {
            while (O < D && dens[O] > W / z)
                ++O;
            if (O >= D)
                break;
            if (W % dens[O] == 0) {
                support += counts[O];
                ++O;
            }
        }
        if (support > bestSupport) {
            bestSupport = support;
            K = W;
        }
    }
    // Support must exceed one percent of the mantissas: with n = 256 at least 3 are needed.
    if (K == 0 || 100 * bestSupport <= static_cast<int64_t>(n))
        return 0.0f;

    // Scaling K by powers of two up to at least t / 2 makes t / M the factor estimate. With t =
    // 10000000 and K = 3, M becomes 6291456 and t / M is about 1.589.
    int64_t M = K;
    while (2 * M < static_cast<int64_t>(t))
        M *= 2;
    double sum = 0.0;
    for (const Ratio& r : ratios) {
        if (K % r.den != 0)
            continue;
        // r.den divides K and therefore M, so dividing first is exact. In the same example a ratio
        // of 4/3 gives the divisor 8388608, and its mantissa of about 13333333 again yields 1.589.
        const int64_t divisor = (M / r.den) * r.num;
        sum += static_cast<double>(static_cast<float>(r.mantissa) / static_cast<float>(divisor));
    }
    return static_cast<float>(sum / static_cast<double>(bestSupport));
}

}  // namespace

void FindFactorCandidates(const uint32_t* x, int N, float candidates[4])
{
    for (int i = 0; i < 4; ++i)
        candidates[i] = 1.0f;
    int maxExponent = -1000;
    for (int i = 0; i < N; ++i)
        if (IsNormalFloat(x[i]))
            maxExponent = std::max(maxExponent, Exponent(x[i]));
    if (maxExponent == -1000)
        return;

    // Samples by exponent buckets E-23 .. E, then those at or below E-24.
    constexpr size_t kMaxMantissas = 256;
    std::vector<uint32_t> h;
    h.reserve(kMaxMantissas);
    // Goes from the smallest exponents upwards, so once 256 mantissas are gathered the larger
    // samples are left out.
    for (int e = maxExponent - 23; e <= maxExponent && h.size() < kMaxMantissas; ++e)
        for (int i = 0; i < N && h.size() < kMaxMantissas; ++i)
            if (IsNormalFloat(x[i]) && Exponent(x[i]) == e)
                h.push_back(Mantissa24(x[i]));
    for (int i = 0; i < N && h.size() < kMaxMantissas; ++i)
        if (IsNormalFloat(x[i]) && Exponent(x[i]) <= maxExponent - 24)
            h.push_back(Mantissa24(x[i]));
    std::sort(h.begin(), h.end(), std::greater<uint32_t>());

    int found = 0;
    // The five largest mantissas serve as references in turn. One that yields 0 uses up no place
    // in candidates, and equal mantissas can yield the same candidate twice.
    const size_t references = std::min<size_t>(h.size(), 5);
    for (size_t r = 0; r < references && found < 4; ++r) {
        const float candidate = CandidateFromReference(h, h[r]);
        if (candidate != 0.0f)
            candidates[found++] = candidate;
    }
}

float NormaliseFactor(float f)
{
    // 1.0 is the value that TestFactor and CostFactor take as no factor.
    if (!std::isfinite(f) || f == 0.0f)
        return 1.0f;
    int e = 0;
    // The exponent e is dropped: 6.0 is 0.75 * 2^3 and becomes 1.5, and 2.0 becomes 1.0.
    const float m = std::frexp(std::fabs(f), &e);  // [0.5, 1)
    return 2.0f * m;
}
