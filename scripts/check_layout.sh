#!/usr/bin/env bash
# Checks the layout rules of ARCHITECTURE.md on the sources:
# - which folders a folder's files may include (the project's own headers,
#   #include "folder/..."); a folder not listed here includes nothing of the
#   others' (tests/, bench/ and examples/ are not checked);
# - nothing under codec/, mp4/, runs/ or lib/ prints or ends the program.
# Prints every violation and exits 1 when there is one; the test suite runs it.
# Usage: check_layout.sh [ROOT]   (ROOT: the source tree, default this one)
set -uo pipefail
cd "${1:-$(dirname "$0")/..}" || exit 2

failed=0

# folder | the folders its files may include (space-separated prefixes)
rules=(
  "audio/|audio/"
  "codec/core/|audio/ codec/core/"
  "codec/tools/|audio/ codec/core/ codec/tools/"
  "codec/encoder/|audio/ codec/core/ codec/tools/ codec/encoder/"
  "codec/decoder/|audio/ codec/core/ codec/tools/ codec/decoder/"
  "mp4/|audio/ codec/core/ mp4/"
  "runs/|audio/ codec/ mp4/ runs/"
  "lib/|audio/ codec/ mp4/ runs/ lib/ tessaro/"
  "frontend/|audio/ codec/ mp4/ runs/ frontend/"
  "python/|tessaro/"
)

for rule in "${rules[@]}"; do
  folder=${rule%%|*}
  allowed=${rule#*|}
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$line")
    ok=0
    for prefix in $allowed; do
      [[ $target == "$prefix"* ]] && ok=1
    done
    if [ $ok -eq 0 ]; then
      echo "$file includes $target (${folder} may include only: $allowed)"
      failed=1
    fi
  done < <([ -d "$folder" ] && grep -rn --include='*.h' --include='*.cpp' -E '^\s*#\s*include\s+"' "$folder")
done

# Only the front end prints and exits: no standard streams, console output or
# process ends under codec/, mp4/, runs/ and lib/ (comments aside).
pattern='\b(printf|fprintf|vprintf|puts|fputs|putchar|perror|exit|_Exit|quick_exit|abort|terminate)\s*\(|\b(stdout|stderr|std::cout|std::cerr|std::clog)\b|#\s*include\s*<iostream>'
while IFS= read -r line; do
  code=$(sed -E 's#//.*##' <<<"${line#*:*:}")
  if grep -qE "$pattern" <<<"$code"; then
    echo "${line%%:*}: prints or exits: ${line#*:*:}"
    failed=1
  fi
done < <(grep -rn --include='*.h' --include='*.cpp' -E "$pattern" codec mp4 runs lib 2>/dev/null)

if [ $failed -eq 0 ]; then
  echo "layout rules hold"
fi
exit $failed
