// SolveCholesky: solves the small symmetric positive definite systems of the
// encoder's long-term prediction (5 x 5) and multi-channel correlation
// (3 x 3, 6 x 6) normal equations by a Cholesky factorisation A = L L^T.
//
// Contract
// - a: n x n, row-major, symmetric, double precision; only its lower triangle
//   is read. It may be used as scratch: its contents are unspecified on
//   return. b: n entries. x: n entries, written on every return.
// - A tiny regularisation eps = 1e-16 is added to the diagonal and to the
//   off-diagonal elements below the first column; divisions by the diagonal
//   of L are multiplications by stored reciprocals. The sums run in
//   increasing index order, so results are reproducible bit for bit.
// - When a pivot is not positive (including a non-finite one) the system is
//   taken as singular: x is set to all zeros and false is returned. n < 1
//   returns false as well.
// - Only encoder decisions depend on the result; nothing a decoder
//   reconstructs does.
#pragma once

bool SolveCholesky(double* a, const double* b, int n, double* x);
