#!/usr/bin/env bash
# Where the time goes: samples the runs that the speed goals are about
# with `perf record` and prints each run's functions by their share of the
# samples (self time, the top TOP of them):
#   -7 and -7 -p encoding of 10 s of the 16-bit 44.1 kHz file and of the
#   24-bit 96 kHz file, decoding of the 16-bit file's -7 stream and of its
#   default stream (the whole file), -j4 encoding of ten minutes of digital
#   silence (mono) beside -j1, and -x -j4 decoding of a minute of the 16-bit
#   file's -7 -r10 stream beside -x -j1 (all threads' samples together).
# The program is a Release build with debug information (build-prof/), so
# the code measured is the code shipped. Every decoded file is compared with
# its input.
#
# Usage: bench/profile.sh [DATADIR]   (the set of bench/make_dataset.sh;
#        default bench/out/data, made when missing)
# Environment: TOP = functions shown per run (default 15); KEEP = a folder
#   that keeps the perf.data files (perf report -i FILE to look closer).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/bench_common.sh"
data=${1:-$root/bench/out/data}
top=${TOP:-15}
command -v perf >/dev/null || { echo "needs perf (apt-get install linux-perf)" >&2; exit 1; }
# Hardware counters are often missing in virtual machines; the cpu-clock
# software event works wherever perf may sample at all.
perf record -q -e cpu-clock -o /dev/null true 2>/dev/null ||
    { echo "perf cannot sample here (see /proc/sys/kernel/perf_event_paranoid)" >&2; exit 1; }
[ -f "$data/s16_44k_stereo.wav" ] || bash "$root/bench/make_dataset.sh" "$data" >/dev/null

prog=$(bench_build "$root" "$root/build-prof" -DCMAKE_CXX_FLAGS=-g)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
keep=${KEEP:-$work}
mkdir -p "$keep"

sox "$data/s16_44k_stereo.wav" "$work/cd10.wav" trim 0 10
sox "$data/s24_96k_stereo.wav" "$work/hd10.wav" trim 0 10
cp "$data/s16_44k_stereo.wav" "$work/cd.wav"
sox -D -n -r 44100 -c 1 -b 16 "$work/silence.wav" trim 0 600  # -D: zeros, no dither
"$prog" -7 "$work/cd.wav" "$work/cd7.als" 2>/dev/null
"$prog" "$work/cd.wav" "$work/cd.als"
sox "$data/s16_44k_stereo.wav" "$work/minute.wav" trim 0 60
"$prog" -7 -r10 "$work/minute.wav" "$work/minute7.als" 2>/dev/null

# profile NAME COMMAND...: samples the command and prints its top functions.
profile() {
    local name=$1; shift
    perf record -q -e cpu-clock -F 2000 -o "$keep/$name.data" -- "$@" >/dev/null 2>&1
    local args=("${@:2}")
    printf "\n== %s: tessaro25 %s\n" "$name" "${args[*]//$work\//}"
    perf report -i "$keep/$name.data" --stdio --no-children --sort symbol 2>/dev/null |
        grep -E '^ *[0-9.]+%' | sed 's/ *- *- *$//' | head -n "$top"
}

profile enc7_cd "$prog" -7 "$work/cd10.wav" "$work/out.als"
profile enc7_hd "$prog" -7 "$work/hd10.wav" "$work/out.als"
profile enc7p_cd "$prog" -7 -p "$work/cd10.wav" "$work/out.als"
profile enc7p_hd "$prog" -7 -p "$work/hd10.wav" "$work/out.als"
profile dec7_cd "$prog" -x "$work/cd7.als" "$work/back.wav"
cmp -s "$work/back.wav" "$work/cd.wav" || { echo "the -7 stream decodes to another file" >&2; exit 1; }
profile dec_cd "$prog" -x "$work/cd.als" "$work/back.wav"
cmp -s "$work/back.wav" "$work/cd.wav" || { echo "the default stream decodes to another file" >&2; exit 1; }
profile silence_j1 "$prog" -j1 "$work/silence.wav" "$work/s1.als"
profile silence_j4 "$prog" -j4 "$work/silence.wav" "$work/s4.als"
cmp -s "$work/s1.als" "$work/s4.als" || { echo "-j4 wrote another stream than -j1" >&2; exit 1; }
profile dec7r_j1 "$prog" -x -j1 "$work/minute7.als" "$work/back.wav"
profile dec7r_j4 "$prog" -x -j4 "$work/minute7.als" "$work/back.wav"
cmp -s "$work/back.wav" "$work/minute.wav" || { echo "-x -j4 decodes to another file" >&2; exit 1; }
echo
echo "Note: perf's own cost of every new thread shows as kernel time (perf_event_alloc,"
echo "inherit_event) in the -j4 run; time it without perf (bench/compare) for the figures."
