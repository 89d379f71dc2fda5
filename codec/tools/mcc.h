// Multi-channel correlation (-s#, -t#).
//
// A slave channel's prediction residual is predicted from the residual of a
// master channel of the same block: three neighbouring master samples (mode 1)
// or three neighbours plus three samples at a time delay (mode 2), with weights
// from a 32-entry table in units of 1/128. The encoder picks masters inside
// groups of consecutive channels and keeps an entry only when it shrinks the
// slave's block; the decoder adds the prediction back, stage by stage.
//
// Entries live for one block: both sides reset them at the start of every
// block. The encoder writes at most one entry (stage 0) per channel; the
// decoder accepts up to kMccStages entries per channel.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class CBitWriter;
class CBitReader;

#if TESSARO_SIMPLE_PROFILE
constexpr int kMccStages = 1;
#else
constexpr int kMccStages = 5;
#endif

// Block types as the block syntax knows them.
enum MccBlockType : int {
    kMccBlockNormal = 0,
    kMccBlockZero = 1,
    kMccBlockConstant = 2,
};

struct MccEntry {
    int32_t masterChannel = 0;              // own index when the channel has no master in this stage
    int16_t mode = 0;                       // 0 none, 1 three taps, 2 six taps with delay
    std::array<int32_t, 6> weightCode{};    // indices into MccWeightTable (16 = weight 0)
    int32_t delay = 0;                      // mode 2: delay of the second tap group, |delay| >= 3
};

// 32 weights in units of 1/128: entry i = trunc(12.8 * (16 - i)).
extern const std::array<int16_t, 32> MccWeightTable;

// Width of master_channel_index: binary digits of max(channels - 1, 1).
int MccMasterIndexWidth(int channels);
// Maximum delay D (32, 64, 128) and the width of time_diff_index (5, 6, 7 bits) by sampling rate.
int MccMaxDelay(uint32_t sampleRate);
int MccDelayFieldWidth(uint32_t sampleRate);

// The entries of one block: kMccStages entries per channel.
struct MccBlockEntries {
    std::vector<std::array<MccEntry, kMccStages>> channel;
};

// Every entry of every channel: master = own index, mode 0, delay 0, weight codes 16.
void MccResetEntries(MccBlockEntries& entries, int channels);

// Quantises a real weight to its code 0..31 (16 - round(10 h) with halves away
// from zero, after clamping h to -1.5 .. 1.6).
int MccQuantiseWeight(double weight);

// Delay search of master m against slave s (both N samples). Variant A starts
// from delay 0 with its score and searches |d| = 3 .. min(D, N) + 2; variant B
// starts at delay 3 with score 0 and searches |d| = 3 .. min(D, N - 3) + 2.
int MccDelaySearch(const double* master, const double* slave, int n, int maxDelay, bool variantB);

// Weight codes of mode 1 (three taps) and mode 2 (six taps at delay t).
void MccThreeTapWeights(const double* master, const double* slave, int n, int32_t codes[3]);
void MccSixTapWeights(const double* master, const double* slave, int n, int delay, int32_t codes[6]);

// Subtracts (encoder) or adds (decoder) one stage's prediction of slave from
// master, both of n samples; only the index range the mode covers changes.
void MccApplyFilter(int32_t* slave, const int32_t* master, int n, const MccEntry& entry, bool add);

// Master selection for every group of `groupSize` consecutive channels; gives
// masters[c] for each channel (own index when none).
void MccSelectMasters(const int32_t* const* residuals, const int* blockTypes, int channels, int groupSize, int n,
                      int maxDelay, int* masters);

// Stage filter of the encoder with `mode` (1 or 2): for every normal channel
// whose stage-0 master is another channel, computes weights (and the delay) into
// newEntries[c] and filters its residual, predicting from the residuals as they
// were before the stage.
void MccEncodeStage(int32_t* const* residuals, const int* blockTypes, int channels, int n, int mode, int maxDelay,
                    const MccBlockEntries& entries, std::vector<MccEntry>& newEntries);

// Cost in bytes of channel `channel`'s block with its current residual and
// `entryCount` (0 or 1) stage-0 entries, as the block writer produces it.
using MccCostFunction = std::function<int(int channel, int entryCount)>;

// The per-block decision of the encoder (after every channel's block was
// analysed): chooses masters, tries mode 1 and then mode 2 per channel and keeps
// a trial only when the block shrinks. Leaves the entries (stage 0) and the
// filtered residuals; entryCounts[c] is 1 for channels with an entry, else 0.
void MccEncodeBlock(int32_t* const* residuals, const int* blockTypes, int channels, int groupSize, int n,
                    uint32_t sampleRate, MccBlockEntries& entries, const MccCostFunction& cost,
                    std::vector<int>& entryCounts);

// Writes a channel's entry list: `count` (0 or 1) entries of `stages` then the stop flag.
void MccWriteEntries(CBitWriter& writer, const MccEntry* stages, int count, int channel, int channels,
                     uint32_t sampleRate);

// Reads a channel's entry list into stages[0 .. kMccStages-1] (reset by the
// caller). Gives the number of entries. Returns 0, or -1 for a list longer
// than kMccStages, a master index not below the channel count, a weight code
// outside the table, or a read past the end of the buffer.
int MccReadEntries(CBitReader& reader, MccEntry* stages, int channel, int channels, uint32_t sampleRate,
                   int* count);

// Result of MccReconstructStage.
enum MccReconstructResult : int {
    kMccOk = 0,
    kMccInvalid = -1,   // masters form a cycle
    kMccNoRoot = -2,    // no channel is its own master ("Invalid bit stream!")
};

// Decoder: undoes stage `stage` for all channels of a block of n samples.
// Zero blocks get residual 0 at position 0 and every zero or constant block is
// filled with its value at position 0 first, so it can serve as a master.
int MccReconstructStage(int32_t* const* residuals, const int* blockTypes, int channels, int n,
                        const MccBlockEntries& entries, int stage);
