// CRealFft: forward transform of a real sequence whose length M is a power of
// two (M >= 4), computed as a complex FFT of length M / 2 plus a split step.
// Used by the encoder's autocorrelation; its rounding only influences encoder
// decisions, never what a decoder reconstructs.
//
// Contract
// - Init(M) selects length M (a power of two, >= 4); the tables of every
//   length used are kept, so switching between block lengths costs nothing.
// - Forward(in, re, im) reads in[0..M-1] and writes the bins k = 0..M/2 of
//   X[k] = sum_n in[n] e^{-2 pi i k n / M} into re[0..M/2] and im[0..M/2].
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class CRealFft {
public:
    void Init(size_t M);
    size_t Length() const { return m_; }
    void Forward(const double* in, double* re, double* im);
    // Forward of x[0..n-1] followed by M - n zeros (n <= M).
    void ForwardPadded(const double* x, size_t n, double* re, double* im);
    // The real parts re[0..outputs] (outputs <= M / 2) of Forward of the
    // even sequence in[j] = p[j] for j <= M / 2, p[M - j] above: the same
    // values as Forward's, with only the work they need.
    void ForwardEven(const double* p, size_t outputs, double* re);

private:
    void Butterflies(size_t outputs);  // in place on zr_/zi_, length m_ / 2
    void Split(size_t last, double* re, double* im);

    struct Tables {
        std::vector<double> cosTab, sinTab;  // e^{-2 pi i k / M}, k = 0..M/2
        std::vector<uint32_t> bitRev;        // bit reversal of length M / 2
        // Twiddles of the butterfly stages laid out contiguously: the stage
        // of length len uses entries half - 1 .. 2 half - 2 (half = len / 2).
        std::vector<double> stageCos, stageSin;
    };
    size_t m_ = 0;
    const Tables* t_ = nullptr;
    std::vector<Tables> tables_;            // index log2(M)
    std::vector<double> zr_, zi_;           // complex work array of length M / 2
};

// Autocorrelation r[j] = sum_{n=j}^{N-1} x[n] x[n-j] for j = 0..K through the
// FFT: zero-padding to M (the smallest power of two >= N + K, at least 4),
// power spectrum, and a second real transform of the even spectrum.
// work is grown as needed; fft is re-initialised as needed.
void AutocorrelationFft(const double* x, int N, int K, double* r, CRealFft& fft,
                        std::vector<double>& work);
