/*
 * Transforms real sequences of length M with a complex FFT of half that length, and builds an
 * autocorrelation from two such transforms. Init selects the tables and must come before any
 * transform. Each transform then loads sample pairs in bit-reversed order into zr_ and zi_, runs
 * the butterfly stages in place and lets the split step recover the bins of the real sequence.
 * That scratch space is shared, so one object runs one transform at a time; the arithmetic goes
 * through a kernel table chosen once for the CPU.
 */
#include "codec/encoder/fft.h"

#include <cmath>

#include "codec/encoder/fft_kernels.h"

// Each block of 2 * half elements combines its two halves as a + w * b and a - w * b, in place.
// The tables hold half factors, which every block reuses.
void FftStageScalar(double* re, double* im, size_t h, size_t half, const double* wc, const double* ws) {
    for (size_t start = 0; start < h; start += 2 * half) {
        double* ar = re + start;
        double* ai = im + start;
        double* br_ = re + start + half;
        double* bi_ = im + start + half;
        for (size_t j = 0; j < half; ++j) {
            const double br = br_[j] * wc[j] - bi_[j] * ws[j];
            const double bi = br_[j] * ws[j] + bi_[j] * wc[j];
            // The differences are stored first, because the sums then overwrite the a values they
            // need.
            br_[j] = ar[j] - br;
            bi_[j] = ai[j] - bi;
            ar[j] += br;
            ai[j] += bi;
        }
    }
}

// Gives the result of two consecutive stages, the second with twice the half-length, so 4 * half
// must not exceed h.
void FftTwoStagesScalar(double* re, double* im, size_t h, size_t half, const double* wc1, const double* ws1,
                        const double* wc2, const double* ws2) {
    FftStageScalar(re, im, h, half, wc1, ws1);
    FftStageScalar(re, im, h, 2 * half, wc2, ws2);
}

// Computes just one result of each butterfly: the sum, stored at a, or the difference, stored at
// b. The other position keeps its old value, so a later stage must not rely on it.
void FftHalfStageScalar(double* re, double* im, size_t h, size_t half, const double* wc,
                        const double* ws, size_t first, size_t count, bool plus) {
    for (size_t start = 0; start < h; start += 2 * half) {
        for (size_t j = first; j < first + count; ++j) {
            const size_t a = start + j, b = a + half;
            const double br = re[b] * wc[j] - im[b] * ws[j];
            const double bi = re[b] * ws[j] + im[b] * wc[j];
            const size_t out = plus ? a : b;
            re[out] = plus ? re[a] + br : re[a] - br;
            im[out] = plus ? im[a] + bi : im[a] - bi;
        }
    }
}

// The first stage has the factor 1 throughout, so it needs no multiplication. With h = 1 it does
// nothing.
void FftPairStage(double* re, double* im, size_t h) {
    for (size_t start = 0; start + 1 < h; start += 2) {
        const double br = re[start + 1], bi = im[start + 1];
        re[start + 1] = re[start] - br;
        im[start + 1] = im[start] - bi;
        re[start] += br;
        im[start] += bi;
    }
}

void FftFirstStagesScalar(double* re, double* im, size_t h, const double* wc, const double* ws) {
    FftPairStage(re, im, h);
    FftStageScalar(re, im, h, 2, wc, ws);
}

void FftSplitBins(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                  size_t first, size_t last, double* re, double* im) {
    for (size_t k = first; k <= last; ++k) {
        // Z has period h, so bin h reads element 0, and bin 0 is its own mirror. With h = 8, bin 3
        // pairs with element 5 and bin 8 uses element 0 twice. The outputs must not overlap zr and
        // zi, because bin h - k reads element k again.
        const size_t a = (k == h) ? 0 : k;
        const size_t b = (k == 0) ? 0 : h - k;
        const double zkr = zr[a], zki = zi[a];
        const double zcr = zr[b], zci = -zi[b];
        const double er = 0.5 * (zkr + zcr);
        const double dr = zkr - zcr, di = zki - zci;
        const double or_ = 0.5 * di, oi = -0.5 * dr;   // (dr + i di) / (2i)
        const double wr = cosTab[k], wi = sinTab[k];
        re[k] = er + (or_ * wr - oi * wi);
        if (im) im[k] = 0.5 * (zki + zci) + (or_ * wi + oi * wr);
    }
}

void FftSplitScalar(const double* zr, const double* zi, size_t h, const double* cosTab, const double* sinTab,
                    size_t last, double* re, double* im) {
    FftSplitBins(zr, zi, h, cosTab, sinTab, 0, last, re, im);
}

const FftKernelTable& FftKernels() {
    // The static is initialised on first use, and C++ makes that initialisation thread-safe. Later
    // calls only return the reference.
    static const FftKernelTable kernels =
#if TESSARO_X86_KERNELS
        CpuHasAvx2() ? FftKernelTable{FftStageAvx2, FftTwoStagesAvx2, FftHalfStageAvx2, FftFirstStagesAvx2,
                                      FftSplitAvx2} :
#endif
                     FftKernelTable{FftStageScalar, FftTwoStagesScalar, FftHalfStageScalar,
                                    FftFirstStagesScalar, FftSplitScalar};
    return kernels;
}

// M must be a power of two and at least 2. Tables are kept per size, so returning to an earlier
// length costs no new sines and cosines.
void CRealFft::Init(size_t M) {
    if (M == m_) return;
    unsigned lg = 0;
    while ((size_t(1) << lg) < M) ++lg;
    if (tables_.size() <= lg) tables_.resize(lg + 1);
    Tables& t = tables_[lg];
    const size_t h = M / 2;
    if (t.cosTab.empty()) {
        t.cosTab.resize(h + 1);
        t.sinTab.resize(h + 1);
        const double twoPi = 6.283185307179586476925286766559;
        for (size_t k = 0; k <= h; ++k) {
            const double a = twoPi * double(k) / double(M);
            t.cosTab[k] = std::cos(a);
            // The minus sign gives the factors of the forward transform, exp(-2 pi i k / M).
            t.sinTab[k] = -std::sin(a);
        }
        // The factors of all stages lie end to end, with those for half-length half starting at
        // half - 1. For h = 8 they take positions 0, 1..2 and 3..6, which is h - 1 = 7 entries.
        t.stageCos.assign(h > 1 ? h - 1 : 1, 1.0);
        t.stageSin.assign(h > 1 ? h - 1 : 1, 0.0);
        for (size_t half = 1; half < h; half <<= 1) {
            const size_t step = M / (2 * half);
            for (size_t j = 0; j < half; ++j) {
                t.stageCos[half - 1 + j] = t.cosTab[j * step];
                t.stageSin[half - 1 + j] = t.sinTab[j * step];
            }
        }
        t.bitRev.resize(h);
        // Indices have lg - 1 bits because h is half of M. With h = 8, index 1 maps to 4 and index
        // 6 (110) maps to 3 (011).
        const unsigned bits = lg - 1;
        for (size_t i = 0; i < h; ++i) {
            uint32_t r = 0;
            for (unsigned b = 0; b < bits; ++b)
                if (i & (size_t(1) << b)) r |= uint32_t(1) << (bits - 1 - b);
            t.bitRev[i] = r;
        }
    }
    m_ = M;
    // Set only after tables_ has its final size, so the pointer refers to the current storage.
    t_ = &t;
    if (zr_.size() < h) {
        zr_.resize(h);
        zi_.resize(h);
    }
}

// The butterfly stages of a radix-2 decimation-in-time FFT of length h over
// the bit-reversed input in zr_/zi_. With `outputs` below h / 2, only
// Z[0..outputs] and Z[h - outputs .. h - 1] are wanted: a last stage whose
// half-length exceeds 2 outputs + 1 computes, in each block of 2 half, only
// the elements 0..outputs and 2 half - outputs .. 2 half - 1 (the only ones
// the next stage reads), each from the same operations as the full stage.
void CRealFft::Butterflies(size_t outputs) {
    const size_t h = m_ / 2;
    double* re = zr_.data();
    double* im = zi_.data();
    const FftKernelTable& k = FftKernels();
    size_t half = 2;
    if (h >= 4) {
        k.firstStages(re, im, h, t_->stageCos.data() + 1, t_->stageSin.data() + 1);
        half = 4;
    } else {
        FftPairStage(re, im, h);
    }
    for (; half < h; half <<= 1) {
        const double* wc = t_->stageCos.data() + half - 1;
        const double* ws = t_->stageSin.data() + half - 1;
        // The first test makes sure a next stage exists, the second that it is needed in full.
        if (2 * half < h && 2 * half <= 2 * outputs + 1) {
            // This stage and the next are full: one pass over the data.
            k.twoStages(re, im, h, half, wc, ws, t_->stageCos.data() + 2 * half - 1,
                        t_->stageSin.data() + 2 * half - 1);
            // Together with the loop's own shift this moves on by two stages.
            half <<= 1;
            continue;
        }
        // With h = 1024 and 100 outputs the limit is 201, so stages up to half = 128 run in full
        // and 256 and 512 run partially. The limit also keeps the two index ranges apart, so the
        // sums written first do not overwrite inputs of the differences.
        if (half > 2 * outputs + 1) {
            // Sums for the elements 0..outputs, differences for the last ones.
            k.halfStage(re, im, h, half, wc, ws, 0, outputs + 1, true);
            k.halfStage(re, im, h, half, wc, ws, half - outputs, outputs, false);
        } else {
            k.stage(re, im, h, half, wc, ws);
        }
    }
}

// Reads M samples, with even positions as real parts and odd ones as imaginary parts. It writes M
// / 2 + 1 bins to both re and im.
void CRealFft::Forward(const double* in, double* re, double* im) {
    const size_t h = m_ / 2;
    double* zr = zr_.data();
    double* zi = zi_.data();
    const uint32_t* rev = t_->bitRev.data();
    for (size_t n = 0; n < h; ++n) {
        zr[rev[n]] = in[2 * n];
        zi[rev[n]] = in[2 * n + 1];
    }
    Butterflies(h);
    Split(h, re, im);
}

// Treats x as followed by zeros up to length M, so n must not exceed M.
void CRealFft::ForwardPadded(const double* x, size_t n, double* re, double* im) {
    const size_t h = m_ / 2;
    double* zr = zr_.data();
    double* zi = zi_.data();
    const uint32_t* rev = t_->bitRev.data();
#if TESSARO_X86_KERNELS
    if (h % 16 == 0 && CpuHasAvx512()) {
        FftLoadPaddedAvx512(x, n, h, rev, zr, zi);
        Butterflies(h);
        Split(h, re, im);
        return;
    }
#endif
    const size_t pairs = n / 2;
    for (size_t i = 0; i < pairs; ++i) {
        zr[rev[i]] = x[2 * i];
        zi[rev[i]] = x[2 * i + 1];
    }
    size_t i = pairs;
    // An odd count leaves one sample without a partner: for n = 5 the third pair is (x[4], 0).
    if (n & 1) {
        zr[rev[i]] = x[2 * i];
        zi[rev[i]] = 0.0;
        ++i;
    }
    // The remaining pairs must be cleared explicitly, as the scratch still holds values from the
    // previous transform.
    for (; i < h; ++i) {
        zr[rev[i]] = 0.0;
        zi[rev[i]] = 0.0;
    }
    Butterflies(h);
    Split(h, re, im);
}

// Only p[0..h] is read, the upper half of the sequence being its mirror image. The value of
// outputs must not exceed h, the last bin the tables cover.
void CRealFft::ForwardEven(const double* p, size_t outputs, double* re) {
    const size_t M = m_;
    const size_t h = M / 2;
    double* zr = zr_.data();
    double* zi = zi_.data();
    const uint32_t* rev = t_->bitRev.data();
    // in[j] = p[j] for j <= h and p[M - j] above; pairs (in[2i], in[2i + 1]).
#if TESSARO_X86_KERNELS
    if (h % 16 == 0 && CpuHasAvx512()) {
        FftLoadEvenAvx512(p, h, rev, zr, zi);
    } else
#endif
    {
        for (size_t i = 0; i < h / 2; ++i) {
            zr[rev[i]] = p[2 * i];
            zi[rev[i]] = p[2 * i + 1];
        }
        // With M = 16, i = 4 loads (p[8], p[7]) and i = 7 loads (p[2], p[1]).
        for (size_t i = h / 2; i < h; ++i) {
            const size_t j = 2 * i;
            zr[rev[i]] = p[j == h ? h : M - j];
            zi[rev[i]] = p[M - j - 1];
        }
    }
    // Split reads Z[k] and Z[h - k] for k up to outputs, which are exactly the elements the
    // shortened stages still deliver.
    Butterflies(outputs < h ? outputs : h);
    Split(outputs, re, nullptr);
}

// Split: with E = even part and O = odd part of the sequence,
// X[k] = E[k] + W^k O[k], E[k] = (Z[k] + conj Z[h-k]) / 2,
// O[k] = (Z[k] - conj Z[h-k]) / (2i). Without `im` only the real parts.
void CRealFft::Split(size_t last, double* re, double* im) {
    FftKernels().split(zr_.data(), zi_.data(), m_ / 2, t_->cosTab.data(), t_->sinTab.data(), last, re, im);
}

void AutocorrelationFft(const double* x, int N, int K, double* r, CRealFft& fft,
                        std::vector<double>& work) {
    // M must hold N + K samples so that no wrapped product reaches lags up to K, and M / 2 must
    // cover lag K because ForwardEven yields no later bin. For N = 10 and K = 20 the first rule
    // gives 32, but 16 is below 20, so M becomes 64.
    size_t M = 4;
    while (M < size_t(N) + size_t(K) || M / 2 < size_t(K)) M <<= 1;
    fft.Init(M);
    const size_t h = M / 2;
    if (work.size() < 2 * (h + 1)) work.resize(2 * (h + 1));
    double* re = work.data();
    double* im = re + (h + 1);
    fft.ForwardPadded(x, size_t(N), re, im);
    // The power spectrum is real and even; its transform is real and equals
    // M times the circular autocorrelation, which with the zero padding is the
    // linear one for lags up to K.
    for (size_t k = 0; k <= h; ++k) re[k] = re[k] * re[k] + im[k] * im[k];
    // The imaginary parts are already folded into the power spectrum, so their half of the work
    // buffer can take the result.
    fft.ForwardEven(re, size_t(K), im);
    const double scale = 1.0 / double(M);
    for (int j = 0; j <= K; ++j) r[j] = im[j] * scale;
}
