"""Runs the corvane test build and talks to its page through the test probe (stdin/stdout)."""
import json
import os
import queue
import shutil
import subprocess
import tempfile
import threading
import time


def private_runtime_dir():
    """A runtime folder of the test's own: the one-copy claim of a Corvane the user runs (or of
    another test) is not this program's business."""
    return tempfile.mkdtemp(prefix="corvane-runtime-")


class Corvane:
    def __init__(self, binary, env, args=()):
        self.started = time.monotonic()
        self.own_runtime = None if "XDG_RUNTIME_DIR" in env else private_runtime_dir()
        env = {**({"XDG_RUNTIME_DIR": self.own_runtime} if self.own_runtime else {}), **env}
        self.env = env
        self.proc = subprocess.Popen(
            [binary, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            env={**os.environ, **env, "CORVANE_TEST_PROBE": "1"}, text=True, bufsize=1)
        self.lines = queue.Queue()
        self.stderr = []
        threading.Thread(target=self._read, args=(self.proc.stdout, self.lines.put), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.stderr.append), daemon=True).start()

    @staticmethod
    def _read(stream, sink):
        for line in stream:
            sink(line.rstrip("\n"))

    def expect(self, prefix, timeout=60):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError(f"no '{prefix}' within {timeout} s; stderr: {self.stderr[-5:]}")
            try:
                line = self.lines.get(timeout=left)
            except queue.Empty:
                continue
            if line.startswith(prefix):
                return line[len(prefix):]

    def wait_loaded(self, timeout=90):
        return self.expect("probe: loaded ", timeout)

    def run(self, body, timeout=30):
        """Runs `body` as an async function in the page; returns its JSON result."""
        return self._ask(body.replace("\n", " "), timeout)

    def tray(self, command, timeout=30):
        """Drives the tray: "entries" ([id, text, enabled] each), "click" or "choose ID"."""
        return self._ask("@tray " + command, timeout)

    def page(self, timeout=30):
        """Whether the window's page is "loading", "loaded" or "released" (given back)."""
        return self._ask("@page", timeout)

    def _ask(self, line, timeout):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        deadline = time.monotonic() + timeout
        while True:
            line = self.expect("probe: ", max(0.1, deadline - time.monotonic()))
            if line.startswith("result "):
                return json.loads(line[len("result "):])
            if line.startswith("error "):
                raise RuntimeError(line)

    def stop(self, sig, timeout=20):
        self.proc.send_signal(sig)
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        if self.own_runtime:
            shutil.rmtree(self.own_runtime, ignore_errors=True)
