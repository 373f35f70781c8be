"""corvane-service of the build under test, as the run script starts it: in the background, on a
socket in a temporary folder that CORVANE_SERVICE_SOCKET names for every program started after
it, with its tunnel documents in a state folder of its own. It serves the caller's own group, so
a window started by the same user is let in whether or not that user is root."""
import grp
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time


class CorvaneService:
    def __init__(self, build, env=None):
        self.binary = os.path.join(build, "corvane-service")
        self.folder = tempfile.mkdtemp(prefix="corvane-service-")
        self.socket = os.path.join(self.folder, "run", "service.sock")
        self.state = os.path.join(self.folder, "state")
        self.document = os.path.join(self.state, "sing-box-config.json")
        self.log_path = os.path.join(self.folder, "service.log")
        self.proc = None
        os.environ["CORVANE_SERVICE_SOCKET"] = self.socket
        self.start(env)

    def start(self, env=None):
        """Starts it (with `env` added to this process's) and waits until it answers."""
        group = grp.getgrgid(os.getgid()).gr_name
        with open(self.log_path, "ab") as log:
            self.proc = subprocess.Popen(
                [self.binary, "--socket", self.socket, "--state-dir", self.state, "--group", group],
                env={**os.environ, **(env or {})}, stdout=log, stderr=log)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            if self.answers():
                return
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise RuntimeError(f"corvane-service did not start: {self.log()[-500:]}")

    def answers(self):
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(self.socket)
            return True
        except OSError:
            return False
        finally:
            probe.close()

    def stop(self, sig=signal.SIGTERM, timeout=30):
        """Ends it with `sig`; its exit code (negative for a signal), or None if it was not running."""
        if not self.proc or self.proc.poll() is not None:
            return None if not self.proc else self.proc.returncode
        self.proc.send_signal(sig)
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()

    def close(self):
        """Stops it for good and removes its folder (socket, state and log)."""
        self.stop()
        shutil.rmtree(self.folder, ignore_errors=True)

    def restart(self, env=None):
        self.stop()
        self.start(env)

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""
