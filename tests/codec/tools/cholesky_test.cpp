// SolveCholesky on well-posed systems of the sizes its callers use, on
// singular and indefinite ones (all-zero result), and on the regularised
// all-zero matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "codec/tools/cholesky.h"

namespace {

TEST(SolveCholesky, SolvesSpdSystemsOfSizes3To6)
{
    // A small hand-checked system: A = [[4,2,0],[2,5,1],[0,1,3]], x = (1, -1, 2).
    double a3[9] = {4, 2, 0, 2, 5, 1, 0, 1, 3};
    const double b3[3] = {2, -1, 5};
    double x3[3];
    ASSERT_TRUE(SolveCholesky(a3, b3, 3, x3));
    EXPECT_NEAR(x3[0], 1.0, 1e-12);
    EXPECT_NEAR(x3[1], -1.0, 1e-12);
    EXPECT_NEAR(x3[2], 2.0, 1e-12);

    std::mt19937 rng(3);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (int n : {1, 5, 6}) {
        // A = G G^T + I is positive definite.
        std::vector<double> g(static_cast<size_t>(n * n)), a(static_cast<size_t>(n * n)), keep;
        for (auto& v : g)
            v = nd(rng);
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                double s = i == j ? 1.0 : 0.0;
                for (int k = 0; k < n; ++k)
                    s += g[static_cast<size_t>(i * n + k)] * g[static_cast<size_t>(j * n + k)];
                a[static_cast<size_t>(i * n + j)] = s;
            }
        keep = a;
        std::vector<double> b(static_cast<size_t>(n)), x(static_cast<size_t>(n));
        for (auto& v : b)
            v = nd(rng);
        ASSERT_TRUE(SolveCholesky(a.data(), b.data(), n, x.data()));
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int j = 0; j < n; ++j)
                s += keep[static_cast<size_t>(i * n + j)] * x[static_cast<size_t>(j)];
            EXPECT_NEAR(s, b[static_cast<size_t>(i)], 1e-9) << n;
        }
    }
}

TEST(SolveCholesky, NonPositivePivotGivesZeros)
{
    // Rank one: the second pivot is eps - eps (up to rounding) or negative.
    double singular[4] = {1, 2, 2, 4};
    const double b[2] = {1, 1};
    double x[2] = {7, 7};
    EXPECT_FALSE(SolveCholesky(singular, b, 2, x));
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 0.0);

    double indefinite[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1};
    const double b3[3] = {1, 1, 1};
    double x3[3] = {7, 7, 7};
    EXPECT_FALSE(SolveCholesky(indefinite, b3, 3, x3));
    for (double v : x3)
        EXPECT_EQ(v, 0.0);

    // A negative or non-finite first pivot is refused instead of taking its root.
    double negative[1] = {-1.0};
    double nan[4] = {std::numeric_limits<double>::quiet_NaN(), 0, 0, 1};
    double x1[2] = {7, 7};
    EXPECT_FALSE(SolveCholesky(negative, b, 1, x1));
    EXPECT_EQ(x1[0], 0.0);
    EXPECT_FALSE(SolveCholesky(nan, b, 2, x1));
    EXPECT_EQ(x1[1], 0.0);
}

TEST(SolveCholesky, ZeroMatrixIsRegularisedAndFinite)
{
    // The all-zero normal equations of a silent block: eps on the diagonal
    // keeps the pivots positive and the zero right-hand side gives x = 0.
    double a[25] = {};
    const double b[5] = {};
    double x[5] = {1, 1, 1, 1, 1};
    SolveCholesky(a, b, 5, x);
    for (double v : x) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_EQ(v, 0.0);
    }
}

}  // namespace
