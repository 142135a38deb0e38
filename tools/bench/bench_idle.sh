#!/usr/bin/env bash
# Idle cost of the user helper: a Singleton linked to the reference main service and doing nothing,
# against the bare GUI loop a user would compare it with (IdleGuiLoop.exe: PeekMessageW + Sleep(32)),
# each in a Wine prefix of its own, in the same run:
#   bench_idle.sh BUILD_DIR
# For each subject: process CPU over VYRA_BENCH_IDLE_SECONDS (default 30) from the schedstat of every
# thread, PSS from smaps_rollup at the end, and, in a second run under a wineserver started with
# WINEDEBUG=+server, the wineserver requests of that process per idle second (a count that does not
# drift with the machine's load). Prints the ratios singleton/bare GUI loop.
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
runner="$root/cmake/wine-run"
seconds=${VYRA_BENCH_IDLE_SECONDS:-30}
trace_seconds=${VYRA_BENCH_IDLE_TRACE_SECONDS:-10}
settle=${VYRA_BENCH_IDLE_SETTLE:-6}
work="$build/bench-idle"
for f in VyraUserHelper.exe Vyra.exe IdleGuiLoop.exe VyraIPC.dll; do
  [ -f "$bin/$f" ] || { echo "bench_idle: $bin/$f is missing (build the win64 preset first)" >&2; exit 1; }
done
mkdir -p "$work"

# The Linux pid of the Windows program NAME running in PREFIX (its environment names the prefix).
win_pid() {
  local name=$1 prefix=$2 p
  local cmd env
  for p in /proc/[0-9]*; do
    cmd=$(tr '\0' ' ' 2>/dev/null <"$p/cmdline") || continue
    [[ $cmd == *"$name"* ]] || continue
    env=$(tr '\0' '\n' 2>/dev/null <"$p/environ") || continue
    [[ $'\n'$env$'\n' == *$'\n'"WINEPREFIX=$prefix"$'\n'* ]] || continue
    echo "${p#/proc/}"
    return 0
  done
  return 1
}
cpu_ns() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ s += $1 } END { printf "%d", s }'; }
pss_kb() { awk '/^Pss:/ { print $2 }' /proc/"$1"/smaps_rollup; }
now_ns() { date +%s%N; }

# Starts the subject in PREFIX: "singleton" (the main service, then the helper) or "bare".
start_subject() {
  local subject=$1 prefix=$2 trace=${3:-}
  export VYRA_WINEPREFIX=$prefix
  if [ "$subject" = singleton ]; then
    local program=VyraUserHelper.exe args=(--singleton)
  else
    local program=IdleGuiLoop.exe args=()
  fi
  if [ -n "$trace" ]; then
    # The first program starts the wineserver, which then traces every request to its stderr.
    "$runner" --stop
    (cd "$bin" && WINEDEBUG=+server exec "$runner" "./$program" "${args[@]}") 2>"$trace" >/dev/null </dev/null &
  else
    "$runner" --start >/dev/null 2>&1 </dev/null
    (cd "$bin" && exec "$runner" "./$program" "${args[@]}") >/dev/null 2>&1 </dev/null &
  fi
  if [ "$subject" = singleton ]; then
    (cd "$bin" && VYRA_MAIN_SCENARIO="" exec "$runner" ./Vyra.exe "--log=$(winepath_of "$work/main-service.log")") \
      >/dev/null 2>&1 </dev/null &
  fi
  local tries=0 pid=
  until pid=$(win_pid "$program" "$prefix"); do
    tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "bench_idle: $program did not start" >&2; exit 1; }
    sleep 0.1
  done
  sleep "$settle"
  echo "$pid"
}
winepath_of() { echo "Z:${1//\//\\}"; }

stop_subject() { VYRA_WINEPREFIX=$1 "$runner" --stop >/dev/null 2>&1 </dev/null; }

declare -A cpu pss req
for subject in singleton bare; do
  prefix="$work/$subject-prefix"
  pid=$(start_subject "$subject" "$prefix")
  c0=$(cpu_ns "$pid"); t0=$(now_ns)
  sleep "$seconds"
  c1=$(cpu_ns "$pid"); t1=$(now_ns)
  cpu[$subject]=$(awk -v c=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f", 100 * c / t }')
  pss[$subject]=$(pss_kb "$pid")
  if [ "$subject" = singleton ] && ! grep -q "Dedicated channel .* created" "$work/main-service.log" 2>/dev/null; then
    echo "bench_idle: the Singleton did not link to the main service (see $work/main-service.log)" >&2
  fi
  stop_subject "$prefix"

  trace="$work/$subject-trace.txt"
  pid=$(start_subject "$subject" "$prefix" "$trace")
  l0=$(wc -l <"$trace")
  sleep "$trace_seconds"
  l1=$(wc -l <"$trace")
  # The process's threads are those the server saw start with its unix pid; requests, not replies.
  req[$subject]=$(awk -v pid="$pid" -v from="$l0" -v to="$l1" -v secs="$trace_seconds" '
    match($0, /^[0-9a-f]+: /) {
      tid = substr($0, 1, RLENGTH - 2)
      if ($0 ~ /(init_first_thread|init_thread)\(/ && $0 ~ ("unix_pid=" pid "[^0-9]")) mine[tid] = 1
      if (NR > from && NR <= to && (tid in mine) && $0 ~ /^[0-9a-f]+: [a-z_]+\( / && $0 !~ /\(\) = /) n++
    }
    END { printf "%.1f", n / secs }' "$trace")
  stop_subject "$prefix"
done

printf 'idle singleton: CPU %s%% of a core, PSS %s kB, %s wineserver requests per idle second\n' \
  "${cpu[singleton]}" "${pss[singleton]}" "${req[singleton]}"
printf 'idle bare GUI loop: CPU %s%% of a core, PSS %s kB, %s wineserver requests per idle second\n' \
  "${cpu[bare]}" "${pss[bare]}" "${req[bare]}"
awk -v a="${cpu[singleton]}" -v b="${cpu[bare]}" 'BEGIN { printf "idle singleton/bare GUI loop CPU: %.2fx\n", (b > 0 ? a / b : 0) }'
awk -v a="${pss[singleton]}" -v b="${pss[bare]}" 'BEGIN { printf "idle singleton/bare GUI loop PSS: %.2fx\n", (b > 0 ? a / b : 0) }'
echo "idle wineserver requests per second: singleton ${req[singleton]}, bare GUI loop ${req[bare]}"
