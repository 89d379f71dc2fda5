#!/usr/bin/env bash
# What BGMC (-b) and long-term prediction (-p) gain in size and cost in time
# on real recordings.
#
# Builds a one-minute 16-bit stereo 44.1 kHz file and a one-minute 24-bit
# stereo 96 kHz file from the sonic-pi sample recordings (Debian package
# sonic-pi-samples) with sox, encodes each with and without -b and -p (alone,
# together, and on top of -7, which already uses BGMC), checks that every
# stream decodes back to the input, and prints the compressed size in per
# cent of the input, the size change against the same options without the
# tool, and the encoding and decoding times.
#
# The BGMC cumulative-frequency tables are provisional stand-ins (see
# codec/tools/bgmc_tables.cpp); the BGMC figures hold for them.
#
# Usage: bash bench/bgmc_ltp_bench.sh [build-dir]   (default: build-bench, Release)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
. "$root/bench/bench_common.sh"
bench_need_recordings

bin=$(bench_build "$root" "$build")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_material "$work/cd.wav" 44100 16
make_material "$work/hd96.wav" 96000 24

declare -A size
printf "%-9s %-10s %9s %9s %9s %9s\n" file options size vs-base enc-s dec-s
for file in cd.wav hd96.wav; do
    for opts in "" "-b" "-p" "-b -p" "-7" "-7 -p"; do
        rm -f "$work/out.als" "$work/out.wav"
        t0=$(date +%s.%N)
        # shellcheck disable=SC2086
        "$bin" $opts "$work/$file" "$work/out.als" >/dev/null
        t1=$(date +%s.%N)
        "$bin" -x "$work/out.als" "$work/out.wav" >/dev/null
        t2=$(date +%s.%N)
        cmp -s "$work/out.wav" "$work/$file" || { echo "MISMATCH: $file $opts"; exit 1; }
        bytes=$(stat -c %s "$work/out.als")
        size["x$opts"]=$bytes
        case "$opts" in
            "-b" | "-p") base=${size["x"]} ;;
            "-b -p") base=${size["x-b"]} ;;
            "-7 -p") base=${size["x-7"]} ;;
            *) base=$bytes ;;
        esac
        printf "%-9s %-10s %8.2f%% %+8.2f%% %9.2f %9.2f\n" "$file" "${opts:-default}" \
            "$(echo "100 * $bytes / $(stat -c %s "$work/$file")" | bc -l)" \
            "$(echo "100 * ($bytes - $base) / $base" | bc -l)" \
            "$(echo "$t1 - $t0" | bc -l)" "$(echo "$t2 - $t1" | bc -l)"
    done
done
