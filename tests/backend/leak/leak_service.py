"""The tunnel's owner as the product runs it: corvane-service in the machine namespace, and
corvane-cmd --service as the window that drives it over the service's socket."""

import grp
import json
import os
import signal
import subprocess
import threading
import time

START_LIMIT = 10  # seconds until a service that has not said it listens counts as failed


class Service:
    """corvane-service, root in the machine namespace, with its socket, state and log in a folder
    of its own. `env` is added to its environment: the stand-in tunnel program, its child, reads
    its knobs there. Started again on the same folder, it finds what the last run left."""

    def __init__(self, net, binary, sing_box, folder, env=None):
        self.net, self.binary, self.sing_box, self.env = net, binary, sing_box, env or {}
        self.socket = os.path.join(folder, "run", "service.sock")
        self.state = os.path.join(folder, "state")
        self.log_path = os.path.join(folder, "service.log")
        self.process = None
        self.start()

    def start(self):
        # Served to the caller's own group; the suite runs as root, which is let in anyway.
        group = grp.getgrgid(os.getgid()).gr_name
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                ["ip", "netns", "exec", self.net.machine, self.binary, "--socket", self.socket,
                 "--state-dir", self.state, "--group", group, "--sing-box", self.sing_box],
                env=dict(os.environ, **self.env), stdout=log, stderr=subprocess.STDOUT)
        # It says so once its start-up (a crashed run's block included) is done.
        deadline = time.monotonic() + START_LIMIT
        while time.monotonic() < deadline and self.process.poll() is None:
            if "corvane-service: listening" in self.log():
                return
            time.sleep(0.01)
        self.kill()
        raise RuntimeError(f"corvane-service did not start: {self.log()[-500:]}")

    def running(self):
        return self.process is not None and self.process.poll() is None

    def stop(self):
        """Ends it as the system does (SIGTERM: the tunnel stops, the block is lifted)."""
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()

    def kill(self):
        """Its crash: nothing of it runs on."""
        if self.running():
            self.process.kill()
        if self.process is not None:
            self.process.wait()

    def tunnel_program(self):
        """The process id of its tunnel program (its child named sing-box), or None."""
        if not self.running():
            return None
        out = subprocess.run(["pgrep", "-P", str(self.process.pid), "-x", "sing-box"],
                             capture_output=True, text=True).stdout.split()
        return int(out[0]) if out else None

    def log(self):
        try:
            with open(self.log_path, encoding="utf-8", errors="replace") as file:
                return file.read()
        except OSError:
            return ""


class Client:
    """corvane-cmd --service in the machine namespace, fed line by line: the window's part. Its
    end, however it comes, leaves the service's tunnel as it is."""

    def __init__(self, net, program, service, work):
        self.answers, self.line = {}, 0
        self._cond = threading.Condition()
        env = dict(os.environ, CORVANE_SERVICE_SOCKET=service.socket,
                   XDG_CONFIG_HOME=os.path.join(work, "config"),
                   XDG_DATA_HOME=os.path.join(work, "data"))
        self.process = subprocess.Popen(
            ["ip", "netns", "exec", net.machine, program, "--service"], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for text in self.process.stdout:
            number, _, rest = text.partition(" ")
            if number.isdigit():
                with self._cond:
                    self.answers[int(number)] = rest.strip()
                    self._cond.notify_all()

    def send(self, text):
        self.line += 1
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        return self.line

    def answer(self, number, timeout=10):
        with self._cond:
            self._cond.wait_for(lambda: number in self.answers, timeout)
            return self.answers.get(number)

    def connect(self, params, kill_switch=True):
        return self.send('vpn_connect {"params":%s,"kill_switch":%s}' % (
            params, "true" if kill_switch else "false"))

    def state(self):
        """The tunnel's state as the service reports it, or what came instead."""
        answer = self.answer(self.send("vpn_status")) or "no answer"
        if not answer.startswith("ok "):
            return answer
        try:
            return json.loads(answer[3:]).get("state", answer)
        except ValueError:
            return answer

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.kill()

    def kill(self):
        """The window killed: no goodbye reaches the service."""
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
