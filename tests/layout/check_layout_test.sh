#!/usr/bin/env bash
# The layout check (scripts/check_layout.sh) on small trees of one file each:
# every case of a rule broken must fail and name the file, a tree that keeps
# the rules must pass.
set -uo pipefail
check="$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_layout.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# Writes `line` into the file `path` of a fresh tree and runs the check on it;
# `want` is pass or fail.
run_case() {
  local want=$1 path=$2 line=$3
  local tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$path")"
  printf '%s\n' "$line" >"$tree/$path"
  local out rc
  out=$(bash "$check" "$tree" 2>&1)
  rc=$?
  if [ "$want" = fail ] && { [ $rc -ne 1 ] || ! grep -q "$path" <<<"$out"; }; then
    echo "not caught: $path: $line (exit $rc): $out"
    failed=1
  elif [ "$want" = pass ] && [ $rc -ne 0 ]; then
    echo "refused: $path: $line (exit $rc): $out"
    failed=1
  fi
}

# want | file | its line
cases=(
  'fail|lib/encode_options.cpp|#include "frontend/options.h"'
  'fail|lib/file_convert.cpp|#include "frontend/output_guard.h"'
  'fail|runs/encoder_settings.cpp|#include "frontend/arguments.h"'
  'fail|runs/output_guard.cpp|#include "lib/outcome.h"'
  'fail|frontend/compress_run.cpp|#include "lib/encode_job.h"'
  'fail|frontend/program.cpp|#include "tessaro/tessaro.h"'
  'fail|python/src/module.cpp|#include "lib/c_api.h"'
  'fail|codec/core/crc32.cpp|#include "codec/tools/ltp.h"'
  'fail|codec/encoder/block_coder.cpp|#include "codec/decoder/synthesis.h"'
  'fail|mp4/box.cpp|#include "codec/decoder/als_decoder.h"'
  'fail|audio/sample_io.cpp|#include "codec/core/limits.h"'
  'fail|runs/mp4_records.cpp|    std::fprintf(stderr, "x");'
  'fail|lib/c_api.cpp|    std::exit(1);'
  'pass|lib/encode_options.cpp|#include "runs/encoder_settings.h"'
  'pass|frontend/compress_run.cpp|#include "runs/output_guard.h"'
  'pass|runs/mp4_records.cpp|#include "codec/decoder/als_decoder.h"'
  'pass|runs/output_guard.cpp|// the program prints (stderr) the refusal'
  'pass|python/src/module.cpp|#include "tessaro/tessaro.h"'
)
for c in "${cases[@]}"; do
  IFS='|' read -r want path line <<<"$c"
  run_case "$want" "$path" "$line"
done

[ $failed -eq 0 ] && echo "the layout check catches every case"
exit $failed
