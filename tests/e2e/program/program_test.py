"""The whole program end to end: account, connect, a lost tunnel, disconnect, a tunnel that
will not start, hiding, and the ways the program ends. Runs the test build under Xvfb, driven
through WebKitWebDriver, against the stand-in service (HTTPS on 127.0.0.1) and the stand-in
tunnel program beside the binary.

Usage: program_test.py ROOT BUILD_DIR ARTIFACT_DIR SERVICE_PORT  (DISPLAY set; the port is the
one the build's service base URL names)
Prints one line per check and a closing "N passed, N failed" line; exit status 1 on any failure.
"""
import difflib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from corvane_service import CorvaneService  # noqa: E402
from expected_document import connect_params, document_for, without_control  # noqa: E402
from page import Page  # noqa: E402
from screen import Shots, main_window  # noqa: E402
from standin_service import StandinService, wait_for  # noqa: E402
from webdriver import Program  # noqa: E402
import tunnels  # noqa: E402

# The stand-in takes this long to say it started (CORVANE_STANDIN_READY_AFTER_MS, set in main), so
# the connecting look lasts long enough to be seen; the real program takes what it takes.
START_DELAY = 2.0
# The kill switch is on by default; the stage runs in a network namespace of its own, so its
# block (corvane-guard, as root) closes only that namespace.
BLOCKED = ". Traffic is blocked by the kill switch"
results = []


def check(name, ok, detail=""):
    results.append(bool(ok))
    print(f"{'PASS' if ok else 'FAIL'}: {name}" + ("" if ok else f" -- {detail}"), flush=True)


class Run:
    """One program under test and everything around it."""

    def __init__(self, build, artifacts, service, home, tunnel_service):
        self.binary = os.path.join(build, "corvane")
        self.standin = os.path.join(build, "sing-box")
        self.corvane_cmd = os.path.join(build, "tools", "bin", "corvane-cmd")
        self.send_close = os.path.join(build, "send_close_request")
        self.guard = os.path.join(build, "corvane-guard")
        self.service = service
        self.home = home
        self.data = os.path.join(home, "Corvane")
        # The tunnel belongs to corvane-service: its document lives in the service's state folder.
        self.tunnel_service = tunnel_service
        self.document = tunnel_service.document
        self.shots = Shots(artifacts)
        self.program = None
        self.page = None

    def start(self, extra_env=None):
        self.end_program()
        self.program = Program(self.binary, {"XDG_CONFIG_HOME": self.home, **(extra_env or {})})
        self.page = Page(self.program)
        return self.page

    def tunnels(self):
        return tunnels.running(self.standin)

    def connect(self):
        """Presses Connect; returns True once the connected look shows."""
        self.page.click(".main-action")
        return self.page.wait_text(".status-label", "Protected", START_DELAY * 4 + 10) is not None

    def end_program(self):
        if self.program:
            self.program.end()
            self.program = None

    def end(self):
        self.end_program()
        tunnels.kill_all(self.standin, signal.SIGKILL)


def check_account(run):
    page = run.start()
    page.wait_present("button.btn-outline", 30)
    run.shots.take("login", run.page)
    page.click("button.btn-outline")
    shown = page.wait_present(".main-action:not([disabled])", 20)
    check("1: a new account is created and the dashboard shows",
          shown and page.text(".status-label") == "Unprotected", page.text(".status-label"))
    run.shots.take("dashboard", run.page)
    token, account = page.stored("vpn_token"), page.stored("vpn_account")
    check("1: the page holds a token and an account number", bool(token) and bool(account),
          (bool(token), bool(account)))
    store = os.path.join(run.data, "store.json")
    persisted = os.path.exists(store) and "vpn_token" in open(store, encoding="utf-8").read()
    check("1: the token is persisted in the store", persisted, os.listdir(run.data))
    leaks = secrets_in_clear(run.data, [token or "", account or ""])
    check("1: neither the token nor the account number is anywhere in the clear in the data folder",
          token and account and not leaks, leaks)
    return token


def secrets_in_clear(folder, secrets):
    found = []
    for parent, _, files in os.walk(folder):
        for name in files:
            with open(os.path.join(parent, name), "rb") as f:
                content = f.read()
            found += [f"{name} holds {s[:4]}…" for s in secrets if s and s.encode() in content]
    return found


def expected_reality_document(run, token):
    node = run.service.call("GET", "/api/v1/nodes")[0]
    generated = run.service.call("POST", "/api/v1/config/generate",
                                 {"node_id": node["id"], "protocol": "vless", "transport": "reality"},
                                 token=token)
    return document_for(run.corvane_cmd, connect_params(generated["config"], node)), node


def block_state(run):
    """"applied" or "lifted" as corvane-guard reports the kill switch's table, else its error."""
    done = subprocess.run([run.guard, "status"], capture_output=True, text=True, timeout=10)
    return done.stdout.strip() if done.returncode == 0 else done.stderr.strip()


def check_connect(run, token):
    page = run.page
    expected, node = expected_reality_document(run, token)
    page.click(".main-action")
    first = page.first_text(".status-label", ("Trying Reality...", "Protected"), START_DELAY + 30)
    check("2: the progress text shows while the tunnel starts, before Protected",
          first == "Trying Reality...", (first, page.text(".status-label")))
    run.shots.take("connecting", run.page)
    protected = page.wait_text(".status-label", "Protected", START_DELAY + 10) is not None
    check("2: the status line reads Protected", protected, page.text(".status-label"))
    run.shots.take("connected", run.page)
    running = run.tunnels()
    argv = next(iter(running.values()), [])
    check("2: one tunnel program runs on the document's path",
          len(running) == 1 and argv[1:] == ["run", "-c", run.document], running)
    given = open(run.document, encoding="utf-8").read() if os.path.exists(run.document) else ""
    given, expected = without_control(given), without_control(expected)
    check("2: the document equals the one made for the service's Reality link", given == expected,
          "".join(difflib.unified_diff(expected.splitlines(True), given.splitlines(True)))[:2000])
    # The stand-in plays CORVANE_STANDIN_VERSION (1.10.7 unless set): from 1.11 on the document
    # hijacks DNS by a rule action instead of a dns outbound.
    release = os.environ.get("CORVANE_STANDIN_VERSION", "1.10.7")
    from_1_11 = tuple(int(part) for part in release.split(".")[:2]) >= (1, 11)
    check(f"2: the document is written in the forms sing-box {release} reads",
          given and ('"hijack-dns"' in given) == from_1_11 and ('"dns-out"' in given) != from_1_11,
          given[:400])
    status = page.invoke("vpn_status")
    check("2: vpn_status answers connected to the first node",
          status.get("state") == "connected" and status.get("server") == node["name"], status)
    check("2: the kill switch's block is in place", block_state(run) == "applied", block_state(run))


def check_lost(run):
    """A lost tunnel is brought back while the block holds; in this namespace no route leads out,
    so the tunnel waits for a network, and the dashboard's Disconnect is the way out."""
    page = run.page
    for pid in run.tunnels():
        os.kill(pid, signal.SIGKILL)
    # The status line goes from Protected straight to the tunnel being brought back; the time
    # that takes is bench/reconnect's to measure. 30 s only stops a hung program.
    after = page.first_text(".status-label", ("Waiting for network", "Reconnecting...",
                                              "Unprotected", "Blocked — no internet"), 30)
    check("3: after the tunnel program's end the dashboard says the tunnel is being brought back",
          after in ("Waiting for network", "Reconnecting..."), (after, page.text(".status-label")))
    run.shots.take("connection-lost", run.page)
    status = page.invoke("vpn_status")
    check("3: the dashboard offers Disconnect and vpn_status says reconnecting",
          page.text(".main-action") == "Disconnect" and not page.present(".speed-row")
          and status.get("state") == "reconnecting", (page.text(".status-label"), status))
    check("3: the block holds after the tunnel program died", block_state(run) == "applied",
          block_state(run))
    page.click(".main-action")
    check("3: Disconnect ends the attempts and lifts the block",
          page.wait_text(".status-label", "Unprotected", 15) is not None
          and wait_for(lambda: block_state(run) == "lifted", 5), block_state(run))


def check_disconnect(run):
    page = run.page
    connected = run.connect()
    pids = list(run.tunnels())
    check("4: connecting again works", connected and len(pids) == 1, pids)
    page.click(".main-action")
    shown = page.wait_text(".status-label", "Unprotected", 15) is not None
    gone = wait_for(lambda: not run.tunnels(), 5)
    check("4: after Disconnect the tunnel program has ended and the document is gone",
          shown and gone and not os.path.exists(run.document),
          (page.text(".status-label"), run.tunnels(), os.path.exists(run.document)))
    run.shots.take("disconnected", run.page)
    check("4: Disconnect lifts the block", block_state(run) == "lifted", block_state(run))


def check_hide_and_sigterm(run):
    window = wait_for(lambda: main_window(run.program.pid), 10)
    if not window:
        check("6: the program's window is found", False, "no window")
        return
    subprocess.run([run.send_close, window[0]], check=True, timeout=10)
    hidden = wait_for(lambda: main_window(run.program.pid) == (window[0], False), 10)
    run.shots.take("hidden", run.page)
    check("6: a close request hides the window and the process stays",
          hidden and run.program.alive(), (main_window(run.program.pid), run.program.alive()))
    connected = run.connect()
    tunnel = list(run.tunnels())
    code = run.program.stop(signal.SIGTERM)
    check("6: SIGTERM while connected ends the program with exit code 0",
          connected and len(tunnel) == 1 and code == 0, (connected, tunnel, code))
    check("6: ... and stops the tunnel", not run.tunnels() and not os.path.exists(run.document),
          (run.tunnels(), os.path.exists(run.document)))
    check("6: ... and lifts the block", block_state(run) == "lifted", block_state(run))


def check_failing_tunnel(run):
    # The tunnel program is the service's child: the service passes the stand-in its part.
    run.tunnel_service.restart({"CORVANE_STANDIN_EXIT_AFTER_MS": "0", "CORVANE_STANDIN_EXIT_STATUS": "1"})
    page = run.start()
    page.wait_present(".main-action:not([disabled])", 30)
    run.service.reset()
    page.click(".main-action")
    failed = page.wait_text(".status-label", "Blocked — no internet", 4 * START_DELAY + 20)
    run.shots.take("connection-failed", run.page)
    asked = [json.loads(r["body"]) for r in run.service.requests()
             if r["url"] == "/api/v1/config/generate"]
    tried = [(a.get("protocol"), a.get("transport")) for a in asked]
    check("5: all four transports are asked for, in order",
          tried == [("vless", "reality"), ("vless", "ws"), ("vless", "grpc"), ("wireguard", "udp")],
          tried)
    check("5: \"Blocked — no internet\" shows and no tunnel program is left",
          failed is not None and not run.tunnels(), (page.text(".status-label"), run.tunnels()))
    check("5: vpn_status does not say connected", page.invoke("vpn_status").get("state") != "connected")
    check("5: the block holds after the failed connect", block_state(run) == "applied",
          block_state(run))
    code = run.program.stop(signal.SIGINT)
    check("6: SIGINT ends the program like SIGTERM, with exit code 0", code == 0, code)
    check("6: ... and its quit's disconnect lifts the block", block_state(run) == "lifted",
          block_state(run))
    run.tunnel_service.restart()


def check_sigkill(run):
    page = run.start()
    page.wait_present(".main-action:not([disabled])", 30)
    connected = run.connect()
    tunnel = list(run.tunnels())
    run.program.stop(signal.SIGKILL)
    time.sleep(1.0)
    check("6: SIGKILL of the window while connected leaves the service's tunnel running",
          connected and len(tunnel) == 1 and list(run.tunnels()) == tunnel, (connected, tunnel, run.tunnels()))
    page = run.start()
    check("6: a new window finds the tunnel up", page.wait_text(".status-label", "Protected", 30) is not None,
          page.text(".status-label"))

    run.tunnel_service.stop(signal.SIGKILL)
    # Nobody but the service's own arrangements can end the tunnel now; 30 s only stops a hung run.
    gone = wait_for(lambda: not run.tunnels(), 30)
    check("7: SIGKILL of the service while connected leaves no tunnel program behind",
          gone, run.tunnels())
    check("7: after the service's crash the block stays", block_state(run) == "applied", block_state(run))
    missing = page.wait_text(".service-missing code", "sudo systemctl start corvane", 15)
    check("7: the window says the service is not running and how to start it, and no longer "
          "that the machine is protected",
          missing is not None and page.text(".status-label") != "Protected", page.text(".status-label"))
    run.shots.take("service-missing", run.page)

    run.tunnel_service.start()
    # The block a crash left holds through the service's next start, the dashboard says why, and
    # the user's Disconnect is what lifts it.
    held = page.wait_text(".status-label", "Blocked — no internet", 20)
    check("7: the service started again keeps the block it left, and the window says why",
          held is not None and block_state(run) == "applied"
          and "earlier connection ended" in (page.text(".blocked-cause") or "")
          and page.invoke("vpn_status").get("cause") == "leftover",
          (page.text(".status-label"), page.text(".blocked-cause"), block_state(run)))
    page.click(".blocked-actions button:last-child")
    check("7: the dashboard's Disconnect lifts it",
          page.wait_text(".status-label", "Unprotected", 15) is not None
          and wait_for(lambda: block_state(run) == "lifted", 5), block_state(run))


def main():
    root, build, artifacts, port = sys.argv[1:5]
    home = tempfile.mkdtemp(prefix="corvane-e2e-")
    service = StandinService(root, int(port), os.path.join(home, "service.pem"))
    os.environ["CORVANE_TEST_TRUST_CERT"] = service.cert_path
    os.environ["CORVANE_STANDIN_READY_AFTER_MS"] = str(int(START_DELAY * 1000 * 3 / 4))
    tunnel_service = CorvaneService(build)
    run = Run(build, artifacts, service, home, tunnel_service)
    try:
        token = check_account(run)
        check_connect(run, token)
        check_lost(run)
        check_disconnect(run)
        check_hide_and_sigterm(run)
        check_failing_tunnel(run)
        check_sigkill(run)
    except Exception as error:  # a hang or crash is a failure, reported like the others
        check("run without errors", False, repr(error))
    finally:
        run.end()
        tunnel_service.close()
        service.stop()
        shutil.rmtree(home, ignore_errors=True)
    failed = results.count(False)
    print(f"screenshots: {artifacts}")
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
