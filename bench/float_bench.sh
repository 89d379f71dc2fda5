#!/usr/bin/env bash
# Floating-point coding benchmark on real recordings, next to WavPack.
#
# Builds two 32-bit float stereo 44.1 kHz files of one minute from the
# sonic-pi sample recordings (Debian package sonic-pi-samples) with sox:
#   f16.wav  the 16-bit material stored as float (every sample a multiple of 2^-15)
#   fmix.wav the material with gain and reverb computed in float, so that
#            the samples use the full float precision
# and a third one, f16x1.5.wav, the first scaled by exactly 1.5 (a common
# factor for the ACF search). tessaro25 runs with -f0 (no factor, no MLZ),
# -f1 (MLZ), -f2 (factor search), -f3 (the default: search and MLZ) and
# -f7 with the gain 1.5; WavPack (which also codes float losslessly) runs
# with its default and with -hh. Every result is decoded and compared with
# the input; the table shows the compressed size in percent of the input and
# the encoding speed in multiples of real time.
#
# Usage: bash bench/float_bench.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
. "$root/bench/bench_common.sh"
bench_need_recordings
command -v python3 >/dev/null || { echo "python3 is needed"; exit 1; }

bin=$(bench_build "$root" "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_material "$work/cd.wav" 44100 16
sox -q "$work/cd.wav" -e floating-point -b 32 "$work/f16.wav"
sox -q "$work/cd.wav" -e floating-point -b 32 "$work/fmix.wav" gain -3.3 reverb 30
# Exactly 1.5 times the 16-bit material, as 32-bit float WAVE (format 3).
/usr/bin/env python3 - "$work/f16.wav" "$work/f16x1.5.wav" <<'PY'
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos = 12
while pos + 8 <= len(data):
    cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
    if cid == b'data':
        break
    pos += 8 + size + (size & 1)
start, size = pos + 8, struct.unpack('<I', data[pos + 4:pos + 8])[0]
n = size // 4
samples = struct.unpack('<%df' % n, data[start:start + 4 * n])
scaled = struct.pack('<%df' % n, *[s * 1.5 for s in samples])
open(sys.argv[2], 'wb').write(data[:start] + scaled + data[start + 4 * n:])
PY

printf "%-12s %-22s %10s %9s %10s\n" file coder ratio seconds x-realtime
row() {  # file label seconds compressed-file
    local ratio
    ratio=$(echo "100 * $(stat -c %s "$4") / $(stat -c %s "$work/$1")" | bc -l)
    printf "%-12s %-22s %9.2f%% %9.2f %9.1fx\n" "$1" "$2" "$ratio" "$3" \
        "$(echo "$(soxi -D "$work/$1") / $3" | bc -l)"
}
for file in f16.wav f16x1.5.wav fmix.wav; do
    for opts in "-f0" "-f1" "-f2" "-f3" "-f7 1.5"; do
        rm -f "$work/out.als" "$work/out.wav"
        start=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$bin" $opts "$work/$file" "$work/out.als" >/dev/null
        end=$(date +%s.%N)
        "$bin" -x "$work/out.als" "$work/out.wav" >/dev/null
        cmp -s "$work/out.wav" "$work/$file" || { echo "MISMATCH: $file $opts"; exit 1; }
        row "$file" "tessaro25 $opts" "$(echo "$end - $start" | bc -l)" "$work/out.als"
    done
    if command -v wavpack >/dev/null; then
        for opts in "" "-hh"; do
            rm -f "$work/out.wv" "$work/out.wav"
            start=$(date +%s.%N)
            # shellcheck disable=SC2086
            wavpack -q -y $opts "$work/$file" -o "$work/out.wv"
            end=$(date +%s.%N)
            wvunpack -q -y "$work/out.wv" -o "$work/out.wav"
            cmp -s "$work/out.wav" "$work/$file" || { echo "MISMATCH: wavpack $file $opts"; exit 1; }
            row "$file" "wavpack ${opts:-default}" "$(echo "$end - $start" | bc -l)" "$work/out.wv"
        done
    fi
done
