"""Whole-program measurements of the optimised test build under Xvfb (DISPLAY set), against the
stand-in service on loopback and the stand-in tunnel program beside the binary:
- cold start to first paint of the page, signed in (the dashboard is the first view), and PSS of
  the whole process tree with the dashboard shown, each start beside a start of the minimal
  WebKitGTK window (bench/program/minimal_webkit.c: the engine's floor, same settings, same
  built interface), printed as ratios to it;
- PSS beside the same built interface in Debian's chromium in app mode, measured the same way in
  the same run;
- round trip of vpn_status from the page through the bridge (1,000 calls, one after another),
  with the page's frames counted meanwhile to see that the window stays responsive;
- connect: from pressing Connect to the connected look ("Protected"), which waits for sing-box's
  own start-up line and for traffic through the tunnel; then one start whose tunnel program
  carries nothing (the stand-in's black hole), which must never look connected.
- in the tray: PSS of the tree with the window hidden, first with the page kept, then once the
  page has been given back (the test build's delay shortened, the window process ended), the
  program alone beside it and whether it maps any of the web engine's libraries; and
  showing the window again from the tray to its first paint, against the same start's cold first
  paint and the minimal window's.

With --knobs, instead: the engine knobs (KNOBS below, each alone and all together; a comma list
picks variants, "a+b" combines knobs) each against the plain program, started in turns, several starts each, with the status round trip measured in every
start, printed as a table with the verdict (kept when PSS drops by at least 5% while neither first
paint nor the status round trip rises by more than 10%).

With --tray, only the cold starts beside the minimal window and the tray's figures.

Usage: measure_program.py ROOT BUILD_DIR SERVICE_PORT [STARTS] [--knobs[=NAME,...] | --tray]
"""
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "desktop"))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e", "program"))
sys.path.insert(0, os.path.join(ROOT, "bench", "desktop"))
from corvane_probe import Corvane  # noqa: E402
from measure_desktop import PAINTED, children_of, tree_pss_kib  # noqa: E402
from expected_document import connect_params  # noqa: E402
from page import Page  # noqa: E402
from standin_service import StandinService  # noqa: E402
from corvane_service import CorvaneService  # noqa: E402

DASHBOARD = ".main-action:not([disabled])"
SETTLE_S = 3  # after the dashboard shows, before PSS is read: start-up garbage settles

# Each knob is what the program's environment gets: WebKit's own switches for its processes (they
# inherit the program's environment), or the test build's switch for the memory-pressure budget
# (src/platform/linux/engine_memory.cpp).
KNOBS = {
    "system-malloc": {"Malloc": "1"},  # bmalloc/libpas step aside for the C library's malloc
    "no-jit": {"JSC_useJIT": "0"},  # JavaScriptCore interprets only
    "memory-pressure": {"CORVANE_TEST_MEMORY_PRESSURE": "1"},
    # Not a memory knob by name: WebKit's DMA-BUF renderer (how frames pass from the web process
    # to the UI process) off; tried because it has the UI process set up GL for those buffers.
    "no-dmabuf-renderer": {"WEBKIT_DISABLE_DMABUF_RENDERER": "1"},
}
PSS_GAIN = 0.05
SLOWER_AT_MOST = 0.10

STATUS_ROUNDS = """
const frames = []; let counting = true;
const frame = (t) => { frames.push(t); if (counting) requestAnimationFrame(frame); };
requestAnimationFrame(frame);
const took = [];
for (let i = 0; i < 1000; i++) {
  const t = performance.now();
  await window.corvane.invoke('vpn_status', {});
  took.push(performance.now() - t);
}
counting = false;
took.sort((a, b) => a - b);
let gap = 0;
for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
const tick = Math.min(...took.filter((t) => t > 0));
return { median: took[499], p99: took[989], max: took[999], frames: frames.length,
         mean: took.reduce((a, b) => a + b, 0) / 1000, maxGap: gap, tick };
"""

DIRECT_CONNECT = """
const t = performance.now();
await window.corvane.invoke('vpn_connect', { params: args[0] });
const took = performance.now() - t;
await window.corvane.invoke('vpn_disconnect', {});
return took;
"""

# Presses Connect with a tunnel that carries nothing and watches every change of the page until
# the connection procedure gives up (each transport waits out the traffic limit).
# Without the kill switch the page says "Connection failed"; with it (the default) the blocked look.
BLACK_HOLE_ONCE = """
const label = document.querySelector('.status-label');
let protectedSeen = false;
const watch = new MutationObserver(() => { if (label.textContent === 'Protected') protectedSeen = true; });
watch.observe(document.body, { subtree: true, childList: true, characterData: true });
const t = performance.now();
document.querySelector('.main-action').click();
const failed = () => document.body.textContent.includes('Connection failed') ||
  label.textContent === 'Blocked — no internet';
while (!failed() && performance.now() - t < 150000) await new Promise((r) => setTimeout(r, 100));
watch.disconnect();
return { protectedSeen, failed: failed(), took: performance.now() - t,
         status: await window.corvane.invoke('vpn_status', {}) };
"""

CONNECT_ONCE = """
const label = document.querySelector('.status-label');
const seen = new Promise((resolve) => {
  const watch = new MutationObserver(() => {
    if (label.textContent === 'Protected') { watch.disconnect(); resolve(performance.now()); }
  });
  watch.observe(document.body, { subtree: true, childList: true, characterData: true });
});
const t = performance.now();
document.querySelector('.main-action').click();
return (await seen) - t;
"""


class Probe:
    """The page as tests/e2e/program/page.py reads it, through the test build's stdin probe:
    no driver between the program and the clock."""

    def __init__(self, app):
        self.app = app
        self.pid = app.proc.pid

    def script(self, body, *args):
        return self.app.run(f"const args = {json.dumps(list(args))}; {body}")

    def click(self, selector):
        self.script("document.querySelector(args[0]).click(); return true;", selector)


def ms(value):
    return f"{value:.2f} ms" if value < 10 else f"{value:.0f} ms"


def sign_in(binary, env, token, account):
    """Leaves a stored session in the data folder, so every later start opens the dashboard."""
    app = Corvane(binary, env)
    try:
        app.wait_loaded()
        app.run(f'window.corvane.store.set("vpn_token", "{token}");'
                          f'window.corvane.store.set("vpn_account", "{account}"); return true;')
        app.run('return await window.corvane.invoke("vpn_status");')  # the writes went first
        app.stop(signal.SIGTERM)
    finally:
        app.kill()


def sample(binary, env, args=(), status=False):
    """One fresh start: first paint, then PSS of the tree with the dashboard shown (and the
    status round trip when asked)."""
    app = Corvane(binary, env, args)
    try:
        app.wait_loaded()
        app.run(PAINTED)
        paint = (time.monotonic() - app.started) * 1000
        wait_dashboard(Page(Probe(app)))
        time.sleep(SETTLE_S)
        pss, _ = tree_pss_kib(app.proc.pid)
        taken = {"paint": paint, "pss": pss, "anon": tree_anon_kib(app.proc.pid),
                 "parts": process_breakdown(app.proc.pid)}
        if status:
            taken["status"] = app.run(STATUS_ROUNDS, timeout=120)
        app.stop(signal.SIGTERM)
        return taken
    finally:
        app.kill()


class Floor:
    """The minimal WebKitGTK window with the same built interface and the test bridge."""

    def __init__(self, build, token, home):
        self.binary = os.path.join(build, "bench", "minimal_webkit")
        with open(os.path.join(ROOT, "bench", "program", "test_bridge.js")) as source:
            bridge = f"({source.read()})({json.dumps(token)});"
        self.bridge = os.path.join(home, "test-bridge.js")
        with open(self.bridge, "w") as script:
            script.write(bridge)
        self.dist = os.path.join(ROOT, "ui", "dist")

    def sample(self, env):
        return sample(self.binary, env, (self.dist, self.bridge))


RELEASE_AFTER_MS = 8000  # the test build's delay here: room to weigh the hidden window first


def page_state(app, wanted, timeout=60):
    deadline = time.monotonic() + timeout
    while app.page() != wanted:
        if time.monotonic() > deadline:
            raise TimeoutError(f"the page never became {wanted}")
        time.sleep(0.1)


def process_pss_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        return sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))


def engine_libraries(pid):
    """The web engine's and the GL driver's libraries mapped into process `pid`: none in corvane,
    whose window and page live in corvane-window and which keeps GDK off GL."""
    wanted = ("libwebkit2gtk", "libjavascriptcore", "libLLVM", "swrast_dri", "libGLX_mesa")
    with open(f"/proc/{pid}/maps") as maps:
        return sorted({line.split()[-1].rsplit("/", 1)[-1] for line in maps
                       if any(name in line for name in wanted)})


def process_anon_kib(pid):
    with open(f"/proc/{pid}/smaps_rollup") as rollup:
        return sum(int(line.split()[1]) for line in rollup if line.startswith("Pss_Anon:"))


def tray_sample(binary, env):
    """One start: cold first paint with the dashboard; hidden from the tray, the tree's PSS with
    the page kept and once given back; shown again from the tray, the time to its first paint."""
    app = Corvane(binary, {**env, "CORVANE_TEST_RELEASE_PAGE_AFTER_MS": str(RELEASE_AFTER_MS)})
    try:
        app.wait_loaded()
        app.run(PAINTED)
        paint = (time.monotonic() - app.started) * 1000
        wait_dashboard(Page(Probe(app)))
        app.tray("click")  # hides the shown window
        time.sleep(SETTLE_S)
        kept, _ = tree_pss_kib(app.proc.pid)
        page_state(app, "released")
        time.sleep(SETTLE_S)
        released, names = tree_pss_kib(app.proc.pid)
        alone = process_pss_kib(app.proc.pid)
        engine = engine_libraries(app.proc.pid)
        alone_anon = process_anon_kib(app.proc.pid)
        shown_at = time.monotonic()
        app.tray("click")
        app.wait_loaded()
        app.run(PAINTED)
        reshow = (time.monotonic() - shown_at) * 1000
        app.stop(signal.SIGTERM)
        return {"paint": paint, "kept": kept, "released": released, "alone": alone,
                "names": names, "reshow": reshow, "engine": engine,
                "alone_anon": alone_anon}
    finally:
        app.kill()


def print_tray(samples, floor_paint, floor_pss):
    kept, released = median(samples, "kept"), median(samples, "released")
    alone, reshow, paint = median(samples, "alone"), median(samples, "reshow"), median(samples, "paint")
    print(f"in the tray, window hidden (median of {len(samples)}): page kept {kept / 1024:.1f} MiB; "
          f"page given back {released / 1024:.1f} MiB (goal <= 35 MiB; processes: "
          f"{', '.join(samples[-1]['names'])}), the program alone {alone / 1024:.1f} MiB "
          f"({median(samples, 'alone_anon') / 1024:.1f} anonymous); ratio to "
          f"the minimal WebKit window shown {released / floor_pss:.2f} (page kept "
          f"{kept / floor_pss:.2f})", flush=True)
    mapped = sorted({name for s in samples for name in s["engine"]})
    print("web engine and GL libraries mapped in corvane with the page given back: "
          f"{', '.join(mapped) if mapped else 'none'}", flush=True)
    print(f"shown again from the tray to first paint: median {reshow:.0f} ms, min "
          f"{min(s['reshow'] for s in samples):.0f}, max {max(s['reshow'] for s in samples):.0f}; "
          f"cold start to first paint in the same starts {paint:.0f} ms: ratio "
          f"{reshow / paint:.2f} (goal <= 1.2); to the minimal window's cold start "
          f"{reshow / floor_paint:.2f}", flush=True)


def median(samples, key):
    return statistics.median(s[key] for s in samples)


def wait_dashboard(page, timeout=30):
    deadline = time.monotonic() + timeout
    while not page.present(DASHBOARD):
        if time.monotonic() > deadline:
            raise TimeoutError("the dashboard did not show")
        time.sleep(0.05)


def chromium_pss(dist, token):
    """PSS of chromium's process tree with the same dashboard shown."""
    profile = tempfile.mkdtemp(prefix="corvane-chromium-")
    runner = subprocess.Popen(
        [os.path.join(ROOT, "node_modules/.bin/tsx"), "bench/program/chromium-app.ts", dist, profile,
         token], cwd=ROOT, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        if runner.stdout.readline().strip() != "ready":
            raise RuntimeError("chromium did not show the dashboard")
        time.sleep(3)  # the same settling time as the program gets
        root = chromium_root(profile)
        return tree_pss_kib(root)
    finally:
        runner.stdin.close()
        runner.wait(timeout=30)
        shutil.rmtree(profile, ignore_errors=True)


def chromium_root(profile):
    """The browser process: the one started with our profile whose parent was not."""
    def started_with_profile(pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                return f"--user-data-dir={profile}".encode() in cmdline.read()
        except OSError:
            return False
    parents = {child: parent for parent, kids in children_of().items() for child in kids}
    roots = [pid for pid in parents if started_with_profile(pid) and not started_with_profile(parents[pid])]
    if len(roots) != 1:
        raise RuntimeError(f"expected one chromium browser process, found {roots}")
    return roots[0]


def connect_rounds(page, rounds):
    overheads = []
    for _ in range(rounds):
        overheads.append(page.program.app.run(CONNECT_ONCE, timeout=30))
        page.click(".main-action")
        deadline = time.monotonic() + 15
        while page.text(".status-label") != "Unprotected" and time.monotonic() < deadline:
            time.sleep(0.05)
    return overheads


def print_connect(took, back_end):
    print(f"connect (Connect to \"Protected\", on sing-box's start-up line and traffic through the "
          f"tunnel): median {statistics.median(took):.0f} ms, min {min(took):.0f}, max "
          f"{max(took):.0f} over {len(took)} connects (goal < 400 ms median); vpn_connect called "
          f"straight from the page takes {statistics.median(back_end):.0f} ms (median), the rest "
          f"is the service request and the page", flush=True)


def black_hole(binary, env):
    """One start whose tunnel program starts but carries nothing: never "Protected". The tunnel
    program is the service's child, so a service of its own is told to play the black hole."""
    shared_socket = os.environ.get("CORVANE_SERVICE_SOCKET")
    service = CorvaneService(os.path.dirname(binary), {"CORVANE_STANDIN_BLACKHOLE": "1"})
    app = Corvane(binary, {**env, "CORVANE_SERVICE_SOCKET": service.socket})
    try:
        app.wait_loaded()
        wait_dashboard(Page(Probe(app)))
        seen = app.run(BLACK_HOLE_ONCE, timeout=180)
        verdict = "never shown" if not seen["protectedSeen"] else "SHOWN"
        print(f"black-holed tunnel: \"Protected\" {verdict}; failed (\"Connection failed\" or blocked) after "
              f"{seen['took'] / 1000:.1f} s (all four transports, each waiting out the traffic "
              f"limit); back end then says {seen['status'].get('state')}", flush=True)
        app.stop(signal.SIGTERM)
    finally:
        app.kill()
        service.close()
        if shared_socket is not None:
            os.environ["CORVANE_SERVICE_SOCKET"] = shared_socket


def tree_anon_kib(root):
    """The tree's anonymous PSS (heaps, JIT code, caches): what the knobs can change. Unlike the
    file-backed rest (WebKit's, GTK's and Mesa's libraries) it does not shrink when other programs
    on the machine map the same libraries."""
    tree, todo, total = children_of(), [root], 0
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                total += sum(int(line.split()[1]) for line in rollup if line.startswith("Pss_Anon:"))
        except OSError:
            continue
    return total


def process_breakdown(root):
    """PSS in MiB of each process of the tree, by name."""
    tree, todo, parts = children_of(), [root], []
    while todo:
        pid = todo.pop()
        todo.extend(tree.get(pid, []))
        try:
            with open(f"/proc/{pid}/comm") as comm, open(f"/proc/{pid}/smaps_rollup") as rollup:
                name = comm.read().strip()
                pss = sum(int(line.split()[1]) for line in rollup if line.startswith("Pss:"))
            parts.append(f"{name} {pss / 1024:.1f}")
        except OSError:
            continue
    return ", ".join(parts)


def reality_params(service, token):
    node = service.call("GET", "/api/v1/nodes")[0]
    link = service.call("POST", "/api/v1/config/generate",
                        {"node_id": node["id"], "protocol": "vless", "transport": "reality"},
                        token=token)["config"]
    return connect_params(link, node)


def measure(binary, env, service, token, starts, floor, tray_only=False):
    ours, floors, trays = [], [], []
    for _ in range(starts):
        ours.append(sample(binary, env))
        floors.append(floor.sample(env))
        trays.append(tray_sample(binary, env))
    paint, floor_paint = median(ours, "paint"), median(floors, "paint")
    pss, floor_pss = median(ours, "pss"), median(floors, "pss")
    print(f"cold start to first paint (signed in): median {paint:.0f} ms, min "
          f"{min(s['paint'] for s in ours):.0f}, max {max(s['paint'] for s in ours):.0f} over "
          f"{starts} starts; minimal WebKit window {floor_paint:.0f} ms; ratio "
          f"{paint / floor_paint:.2f}", flush=True)
    anon, floor_anon = median(ours, "anon"), median(floors, "anon")
    print(f"PSS with the dashboard shown (median of {starts}): corvane {pss / 1024:.1f} MiB, "
          f"{anon / 1024:.1f} of it anonymous ({ours[-1]['parts']}); minimal WebKit window "
          f"{floor_pss / 1024:.1f} MiB, {floor_anon / 1024:.1f} anonymous ({floors[-1]['parts']}); "
          f"ratio {pss / floor_pss:.2f} (anonymous {anon / floor_anon:.2f})", flush=True)
    print_tray(trays, floor_paint, floor_pss)
    if tray_only:
        return
    dist = os.path.join(ROOT, "ui", "dist")
    chromium, chromium_names = chromium_pss(dist, token)
    print(f"PSS beside chromium --app {chromium / 1024:.1f} MiB ({len(chromium_names)} "
          f"processes): ratio {pss / chromium:.2f} (goal <= 0.50)", flush=True)
    app = Corvane(binary, env)
    try:
        app.wait_loaded()
        page = Page(Probe(app))
        wait_dashboard(page)
        s = app.run(STATUS_ROUNDS, timeout=120)
        print(f"vpn_status round trip over 1000 calls: mean {ms(s['mean'])}, median "
              f"{ms(s['median'])}, p99 {ms(s['p99'])}, max {ms(s['max'])} (goal p99 < 2 ms; the "
              f"page's clock ticks by {ms(s['tick'])}); {s['frames']} frames painted meanwhile, "
              f"longest gap between frames {s['maxGap']:.0f} ms", flush=True)
        overheads = connect_rounds(page, 5)
        params = reality_params(service, token)
        back_end = [page.program.script(DIRECT_CONNECT, params) for _ in range(5)]
        print_connect(overheads, back_end)
        app.stop(signal.SIGTERM)
    finally:
        app.kill()
    black_hole(binary, env)


def change(value, base):
    return f"{(value - base) / base * 100:+.1f}%"


def measure_knobs(binary, env, starts, floor, names):
    """Every knob against the plain program, started in turns so that the machine's load falls
    on all of them alike; medians over the starts."""
    variants = [("none (as shipped)", {})] + [
        (name, {k: v for part in name.split("+") for k, v in KNOBS[part].items()}) for name in names]
    taken = {label: [] for label, _ in variants}
    floors = []
    for round_ in range(starts):
        turn = variants[round_ % len(variants):] + variants[:round_ % len(variants)]
        for label, extra in turn:
            taken[label].append(sample(binary, {**env, **extra}, status=True))
        floors.append(floor.sample(env))
        print(f"round {round_ + 1} of {starts} done", file=sys.stderr, flush=True)
    base = taken[variants[0][0]]
    base_pss, base_paint = median(base, "pss"), median(base, "paint")
    base_status = statistics.median(s["status"]["mean"] for s in base)
    print(f"\nEngine knobs, {starts} starts each (medians; load average "
          f"{os.getloadavg()[0]:.1f} at the end):\n")
    print("| knob | PSS | change | of it anonymous | first paint | change | vpn_status mean (p99) "
          "| change | verdict |")
    print("|---|---|---|---|---|---|---|---|---|")
    for label, _ in variants:
        runs = taken[label]
        pss, paint = median(runs, "pss"), median(runs, "paint")
        status = statistics.median(s["status"]["mean"] for s in runs)
        p99 = statistics.median(s["status"]["p99"] for s in runs)
        if label == variants[0][0]:
            verdict = "baseline"
        else:
            lower = (base_pss - pss) / base_pss >= PSS_GAIN
            slower = paint > base_paint * (1 + SLOWER_AT_MOST) or status > base_status * (
                1 + SLOWER_AT_MOST)
            verdict = "keep" if lower and not slower else (
                "drop: slower" if lower else "drop: saves < 5%")
            if "+" in label:  # a combination is read against the bar, not kept as one knob
                verdict = "together: " + ("meets the bar" if verdict == "keep" else verdict[6:])
        print(f"| {label} | {pss / 1024:.1f} MiB | {change(pss, base_pss)} | "
              f"{median(runs, 'anon') / 1024:.1f} MiB | {paint:.0f} ms | "
              f"{change(paint, base_paint)} | {status:.2f} ms ({p99:.1f}) | "
              f"{change(status, base_status)} | {verdict} |")
    floor_pss, floor_paint = median(floors, "pss"), median(floors, "paint")
    print(f"| minimal WebKit window (floor) | {floor_pss / 1024:.1f} MiB | "
          f"{change(floor_pss, base_pss)} | {median(floors, 'anon') / 1024:.1f} MiB | "
          f"{floor_paint:.0f} ms | "
          f"{change(floor_paint, base_paint)} | - | - | - |")
    print(f"\nPSS by process, last start: as shipped {base[-1]['parts']}; "
          + "; ".join(f"{label} {taken[label][-1]['parts']}" for label, _ in variants[1:])
          + f"; floor {floors[-1]['parts']}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    tray_only = "--tray" in sys.argv[1:]
    knobs = None
    for option in sys.argv[1:]:
        if option == "--knobs":
            knobs = [*KNOBS, "+".join(KNOBS)]
        elif option.startswith("--knobs="):
            knobs = option[len("--knobs="):].split(",")
            unknown = [part for name in knobs for part in name.split("+") if part not in KNOBS]
            if unknown:
                sys.exit(f"unknown knob {unknown[0]}; known: {', '.join(KNOBS)}")
    root, build, port = args[0:3]
    starts = int(args[3]) if len(args) > 3 else 5
    home = tempfile.mkdtemp(prefix="corvane-bench-")
    service = StandinService(root, int(port), os.path.join(home, "service.pem"))
    try:
        created = service.call("POST", "/__control/accounts", {})
        env = {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": service.cert_path}
        binary = os.path.join(build, "corvane")
        sign_in(binary, env, created["token"], created["account_number"])
        floor = Floor(build, created["token"], home)
        if knobs is None:
            measure(binary, env, service, created["token"], starts, floor, tray_only)
        else:
            measure_knobs(binary, env, starts, floor, knobs)
    finally:
        service.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
