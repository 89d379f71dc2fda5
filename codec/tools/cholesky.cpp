/*
 * Builds the factor L column by column in a local lower triangle, then solves two triangular
 * systems with it, using x for both the intermediate and the final vector. The first column needs
 * no sums, so it is computed ahead of the main loop. For A = [4 2; 2 5] and b = [8 8], L has rows
 * (2) and (1 2), y = (4, 2) and x = (1.5, 1).
 */
#include "codec/tools/cholesky.h"

#include <cmath>
#include <vector>

bool SolveCholesky(double* a, const double* b, int n, double* x)
{
    constexpr double kEps = 1e-16;
    if (n < 1)
        return false;
    const auto zero = [&]() {
        for (int i = 0; i < n; ++i)
            x[i] = 0.0;
        return false;
    };
    const size_t un = static_cast<size_t>(n);
    std::vector<double> l(un * un, 0.0);  // lower triangle, row-major
    std::vector<double> inv(un, 0.0);     // 1 / L[k][k]
    const auto A = [&](int i, int j) { return a[static_cast<size_t>(i) * un + static_cast<size_t>(j)]; };
    const auto L = [&](int i, int j) -> double& { return l[static_cast<size_t>(i) * un + static_cast<size_t>(j)]; };

    const double d0 = A(0, 0) + kEps;
    // Written as a negated comparison so that a NaN pivot, for which every comparison is false,
    // also takes the failure path.
    if (!(d0 > 0.0))
        return zero();
    L(0, 0) = std::sqrt(d0);
    inv[0] = 1.0 / L(0, 0);
    for (int i = 1; i < n; ++i)
        L(i, 0) = A(i, 0) * inv[0];

    for (int k = 1; k < n; ++k) {
        double d = A(k, k) + kEps;
        for (int j = 0; j < k; ++j)
            d -= L(k, j) * L(k, j);
        if (!(d > 0.0))
            return zero();
        L(k, k) = std::sqrt(d);
        inv[static_cast<size_t>(k)] = 1.0 / L(k, k);
        for (int i = k + 1; i < n; ++i) {
            double v = A(i, k) + kEps;
            for (int j = 0; j < k; ++j)
                v -= L(i, j) * L(k, j);
            L(i, k) = v * inv[static_cast<size_t>(k)];
        }
    }

    // Forward substitution L y = b (y kept in x), then back substitution L^T x = y.
    for (int i = 0; i < n; ++i) {
        double v = b[i];
        for (int j = 0; j < i; ++j)
            v -= L(i, j) * x[j];
        x[i] = v * inv[static_cast<size_t>(i)];
    }
    // Runs from the last row up: x[j] for j > i is already final, while x[i] still holds y[i].
    // Reading L(j, i) uses the stored lower triangle as its transpose.
    for (int i = n - 1; i >= 0; --i) {
        double v = x[i];
        for (int j = i + 1; j < n; ++j)
            v -= L(j, i) * x[j];
        x[i] = v * inv[static_cast<size_t>(i)];
    }
    return true;
}
