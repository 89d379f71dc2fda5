/*
 * Removes what channels of a block have in common by predicting one residual from another with
 * short integer filters, and puts it back on decoding. The encoder ranks channel pairs by one-tap
 * prediction error in floating point, then fits weights and a delay per slave, and filters the
 * integer residuals, keeping the result with the lowest cost. Floating point serves only these
 * choices: encoder and decoder share the integer filter and weight table, which makes the
 * subtraction exactly reversible. Slaves are filtered from unfiltered masters, so the decoder must
 * finish a master before its slaves. Entry writing and reading mirror each other field by field.
 */
#include "codec/tools/mcc.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"
#include "codec/tools/cholesky.h"

// A real weight of 1.0 quantises to code 6, whose value 128 is exactly 1.0 in units of 1/128. Both
// directions of the filter index this table, so a changed value alters what an existing stream
// decodes to.
const std::array<int16_t, 32> MccWeightTable = {204, 192, 179, 166, 153, 140, 128, 115, 102, 89,  76,
                                                64,  51,  38,  25,  12,  0,   -12, -25, -38, -51, -64,
                                                -76, -89, -102, -115, -128, -140, -153, -166, -179, -192};

namespace {

constexpr int kNoWeightCode = 16;
constexpr double kUnusableKey = 1.8447e19;  // key of pairs that cannot be master and slave

// Counts the shifts until nothing is left: 5 (binary 101) gives 3, and 0 gives 0, which is why the
// caller below never passes 0.
int BinaryDigits(uint32_t v) {
    int bits = 0;
    while (v != 0) {
        ++bits;
        v >>= 1;
    }
    return bits;
}

// First and one-past-last sample index that the filter of `entry` changes.
void FilterRange(const MccEntry& entry, int n, int* first, int* end) {
    // The delayed taps read master[i + t - 1] to master[i + t + 1], so the range shrinks at the
    // start for a negative delay and at the end for a positive one. With n = 16, t = -3 gives
    // samples 4 to 14 and t = 3 gives 1 to 11, where the last read is 11 + 3 + 1 = 15. A block too
    // short for the delay gives first >= end, and the filter loop does not run.
    if (entry.mode == 2) {
        int t = entry.delay;
        *first = t <= 0 ? 1 - t : 1;
        *end = (t <= 0 ? n : n - t) - 1;
    } else {
        *first = 1;
        *end = n - 1;
    }
}

std::vector<double> ToDouble(const int32_t* v, int n) { return std::vector<double>(v, v + n); }

}  // namespace

// One channel still takes 1 bit; 3 channels take 2 bits and 9 take 4. The width can therefore hold
// indices that are not channels, which the reader has to refuse.
int MccMasterIndexWidth(int channels) { return BinaryDigits(static_cast<uint32_t>(std::max(channels - 1, 1))); }

int MccMaxDelay(uint32_t sampleRate) { return sampleRate < 96000 ? 32 : (sampleRate < 192000 ? 64 : 128); }

// The field holds |delay| - 3, so 5 bits reach magnitudes 3 to 34. That is the maximum delay of 32
// plus the 2 that the search adds to its range; the two functions must change together.
int MccDelayFieldWidth(uint32_t sampleRate) { return sampleRate < 96000 ? 5 : (sampleRate < 192000 ? 6 : 7); }

void MccResetEntries(MccBlockEntries& entries, int channels) {
    entries.channel.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        // A default-constructed entry has weight codes 0, which means 204/128 and not zero, so the
        // codes have to be filled explicitly.
        for (MccEntry& e : entries.channel[c]) {
            e.masterChannel = c;
            e.mode = 0;
            e.delay = 0;
            e.weightCode.fill(kNoWeightCode);
        }
    }
}

// Truncation goes toward zero, so each sign has its own offset to round halves outward: 0.25 gives
// 16 + trunc(-3.0) = 13 and -0.25 gives 15 + trunc(4.0) = 19, whose weights are 38 and -38. The
// limits 1.6 and -1.5 land on codes 0 and 31.
int MccQuantiseWeight(double h) {
    h = std::clamp(h, -1.5, 1.6);
    int code = h > 0 ? 16 + static_cast<int>(std::trunc(-10.0 * h - 0.5))
                     : 15 + static_cast<int>(std::trunc(1.5 - 10.0 * h));
    return std::clamp(code, 0, 31);
}

// Scores each delay by the squared correlation, so a strong negative correlation counts as much as
// a positive one; the score is not normalised for the shorter overlap of long delays. A positive
// result means the master sample at i + d is matched with the slave sample at i.
int MccDelaySearch(const double* m, const double* s, int n, int maxDelay, bool variantB) {
    int range;
    double best;
    int delay;
    if (variantB) {
        // Stops the search at |d| = n - 1, where one product is still left. For n below 4 neither
        // loop below runs and delay 3 is returned.
        range = std::min(maxDelay, n - 3);
        best = 0.0;
        delay = 3;
    } else {
        range = std::min(maxDelay, n);
        double c = 0.0;
        for (int i = 0; i < n; ++i) c += m[i] * s[i];
        best = c * c;
        delay = 0;
    }
    for (int d = 3; d <= range + 2; ++d) {
        double c = 0.0;
        for (int k = 0; k <= n - d - 1; ++k) c += s[k] * m[k + d];
        // Only a strictly better score replaces the delay. Ties thus keep the earlier candidate:
        // the start value, then positive delays from 3 upward, then negative ones from the longest
        // to -3. Reordering the loops would change the chosen delays.
        if (c * c > best) {
            best = c * c;
            delay = d;
        }
    }
    for (int d = -(range + 2); d <= -3; ++d) {
        int a = -d;
        double c = 0.0;
        for (int k = 0; k <= n - a - 1; ++k) c += m[k] * s[k + a];
        if (c * c > best) {
            best = c * c;
            delay = d;
        }
    }
    return delay;
}

namespace {

// Accumulates the normal equations of `taps` master offsets (relative to i)
// over i = first .. last and solves them; gives the quantised weight codes.
void EstimateWeights(const double* m, const double* s, const int* offsets, int taps, int first, int last,
                     int32_t* codes) {
    // Sized for six taps but packed with `taps` values per row, so three taps use only the first 9
    // elements of R.
    double R[36] = {};
    double p[6] = {};
    double x[6];
    for (int i = first; i <= last; ++i) {
        for (int a = 0; a < taps; ++a) x[a] = m[i + offsets[a]];
        for (int a = 0; a < taps; ++a) {
            p[a] += x[a] * s[i];
            for (int b = 0; b < taps; ++b) R[a * taps + b] += x[a] * x[b];
        }
    }
    // The solver may fail, for instance on a silent master; g is then overwritten as a whole so
    // that nothing partial is quantised, and each code becomes 16.
    double g[6] = {};
    if (!SolveCholesky(R, p, taps, g)) std::fill(g, g + 6, 0.0);  // no solution: weight 0
    for (int a = 0; a < taps; ++a) codes[a] = MccQuantiseWeight(g[a]);
}

}  // namespace

void MccThreeTapWeights(const double* m, const double* s, int n, int32_t codes[3]) {
    const int offsets[3] = {-1, 0, 1};
    // The last index is inclusive here, so 1 to n - 2 are exactly the samples that FilterRange
    // lets the filter change in mode 1.
    EstimateWeights(m, s, offsets, 3, 1, n - 2, codes);
}

void MccSixTapWeights(const double* m, const double* s, int n, int t, int32_t codes[6]) {
    const int offsets[6] = {-1, 0, 1, t - 1, t, t + 1};
    // Same range as FilterRange gives for mode 2, with an inclusive end. The offsets would read
    // outside the master if the two drifted apart.
    int first = t > 0 ? 1 : 1 - t;
    int last = t > 0 ? n - t - 2 : n - 2;
    EstimateWeights(m, s, offsets, 6, first, last, codes);
}

void MccApplyFilter(int32_t* slave, const int32_t* master, int n, const MccEntry& entry, bool add) {
    if (entry.mode != 1 && entry.mode != 2) return;
    int64_t W[6];
    // The mask keeps the index inside the 32-entry table whatever the code holds.
    for (int k = 0; k < 6; ++k) W[k] = MccWeightTable[entry.weightCode[k] & 31];
    int first, end;
    FilterRange(entry, n, &first, &end);
    const int t = entry.delay;
    for (int i = first; i < end; ++i) {
        // The 64 is half of the divisor 128, so the shift rounds to nearest. Code 13 (weight 38)
        // on a master sample of 100 gives (64 + 3800) >> 7 = 30.
        int64_t sum = 64 + W[0] * master[i - 1] + W[1] * master[i] + W[2] * master[i + 1];
        if (entry.mode == 2) sum += W[3] * master[i + t - 1] + W[4] * master[i + t] + W[5] * master[i + t + 1];
        int32_t delta = static_cast<int32_t>(sum >> 7);
        // Unsigned arithmetic wraps modulo 2^32 instead of overflowing, so adding the same delta
        // restores the slave sample even when the subtraction wrapped.
        uint32_t v = static_cast<uint32_t>(slave[i]);
        slave[i] = static_cast<int32_t>(add ? v + static_cast<uint32_t>(delta) : v - static_cast<uint32_t>(delta));
    }
}

void MccSelectMasters(const int32_t* const* residuals, const int* blockTypes, int channels, int groupSize, int n,
                      int maxDelay, int* masters) {
    for (int c = 0; c < channels; ++c) masters[c] = c;
    if (groupSize <= 0) return;
    struct Pair {
        int m, j;
        double u, v;
    };
    // Only full groups are handled: with 5 channels in groups of 2, channel 4 keeps itself as
    // master from the loop above.
    for (int g0 = 0; g0 + groupSize <= channels; g0 += groupSize) {
        const int G = groupSize;
        std::vector<std::vector<double>> res(G);
        for (int a = 0; a < G; ++a) res[a] = ToDouble(residuals[g0 + a], n);
        auto normal = [&](int a) { return blockTypes[g0 + a] == kMccBlockNormal; };

        // 1. Keys of every ordered pair.
        std::vector<Pair> pairs;
        pairs.reserve(static_cast<size_t>(G) * G);
        for (int m = 0; m < G; ++m) {
            for (int j = 0; j < G; ++j) {
                // Pairs of a channel with itself or with a block that is not normal stay in the
                // list under the fixed key. The assignment below uses them to settle such
                // channels, for example the only normal channel of a group.
                Pair p{m, j, kUnusableKey, kUnusableKey};
                if (m != j && normal(m) && normal(j)) {
                    const double* sj = res[j].data();
                    const double* sm = res[m].data();
                    double E = 0.0;
                    for (int i = 0; i < n; ++i) E += sj[i] * sj[i];
                    int w = MccDelaySearch(sm, sj, n, maxDelay, false);
                    // The same window as the six-tap filter at delay w, with an inclusive end. E
                    // above runs over the whole block, so slave samples outside the window count
                    // as unpredicted.
                    int first = w <= 0 ? 1 - w : 1;
                    int last = (w <= 0 ? n : n - w) - 2;
                    double X = 0.0, Y = 0.0;
                    for (int i = first; i <= last; ++i) {
                        X += sj[i] * sm[i + w];
                        Y += sm[i + w] * sm[i + w];
                    }
                    // A master that is silent over the window predicts nothing.
                    p.u = Y > 0.0 ? E - X * X / Y : E;
                    // u is the slave energy left after the best single tap, and v adds the
                    // master's energy over the window. With E = 100, X = 30 and Y = 10, u is 100 -
                    // 90 = 10 and v is 20.
                    p.v = p.u + Y;
                }
                pairs.push_back(p);
            }
        }
        // 2. The two orders; equal keys keep the order of the pairs.
        std::vector<Pair> A = pairs, B = pairs;
        std::stable_sort(A.begin(), A.end(), [](const Pair& x, const Pair& y) { return x.v < y.v; });
        std::stable_sort(B.begin(), B.end(), [](const Pair& x, const Pair& y) { return x.u < y.u; });

        // 3. Assignment.
        std::vector<bool> assigned(G, false);
        int assignedCount = 0;
        // Every assignment goes through here once per channel, because the callers check
        // `assigned` first; the count ends both loops as soon as the group is settled.
        auto assign = [&](int j, int master) {
            masters[g0 + j] = g0 + master;
            assigned[j] = true;
            ++assignedCount;
        };
        const size_t total = A.size();
        for (size_t l = 0; l < total && assignedCount < G; ++l) {
            // The next pair's v bounds the scan of B: slaves that can join an existing master for
            // no more than this are attached before another master is opened.
            const double threshold = (l + 1 < total) ? A[l + 1].v : A[l].v;
            const Pair& head = A[l];
            if (!assigned[head.j] && normal(head.m)) {
                if (!normal(head.j)) {
                    assign(head.j, head.j);
                } else if (!assigned[head.m]) {
                    // Opens a new root: the master is assigned to itself first, then the slave to
                    // it. If the master is already assigned, nothing happens here and the scan of
                    // B attaches the slave, since u is never above v.
                    assign(head.m, head.m);
                    if (head.j != head.m) assign(head.j, head.m);
                }
            }
            size_t pos = 0;
            while (assignedCount < G && pos < total && B[pos].u <= threshold) {
                const Pair& q = B[pos];
                if (!assigned[q.j] && normal(q.m)) {
                    if (!normal(q.j)) {
                        // A block that is not normal is never predicted, so it is only marked as
                        // settled with its own index.
                        assign(q.j, q.j);
                    } else if (assigned[q.m]) {
                        // A slave joins only a master that is already assigned. The master may
                        // itself be a slave, so chains can form, but cycles cannot, and
                        // MccReconstructStage relies on there being none.
                        assign(q.j, q.m);
                        // The newly assigned channel may now serve as master for cheaper pairs
                        // that were passed over, so the scan restarts from the lowest u.
                        pos = 0;
                        continue;
                    }
                }
                ++pos;
            }
        }
    }
}

void MccEncodeStage(int32_t* const* residuals, const int* blockTypes, int channels, int n, int mode, int maxDelay,
                    const MccBlockEntries& entries, std::vector<MccEntry>& newEntries) {
    // Both copies are taken before any channel is filtered. A master with a lower index may
    // already be filtered in place when its slave's turn comes, while the decoder will have the
    // master's restored samples at that point.
    std::vector<std::vector<double>> copies(static_cast<size_t>(channels));
    std::vector<std::vector<int32_t>> masterCopies(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
        copies[c] = ToDouble(residuals[c], n);
        masterCopies[c].assign(residuals[c], residuals[c] + n);
    }
    newEntries.assign(static_cast<size_t>(channels), MccEntry{});
    for (int j = 0; j < channels; ++j) {
        MccEntry e = entries.channel[j][0];
        // Channels skipped below still get a defined entry, a copy of the current one, and their
        // residual stays untouched.
        newEntries[j] = e;
        const int m = e.masterChannel;
        if (blockTypes[j] != kMccBlockNormal || m == j || m < 0 || m >= channels) continue;
        e.mode = static_cast<int16_t>(mode);
        e.weightCode.fill(kNoWeightCode);
        if (mode == 1) {
            MccThreeTapWeights(copies[m].data(), copies[j].data(), n, e.weightCode.data());
            e.delay = 0;
        } else {
            // The delay has to be known first, because the weights are fitted to the tap positions
            // it gives.
            e.delay = MccDelaySearch(copies[m].data(), copies[j].data(), n, maxDelay, true);
            MccSixTapWeights(copies[m].data(), copies[j].data(), n, e.delay, e.weightCode.data());
        }
        MccApplyFilter(residuals[j], masterCopies[m].data(), n, e, false);
        newEntries[j] = e;
    }
}

void MccEncodeBlock(int32_t* const* residuals, const int* blockTypes, int channels, int groupSize, int n,
                    uint32_t sampleRate, MccBlockEntries& entries, const MccCostFunction& cost,
                    std::vector<int>& entryCounts) {
    MccResetEntries(entries, channels);
    entryCounts.assign(static_cast<size_t>(channels), 0);
    std::vector<int> best(static_cast<size_t>(channels));
    // The baseline is the cost without an entry, and must be measured while the residuals are
    // still unfiltered.
    for (int c = 0; c < channels; ++c) best[c] = cost(c, 0);

    const int maxDelay = MccMaxDelay(sampleRate);
    std::vector<int> masters(static_cast<size_t>(channels));
    std::vector<const int32_t*> view(residuals, residuals + channels);
    MccSelectMasters(view.data(), blockTypes, channels, groupSize, n, maxDelay, masters.data());
    // The masters must be stored before the stages run, since MccEncodeStage takes each channel's
    // master from here.
    for (int c = 0; c < channels; ++c) entries.channel[c][0].masterChannel = masters[c];

    std::vector<std::vector<int32_t>> original(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) original[c].assign(residuals[c], residuals[c] + n);
    std::vector<bool> accepted(static_cast<size_t>(channels), false);
    std::vector<MccEntry> newEntries;
    std::vector<int32_t> saved;
    for (int mode = 1; mode <= 2; ++mode) {
        std::vector<std::vector<int32_t>> savedResidual(static_cast<size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            // Keeps the best residual so far, which may be the mode 1 result, before the original
            // is put back. Mode 2 thus filters the unfiltered samples and not the output of mode
            // 1.
            savedResidual[c].assign(residuals[c], residuals[c] + n);
            std::copy(original[c].begin(), original[c].end(), residuals[c]);
        }
        MccEncodeStage(residuals, blockTypes, channels, n, mode, maxDelay, entries, newEntries);
        for (int c = 0; c < channels; ++c) {
            if (blockTypes[c] != kMccBlockNormal) {
                std::copy(savedResidual[c].begin(), savedResidual[c].end(), residuals[c]);
                continue;
            }
            MccEntry& entry = entries.channel[c][0];
            const MccEntry previous = entry;
            // The measurement writes the current master and the new mode with
            // the weight codes and delay the entry held before it.
            entry.mode = static_cast<int16_t>(mode);
            int trial = cost(c, 1);
            // An equal cost is not enough, so on a tie no entry wins over mode 1, and mode 1 over
            // mode 2. On acceptance the filtered samples simply stay in the residual buffer.
            if (trial < best[c]) {
                best[c] = trial;
                entry.weightCode = newEntries[c].weightCode;
                entry.delay = newEntries[c].delay;
                accepted[c] = true;
            } else {
                // Entry and residual go back together. They must always describe the same filter,
                // or the decoder would add back a different prediction from the one subtracted.
                entry = previous;
                std::copy(savedResidual[c].begin(), savedResidual[c].end(), residuals[c]);
            }
        }
    }
    for (int c = 0; c < channels; ++c) {
        MccEntry& entry = entries.channel[c][0];
        // The entry still names the selected master although no trial was kept, so it is turned
        // back into a channel without one.
        if (!accepted[c]) {
            entry.mode = 0;
            entry.masterChannel = c;
        }
        entryCounts[c] = accepted[c] ? 1 : 0;
    }
}

void MccWriteEntries(CBitWriter& writer, const MccEntry* stages, int count, int channel, int channels,
                     uint32_t sampleRate) {
    const int B = MccMasterIndexWidth(channels);
    const int delayBits = MccDelayFieldWidth(sampleRate);
    for (int k = 0; k < count; ++k) {
        const MccEntry& e = stages[k];
        // A 0 bit announces an entry and a 1 bit ends the list, so an empty list costs one bit.
        writer.WriteBits(0, 1);
        writer.WriteBits(static_cast<uint32_t>(e.masterChannel), static_cast<unsigned>(B));
        // An entry that names the channel itself carries no mode, weights or delay; the reader
        // skips them on the same condition.
        if (e.masterChannel == channel) continue;
        writer.WriteBits(e.mode == 2 ? 1u : 0u, 1);
        writer.WriteRice(e.weightCode[0] - 16, 1);
        // The centre tap is coded relative to 14 with parameter 2, its neighbours relative to 16
        // with parameter 1. The reader must use the same offsets and parameters.
        writer.WriteRice(e.weightCode[1] - 14, 2);
        writer.WriteRice(e.weightCode[2] - 16, 1);
        if (e.mode == 2) {
            for (int w = 3; w < 6; ++w) writer.WriteRice(e.weightCode[w] - 16, 1);
            writer.WriteBits(e.delay < 0 ? 1u : 0u, 1);
            // A delay of -7 is written as sign 1 and value 4. Magnitudes below 3 have no
            // representation.
            writer.WriteBits(static_cast<uint32_t>(std::abs(e.delay) - 3), static_cast<unsigned>(delayBits));
        }
    }
    writer.WriteBits(1, 1);
}

int MccReadEntries(CBitReader& reader, MccEntry* stages, int channel, int channels, uint32_t sampleRate,
                   int* count) {
    const int B = MccMasterIndexWidth(channels);
    const int delayBits = MccDelayFieldWidth(sampleRate);
    *count = 0;
    auto readCode = [&](int offset, unsigned k, int32_t* code) {
        int32_t v = reader.ReadRice(k);
        // Checks the signed value before the offset is added: for offset 14 it accepts -14 to 17,
        // which gives codes 0 to 31.
        if (v < -offset || v > 31 - offset) return false;
        *code = v + offset;
        return true;
    };
    while (reader.ReadBits(1) == 0) {
        // The limit is checked after the flag and before stages[*count] is touched, so a full list
        // followed by its stop flag is still accepted.
        if (reader.Overrun() || *count >= kMccStages) return -1;
        MccEntry& e = stages[*count];
        e.masterChannel = static_cast<int32_t>(reader.ReadBits(static_cast<unsigned>(B)));
        if (e.masterChannel >= channels) return -1;
        // Sets neutral values first, so that an own-master entry, or the delay group of a mode 1
        // entry, holds nothing from earlier use.
        e.mode = 0;
        e.delay = 0;
        e.weightCode.fill(kNoWeightCode);
        if (e.masterChannel != channel) {
            e.mode = reader.ReadBits(1) ? 2 : 1;
            if (!readCode(16, 1, &e.weightCode[0]) || !readCode(14, 2, &e.weightCode[1]) ||
                !readCode(16, 1, &e.weightCode[2]))
                return -1;
            if (e.mode == 2) {
                for (int w = 3; w < 6; ++w) {
                    if (!readCode(16, 1, &e.weightCode[w])) return -1;
                }
                bool negative = reader.ReadBits(1) != 0;
                int32_t magnitude = static_cast<int32_t>(reader.ReadBits(static_cast<unsigned>(delayBits))) + 3;
                e.delay = negative ? -magnitude : magnitude;
            }
        }
        ++*count;
        if (reader.Overrun()) return -1;
    }
    return reader.Overrun() ? -1 : 0;
}

int MccReconstructStage(int32_t* const* residuals, const int* blockTypes, int channels, int n,
                        const MccBlockEntries& entries, int stage) {
    // The code below reads position 0 of constant blocks, so an empty block must leave before
    // that.
    if (n <= 0) return kMccOk;
    for (int c = 0; c < channels; ++c) {
        if (blockTypes[c] == kMccBlockZero) residuals[c][0] = 0;
        if (blockTypes[c] == kMccBlockZero || blockTypes[c] == kMccBlockConstant)
            std::fill(residuals[c], residuals[c] + n, residuals[c][0]);
    }
    // `done` means that the residual is final for this stage and may be used as a master. Channels
    // that are their own master need no filtering and start the process.
    std::vector<bool> done(static_cast<size_t>(channels), false);
    int doneCount = 0;
    for (int c = 0; c < channels; ++c) {
        if (entries.channel[c][stage].masterChannel == c) {
            done[c] = true;
            ++doneCount;
        }
    }
    if (doneCount == 0) return kMccNoRoot;
    // Repeats passes until every slave has found a finished master. With 0 as root, 1 predicted
    // from 2 and 2 from 0, the first pass restores 2 and the second restores 1. Each pass settles
    // at least one channel or ends the function, so the loop terminates.
    while (doneCount < channels) {
        int progress = 0;
        for (int c = 0; c < channels; ++c) {
            if (done[c]) continue;
            const MccEntry& e = entries.channel[c][stage];
            const int m = e.masterChannel;
            // Must come before done[m], which would otherwise be indexed out of range.
            if (m < 0 || m >= channels) return kMccInvalid;
            if (!done[m]) continue;
            MccApplyFilter(residuals[c], residuals[m], n, e, true);
            done[c] = true;
            ++doneCount;
            ++progress;
        }
        if (progress == 0) return kMccInvalid;  // the remaining masters form a cycle
    }
    return kMccOk;
}
