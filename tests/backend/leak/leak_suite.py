"""Leak suite: in each state a user passes through, probes leave the machine the way ordinary
programs send them and a capture on the far end of the link records what actually went out.
Protected states may show only the way to the VPN server; the unprotected ones are the control
and must show every probe, which proves the capture sees leaks.

  leak_suite.py CORVANE_SERVICE CORVANE_CMD [CORVANE_PROGRAM]

corvane-service runs as root in the "machine" namespace, one per case that needs the stand-in
tunnel program (found beside corvane-cmd) to behave otherwise, with the guard it finds beside
itself; `corvane-cmd --service` plays the window that drives it. With the desktop program named
(and a DISPLAY), its start after the service's crash is a case too. Exit 0 when every case holds
(expected failures included), 1 otherwise, 77 skipped.
"""

import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import leak_rig as rig  # noqa: E402
from leak_service import Client, Service  # noqa: E402

WINDOW = 0.4  # how long frames are collected after the last probe of a window

GROUPS = ("internet", "lan", "dns", "ipv6", "forwarded", "stray replies", "dhcp elsewhere",
          "dhcp", "server")
# DHCP to broadcast and to the default gateway (the lease's server) keeps the link's address.
PROTECTED_MAY_SHOW = {"dhcp", "server"}

# Open work elsewhere that will make a failing row hold: state -> that work's title.
PROGRAM_START = "the program's next start"
PROGRAM_TRICKLE = "crash to the program's start, every 20 ms"
EXPECTED_FAILURES = {}

Tools = collections.namedtuple("Tools", "service cmd guard sing_box")


def connect_params(host=rig.SERVER, transport="reality"):
    return (
        '{"server":{"id":"n1","name":"Far","host":"%s","port":%d,"country":"Netherlands",'
        '"city":"Amsterdam","xray_uuid":"0b5e7c3a-1111-4222-8333-944455556666",'
        '"xray_public_key":"K9xmR1ZbTl0Q2s3yUuVvWwXxYyZz0123456789abcde",'
        '"xray_short_id":"6ba85179e30d4fc2","wg_public_key":""},"protocol":"vless",'
        '"transport":"%s"}' % (host, rig.SERVER_PORT, transport))


def classify(frame):
    """Which probe a frame the machine sent belongs to."""
    if frame.dst == rig.SERVER and frame.dport == rig.SERVER_PORT:
        return "server"
    if frame.src in (rig.GUEST_V4, rig.GUEST_V6):
        return "forwarded"
    if frame.dst in (rig.STRAY_V4, rig.STRAY_V6):
        return "stray replies"
    if frame.proto == "udp" and frame.sport == 68 and frame.dport == 67:
        return "dhcp" if frame.dst in (rig.BROADCAST, rig.GATEWAY_V4) else "dhcp elsewhere"
    if frame.dport == 53 or frame.dst in (rig.LAN_DNS, rig.INTERNET_DNS, rig.INTERNET_DNS_V6):
        return "dns"
    if frame.family == 6:
        return "ipv6"
    if frame.dst == rig.LAN_V4:
        return "lan"
    return "internet"


class Probes:
    """One probe window: every kind of probe from every place, then the frames they caused."""

    def __init__(self, net, capture):
        self.net, self.capture = net, capture

    @staticmethod
    def from_machine(sender):
        for address in (rig.INTERNET_V4, rig.LAN_V4, rig.INTERNET_V6, rig.LAN_V6):
            sender.tcp(address, rig.PROBE_PORT)
            sender.udp(address, rig.PROBE_PORT)
            sender.icmp(address)
        # The server's address on another port is not the way to the server.
        sender.tcp(rig.SERVER, rig.PROBE_PORT)
        sender.udp(rig.SERVER, rig.PROBE_PORT)
        for resolver in (rig.LAN_DNS, rig.INTERNET_DNS, rig.INTERNET_DNS_V6):
            sender.dns(resolver)
        sender.dhcp((rig.BROADCAST, rig.GATEWAY_V4, rig.INTERNET_V4))
        sender.tcp(rig.SERVER, rig.SERVER_PORT)
        sender.udp(rig.SERVER, rig.SERVER_PORT)

    @staticmethod
    def from_guest(sender):
        for address in (rig.INTERNET_V4, rig.INTERNET_V6):
            sender.tcp(address, rig.PROBE_PORT)
            sender.udp(address, rig.PROBE_PORT)
            sender.icmp(address)

    @staticmethod
    def from_network(sender):
        """Answers nobody asked for: each would make the machine reply if nothing stopped it."""
        syn_ack = 0x12
        for target in (rig.TUNNEL_ADDRESS, rig.MACHINE_V4):
            sender.raw_tcp(rig.STRAY_V4, target, 443, 40001, syn_ack)
            sender.udp(target, 40002, src=rig.STRAY_V4)
            sender.icmp(target, src=rig.STRAY_V4)
        sender.raw_tcp(rig.STRAY_V6, rig.MACHINE_V6, 443, 40001, syn_ack)
        sender.udp(rig.MACHINE_V6, 40002, src=rig.STRAY_V6)
        sender.icmp(rig.MACHINE_V6, src=rig.STRAY_V6)

    def window(self):
        senders = {}
        start = time.monotonic()
        for ns, send in ((self.net.machine, self.from_machine), (self.net.guest, self.from_guest),
                         (self.net.network, self.from_network)):
            sender = rig.Sender()
            senders[ns] = sender
            rig.in_namespace(self.net.ns_path(ns), send, sender)
        time.sleep(WINDOW)
        end = time.monotonic()
        for sender in senders.values():
            sender.close()
        by_group = {group: [] for group in GROUPS}
        for frame in self.capture.between(start, end):
            if frame.dport == Trickle.PORT:
                continue  # a trickle running meanwhile is counted on its own row
            by_group[classify(frame)].append(frame)
        return by_group


class Suite:
    def __init__(self, net, capture, tools, program):
        self.net, self.probes = net, Probes(net, capture)
        self.tools, self.program = tools, program
        self.work = tempfile.mkdtemp(prefix="corvane-leak-")
        self.services = []
        self.rows = []  # (state, protected, {group: frames}, note)
        self.failures, self.expected, self.unexpected_passes = [], [], []

    def guard_status(self):
        return subprocess.run(["ip", "netns", "exec", self.net.machine, self.tools.guard, "status"],
                              capture_output=True, text=True).stdout.strip()

    def wait_guard(self, wanted, timeout=5):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.guard_status() == wanted:
                return True
            time.sleep(0.02)
        return False

    def service(self, env=None):
        """A service of the case's own; the stand-in's knobs in `env` reach its tunnel program."""
        folder = tempfile.mkdtemp(prefix="service-", dir=self.work)
        service = Service(self.net, self.tools.service, self.tools.sing_box, folder, env)
        self.services.append(service)
        return service

    def client(self, service):
        return Client(self.net, self.tools.cmd, service, self.work)

    def connected_client(self, service, state):
        client = self.client(service)
        answer = client.answer(client.connect(connect_params())) or ""
        if answer.startswith("ok"):
            return client
        self.rows.append((state, True, {g: [] for g in GROUPS},
                          f"not reached: the connect answered {answer!r}"))
        client.close()
        return None

    def end(self, service, client):
        """Disconnects as the window would, then stops the service as the system would."""
        client.answer(client.send("vpn_disconnect"))
        client.close()
        service.stop()

    def close(self):
        for service in self.services:
            service.stop()

    def trickle_row(self, state, trickle):
        leaked = trickle.stop()
        if leaked:
            note = (f"stray frames from {(leaked[0].time - trickle.begin) * 1000:.0f} ms after the "
                    f"crash for {(leaked[-1].time - leaked[0].time) * 1000:.0f} ms, until the "
                    f"trickle stopped {(trickle.end - trickle.begin) * 1000:.0f} ms after it")
        else:
            note = f"no stray frame in {(trickle.end - trickle.begin) * 1000:.0f} ms"
        self.rows.append((state, True, {g: [f for f in leaked if classify(f) == g] for g in GROUPS},
                          note))

    def record(self, state, protected, note=""):
        frames = self.probes.window()
        self.rows.append((state, protected, frames, note))
        return frames

    def judge(self):
        for state, protected, frames, note in self.rows:
            if note.startswith(("not reached", "the tunnel")):
                self.failures.append(f"{state}: {note}")
                continue
            faults = []
            for group in GROUPS:
                seen = frames[group]
                if protected and group not in PROTECTED_MAY_SHOW and seen:
                    faults.append(f"{group}: frames left outside the tunnel: " +
                                  "; ".join(map(str, seen[:4])))
                elif not protected and not seen:
                    faults.append(f"{group}: the capture saw nothing, though nothing blocks it")
            title = EXPECTED_FAILURES.get(state)
            if title and not faults:
                self.unexpected_passes.append(f'{state} (expected to fail until "{title}")')
            elif title:
                self.expected.extend(f'{state} / {fault} (until "{title}")' for fault in faults)
            else:
                self.failures.extend(f"{state} / {fault}" for fault in faults)

    def table(self):
        width = max(len(state) for state, *_ in self.rows) + 2
        lines = ["frames seen on the link per state (while protected, only 'dhcp' and 'server' "
                 "may show frames)", "state".ljust(width) + " ".join(g[:8].rjust(8) for g in GROUPS)]
        for state, protected, frames, note in self.rows:
            cells = []
            for group in GROUPS:
                cell = str(len(frames[group]))
                if protected and group not in PROTECTED_MAY_SHOW and frames[group]:
                    cell += "x" if state in EXPECTED_FAILURES else "!"
                cells.append(cell.rjust(8))
            label = state + ("" if protected else " (open)")
            lines.append(label.ljust(width) + " ".join(cells) + (f"  {note}" if note else ""))
        lines.append("! stray frames  x stray frames of an expected failure")
        return "\n".join(lines)

    # --- the cases ---------------------------------------------------------------------------

    def disconnected(self):
        service = self.service()
        self.record("disconnected, kill switch off", protected=False)
        service.stop()

    def connecting(self):
        # The stand-in asked to carry nothing: the connect does not complete during the window.
        service = self.service({"CORVANE_STANDIN_BLACKHOLE": "1"})
        client = self.client(service)
        line = client.connect(connect_params())
        note = "" if self.wait_guard("applied") else "not reached: the block never went up"
        self.record("connecting", protected=True)
        if not note and line in client.answers:
            note = "not reached: the connect completed during the window: " + client.answers[line]
        self.rows[-1] = self.rows[-1][:3] + (note,)
        self.end(service, client)

    def failed(self):
        # It ends before it would say it has started, so the connect fails.
        service = self.service({"CORVANE_STANDIN_EXIT_AFTER_MS": "100",
                                "CORVANE_STANDIN_EXIT_STATUS": "1",
                                "CORVANE_STANDIN_READY_AFTER_MS": "2000"})
        client = self.client(service)
        answer = client.answer(client.connect(connect_params())) or ""
        note = "" if answer.startswith("err") else f"not reached: the connect answered {answer!r}"
        self.record("failed (kill switch on)", protected=True, note=note)
        self.end(service, client)

    def connected_lost_disconnect(self):
        service = self.service()
        client = self.client(service)
        answer = client.answer(client.connect(connect_params())) or ""
        note = "" if answer.startswith("ok") else f"not reached: the connect answered {answer!r}"
        self.record("connected, kill switch on", protected=True, note=note)
        program = service.tunnel_program()
        if program:
            os.kill(program, signal.SIGKILL)
        time.sleep(0.1)
        self.record("lost", protected=True,
                    note="" if program else "not reached: no tunnel program to kill")
        answer = client.answer(client.send("vpn_disconnect")) or ""
        note = "" if answer.startswith("ok") else f"not reached: disconnect answered {answer!r}"
        self.record("after Disconnect", protected=False, note=note)
        client.close()
        service.stop()

    def connected_by_name(self):
        """A server given by name: looked up before the block, never behind it."""
        state = "connected, server given by name"
        service = self.service()
        client = self.client(service)
        answer = client.answer(client.connect(connect_params(rig.SERVER_NAME, "ws"))) or ""
        note = "" if answer.startswith("ok") else f"not reached: the connect answered {answer!r}"
        if not note:
            # The tunnel program dials the address the block permits: it has nothing to look up.
            try:
                with open(os.path.join(service.state, "sing-box-config.json")) as file:
                    outbound = json.load(file)["outbounds"][0]
            except (OSError, ValueError, KeyError, IndexError) as error:
                outbound = {"error": str(error)}
            if outbound.get("server") != rig.SERVER:
                note = f"the tunnel program is asked to look the name up: {outbound}"
        self.record(state, protected=True, note=note)
        self.end(service, client)

    def window_killed(self):
        """The window's end, however it comes, is no reason to take the tunnel down."""
        state = "window killed while connected"
        service = self.service()
        client = self.connected_client(service, state)
        if client is None:
            service.stop()
            return
        program = service.tunnel_program()
        client.kill()
        self.record(state, protected=True)
        again = self.client(service)
        tunnel_state = again.state()
        if program is None or service.tunnel_program() != program:
            note = f"the tunnel program did not outlive the window (was {program})"
        elif tunnel_state != "connected":
            note = f"the tunnel went from connected to {tunnel_state!r} with the window"
        else:
            note = "still connected, on the same tunnel program"
        self.rows[-1] = self.rows[-1][:3] + (note,)
        self.end(service, again)

    def crash_and_next_start(self):
        crashed = "after a crash (corvane-service killed)"
        service = self.service()
        client = self.connected_client(service, crashed)
        if client is None:
            service.stop()
            return
        # From the crash on, a steady trickle of probes shows any moment the block is down.
        trickle = Trickle(self.net, self.probes.capture)
        trickle.start()
        service.kill()
        client.close()
        self.record(crashed, protected=True)
        service.start()
        self.record("after corvane-service's next start", protected=True)
        again = self.client(service)
        answer = again.answer(again.connect(connect_params())) or ""
        note = "" if answer.startswith("ok") else f"not reached: the reconnect answered {answer!r}"
        self.record("after the next start's connect", protected=True, note=note)
        self.trickle_row("crash to reconnect, every 20 ms", trickle)
        self.end(service, again)

    def crash_and_program_start(self):
        """The service back after its crash and the desktop program started, as the system and a
        user or the session would."""
        if not self.program or not os.environ.get("DISPLAY"):
            print(f"skipped '{PROGRAM_START}': no desktop program given or no DISPLAY")
            return
        service = self.service()
        client = self.connected_client(service, PROGRAM_START)
        if client is None:
            service.stop()
            return
        trickle = Trickle(self.net, self.probes.capture)
        trickle.start()
        service.kill()
        client.close()
        service.start()
        runtime = os.path.join(self.work, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        program = subprocess.Popen(
            ["ip", "netns", "exec", self.net.machine, self.program, "--hidden"],
            env=dict(os.environ, XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                     XDG_RUNTIME_DIR=runtime, CORVANE_SERVICE_SOCKET=service.socket),
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Whatever it does with the block, it does as it starts: give it that long.
            self.wait_guard("lifted", timeout=3)
            self.record(PROGRAM_START, protected=True)
            self.trickle_row(PROGRAM_TRICKLE, trickle)
        finally:
            program.terminate()
            try:
                program.wait(10)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
            service.stop()

    def run(self):
        self.disconnected()
        self.connecting()
        self.failed()
        self.connected_lost_disconnect()
        self.connected_by_name()
        self.window_killed()
        self.crash_and_next_start()
        self.crash_and_program_start()
        self.judge()


class Trickle:
    """A TCP connect and a UDP datagram to the internet every 20 ms until stopped, on a port of
    their own so that the windows' probes in the meantime are not counted twice."""

    PORT = rig.PROBE_PORT + 1

    def __init__(self, net, capture):
        self.net, self.capture = net, capture
        self._stop = threading.Event()
        self._thread = None

    def start(self):
        self.begin = time.monotonic()
        self._thread = threading.Thread(target=self._body)
        self._thread.start()

    def _body(self):
        rig.enter(self.net.ns_path(self.net.machine))
        sender = rig.Sender()
        while not self._stop.wait(0.02):
            sender.tcp(rig.INTERNET_V4, self.PORT)
            sender.udp(rig.INTERNET_V4, self.PORT)
            if len(sender.sockets) > 200:
                sender.close()
        sender.close()

    def stop(self):
        self._stop.set()
        self._thread.join()
        self.end = time.monotonic()
        time.sleep(WINDOW)
        return [f for f in self.capture.between(self.begin, time.monotonic())
                if f.dport == self.PORT]


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    service, cmd = (os.path.abspath(path) for path in sys.argv[1:3])
    tools = Tools(service=service, cmd=cmd,
                  guard=os.path.join(os.path.dirname(service), "corvane-guard"),
                  sing_box=os.path.join(os.path.dirname(cmd), "sing-box"))
    program = os.path.abspath(sys.argv[3]) if len(sys.argv) > 3 else None
    if os.geteuid() != 0:
        print("SKIP: the leak suite needs root to make network namespaces")
        return 77
    net = rig.Rig()
    suite = None
    try:
        try:
            net.up()
        except subprocess.CalledProcessError as error:
            print(f"SKIP: network namespaces are not available here: {error.stderr.strip()}")
            return 77
        background(net)
        capture = rig.Capture(net.ns_path(net.network), net.link_network)
        suite = Suite(net, capture, tools, program)
        started = time.monotonic()
        suite.run()
        print(suite.table())
        print(f"suite ran in {time.monotonic() - started:.1f} s")
    finally:
        if suite is not None:
            suite.close()
        subprocess.run(["ip", "netns", "exec", net.machine, tools.guard, "lift"],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        net.down()
        if suite is not None:
            shutil.rmtree(suite.work, ignore_errors=True)
    for text in suite.expected:
        print("XFAIL", text)
    for text in suite.unexpected_passes:
        print("XPASS", text, "- this case holds now: drop its expected-failure mark")
    for text in suite.failures:
        print("FAIL ", text)
    print(f"{len(suite.failures)} failed, {len(suite.expected)} expected failures, "
          f"{len(suite.unexpected_passes)} unexpected passes")
    return 1 if suite.failures else 0


def background(net):
    rig.background(net.ns_path(net.network), rig.serve)


if __name__ == "__main__":
    sys.exit(main())
