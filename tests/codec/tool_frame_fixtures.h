// Helpers of the coding-tool tests (BGMC, long-term prediction, RLS-LMS,
// multi-channel), beside the whole-file round trips of codec/enc_fixtures.h:
// the comparison of a damaged stream's output by its samples, and a few
// signal builders.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "audio/audio_format.h"
#include "codec/decoder/als_decoder.h"
#include "codec/encoder/als_encoder.h"
#include "codec/enc_fixtures.h"
#include "codec/core/profile.h"
#include "test_support.h"

namespace toolframe {

// True when `out` holds the samples of `in`: the files have the same size
// and agree except in the stored header and trailer, whose sizes the ALS
// stream `als` announces (header bytes 22-29). The CRC covers the samples
// only, so damage in the stored header or trailer decodes with a matching
// CRC.
inline bool SamplesEqual(const std::string& in, const std::string& out, const std::vector<uint8_t>& als) {
    if (als.size() < 30) return false;
    auto be32 = [&](size_t at) {
        return size_t(als[at]) << 24 | size_t(als[at + 1]) << 16 | size_t(als[at + 2]) << 8 | als[at + 3];
    };
    const size_t header = be32(22), trailer = be32(26);
    const std::vector<uint8_t> a = testsupport::ReadFileBytes(in), b = testsupport::ReadFileBytes(out);
    if (a.size() != b.size() || a.size() < header + trailer) return false;
    return std::equal(a.begin() + std::ptrdiff_t(header), a.end() - std::ptrdiff_t(trailer),
                      b.begin() + std::ptrdiff_t(header));
}

// Channels that share a common part: channel c is a delayed, scaled copy of
// a band-limited source plus its own noise, so that one channel predicts
// another's residual.
inline std::vector<std::vector<int32_t>> SharedSignal(int channels, size_t frames, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> nd(0.0, 1.0);
    std::vector<double> src(frames + 64);
    double s1 = 0.0, s2 = 0.0;
    for (double& v : src) {
        s1 = 0.97 * s1 + nd(rng);
        s2 = 0.6 * s2 + s1;
        v = s2;
    }
    double peak = 1e-9;
    for (double v : src) peak = std::max(peak, std::fabs(v));
    const double full = std::ldexp(1.0, bits - 1) - 1.0;
    std::vector<std::vector<int32_t>> ch(static_cast<size_t>(channels), std::vector<int32_t>(frames));
    for (int c = 0; c < channels; ++c) {
        const double gain = (0.6 - 0.05 * c) * full / peak;
        for (size_t n = 0; n < frames; ++n) {
            const double v = src[n + size_t(c % 5)] * gain + nd(rng) * full * 0.002;
            ch[size_t(c)][n] = int32_t(std::clamp(std::lround(v), -long(full) - 1, long(full)));
        }
    }
    return ch;
}

// Full-scale white noise: no predictor codes it below its raw size.
inline std::vector<int32_t> Noise(size_t frames, int bits, uint32_t seed) {
    std::mt19937 rng(seed);
    const int32_t hi = int32_t((int64_t(1) << (bits - 1)) - 1);
    std::uniform_int_distribution<int32_t> ud(-hi - 1, hi);
    std::vector<int32_t> v(frames);
    for (int32_t& x : v) x = ud(rng);
    return v;
}

}  // namespace toolframe
