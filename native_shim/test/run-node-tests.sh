#!/usr/bin/env bash
# Runs the add-on's script tests with Node's test runner in a Windows node.exe under Wine.
#   run-node-tests.sh WINE_RUN NODE_EXE ADDON PROBE_ADDON RESULT_DIR TEST_FILE...
# node.exe under Wine cannot write to a pipe (EBADF), so the report and node's own output go to files
# in RESULT_DIR, which are printed afterwards; the exit code is node's. Signed files and installer
# packages are made fresh in RESULT_DIR/fixtures first.
set -u
wine_run=$1 node_exe=$2 addon=$3 probe=$4 results=$5
shift 5

mkdir -p "$results"
report="$results/report.txt"
output="$results/node-output.txt"
rm -f "$report" "$output"
"$(dirname "$0")/make-fixtures.sh" "$results/fixtures" "$probe" || exit 1

export NODE_SKIP_PLATFORM_CHECK=1
export NATIVE_SHIM_ADDON="$addon"
export NATIVE_SHIM_PROBE="$probe"
export NATIVE_SHIM_FIXTURES="$results/fixtures"
# The first window (on a display) and the first RPC call of a prefix start Wine's desktop process and RPC server; a
# process started from a test would hold the test runner's pipes open for ever. Start them here, with
# no pipe to inherit.
"$wine_run" "$node_exe" -e "
  const shim = require(process.env.NATIVE_SHIM_ADDON);
  const probe = require(process.env.NATIVE_SHIM_PROBE);
  const path = require('node:path');
  const fixtures = process.env.NATIVE_SHIM_FIXTURES;
  shim.winSendMessageTimeout('', 100);
  if (probe.startSettingListener()) probe.stopSettingListener();
  probe.trustRoot(require('node:fs').readFileSync(path.join(fixtures, 'ca.der')));
  new shim.winCryptoHelper().verifyFiles([path.join(fixtures, 'signed.dll')]);
" </dev/null >/dev/null 2>&1

"$wine_run" "$node_exe" --test --test-reporter=tap --test-reporter-destination="$report" "$@" \
  </dev/null >"$output" 2>&1
rc=$?

[ -f "$report" ] && cat "$report"
[ -s "$output" ] && { echo "--- node output ---"; cat "$output"; }
# A run that found no tests is a failure, not a pass (the TAP summary says "# pass N").
if [ $rc -eq 0 ] && ! grep -Eq '^[^[:space:]]+ pass [1-9]' "$report" 2>/dev/null; then
  echo "run-node-tests: no test passed" >&2
  rc=1
fi
exit $rc
