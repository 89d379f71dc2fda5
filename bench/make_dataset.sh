#!/usr/bin/env bash
# Builds the reproducible benchmark set from Debian's sample packages:
#   s16_44k_stereo.wav   ~120 s, 16-bit 44.1 kHz stereo   (sonic-pi-samples)
#   s24_48k_stereo.wav   ~60 s,  24-bit 48 kHz stereo     (sonic-pi-samples, processed)
#   s24_96k_stereo.wav   ~30 s,  24-bit 96 kHz stereo     (hydrogen-drumkits, processed)
#   s24_48k_6ch.wav      ~30 s,  24-bit 48 kHz, 6 channels (both packages)
# The 24-bit files go through gain and reverb so that every bit of the
# sample carries signal (a plain 16-to-24-bit conversion would only add
# empty low bits).
# The files are the same on every run (sox with its fixed random seed).
# Usage: bench/make_dataset.sh OUTDIR
set -euo pipefail
out=${1:?output directory}
mkdir -p "$out"
pi=/usr/share/sonic-pi/samples
hy=/usr/share/hydrogen/data/drumkits
if [ ! -d "$pi" ] || [ ! -d "$hy" ]; then
  echo "needs the Debian packages sonic-pi-samples and hydrogen-drumkits" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Concatenates the given files (sorted, as listed) converted to RATE/CH until SECONDS are reached.
concat() {
  local seconds=$1 rate=$2 ch=$3 dest=$4; shift 4
  local parts=() total=0 i=0
  for f in "$@"; do
    local p="$tmp/part$((i++)).wav"
    sox "$f" -b 24 -r "$rate" -c "$ch" "$p" 2>/dev/null || continue
    parts+=("$p")
    total=$(python3 -c "print($total + $(soxi -D "$p"))")
    if python3 -c "import sys; sys.exit(0 if $total >= $seconds else 1)"; then break; fi
  done
  sox "${parts[@]}" "$dest" trim 0 "$seconds"
  rm -f "${parts[@]}"
}

if [ ! -f "$out/s16_44k_stereo.wav" ]; then
  mapfile -t files < <(ls "$pi"/loop_*.flac "$pi"/ambi_*.flac "$pi"/guit_*.flac "$pi"/bass_*.flac | LC_ALL=C sort)
  concat 120 44100 2 "$tmp/a.wav" "${files[@]}"
  # -R: sox's fixed random seed, so that the dither (and the file) is the same on every run.
  sox -R "$tmp/a.wav" -b 16 "$out/s16_44k_stereo.wav" dither -s
fi
if [ ! -f "$out/s24_48k_stereo.wav" ]; then
  mapfile -t files < <(ls "$pi"/ambi_*.flac "$pi"/loop_*.flac "$pi"/perc_*.flac | LC_ALL=C sort -r)
  concat 60 48000 2 "$tmp/b.wav" "${files[@]}"
  sox "$tmp/b.wav" -b 24 "$out/s24_48k_stereo.wav" gain -3 reverb 30 gain -n -1
fi
if [ ! -f "$out/s24_96k_stereo.wav" ]; then
  mapfile -t files < <(find "$hy" -iname '*.flac' -o -iname '*.wav' | LC_ALL=C sort)
  concat 30 96000 2 "$tmp/c.wav" "${files[@]}"
  sox "$tmp/c.wav" -b 24 "$out/s24_96k_stereo.wav" gain -3 reverb 20 gain -n -1
fi
if [ ! -f "$out/s24_48k_6ch.wav" ]; then
  mapfile -t files < <(ls "$pi"/loop_*.flac | LC_ALL=C sort)
  concat 30 48000 2 "$tmp/d1.wav" "${files[@]}"
  mapfile -t files < <(find "$hy" -iname '*.flac' -o -iname '*.wav' | LC_ALL=C sort -r)
  concat 30 48000 2 "$tmp/d2.wav" "${files[@]}"
  mapfile -t files < <(ls "$pi"/ambi_*.flac | LC_ALL=C sort)
  concat 30 48000 2 "$tmp/d3.wav" "${files[@]}"
  sox -V1 -M "$tmp/d1.wav" "$tmp/d2.wav" "$tmp/d3.wav" -b 24 "$out/s24_48k_6ch.wav" gain -3 reverb 15 gain -n -1
fi
ls -l "$out"
