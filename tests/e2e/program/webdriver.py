"""The program driven through WebKitWebDriver: one driver and one session per program run.
The test build accepts an automation session when CORVANE_TEST_AUTOMATION=1 is in its
environment, and hands the driver its own window's view."""
import json
import os
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

LAUNCH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "launch.py")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(RuntimeError):
    pass


class Program:
    def __init__(self, binary, env, timeout=60):
        self.folder = tempfile.mkdtemp(prefix="corvane-driver-")
        self.exit_file = os.path.join(self.folder, "exit")
        pid_file = os.path.join(self.folder, "pid")
        port = _free_port()
        self.base = f"http://127.0.0.1:{port}"
        self.log = open(os.path.join(self.folder, "driver.log"), "w", encoding="utf-8")
        self.driver = subprocess.Popen(
            ["WebKitWebDriver", f"--port={port}"], stdout=self.log, stderr=subprocess.STDOUT,
            # A runtime folder of its own: the one-copy claim of a Corvane the user runs (or of
            # another test) is not this program's business.
            env={**os.environ, "XDG_RUNTIME_DIR": self.folder, **env,
                 "CORVANE_TEST_AUTOMATION": "1",
                 "CORVANE_E2E_PID_FILE": pid_file, "CORVANE_E2E_EXIT_FILE": self.exit_file})
        self.started = time.monotonic()
        self._wait_listening(timeout)
        options = {"binary": LAUNCH, "args": [binary]}
        answer = self._request("POST", "/session", {
            "capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": options}}}, timeout)
        self.session = f"/session/{answer['sessionId']}"
        with open(pid_file, encoding="utf-8") as f:
            self.pid = int(f.read())

    def _wait_listening(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", int(self.base.rsplit(":", 1)[1])), 1).close()
                return
            except OSError:
                time.sleep(0.05)
        raise WebDriverError("WebKitWebDriver did not start")

    def _request(self, method, path, body=None, timeout=60):
        data = json.dumps(body if body is not None else {}).encode() if method == "POST" else None
        request = urllib.request.Request(self.base + path, data=data, method=method,
                                         headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(request, timeout=timeout) as answer:
                return json.load(answer)["value"]
        except urllib.error.HTTPError as error:
            raise WebDriverError(f"{method} {path}: {error.read().decode(errors='replace')}") from None

    def command(self, method, path, body=None, timeout=60):
        return self._request(method, self.session + path, body, timeout)

    def script(self, body, *args):
        """Runs `body` as the page's function body and returns its value; async bodies allowed."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   f"(async (...args) => {{ {body} }})(...Array.from(arguments).slice(0, -1))"
                   ".then((v) => done({ value: v === undefined ? null : v }),"
                   " (e) => done({ error: String(e) }));")
        answer = self.command("POST", "/execute/async", {"script": wrapped, "args": list(args)})
        if "error" in answer:
            raise WebDriverError(f"page script failed: {answer['error']}")
        return answer["value"]

    def click(self, selector):
        """A real click: the driver moves the pointer to the element and presses it."""
        element = self.command("POST", "/element", {"using": "css selector", "value": selector})
        self.command("POST", f"/element/{next(iter(element.values()))}/click")

    def alive(self):
        return not os.path.exists(self.exit_file)

    def stop(self, sig, timeout=20):
        """Sends `sig` to the program; returns its exit code once it has ended."""
        os.kill(self.pid, sig)
        deadline = time.monotonic() + timeout
        while self.alive():
            if time.monotonic() > deadline:
                raise TimeoutError(f"the program did not end within {timeout} s of signal {sig}")
            time.sleep(0.05)
        with open(self.exit_file, encoding="utf-8") as f:
            return int(f.read())

    def end(self):
        if self.alive():
            try:
                self.stop(signal.SIGKILL, 10)
            except (OSError, TimeoutError):
                pass
        self.driver.terminate()
        try:
            self.driver.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.driver.kill()
            self.driver.wait()
        self.log.close()
