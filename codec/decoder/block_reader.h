// Block decoding: reading one coded block of one channel from the stream and
// turning it back into samples.
//
// A block starts on a byte boundary. Its first byte tells the type:
//   below 0x40  zero block (all samples 0), one byte;
//   0x40..0x7F  constant block: the byte, then ceil(coded resolution / 8)
//               bytes of the constant, most significant first;
//   0x80 and up normal block: bit fields (sub-block count, Rice or BGMC
//               parameters, low-bit shift, order, quantised PARCOR indices,
//               optional long-term parameters, residuals), padded to a byte.
// Bit 6 (normal block) or bit 5 (zero/constant block) of the first byte is
// the joint-stereo flag; the frame loop looks at it before the block is read.
//
// Reconstruction runs in place in the channel buffer: the residual is read
// straight into the block's samples, and the samples in front of a block
// (the previous block, or the last samples of the previous frame) are its
// prediction history. The caller guarantees MaxBlockOrder() samples of
// history in front of every destination.
//
// Failure handling: the stream is untrusted. ReadBlock returns kBlockInvalid
// (and leaves the slot unusable for reconstruction) when the block's order
// exceeds the header's max order, a sub-block count or length does not fit
// the block (the count must divide it, sub-block 0 must hold the separately
// coded residuals), a field has no meaning (a Rice parameter outside 0..31,
// a BGMC parameter outside 0..511, a PARCOR index of order 1 or 2 outside
// -64..63 or of a higher order beyond 32-bit PARCOR values, long-term taps
// that leave their range), the data run past the end of the file or past the
// largest window a block may take, or the block uses a tool this build
// cannot decode. Values the syntax holds but this encoder never writes
// (parameters above 15 in 16-bit streams, any long-term lag) decode.
// Nothing is ever read or written outside the buffers.
//
// The coding tools in a block:
// - long-term prediction: the block's parameters are read right after the
//   coefficients (normal blocks only, when the header's long_term_prediction
//   is set) into BlockSlot::ltp..., and the synthesis runs on the residual
//   before the short-term filter (ReconstructBlock / ReconstructRlsBlock);
//   it takes the samples before the block as zero itself, so the residual
//   needs no room in front of it.
// - BGMC: with the header's bgmc_mode the residuals of a normal block are
//   read by the BGMC decoder instead of the Rice sub-block loop; the slot
//   holds s[] and sx[] per sub-block.
// - RLS-LMS and multi-channel parameters follow the block in the same bit
//   reader (BlockTail); after a zero or constant block they start on the
//   next byte.
// A tool's fields may be read more than once for the same block (ReadBlock
// retries with a larger window when a block is longer than its first guess):
// their readers only store what they read, never accumulate.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/decoder_input.h"
#include "codec/core/limits.h"
#include "codec/tools/ltp.h"
#include "codec/tools/mcc.h"

class CRlsLmsCoder;

inline constexpr int kBlockOk = 0;
inline constexpr int kBlockInvalid = -1;

// Block type as read: 0 normal, 1 zero, 2 constant.
enum class BlockKind : uint8_t { kNormal = 0, kZero = 1, kConstant = 2 };

// What follows a block inside the same bit reader.
enum class BlockTail { kNone, kRlsLmsParams, kMccEntries };

// Stream parameters the block reader needs (from the stream header).
struct BlockDecodingParams {
    int codedResolution = 16;   // 8, 16, 24 or 32
    int maxOrder = 0;           // 0..1023
    bool adaptiveOrder = false;
    int coefTable = 0;          // 0..3
    bool longTermPrediction = false;
    bool bgmc = false;
    bool subBlockPartition = false;  // sb_part
    bool rlsLms = false;
    bool mcCoding = false;
    uint32_t sampleRate = 0;
    uint32_t frameLength = 0;   // N: no block is longer
};

// The largest order K a block of a stream with these parameters can carry:
// 0 in RLS-LMS mode (no order is coded); the max order, or in adaptive-order
// mode 2^b - 1 when that is smaller (b = OrderFieldWidth of the longest
// block). This many samples of history the prediction can reach.
int MaxBlockOrder(const BlockDecodingParams& params);

// One channel's block as read.
struct BlockSlot {
    BlockKind blockType = BlockKind::kZero;
    uint16_t order = 0;       // K
    uint16_t shift = 0;       // shift_lsbs
    uint32_t length = 0;      // N_b
    bool jointStereo = false; // the block's js flag
    int subBlocks = 1;
    int32_t s[kMaxSubBlocks] = {};   // Rice parameter per sub-block (BGMC: c / 16)
    int32_t sx[kMaxSubBlocks] = {};  // BGMC: c AND 15
    // Where ReadBlock put the residual (the caller's destination: the
    // block's samples); a constant block's value is also its element 0.
    int32_t* residual = nullptr;
    int32_t constant = 0;            // value of a constant block
    std::vector<int32_t> parcor;     // K reconstructed Q20 values (grows to the largest K read)
    // Long-term prediction: the block's LTP parameters go here.
    LtpParams ltp;                   // as read with the block (enabled 0 when absent)
    // Multi-channel correlation: the block's stage entries go here.
    int mccStagesRead = 0;           // stage entries read with the block
    std::array<MccEntry, kMccStages> mcc{};  // entry n - 1 read goes to stage n - 1
    // RLS-LMS: the block's RLS-LMS fields.
    int rlsPairJointStereo = 0;      // pairJointStereo bit
    int rlsParamMask = 0;            // paramMask of a set sent with the block, else 0
};

class BlockDecodingState {
public:
    // Allocates `slotCount` slots for the given parameters; false when memory
    // cannot be had. A slot holds no samples (the residual is read into the
    // caller's buffer); its PARCOR values grow with the orders read.
    bool Init(const BlockDecodingParams& params, unsigned slotCount);
    // Bytes Init takes for `slotCount` slots, and the most the slots' PARCOR
    // values can grow to: what a memory plan must allow for.
    static uint64_t MemoryBytes(const BlockDecodingParams& params, unsigned slotCount);

    const BlockDecodingParams& Params() const { return params_; }
    unsigned SlotCount() const { return static_cast<unsigned>(slots_.size()); }
    BlockSlot& Slot(unsigned i) { return slots_[i]; }

    // Working arrays shared by all slots (two sets of coefficients, for a
    // pair of blocks reconstructed together).
    int32_t* Cof(unsigned set = 0) { return set == 0 ? cof_.data() : cof2_.data(); }
    int32_t* Saved() { return saved_.data(); }

    // The reader of the block being parsed; stays valid until ReadBlock returns.
    CBitReader& Reader() { return reader_; }

    // RLS-LMS: the coder whose parameter set the RLS-LMS fields
    // of a block replace (BlockTail::kRlsLmsParams needs one).
    void SetRlsLmsCoder(CRlsLmsCoder* coder) { rlsLms_ = coder; }
    CRlsLmsCoder* RlsLmsCoder() const { return rlsLms_; }

private:
    BlockDecodingParams params_;
    std::vector<BlockSlot> slots_;
    std::vector<int32_t> cof_;    // direct-form coefficients, max order entries
    std::vector<int32_t> cof2_;   // those of the second block of a pair
    std::vector<int32_t> saved_;  // history saved around a low-bit shift
    CBitReader reader_;
    CRlsLmsCoder* rlsLms_ = nullptr;
};

// Width in bits of the coded order of a block of `length` samples
// (adaptive-order mode): min(ceil(log2(maxOrder + 1)), b2) with b2 =
// max(ceil(log2(length >> 3)), 1) for length >= 8, else 1; ceil(log2(x)) is
// the smallest i with 2^i >= x.
int OrderFieldWidth(int maxOrder, uint32_t length);

// True when the first byte of a block carries the joint-stereo flag.
inline bool BlockHasJointStereo(uint8_t firstByte)
{
    return (firstByte & 0x80) ? (firstByte & 0x40) != 0 : (firstByte & 0x20) != 0;
}

// Reads the next block (`length` samples, 1..N) from `in` into slot `slot`,
// its residual into residual[0..length-1] (a constant block's value into
// residual[0]), then the parameters named by `tail`. raFirst: the first
// block of this channel in a random-access frame. Returns kBlockOk or
// kBlockInvalid; on success the cursor of `in` stands on the byte after the
// block.
int ReadBlock(BlockDecodingState& state, CDecoderInput& in, unsigned slot, uint32_t length,
              bool raFirst, int32_t* residual, BlockTail tail = BlockTail::kNone);

// Turns slot `slot` into `length` samples at x[0..length-1], where ReadBlock
// put the residual (in place; x[-MaxBlockOrder..-1] is the history, left
// unchanged). Returns kBlockOk, or kBlockInvalid when a tool finds its
// parameters unusable for this block.
int ReconstructBlock(BlockDecodingState& state, unsigned slot, int32_t* x, uint32_t length,
                      bool raFirst);

// ReconstructBlock of slot a at xa and of slot b at xb (blocks of the same
// length in two channels, which do not overlap), with the same samples and
// result as the two calls one after the other. The short-term filters of the
// two run together where both are normal blocks without a low-bit shift,
// outside the first block of a random-access frame.
int ReconstructBlockPair(BlockDecodingState& state, unsigned a, int32_t* xa, unsigned b, int32_t* xb,
                         uint32_t length, bool raFirst);

// ReadBlock then ReconstructBlock for slot 0.
int DecodeBlock(BlockDecodingState& state, CDecoderInput& in, int32_t* x, uint32_t length,
                bool raFirst);

// The RLS-LMS path's form, at x where ReadBlock put the residual: zero and
// constant blocks as above; otherwise the long-term synthesis (order 10) and
// the shift left by the block's shift. The cascade then runs over x.
// Returns as ReconstructBlock.
int ReconstructRlsBlock(BlockDecodingState& state, unsigned slot, int32_t* x, uint32_t length);
