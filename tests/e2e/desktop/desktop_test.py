"""The real program under Xvfb: window, placement, page, bridge, store, origin guard, close, quit,
the hidden start and the launch-on-startup command, the tray's entries and requests, one copy at a
time, quitting while a connect starts, and the page given back while the window stays hidden.

Usage: desktop_test.py CORVANE_BINARY SEND_CLOSE_BINARY ARTIFACT_DIR  (DISPLAY set, 1920x1080)
Prints one line per check and a closing "N passed, N failed" line; exit status 1 on any failure.
"""
import http.server
import json
import os
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "program"))
from corvane_probe import Corvane  # noqa: E402
from corvane_service import CorvaneService  # noqa: E402
from processes import live_processes  # noqa: E402

DISCONNECTED = {"state": "disconnected", "server": None, "protocol": None, "ip": None,
                "uptime_secs": None}
results = []


def check(name, ok, detail=""):
    results.append(ok)
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f" -- {detail}"), flush=True)


def x(*args):
    return subprocess.run(args, capture_output=True, text=True, timeout=20).stdout


def corvane_windows():
    ids = x("xdotool", "search", "--name", "^Corvane$").split()
    found = []
    for wid in ids:
        info = x("xwininfo", "-id", wid)
        geometry = {k: int(v) for k, v in re.findall(
            r"(Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(-?\d+)", info)}
        state = re.search(r"Map State:\s+(\w+)", info)
        found.append((wid, geometry, state.group(1) if state else "?"))
    return found


def viewable_main_windows():
    return [w for w in corvane_windows() if w[2] == "IsViewable" and w[1].get("Width") == 320]


def wait_for(predicate, timeout=15):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.2)
    return predicate()


class CountingHandler(http.server.SimpleHTTPRequestHandler):
    hits = 0

    def do_GET(self):  # noqa: N802
        CountingHandler.hits += 1
        self.send_response(200)
        self.end_headers()
        self.wfile.write(b"<h1>foreign</h1>")

    def log_message(self, *args):
        pass


def check_window(app):
    windows = wait_for(viewable_main_windows)
    check("one viewable 320 x 580 window titled Corvane", len(windows) == 1, corvane_windows())
    if len(windows) != 1:
        return None
    wid, geometry, _ = windows[0]
    check("window at (1588, 448) on 1920 x 1080",
          (geometry.get("Absolute upper-left X"), geometry.get("Absolute upper-left Y")) == (1588, 448),
          geometry)
    check("window is 320 x 580", (geometry["Width"], geometry["Height"]) == (320, 580), geometry)
    hints = x("xprop", "-id", wid, "_MOTIF_WM_HINTS")
    check("no decorations asked of the window manager",
          re.search(r"=\s*0x2, 0x0, 0x0", hints) is not None, hints.strip())
    wm_class = x("xprop", "-id", wid, "WM_CLASS")
    check("window class carries the program's identifier", "net.corvane.app" in wm_class,
          wm_class.strip())
    normal = x("xprop", "-id", wid, "WM_NORMAL_HINTS")
    check("not resizable (minimum size = maximum size = 320 x 580)",
          "program specified minimum size: 320 by 580" in normal
          and "program specified maximum size: 320 by 580" in normal, normal.strip())
    return wid


def check_bridge(app, data_dir):
    status = app.run('return await window.corvane.invoke("vpn_status", {});')
    check("vpn_status from the page answers the disconnected record", status == DISCONNECTED, status)
    refused = app.run('return await window.corvane.invoke("vpn_Status").then('
                      '() => "resolved", (e) => "rejected: " + e);')
    check("unknown command rejected with the host's text",
          refused == "rejected: unknown command: vpn_Status", refused)
    app.run('window.corvane.store.set("vpn_token", "tok-e2e-5813");'
            'window.corvane.store.set("vpn_last_server", "NL-01"); return true;')
    app.run('return await window.corvane.invoke("vpn_status");')  # the writes were handled before
    stored = open(os.path.join(data_dir, "store.json"), encoding="utf-8").read()
    check("store write persisted, token not in the clear",
          "NL-01" in stored and "vpn_token" in stored and "tok-e2e-5813" not in stored, stored)
    reloaded = app.run('location.reload(); return true;') and app.wait_loaded()
    seen = app.run('return [window.corvane.store.get("vpn_token"), '
                   'window.corvane.store.get("vpn_last_server")];')
    check("a reloaded page sees the stored values", reloaded and seen == ["tok-e2e-5813", "NL-01"], seen)


def check_nested_address(app):
    """A deep address of the app's own origin loads the page and its files; the page then puts
    its own route in place of the address."""
    app.run('location.href = "corvane://app/nowhere/at/all"; return true;')
    uri = app.wait_loaded()
    seen = app.run('for (let i = 0; i < 50 && !document.querySelector("#root > *"); i++) '
                   'await new Promise((r) => setTimeout(r, 100)); '
                   'return [location.pathname, document.querySelector("#root > *") !== null];')
    check("a nested unknown address loads the page, which replaces the route",
          uri.startswith("corvane://app/") and seen[1] and seen[0] in ("/", "/login"),
          (uri, seen))


def check_foreign_origin(app):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), CountingHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    try:
        where = app.run(f'location.href = "{url}"; '
                        'await new Promise((r) => setTimeout(r, 1500)); return location.href;')
        check("navigation to a foreign origin refused",
              where.startswith("corvane://app/") and CountingHandler.hits == 0,
              (where, CountingHandler.hits))
        opened = app.run(f'return window.open("{url}") === null;')
        time.sleep(1)
        check("new windows refused", opened is True and CountingHandler.hits == 0
              and len(viewable_main_windows()) == 1, (opened, CountingHandler.hits))
        alive = app.run('return typeof window.corvane.invoke;')
        check("the page still has its bridge", alive == "function", alive)
    finally:
        server.shutdown()


def start_service(root, home):
    """The stand-in service on a free port, its certificate written for the test build to trust."""
    cert = os.path.join(home, "service-cert.pem")
    proc = subprocess.Popen(
        ["npx", "tsx", "tools/service/main.ts", "--port", "0", "--cert", cert], cwd=root,
        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, start_new_session=True)
    line = proc.stdout.readline()
    match = re.match(r"listening (\S+)", line)
    if not match:
        stop_service(proc)
        raise RuntimeError(f"stand-in service did not start: {line!r}")
    return proc, match.group(1), cert


def stop_service(proc):
    """npx and tsx each start a child: the whole process group goes."""
    try:
        os.killpg(proc.pid, signal.SIGTERM)
    except ProcessLookupError:
        pass
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        proc.wait()


def check_page_policy(app, url, cert):
    """The page's own policy holds in WebKit: its faces load from the app origin, and a service
    at another origin than the build's (this stand-in's free port) is refused before any request.
    The build's own service over HTTPS is the end-to-end test's."""
    faces = app.run('while (![...document.styleSheets].some((s) => s.href?.endsWith("/fonts.css")))'
                    '  await new Promise((r) => setTimeout(r, 50));'
                    'document.body.offsetHeight; await document.fonts.ready;'
                    'return [...document.fonts].filter((f) => f.status === "loaded")'
                    '  .map((f) => f.family.replace(/"/g, "") + " " + f.weight).sort();')
    check("the faces load from the app origin under the page's policy",
          isinstance(faces, list) and "Outfit 400" in faces, faces)
    before = len(requests_seen(url, cert))
    answer = app.run('const refused = [];'
                     'document.addEventListener("securitypolicyviolation", (e) => refused.push(e.effectiveDirective));'
                     f'const sent = await fetch("{url}/api/v1/nodes/countries").then(() => true, () => false);'
                     'await new Promise((r) => setTimeout(r, 100)); return [sent, refused];')
    check("a service at another origin than the build's is refused by the page's policy",
          answer == [False, ["connect-src"]] and len(requests_seen(url, cert)) == before,
          (answer, before))


def requests_seen(url, cert):
    """What the stand-in service logged (its control calls go straight to it, not through the page)."""
    tls = ssl.create_default_context(cafile=cert)
    with urllib.request.urlopen(f"{url}/__control/requests", context=tls, timeout=10) as answer:
        return json.load(answer)["data"]


def check_close_hides(app, wid, send_close):
    subprocess.run([send_close, wid], check=True, timeout=10)
    hidden = wait_for(lambda: not viewable_main_windows())
    time.sleep(0.5)
    check("close request hides the window", hidden, corvane_windows())
    check("the process stays after a close request", app.proc.poll() is None, app.proc.poll())
    status = app.run('return await window.corvane.invoke("vpn_status");')
    check("the hidden page still answers", status == DISCONNECTED, status)


def check_restart_keeps_the_store(binary, home, cert):
    again = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert})
    try:
        again.wait_loaded()
        seen = again.run('return [window.corvane.store.get("vpn_token"), '
                         'window.corvane.store.get("vpn_last_server")];')
        check("a restarted program hands the page the stored values, token unsealed",
              seen == ["tok-e2e-5813", "NL-01"], seen)
        again.stop(signal.SIGTERM)
    finally:
        again.kill()


def check_hidden_start_and_autostart(binary, home, cert):
    hidden = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert},
                     ["--hidden"])
    entry = os.path.join(home, "autostart", "corvane.desktop")
    try:
        hidden.wait_loaded()
        hidden.run('await new Promise((r) => setTimeout(r, 1000)); return true;')
        check("--hidden: the page loads and no window is shown", viewable_main_windows() == [],
              corvane_windows())
        answer = hidden.run('return await window.corvane.invoke("app_autostart", {enabled: true});')
        text = open(entry).read() if os.path.exists(entry) else ""
        check("app_autostart on: the user's autostart entry starts this program hidden",
              answer is None and f'Exec="{binary}" --hidden' in text.splitlines(), (answer, text))
        answer = hidden.run('return await window.corvane.invoke("app_autostart", {enabled: false});')
        check("app_autostart off: the entry is removed",
              answer is None and not os.path.exists(entry), answer)
        hidden.stop(signal.SIGTERM)
    finally:
        hidden.kill()


CONNECT_PARAMS = {
    "server": {"id": "n1", "name": "NL-01", "host": "nl1.example.net", "port": 443,
               "country": "Netherlands", "city": "Amsterdam",
               "xray_uuid": "0b5e7c3a-1111-4222-8333-944455556666",
               "xray_public_key": "K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde",
               "xray_short_id": "6ba85179e30d4fc2",
               "wg_public_key": "wgPeerKey0000000000000000000000000000000000="},
    "protocol": "vless", "transport": "reality"}
START_CONNECT = ("window.corvane.invoke('vpn_connect', {params: %s}).catch(() => {}); return true;"
                 % json.dumps(CONNECT_PARAMS))


# A server that never answers (the stand-in is told so below): the tunnel program starts, nothing
# comes back through it, and with the kill switch on the connect ends blocked. The server is an
# address, so the block needs no name lookup.
UNREACHABLE_SERVER = "192.0.2.1"
BLOCKED_PARAMS = {**CONNECT_PARAMS, "server": {**CONNECT_PARAMS["server"], "host": UNREACHABLE_SERVER}}
START_BLOCKED_CONNECT = ("window.corvane.invoke('vpn_connect', {params: %s, kill_switch: true})"
                         ".catch(() => {}); return true;" % json.dumps(BLOCKED_PARAMS))


def tray_menu(state, connect, disconnect):
    return [["status", f"Status: {state}", False], ["show", "Show Window", True],
            ["connect", "Connect", connect], ["disconnect", "Disconnect", disconnect],
            ["quit", "Quit Corvane", True]]


def wait_for_tray(app, expected, timeout=15):
    """The tray's entries once they read `expected`, or as they are when time runs out."""
    seen = []
    wait_for(lambda: seen.append(app.tray("entries")) or seen[-1] == expected, timeout)
    return seen[-1]


def check_tray_signed_out(app, wid, send_close):
    entries = app.tray("entries")
    check("tray: Connect enabled and Disconnect greyed while no tunnel runs",
          entries == tray_menu("Disconnected", True, False), entries)
    subprocess.run([send_close, wid], check=True, timeout=10)
    wait_for(lambda: not viewable_main_windows())
    chosen = app.tray("choose connect")
    shown = wait_for(viewable_main_windows)
    path = app.run("return location.pathname;")
    check("tray Connect while signed out shows the window at the sign-in view",
          chosen is True and len(shown) == 1 and path == "/login", (chosen, shown, path))


def check_tray_follows_the_tunnel(app, state_dir):
    """The page connects by itself; the tray follows; the tray's Disconnect goes through the page."""
    app.run(START_CONNECT)
    connecting = wait_for_tray(app, tray_menu("Connecting", False, True))
    check("tray while connecting: Connect greyed, Disconnect enabled",
          connecting == tray_menu("Connecting", False, True), connecting)
    connected = wait_for_tray(app, tray_menu("Connected", False, True))
    check("tray while connected: Connect greyed, Disconnect enabled",
          connected == tray_menu("Connected", False, True), connected)
    refused = app.tray("choose connect")
    check("a greyed tray entry cannot be chosen", refused is False, refused)
    # A fresh page at the dashboard finds the tunnel up and shows it.
    app.run('location.assign("corvane://app/index.html"); return true;') and app.wait_loaded()
    label = wait_for(lambda: app.run("return document.querySelector('.status-label')?.textContent;")
                     == "Protected")
    check("the page shows the tunnel up", label, app.run("return location.pathname;"))
    chosen = app.tray("choose disconnect")
    disconnected = wait_for_tray(app, tray_menu("Disconnected", True, False))
    shown = wait_for(lambda: app.run(
        "return document.querySelector('.status-label')?.textContent;") == "Unprotected")
    status = app.run('return await window.corvane.invoke("vpn_status");')
    check("tray Disconnect ends the tunnel and the page reads Unprotected",
          chosen is True and disconnected == tray_menu("Disconnected", True, False) and shown
          and status == DISCONNECTED
          and not os.path.exists(os.path.join(state_dir, "sing-box-config.json")),
          (chosen, disconnected, shown, status))
    # Signed in, the tray's Connect is the dashboard's: with no node list from the service (the
    # build names another address than this test's service) it says so; should a service answer
    # there after all, the transports are being tried.
    app.tray("choose connect")
    said = wait_for(lambda: dashboard_connect_ran(
        app.run("return document.querySelector('.status-label')?.textContent;")))
    check("tray Connect while signed in runs the dashboard's connect", said,
          app.run("return document.querySelector('.status-label')?.textContent;"))
    app.run('await window.corvane.invoke("vpn_disconnect"); return true;')


def check_service_comes_back(app, tunnel_service):
    """The service restarts under the window: the tray says so meanwhile and follows it again."""
    tunnel_service.stop()
    gone = wait_for_tray(app, tray_menu("Service not running", True, False))
    tunnel_service.start()
    back = wait_for_tray(app, tray_menu("Disconnected", True, False))
    check("the window follows the service away and back",
          gone == tray_menu("Service not running", True, False) and back == tray_menu("Disconnected", True, False),
          (gone, back))


def check_tray_while_blocked(app):
    """Blocked by the kill switch after a failure: the tray offers Disconnect, which lifts it."""
    app.run(START_BLOCKED_CONNECT)
    # The traffic check waits out its limit before it gives up on the server.
    blocked = wait_for_tray(app, tray_menu("Blocked (kill switch)", True, True), 40)
    status = app.run('return await window.corvane.invoke("vpn_status");')
    check("tray while blocked: Connect and Disconnect both enabled",
          blocked == tray_menu("Blocked (kill switch)", True, True), (blocked, status))
    if blocked != tray_menu("Blocked (kill switch)", True, True):
        app.run('await window.corvane.invoke("vpn_disconnect"); return true;')
        return
    chosen = app.tray("choose disconnect")
    lifted = wait_for(lambda: "kill_switch_engaged" not in json.dumps(
        app.run('return await window.corvane.invoke("vpn_status");')))
    check("tray Disconnect while blocked lifts the block", chosen is True and lifted,
          (chosen, app.run('return await window.corvane.invoke("vpn_status");')))


def dashboard_connect_ran(label):
    return label == "No servers available. Check your internet connection." or (
        label or "").startswith("Trying")


def check_second_start_hands_over(app, binary, env):
    """The window is hidden; a second start shows it and steps aside."""
    started = time.monotonic()
    second = subprocess.run([binary], env={**os.environ, **env}, capture_output=True, text=True,
                            timeout=60)
    took = time.monotonic() - started
    shown = wait_for(viewable_main_windows)
    check("a second start ends with exit code 0 and starts nothing",
          second.returncode == 0 and len(shown) == 1, (second.returncode, second.stderr[-300:], took))
    check("the first copy shows its window again and keeps running",
          len(shown) == 1 and app.proc.poll() is None, (shown, app.proc.poll()))


def tunnel_programs(document):
    return x("pgrep", "-f", document).split()


def check_quit_while_connecting(binary, home, cert, document):
    app = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert})
    try:
        app.wait_loaded()
        app.run(START_CONNECT)
        connecting = wait_for_tray(app, tray_menu("Connecting", False, True))
        app.proc.stdin.write("@tray choose quit\n")
        app.proc.stdin.flush()
        code = app.proc.wait(timeout=30)
        check("quit from the tray while a connect starts: exit code 0",
              connecting == tray_menu("Connecting", False, True) and code == 0,
              (connecting, code, app.stderr[-5:]))
        check("and the tunnel program it started is gone with its document",
              not tunnel_programs(document) and not os.path.exists(document),
              (tunnel_programs(document), os.path.exists(document)))
    finally:
        app.kill()


def engine_processes(root):
    """WebKit's processes below `root` (a sandbox may start them through bwrap)."""
    table = list(live_processes())
    parents = {pid: parent for pid, parent, _ in table}
    found = []
    for pid, _, name in table:
        up = parents.get(pid, 0)
        while up > 1 and up != root:
            up = parents.get(up, 0)
        if up == root and name.startswith("WebKit"):
            found.append(name)
    return found


def window_processes(root):
    """corvane's window processes (corvane-window, which holds the page's engine)."""
    return [pid for pid, parent, name in live_processes()
            if parent == root and name == "corvane-window"]


def web_engine_mapped(pid):
    """The web engine's libraries mapped into process `pid` (none in corvane itself)."""
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in maps
                       if "libwebkit2gtk" in line or "libjavascriptcore" in line})


STATUS_LABEL = "return document.querySelector('.status-label')?.textContent ?? null;"


def check_page_given_back(binary, cert):
    """Hidden for the test build's short delay, the window gives its page back and WebKit's
    processes end; the tunnel and the tray carry on. Shown again from the tray, the page is made
    again and its first frame already shows the tunnel up."""
    home = tempfile.mkdtemp(prefix="corvane-release-")
    app = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert,
                           "CORVANE_TEST_RELEASE_PAGE_AFTER_MS": "1500"})
    try:
        app.wait_loaded()
        app.run('window.corvane.store.set("vpn_token", "t-release"); return true;')
        app.run(START_CONNECT)
        connected = wait_for_tray(app, tray_menu("Connected", False, True))
        before = engine_processes(app.proc.pid)
        app.tray("click")  # the window was shown: the click hides it
        released = wait_for(lambda: app.page() == "released", 30)
        left = wait_for(lambda: engine_processes(app.proc.pid) == [], 15) or engine_processes(
            app.proc.pid)
        windows_left = wait_for(lambda: window_processes(app.proc.pid) == [], 15) or (
            window_processes(app.proc.pid))
        check("hidden for the delay, the page is given back and WebKit's processes end",
              connected == tray_menu("Connected", False, True) and len(before) >= 2 and released
              and left is True and viewable_main_windows() == [],
              (connected, before, released, left))
        check("with the page given back, the window process is gone and corvane maps no web engine",
              windows_left is True and web_engine_mapped(app.proc.pid) == [],
              (windows_left, web_engine_mapped(app.proc.pid)))
        entries = app.tray("entries")
        check("the tunnel and the tray carry on without the page",
              entries == tray_menu("Connected", False, True) and app.proc.poll() is None, entries)
        app.tray("click")
        app.wait_loaded()
        first = app.run(STATUS_LABEL)
        shown = wait_for(viewable_main_windows)
        check("shown from the tray, the page is made again and shows the tunnel up from its first "
              "frame", first == "Protected" and len(shown) == 1
              and len(engine_processes(app.proc.pid)) >= 2, (first, shown))
        windows = window_processes(app.proc.pid)
        check("the page is made in one new window process; corvane still maps no web engine",
              len(windows) == 1 and web_engine_mapped(windows[0]) != []
              and web_engine_mapped(app.proc.pid) == [],
              (windows, web_engine_mapped(app.proc.pid)))
        app.tray("click")
        wait_for(lambda: app.page() == "released", 30)
        chosen = app.tray("choose disconnect")
        disconnected = wait_for_tray(app, tray_menu("Disconnected", True, False))
        check("the tray's Disconnect brings the page back out of sight and ends the tunnel",
              chosen is True and disconnected == tray_menu("Disconnected", True, False)
              and viewable_main_windows() == [], (chosen, disconnected))
        app.stop(signal.SIGTERM)
    finally:
        app.kill()
        shutil.rmtree(home, ignore_errors=True)


def check_stored_language(binary, cert):
    """A page started in a stored language other than English loads that language's table over
    the app's own scheme in WebKit and shows it, texts and tray alike."""
    home = tempfile.mkdtemp(prefix="corvane-language-")
    app = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert})
    try:
        app.wait_loaded()
        app.run('window.corvane.store.set("vpn_settings", JSON.stringify({language: "ru"}));'
                'return true;')
        app.run('location.reload(); return true;')
        app.wait_loaded()
        shown = app.run('for (let i = 0; i < 100 && document.documentElement.lang !== "ru"; i++) {'
                        '  await new Promise((r) => setTimeout(r, 100)); }'
                        'return [document.documentElement.lang,'
                        '  document.body.innerText.includes("Защитите своё соединение")];')
        # That text is only in the Russian table, which the page fetches from /lang/ru.js.
        check("a stored Russian loads its table from the app origin and shows it",
              shown == ["ru", True], shown)
        tray = wait_for(lambda: any("Статус" in entry[1] for entry in app.tray("entries")), 15)
        check("the tray speaks the stored language", tray, app.tray("entries"))
    finally:
        app.kill()
        shutil.rmtree(home, ignore_errors=True)


def check_no_display_is_fatal(binary, home):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"XDG_CONFIG_HOME": home, "XDG_RUNTIME_DIR": home})
    run = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=60)
    check("without a display: the cause on stderr and a failure exit status",
          run.returncode != 0 and "cannot open the display" in run.stderr,
          (run.returncode, run.stderr[-200:]))


def main():
    binary, send_close, artifacts = sys.argv[1:4]
    # The stand-in tunnel program starts at once; a start-up this long keeps the connecting
    # states long enough for the tray and a quit to be seen in them.
    os.environ["CORVANE_STANDIN_READY_AFTER_MS"] = "1500"
    os.environ["CORVANE_STANDIN_UNREACHABLE"] = UNREACHABLE_SERVER
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
    os.makedirs(artifacts, exist_ok=True)
    home = tempfile.mkdtemp(prefix="corvane-desktop-")
    data_dir = os.path.join(home, "Corvane")
    service, service_url, cert = start_service(root, home)
    # The tunnel's owner, started as the run script starts it; its document is in its own folder.
    tunnel_service = CorvaneService(os.path.dirname(os.path.abspath(binary)))
    app = Corvane(binary, {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": cert})
    try:
        uri = app.wait_loaded()
        check("the page loads from the app origin", uri.startswith("corvane://app/"), uri)
        app.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));'
                'return true;')
        wid = check_window(app)
        shot = os.path.join(artifacts, "corvane.png")
        subprocess.run(["import", "-window", "root", shot], timeout=30)
        check("screenshot saved", os.path.getsize(shot) > 0 if os.path.exists(shot) else False, shot)
        if wid:
            check_tray_signed_out(app, wid, send_close)
        check_bridge(app, data_dir)
        check_page_policy(app, service_url, cert)
        check_nested_address(app)
        check_foreign_origin(app)
        check_tray_follows_the_tunnel(app, tunnel_service.state)
        check_service_comes_back(app, tunnel_service)
        check_tray_while_blocked(app)
        if wid:
            check_close_hides(app, wid, send_close)
            check_second_start_hands_over(app, binary, app.env)
        code = app.stop(signal.SIGTERM)
        check("SIGTERM ends the program with exit code 0", code == 0, code)
        check_restart_keeps_the_store(binary, home, cert)
        check_hidden_start_and_autostart(binary, home, cert)
        check_quit_while_connecting(binary, home, cert, tunnel_service.document)
        check_page_given_back(binary, cert)
        check_stored_language(binary, cert)
        check_no_display_is_fatal(binary, home)
    except Exception as error:  # a hang or crash is a failure, reported like the others
        check("run without errors", False, repr(error))
    finally:
        app.kill()
        tunnel_service.close()
        stop_service(service)
        shutil.rmtree(home, ignore_errors=True)
        if app.stderr:
            print("program stderr (last lines):\n  " + "\n  ".join(app.stderr[-10:]))
    failed = results.count(False)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
