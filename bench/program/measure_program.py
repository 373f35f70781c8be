"""Whole-program measurements of the optimised test build under Xvfb (DISPLAY set), against the
stand-in service on loopback and the stand-in tunnel program beside the binary:
- cold start to first paint of the page, signed in (the dashboard is the first view);
- PSS of the whole process tree with the dashboard shown, beside the same built interface in
  Debian's chromium in app mode, measured the same way in the same run;
- round trip of vpn_status from the page through the bridge (1,000 calls, one after another),
  with the page's frames counted meanwhile to see that the window stays responsive;
- connect overhead: from pressing Connect to the connected look, less the 2 s start delay.

Usage: measure_program.py ROOT BUILD_DIR SERVICE_PORT [STARTS]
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

START_DELAY_MS = 2000
DASHBOARD = ".main-action:not([disabled])"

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


def cold_starts(binary, env, starts):
    times = []
    for _ in range(starts):
        app = Corvane(binary, env)
        try:
            app.wait_loaded()
            app.run(PAINTED)
            times.append((time.monotonic() - app.started) * 1000)
            app.stop(signal.SIGTERM)
        finally:
            app.kill()
    return times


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
        overheads.append(page.program.app.run(CONNECT_ONCE, timeout=30) - START_DELAY_MS)
        page.click(".main-action")
        deadline = time.monotonic() + 15
        while page.text(".status-label") != "Unprotected" and time.monotonic() < deadline:
            time.sleep(0.05)
    return overheads


def print_connect(overheads, back_end):
    print(f"connect overhead (Connect to the connected look, less the 2 s start delay): median "
          f"{statistics.median(overheads):.0f} ms, min {min(overheads):.0f}, max "
          f"{max(overheads):.0f} over {len(overheads)} connects (goal < 100 ms); vpn_connect "
          f"called straight from the page takes {statistics.median(back_end):.0f} ms beyond the "
          f"delay (median), the rest is the service request and the page", flush=True)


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


def measure(binary, env, service, token, starts):
    times = cold_starts(binary, env, starts)
    print(f"cold start to first paint (signed in): median {statistics.median(times):.0f} ms, "
          f"min {min(times):.0f}, max {max(times):.0f} over {starts} starts", flush=True)
    app = Corvane(binary, env)
    try:
        app.wait_loaded()
        page = Page(Probe(app))
        wait_dashboard(page)
        time.sleep(3)  # let start-up garbage settle
        pss, names = tree_pss_kib(app.proc.pid)
        dist = os.path.join(ROOT, "ui", "dist")
        chromium, chromium_names = chromium_pss(dist, token)
        print(f"PSS with the dashboard shown: corvane {pss / 1024:.1f} MiB "
              f"({process_breakdown(app.proc.pid)}); chromium --app {chromium / 1024:.1f} MiB "
              f"({len(chromium_names)} processes); ratio {pss / chromium:.2f} (goal <= 0.50)", flush=True)
        s = app.run(STATUS_ROUNDS, timeout=120)
        print(f"vpn_status round trip over 1000 calls: mean {ms(s['mean'])}, median "
              f"{ms(s['median'])}, p99 {ms(s['p99'])}, max {ms(s['max'])} (goal p99 < 2 ms; the "
              f"page's clock ticks by {ms(s['tick'])}); {s['frames']} frames painted meanwhile, "
              f"longest gap between frames {s['maxGap']:.0f} ms", flush=True)
        overheads = connect_rounds(page, 5)
        params = reality_params(service, token)
        back_end = [page.program.script(DIRECT_CONNECT, params) - START_DELAY_MS for _ in range(5)]
        print_connect(overheads, back_end)
        app.stop(signal.SIGTERM)
    finally:
        app.kill()


def main():
    root, build, port = sys.argv[1:4]
    starts = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    home = tempfile.mkdtemp(prefix="corvane-bench-")
    service = StandinService(root, int(port), os.path.join(home, "service.pem"))
    try:
        created = service.call("POST", "/__control/accounts", {})
        env = {"XDG_CONFIG_HOME": home, "CORVANE_TEST_TRUST_CERT": service.cert_path}
        binary = os.path.join(build, "corvane")
        sign_in(binary, env, created["token"], created["account_number"])
        measure(binary, env, service, created["token"], starts)
    finally:
        service.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
