// A floating-point model of the RLS-LMS cascade: the yardstick of the
// integer cascade.
//
// Same structure, orders, step sizes, forgetting divisors, reset and freeze
// rules, stereo history sharing and matrix ownership as the integer cascade
// of codec/tools/rls_lms, in double precision and without any quantisation:
// DPCM stage; RLS stage (gain P h / (1 + h' P h), weights += gain x error,
// P = (P - gain (P h)') (1 + 1 / divisor), P = 1e-4 I at a reset, and the
// reset when an entry reaches 4 in magnitude, the integer matrix's range);
// normalised LMS stages (weights += f h / (mu E + 128)); and the sign-sign
// combiner with the same step. Where the integer cascade falls far behind
// this model, its arithmetic loses what the design should give.
//
// The model is driven by the same events as the integer cascade (the trace
// hooks of codec/tools/rls_trace.h), so it sees the same samples, blocks,
// resets and stereo pairing.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/tools/rls_lms.h"

class CFloatCascade {
public:

    // A block of `n` samples of `channel` starts (see rlstrace::Sink::block);
    // the channels named here are created (and reset) at their first use.
    void Block(int channel, int historyChannel, int matrixChannel, int n, bool reset, const RlsLmsParams& params);
    void MatrixReset(int channel);
    // Codes sample `index` of the current block of `channel`. errors[0..S-1]
    // receive the error after each stage (DPCM, RLS, LMS stages: the error
    // the cascade's last stage leaves is the unit-combiner residual) and
    // errors[S] the residual after the combiner, x - round(prediction).
    void Sample(int channel, int index, int32_t x, double* errors);

private:
    struct Channel {
        double previous = 0;            // DPCM history
        std::vector<double> rlsWeights;
        std::vector<double> rlsHistory;  // used by the channels that name it
        std::vector<double> matrix;      // R x R
        std::vector<std::vector<double>> lmsWeights, lmsHistory;  // per LMS stage, oldest first
        std::vector<double> energy;
        std::vector<double> combiner;
        // The block in progress.
        int historyChannel = 0, matrixChannel = 0, n = 0;
        bool reset = false;
        double lambda = 1;
    };
    void ResetChannel(Channel& c);
    void ResetMatrixOf(Channel& c);
    double RlsStep(Channel& c, double e, double p1);

    std::vector<Channel> channels_;
    RlsLmsParams params_{};
};
