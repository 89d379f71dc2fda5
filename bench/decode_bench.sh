#!/usr/bin/env bash
# Decoding speed: for every file of the benchmark set, encodes it with the
# default options and with -7, times the decoding of both streams (best of
# RUNS), and times `flac -d` of the same audio encoded with flac's default
# level, with the ratio tessaro25 / flac. Every decoded file is compared with
# the input.
#
# Usage: bench/decode_bench.sh [DATADIR]
#   DATADIR  the benchmark set (built with bench/make_dataset.sh when missing;
#            default ${TMPDIR:-/tmp}/bench_data)
# Environment: TESSARO25 = program to time (default: a Release build made in
#   build-bench), RUNS = timing runs per figure (default 3).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/bench_common.sh"
data="${1:-${TMPDIR:-/tmp}/bench_data}"
runs="${RUNS:-3}"

command -v flac >/dev/null || { echo "needs flac (Debian package flac)" >&2; exit 1; }
if [ -z "${TESSARO25:-}" ]; then
  TESSARO25=$(bench_build "$root" "$root/build-bench")
fi
ls "$data"/*.wav >/dev/null 2>&1 || "$root/bench/make_dataset.sh" "$data" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Best wall-clock time in seconds of RUNS runs of the command.
best_of() {
  local best="" t
  for _ in $(seq "$runs"); do
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    t=$(python3 -c "print(f'{$e - $s:.3f}')")
    if [ -z "$best" ] || python3 -c "import sys; sys.exit(0 if $t < $best else 1)"; then best=$t; fi
  done
  echo "$best"
}

seconds_of() { python3 -c "import soundfile as sf; i = sf.info('$1'); print(f'{i.frames / i.samplerate:.1f}')" 2>/dev/null || soxi -D "$1"; }

printf "%-22s %7s | %9s %9s | %9s %9s | %9s | %7s %7s\n" \
  file audio_s "dec_def_s" "x_rt" "dec_-7_s" "x_rt" "flac_-d_s" "def/flac" "-7/flac"
for wav in "$data"/*.wav; do
  name=$(basename "$wav" .wav)
  secs=$(seconds_of "$wav")
  cp "$wav" "$work/in.wav"
  "$TESSARO25" "$work/in.wav" "$work/def.als" >/dev/null
  "$TESSARO25" -7 "$work/in.wav" "$work/opt.als" >/dev/null
  flac -s -f "$work/in.wav" -o "$work/in.flac" 2>/dev/null
  tdef=$(best_of "$TESSARO25" -x "$work/def.als" "$work/out.wav")
  cmp -s "$work/in.wav" "$work/out.wav" || echo "MISMATCH: $name default" >&2
  topt=$(best_of "$TESSARO25" -x "$work/opt.als" "$work/out.wav")
  cmp -s "$work/in.wav" "$work/out.wav" || echo "MISMATCH: $name -7" >&2
  tflac=$(best_of flac -s -f -d "$work/in.flac" -o "$work/flac.wav")
  python3 - "$name" "$secs" "$tdef" "$topt" "$tflac" <<'EOF'
import sys
name, secs, tdef, topt, tflac = sys.argv[1], *map(float, sys.argv[2:])
rt = lambda t: f"{secs / t:9.0f}" if t > 0 else "      inf"
ratio = lambda t: f"{t / tflac:7.2f}" if tflac > 0 else "    n/a"
print(f"{name:<22} {secs:7.1f} | {tdef:9.3f} {rt(tdef)} | {topt:9.3f} {rt(topt)} | {tflac:9.3f} | {ratio(tdef)} {ratio(topt)}")
EOF
done
