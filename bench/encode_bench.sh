#!/usr/bin/env bash
# Whole-file encoding benchmark on real recordings.
#
# Builds a one-minute 16-bit stereo 44.1 kHz file and a one-minute 24-bit
# stereo 48 kHz file from the sonic-pi sample recordings (Debian package
# sonic-pi-samples) with sox, then times tessaro25 with the default options,
# with -a -o32 -g3 and with -7, checks that each stream decodes back to the
# input, and prints the compression ratio and the speed in multiples of real
# time.
#
# Usage: bash bench/encode_bench.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
. "$root/bench/bench_common.sh"
bench_need_recordings
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }

bin=$(bench_build "$root" "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_material "$work/cd.wav" 44100 16
make_material "$work/hd.wav" 48000 24

printf "%-10s %-14s %10s %9s %9s %10s\n" file options ratio wall-s cpu-s x-realtime
for file in cd.wav hd.wav; do
    dur=$(soxi -D "$work/$file")
    for opts in "" "-a -o32 -g3" "-7"; do
        rm -f "$work/out.als" "$work/out.wav"
        # Wall and CPU (user + system) seconds; x-realtime is taken on CPU
        # time, which a busy machine disturbs less than wall time.
        # shellcheck disable=SC2086
        /usr/bin/time -f "%e %U %S" -o "$work/time.txt" "$bin" $opts "$work/$file" "$work/out.als" >/dev/null
        read -r wall user sys < "$work/time.txt"
        "$bin" -x "$work/out.als" "$work/out.wav" >/dev/null
        cmp -s "$work/out.wav" "$work/$file" || { echo "MISMATCH: $file $opts"; exit 1; }
        cpu=$(echo "$user + $sys" | bc -l)
        ratio=$(echo "100 * $(stat -c %s "$work/out.als") / $(stat -c %s "$work/$file")" | bc -l)
        printf "%-10s %-14s %9.2f%% %9.2f %9.2f %9.1fx\n" "$file" "${opts:-default}" "$ratio" "$wall" "$cpu" \
            "$(echo "$dur / $cpu" | bc -l)"
    done
done
