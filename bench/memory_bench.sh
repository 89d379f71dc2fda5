#!/usr/bin/env bash
# Peak memory of encoding and decoding by channel count: for 2, 8 and 64
# channels (one second of 16-bit noise at 44100 Hz, raw input), 1024 channels
# (0.2 s) and a file of 65536 channels with 300 samples, encodes with the default options
# and with -7 -p, decodes both streams, checks that the decoded file is the
# input, and prints the peak resident set size (/usr/bin/time -v) and the
# wall-clock time of each run.
#
# Usage: bench/memory_bench.sh [CHANNELS...]   (default: 2 8 64 1024 65536)
# Environment: TESSARO25 = program to measure (default: a Release build made
#   in build-bench); OPTIONS = the option sets, separated by ';' (default
#   "-7 -p" besides the defaults).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/bench_common.sh"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
if [ -z "${TESSARO25:-}" ]; then
  TESSARO25=$(bench_build "$root" "$root/build-bench")
fi
channel_counts=("$@")
[ ${#channel_counts[@]} -gt 0 ] || channel_counts=(2 8 64 1024 65536)
IFS=';' read -r -a option_sets <<< "${OPTIONS:-;-7 -p}"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Writes CHANNELS x FRAMES 16-bit little-endian samples of a seeded noise to FILE.
make_raw() {
  python3 - "$1" "$2" "$3" <<'PY'
import random, struct, sys
channels, frames, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = random.Random(channels)
row = bytes(rng.getrandbits(8) for _ in range(2 * channels * 64))
with open(path, 'wb') as f:
    for i in range(0, frames, 64):
        n = min(64, frames - i)
        # Low-amplitude noise: keep the high byte small so the coder has work.
        f.write(bytes(b if k % 2 == 0 else (b & 0x0F) for k, b in enumerate(row[:2 * channels * n])))
PY
}

# Runs the command; prints "<peak MB> <seconds>" and fails when it fails.
measure() {
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null 2>"$work/err.txt" || {
    echo "FAILED: $* ($(tr '\n' ' ' < "$work/err.txt"))" >&2; return 1; }
  awk '/Maximum resident set size/ {kb=$NF} /Elapsed \(wall clock\)/ {t=$NF}
       END {n=split(t, p, ":"); s=0; for (i=1;i<=n;i++) s=s*60+p[i]; printf "%9.1f %8.2f", kb/1024, s}' "$work/time.txt"
}

printf "%-9s %-8s %-10s %12s %9s %12s %9s %10s\n" channels samples options \
  "enc peak MB" "enc s" "dec peak MB" "dec s" "ALS bytes"
for C in "${channel_counts[@]}"; do
  if [ "$C" -ge 65536 ]; then frames=300; elif [ "$C" -ge 1024 ]; then frames=8820; else frames=44100; fi
  make_raw "$C" "$frames" "$work/in.raw"
  for opts in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    enc=$(measure "$TESSARO25" $opts -R -C"$C" -W16 "$work/in.raw" "$work/out.als")
    dec=$(measure "$TESSARO25" -x "$work/out.als" "$work/out.raw")
    cmp -s "$work/in.raw" "$work/out.raw" || { echo "decoded file differs for $C channels ($opts)" >&2; exit 1; }
    read -r em es <<< "$enc"; read -r dm ds <<< "$dec"
    printf "%-9s %-8s %-10s %12s %9s %12s %9s %10s\n" "$C" "$frames" "${opts:-default}" \
      "$em" "$es" "$dm" "$ds" "$(stat -c %s "$work/out.als")"
  done
  rm -f "$work"/in.raw "$work"/out.*
done
