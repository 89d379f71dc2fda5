// Block encoding: the per-channel coding state, the block writer (zero,
// constant and normal blocks with Rice-coded residuals), the Rice parameter
// estimate and the sub-block partition, and EncodeBlock (analysis + writing).
//
// Block syntax of a normal block, in order: block_type 1, js_block 0, ec_sub
// (Rice: 1 bit, 1 = four sub-blocks), the first Rice parameter (4 bits, 5 above
// 16-bit coded resolution) and the differences of the further ones (Rice code,
// parameter 0), shift_lsbs (1 bit) and shift_pos (4 bits, shift - 1), opt_order
// (OptOrderWidth bits, adaptive order only), the coefficients, [long-term
// prediction parameters], [first residuals of a random-access block], the
// residuals per sub-block. Every block is padded to whole bytes.
//
// The coding tools in a block: BGMC residual coding (ec_sub of 2 bits,
// 8/9-bit parameters, the BGMC coder), the long-term prediction parameters,
// the RLS-LMS parameters and the multi-channel entries, each written only
// when its setting in BlockCodingSettings (or BlockToolFields) is on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/core/limits.h"
#include "codec/encoder/lpc_analysis.h"

// A growing byte area that keeps its allocation between uses: Reserve gives
// room for n more bytes behind `used`, Commit appends what was written.
struct CodedBytes {
    std::vector<uint8_t> buf;
    size_t used = 0;

    uint8_t* Reserve(size_t n) {
        if (buf.size() < used + n) buf.resize(used + n);
        return buf.data() + used;
    }
    void Commit(size_t n) { used += n; }
    void Clear() { used = 0; }
    void Append(const uint8_t* p, size_t n) {
        uint8_t* d = Reserve(n);
        for (size_t i = 0; i < n; ++i) d[i] = p[i];
        Commit(n);
    }
    const uint8_t* data() const { return buf.data(); }
};

// The encoder settings the block coder reads.
struct BlockCodingSettings {
    BlockAnalysisSettings analysis;
    int coefTable = 0;     // 0..3
    bool bgmc = false;     // BGMC residual coding
    bool ltp = false;      // Long-term prediction
    bool rlsLms = false;   // RLS-LMS mode (no shift, order, coefficients)
};

// Per-channel state between analysis and writing. Tool helpers add their
// per-channel records here (long-term parameters and history, multi-channel
// stage data) and size them in Init.
struct ChannelCodingState {
    int channels = 0;
    int mccDelayRange = 32;               // 32 below 96 kHz, 64 below 192 kHz, else 128
    std::vector<BlockAnalysis> slots;     // one per channel

    // Sizes every slot for blocks of up to frameLength samples and orders up
    // to maxOrder (0..1023; the coefficient arrays hold max(maxOrder, 1)
    // entries, which keeps streams with many channels small in memory).
    void Init(int channels, int frameLength, int32_t sampleRate, int maxOrder = kMaxPredictionOrder);
};

// Rice parameters of the sub-blocks of one block.
struct SubBlockParams {
    int count = 1;   // 1 or 4 (Rice); 1, 2, 4 or 8 (BGMC)
    int s[8] = {};
    int sx[8] = {};
};

// Parameter estimate for residual[0..length-1] whose first `skip` (0..3)
// entries are coded separately; s and sx as computed, uncapped.
void EstimateRiceParameter(const int32_t* residual, int skip, int length, int& s, int& sx);

// Sub-block count and capped parameters of a block of N residuals. skip is
// the count of separately coded first residuals (random-access block).
SubBlockParams ChooseSubBlocks(const int32_t* residual, int N, int skip, int codedResolution,
                               bool bgmc);

// Count of separately coded first residuals: min(K, N, 3) in the first block of
// a random-access frame (K taken as 10 in RLS-LMS mode), else 0.
int RandomAccessHeadCount(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                          bool randomAccessBlock);

// Upper bound of the bytes of one block of N samples before writing.
size_t BlockByteBound(int codedResolution, int N, int order);

// Writes one block into `out` (appended) and returns its byte count.
size_t WriteBlock(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                  bool randomAccessBlock, CodedBytes& out);

// The bits of the block that WriteBlock(s, a, N, randomAccessBlock, out)
// writes, counted without writing; with `residual` the block as if
// a.residual held residual[0..N-1] instead.
uint64_t CountBlockBits(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                        bool randomAccessBlock, const int32_t* residual = nullptr);

// The blocks counted together: the analysis, its length and random-access
// mark, and the residual to count in place of the analysis' (nullptr: its own).
struct BlockToCount {
    const BlockAnalysis* analysis = nullptr;
    int N = 0;
    bool randomAccessBlock = false;
    const int32_t* residual = nullptr;
};

// Blocks the coder analyses and counts together.
inline constexpr int kBlockBatch = CLpcAnalyser::kLanes;

// CountBlockBits of count blocks into bits[0..count-1].
void CountBlocksBits(const BlockCodingSettings& s, const BlockToCount* blocks, int count, uint64_t* bits);

// Bytes of a block of `bits` bits (every block is padded to whole bytes).
inline size_t BlockBytes(uint64_t bits) { return size_t((bits + 7) / 8); }

class CRlsLmsCoder;
struct MccEntry;

// The fields that follow a block in its bit sequence (after zero and
// constant blocks too): the RLS-LMS fields on the RLS-LMS path, then the
// channel's multi-channel entry list on the multi-channel path.
struct BlockToolFields {
    const CRlsLmsCoder* rlsLms = nullptr;  // RLS-LMS path: the coder whose set is sent
    int pairJointStereo = 0;               // the pair's joint-stereo decision (1 bit)
    bool sendRlsParams = false;            // paramsPresent: the whole set in force (mask 7)
    bool mcc = false;                      // multi-channel path
    const MccEntry* mccStages = nullptr;   // the channel's stage entries
    int mccCount = 0;                      // entries written (0 or 1), then the stop flag
    int channel = 0;                       // the channel's index and the stream's channel count
    int channels = 1;
};

// WriteBlock followed by the tool fields (`tools` may be nullptr: none).
size_t WriteBlock(const BlockCodingSettings& s, const BlockAnalysis& a, int N,
                  bool randomAccessBlock, const BlockToolFields* tools, CodedBytes& out);

// Long-term prediction of one analysed block: sets a.ltp (LTPenable 0
// unless s.ltp is on, the block is normal and the filtered residual codes
// into strictly fewer bytes; then a.residual holds the filtered residual).
// Every path that writes a block with s.ltp on runs it after the residual is
// final. The order is a.order, or 10 with s.rlsLms. Returns CountBlockBits
// of the block as it then stands.
uint64_t TryLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis& a, int N,
                               bool randomAccessBlock);
// The same for count blocks at once, their bits into bits[0..count-1].
void TryLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis* const* a, const int* N,
                           const bool* randomAccessBlock, int count, uint64_t* bits);

// Applies the long-term prediction that a.ltp describes to a.residual (the
// residual of the analysis before TryLongTermPrediction): the residual the
// block then codes. Nothing happens when a.ltp is not enabled.
void RestoreLongTermPrediction(const BlockCodingSettings& s, BlockAnalysis& a, int N);

// Analysis and writing of blocks for the encoder.
class CBlockCoder {
public:
    void Init(const BlockCodingSettings& s, int channels, int frameLength);
    const BlockCodingSettings& Settings() const { return settings_; }
    ChannelCodingState& State() { return state_; }

    // AnalyseBlock for `channel` on x[0..N-1] (with its past in front) and
    // long-term prediction, into the channel's slot; returns the byte count
    // of the block that WriteBlock (without tool fields) then writes.
    size_t AnalyseBlock(int channel, int32_t* x, int N, bool randomAccessBlock);

    // AnalyseBlock of count blocks into their jobs' analyses (any lengths up
    // to the frame length; the blocks may share samples), analysed and
    // counted together; bytes[0..count-1] receives their byte counts.
    void AnalyseBlocks(const BlockJob* jobs, int count, size_t* bytes);

    // AnalyseBlock, then WriteBlock appending to out; returns the block's
    // byte count.
    size_t EncodeBlock(int channel, int32_t* x, int N, bool randomAccessBlock, CodedBytes& out);

    // The residual that AnalyseBlock gave for x[0..N-1], rebuilt into
    // a.residual from the rest of an analysis kept from it (type, constant,
    // order, shift, coefficients, long-term parameters).
    void RestoreResidual(int32_t* x, int N, bool randomAccessBlock, BlockAnalysis& a);

private:
    BlockCodingSettings settings_;
    ChannelCodingState state_;
    CLpcAnalyser analyser_;
};
