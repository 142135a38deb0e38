#!/usr/bin/env bash
# Runs the platform end to end in a Wine prefix of its own (build/<preset>/demo/prefix), made anew on
# every run so that each run starts from a freshly installed machine:
#   1. installs the runtime from its Windows Installer package (msiexec /i /qn) into
#      <Program Files>\Tand\Vyra: the service host with the reference main service (Vyra.exe) and
#      core-services library, the user helper and the updater; the package registers the services
#      "Vyra" and "TandUpdater" and the link handler; the launcher stand-in is copied beside them;
#   2. starts the Windows service "Vyra" with VyraHost: the main service comes up under
#      Wine's service manager with a scenario that asks the user's helper to start the launcher and
#      to relay a crash report;
#   3. starts the user's Singleton helper, which registers with the main service, gets its dedicated
#      channel and serves the main service's requests;
#   4. lists the platform's processes from the main service's add-on in the Windows node.exe;
#   5. runs a launcher self-update through the "TandUpdater" service;
#   6. stops the service "Vyra", uninstalls the package (msiexec /x /qn) and prints what each program
#      logged.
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
package=$(ls -t "$build"/Vyra-*.msi 2>/dev/null | head -1)
[ -n "$package" ] || { echo "demo: $build/Vyra-<version>.msi is missing; build first (./vyra build)" >&2; exit 1; }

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
# A 32-bit package goes to the 32-bit Program Files folder of the 64-bit machine.
program_files="Program Files"
[[ "$build" == *win64* ]] || program_files="Program Files (x86)"
install="$c/$program_files/Tand/Vyra"
winstall="C:\\$program_files\\Tand\\Vyra"
step "msiexec /i ${package##*/} /qn: the runtime from its Windows Installer package"
msi_rc=$(bash "$root/Source/Installer/RunMsiexec.sh" /i "Z:${package//\//\\}" /qn)
echo "msiexec /i: exit code $msi_rc"
[ "$msi_rc" = 0 ] || { echo "demo: the package did not install" >&2; exit 1; }
echo "installed into $winstall:"
(cd "$install" && find . -type f | sed 's|^\./|  |' | sort)
wine_in sc query Vyra | grep -E 'SERVICE_NAME|STATE' || true
wine_in sc query TandUpdater | grep -E 'SERVICE_NAME|STATE' || true
# The launcher is no part of the runtime: the demo puts its stand-in where the scenario starts it.
launcher="$c/Program Files/Tand/Vyra/Launcher"
mkdir -p "$launcher" "$c/ProgramData/VyraDemo"
cp "$bin/TandLauncher.exe" "$launcher/"

# What the reference main service does once a user's helper has registered.
# The main service reads it from beside itself: the service passes it no switch for it.
cat > "$install/VyraMainService.scenario" <<'EOF'
# Ask the user's helper to start the launcher with an environment value of the main service's,
# then relay a crash report of a game.
launch DEMO-1 "C:\\Program Files\\Tand\\Vyra\\Launcher\\TandLauncher.exe" args "-SleepMs=0 -FromMainService" env VYRA_DEMO_VALUE 42 after 500
crash "DemoGame" "C:\\ProgramData\\VyraDemo\\Crashes\\DemoGame-1" after 1000
token "DEMO-GAME-5" 5
EOF
mkdir -p "$c/ProgramData/VyraDemo/Crashes/DemoGame-1"
echo "demo crash" > "$c/ProgramData/VyraDemo/Crashes/DemoGame-1/CrashContext.txt"

host="$winstall\\VyraHost\\VyraHost.exe"
step "VyraHost start: the service starts the main service Vyra.exe"
wine_in "$host" start
wine_in sc query Vyra | grep -E 'SERVICE_NAME|STATE' || true
wait_for "$install/VyraMainService.log" "Global\\VyraMainServiceMain" 20

step "VyraUserHelper --singleton: the user's link to the main service"
"$run" "$winstall\\VyraUserHelper\\VyraUserHelper.exe" --singleton </dev/null >/dev/null 2>&1 &
wait_for "$launcher/TandLauncher.runs.txt" "FromMainService" 30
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
wine_in reg add 'HKLM\Software\Tand\Tand Updater' /reg:32 /v TandLauncherExecutable \
  /d 'C:\Program Files\Tand\Vyra\Launcher\TandLauncher.exe' /f >/dev/null
wine_in reg add 'HKLM\Software\Tand\Tand Updater' /reg:32 /v TandLauncherArguments /d '-SleepMs=0' /f >/dev/null
# The new instance's command, "-Relaunched", Base64 with '$' for '='.
cmd64=$(printf '%s' '-Relaunched' | base64 -w0 | tr '=' '$')
set +e
wine_in "$updater" start -Demo "-newinstancecommand=$cmd64"
rc=$?
set -e
echo "TandUpdater start: exit code $rc"
sleep 1

. "$root/tools/demo/game.sh"

step "VyraHost stop: Ctrl+C to the main service"
wine_in "$host" stop
step "msiexec /x ${package##*/} /qn: the services and the link handler go with the files"
msi_rc=$(bash "$root/Source/Installer/RunMsiexec.sh" /x "Z:${package//\//\\}" /qn)
echo "msiexec /x: exit code $msi_rc"
wine_in sc query Vyra 2>&1 | grep -E 'SERVICE_NAME|STATE|1060' || echo "service Vyra: gone"
wine_in sc query TandUpdater 2>&1 | grep -E 'SERVICE_NAME|STATE|1060' || echo "service TandUpdater: gone"
echo "left in $winstall (not the package's): $(cd "$install" 2>/dev/null && find . -type f | sed 's|^\./||' | sort | tr '\n' ' ')"

step "Analytics: events posted to a local HTTPS endpoint"
bin=$bin demo=$demo run=$run bash "$root/tools/demo/analytics.sh" || echo "  (the analytics step failed)"

step "What happened"
show "main service" 'egistration|edicated|aunch|rash|Ctrl|xit' "$install/VyraMainService.log"
show "user helper" 'Mode|egistration|aunch|rash|hannel' "$c"/users/*/AppData/Local/Tand/Vyra/UserHelper/Logs/UserHelper-*.log
show "launcher runs (started by the helper, then by the updater)" . "$launcher/TandLauncher.runs.txt"
show "crash reports relayed to the core-services library" . "$c"/users/*/AppData/Local/Tand/Vyra/UserHelper/Logs/VyraKV4Reports/*.txt
show "service host" 'tarted|ervice|xit' "$c"/ProgramData/Tand/Vyra/VyraHost/Logs/VyraHost-*.log
show "updater result" . "$c/ProgramData/Tand/TandLauncher/Updater.tdu" "$c"/users/*/AppData/Local/TandLauncher/Saved/Updater.tdu
bash "$root/tools/demo/tray.sh" "$build" || echo "demo: the developer-mode tray step failed" >&2
bash "$root/tools/demo/uihelper.sh" "$build" || echo "demo: the UI helper step failed"
echo
echo "demo: done; the prefix stays in $WINEPREFIX for a look around (its programs have ended)"
