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
samples=/usr/share/sonic-pi/samples
command -v sox >/dev/null || { echo "sox is needed"; exit 1; }
[ -x /usr/bin/time ] || { echo "/usr/bin/time is needed (apt-get install time)"; exit 1; }
ls "$samples"/*.flac >/dev/null 2>&1 || { echo "no recordings in $samples (apt-get install sonic-pi-samples)"; exit 1; }

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tessaro25 >/dev/null
bin=$build/tessaro25

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Concatenates converted recordings until a minute is reached.
make_material() {  # name rate bits
    local name=$1 rate=$2 bits=$3 total=0 i=0 parts=()
    for f in "$samples"/*.flac; do
        local p="$work/part$i.wav"
        sox -q "$f" -r "$rate" -c 2 -b "$bits" "$p" 2>/dev/null || continue
        parts+=("$p")
        total=$(echo "$total + $(soxi -D "$p")" | bc)
        i=$((i + 1))
        if (( $(echo "$total >= 60" | bc) )); then break; fi
    done
    sox -q "${parts[@]}" "$work/$name" trim 0 60
    rm -f "${parts[@]}"
}

make_material cd.wav 44100 16
make_material hd.wav 48000 24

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
