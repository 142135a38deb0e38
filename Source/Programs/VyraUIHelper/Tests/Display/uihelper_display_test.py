#!/usr/bin/env python3
"""Display tests of VyraUIHelper with the real browser: pages served from a loopback server of this
script, the helper run through cmake/wine-run on the display fixture, the window checked with xprop,
xwininfo and `import` screenshots whose pixels are read back with `convert`.

usage: uihelper_display_test.py BIN_DIR WINE_RUN DISPLAY_SCRIPT [case...]
Needs VYRA_DISPLAY_DIR (the display fixture). Screenshots stay in BIN_DIR/uihelper-display/.
"""
import glob
import http.server
import os
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

BIN, WINE_RUN, DISPLAY_SCRIPT = sys.argv[1:4]
ONLY = sys.argv[4:]
DISPLAY_DIR = os.environ["VYRA_DISPLAY_DIR"]
OUT = os.path.join(BIN, "uihelper-display")
os.makedirs(OUT, exist_ok=True)
X_ENV = dict(os.environ)
X_ENV["DISPLAY"] = subprocess.check_output([DISPLAY_SCRIPT, "--env", DISPLAY_DIR], text=True).strip().split("=", 1)[1]
GREEN = (0, 255, 0)


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.port = self.server_address[1]
        self.paths = []
        self.reports = {}
        self.steps = set()
        self.cond = threading.Condition()

    def report(self, key, value):
        with self.cond:
            self.reports.setdefault(key, []).append(value)
            self.cond.notify_all()

    def wait_report(self, key, timeout=40):
        end = time.time() + timeout
        with self.cond:
            while key not in self.reports:
                left = end - time.time()
                if left <= 0:
                    raise AssertionError("the page never reported %r (reports: %r)" % (key, self.reports))
                self.cond.wait(left)
            return self.reports[key][-1]

    def release(self, step):
        with self.cond:
            self.steps.add(step)
            self.cond.notify_all()


PAGES = {}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        srv = self.server
        url = urllib.parse.urlsplit(self.path)
        q = dict(urllib.parse.parse_qsl(url.query))
        with srv.cond:
            srv.paths.append(self.path)
        if url.path == "/report":
            for k, v in q.items():
                srv.report(k, v)
            return self.reply(204, "")
        if url.path == "/wait":
            end = time.time() + 60
            with srv.cond:
                while q.get("step") not in srv.steps and time.time() < end:
                    srv.cond.wait(1)
            return self.reply(200, "ok")
        if url.path == "/redir":
            self.send_response(302)
            self.send_header("Location", q["to"])
            self.end_headers()
            return
        if url.path == "/slow":
            time.sleep(float(q.get("s", "3")))
        if url.path == "/hang":
            # The page paints at once, but its load never ends until the test releases it.
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.end_headers()
            self.wfile.write(b"<!doctype html><title>Hang</title><body style='margin:0;background:#ff00ff'>")
            self.wfile.flush()
            end = time.time() + 60
            with srv.cond:
                while "hang" not in srv.steps and time.time() < end:
                    srv.cond.wait(1)
            return
        kind = q.get("kind", "plain")
        if kind in PAGES:
            return self.reply(200, PAGES[kind].replace("PORT", str(srv.port)), "text/html")
        return self.reply(404, "no such page")

    def reply(self, code, body, ctype="text/plain"):
        data = body.encode()
        self.send_response(code)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(data)


COMMON = """<script>
const R=(k,v)=>fetch('http://localhost:PORT/report?'+k+'='+encodeURIComponent(String(v)),{mode:'no-cors'});
const W=(s)=>fetch('/wait?step='+s);
</script>"""

# Tells the test when the page has the keyboard focus (see press_on_page).
FOCUS = "<script>const F=()=>{if(document.hasFocus())R('focused',1);}; addEventListener('focus',F); F();</script>"

PAGES["bridge"] = "<!doctype html><title>Bridge Page</title><body style='margin:0;background:#00ff00'>" + COMMON + """
<script>
(async()=>{
  const ui=kv.ui;
  try{ui.title='changed';}catch(e){} try{delete ui.title;}catch(e){} try{delete window.kv;}catch(e){}
  try{ui.isResizable=false;}catch(e){}
  R('attrs',[typeof window.kv,ui.title,ui.isResizable,typeof ui.setExitCode,
             Object.getOwnPropertyDescriptor(ui,'maximizeWindow').writable].join(','));
  R('maxArg',String(ui.maximizeWindow(1)));
  R('max',await ui.maximizeWindow()); await W('maxChecked');
  R('restore',await ui.restoreWindow()); await W('restoreChecked');
  ui.hideWindow(); R('hidden',1); await W('hideChecked');
  R('back',await ui.restoreWindow());
  ui.setExitCode(3);
  ui.onClosing=function(){R('closing',1);};
  R('ready',1);
})();
</script>
<iframe src="/frame?kind=sameframe"></iframe>
<iframe src="data:text/html,<script>setTimeout(()=>{try{kv.ui.setExitCode(99)}catch(e){};fetch('http://localhost:PORT/report?dataFrame=1',{mode:'no-cors'})},1500)</script>"></iframe>
<iframe src="http://127.0.0.1:PORT/frame?kind=crossframe"></iframe>
"""
PAGES["sameframe"] = COMMON + """<script>
W('frames').then(()=>kv.ui.restoreWindow()).then(v=>R('frameRestore',v));
</script>"""
PAGES["crossframe"] = COMMON + """<script>
setTimeout(()=>{try{kv.ui.setExitCode(98)}catch(e){};R('crossFrame',typeof kv);},1500);
</script>"""

PAGES["nav"] = "<!doctype html><title>Nav</title><body style='margin:0;background:#0000ff'>" + COMMON + """
<script>
const sleep=(ms)=>new Promise(r=>setTimeout(r,ms));
// Going on to another page of the app is no close: this must never run (a keepalive request would
// outlive the page).
kv.ui.onClosing=()=>{fetch('/report?navClosing=1',{keepalive:true});};
(async()=>{
  R('start',location.href); await W('go');
  location.href='http://localhost.:PORT/forbidden-main'; await sleep(2000); R('afterMain',location.href);
  const f=document.createElement('iframe'); f.src='http://localhost.:PORT/forbidden-frame'; document.body.appendChild(f);
  await sleep(1500);
  location.href='/redir?to='+encodeURIComponent('http://localhost.:PORT/forbidden-redirect'); await sleep(2500);
  R('afterRedirect',location.href);
  location.href='/next?kind=nav2';
})();
</script>"""
PAGES["nav2"] = "<!doctype html><title>Nav Two</title><body style='margin:0;background:#ff0000'>" + COMMON + """
<script>kv.ui.onClosing=function(){kv.ui.setExitCode(7);}; R('arrived',location.pathname);</script>""" + FOCUS

PAGES["plain"] = "<!doctype html><title>Plain</title><body style='margin:0;background:#ff00ff'>" + COMMON + """
<script>R('ready',1);</script>"""
PAGES["throws"] = "<!doctype html><title>Throws</title><body style='margin:0;background:#ff00ff'>" + COMMON + """
<script>kv.ui.onClosing=function(){kv.ui.setExitCode(5);throw new Error('page refuses');};R('ready',1);</script>"""


def log_path():
    found = glob.glob(os.path.join(DISPLAY_DIR, "wineprefix/drive_c/users/*/AppData/Local/Tand/Vyra/UI Helper/Logs/VyraUIHelper.log"))
    return found[0] if found else None


def log_text():
    p = log_path()
    return open(p, encoding="utf-8", errors="replace").read() if p else ""


def browser_pids(main_only=False):
    """Browser processes of the helper's profiles (the cache folder or a %TEMP% profile)."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            cmd = open("/proc/%s/cmdline" % d, "rb").read().split(b"\0")
        except OSError:
            continue
        if not cmd or not cmd[0].endswith(b"chromium"):
            continue
        text = b" ".join(cmd)
        # Only browsers of this display's Wine prefix: their profile lies inside it.
        if b"--user-data-dir=" + DISPLAY_DIR.encode() not in text:
            continue
        if main_only and b"--type=" in text:
            continue
        pids.append(int(d))
    return pids


def kill_browsers():
    for pid in browser_pids():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


class Helper:
    def __init__(self, name, args, env=None, cwd=BIN):
        e = dict(os.environ)
        e.update(env or {})
        self.name = name
        self.out = os.path.join(OUT, name + ".out")
        self.proc = subprocess.Popen([WINE_RUN, os.path.join(BIN, "VyraUIHelper.exe")] + args, cwd=cwd, env=e,
                                     stdout=open(os.path.join(OUT, name + ".out"), "w"), stderr=subprocess.STDOUT,
                                     start_new_session=True)

    def wait(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("%s did not end within %d s" % (self.name, timeout))

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except OSError:
                pass
            self.proc.wait()
        kill_browsers()


def x(*args):
    return subprocess.run(list(args), env=X_ENV, capture_output=True, text=True).stdout


def window(title, timeout=30):
    end = time.time() + timeout
    while time.time() < end:
        ids = x("xdotool", "search", "--name", "^" + title + "$").split()
        if ids:
            return ids[0]
        time.sleep(0.2)
    raise AssertionError("no window titled %r" % title)


def wm_state(win):
    return x("xprop", "-id", win, "_NET_WM_STATE")


def until(what, check, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if check():
            return
        time.sleep(0.2)
    raise AssertionError("timed out waiting for " + what)


def geometry(win):
    info = x("xwininfo", "-id", win)
    vals = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                vals[key] = int(line.split(":")[1])
    return (vals.get("Absolute upper-left X"), vals.get("Absolute upper-left Y"), vals.get("Width"), vals.get("Height"))


def shown_and_active(title, size):
    """The helper's window once shown at SIZE (width, height) and activated; with its position."""
    win = window(title)
    until("shown", lambda: "HIDDEN" not in wm_state(win) and geometry(win)[2:] == size)
    gx, gy, _, _ = geometry(win)
    x("xdotool", "windowactivate", "--sync", win)
    return win, gx, gy


def screenshot(name):
    path = os.path.join(OUT, name + ".png")
    subprocess.run(["import", "-window", "root", path], env=X_ENV, check=True)
    return path


def pixel(path, px, py):
    at = "p{%d,%d}" % (px, py)
    fmt = ",".join("%[fx:int(255*" + at + "." + c + ")]" for c in "rgb")
    out = subprocess.check_output(["convert", path, "-format", fmt, "info:"], text=True)
    return tuple(int(v) for v in out.split(","))


def screen_size():
    for line in x("xwininfo", "-root").splitlines():
        if line.strip().startswith("Width:"):
            w = int(line.split(":")[1])
        if line.strip().startswith("Height:"):
            h = int(line.split(":")[1])
    return w, h


def closer(*args):
    return subprocess.run([WINE_RUN, os.path.join(BIN, "UIHelperCloser.exe")] + list(args), cwd=BIN, timeout=60).returncode


class Skip(Exception):
    """A case that Wine or the browser make unobservable here; the reason is printed."""


def check(cond, message):
    if not cond:
        raise AssertionError(message)


# ---------------------------------------------------------------------------------------------------

def case_bridge(srv):
    """Each bridge function's effect on the real window, frames, and WM_CLOSE from another program."""
    h = Helper("bridge", ["--url=http://localhost:%d/page?kind=bridge" % srv.port, "--width", "640", "--height", "480",
                          "--title", "Bridge Test"])
    try:
        check(srv.wait_report("attrs") == "object,Bridge Test,true,function,false",
              "title, isResizable and the functions survive assignment and delete: %r" % srv.reports["attrs"])
        check(srv.wait_report("maxArg") == "undefined", "maximizeWindow(1) returns no promise")
        check(srv.wait_report("max") == "true", "maximizeWindow resolves with true")
        win = window("Bridge Page")
        until("maximised state", lambda: "MAXIMIZED_HORZ" in wm_state(win))
        sw, sh = screen_size()
        time.sleep(0.5)
        shot = screenshot("bridge-maximized")
        check(pixel(shot, sw - 3, sh - 3) == GREEN, "page colour at the far corner when maximised: %r" % (pixel(shot, sw - 3, sh - 3),))
        # Without a title bar the window manager draws no frame.
        ext = x("xprop", "-id", win, "_NET_FRAME_EXTENTS")
        check("= 0, 0, 0, 0" in ext or "not found" in ext, "no frame without --window-titlebar: " + ext)
        srv.release("maxChecked")

        check(srv.wait_report("restore") == "true", "restoreWindow resolves with true")
        until("restored geometry", lambda: geometry(win)[2:] == (640, 480))
        gx, gy, gw, gh = geometry(win)
        check((gx, gy) == ((sw - 640) // 2, (sh - 480) // 2), "centred on the screen: %r" % ((gx, gy),))
        time.sleep(0.5)
        shot = screenshot("bridge-restored")
        check(pixel(shot, gx + 320, gy + 240) == GREEN and pixel(shot, sw - 3, sh - 3) != GREEN,
              "restored window shows the page only inside its bounds")
        srv.release("restoreChecked")

        srv.wait_report("hidden")
        until("minimised state", lambda: "_NET_WM_STATE_HIDDEN" in wm_state(win))
        srv.release("hideChecked")
        check(srv.wait_report("back") == "true", "restoreWindow after hideWindow")
        srv.wait_report("ready")

        srv.release("frames")
        check(srv.wait_report("frameRestore") == "true", "a same-origin frame's promise settles in its own context")
        srv.wait_report("dataFrame")
        cross = srv.wait_report("crossFrame")
        # A cross-site frame runs in a renderer of its own that the helper does not attach to, so it
        # has no window.kv at all; in the page's renderer its call would be refused.
        refused = 1 if cross == "undefined" else 2
        until("refused frame calls in the log",
              lambda: log_text().count("FGenericCEFV8Handler::Execute: setExitCode Not Handled") >= refused)

        check(closer("close") == 0, "UIHelperCloser found VyraUIHelperWindow")
        code = h.wait(30)
        check(srv.wait_report("closing") == "1", "onClosing ran on WM_CLOSE")
        check(code == 3, "exit code set by the page, not by the data: or cross-origin frames: %r" % code)
    finally:
        h.kill()


def press_on_page(srv, win, keys):
    """Activates WIN, waits until its page has the focus, and types KEYS as the keyboard would (not
    sent to the window: the browser drops keys that arrive before its page has the focus, and the
    window manager's own bindings see only real ones)."""
    x("xdotool", "windowactivate", "--sync", win)
    srv.wait_report("focused", 10)
    x("xdotool", "key", keys)


def case_navigation(srv):
    """Refused URLs keep the page and never reach the server; an allowed navigation is not a close."""
    h = Helper("navigation", ["--url=http://localhost:%d/page?kind=nav" % srv.port])
    try:
        start = srv.wait_report("start")
        srv.release("go")
        check(srv.wait_report("afterMain") == start, "refused main-frame navigation keeps location")
        check(srv.wait_report("afterRedirect") == start, "a redirect to a refused URL keeps location")
        check(srv.wait_report("arrived") == "/next", "an allowed navigation goes on, and does not close the window")
        time.sleep(0.5)
        check("navClosing" not in srv.reports, "onClosing of the page left by a navigation ran")
        check(not any(p.startswith("/forbidden") for p in srv.paths), "refused requests reached the server: %r" % srv.paths)
        text = log_text()
        for what in ("forbidden-main", "forbidden-frame", "forbidden-redirect"):
            check("OnBeforeBrowse: Requested URL is not loadable: http://localhost.:%d/%s" % (srv.port, what) in text,
                  "refusal of %s logged" % what)
        check(h.proc.poll() is None, "the helper still runs after the page navigated")
        win = window("Nav Two")
        press_on_page(srv, win, "ctrl+w")
        code = h.wait(30)
        check(code == 7, "onClosing's setExitCode(7) on Ctrl+W: %r" % code)
    finally:
        h.kill()


def case_window_chrome(srv):
    """A title bar on request; a fixed size survives a resize request."""
    h = Helper("chrome", ["--url=http://localhost:%d/page?kind=plain" % srv.port, "--width=500", "--height=400",
                          "--window-titlebar", "--fixed-size", "--title=Chrome"])
    try:
        srv.wait_report("ready")
        win = window("Plain")
        until("shown", lambda: "HIDDEN" not in wm_state(win) and geometry(win)[2] == 500)
        ext = x("xprop", "-id", win, "_NET_FRAME_EXTENTS")
        check("_NET_FRAME_EXTENTS(CARDINAL)" in ext and "0, 0, 0, 0" not in ext, "a frame with --window-titlebar: " + ext)
        x("xdotool", "windowsize", win, "800", "600")
        time.sleep(1.5)
        check(geometry(win)[2:] == (500, 400), "fixed size kept: %r" % (geometry(win),))
        screenshot("chrome")
        check(closer("quit", "5") == 0, "UIHelperCloser posted WM_QUIT")
        check(h.wait(30) == 5, "WM_QUIT 5 ends the helper with 5")
        until("browser gone", lambda: not browser_pids(), 5)
    finally:
        h.kill()


def case_ends(srv):
    """A killed browser ends the helper with 1; a killed helper takes its browser with it; a page whose
    onClosing throws still closes."""
    h = Helper("browser-killed", ["--url=http://localhost:%d/page?kind=plain" % srv.port])
    try:
        srv.wait_report("ready")
        main = browser_pids(main_only=True)
        check(len(main) == 1, "one browser process: %r" % main)
        os.kill(main[0], signal.SIGKILL)
        check(h.wait(15) == 1, "browser lost gives 1")
        check("FGenericUIHelper::OpenUI: The browser ended unexpectedly" in log_text(), "browser loss logged")
    finally:
        h.kill()

    srv.reports.pop("ready", None)
    h = Helper("helper-killed", ["--url=http://localhost:%d/page?kind=plain" % srv.port])
    try:
        srv.wait_report("ready")
        check(browser_pids(), "browser running")
        wine_pids = []
        for d in os.listdir("/proc"):
            try:
                if d.isdigit() and os.getsid(int(d)) == h.proc.pid and \
                        b"VyraUIHelper.exe" in open("/proc/%s/cmdline" % d, "rb").read():
                    wine_pids.append(int(d))
            except OSError:
                pass
        check(wine_pids, "the helper's Wine process")
        for pid in wine_pids:
            os.kill(pid, signal.SIGKILL)
        until("browser gone after the helper was killed", lambda: not browser_pids(), 3)
    finally:
        h.kill()

    srv.reports.pop("ready", None)
    h = Helper("throws", ["--url=http://localhost:%d/page?kind=throws" % srv.port])
    try:
        srv.wait_report("ready")
        check(closer("close") == 0, "closer")
        check(h.wait(30) == 5, "onClosing that throws still closes, with the code it set")
        check("Failed to call V8 object: window.kv.ui.onClosing: page refuses" in log_text(), "the throw is logged")
    finally:
        h.kill()


def case_startup(srv):
    """Start-up failures and the forced crash: no browser is started for them."""
    reports = os.path.join(OUT, "kv4-reports")
    os.makedirs(reports, exist_ok=True)
    for f in glob.glob(os.path.join(reports, "*")):
        os.remove(f)
    rows = [
        ("no-url", [], 1, "FGenericUIHelper::OpenUI: Failed because required --url arg is missing"),
        ("port-80", ["--url=http://localhost:80/"], 1, "FGenericUIHelper::OpenUI: Failed because URL is not loadable: 'http://localhost:80/'"),
        ("unc-file", ["--url=file://server/share/x.html"], 1, "Failed because URL is not loadable"),
        ("subprocess", ["--type=renderer", "--url=http://localhost:8080/"], 1, "[Main] [Error] FGenericUIHelper::OpenUI: Started as a browser sub-process"),
        ("no-browser", ["--url=http://localhost:8080/"], 1, "FWindowsCEF::TryLoadLibraries: Failed because library directory is invalid"),
        ("crash", ["--forceCrash", "--url=http://localhost:8080/"], 0xE0564B43 & 0xFF, "FGenericUIHelper::OpenUI: Force crash"),
    ]
    for name, args, expected, line in rows:
        env = {"VYRA_UIHELPER_BROWSER": "Z:\\nonexistent\\chromium"} if name == "no-browser" else {}
        env["VYRAKV4_REPORT_DIR"] = "Z:" + reports.replace("/", "\\")
        h = Helper(name, args, env)
        code = h.wait(60)
        check(code == expected, "%s: exit code %r, expected %r" % (name, code, expected))
        check(line in log_text(), "%s: log line %r" % (name, line))
        check(not browser_pids(), "%s: no browser started" % name)
    check(glob.glob(os.path.join(reports, "Report-*.txt")), "forceCrash went to the core-services library's filter")


def case_two_helpers(srv):
    """A second helper appends to the log and runs on a %TEMP% profile of its own, deleted at its end."""
    temps = lambda: glob.glob(os.path.join(DISPLAY_DIR, "wineprefix/drive_c/users/*/Temp/VyraUIHelper-*")) + \
        glob.glob(os.path.join(DISPLAY_DIR, "wineprefix/drive_c/users/*/AppData/Local/Temp/VyraUIHelper-*"))
    # A profile left by a helper that was killed: swept by the next second helper.
    users = glob.glob(os.path.join(DISPLAY_DIR, "wineprefix/drive_c/users/*/Temp"))
    check(users, "the prefix has a user Temp folder")
    stale = os.path.join(users[0], "VyraUIHelper-999999-1")
    os.makedirs(os.path.join(stale, "Default"), exist_ok=True)
    a = Helper("first", ["--url=http://localhost:%d/page?kind=plain" % srv.port])
    b = None
    try:
        srv.wait_report("ready")
        srv.reports.pop("ready", None)
        b = Helper("second", ["--url=http://localhost:%d/page?kind=plain" % srv.port])
        srv.wait_report("ready")
        check(len(temps()) == 1 and stale not in temps(), "one %%TEMP%% profile, the stale one swept: %r" % temps())
        check(log_text().count("FGenericUIHelper::OpenUI: Started Vyra UI Helper") == 2, "the second helper appends to the log")
        check(closer("quit", "4") == 0 and closer("quit", "4") == 0, "both helpers asked to quit")
        check(a.wait(30) == 4 and b.wait(30) == 4, "both ended with the WM_QUIT code")
        check(not temps(), "the second helper's profile is deleted: %r" % temps())
    finally:
        a.kill()
        if b:
            b.kill()


PAGES["popup"] = "<!doctype html><title>Popup</title><body style='margin:0;background:#ff00ff'>" + COMMON + """
<script>
window.open('http://localhost:PORT/popup-no-gesture');
document.addEventListener('click',()=>{window.open('https://example.invalid/a b/../c?q=x y#f');});
R('ready',1);
</script>"""

MAGENTA = (255, 0, 255)


def set_probe_browser(record):
    """Points the prefix's system browser at a probe script that appends its arguments, one a line, to
    OUT/RECORD (emptied first), and returns that file's path; None removes the setting."""
    key = "HKCU\\Software\\Wine\\WineBrowser"
    if record is not None:
        argv_file = os.path.join(OUT, record)
        probe = os.path.join(OUT, "probe-browser.sh")
        with open(probe, "w") as f:
            f.write("#!/bin/sh\nfor a in \"$@\"; do printf '%%s\\n' \"$a\"; done >> '%s'\n" % argv_file)
        os.chmod(probe, 0o755)
        if os.path.exists(argv_file):
            os.remove(argv_file)
    if record is None:
        args = ["reg", "delete", key, "/v", "Browsers", "/f"]
    else:
        args = ["reg", "add", key, "/v", "Browsers", "/t", "REG_SZ", "/d", probe, "/f"]
    subprocess.run([WINE_RUN] + args, cwd=BIN, capture_output=True, timeout=60)
    return None if record is None else argv_file


def visible_windows():
    return set(x("xdotool", "search", "--onlyvisible", "--name", ".").split())


def case_popups(srv):
    """Only a pop-up opened by a user gesture reaches the system browser, with the re-serialised URL;
    the browser opens no window of its own for either, and the one without a gesture never loads."""
    argv_file = set_probe_browser("probe-argv.txt")
    h = Helper("popups", ["--url=http://localhost:%d/page?kind=popup" % srv.port, "--width=400", "--height=300"])
    try:
        srv.wait_report("ready")
        win = window("Popup")
        until("shown", lambda: "HIDDEN" not in wm_state(win))
        time.sleep(1)
        before = visible_windows()
        check(not os.path.exists(argv_file), "a pop-up without a gesture reached the system browser")
        x("xdotool", "windowactivate", "--sync", win)
        x("xdotool", "mousemove", "--window", win, "200", "150")
        time.sleep(0.3)
        x("xdotool", "click", "1")
        until("the probe browser ran", lambda: os.path.exists(argv_file), 15)
        time.sleep(1.5)
        lines = open(argv_file).read().split()
        check(lines == ["https://example.invalid/c?q=x%20y#f"], "probe argv: %r" % lines)
        check(visible_windows() == before, "new windows: %r" % (visible_windows() - before))
        check(not any(p.startswith("/popup-no-gesture") for p in srv.paths), "the pop-up without a gesture loaded: %r" % srv.paths)
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "quit")
    finally:
        h.kill()
        set_probe_browser(None)


def case_hidden_until_loaded(srv):
    """A slow page keeps the window off the screen until it answers; a page whose load never ends is
    shown after 5 s. Checked on screenshot pixels at the screen's centre, where the window is centred."""
    sw, sh = screen_size()
    cx, cy = sw // 2, sh // 2
    empty = pixel(screenshot("hidden-empty"), cx, cy)
    check(empty != MAGENTA, "the empty desktop is not the page colour")

    def arrival(prefix):
        until("request for " + prefix, lambda: any(p.startswith(prefix) for p in srv.paths), 40)
        return time.time()

    h = Helper("slow", ["--url=http://localhost:%d/slow?s=5&kind=plain" % srv.port, "--width=400", "--height=300"])
    try:
        t = arrival("/slow")
        time.sleep(max(0, t + 3.5 - time.time()))
        check(pixel(screenshot("hidden-slow-waiting"), cx, cy) == empty, "nothing shown while the page has not answered")
        srv.wait_report("ready")
        until("page shown", lambda: pixel(screenshot("hidden-slow-loaded"), cx, cy) == MAGENTA, 10)
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "quit")
    finally:
        h.kill()

    h = Helper("hang", ["--url=http://localhost:%d/hang" % srv.port, "--width=400", "--height=300"])
    try:
        t = arrival("/hang")
        time.sleep(max(0, t + 2.5 - time.time()))
        check(pixel(screenshot("hidden-hang-early"), cx, cy) == empty, "a painted page that has not loaded stays hidden")
        until("never-loading page shown", lambda: pixel(screenshot("hidden-hang-shown"), cx, cy) == MAGENTA, 10)
        check(time.time() - t >= 4.0, "shown too early: %.1f s after its request" % (time.time() - t))
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "quit")
    finally:
        srv.release("hang")
        h.kill()


def listener_port_of(pid):
    """The loopback port the browser's DevTools pipe (fd 3, a TCP socket) is connected to."""
    link = os.readlink("/proc/%d/fd/3" % pid)
    check(link.startswith("socket:["), "fd 3 of the browser is %r" % link)
    inode = link[8:-1]
    for line in open("/proc/net/tcp").read().splitlines()[1:]:
        f = line.split()
        if f[9] == inode:
            return int(f[2].split(":")[1], 16)
    raise AssertionError("no TCP socket with inode " + inode)


def case_launch_hardening(srv):
    """The browser path with spaces, quotes and shell syntax reaches the wrapper as data; the listener
    takes one connection; a VyraKV4.dll planted in the working directory is not loaded."""
    # Windows names cannot hold a double quote; single quotes, spaces and shell syntax they can.
    odd = os.path.join(OUT, "odd dir's 'x' $(touch INJECTED) `touch INJECTED2`")
    os.makedirs(odd, exist_ok=True)
    link = os.path.join(odd, "chromium")
    if not os.path.lexists(link):
        os.symlink("/usr/bin/chromium", link)
    planted = os.path.join(OUT, "planted-cwd")
    os.makedirs(planted, exist_ok=True)
    # A valid DLL, so that a search of the working directory would find and load it.
    import shutil
    shutil.copy(os.path.join(BIN, "VyraKV4.dll"), os.path.join(planted, "VyraKV4.dll"))
    for f in ("INJECTED", "INJECTED2"):
        for d in (OUT, odd, planted, BIN):
            if os.path.exists(os.path.join(d, f)):
                os.remove(os.path.join(d, f))
    h = Helper("hardening", ["--url=http://localhost:%d/page?kind=plain" % srv.port],
               {"VYRA_UIHELPER_BROWSER": "Z:" + link.replace("/", "\\"), "WINEDEBUG": "+loaddll"}, cwd=planted)
    try:
        srv.wait_report("ready")
        check(not glob.glob(os.path.join(OUT, "**", "INJECTED*"), recursive=True) and
              not glob.glob(os.path.join(BIN, "INJECTED*")), "the browser path was run as shell text")
        main = browser_pids(main_only=True)
        check(len(main) == 1, "one browser: %r" % main)
        port = listener_port_of(main[0])
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", port))
            refused = False
        except ConnectionRefusedError:
            refused = True
        finally:
            s.close()
        check(refused, "a second connection to the helper's port %d was accepted" % port)
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "the browser still answers after the refused connection")
        loads = [l for l in open(h.out, errors="replace").read().splitlines() if "loaddll" in l and "vyrakv4" in l.lower()]
        check(loads, "no load of VyraKV4 traced")
        check(not any("planted-cwd" in l for l in loads), "the planted DLL was loaded: %r" % loads)
    finally:
        h.kill()


PAGES["drag"] = "<!doctype html><title>Drag</title><body style='margin:0;background:#ff00ff;height:100vh'>" + COMMON + """
<script>
document.addEventListener('mousedown',(e)=>{kv.ui.startWindowDrag(e.clientX,e.clientY);R('pressed',e.clientX+','+e.clientY);});
document.addEventListener('mouseup',()=>R('released',1));
R('ready',1);
</script>"""


def case_drag(srv):
    """startWindowDrag during a trusted press: the window follows the pointer while the button is
    held, and stays where it is after the release."""
    h = Helper("drag", ["--url=http://localhost:%d/page?kind=drag" % srv.port, "--width=400", "--height=300"])
    try:
        srv.wait_report("ready")
        win, gx, gy = shown_and_active("Drag", (400, 300))
        x("xdotool", "mousemove", str(gx + 100), str(gy + 80))
        time.sleep(0.3)
        x("xdotool", "mousedown", "1")
        check(srv.wait_report("pressed", 10) == "100,80", "the press at the window offset: %r" % srv.reports["pressed"])
        # The pointer moves in steps, as a hand would; the window keeps the pointer at the offset it
        # was given.
        for step in range(1, 6):
            x("xdotool", "mousemove", str(gx + 100 + 30 * step), str(gy + 80 + 24 * step))
            time.sleep(0.1)
        target = (gx + 150, gy + 120)
        try:
            until("window at %r" % (target,), lambda: geometry(win)[:2] == target, 5)
        except AssertionError:
            raise AssertionError("the window did not follow the pointer: at %r, expected %r" % (geometry(win)[:2], target))
        x("xdotool", "mouseup", "1")
        srv.wait_report("released", 10)
        time.sleep(0.5)
        x("xdotool", "mousemove", str(gx + 400), str(gy + 330))
        time.sleep(1.5)
        check(geometry(win)[:2] == target, "the window moved after the release: %r" % (geometry(win)[:2],))
        # The page moved with its window: its colour where only the moved window lies, not where
        # only the old one did.
        shot = screenshot("drag-moved")
        check(pixel(shot, gx + 530, gy + 280) == MAGENTA and pixel(shot, gx + 20, gy + 20) != MAGENTA,
              "screenshot of the moved window: %r, %r" % (pixel(shot, gx + 530, gy + 280), pixel(shot, gx + 20, gy + 20)))
        check("FGenericCEFClient::OnProcessMessageReceived: startWindowDrag: Handled - X=100  y=80" in log_text(),
              "the drag logged with its offset")
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "quit")
    finally:
        x("xdotool", "mouseup", "1")
        h.kill()


def case_alt_f4(srv):
    """Alt+F4 makes the window manager close the window: onClosing runs and its setExitCode(7) is the
    helper's exit code."""
    h = Helper("alt-f4", ["--url=http://localhost:%d/page?kind=nav2" % srv.port])
    try:
        check(srv.wait_report("arrived") == "/page", "page loaded")
        win = window("Nav Two")
        until("shown", lambda: "HIDDEN" not in wm_state(win))
        press_on_page(srv, win, "alt+F4")
        code = h.wait(30)
        check(code == 7, "onClosing's setExitCode(7) on Alt+F4: %r" % code)
        check("FGenericCEFApp::OnProcessMessageReceived: Successfully called window.kv.ui.onClosing" in log_text(),
              "onClosing ran")
    finally:
        h.kill()


def renderer_pids():
    """Renderer processes of the browsers started on this display."""
    pids = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            text = open("/proc/%s/cmdline" % d, "rb").read().replace(b"\0", b" ")
        except OSError:
            continue
        if b"chromium" in text and b"--type=renderer" in text and b"--user-data-dir=" + DISPLAY_DIR.encode() in text:
            pids.append(int(d))
    return pids


def case_renderer_killed(srv):
    """The page's renderer killed: the helper logs an Error and ends with 1."""
    h = Helper("renderer-killed", ["--url=http://localhost:%d/page?kind=plain" % srv.port])
    try:
        srv.wait_report("ready")
        renderers = renderer_pids()
        if not renderers:
            raise Skip("no renderer process of the helper's profile found by its command line")
        # The page's renderer is one of them (another may be the start placeholder's or a spare).
        for pid in renderers:
            os.kill(pid, signal.SIGKILL)
        check(h.wait(15) == 1, "a killed renderer gives 1")
        check("[Error] FGenericUIHelper::OpenUI: The browser ended unexpectedly" in log_text(), "renderer loss logged as an Error")
        check("FGenericUIHelper::OpenUI: Graceful shutdown" not in log_text(), "a crash is no close")
    finally:
        h.kill()


PAGES["gestures"] = "<!doctype html><title>Gestures</title><body style='margin:0;background:#ff00ff'>" + COMMON + """
<a href="/popup-middle" style="display:block;height:100px;background:#00ff00">middle</a>
<a href="/popup-ctrl" style="display:block;height:100px;background:#0000ff">ctrl</a>
<div id="open" style="height:100px"></div>
<script>
let n=0;
document.getElementById('open').addEventListener('click',()=>{n++;window.open('http://localhost:PORT/gesture-'+n+'/x/../y?a b');R('opened',n);});
R('ready',1);
</script>""" + FOCUS


def case_popup_gestures(srv):
    """Middle-click and ctrl-click on a link and Ctrl+N open nothing: no request reaches the server,
    no browser window stays open, and the system browser gets at most the link's re-serialised URL.
    Two gesture pop-ups within a second reach the system browser once; one after the second again."""
    argv_file = set_probe_browser("probe-gestures.txt")
    probed = lambda: open(argv_file).read().split() if os.path.exists(argv_file) else []
    h = Helper("popup-gestures", ["--url=http://localhost:%d/page?kind=gestures" % srv.port, "--width=400", "--height=300"])
    try:
        srv.wait_report("ready")
        win, gx, gy = shown_and_active("Gestures", (400, 300))
        time.sleep(1)
        before = visible_windows()
        base = "http://localhost:%d/" % srv.port
        seen = {}
        closed_tab = "FWindowsCEFClient::OnBeforePopup: A new window was closed before it loaded"
        refused_tab = "FWindowsCEFClient::OnOpenURLFromTab: Request to load URL in new tab was disallowed: "
        # Each gesture, the log line that shows the browser acted on it (a gesture that did nothing
        # proves nothing), then time for whatever it opens to arrive and to pass the pop-up interval.
        gestures = [
            ("middle-click", lambda: x("xdotool", "mousemove", str(gx + 200), str(gy + 50), "click", "2"),
             refused_tab + base + "popup-middle"),
            ("ctrl-click", lambda: x("xdotool", "mousemove", str(gx + 200), str(gy + 150),
                                     "keydown", "ctrl", "click", "1", "keyup", "ctrl"),
             refused_tab + base + "popup-ctrl"),
            ("ctrl+n", lambda: press_on_page(srv, win, "ctrl+n"), closed_tab),
        ]
        for name, gesture, evidence in gestures:
            got = len(probed())
            count = log_text().count(evidence)
            gesture()
            until("%s seen by the browser (%r logged)" % (name, evidence), lambda: log_text().count(evidence) > count, 10)
            time.sleep(2)
            seen[name] = probed()[got:]
            check(visible_windows() == before, "%s left a new window: %r" % (name, visible_windows() - before))
        print("  probe received: " + ", ".join("%s %r" % kv for kv in seen.items()), flush=True)
        allowed = {"middle-click": [base + "popup-middle"], "ctrl-click": [base + "popup-ctrl"], "ctrl+n": []}
        for name, urls in seen.items():
            check(all(u in allowed[name] for u in urls), "%s sent %r to the system browser" % (name, urls))
        check(not any(p.startswith(("/popup-", "/gesture-")) for p in srv.paths),
              "a new window's request reached the server: %r" % srv.paths)
        check(h.proc.poll() is None and window("Gestures"), "the helper's own window stays")

        # Two gestures 700 ms apart (the closed pop-up's window is gone by then, and the second click
        # reaches the page), then one more after the second has passed.
        got = len(probed())
        x("xdotool", "mousemove", str(gx + 200), str(gy + 250), "click", "--repeat", "2", "--delay", "700", "1")
        until("both clicks seen by the page", lambda: srv.reports.get("opened", [])[-1:] == ["2"], 5)
        time.sleep(1.5)
        x("xdotool", "click", "1")
        until("the third click seen by the page", lambda: srv.reports.get("opened", [])[-1:] == ["3"], 5)
        until("the third pop-up at the probe", lambda: len(probed()) > got + 1, 10)
        time.sleep(1)
        check(probed()[got:] == [base + "gesture-1/y?a%20b", base + "gesture-3/y?a%20b"],
              "one pop-up per second, re-serialised: %r" % probed()[got:])
        check("FWindowsCEFClient::OnBeforePopup: Too many pop-ups, dropped: " + base + "gesture-2/" in log_text(),
              "the dropped pop-up logged")
        check(visible_windows() == before, "new windows: %r" % (visible_windows() - before))
        check(closer("quit", "0") == 0 and h.wait(30) == 0, "quit")
    finally:
        h.kill()
        set_probe_browser(None)


CASES = [case_startup, case_two_helpers, case_bridge, case_navigation, case_window_chrome, case_ends, case_popups,
         case_hidden_until_loaded, case_launch_hardening, case_drag, case_alt_f4,
         case_renderer_killed, case_popup_gestures]


def main():
    srv = Server()
    threading.Thread(target=srv.serve_forever, daemon=True).start()
    failed = 0
    for case in CASES:
        name = case.__name__[5:]
        if ONLY and name not in ONLY:
            continue
        srv.paths.clear()
        srv.reports.clear()
        srv.steps.clear()
        t0 = time.time()
        try:
            case(srv)
            print("[ PASS ] %s (%.1f s)" % (name, time.time() - t0), flush=True)
        except Skip as e:
            print("[ SKIP ] %s: %s" % (name, e), flush=True)
        except Exception as e:  # noqa: BLE001 - every failure is reported and the next case runs
            failed += 1
            print("[ FAIL ] %s: %s" % (name, e), flush=True)
            print(log_text()[-3000:], flush=True)
        finally:
            kill_browsers()
    srv.shutdown()
    print("screenshots and outputs: " + OUT)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
