#!/usr/bin/env bash
# Builds and runs the Rice decoding benchmark (optimised, outside the CMake build).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TMPDIR:-/tmp}/rice_decode_bench.$$"
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -I"$root" \
  "$root/bench/rice_decode_bench.cpp" "$root/codec/core/bit_reader.cpp" "$root/codec/core/rice_run.cpp" \
  "$root/codec/core/cpu_features.cpp" "$root/codec/core/bit_writer.cpp" -o "$out"
"$out"
rm -f "$out"
