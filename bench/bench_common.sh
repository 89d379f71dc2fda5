# Pieces the benchmark scripts share; source it (after `set -euo pipefail`):
#   . "$(dirname "$0")/bench_common.sh"

# The recordings the material is made of (Debian package sonic-pi-samples).
bench_samples=/usr/share/sonic-pi/samples

# bench_build ROOT BUILD-DIR [CMAKE-ARGS...]: configures and builds a Release
# tessaro25 (tests off, and the extra arguments) in BUILD-DIR and prints the
# program's path.
bench_build() {
    cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DTESSARO_TESTS=OFF "${@:3}" >/dev/null
    cmake --build "$2" -j"$(nproc)" --target tessaro25 >/dev/null
    echo "$2/tessaro25"
}

# bench_need_recordings: fails unless sox and the recordings are there.
bench_need_recordings() {
    command -v sox >/dev/null || { echo "sox is needed"; exit 1; }
    ls "$bench_samples"/*.flac >/dev/null 2>&1 ||
        { echo "no recordings in $bench_samples (apt-get install sonic-pi-samples)"; exit 1; }
}

# make_material OUT RATE BITS: one minute of stereo at RATE Hz and BITS bits,
# the recordings converted with sox and concatenated until a minute is
# reached (the parts are made beside OUT and removed).
make_material() {
    local out=$1 rate=$2 bits=$3 total=0 i=0 parts=()
    for f in "$bench_samples"/*.flac; do
        local p
        p="$(dirname "$out")/part$i.wav"
        sox -q "$f" -r "$rate" -c 2 -b "$bits" "$p" 2>/dev/null || continue
        parts+=("$p")
        total=$(echo "$total + $(soxi -D "$p")" | bc)
        i=$((i + 1))
        if (( $(echo "$total >= 60" | bc) )); then break; fi
    done
    sox -q "${parts[@]}" "$out" trim 0 60
    rm -f "${parts[@]}"
}
