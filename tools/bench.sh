#!/usr/bin/env bash
# Runs benchmark programs from a build tree under Wine: every bench_* program, or the ones named.
#
# Programs that race two processes through the wineserver (listed in "pinned" below) are run three
# times: once with a WINEDEBUG=+server trace to count wineserver requests per frame (the program's
# "--count" mode frames each side's work by two marker calls, see count_requests), then timed
# unpinned, then timed with the program and the prefix's wineserver pinned to CPU 0 (taskset -c 0).
# The request counts are handed to the timed runs, which print them next to frames/s.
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
pinned=" bench_ipc "

# Reads a +server trace and prints "key=requests per frame,..." for every marked section: a thread's
# OpenMutexA of "VyraBenchMark_begin_<key>_<frames>" starts counting that thread's requests, its
# "VyraBenchMark_end_<key>" stops it. Replies ("name() = ...") are not requests.
count_requests() {
  awk '
    match($0, /^[0-9a-f]+: /) {
      tid = substr($0, 1, RLENGTH - 2)
      if (match($0, /VyraBenchMark_begin_[A-Za-z0-9_]+/)) {
        name = substr($0, RSTART + 20, RLENGTH - 20)
        n = split(name, part, "_")
        frames[tid] = part[n]
        key[tid] = substr(name, 1, length(name) - length(part[n]) - 1)
        count[tid] = -1   # the begin marker itself is not counted
      }
      if (match($0, /VyraBenchMark_end_/)) {
        if (tid in key && frames[tid] > 0) {
          out = out sep key[tid] "=" sprintf("%.2f", count[tid] / frames[tid]); sep = ","
        }
        delete key[tid]
      }
      if ((tid in key) && $0 ~ /^[0-9a-f]+: [a-z_]+\( / && $0 !~ /\(\) = /) count[tid]++
    }
    END { print out }' "$1"
}

"$runner" --start
trap '"$runner" --stop' EXIT
for n in "${names[@]}"; do
  echo "== $n"
  # A benchmark that drives several processes and prefixes is a script of its own.
  if [ -x "$(dirname "${BASH_SOURCE[0]}")/bench/$n.sh" ]; then "$(dirname "${BASH_SOURCE[0]}")/bench/$n.sh" "$build"; continue; fi
  if [[ "$pinned" != *" $n "* ]]; then
    wrap=(); [ "$n" = bench_analytics ] && wrap=(bash "$(dirname "$runner")/../Source/Reference/AnalyticsEndpoint/with-endpoint.sh" "$build/bench-analytics-endpoint")
    (cd "$bin" && "${wrap[@]}" "$runner" "./$n.exe")
    continue
  fi
  # A wineserver started by a traced program traces every request to its standard error.
  trace=$(mktemp)
  "$runner" --stop
  (cd "$bin" && WINEDEBUG=+server "$runner" "./$n.exe" --count 2>"$trace")
  "$runner" --stop
  requests=$(count_requests "$trace")
  rm -f "$trace"
  echo "wineserver requests per frame (marked sections of a +server trace): $requests"

  "$runner" --start
  (cd "$bin" && "$runner" "./$n.exe" --label unpinned --requests "$requests")
  "$runner" --stop
  taskset -c 0 "$runner" --start
  (cd "$bin" && taskset -c 0 "$runner" "./$n.exe" --label pinned --requests "$requests")
  "$runner" --stop
  "$runner" --start
done
