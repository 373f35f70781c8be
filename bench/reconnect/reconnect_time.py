#!/usr/bin/env python3
"""Time from the tunnel program's death to "connected" again, through corvane-cmd and the
stand-in tunnel program (kill switch off: no firewall is touched).

    python3 bench/reconnect/reconnect_time.py [BUILD_DIR] [RUNS]

Each run connects, kills the running stand-in with SIGKILL, then asks `vpn_status` every 5 ms
until the state is "connected" again with a new tunnel program; prints each time and the median.
"""
import json
import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = sys.argv[1] if len(sys.argv) > 1 else "build/dev"
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
CMD = os.path.join(BUILD, "tools", "bin", "corvane-cmd")

PARAMS = {
    "server": {"id": "n1", "name": "NL-01", "host": "127.0.0.1", "port": 443, "country": "NL",
               "city": "Amsterdam", "xray_uuid": "11111111-2222-3333-4444-555555555555",
               "xray_public_key": "pk", "xray_short_id": "ab", "wg_public_key": ""},
    "protocol": "vless", "transport": "reality", "preset_rules": None,
}


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    fields = stat.read().rsplit(")", 1)[1].split()
                if int(fields[1]) == pid:
                    found.append(int(entry))
            except OSError:
                pass
    return found


def one_run():
    home = tempfile.mkdtemp(prefix="corvane-reconnect-")
    env = dict(os.environ, XDG_CONFIG_HOME=home)
    cmd = subprocess.Popen([CMD], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                           env=env, bufsize=1)
    line = 0

    def ask(text):
        nonlocal line
        line += 1
        cmd.stdin.write(text + "\n")
        cmd.stdin.flush()
        while True:
            answer = cmd.stdout.readline()
            if answer.startswith(f"{line} "):
                return answer.split(" ", 2)[2]

    try:
        answer = ask("vpn_connect " + json.dumps({"params": PARAMS, "kill_switch": False}))
        assert answer.startswith('"Connected'), answer
        (tunnel,) = children(cmd.pid)
        killed = time.monotonic()
        os.kill(tunnel, signal.SIGKILL)
        # The loss can be over between two polls, so "connected again" means: connected, with a
        # tunnel program that is not the one killed.
        while True:
            state = json.loads(ask("vpn_status"))["state"]
            if state == "connected" and [pid for pid in children(cmd.pid) if pid != tunnel]:
                return time.monotonic() - killed
            time.sleep(0.005)
    finally:
        cmd.stdin.close()
        cmd.wait(timeout=30)


def main():
    times = [one_run() for _ in range(RUNS)]
    for t in times:
        print(f"killed -> connected again: {t:.3f} s")
    print(f"median {statistics.median(times):.3f} s, max {max(times):.3f} s over {RUNS} runs")


if __name__ == "__main__":
    main()
