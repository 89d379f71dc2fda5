// The sequential pass that completes a block of B outputs whose sums were
// taken "vertically" (each coefficient over all outputs of the block, with
// the block's own samples still holding the residual): shared by the vector
// forms of the synthesis filter (synthesis_avx2.cpp, synthesis_avx512.cpp).
#pragma once

#include <cstdint>
#include <utility>

#include "codec/decoder/synthesis_kernels.h"

// The sequential pass of a block: output m adds rc[K - d] * (x - e) of the
// outputs m - d before it (d = 1..m; K >= B - 1), newest last. tail[d] =
// rc[K - d]. Unrolled, so the differences stay in registers.
template <int B, int... M>
__attribute__((always_inline)) inline void FinishBlock(int32_t* out, const int64_t* sums, const int32_t* tail,
                                                      std::integer_sequence<int, M...>)
{
    int64_t diff[B];
    auto output = [&](auto mConstant) __attribute__((always_inline)) {
        constexpr int m = decltype(mConstant)::value;
        uint64_t s = kSynthesisRound + static_cast<uint64_t>(sums[m]);
        [&]<int... D>(std::integer_sequence<int, D...>) __attribute__((always_inline)) {
            ((s += static_cast<uint64_t>(static_cast<int64_t>(tail[m - D]) * diff[D])), ...);
        }(std::make_integer_sequence<int, m>{});
        const int32_t e = out[m];
        const int32_t v = FinishSample(e, s);
        out[m] = v;
        diff[m] = static_cast<int64_t>(v) - e;
    };
    (output(std::integral_constant<int, M>{}), ...);
}

