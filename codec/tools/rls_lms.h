// RLS-LMS cascade prediction (-z#).
//
// A sample-by-sample adaptive predictor replaces a block's linear predictor:
// a first-order difference (DPCM) stage, a recursive-least-squares (RLS) stage
// and one or more least-mean-square (LMS) stages, mixed by an adaptive linear
// combiner. Encoder and decoder run exactly the same integer arithmetic on the
// same past samples, so only a few parameters travel in the stream; every
// shift and rounding below is part of the format.
//
// The coder keeps one parameter set for the whole stream and one state per
// channel. The state runs on from block to block and frame to frame and is
// reset at random-access frames and whenever new parameters are sent.
//
// Fixed-point formats: samples and predictions are in sixteenths of a
// sample (Q4); the stage histories hold errors in sample units; RLS weights
// are Q16 and LMS weights Q24 (a weighted history sum shifted by 12 or 20 is
// a prediction in Q4); combiner weights are Q24 (2^24 = 1.0); the RLS inverse
// correlation matrix holds Q60 values (reset diagonal 2^60 / 10000).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class CBitWriter;
class CBitReader;

constexpr int kRlsLmsMaxStages = 9;     // S <= 9: the 3-bit extraStages field holds S - 2
constexpr int kRlsLmsMaxRlsOrder = 30;  // the 4-bit rlsOrderCode holds order / 2
constexpr int kRlsLmsHistorySize = 8192;

// Block types as the block syntax knows them.
enum RlsLmsBlockType : int {
    kRlsBlockNormal = 0,
    kRlsBlockZero = 1,
    kRlsBlockConstant = 2,
};

extern const std::array<int16_t, 32> LmsOrderTable;
extern const std::array<int16_t, 32> LmsMuTable;

// The parameter set in force, shared by all channels.
struct RlsLmsParams {
    int16_t stageCount = 0;                                // S, DPCM and RLS stages included: 2..9
    std::array<int16_t, kRlsLmsMaxStages> stageOrder{};    // [0] = 1, [1] = RLS order (even, 0..30), [2..S-1] LMS orders
    std::array<int16_t, kRlsLmsMaxStages> lmsMu{};         // step divisor of each LMS stage (index 2..S-1)
    int16_t forgetDivisorStart = 0;                        // RLS forgetting divisor for the first 301 samples after a reset
    int16_t forgetDivisor = 0;                             // RLS forgetting divisor otherwise
    int32_t combinerStep = 0;                              // multiple of 16777 (2^24 / 1000)
};

// The set of a mode (1..4) for a sampling rate; modes above 4 use mode 4's set.
RlsLmsParams RlsLmsParamTable(int mode, uint32_t sampleRate);
// The small set installed when a block codes larger than raw PCM.
RlsLmsParams RlsLmsFallbackParams();

// One channel's adaptive state.
struct RlsLmsChannelState {
    int32_t dpcm = 0;                                       // DPCM stage history: the previous sample
    std::array<int32_t, kRlsLmsMaxRlsOrder> rlsHistory{};   // RLS input history, oldest first
    std::vector<int32_t> weights;                           // stage weights in stream layout, then the S combiner weights
    std::vector<int64_t> inverseCorrelation;                // RLS matrix P, row j at R * j (the largest R x R so far)
    std::vector<int32_t> lmsRing;                           // per LMS stage a doubled ring of 2 x order entries
    std::array<int32_t, kRlsLmsMaxStages> lmsPos{};         // per LMS stage: ring index of the oldest entry
};

// The whole RLS-LMS coder of one stream (encoder or decoder side).
class CRlsLmsCoder {
public:
    // Creates the states of `channels` channels and resets each once.
    // `params` is the set assumed before any set is loaded or read.
    void Init(int channels, const RlsLmsParams& params);
    int Channels() const { return static_cast<int>(states_.size()); }

    // Installs the set of `mode` for `sampleRate` as the set in force.
    void LoadParams(int mode, uint32_t sampleRate);
    // Installs an arbitrary set (the fallback set, or one read from a stream).
    void SetParams(const RlsLmsParams& params);
    const RlsLmsParams& Params() const { return params_; }

    // Clears weights and history of a channel, sets its combiner weights to 1.0
    // and resets its matrix.
    void ResetChannel(int channel);
    // Resets only the RLS matrix of a channel.
    void ResetMatrix(int channel);

    // Encoder, one channel block in place: samples[0..n-1] become the residual
    // unless the block is a zero or constant block (returned type), in which
    // case the samples stay and the state does not advance.
    int EncodeChannel(int channel, int32_t* samples, int n, bool reset, int resolution);
    // Decoder, one channel block in place: residual[0..n-1] become samples for
    // a normal block; zero and constant blocks are left as they are. False
    // when the cascade had to divide by a forgetting divisor of 0 (a set read
    // from an invalid stream; the samples are then meaningless).
    bool DecodeChannel(int channel, int32_t* residual, int n, bool reset, int blockType);

    // Encoder, the pair (channelA = 2k, channelA + 1) in place. Gives the block
    // types of both channels and the pair's joint-stereo decision (1 = A through
    // the cascade and B as B - A; 0 = stereo cascade). When both inputs are zero
    // or constant blocks nothing runs and the decision keeps the memory's value.
    void EncodePair(int channelA, int32_t* a, int32_t* b, int n, bool reset, int resolution,
                          int* typeA, int* typeB, int* decision);
    // Decoder, the pair in place, from the blocks' types and the pair's
    // pairJointStereo bit. False as for DecodeChannel.
    bool DecodePair(int channelA, int32_t* a, int32_t* b, int n, bool reset, int typeA, int typeB,
                          int pairJointStereo);

    // Appends the per-block fields: pairJointStereo, paramsPresent and, when
    // `sendParams`, the whole set in force (mask 7).
    void WriteParams(CBitWriter& writer, int pairJointStereo, bool sendParams) const;
    // Reads the per-block fields; read values replace the set in force at once.
    // Gives the pairJointStereo bit and the parameter mask (0 when none was sent).
    // Returns 0, or -1 (the set in force stays) when the states of all
    // channels would exceed the state limit with the set's stage orders. (A
    // forgetting divisor of 0 is read as it is: only a block whose RLS stage
    // then divides by it fails, in the decode functions.)
    int ReadParams(CBitReader& reader, int* pairJointStereo, int* paramMask);

    // Bytes the states of all channels take once `params` is in force: the
    // weights and the matrix keep the largest extent any set has reached,
    // the LMS histories follow the set.
    uint64_t StateBytes(const RlsLmsParams& params) const;
    // Bytes of one channel's state under `params`, its weights and matrix
    // already holding at least the given numbers of entries.
    static uint64_t ChannelStateBytes(const RlsLmsParams& params, size_t weightsAtLeast = 0,
                                      size_t matrixAtLeast = 0);
    // The most the states may take (ReadParams refuses a set beyond
    // it); unlimited until set.
    void SetStateLimit(uint64_t bytes) { stateLimit_ = bytes; }

    // The joint-stereo memory: the decision of the last channel pair.
    int JointStereoMemory() const { return jointStereoMemory_; }

    const RlsLmsChannelState& State(int channel) const { return states_[channel]; }

private:
    struct BlockContext;
    void Layout();
    void AllocateState(RlsLmsChannelState& st);
    void RelayoutHistories(const RlsLmsParams& previous);
    void BeginBlock(int channel, bool reset, int n, BlockContext& ctx) const;
    int32_t CascadeSample(RlsLmsChannelState& st, int32_t* rlsHistory, int64_t* matrix, BlockContext& ctx,
                          int32_t input, bool encode, int sampleIndex);
    // False when a forgetting divisor of 0 was divided by.
    bool RunCascade(int channel, int32_t* data, int n, bool reset, bool encode);
    bool RunStereoCascade(int channelA, int32_t* a, int32_t* b, int n, bool reset, bool encode);

    RlsLmsParams params_{};
    std::vector<RlsLmsChannelState> states_;
    std::array<int, kRlsLmsMaxStages> weightOffset_{};  // start of each stage's weights (stream layout)
    std::array<int, kRlsLmsMaxStages> ringOffset_{};    // start of each LMS stage's doubled ring
    int combinerOffset_ = 0;
    int ringSize_ = 0;
    int jointStereoMemory_ = 0;
    uint64_t stateLimit_ = UINT64_MAX;
};
