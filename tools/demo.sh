#!/usr/bin/env bash
# Runs the platform end to end in a Wine prefix of its own (build/<preset>/demo/prefix), made anew on
# every run so that each run starts from a freshly installed machine:
#   1. installs the runtime into C:\Program Files\Tand\Vyra: the service host with the reference main
#      service (Vyra.exe) and core-services library, the user helper, the updater and the launcher;
#   2. installs and starts the Windows service "Vyra" with VyraHost: the main service comes up under
#      Wine's service manager with a scenario that asks the user's helper to start the launcher and
#      to relay a crash report;
#   3. starts the user's Singleton helper, which registers with the main service, gets its dedicated
#      channel and serves the main service's requests;
#   4. lists the platform's processes from the main service's add-on in the Windows node.exe;
#   5. runs a launcher self-update through the "TandUpdater" service;
#   6. stops and uninstalls both services and prints what each program logged.
# Usage: demo.sh BUILD_DIR   (the build tree whose bin/ holds the programs)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
demo=$build/demo
run="$root/cmake/wine-run"

for f in VyraHost.exe Vyra.exe VyraIPC.dll VyraUserHelper.exe TandUpdater.exe TandLauncher.exe Game.exe native_shim.node \
         Engine/Binaries/Win32/VyraKV4.dll; do
  [ -f "$bin/$f" ] || { echo "demo: $bin/$f is missing; build first (./vyra build)" >&2; exit 1; }
done

export VYRA_WINEPREFIX=$demo/prefix
export WINEPREFIX=$VYRA_WINEPREFIX
# Helpers of the steps without the local endpoint post to a closed loopback port, not the build's host.
export VYRA_ANALYTICS_HOST=127.0.0.1:1
step() { printf '\n== %s\n' "$*"; }
wine_in() { "$run" "$@" </dev/null; }
# wait_for FILE TEXT SECONDS: waits until FILE holds TEXT.
wait_for() {
  local file=$1 text=$2 deadline=$((SECONDS + $3))
  while (( SECONDS < deadline )); do
    grep -qsF -- "$text" "$file" && return 0
    sleep 0.5
  done
  echo "demo: gave up waiting for \"$text\" in $file" >&2
  return 1
}
# show TITLE PATTERN FILE...: the lines of each existing FILE that match PATTERN.
show() {
  local title=$1 pattern=$2 f
  shift 2
  for f in "$@"; do
    [ -f "$f" ] || continue
    echo "--- $title: ${f#"$WINEPREFIX"/}"
    grep -a -E -- "$pattern" "$f" | cut -c1-200 | head -40
  done
}

cleanup() {
  # Everything the demo started runs in its own prefix: ending that prefix's server ends exactly them.
  [ -d "$WINEPREFIX" ] && wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

step "A fresh Windows machine (Wine prefix $WINEPREFIX)"
cleanup
wineserver -w >/dev/null 2>&1 || true
rm -rf "$demo"
mkdir -p "$demo"
"$run" --start

c="$WINEPREFIX/drive_c"
install="$c/Program Files/Tand/Vyra"
winstall='C:\Program Files\Tand\Vyra'
mkdir -p "$install/VyraHost/Engine/Binaries/Win32" "$install/VyraUserHelper/Engine/Binaries/Win32" \
         "$install/Launcher" "$install/Updater" "$c/ProgramData/VyraDemo"
cp "$bin/Vyra.exe" "$bin/VyraIPC.dll" "$install/"
cp "$bin/VyraHost.exe" "$install/VyraHost/"
cp "$bin/Engine/Binaries/Win32/VyraKV4.dll" "$install/VyraHost/Engine/Binaries/Win32/"
cp "$bin/VyraUserHelper.exe" "$bin/VyraIPC.dll" "$install/VyraUserHelper/"
cp "$bin/Engine/Binaries/Win32/VyraKV4.dll" "$install/VyraUserHelper/Engine/Binaries/Win32/"
cp "$bin/TandLauncher.exe" "$install/Launcher/"
cp "$bin/TandUpdater.exe" "$install/Updater/"
echo "installed into $winstall"

# What the reference main service does once a user's helper has registered.
cat > "$c/ProgramData/VyraDemo/scenario.txt" <<'EOF'
# Ask the user's helper to start the launcher with an environment value of the main service's,
# then relay a crash report of a game.
launch DEMO-1 "C:\\Program Files\\Tand\\Vyra\\Launcher\\TandLauncher.exe" args "-SleepMs=0 -FromMainService" env VYRA_DEMO_VALUE 42 after 500
crash "DemoGame" "C:\\ProgramData\\VyraDemo\\Crashes\\DemoGame-1" after 1000
token "DEMO-GAME-5" 5
EOF
mkdir -p "$c/ProgramData/VyraDemo/Crashes/DemoGame-1"
echo "demo crash" > "$c/ProgramData/VyraDemo/Crashes/DemoGame-1/CrashContext.txt"

host="$winstall\\VyraHost\\VyraHost.exe"
step "VyraHost install: the Windows service \"Vyra\""
wine_in "$host" install
step "VyraHost start: the service starts the main service Vyra.exe"
wine_in "$host" start '--scenario=C:\ProgramData\VyraDemo\scenario.txt' "--log=$winstall\\VyraMainService.log"
wine_in sc query Vyra | grep -E 'SERVICE_NAME|STATE' || true
wait_for "$install/VyraMainService.log" "Global\\VyraMainServiceMain" 20

step "VyraUserHelper --singleton: the user's link to the main service"
"$run" "$winstall\\VyraUserHelper\\VyraUserHelper.exe" --singleton </dev/null >/dev/null 2>&1 &
wait_for "$install/Launcher/TandLauncher.runs.txt" "FromMainService" 30
wait_for "$install/VyraMainService.log" "FAppLaunchResponseMsg" 20
sleep 2

step "native_shim in the Windows node.exe: the platform's processes"
node_arch=x86
[[ "$build" == *win64* ]] && node_arch=x64
node="$root/.deps/node-win-$node_arch/node_modules/node-win-$node_arch/bin/node.exe"
cp "$bin/native_shim.node" "$demo/"
cat > "$demo/ps.js" <<'EOF'
const shim = require(process.argv[2]);
const lines = [];
for (const p of shim.winPs()) {
  if (/\\(Vyra|VyraHost|VyraUserHelper|TandUpdater)\.exe$/i.test(p.cmd)) lines.push(`  pid ${p.pid}  ${p.cmd}`);
}
lines.push(`  elevated: ${shim.winIsRunningElevated()}, locale: ${shim.winGetLocale()}`);
require('node:fs').writeFileSync(process.argv[3], lines.join('\n') + '\n');
EOF
NODE_SKIP_PLATFORM_CHECK=1 wine_in "$node" "$demo/ps.js" "$demo/native_shim.node" "$demo/ps.txt" >/dev/null 2>&1 || true
cat "$demo/ps.txt" 2>/dev/null || echo "  (node.exe did not run)"

step "TandUpdater: a launcher self-update through the service \"TandUpdater\""
updater="$winstall\\Updater\\TandUpdater.exe"
wine_in "$updater" install && echo "installed (exit 0)"
wine_in reg add 'HKLM\Software\Tand\Tand Updater' /reg:32 /v TandLauncherExecutable \
  /d "$winstall\\Launcher\\TandLauncher.exe" /f >/dev/null
wine_in reg add 'HKLM\Software\Tand\Tand Updater' /reg:32 /v TandLauncherArguments /d '-SleepMs=0' /f >/dev/null
# The new instance's command, "-Relaunched", Base64 with '$' for '='.
cmd64=$(printf '%s' '-Relaunched' | base64 -w0 | tr '=' '$')
set +e
wine_in "$updater" start -Demo "-newinstancecommand=$cmd64"
rc=$?
set -e
echo "TandUpdater start: exit code $rc"
sleep 1
wine_in "$updater" uninstall && echo "uninstalled (exit 0)"

. "$root/tools/demo/game.sh"

step "VyraHost stop and uninstall: Ctrl+C to the main service"
wine_in "$host" stop
wine_in "$host" uninstall

step "Analytics: events posted to a local HTTPS endpoint"
bin=$bin demo=$demo run=$run bash "$root/tools/demo/analytics.sh" || echo "  (the analytics step failed)"

step "What happened"
show "main service" 'egistration|edicated|aunch|rash|Ctrl|xit' "$install/VyraMainService.log"
show "user helper" 'Mode|egistration|aunch|rash|hannel' "$c"/users/*/AppData/Local/Tand/Vyra/UserHelper/Logs/UserHelper-*.log
show "launcher runs (started by the helper, then by the updater)" . "$install/Launcher/TandLauncher.runs.txt"
show "crash reports relayed to the core-services library" . "$c"/users/*/AppData/Local/Tand/Vyra/UserHelper/Logs/VyraKV4Reports/*.txt
show "service host" 'tarted|ervice|xit' "$c"/ProgramData/Tand/Vyra/VyraHost/Logs/VyraHost-*.log
show "updater result" . "$c/ProgramData/Tand/TandLauncher/Updater.tdu" "$c"/users/*/AppData/Local/TandLauncher/Saved/Updater.tdu
echo
echo "demo: done; the prefix stays in $WINEPREFIX for a look around (its programs have ended)"
