#!/usr/bin/env bash
# Regenerates the seed corpora of the fuzz targets under tests/fuzz/corpus/
# from tiny inputs: PCM files made with sox (analyse), ALS streams of every
# coding tool and option made by tessaro25 (decoder), and the MP4, masked-LZ,
# BGMC and float seeds made by fuzz_seed_writer from the encoder's own output.
#   bash tests/fuzz/make_seeds.sh [BUILD_DIR]   (default build-hardening)
# Needs sox. A seed whose encoding fails is left out with a note.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build-hardening}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" --target tessaro25 fuzz_seed_writer >/dev/null
t25=$PWD/$build/tessaro25
corpus=$PWD/tests/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# PCM inputs: a few milliseconds at 8 kHz.
sox -R -D -n -r 8000 -b 16 -c 2 s16.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -b 24 -c 1 s24.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -b 8 -c 1 u8.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -b 32 -c 1 s32.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -e float -b 32 -c 2 f32.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -b 16 -c 3 ext.wav synth 0.004 sine 440
sox -R -D -n -r 8000 -b 16 -c 2 s16.aif synth 0.004 sine 440
sox -R -D -n -r 8000 -b 16 -c 2 -t w64 w64.wav synth 0.004 sine 440
# RF64: the same samples behind an 'RF64' / 'ds64' header.
python3 - <<'PY'
import struct
data = open('s16.wav', 'rb').read()
fmt_at = data.index(b'fmt ')
fmt = data[fmt_at:fmt_at + 8 + struct.unpack('<I', data[fmt_at + 4:fmt_at + 8])[0]]
d_at = data.index(b'data')
samples = data[d_at + 8:d_at + 8 + struct.unpack('<I', data[d_at + 4:d_at + 8])[0]]
ds64 = b'ds64' + struct.pack('<I', 28) + struct.pack('<QQQI', 4 + 36 + len(fmt) + 8 + len(samples),
                                                     len(samples), len(samples) // 4, 0)
body = b'WAVE' + ds64 + fmt + b'data' + struct.pack('<I', 0xFFFFFFFF) + samples
open('rf64.wav', 'wb').write(b'RF64' + struct.pack('<I', 0xFFFFFFFF) + body)
PY
rm -rf "$corpus/analyse" && mkdir -p "$corpus/analyse"
cp s16.wav s24.wav u8.wav s32.wav f32.wav ext.wav s16.aif w64.wav rf64.wav "$corpus/analyse/"

# Encoder inputs: 50 ms.
sox -R -D -n -r 8000 -b 16 -c 2 st.wav synth 0.05 sine 440 sine 300 gain -3
sox -R -D -n -r 8000 -b 16 -c 2 nz.wav synth 0.05 pinknoise gain -6
sox -R -D -n -r 8000 -b 24 -c 1 m24.wav synth 0.05 sine 440
sox -R -D -n -r 8000 -b 8 -c 1 m8.wav synth 0.05 sine 440
sox -R -D -n -r 8000 -b 32 -c 1 m32.wav synth 0.05 sine 440
sox -R -D -n -r 8000 -b 16 -c 4 q.wav synth 0.05 sine 440 sine 441 sine 300 sine 301
sox -R -D -n -r 8000 -b 24 -c 2 s20.wav synth 0.05 sine 440 sine 300
sox -R -D -n -r 8000 -e float -b 32 -c 2 fl.wav synth 0.05 sine 440 pinknoise gain -8
sox -R -D -n -r 8000 -e float -b 32 -c 1 fq.wav synth 0.05 sine 440 gain -3 rate 8000 \
  vol 1
rm -rf "$corpus/decoder" && mkdir -p "$corpus/decoder"
enc() {
  local input=$1 name=$2; shift 2
  if ! "$t25" "$@" "$input" "$corpus/decoder/$name.als" >/dev/null 2>err.txt; then
    echo "seed $name left out: $(tr '\n' ' ' < err.txt)" >&2
    rm -f "$corpus/decoder/$name.als"
  fi
}
enc st.wav default
enc nz.wav adaptive -a -o20
enc nz.wav bgmc -b
enc nz.wav bgmc_bs -b -g3 -n512
enc st.wav bs5 -g5 -n1024
enc nz.wav indep -i
enc s20.wav lsb -l
enc nz.wav short_n64 -n64
enc nz.wav order1 -o1 -n128
enc nz.wav order100 -o100
enc nz.wav ltp -p
enc nz.wav ltp_bgmc -p -b -g2 -n256
enc nz.wav ra_each -r-1 -n128
enc nz.wav ra_header -r1 -u1 -n128
enc nz.wav ra_none -r1 -u2 -n128
enc q.wav mcc -s1
enc q.wav mcc2 -s2
enc q.wav twomethods -t2
enc q.wav rearrange -m4,3,2,1
enc nz.wav rls1 -z1
enc nz.wav rls2 -z2 -n256
enc m24.wav rls3 -z3 -n256
enc nz.wav nocrc -e
enc nz.wav opt7 -7
enc m24.wav m24 -a -g2
enc m8.wav m8
enc m32.wav m32 -b
for f in 0 1 2 3 4 5; do enc fl.wav "float_f$f" "-f$f" -n128; done
enc fl.wav float_f7 -f7 0x800000 -n128
enc fl.wav float_ra -f1 -r-1 -n64
enc fq.wav float_quant -f1 -n128
enc m8.wav raw -R -C1 -W16
enc s16.aif aiff -n64
enc w64.wav w64 -n64
enc rf64.wav rf64

rm -rf "$corpus/mp4" "$corpus/mlz" "$corpus/bgmc" "$corpus/float"
"$OLDPWD/$build/fuzz_seed_writer" "$corpus"
du -sh "$corpus"/*
