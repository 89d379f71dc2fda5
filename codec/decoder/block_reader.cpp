#include "codec/decoder/block_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/core/parcor.h"
#include "codec/decoder/synthesis.h"
#include "codec/tools/ltp.h"
#include "codec/tools/mcc.h"
#include "codec/tools/rls_lms.h"
#if !TESSARO_SIMPLE_PROFILE
#include "codec/tools/bgmc_residuals.h"
#endif

namespace {

// A Rice parameter outside 0..kMaxRiceParam or a BGMC parameter outside
// 0..kMaxBgmcParam has no code. (Above 15 at up to 16 bits the encoder never
// goes, but the syntax holds such values and they decode.)
// Largest magnitude of a quantised PARCOR index of order 3 and up:
// q * 2^14 + 2^13 must fit the 32-bit PARCOR value. Orders 1 and 2 index
// the 128-entry reconstruction table (-64..63).
constexpr int64_t kMinHighIndex = -(int64_t{1} << 17);
constexpr int64_t kMaxHighIndex = (int64_t{1} << 17) - 1;

// Reads the bit fields of a normal block (the reader stands on its first
// byte). Returns false for a block that cannot be valid.
bool ParseNormalBlock(BlockDecodingState& st, CBitReader& r, BlockSlot& b, uint32_t length,
                      bool raFirst)
{
    const BlockDecodingParams& p = st.Params();
    const int res = p.codedResolution;
    const int warmUpCap = WarmUpParamCap(res);

    r.ReadBits(2);  // block_type and js_block: the caller has looked at them

    // Sub-block count.
    int count = 1;
    if (p.bgmc) {
        if (p.subBlockPartition)
            count = 1 << r.ReadBits(2);
        else
            count = r.ReadBits(1) ? 4 : 1;
    } else if (p.subBlockPartition) {
        count = r.ReadBits(1) ? 4 : 1;
    }
    if (length % static_cast<uint32_t>(count) != 0)
        return false;
    b.subBlocks = count;

    // Entropy parameters.
    if (p.bgmc) {
        int64_t c = r.ReadBits(res > 16 ? 9 : 8);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                c += r.ReadRice(2);
            if (c < 0 || c > kMaxBgmcParam)
                return false;
            b.s[i] = static_cast<int32_t>(c >> 4);
            b.sx[i] = static_cast<int32_t>(c & 15);
        }
    } else {
        int64_t s = r.ReadBits(res > 16 ? 5 : 4);
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                s += r.ReadRice(0);
            if (s < 0 || s > kMaxRiceParam)
                return false;
            b.s[i] = static_cast<int32_t>(s);
            b.sx[i] = 0;
        }
    }

    // Empty low bits.
    b.shift = 0;
    if (r.ReadBits(1))
        b.shift = static_cast<uint16_t>(r.ReadBits(4) + 1);

    // Order and coefficients.
    int K = 0;
    if (!p.rlsLms) {
        if (p.adaptiveOrder)
            K = static_cast<int>(r.ReadBits(OrderFieldWidth(p.maxOrder, length)));
        else
            K = p.maxOrder;
        if (K > p.maxOrder)
            return false;
        if (b.parcor.size() < static_cast<size_t>(K)) {
            try {
                b.parcor.resize(static_cast<size_t>(K));
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
        int32_t* par = b.parcor.data();
        if (p.coefTable == 3) {
            for (int i = 0; i < K; ++i)
                par[i] = ParcorFromIndex(i + 1, static_cast<int32_t>(r.ReadBits(7)) - 64);
        } else {
            // Index i holds coefficient number i + 1. A value is checked
            // before it is stored: Rice codes can carry any 32-bit value.
            const CoefCode* codes = kCoefCodes[p.coefTable];
            for (int i = 0; i < K; ++i) {
                int64_t v;
                if (i < kCoefCodeCount)
                    v = int64_t(r.ReadRice(codes[i].param)) + codes[i].offset;
                else if (i < 127)
                    v = int64_t(r.ReadRice(2)) + (i & 1);  // numbers 21..127: +1 for even numbers
                else
                    v = r.ReadRice(1);
                const bool inRange = i < 2 ? (v >= -64 && v <= 63) : (v >= kMinHighIndex && v <= kMaxHighIndex);
                if (!inRange)
                    return false;
                par[i] = ParcorFromIndex(i + 1, static_cast<int32_t>(v));
            }
        }
    }
    b.order = static_cast<uint16_t>(K);

    // Long-term prediction: when p.longTermPrediction is set, read
    // the block's LTP parameters here (LtpReadParams(r, p.sampleRate)) into
    // the slot. A centre index above 15 or a side tap beyond 16 bits is invalid.
    b.ltp = LtpParams{};
    if (p.longTermPrediction && LtpReadParams(r, p.sampleRate, b.ltp) != 0)
        return false;

    // Residuals.
    int32_t* e = b.residual;
    const uint32_t kForC = p.rlsLms ? 10u : static_cast<uint32_t>(K);
    const uint32_t C = raFirst ? std::min({kForC, length, 3u}) : 0u;
    if (C > 0)
        e[0] = r.ReadRice(static_cast<unsigned>(res - 4));
    if (C > 1)
        e[1] = r.ReadRice(static_cast<unsigned>(std::min(b.s[0] + 3, warmUpCap)));
    if (C > 2)
        e[2] = r.ReadRice(static_cast<unsigned>(std::min(b.s[0] + 1, warmUpCap)));
    const uint32_t L = length / static_cast<uint32_t>(count);
    if (L < C)
        return false;
    if (p.bgmc) {
        // BGMC: BgmcDecodeResiduals(e, C, b.s, b.sx, length, count, r)
        // reads every residual from index C. A failure with the reader's
        // overrun set means missing data: the caller retries with a larger
        // window or reports the block as cut off.
#if !TESSARO_SIMPLE_PROFILE
        return BgmcDecodeResiduals(e, static_cast<int>(C), b.s, b.sx, static_cast<int32_t>(length),
                                   count, r) >= 0 ||
               r.Overrun();
#else
        return false;
#endif
    }
    r.ReadRiceRun(e + C, static_cast<unsigned>(b.s[0]), static_cast<int64_t>(L - C));
    for (int i = 1; i < count; ++i)
        r.ReadRiceRun(e + static_cast<size_t>(i) * L, static_cast<unsigned>(b.s[i]), L);
    return true;
}

// Reads what follows a block in the same reader. Returns false when the
// stream cannot be valid or the tool is not available.
bool ReadTail(BlockDecodingState& st, CBitReader& r, BlockSlot& b, BlockTail tail)
{
    b.mccStagesRead = 0;
    switch (tail) {
    case BlockTail::kNone:
        return true;
    case BlockTail::kRlsLmsParams: {
        // RLS-LMS: ReadParams(r, ...) for this channel.
        b.rlsPairJointStereo = 0;
        b.rlsParamMask = 0;
#if !TESSARO_SIMPLE_PROFILE
        CRlsLmsCoder* coder = st.RlsLmsCoder();
        if (coder == nullptr)
            return false;
        // A read past the window is repeated from a larger one: the set in
        // force is kept until the fields are read completely.
        const RlsLmsParams before = coder->Params();
        const int rc = coder->ReadParams(r, &b.rlsPairJointStereo, &b.rlsParamMask);
        if (r.Overrun()) {
            coder->SetParams(before);
            return false;
        }
        return rc == 0;
#else
        return false;
#endif
    }
    case BlockTail::kMccEntries: {
        // Multi-channel correlation: MccReadEntries(r, ...) into the
        // slot's stage entries; set b.mccStagesRead to the number of entries.
        // On the multi-channel path slot i holds channel i of the block.
        const int channel = static_cast<int>(&b - &st.Slot(0));
        for (MccEntry& e : b.mcc) {
            e = MccEntry{};
            e.masterChannel = channel;
            e.weightCode.fill(16);
        }
        int count = 0;
        if (MccReadEntries(r, b.mcc.data(), channel, static_cast<int>(st.SlotCount()), st.Params().sampleRate,
                           &count) != 0)
            return false;
        b.mccStagesRead = count;
        return true;
    }
    }
    return false;
}

// Chunk of the file that holds a normal block in all but extreme cases.
size_t FirstWindow(const BlockDecodingParams& p, uint32_t length)
{
    return static_cast<size_t>(p.maxOrder) +
           static_cast<size_t>(length) * static_cast<size_t>(p.codedResolution / 8 + 10) + 1036;
}

// The largest window a single block may claim: blocks longer than this are
// treated as damaged data rather than read into ever more memory.
size_t WindowLimit(const BlockDecodingParams& p, uint32_t length)
{
    return std::max<size_t>(FirstWindow(p, length) * 16, size_t(64) << 20);
}

}  // namespace

int MaxBlockOrder(const BlockDecodingParams& params)
{
    if (params.rlsLms)
        return 0;
    const int maxOrder = std::clamp(params.maxOrder, 0, kMaxPredictionOrder);
    if (!params.adaptiveOrder)
        return maxOrder;
    const int width = OrderFieldWidth(maxOrder, params.frameLength);
    return std::min(maxOrder, (1 << width) - 1);
}

bool BlockDecodingState::Init(const BlockDecodingParams& params, unsigned slotCount)
{
    params_ = params;
    params_.maxOrder = std::clamp(params_.maxOrder, 0, kMaxPredictionOrder);
    params_.coefTable = std::clamp(params_.coefTable, 0, 3);
    try {
        slots_.clear();
        slots_.resize(slotCount);
        const size_t orders = static_cast<size_t>(std::max(MaxBlockOrder(params_), 1));
        cof_.assign(orders, 0);
        cof2_.assign(orders, 0);
        saved_.assign(orders, 0);
    } catch (const std::bad_alloc&) {
        slots_.clear();
        return false;
    }
    return true;
}

uint64_t BlockDecodingState::MemoryBytes(const BlockDecodingParams& params, unsigned slotCount)
{
    const uint64_t orders = static_cast<uint64_t>(std::max(MaxBlockOrder(params), 1));
    const uint64_t perSlot = sizeof(BlockSlot) + orders * sizeof(int32_t);
    return uint64_t{slotCount} * perSlot + 3 * orders * sizeof(int32_t);
}

int OrderFieldWidth(int maxOrder, uint32_t length)
{
    auto ceilLog2 = [](uint64_t x) {
        int i = 0;
        while ((uint64_t(1) << i) < x)
            ++i;
        return i;
    };
    // Blocks shorter than 8 samples allow one bit, still capped by the max
    // order's width (0 bits when the max order is 0), as the encoder writes it.
    const int b1 = ceilLog2(static_cast<uint64_t>(std::max(maxOrder, 0)) + 1);
    const int b2 = length < 8 ? 1 : std::max(ceilLog2(length >> 3), 1);
    return std::min(b1, b2);
}

int ReadBlock(BlockDecodingState& st, CDecoderInput& in, unsigned slotIndex, uint32_t length,
              bool raFirst, int32_t* residual, BlockTail tail)
{
    const BlockDecodingParams& p = st.Params();
    if (slotIndex >= st.SlotCount() || length == 0 || length > p.frameLength || residual == nullptr)
        return kBlockInvalid;
    BlockSlot& b = st.Slot(slotIndex);
    b.residual = residual;
    b.length = length;
    b.order = 0;
    b.shift = 0;
    b.mccStagesRead = 0;

    if (in.Ensure(1) < 1)
        return kBlockInvalid;
    const uint8_t first = in.Data()[0];
    b.jointStereo = BlockHasJointStereo(first);
    CBitReader& r = st.Reader();

    if (first < 0x80) {
        // Zero or constant block: whole bytes, then any parameters that follow
        // start on the next byte.
        if (first < 0x40) {
            b.blockType = BlockKind::kZero;
            b.constant = 0;
            b.residual[0] = 0;
            in.Consume(1);
        } else {
            const size_t bytes = static_cast<size_t>((p.codedResolution + 7) / 8);
            if (in.Ensure(1 + bytes) < 1 + bytes)
                return kBlockInvalid;
            const uint8_t* d = in.Data() + 1;
            uint32_t v = 0;
            for (size_t i = 0; i < bytes; ++i)
                v = (v << 8) | d[i];
            int32_t value;
            if (bytes == 1)
                value = static_cast<int32_t>(v) - 128;
            else if (bytes == 4)
                value = static_cast<int32_t>(v);
            else {
                const unsigned bits = static_cast<unsigned>(bytes * 8);
                const uint32_t sign = uint32_t(1) << (bits - 1);
                value = static_cast<int32_t>((v ^ sign) - sign);  // sign-extend
            }
            b.blockType = BlockKind::kConstant;
            b.constant = value;
            b.residual[0] = value;
            in.Consume(1 + bytes);
        }
        if (tail == BlockTail::kNone)
            return kBlockOk;
        size_t window = tail == BlockTail::kRlsLmsParams ? 400 : 256;
        for (;;) {
            const size_t avail = in.Ensure(window);
            r.Start(in.Data(), avail);
            const bool ok = ReadTail(st, r, b, tail);
            if (!r.Overrun()) {
                if (!ok)
                    return kBlockInvalid;
                break;
            }
            if (avail < window || window >= size_t(1) << 20)
                return kBlockInvalid;
            window *= 4;
        }
        in.Consume(r.Finish());
        return kBlockOk;
    }

    // Normal block: parse from a window of the file; when the block turns out
    // longer than the window, parse it again from a larger one.
    b.blockType = BlockKind::kNormal;
    size_t window = FirstWindow(p, length);
    const size_t limit = WindowLimit(p, length);
    for (;;) {
        const size_t avail = in.Ensure(window);
        r.Start(in.Data(), avail);
        const bool ok = ParseNormalBlock(st, r, b, length, raFirst) && ReadTail(st, r, b, tail);
        if (!r.Overrun()) {
            if (!ok)
                return kBlockInvalid;
            break;
        }
        // Past the end of the window the reader sees zeros, which can also
        // make a field look invalid: only a block that fails inside a
        // complete window is refused.
        if (avail < window || window >= limit)
            return kBlockInvalid;  // the file ends inside the block
        window = std::min(window * 4, limit);
    }
    in.Consume(r.Finish());
    return kBlockOk;
}

int ReconstructBlock(BlockDecodingState& st, unsigned slotIndex, int32_t* x, uint32_t length,
                      bool raFirst)
{
    BlockSlot& b = st.Slot(slotIndex);
    if (b.blockType != BlockKind::kNormal) {
        std::fill(x, x + length, b.constant);
        return kBlockOk;
    }
    if (b.residual != x)
        return kBlockInvalid;  // the residual is reconstructed where it was read
    // Long-term prediction: with the header's flag set, the
    // long-term synthesis runs on b.residual (length samples); it refuses
    // parameters it cannot apply (kBlockInvalid). It works on the residual
    // alone, so it may run before the shift step, and takes every sample
    // before the block as zero itself, for any lag (also one beyond the block).
    if (st.Params().longTermPrediction &&
        LtpSynthesiseBlock(b.ltp, b.residual, static_cast<int32_t>(length), b.order) != 0)
        return kBlockInvalid;

    const int K = b.order;
    const unsigned shift = b.shift;
    int32_t* saved = st.Saved();
    if (shift > 0) {
        // Predict from the history as the encoder saw it: shifted down too.
        std::memcpy(saved, x - K, static_cast<size_t>(K) * sizeof(int32_t));
        for (int i = -K; i < 0; ++i)
            x[i] >>= shift;
    }

    int32_t* cof = st.Cof();
    if (raFirst) {
        SynthesiseProgressive(x, b.residual, length, K, b.parcor.data(), cof);
    } else {
        std::fill(cof, cof + K, 0);
        ParcorToLpc(b.parcor.data(), K, cof);  // overflow: coefficients stay as converted
        SynthesiseBlock(x, b.residual, length, K, cof);
    }

    if (shift > 0) {
        std::memcpy(x - K, saved, static_cast<size_t>(K) * sizeof(int32_t));
        for (uint32_t n = 0; n < length; ++n)
            x[n] = static_cast<int32_t>(static_cast<uint32_t>(x[n]) << shift);
    }
    return kBlockOk;
}

int ReconstructBlockPair(BlockDecodingState& st, unsigned a, int32_t* xa, unsigned b, int32_t* xb, uint32_t length,
                         bool raFirst)
{
    const BlockSlot& A = st.Slot(a);
    const BlockSlot& B = st.Slot(b);
    const bool together = !raFirst && A.blockType == BlockKind::kNormal && B.blockType == BlockKind::kNormal &&
                          A.shift == 0 && B.shift == 0 && A.residual == xa && B.residual == xb;
    if (!together) {
        const int status = ReconstructBlock(st, a, xa, length, raFirst);
        return status != kBlockOk ? status : ReconstructBlock(st, b, xb, length, raFirst);
    }
    // As ReconstructBlock without the shift: the long-term synthesis of
    // each, then both short-term filters.
    const bool ltp = st.Params().longTermPrediction;
    if (ltp && (LtpSynthesiseBlock(A.ltp, xa, static_cast<int32_t>(length), A.order) != 0 ||
                LtpSynthesiseBlock(B.ltp, xb, static_cast<int32_t>(length), B.order) != 0))
        return kBlockInvalid;
    int32_t* cofA = st.Cof(0);
    int32_t* cofB = st.Cof(1);
    std::fill(cofA, cofA + A.order, 0);
    std::fill(cofB, cofB + B.order, 0);
    ParcorToLpc(A.parcor.data(), A.order, cofA);  // overflow: coefficients stay as converted
    ParcorToLpc(B.parcor.data(), B.order, cofB);
    SynthesisePair(xa, A.order, cofA, xb, B.order, cofB, length);
    return kBlockOk;
}

int DecodeBlock(BlockDecodingState& st, CDecoderInput& in, int32_t* x, uint32_t length, bool raFirst)
{
    const int status = ReadBlock(st, in, 0, length, raFirst, x);
    if (status != kBlockOk)
        return status;
    return ReconstructBlock(st, 0, x, length, raFirst);
}

int ReconstructRlsBlock(BlockDecodingState& st, unsigned slotIndex, int32_t* x, uint32_t length)
{
    BlockSlot& b = st.Slot(slotIndex);
    if (b.blockType != BlockKind::kNormal) {
        std::fill(x, x + length, b.constant);
        return kBlockOk;
    }
    if (b.residual != x)
        return kBlockInvalid;
    // Long-term prediction: LtpSynthesise on the residual with
    // order 10 when the slot's LTP flag is on.
    if (st.Params().longTermPrediction &&
        LtpSynthesiseBlock(b.ltp, x, static_cast<int32_t>(length), 10) != 0)
        return kBlockInvalid;
    const unsigned shift = b.shift;
    if (shift > 0)
        for (uint32_t n = 0; n < length; ++n)
            x[n] = static_cast<int32_t>(static_cast<uint32_t>(x[n]) << shift);
    return kBlockOk;
}
