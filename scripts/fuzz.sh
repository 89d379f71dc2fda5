#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds:
#   bash scripts/fuzz.sh TARGET SECONDS [extra libFuzzer options...]
# TARGET is one of: analyse decoder mp4 mlz bgmc float, or decoder_sp (the
# simple-profile decoder, on the decoder's corpus).
# The target is built with clang in build-fuzz. The run starts from the
# committed seed corpus (tests/fuzz/corpus/TARGET) and the reproducers
# (tests/fuzz/regressions/TARGET); inputs it finds go to
# build-fuzz/corpus/TARGET, crashes to build-fuzz/crashes/TARGET/. Copy a
# crash reproducer into tests/fuzz/regressions/TARGET/ once it is fixed.
# Limits: every input must finish within 10 s; FUZZ_RSS_MB and FUZZ_MALLOC_MB
# (default 2048) bound the memory an input may take. The entry functions hold
# the decoder's memory plan to 768 MiB (kFuzzDecoderMemory in
# tests/fuzz/fuzz_entries.h), which the sanitizers' overhead keeps within
# that; the corpus replay checks the same RSS limit.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 2 ]; then
  echo "usage: $0 TARGET SECONDS [libFuzzer options]" >&2
  exit 2
fi
target=$1; seconds=$2; shift 2
case $target in
  analyse|decoder|mp4|mlz|bgmc|float|decoder_sp) ;;
  *) echo "unknown target $target (analyse decoder mp4 mlz bgmc float decoder_sp)" >&2; exit 2 ;;
esac
seeds=${target%_sp}
build=build-fuzz
# FUZZ_NO_BUILD=1 skips the build (several targets started at once share it).
if [ "${FUZZ_NO_BUILD:-}" != "1" ]; then
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTESSARO_FUZZ=ON -DTESSARO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target "fuzz_$target" >/dev/null
fi
work=$build/corpus/$target
crashes=$build/crashes/$target
mkdir -p "$work" "$crashes" "tests/fuzz/regressions/$seeds"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
exec "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=${FUZZ_RSS_MB:-2048} \
  -malloc_limit_mb=${FUZZ_MALLOC_MB:-2048} -max_len=65536 -print_final_stats=1 \
  -artifact_prefix="$crashes/" "$@" \
  "$work" "tests/fuzz/corpus/$seeds" "tests/fuzz/regressions/$seeds"
