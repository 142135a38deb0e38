#!/usr/bin/env bash
# Runs the add-on's script tests with Node's test runner in a Windows node.exe under Wine.
#   run-node-tests.sh WINE_RUN NODE_EXE ADDON PROBE_ADDON RESULT_DIR TEST_FILE...
# node.exe under Wine cannot write to a pipe (EBADF), so the report and node's own output go to files
# in RESULT_DIR, which are printed afterwards; the exit code is node's.
set -u
wine_run=$1 node_exe=$2 addon=$3 probe=$4 results=$5
shift 5

mkdir -p "$results"
report="$results/report.txt"
output="$results/node-output.txt"
rm -f "$report" "$output"

export NODE_SKIP_PLATFORM_CHECK=1
export NATIVE_SHIM_ADDON="$addon"
export NATIVE_SHIM_PROBE="$probe"
"$wine_run" "$node_exe" --test --test-reporter=spec --test-reporter-destination="$report" "$@" \
  </dev/null >"$output" 2>&1
rc=$?

[ -f "$report" ] && cat "$report"
[ -s "$output" ] && { echo "--- node output ---"; cat "$output"; }
# A run that found no tests is a failure, not a pass. The summary line starts with a multi-byte symbol,
# which '.' does not match in the C locale.
if [ $rc -eq 0 ] && ! grep -Eq '^[^[:space:]]+ pass [1-9]' "$report" 2>/dev/null; then
  echo "run-node-tests: no test passed" >&2
  rc=1
fi
exit $rc
