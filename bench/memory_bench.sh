#!/usr/bin/env bash
# Peak memory of encoding and decoding.
#
# 1. By channel count: for 2, 8 and 64 channels (one second of 16-bit noise
#    at 44100 Hz, raw input), 1024 channels (0.2 s) and a file of 65536
#    channels with 300 samples, encodes with the default options and with
#    -7 -p, decodes both streams, checks that the decoded file is the input,
#    and prints the peak resident set size (/usr/bin/time -v) and the
#    wall-clock time of each run.
# 2. Hostile headers: files of a few kilobytes whose header asks for large
#    frames (up to 2^29 samples), one or more per coding tool, written here;
#    each is decoded to standard output (discarded) and its peak is set
#    against the decoder's bound, 2 x the PCM bytes of one frame (channels x
#    frame length x bytes per sample) + 512 MiB. A header whose plan exceeds
#    the bound is refused (exit 2) before the buffers are made.
#
# Usage: bench/memory_bench.sh [CHANNELS...]   (default: 2 8 64 1024 65536)
#        bench/memory_bench.sh hostile          (the second table only)
# Environment: TESSARO25 = program to measure (default: a Release build made
#   in build-bench); OPTIONS = the option sets of table 1, separated by ';'
#   (default "-7 -p" besides the defaults); a -j# in a set is given to the
#   decoding as well (for example OPTIONS="-r10;-r10 -j4" for the parallel
#   decoding of random-access units). The hostile table needs about 2.5 GB
#   of free memory (its largest frame holds 2 GiB of samples).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/bench/bench_common.sh"
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
if [ -z "${TESSARO25:-}" ]; then
  TESSARO25=$(bench_build "$root" "$root/build-bench")
fi
hostile_only=0
if [ "${1:-}" = "hostile" ]; then hostile_only=1; shift; fi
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

# Writes the hostile stream DESCRIPTION to FILE (see the table below):
# header fields, then per channel a block (and what follows it) and, for
# float streams, the difference data of the frame.
make_hostile() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import struct, sys
path, description = sys.argv[1], sys.argv[2]
f = dict(kv.split('=') for kv in description.split(','))
C, N = int(f['C']), int(f['N'])
res, floating = int(f.get('res', 16)), f.get('float') == '1'
order, adaptive = int(f.get('order', 0)), f.get('adaptive') == '1'
bs, tools = int(f.get('bs', 0)), f.get('tools', '')
samples = int(f.get('samples', N))
h = b'ALS\0' + struct.pack('>II', 48000, samples) + struct.pack('>H', C - 1)
h += bytes([({8: 0, 16: 1, 24: 2, 32: 3}[res] << 2) | (2 if floating else 0)])
h += struct.pack('>H', N - 1) + b'\0'
h += bytes([(1 << 6) | (adaptive << 5) | (('ltp' in tools) << 2) | (order >> 8), order & 0xFF])
h += bytes([(bs << 6) | (('bgmc' in tools) << 5) | (1 << 4) | (('js' in tools) << 3) | (('mcc' in tools) << 2),
            ('rls' in tools) << 6])
h += struct.pack('>II', 0, 0)
bsinfo = b'\0' * {0: 0, 1: 1, 2: 2, 3: 4}[bs]
coded = 3 if floating else res // 8
block = {'zero': b'\0', 'const': b'\x40' + (16).to_bytes(coded, 'big')}[f.get('block', 'zero')]
if 'mcc' in tools:
    block += b'\x80'  # the stop flag of the channel's stage list
if 'rls' in tools:
    # The first block sends a set of nine stages (RLS order 30, seven LMS
    # stages of 1024), every block the two flags of no set.
    bits = '0' '1' '001' '1111' '111' + '11110' * 7
    first = block + int(bits.ljust(48, '0'), 2).to_bytes(6, 'big')
    body = first + (block + b'\0') * (C - 1)
elif 'mcc' in tools:
    body = bsinfo + block * C
elif 'js' in tools:
    body = (bsinfo + block + block) * (C // 2)  # channel pairs share a bs_info
else:
    body = (bsinfo + block) * C
if floating and f.get('diff') == '1':
    # useAcf 0, per channel highest byte 0, shift unchanged, no part A: one byte each.
    body += struct.pack('>I', C) + b'\0' * C
open(path, 'wb').write(h + body)
PY
}

hostile_table() {
  printf "\n%-34s %6s %6s %4s %9s %9s %10s %5s %s\n" "hostile header" channels N bits \
    "PCM MiB" "bound MiB" "peak MiB" exit "file bytes"
  # name | description (C, N, bits, tools, block...)
  local cases=(
    "16 bit, zero blocks|C=4096,N=65536"
    "8 bit, beyond the bound|C=4096,N=65536,res=8"
    "8 bit|C=2048,N=65536,res=8"
    "32 bit, constant blocks|C=4096,N=65536,res=32,block=const"
    "order 1023 on 16-sample frames|C=65536,N=16,order=1023"
    "block switching 5 levels, BGMC|C=4096,N=65536,bs=3,tools=bgmc+js"
    "LTP, adaptive order 1023|C=4096,N=65536,order=1023,adaptive=1,tools=ltp"
    "multi-channel correlation|C=4096,N=65536,tools=mcc"
    "RLS-LMS, 4096 channels|C=4096,N=4096,tools=rls"
    "RLS-LMS set beyond the bound|C=65536,N=64,tools=rls"
    "float, no difference data|C=8192,N=65536,res=32,float=1"
    "float, no difference data|C=2048,N=65536,res=32,float=1"
    "float, decoded|C=2048,N=65536,res=32,float=1,block=const,diff=1"
  )
  for entry in "${cases[@]}"; do
    local name=${entry%%|*} description=${entry#*|}
    make_hostile "$work/h.als" "$description"
    local C N res bps
    C=$(sed 's/.*C=\([0-9]*\).*/\1/' <<< "$description"); N=$(sed 's/.*N=\([0-9]*\).*/\1/' <<< "$description")
    res=16; [[ $description =~ res=([0-9]+) ]] && res=${BASH_REMATCH[1]}
    bps=$((res / 8))
    local pcm=$((C * N * bps)) peak code
    /usr/bin/time -v -o "$work/time.txt" "$TESSARO25" -x "$work/h.als" - >/dev/null 2>"$work/err.txt" && code=0 || code=$?
    peak=$(awk '/Maximum resident set size/ {print $NF}' "$work/time.txt")
    local bound=$((2 * pcm + (512 << 20)))
    local verdict=ok
    [ $((peak * 1024)) -le "$bound" ] || verdict=OVER
    printf "%-34s %6s %6s %4s %9.1f %9.1f %10.1f %5s %s %s\n" "$name" "$C" "$N" "$res" \
      "$(echo "$pcm / 1048576" | bc -l)" "$(echo "$bound / 1048576" | bc -l)" "$(echo "$peak / 1024" | bc -l)" \
      "$code" "$(stat -c %s "$work/h.als")" "$verdict"
  done
  rm -f "$work/h.als"
}

if [ "$hostile_only" = 1 ]; then hostile_table; exit 0; fi

printf "%-9s %-8s %-10s %12s %9s %12s %9s %10s\n" channels samples options \
  "enc peak MB" "enc s" "dec peak MB" "dec s" "ALS bytes"
for C in "${channel_counts[@]}"; do
  if [ "$C" -ge 65536 ]; then frames=300; elif [ "$C" -ge 1024 ]; then frames=8820; else frames=44100; fi
  make_raw "$C" "$frames" "$work/in.raw"
  for opts in "${option_sets[@]}"; do
    # shellcheck disable=SC2086
    enc=$(measure "$TESSARO25" $opts -R -C"$C" -W16 "$work/in.raw" "$work/out.als")
    threads=$(grep -o -- '-j[0-9]*' <<< "$opts" || true)
    # shellcheck disable=SC2086
    dec=$(measure "$TESSARO25" -x $threads "$work/out.als" "$work/out.raw")
    cmp -s "$work/in.raw" "$work/out.raw" || { echo "decoded file differs for $C channels ($opts)" >&2; exit 1; }
    read -r em es <<< "$enc"; read -r dm ds <<< "$dec"
    printf "%-9s %-8s %-10s %12s %9s %12s %9s %10s\n" "$C" "$frames" "${opts:-default}" \
      "$em" "$es" "$dm" "$ds" "$(stat -c %s "$work/out.als")"
  done
  rm -f "$work"/in.raw "$work"/out.*
done
hostile_table
