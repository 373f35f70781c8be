"""The stand-in Corvane service over HTTPS on 127.0.0.1, and the loopback calls tests make to it."""
import json
import os
import ssl
import subprocess
import time
import urllib.request


class StandinService:
    def __init__(self, root, port, cert_path):
        self.cert_path = cert_path
        self.proc = subprocess.Popen(
            [os.path.join(root, "node_modules/.bin/tsx"), "tools/service/main.ts",
             "--port", str(port), "--cert", cert_path],
            cwd=root, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("listening "):
            self.stop()
            raise RuntimeError(f"stand-in service did not start: {line!r}")
        self.url = line.split()[1]
        self.tls = ssl.create_default_context(cafile=cert_path)

    def call(self, method, path, body=None, token=None):
        request = urllib.request.Request(self.url + path, method=method)
        if body is not None:
            request.data = json.dumps(body).encode()
            request.add_header("Content-Type", "application/json")
        if token:
            request.add_header("Authorization", f"Bearer {token}")
        with urllib.request.urlopen(request, context=self.tls, timeout=10) as answer:
            return json.load(answer)["data"]

    def reset(self):
        self.call("POST", "/__control/reset", {})

    def requests(self):
        return self.call("GET", "/__control/requests")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def wait_for(predicate, timeout, step=0.05):
    """Polls until `predicate` gives a true value or the deadline passes; returns the last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() >= deadline:
            return value
        time.sleep(step)
