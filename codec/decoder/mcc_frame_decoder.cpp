/*
 * Gathers residual pointers, block types and stage entries from the slots into arrays indexed by
 * channel, then undoes the stages on the residuals themselves. ReconstructBlock overwrites those
 * residuals with samples, so this has to run before it on every channel.
 */
#include "codec/decoder/mcc_frame_decoder.h"

#include <vector>

#include "codec/tools/mcc.h"

int MccReconstructBlockStages(BlockDecodingState& st, unsigned channels, uint32_t length, FatalStreamError& fatal)
{
    // Slot() does no range check, so the count is tested before any slot is touched.
    if (channels > st.SlotCount())
        return kBlockInvalid;
    std::vector<int32_t*> residuals(channels);
    std::vector<int> types(channels);
    MccBlockEntries entries;
    entries.channel.resize(channels);
    bool any = false;
    for (unsigned c = 0; c < channels; ++c) {
        BlockSlot& b = st.Slot(c);
        residuals[c] = b.residual;
        types[c] = static_cast<int>(b.blockType);
        entries.channel[c] = b.mcc;
        any = any || b.mccStagesRead > 0;
    }
    // Without any entry every stage leaves the residuals as they are.
    if (!any)
        return kBlockOk;
    // A failing stage returns with the higher stages already undone, so the residuals cannot be
    // used or retried afterwards.
    for (int stage = kMccStages - 1; stage >= 0; --stage) {
        const int rc = MccReconstructStage(residuals.data(), types.data(), static_cast<int>(channels),
                                           static_cast<int>(length), entries, stage);
        if (rc == kMccNoRoot) {
            fatal.Raise(MessageStream::kStderr, "\nInvalid bit stream!\n");
            return kBlockInvalid;
        }
        if (rc != kMccOk)
            return kBlockInvalid;
    }
    return kBlockOk;
}
