// Rice decoding throughput of CBitReader::ReadRiceRun, in values per second,
// for several Rice parameters over residual-like data (two-sided geometric
// values whose magnitude suits the parameter). Prints one line per parameter.
//
// Build and run: bash bench/run_rice_bench.sh
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "codec/core/bit_reader.h"
#include "codec/core/bit_writer.h"

namespace {

std::vector<int32_t> Residuals(unsigned s, size_t count, uint32_t seed)
{
    // Mean magnitude about 2^s: the parameter an encoder would pick.
    std::mt19937 rng(seed);
    std::exponential_distribution<double> magnitude(1.0 / std::ldexp(1.0, static_cast<int>(s)));
    std::vector<int32_t> v(count);
    for (auto& x : v) {
        const double m = std::min(magnitude(rng), 2.0e9);
        x = static_cast<int32_t>(m);
        if (rng() & 1)
            x = -x - 1;
    }
    return v;
}

}  // namespace

int main()
{
    constexpr size_t kValues = 1 << 20;
    constexpr int kRounds = 20;
    std::printf("Rice decoding throughput (%zu values x %d rounds per parameter)\n", kValues, kRounds);
    for (unsigned s : {0u, 1u, 2u, 4u, 8u, 12u, 16u, 20u}) {
        const std::vector<int32_t> values = Residuals(s, kValues, 1234 + s);
        std::vector<uint8_t> buf(kValues * 8 + 64);
        CBitWriter w;
        w.Start(buf.data(), buf.size());
        const uint64_t bits = w.WriteRiceRun(values.data(), s, static_cast<int64_t>(values.size()));
        const size_t bytes = w.Finish();

        std::vector<int32_t> back(kValues);
        CBitReader r;
        double best = 1e30;
        for (int round = 0; round < kRounds; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            r.Start(buf.data(), bytes);
            r.ReadRiceRun(back.data(), s, static_cast<int64_t>(back.size()));
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }
        if (back != values || r.Overrun()) {
            std::printf("s=%2u: MISMATCH\n", s);
            return 1;
        }
        std::printf("s=%2u: %7.1f Mvalues/s  %6.2f bits/value\n", s, kValues / best / 1e6,
                    static_cast<double>(bits) / kValues);
    }
    return 0;
}
