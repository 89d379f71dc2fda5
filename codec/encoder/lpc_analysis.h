// Linear-prediction analysis of one block of one channel: zero and constant
// block detection, empty low-bit removal, windowing, autocorrelation (direct or
// through a real FFT), Levinson-Durbin in fixed or adaptive order, PARCOR
// quantisation, and the integer prediction residual that a decoder inverts.
//
// Conventions
// - Sample pointers address the first sample of a block inside a channel
//   buffer; the `maxOrder` samples in front of it (x[-1], x[-2], ...) are the
//   channel's past and must be readable.
// - Direct-form coefficients cof[i - 1] multiply x[n - i] (see codec/core/parcor.h);
//   residual e[n] = x[n] + ((sum cof[i] x[n-i] + 2^19) >> 20), with 64-bit
//   products summed modulo 2^64, an arithmetic shift, and the result wrapped to
//   32 bits.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/tools/ltp.h"

#include "codec/encoder/fft.h"

enum : uint8_t { kBlockNormal = 0, kBlockZero = 1, kBlockConstant = 2 };

// The encoder settings the analysis reads.
struct BlockAnalysisSettings {
    int maxOrder = 10;            // 0..1023
    bool adaptiveOrder = false;
    bool emptyLsbCheck = false;
    int32_t sampleRate = 44100;
    int blockSwitchLevel = 0;     // 0..5
    int codedResolution = 16;     // bits, 8..32
};

// The result of analysing one block: what the block writer codes.
struct BlockAnalysis {
    uint8_t blockType = kBlockNormal;
    int32_t constant = 0;          // type 2
    int order = 0;                 // K, 0..1023
    int shift = 0;                 // shift_lsbs, 0..16
    std::vector<int32_t> quantCof; // q[0..K-1] (index m - 1 for order m), each -64..63
    std::vector<int32_t> residual; // block length (+1) entries
    LtpParams ltp;                 // long-term prediction of the block (set by the block coder)
};

// Which window the analysis uses.
enum class LpcWindow { kHann, kSineTaper4, kHannTaper4 };

// Window table of N values (N >= 1; blocks shorter than 2 get a window of ones,
// which avoids the division by N - 1 of the formulas).
void ComputeWindow(LpcWindow type, int N, double* w);

// Autocorrelation r[0..K] summed directly (lags at or beyond N are 0).
void AutocorrelationDirect(const double* x, int N, int K, double* r);

// Quantisation of a PARCOR coefficient of order m (1-based) to -64..63.
int32_t QuantiseParcor(int m, double k);

// e[0..N-1] from x[0..N-1] and the K samples in front (K >= 0).
void PredictionResidual(const int32_t* x, int N, int K, const int32_t* cof, int32_t* e);

// Random-access form: no sample in front of the block is used; the
// coefficients grow from order 0 to K over the first min(N, K) samples, built
// into cof[0..K-1] from par[0..K-1]. Returns 0, or 1 when the conversion
// overflows (the residual is then incomplete).
int ProgressiveResidual(const int32_t* x, int N, int K, const int32_t* par, int32_t* cof,
                        int32_t* e);

// One block of a batch analysed together: its samples (with their past in
// front), length, random-access mark and the analysis to fill.
struct BlockJob {
    const int32_t* x = nullptr;
    int N = 0;
    bool randomAccessBlock = false;
    BlockAnalysis* out = nullptr;
};

// The analyser holds the working arrays (allocated by Init, reused per block).
class CLpcAnalyser {
public:
    static constexpr int kLanes = 4;  // blocks of one batch

    // maxBlockLength: the longest block (frame length N); maxOrder: the
    // largest order that will be asked for.
    void Init(int maxBlockLength, int maxOrder);

    // Analyses x[0..N-1] (N >= 1) into `out` (whose arrays Init-sized callers
    // provide: quantCof >= maxOrder entries, residual >= N entries).
    // randomAccessBlock: the block is the first of a random-access frame.
    // safeSet: skip the search and use the fixed safe coefficient set (the
    // one that replaces an overflowing conversion), whose residual stays
    // within twice the sample range.
    // The samples and their past are left unchanged.
    void AnalyseBlock(const BlockAnalysisSettings& s, const int32_t* x, int N, bool randomAccessBlock,
                      BlockAnalysis& out, bool safeSet = false);

    // AnalyseBlock of up to kLanes blocks (any lengths; the analyses may
    // share samples); every result is AnalyseBlock's. Their Levinson-Durbin
    // recursions run in lockstep, which keeps the processor busier than one
    // recursion can.
    void AnalyseBlocks(const BlockAnalysisSettings& s, const BlockJob* jobs, int count);

    // Order limit of adaptive mode for a block of N samples.
    static int AdaptiveOrderLimit(int maxOrder, int N);

    // The residual of an analysis that AnalyseBlock made for x[0..N-1]:
    // from the block type, constant, order, shift and coefficients of `a`
    // (not its long-term prediction), into a.residual, the same values the
    // analysis gave. The samples are left unchanged.
    void RestoreResidual(const int32_t* x, int N, bool randomAccessBlock, BlockAnalysis& a);

private:
    // The working data of one block between the steps of its analysis.
    struct Lane {
        const int32_t* x = nullptr;   // the samples analysed (a shifted copy with a shift)
        int N = 0;
        int Kmax = 0;
        int shift = 0;
        int weight = 0;               // order cost weight (adaptive mode)
        bool fftR = false;            // autocorrelation through the FFT
        bool lazy = false;            // lags computed as the recursion reaches them
        bool search = false;          // the recursion runs (normal block, Kmax > 0, no safe set)
        int rComputed = 0;            // lags of r computed so far (lazy route)
        int K = 0;                    // the order found
        const double* xw = nullptr;   // the windowed block
        std::vector<double> ownXw;    // its storage for the lazy route
        std::vector<double> r;        // autocorrelation
        std::vector<double> k;        // PARCOR coefficients, index m
        std::vector<double> a;        // working predictor, index i
        std::vector<int32_t> shifted; // the shifted copy: Kmax samples of past, then N
        double Lag(int j);            // r[j], computed on demand on the lazy route
    };
    // Steps 1-5 up to the recursion; false for a zero or constant block
    // (then finished).
    bool Prepare(const BlockAnalysisSettings& s, const BlockJob& job, Lane& lane, bool safeSet);
    // Steps 6-11 with the order found.
    void Finish(const BlockAnalysisSettings& s, const BlockJob& job, Lane& lane, bool safeSet);
    // x >> shift into lane.shifted with `history` samples of past; returns
    // the copy's block start.
    const int32_t* ShiftedCopy(const int32_t* x, int N, int history, int shift, Lane& lane);
    // Residual of order K from the indices q[0..K-1] into e[0..N-1]; 0, or 1
    // when the conversion overflows (e is then incomplete).
    int Residual(const int32_t* x, int N, int K, const int32_t* q, bool randomAccessBlock, int32_t* e);
    const double* Window(LpcWindow type, int N);
    void Levinson(const BlockAnalysisSettings& s, Lane& lane);
    void LevinsonLanes(const BlockAnalysisSettings& s, Lane* const* lanes, int count);

    struct CachedWindow {
        LpcWindow type;
        int N;
        std::vector<double> w;
    };
    std::vector<CachedWindow> windows_;
    std::vector<double> xw_;     // windowed block (routes that use it before the recursion only)
    Lane lanes_[kLanes];
    std::vector<double> laneA_;  // the predictors of the lanes, interleaved (index 4 i + lane)
    std::vector<double> laneR_;  // their autocorrelations, interleaved
    std::vector<int32_t> par_;   // Q20 PARCOR values
    std::vector<int32_t> cof_;   // Q20 direct-form coefficients
    std::vector<double> fftWork_;
    CRealFft fft_;
    int maxOrder_ = 1;
};
