#!/usr/bin/env bash
# Start-up time and memory of the UI helper against the bare browser a user would otherwise open:
#   bench_uihelper.sh BUILD_DIR
# Interleaved rounds on a display of its own (cmake/display): (a) chromium --app=data:... whose page
# (loaded from a loopback server: a data: page may not fetch from loopback) fetches a loopback URL at
# once; (b) VyraUIHelper.exe on a loopback page that awaits
# kv.ui.maximizeWindow() and then fetches that URL. Measured: process start to that request, and 2 s
# later the PSS (smaps_rollup) of every process carrying the run's profile path; the helper's own Wine
# process is printed beside it. Prints the medians and the ratios "uihelper/bare start-to-bridge" and
# "uihelper/bare PSS". VYRA_BENCH_UIHELPER_ROUNDS sets the number of rounds (default 5).
set -euo pipefail
build=$(cd "$1" && pwd)
bin="$build/bin"
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
for f in VyraUIHelper.exe UIHelperCloser.exe; do
  [ -f "$bin/$f" ] || { echo "bench_uihelper: $bin/$f is missing (build the win64 preset first)" >&2; exit 1; }
done
browser=$(command -v chromium || true)
[ -n "$browser" ] || { echo "bench_uihelper: chromium is not installed (tools/setup.sh)" >&2; exit 1; }
work="$build/bench-uihelper"
display="$work/display"
mkdir -p "$work"
"$root/cmake/display" --start "$display" >/dev/null
trap '"$root/cmake/display" --stop "$display" >/dev/null 2>&1 || true' EXIT
# The helper runs in the display's own prefix, not in the one bench.sh started.
unset VYRA_WINEPREFIX
export VYRA_DISPLAY_DIR="$display"
python3 - "$bin" "$root/cmake/wine-run" "$browser" "$work" "${VYRA_BENCH_UIHELPER_ROUNDS:-5}" \
  "$("$root/cmake/display" --env "$display")" <<'EOF'
import http.server, os, shutil, signal, statistics, subprocess, sys, threading, time

BIN, WINE_RUN, BROWSER, WORK, ROUNDS, DISPLAY_ENV = sys.argv[1:7]
ROUNDS = int(ROUNDS)
DISPLAY_DIR = os.environ["VYRA_DISPLAY_DIR"]
ENV = dict(os.environ)
ENV["DISPLAY"] = DISPLAY_ENV.split("=", 1)[1]

hits = {}
cond = threading.Condition()

class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a):
        pass
    def do_GET(self):
        t = time.monotonic()
        if self.path.startswith("/hit?r="):
            with cond:
                hits.setdefault(self.path[7:], t)
                cond.notify_all()
            body = b"ok"
            ctype = "text/plain"
        else:
            tag = self.path.split("r=", 1)[-1]
            body = ((BARE_PAGE if self.path.startswith("/bare") else PAGE) % tag).encode()
            ctype = "text/html"
        self.send_response(200)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)

srv = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
srv.daemon_threads = True
PORT = srv.server_address[1]
PAGE = ("<!doctype html><title>Bench</title><body style='margin:0;background:#00ff00'><script>"
        "(async()=>{await kv.ui.maximizeWindow();fetch('/hit?r=%s');})();</script>")
BARE_PAGE = ("<!doctype html><title>Bench</title><body style='margin:0;background:#00ff00'><script>"
             "fetch('/hit?r=%s');</script>")
threading.Thread(target=srv.serve_forever, daemon=True).start()

def wait_hit(tag, timeout=60):
    end = time.monotonic() + timeout
    with cond:
        while tag not in hits:
            left = end - time.monotonic()
            if left <= 0:
                raise SystemExit("bench_uihelper: round %s never reached the server" % tag)
            cond.wait(left)
        return hits[tag]

def procs():
    for d in os.listdir("/proc"):
        if d.isdigit():
            try:
                yield int(d), open("/proc/%s/cmdline" % d, "rb").read()
            except OSError:
                pass

def pss_kb(pid):
    try:
        for line in open("/proc/%d/smaps_rollup" % pid):
            if line.startswith("Pss:"):
                return int(line.split()[1])
    except OSError:
        pass
    return 0

def tree_pss(marker):
    """PSS of every process whose command line carries MARKER (the run's profile path)."""
    pids = [p for p, cmd in procs() if marker in cmd]
    return sum(pss_kb(p) for p in pids), len(pids)

def kill_marked(marker):
    for p, cmd in procs():
        if marker in cmd:
            try:
                os.kill(p, signal.SIGKILL)
            except OSError:
                pass

def run_bare(i):
    tag = "bare%d" % i
    # One profile for every round, as the helper keeps its cache folder between starts.
    profile = os.path.join(WORK, "bare-profile")
    # A data: page may not fetch from loopback (its opaque origin counts as public), so the bare
    # browser, like the helper, loads its page from the loopback server and fetches from there.
    page = "http://127.0.0.1:%d/bare?r=%s" % (PORT, tag)
    args = [BROWSER, "--user-data-dir=" + profile, "--test-type", "--no-first-run", "--no-default-browser-check",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--disable-extensions", "--disable-default-apps", "--password-store=basic", "--disable-gpu",
            "--window-size=640,480", "--app=" + page]
    if os.getuid() == 0:
        args.insert(1, "--no-sandbox")
    t0 = time.monotonic()
    p = subprocess.Popen(args, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        t = wait_hit(tag) - t0
        time.sleep(2)
        kb, n = tree_pss(b"--user-data-dir=" + profile.encode())
        return t, kb, n, 0
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
        p.wait()
        kill_marked(b"--user-data-dir=" + profile.encode())
        time.sleep(0.5)

def helper_pids(sid):
    out = []
    for p, cmd in procs():
        try:
            if os.getsid(p) == sid and b"VyraUIHelper.exe" in cmd:
                out.append(p)
        except OSError:
            pass
    return out

def run_helper(i):
    tag = "helper%d" % i
    t0 = time.monotonic()
    p = subprocess.Popen([WINE_RUN, os.path.join(BIN, "VyraUIHelper.exe"),
                          "--url=http://localhost:%d/page?r=%s" % (PORT, tag), "--width=640", "--height=480"],
                         cwd=BIN, env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
    marker = b"--user-data-dir=" + DISPLAY_DIR.encode()
    try:
        t = wait_hit(tag) - t0
        time.sleep(2)
        kb, n = tree_pss(marker)
        own = sum(pss_kb(q) for q in helper_pids(p.pid))
        subprocess.run([WINE_RUN, os.path.join(BIN, "UIHelperCloser.exe"), "quit", "0"], cwd=BIN, env=ENV,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        try:
            p.wait(30)
        except subprocess.TimeoutExpired:
            pass
        return t, kb, n, own
    finally:
        if p.poll() is None:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except OSError:
                pass
            p.wait()
        kill_marked(marker)
        time.sleep(0.5)

# A first start of each sets up the prefix and the profiles; it is not counted.
shutil.rmtree(os.path.join(WORK, "bare-profile"), ignore_errors=True)
run_bare(-1)
run_helper(-1)
res = {"bare": [], "helper": []}
for i in range(ROUNDS):
    for name, fn in (("bare", run_bare), ("helper", run_helper)):
        t, kb, n, own = fn(i)
        res[name].append((t, kb, own))
        print("round %d %-6s start-to-request %4.0f ms, browser PSS %4.0f MiB in %d processes%s" %
              (i, name, t * 1000, kb / 1024, n, (", helper PSS %.0f MiB" % (own / 1024)) if name == "helper" else ""),
              flush=True)
srv.shutdown()
med = {k: [statistics.median(r[j] for r in v) for j in range(3)] for k, v in res.items()}
print("bare:   start-to-request median %.0f ms, PSS median %.0f MiB" % (med["bare"][0] * 1000, med["bare"][1] / 1024))
print("helper: start-to-bridge median %.0f ms, browser PSS median %.0f MiB + helper %.0f MiB" %
      (med["helper"][0] * 1000, med["helper"][1] / 1024, med["helper"][2] / 1024))
print("uihelper/bare start-to-bridge: %.2fx" % (med["helper"][0] / med["bare"][0]))
print("uihelper/bare PSS: %.2fx (with the helper's own process: %.2fx)" %
      (med["helper"][1] / med["bare"][1], (med["helper"][1] + med["helper"][2]) / med["bare"][1]))
EOF
