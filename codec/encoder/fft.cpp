#include "codec/encoder/fft.h"

#include <cmath>
#include <utility>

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
            t.sinTab[k] = -std::sin(a);
        }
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
        const unsigned bits = lg - 1;
        for (size_t i = 0; i < h; ++i) {
            uint32_t r = 0;
            for (unsigned b = 0; b < bits; ++b)
                if (i & (size_t(1) << b)) r |= uint32_t(1) << (bits - 1 - b);
            t.bitRev[i] = r;
        }
    }
    m_ = M;
    t_ = &t;
    if (zr_.size() < h) {
        zr_.resize(h);
        zi_.resize(h);
    }
}

namespace {

// Butterfly stages of an iterative radix-2 decimation-in-time FFT of length h
// over bit-reversed input (built for AVX2 and for the baseline).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default"), optimize("tree-vectorize")))
#endif
void ButterflyStages(double* re, double* im, size_t h, const double* stageCos,
                     const double* stageSin) {
    // First stage: twiddle 1.
    for (size_t start = 0; start + 1 < h; start += 2) {
        const double br = re[start + 1], bi = im[start + 1];
        re[start + 1] = re[start] - br;
        im[start + 1] = im[start] - bi;
        re[start] += br;
        im[start] += bi;
    }
    for (size_t half = 2; half < h; half <<= 1) {
        const double* wc = stageCos + half - 1;
        const double* ws = stageSin + half - 1;
        for (size_t start = 0; start < h; start += 2 * half) {
            double* ar = re + start;
            double* ai = im + start;
            double* br_ = re + start + half;
            double* bi_ = im + start + half;
            for (size_t j = 0; j < half; ++j) {
                const double br = br_[j] * wc[j] - bi_[j] * ws[j];
                const double bi = br_[j] * ws[j] + bi_[j] * wc[j];
                br_[j] = ar[j] - br;
                bi_[j] = ai[j] - bi;
                ar[j] += br;
                ai[j] += bi;
            }
        }
    }
}

}  // namespace

void CRealFft::ComplexFft(double* re, double* im) {
    const size_t h = m_ / 2;
    for (size_t i = 0; i < h; ++i) {
        const size_t j = t_->bitRev[i];
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    ButterflyStages(re, im, h, t_->stageCos.data(), t_->stageSin.data());
}

void CRealFft::Forward(const double* in, double* re, double* im) {
    const size_t h = m_ / 2;
    double* zr = zr_.data();
    double* zi = zi_.data();
    for (size_t n = 0; n < h; ++n) {
        zr[n] = in[2 * n];
        zi[n] = in[2 * n + 1];
    }
    ComplexFft(zr, zi);
    // Split: with E = even part and O = odd part of the sequence,
    // X[k] = E[k] + W^k O[k], E[k] = (Z[k] + conj Z[h-k]) / 2,
    // O[k] = (Z[k] - conj Z[h-k]) / (2i).
    for (size_t k = 0; k <= h; ++k) {
        const size_t a = (k == h) ? 0 : k;
        const size_t b = (k == 0) ? 0 : h - k;
        const double zkr = zr[a], zki = zi[a];
        const double zcr = zr[b], zci = -zi[b];
        const double er = 0.5 * (zkr + zcr), ei = 0.5 * (zki + zci);
        const double dr = zkr - zcr, di = zki - zci;
        const double or_ = 0.5 * di, oi = -0.5 * dr;   // (dr + i di) / (2i)
        const double wr = t_->cosTab[k], wi = t_->sinTab[k];
        re[k] = er + (or_ * wr - oi * wi);
        im[k] = ei + (or_ * wi + oi * wr);
    }
}

void AutocorrelationFft(const double* x, int N, int K, double* r, CRealFft& fft,
                        std::vector<double>& work) {
    size_t M = 4;
    while (M < size_t(N) + size_t(K) || M / 2 < size_t(K)) M <<= 1;
    fft.Init(M);
    const size_t h = M / 2;
    if (work.size() < M + 2 * (h + 1)) work.resize(M + 2 * (h + 1));
    double* buf = work.data();
    double* re = buf + M;
    double* im = re + (h + 1);
    for (int n = 0; n < N; ++n) buf[n] = x[n];
    for (size_t n = size_t(N); n < M; ++n) buf[n] = 0.0;
    fft.Forward(buf, re, im);
    // The power spectrum is real and even; its transform is real and equals
    // M times the circular autocorrelation, which with the zero padding is the
    // linear one for lags up to K.
    for (size_t k = 0; k <= h; ++k) buf[k] = re[k] * re[k] + im[k] * im[k];
    for (size_t k = 1; k < h; ++k) buf[M - k] = buf[k];
    fft.Forward(buf, re, im);
    const double scale = 1.0 / double(M);
    for (int j = 0; j <= K; ++j) r[j] = re[j] * scale;
}
