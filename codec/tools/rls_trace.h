// Measuring hooks of the RLS-LMS cascade, for the bench tools only.
//
// The cascade reports every block it starts, every sample it codes (with the
// predictions of all stages and the combiner weights) and a few rare events
// of its fixed-point arithmetic. The hooks exist only in a copy of the codec
// compiled with TESSARO_RLS_TRACE=1 (bench/rls_stages/ builds one); the
// programs are compiled without it, where every hook is an empty inline
// function that the compiler removes, so streams and speed stay the same.
//
// Contract (TESSARO_RLS_TRACE=1): Install(sink) makes `sink` receive the
// calls until Install(nullptr); the sink must outlive its installation.
// Single-threaded use only (the RLS-LMS path codes on one thread).
#pragma once

#include <cstdint>

#ifndef TESSARO_RLS_TRACE
#define TESSARO_RLS_TRACE 0
#endif

struct RlsLmsParams;

namespace rlstrace {

// Rare steps of the RLS update, counted by the bench.
enum Event : int {
    kMatrixLimitReset,   // an updated entry left the matrix range: matrix reset
    kMatrixScaleReset,   // the denominator's scale exceeded 60: matrix reset
    kNegativeDenominator,  // the denominator q = h' P h came out negative (P not positive definite)
    kSmallDenominator,   // the denominator q had 1 to 28 significant bits
    kGainShiftedUp,      // the update vector was scaled up (s1 >= 12)
    kNegativeShift,      // a computed shift count of the update was negative
    kEventCount
};

struct Sink {
    void* context = nullptr;
    // A cascade block starts: `channel` codes `n` samples with the RLS history
    // of `historyChannel` and the matrix of `matrixChannel`.
    void (*block)(void* context, int channel, int historyChannel, int matrixChannel, int n, bool reset,
                  const RlsLmsParams& params) = nullptr;
    // One sample: its value x, the residual, the stage predictions p[0..S-1]
    // (in 1/16 sample units) and the channel's weights in stream layout (the
    // combiner weights at `combinerOffset`, after their update).
    void (*sample)(void* context, int channel, int index, int32_t x, int32_t residual, const int32_t* p,
                   const int32_t* weights, int combinerOffset) = nullptr;
    // The RLS matrix of `channel` alone was reset (a pair's joint-stereo
    // decision changed, or both of its blocks were zero or constant).
    void (*matrixReset)(void* context, int channel) = nullptr;
    void (*event)(void* context, Event event) = nullptr;
    // The encoder discards the blocks just coded for channels first ..
    // first + count - 1 and codes them again with the fallback set.
    void (*fallback)(void* context, int first, int count) = nullptr;
};

#if TESSARO_RLS_TRACE
void Install(const Sink* sink);
const Sink* Installed();

inline void Block(int channel, int historyChannel, int matrixChannel, int n, bool reset, const RlsLmsParams& params) {
    if (const Sink* s = Installed(); s && s->block) s->block(s->context, channel, historyChannel, matrixChannel, n, reset, params);
}
inline void Sample(int channel, int index, int32_t x, int32_t residual, const int32_t* p, const int32_t* weights,
                   int combinerOffset) {
    if (const Sink* s = Installed(); s && s->sample) s->sample(s->context, channel, index, x, residual, p, weights, combinerOffset);
}
inline void MatrixReset(int channel) {
    if (const Sink* s = Installed(); s && s->matrixReset) s->matrixReset(s->context, channel);
}
inline void Count(Event event) {
    if (const Sink* s = Installed(); s && s->event) s->event(s->context, event);
}
inline void Fallback(int first, int count) {
    if (const Sink* s = Installed(); s && s->fallback) s->fallback(s->context, first, count);
}
#else
inline void Block(int, int, int, int, bool, const RlsLmsParams&) {}
inline void Sample(int, int, int32_t, int32_t, const int32_t*, const int32_t*, int) {}
inline void MatrixReset(int) {}
inline void Count(Event) {}
inline void Fallback(int, int) {}
#endif

}  // namespace rlstrace
