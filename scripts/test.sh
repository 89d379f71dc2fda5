#!/usr/bin/env bash
# Builds the programs and the test suite and runs every test.
# With CI=true (or TESSARO_FULL=1) the suite runs a second time in an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

# The Python module is built (and tested) where pybind11 and Debian's Python are.
python=()
if [ -f /usr/lib/cmake/pybind11/pybind11Config.cmake ] && /usr/bin/python3 -c 'import numpy' 2>/dev/null; then
  python=(-DTESSARO_PYTHON=ON)
fi

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" "${python[@]}" "$@" >/dev/null
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure
}

if [ "${CI:-}" = "true" ] || [ "${TESSARO_FULL:-}" = "1" ]; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTESSARO_SANITIZE=ON
fi
run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
