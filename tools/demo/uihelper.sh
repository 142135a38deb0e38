#!/usr/bin/env bash
# Demo step of the UI helper: shows a small local page in VyraUIHelper on a display of its own (Xvfb +
# openbox), saves a screenshot, closes the window the way a user would (Ctrl+W) and prints the
# screenshot's path and the exit code the page set.
# Usage: uihelper.sh BUILD_DIR
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "$1" && pwd)
bin=$build/bin
dir=$build/demo/uihelper
[ -f "$bin/VyraUIHelper.exe" ] || { echo "uihelper demo: $bin/VyraUIHelper.exe is missing; build first" >&2; exit 1; }
# The helper runs in the display's own prefix, not in the caller's.
unset VYRA_WINEPREFIX WINEPREFIX
mkdir -p "$dir/site"
rm -f "$dir/requests.log" "$dir/screenshot.png"

cat >"$dir/site/index.html" <<'HTML'
<!doctype html><title>Vyra UI Helper demo</title>
<body style="margin:0;background:#1e3a5f;color:#fff;font:24px sans-serif;display:flex;align-items:center;justify-content:center;height:100vh">
<div id="t">...</div>
<script>
kv.ui.setExitCode(42);
kv.ui.onClosing = function () { kv.ui.setExitCode(42); };
document.getElementById('t').textContent = 'window.kv.ui: ' + Object.keys(kv.ui).join(', ');
fetch('/ready');
</script>
HTML

server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  "$root/cmake/display" --stop "$dir/display" >/dev/null 2>&1 || true
}
trap cleanup EXIT

"$root/cmake/display" --start "$dir/display" >/dev/null
export VYRA_DISPLAY_DIR=$dir/display
eval "export $("$root/cmake/display" --env "$dir/display")"

# A loopback server for the page; its request log shows when the page is up.
python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir/site" >"$dir/server.out" 2>"$dir/requests.log" &
server_pid=$!
port=""
for _ in $(seq 50); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$dir/server.out" | head -1)
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "uihelper demo: the page server did not start" >&2; exit 1; }

echo "VyraUIHelper.exe --url=http://localhost:$port/index.html --width 800 --height 500 --window-titlebar"
set +e
# In a session of its own: the browser's processes signal their whole process group when they end.
(cd "$bin" && exec setsid "$root/cmake/wine-run" ./VyraUIHelper.exe "--url=http://localhost:$port/index.html" --width 800 --height 500 \
   --window-titlebar --title "Vyra UI Helper demo" </dev/null >"$dir/helper.out" 2>&1) &
helper=$!
set -e
for _ in $(seq 120); do
  grep -q "GET /ready" "$dir/requests.log" 2>/dev/null && break
  sleep 0.5
done
sleep 1
import -window root "$dir/screenshot.png"
echo "screenshot: $dir/screenshot.png"
win=$(xdotool search --name "^Vyra UI Helper demo$" | head -1 || true)
if [ -n "$win" ]; then
  timeout 10 xdotool key --window "$win" ctrl+w || true
fi
# If the key did not reach the browser, close as another Windows program would.
for _ in $(seq 20); do kill -0 "$helper" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$helper" 2>/dev/null && [ -f "$bin/UIHelperCloser.exe" ]; then
  (cd "$bin" && "$root/cmake/wine-run" ./UIHelperCloser.exe close </dev/null) || true
fi
# Something in the browser's exit sends this shell a SIGTERM on this machine: it only interrupts the
# wait, which then goes on until the helper has ended.
trap 'echo "uihelper demo: SIGTERM while waiting for the helper (ignored)" >&2' TERM
set +e
while :; do
  wait "$helper"
  code=$?
  kill -0 "$helper" 2>/dev/null || break
done
set -e
trap - TERM
echo "VyraUIHelper exit code: $code (the page set 42)"
grep -a -E "OpenUI|Execute: setExitCode" "$VYRA_DISPLAY_DIR"/wineprefix/drive_c/users/*/AppData/Local/Tand/Vyra/UI\ Helper/Logs/VyraUIHelper.log | cut -c1-160 | head -20
