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
return { median: took[499], p99: took[989], max: took[999], frames: frames.length,
         seconds: took.reduce((a, b) => a + b, 0) / 1000, maxGap: gap };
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
        overheads.append(page.app.run(CONNECT_ONCE, timeout=30) - START_DELAY_MS)
        page.click(".main-action")
        deadline = time.monotonic() + 15
        while page.text(".status-label") != "Unprotected" and time.monotonic() < deadline:
            time.sleep(0.05)
    return overheads


def measure(binary, env, dist, token, starts):
    times = cold_starts(binary, env, starts)
    print(f"cold start to first paint (signed in): median {statistics.median(times):.0f} ms, "
          f"min {min(times):.0f}, max {max(times):.0f} over {starts} starts", flush=True)
    app = Corvane(binary, env)
    try:
        app.wait_loaded()
        page = Page(app)
        wait_dashboard(page)
        time.sleep(3)  # let start-up garbage settle
        pss, names = tree_pss_kib(app.proc.pid)
        chromium, chromium_names = chromium_pss(dist, token)
        print(f"PSS with the dashboard shown: corvane {pss / 1024:.1f} MiB ({len(names)} processes: "
              f"{', '.join(sorted(names))}); chromium --app {chromium / 1024:.1f} MiB "
              f"({len(chromium_names)} processes); ratio {pss / chromium:.2f} (goal <= 0.50)", flush=True)
        s = app.run(STATUS_ROUNDS, timeout=120)
        print(f"vpn_status round trip over 1000 calls: median {ms(s['median'])}, p99 {ms(s['p99'])}, "
              f"max {ms(s['max'])} (goal p99 < 2 ms); {s['frames']} frames painted in "
              f"{s['seconds']:.2f} s, longest gap between frames {s['maxGap']:.0f} ms", flush=True)
        overheads = connect_rounds(page, 5)
        print(f"connect overhead (Connect to the connected look, less the 2 s start delay): median "
              f"{statistics.median(overheads):.0f} ms, min {min(overheads):.0f}, max "
              f"{max(overheads):.0f} over 5 connects (goal < 100 ms)", flush=True)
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
        measure(binary, env, os.path.join(root, "ui", "dist"), created["token"], starts)
    finally:
        service.stop()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
