#!/usr/bin/env bash
# What the multi-channel and RLS-LMS tools gain, and what they cost, on the
# benchmark set of bench/make_dataset.sh:
#   -s6 / -t6 against default and -7 on the 6-channel file;
#   -z1, -z2, -z3 against default and -7 on the 16-bit stereo file.
# Prints size (% of the input), encode and decode speed (x real time) and
# checks every round trip.
# Usage: bench/tools_bench.sh [DATADIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_common.sh"
data=${1:-$root/bench/out/data}
[ -f "$data/s24_48k_6ch.wav" ] || bash "$root/bench/make_dataset.sh" "$data" >/dev/null
prog=$(bench_build "$root" "$root/build-bench")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

seconds() { /usr/bin/time -f %e "$@" 2>&1 >/dev/null | tail -n 1; }

measure() {  # FILE OPTIONS...
    local src=$1; shift
    local dur size enc dec
    dur=$(soxi -D "$src")
    size=$(stat -c %s "$src")
    enc=$(seconds "$prog" "$@" "$src" "$tmp/c.als")
    dec=$(seconds "$prog" -x "$tmp/c.als" "$tmp/back.wav")
    cmp -s "$src" "$tmp/back.wav" || { echo "round trip differs: $* on $src"; exit 1; }
    awk -v n="$(basename "$src")" -v o="${*:-default}" -v s="$size" -v c="$(stat -c %s "$tmp/c.als")" \
        -v d="$dur" -v e="$enc" -v x="$dec" \
        'BEGIN { printf "%-20s %-8s %8.2f %10.1f %10.1f\n", n, o, 100 * c / s, d / e, d / x }'
}

printf "%-20s %-8s %8s %10s %10s\n" file options "size %" "enc x-rt" "dec x-rt"
for opts in "" "-7" "-s6" "-t6" "-7 -t6"; do
    # shellcheck disable=SC2086
    measure "$data/s24_48k_6ch.wav" $opts
done
for opts in "" "-7" "-z1" "-z2" "-z3"; do
    # shellcheck disable=SC2086
    measure "$data/s16_44k_stereo.wav" $opts
done
