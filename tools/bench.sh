#!/usr/bin/env bash
# Runs benchmark programs from a build tree under Wine: every bench_* program, or the ones named.
set -euo pipefail
build=$(cd "$1" && pwd); shift
bin="$build/bin"
if [ $# -eq 0 ]; then
  mapfile -t names < <(cd "$bin" && ls bench_*.exe 2>/dev/null | sed 's/\.exe$//')
else
  names=("$@")
fi
[ ${#names[@]} -gt 0 ] || { echo "bench: no benchmark programs in $bin" >&2; exit 1; }
export VYRA_WINEPREFIX="$build/wineprefix"
runner="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/cmake/wine-run"
"$runner" --start
trap '"$runner" --stop' EXIT
for n in "${names[@]}"; do
  echo "== $n"
  (cd "$bin" && "$runner" "./$n.exe")
done
