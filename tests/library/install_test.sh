#!/usr/bin/env bash
# A fresh `cmake --install` of a build into a temporary prefix, then, against
# the installed files only: the example program built through find_package
# (shared and static) and through pkg-config, run on a compressed file and
# compared with the original; and, when the build has the Python module, the
# Python tests.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR TESSARO25 EXTRA_FLAGS PYTHON(0|1)
set -euo pipefail
build=$1 source=$2 program=$3 flags=$4 python=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix/usr" >/dev/null
test -f "$prefix/usr/include/tessaro/tessaro.h"
pc=$(find "$prefix/usr" -name tessaro.pc)
test -n "$pc"

# A compressed file of the bundled example; the example decodes it to a
# plain WAVE file, which is the original (piano.wav has a 44-byte header).
"$program" -r5 "$source/examples/piano.wav" "$prefix/piano.als"
"$program" -r5 "$source/examples/piano.wav" "$prefix/piano.mp4"

check() {  # check EXAMPLE: decode both files and compare
  for f in piano.als piano.mp4; do
    "$1" "$prefix/$f" "$prefix/out.wav" >"$prefix/out.txt"
    grep -q "channels: 2" "$prefix/out.txt"
    cmp "$prefix/out.wav" "$source/examples/piano.wav"
  done
}

# find_package(tessaro)
cmake -S "$source/examples/c" -B "$prefix/example" -DCMAKE_PREFIX_PATH="$prefix/usr" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_BUILD_RPATH="$(dirname "$pc")/.." >/dev/null
cmake --build "$prefix/example" >/dev/null
check "$prefix/example/tessaro_dump"
check "$prefix/example/tessaro_dump_static"

# pkg-config, shared and static
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$pc")
libdir=$(pkg-config --variable=libdir tessaro)
# shellcheck disable=SC2046,SC2086
cc $flags "$source/examples/c/tessaro_dump.c" $(pkg-config --cflags --libs tessaro) -Wl,-rpath,"$libdir" \
   -o "$prefix/dump_pc"
check "$prefix/dump_pc"
# shellcheck disable=SC2046,SC2086
cc $flags -static-libgcc "$source/examples/c/tessaro_dump.c" $(pkg-config --cflags tessaro) \
   "$libdir/libtessaro.a" $(pkg-config --static --libs-only-l tessaro | sed 's/-ltessaro//') -o "$prefix/dump_pc_static"
check "$prefix/dump_pc_static"
echo "example program: find_package and pkg-config builds decode byte for byte"

if [ "$python" = "1" ]; then
  pydir=$(dirname "$(find "$prefix/usr" -path '*/tessaro/__init__.py' | head -1)")
  test -d "$pydir"
  export PYTHONPATH
  PYTHONPATH=$(dirname "$pydir")
  export TESSARO25="$program" PYTHONDONTWRITEBYTECODE=1
  if [ -n "$flags" ]; then
    # The sanitizer run time must come first in a Python process; Python's
    # own allocations are not leak-checked.
    LD_PRELOAD="$(cc -print-file-name=libasan.so) $(cc -print-file-name=libubsan.so)"
    export LD_PRELOAD ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  fi
  (cd "$prefix" && /usr/bin/python3 -m pytest -q -p no:cacheprovider "$source/python/tests")
fi
