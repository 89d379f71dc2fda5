#!/usr/bin/env bash
# The RLS-LMS cascade on the benchmark set, measured stage by stage.
#   1. Sizes (% of the input) of default, -z1, -z2, -z3, -z3 -b and -7 for
#      every file, each round trip checked with cmp.
#   2. For -z1, -z2 and -z3 on every file: the Rice cost (bits per sample)
#      and rms of the error after the DPCM stage, the RLS stage, each LMS
#      stage and the combiner, for the integer cascade and for its
#      floating-point model (bench/rls_stages/float_cascade.h), the blocks in
#      which a stage made its input worse, fallbacks, combiner and weight
#      ranges, and the rare steps of the integer RLS update.
# By default the first 10 seconds of each file of bench/make_dataset.sh.
# Usage: bench/rls_stages.sh [--seconds S | --full] [--csv DIR] [DATADIR]
#   --full     whole files instead of excerpts
#   --csv DIR  also per-block CSV files (DIR/<file>_z<mode>.csv)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_common.sh"
seconds=10 csvdir="" data=""
while [ $# -gt 0 ]; do
    case $1 in
        --seconds) seconds=$2; shift 2 ;;
        --full) seconds=0; shift ;;
        --csv) csvdir=$2; shift 2 ;;
        *) data=$1; shift ;;
    esac
done
data=${data:-$root/bench/out/data}
[ -f "$data/s24_96k_stereo.wav" ] || bash "$root/bench/make_dataset.sh" "$data" >/dev/null
prog=$(bench_build "$root" "$root/build-bench")
cmake -S "$root/bench/rls_stages" -B "$root/build-rlsstages" >/dev/null
cmake --build "$root/build-rlsstages" -j"$(nproc)" >/dev/null
stages=$root/build-rlsstages/rls_stages
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
[ -z "$csvdir" ] || mkdir -p "$csvdir"

files=()
for f in "$data"/*.wav; do
    if [ "$seconds" = 0 ]; then
        files+=("$f")
    else
        sox "$f" "$tmp/$(basename "$f")" trim 0 "$seconds"
        files+=("$tmp/$(basename "$f")")
    fi
done

sets=("" "-z1" "-z2" "-z3" "-z3 -b" "-7")
printf "%-20s" "size % of input"
for o in "${sets[@]}"; do printf "%9s" "${o:-default}"; done
echo
for f in "${files[@]}"; do
    printf "%-20s" "$(basename "$f")"
    for o in "${sets[@]}"; do
        # shellcheck disable=SC2086
        "$prog" $o "$f" "$tmp/c.als" >/dev/null
        "$prog" -x "$tmp/c.als" "$tmp/back.wav" >/dev/null
        cmp -s "$f" "$tmp/back.wav" || { echo "round trip differs: $o on $f"; exit 1; }
        awk -v c="$(stat -c %s "$tmp/c.als")" -v s="$(stat -c %s "$f")" 'BEGIN { printf "%9.2f", 100 * c / s }'
    done
    echo
done

for f in "${files[@]}"; do
    for mode in 1 2 3; do
        echo
        echo "== $(basename "$f") -z$mode"
        csv=()
        [ -z "$csvdir" ] || csv=(--csv "$csvdir/$(basename "$f" .wav)_z$mode.csv")
        "$stages" "${csv[@]}" "-z$mode" "$f" "$tmp/s.als" 2>&1 >/dev/null
    done
done
