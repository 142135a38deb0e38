#!/usr/bin/env bash
# Demo step: a developer-mode Singleton shows its notification-area icon on a display of its own
# (Xvfb + openbox + a Wine prefix, cmake/display), linked to the reference main service. Saves two
# screenshots, the icon and its menu after a right click, and prints their paths.
# Usage: tray.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
out=$build/demo/tray
# The display's state and Wine prefix lie beside the demo folder, which the demo makes anew each run:
# the prefix takes a while to make and is kept.
dir=$build/demo-tray-display
run="$root/cmake/wine-run"
display="$root/cmake/display"
# The caller's prefix is not this display's.
unset VYRA_WINEPREFIX WINEPREFIX

printf '\n== %s\n' "Developer mode: the Singleton's icon in the notification area"
mkdir -p "$dir" "$out"
rm -f "$out"/*.png "$out"/*.log
pids=()
finish() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  "$display" --stop "$dir" >/dev/null 2>&1 || true
}
trap finish EXIT
"$display" --start "$dir" >/dev/null
export VYRA_DISPLAY_DIR=$dir
eval "export $("$display" --env "$dir")"
log=$out/main-service.log
winlog='Z:'$(printf '%s' "$log" | tr / '\\')

cd "$bin"
VYRA_MAIN_LOG=$winlog "$run" ./Vyra.exe </dev/null >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do grep -qsF 'Global\VyraMainServiceMain' "$log" && break; sleep 0.2; done

"$run" ./VyraUserHelper.exe --singleton --dev </dev/null >/dev/null 2>&1 &
pids+=($!)
shown=VyraUserHelper.exe
for _ in $(seq 50); do grep -qsF 'Enabled=1' "$log" && break; sleep 0.2; done
if ! grep -qsF 'Enabled=1' "$log"; then
  # The Singleton's command-line processor may not act on "--dev" in this build: the tray is then
  # shown by the test host built from the Singleton's own parts, if the build has tests.
  kill "${pids[-1]}" 2>/dev/null || true
  if [ -f "$bin/DevModeTrayHost.exe" ]; then
    echo "VyraUserHelper --singleton --dev switched no developer mode on; showing the tray with DevModeTrayHost.exe --dev"
    "$run" ./DevModeTrayHost.exe --dev </dev/null >/dev/null 2>&1 &
    pids+=($!)
    shown=DevModeTrayHost.exe
    for _ in $(seq 50); do grep -qsF 'Enabled=1' "$log" && break; sleep 0.2; done
  fi
fi
grep -aF 'FDevModeToggleMsg' "$log" | cut -c1-160 || echo "(the main service saw no developer-mode switch)"

# The icon: magenta and cyan quadrants in Wine's notification area at the top left.
find_icon() {
  import -window root "$1"
  convert "$1" -fill black +opaque '#FF00FF' -trim -format '%[fx:page.x+w/2] %[fx:page.y+h/2]' info: 2>/dev/null || true
}
shot=$out/tray-icon.png
at=""
for _ in $(seq 20); do
  at=$(find_icon "$shot")
  [ -n "$at" ] && [ "${at%% *}" != 0 ] && break
  sleep 0.5
done
echo "screenshot of the icon ($shown): $shot"
if [ -n "$at" ]; then
  # Right click: the menu with its one item, "Exit".
  read -r x y <<<"$at"
  xdotool mousemove "$((${x%.*} + 4))" "$((${y%.*} + 4))" click 3
  sleep 1
  import -window root "$out/tray-menu.png"
  echo "screenshot of its menu: $out/tray-menu.png"
  xdotool key Escape
fi
