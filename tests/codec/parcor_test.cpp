#include "codec/core/parcor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

TEST(Parcor, GammaTableEndsAndMiddle) {
    EXPECT_EQ(ParcorGamma(-64), -1048544);
    EXPECT_EQ(ParcorGamma(0), -516064);
    EXPECT_EQ(ParcorGamma(63), 1032224);
    // Out-of-range indices are clamped, never read outside the table.
    EXPECT_EQ(ParcorGamma(-1000), ParcorGamma(-64));
    EXPECT_EQ(ParcorGamma(1000), ParcorGamma(63));
}

TEST(Parcor, IndexReconstructionPerOrder) {
    const int32_t q[4] = {26, 26, -3, 5};
    int32_t par[4];
    IndicesToParcor(q, 4, par);
    EXPECT_EQ(par[0], ParcorGamma(26));
    EXPECT_EQ(par[1], -ParcorGamma(26));
    EXPECT_EQ(par[2], -3 * 16384 + 8192);
    EXPECT_EQ(par[3], 5 * 16384 + 8192);
    // Γ(26) lies near zero: q = 26 is where k = 0 quantises to.
    EXPECT_EQ(ParcorGamma(26), 32 * 181 * 181 - 1048576);
}

// The integer recursion follows the floating-point step-up recursion closely.
TEST(Parcor, ConversionMatchesFloatingPointRecursion) {
    const double k[6] = {-0.95, 0.6, -0.3, 0.2, -0.1, 0.05};
    int32_t par[6];
    for (int m = 0; m < 6; ++m) par[m] = static_cast<int32_t>(std::lround(k[m] * (1 << 20)));
    int32_t cof[6];
    ASSERT_EQ(ParcorToLpc(par, 6, cof), 0);
    std::vector<double> a(7, 0.0);
    for (int m = 1; m <= 6; ++m) {
        std::vector<double> b = a;
        for (int i = 1; i < m; ++i) b[i] = a[i] + k[m - 1] * a[m - i];
        b[m] = k[m - 1];
        a = b;
    }
    for (int i = 1; i <= 6; ++i) EXPECT_NEAR(cof[i - 1] / double(1 << 20), a[i], 1e-4) << i;
}

TEST(Parcor, ExactSmallCase) {
    // Order 2 by hand: cof1 = p1 + ((2^19 + p2 * p1) >> 20), cof2 = p2.
    const int32_t par[2] = {524288, -262144};  // 0.5, -0.25
    int32_t cof[2];
    ASSERT_EQ(ParcorToLpc(par, 2, cof), 0);
    EXPECT_EQ(cof[0], 524288 + ((524288 + int64_t(-262144) * 524288) >> 20));
    EXPECT_EQ(cof[1], -262144);
}

TEST(Parcor, OverflowIsReported) {
    // PARCOR values of magnitude near 1 in every order make the direct-form
    // coefficients grow like binomials, past 2^31 in Q20 by order 16 or so.
    std::vector<int32_t> par(40, -1048544);
    std::vector<int32_t> cof(40);
    EXPECT_EQ(ParcorToLpc(par.data(), 40, cof.data()), 1);
    EXPECT_EQ(ParcorToLpc(par.data(), 0, cof.data()), 0);
}

TEST(Parcor, OptOrderWidthUsesIntegerDivision) {
    struct Case { int maxOrder, N, bits; };
    const Case cases[] = {
        {1023, 256, 5},   // b1 = 10, b2 = ceil(log2(32)) = 5
        {1023, 4, 1},     // short block: one bit
        {1023, 8, 1},     // N >> 3 = 1 -> max(0, 1) = 1
        {1023, 4096, 9},
        {10, 4096, 4},    // ceil(log2(11)) = 4
        {15, 4096, 4},
        {16, 4096, 5},
        {1023, 20480, 10},
        {1023, 1000, 7},  // 1000 >> 3 = 125 -> 7
        {1023, 1031, 7},  // 1031 >> 3 = 128 -> 7 (1031 / 8.0 would give 8)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OptOrderWidth(c.maxOrder, c.N), c.bits) << c.maxOrder << " " << c.N;
    }
    EXPECT_EQ(OptOrderWidth(1023, 1039), 8);
}
