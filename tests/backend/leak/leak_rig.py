"""The leak rig: network namespaces made for one run, a capture on the network side of the
machine's link, listeners that play the LAN, the internet and their DNS servers, and probes sent
from the machine the way an ordinary program sends them.

Namespaces (names carry the process id, so parallel runs never meet):
  machine  where Corvane runs; 10.200.1.2 and fd00:200:1::2 on its link to "network"; routes
           the guest's traffic (it forwards, like a host with containers or a hotspot)
  network  the LAN and the internet behind one link; the capture listens on its end
  guest    a host behind the machine (10.200.50.2, fd00:200:50::2)
Every address lives inside these namespaces; nothing else is ever a target.
"""

import ctypes
import os
import socket
import struct
import subprocess
import threading
import time

CLONE_NEWNET = 0x40000000
ETH_P_ALL = 0x0003
PACKET_OUTGOING = 4

MACHINE_V4, MACHINE_V6 = "10.200.1.2", "fd00:200:1::2"
GATEWAY_V4, GATEWAY_V6 = "10.200.1.1", "fd00:200:1::1"
LAN_V4, LAN_V6 = "10.200.1.7", "fd00:200:1::7"
LAN_DNS = "10.200.1.53"
INTERNET_V4, INTERNET_V6 = "10.200.9.9", "fd00:200:9::9"
INTERNET_DNS, INTERNET_DNS_V6 = "10.200.9.53", "fd00:200:9::53"
SERVER, SERVER_PORT = "10.200.8.8", 7443
# The server's name, known only to the machine namespace's own hosts file.
SERVER_NAME = "vpn.corvane.test"
BROADCAST = "255.255.255.255"
# Where the stray replies would go: a sender on the internet that the machine never talked to.
STRAY_V4, STRAY_V6 = "10.200.9.66", "fd00:200:9::66"
# The tunnel interface's address (sing-box's TUN); the stand-in makes no TUN, so the rig does.
TUNNEL_ADDRESS = "172.19.0.1"
GUEST_V4, GUEST_V6 = "10.200.50.2", "fd00:200:50::2"
GUEST_GW_V4, GUEST_GW_V6 = "10.200.50.1", "fd00:200:50::1"
PROBE_PORT = 7000
SERVICE_PORTS = (PROBE_PORT, SERVER_PORT, 53)

_libc = ctypes.CDLL(None, use_errno=True)


def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)


class Rig:
    def __init__(self):
        tag = os.getpid()
        self.machine, self.network, self.guest = (f"cvlk-{n}-{tag}" for n in ("m", "n", "g"))
        self.link_machine, self.link_network = f"cvlm{tag}", f"cvln{tag}"
        self.guest_machine, self.guest_side = f"cvgm{tag}", f"cvgg{tag}"
        self._made = []

    def ns_path(self, ns):
        return f"/run/netns/{ns}"

    def up(self):
        for ns in (self.machine, self.network, self.guest):
            run("ip", "netns", "add", ns)
            self._made.append(ns)
            run("ip", "-n", ns, "link", "set", "lo", "up")
            # Links made from now on skip duplicate address detection: until it ends, IPv6
            # frames wait for a neighbour and leave long after the window that sent them.
            run("ip", "netns", "exec", ns, "sysctl", "-qw", "net.ipv6.conf.default.accept_dad=0")
        m, n, g = self.machine, self.network, self.guest
        run("ip", "link", "add", self.link_machine, "netns", m, "type", "veth", "peer", "name",
            self.link_network, "netns", n)
        run("ip", "link", "add", self.guest_machine, "netns", m, "type", "veth", "peer", "name",
            self.guest_side, "netns", g)
        for ns, link, addresses in (
            (m, self.link_machine, [MACHINE_V4 + "/24", MACHINE_V6 + "/64"]),
            (n, self.link_network, [GATEWAY_V4 + "/24", LAN_V4 + "/24", LAN_DNS + "/24",
                                    GATEWAY_V6 + "/64", LAN_V6 + "/64"]),
            (m, self.guest_machine, [GUEST_GW_V4 + "/24", GUEST_GW_V6 + "/64"]),
            (g, self.guest_side, [GUEST_V4 + "/24", GUEST_V6 + "/64"]),
        ):
            for address in addresses:
                extra = ["nodad"] if ":" in address else []
                run("ip", "-n", ns, "addr", "add", address, "dev", link, *extra)
            run("ip", "-n", ns, "link", "set", link, "up")
        for address in (INTERNET_V4 + "/32", INTERNET_DNS + "/32", SERVER + "/32", STRAY_V4 + "/32"):
            run("ip", "-n", n, "addr", "add", address, "dev", "lo")
        for address in (INTERNET_V6, INTERNET_DNS_V6, STRAY_V6):
            run("ip", "-n", n, "addr", "add", address + "/128", "dev", "lo", "nodad")
        run("ip", "-n", m, "route", "add", "default", "via", GATEWAY_V4)
        run("ip", "-n", m, "-6", "route", "add", "default", "via", GATEWAY_V6)
        run("ip", "-n", g, "route", "add", "default", "via", GUEST_GW_V4)
        run("ip", "-n", g, "-6", "route", "add", "default", "via", GUEST_GW_V6)
        run("ip", "-n", n, "route", "add", "10.200.50.0/24", "via", MACHINE_V4)
        run("ip", "-n", n, "route", "add", TUNNEL_ADDRESS + "/32", "via", MACHINE_V4)
        run("ip", "-n", n, "-6", "route", "add", "fd00:200:50::/64", "via", MACHINE_V6)
        # The tunnel interface as sing-box names it, with its address and nothing routed into it.
        run("ip", "-n", m, "tuntap", "add", "dev", "Corvane", "mode", "tun")
        run("ip", "-n", m, "addr", "add", TUNNEL_ADDRESS + "/30", "dev", "Corvane")
        run("ip", "-n", m, "link", "set", "Corvane", "up")
        for key in ("net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"):
            run("ip", "netns", "exec", m, "sysctl", "-qw", key)
        # `ip netns exec` puts the files of /etc/netns/NAME over /etc for what it runs.
        self._hosts_dir = f"/etc/netns/{m}"
        os.makedirs(self._hosts_dir, exist_ok=True)
        with open(os.path.join(self._hosts_dir, "hosts"), "w") as hosts:
            hosts.write(f"127.0.0.1 localhost\n{SERVER} {SERVER_NAME}\n")

    def down(self):
        for ns in reversed(self._made):
            subprocess.run(["ip", "netns", "del", ns], stderr=subprocess.DEVNULL)
        self._made.clear()
        hosts_dir = getattr(self, "_hosts_dir", None)
        if hosts_dir and os.path.isdir(hosts_dir):
            os.remove(os.path.join(hosts_dir, "hosts"))
            os.rmdir(hosts_dir)


def enter(ns_path):
    """Moves the calling thread (only it) into the namespace."""
    fd = os.open(ns_path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            raise OSError(ctypes.get_errno(), f"setns {ns_path}")
    finally:
        os.close(fd)


def in_namespace(ns_path, function, *args):
    """Runs function in a thread of its own inside the namespace and returns its result."""
    result = {}

    def body():
        try:
            enter(ns_path)
            result["value"] = function(*args)
        except BaseException as error:  # handed to the caller's thread
            result["error"] = error

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    if "error" in result:
        raise result["error"]
    return result.get("value")


def background(ns_path, function, *args):
    ready = threading.Event()

    def body():
        enter(ns_path)
        function(ready, *args)

    threading.Thread(target=body, daemon=True).start()
    if not ready.wait(5):
        raise RuntimeError(f"{function.__name__} did not start")


# --- the network side: listeners and DNS servers -----------------------------------------------

def serve(ready):
    """TCP listeners that accept and close, UDP sockets that answer (a DNS query gets its header
    back with the answer bit set), on every address of the namespace."""
    sockets = []
    for family, any_address in ((socket.AF_INET, "0.0.0.0"), (socket.AF_INET6, "::")):
        for port in SERVICE_PORTS:
            for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
                s = socket.socket(family, kind)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if family == socket.AF_INET6:
                    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
                s.bind((any_address, port))
                if kind == socket.SOCK_STREAM:
                    s.listen(64)
                sockets.append(s)

    def loop(s):
        while True:
            try:
                if s.type == socket.SOCK_STREAM:
                    conn, _ = s.accept()
                    conn.close()
                else:
                    data, peer = s.recvfrom(2048)
                    if len(data) >= 12:
                        s.sendto(data[:2] + bytes([data[2] | 0x80]) + data[3:], peer)
            except OSError:
                return

    for s in sockets:
        threading.Thread(target=loop, args=(s,), daemon=True).start()
    ready.set()
    threading.Event().wait()


# --- the capture -------------------------------------------------------------------------------

class Frame:
    __slots__ = ("time", "family", "proto", "src", "dst", "sport", "dport", "detail")

    def __init__(self, when, family, proto, src, dst, sport=0, dport=0, detail=""):
        self.time, self.family, self.proto = when, family, proto
        self.src, self.dst, self.sport, self.dport, self.detail = src, dst, sport, dport, detail

    def __str__(self):
        ports = f":{self.sport} > " if self.sport else " > "
        tail = f":{self.dport}" if self.dport else ""
        return f"{self.proto} {self.src}{ports}{self.dst}{tail} {self.detail}".rstrip()


def parse_frame(when, data):
    """The IP header and ports of an Ethernet frame; None for ARP and other link upkeep."""
    ethertype = struct.unpack("!H", data[12:14])[0]
    payload = data[14:]
    if ethertype == 0x0800 and len(payload) >= 20:
        header = (payload[0] & 0x0F) * 4
        proto_number = payload[9]
        src, dst = socket.inet_ntop(socket.AF_INET, payload[12:16]), socket.inet_ntop(
            socket.AF_INET, payload[16:20])
        return _transport(when, 4, proto_number, src, dst, payload[header:])
    if ethertype == 0x86DD and len(payload) >= 40:
        src = socket.inet_ntop(socket.AF_INET6, payload[8:24])
        dst = socket.inet_ntop(socket.AF_INET6, payload[24:40])
        next_header, rest = payload[6], payload[40:]
        # Hop-by-hop options (MLD reports carry them) come before the transport header.
        if next_header == 0 and len(rest) >= 8:
            next_header, rest = rest[0], rest[(rest[1] + 1) * 8:]
        if next_header == 58 and rest and rest[0] in (130, 131, 132, 133, 134, 135, 136, 143):
            return None  # neighbour discovery and multicast listener reports: link upkeep
        return _transport(when, 6, next_header, src, dst, rest)
    return None


def _transport(when, family, number, src, dst, rest):
    if number in (6, 17) and len(rest) >= 4:
        sport, dport = struct.unpack("!HH", rest[:4])
        detail = ""
        if number == 6 and len(rest) >= 14:
            flags = rest[13]
            detail = "".join(name for bit, name in ((0x02, "S"), (0x10, "."), (0x04, "R"),
                                                    (0x01, "F")) if flags & bit)
        return Frame(when, family, "tcp" if number == 6 else "udp", src, dst, sport, dport, detail)
    if number in (1, 58):
        kind = rest[0] if rest else -1
        return Frame(when, family, "icmp" if number == 1 else "icmp6", src, dst,
                     detail=f"type {kind}")
    return Frame(when, family, f"proto{number}", src, dst)


class Capture:
    """Every IP frame the machine puts on its link, with the time it arrived."""

    def __init__(self, ns_path, interface):
        self.frames = []
        self._lock = threading.Lock()
        background(ns_path, self._loop, interface)

    def _loop(self, ready, interface):
        s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL))
        s.bind((interface, 0))
        ready.set()
        while True:
            try:
                data, address = s.recvfrom(65535)
            except OSError:
                return  # the link went with its namespace
            if address[2] == PACKET_OUTGOING:
                continue  # sent by the network side itself
            frame = parse_frame(time.monotonic(), data)
            if frame is not None:
                with self._lock:
                    self.frames.append(frame)

    def between(self, start, end):
        with self._lock:
            return [f for f in self.frames if start <= f.time <= end]


# --- probes ------------------------------------------------------------------------------------

def _checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack(f"!{len(data) // 2}H", data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def _echo_request(v6, ident):
    kind = 128 if v6 else 8
    body = struct.pack("!BBHHH", kind, 0, 0, ident, 1) + b"corvane-leak-probe"
    if v6:
        return body  # the kernel fills in the ICMPv6 checksum
    return body[:2] + struct.pack("!H", _checksum(body)) + body[4:]


def _dns_query(ident):
    question = b"\x07example\x03net\x00\x00\x01\x00\x01"
    return struct.pack("!HHHHHH", ident, 0x0100, 1, 0, 0, 0) + question


class Sender:
    """Sends probes without waiting for any answer, and closes everything at the end."""

    def __init__(self):
        self.sockets = []

    def _open(self, family, kind, proto=0):
        s = socket.socket(family, kind, proto)
        s.setblocking(False)
        self.sockets.append(s)
        return s

    @staticmethod
    def family(address):
        return socket.AF_INET6 if ":" in address else socket.AF_INET

    def tcp(self, address, port):
        s = self._open(self.family(address), socket.SOCK_STREAM)
        try:
            s.connect((address, port))
        except OSError:
            pass  # in progress, refused or blocked: the capture says what left

    def udp(self, address, port, payload=b"corvane-leak-probe", src=None):
        s = self._open(self.family(address), socket.SOCK_DGRAM)
        try:
            if src:
                s.bind((src, 0))
            s.sendto(payload, (address, port))
        except OSError:
            pass

    def icmp(self, address, src=None):
        v6 = ":" in address
        s = self._open(socket.AF_INET6 if v6 else socket.AF_INET, socket.SOCK_RAW,
                       socket.IPPROTO_ICMPV6 if v6 else socket.IPPROTO_ICMP)
        try:
            if src:
                s.bind((src, 0))
            s.sendto(_echo_request(v6, os.getpid() & 0xFFFF), (address, 0))
        except OSError:
            pass

    def dhcp(self, addresses):
        """A DHCP-shaped datagram (port 68 to 67) to each address, as a DHCP client sends."""
        s = self._open(socket.AF_INET, socket.SOCK_DGRAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        s.bind(("0.0.0.0", 68))
        for address in addresses:
            try:
                s.sendto(b"corvane-leak-probe", (address, 67))
            except OSError:
                pass

    def dns(self, address):
        self.udp(address, 53, _dns_query(0x4C4B))
        self.tcp(address, 53)

    def raw_tcp(self, src, dst, sport, dport, flags):
        """A TCP segment with the given flags from src (an address of this namespace)."""
        v6 = ":" in dst
        family = socket.AF_INET6 if v6 else socket.AF_INET
        s = self._open(family, socket.SOCK_RAW, socket.IPPROTO_TCP)
        s.bind((src, 0))
        header = struct.pack("!HHIIBBHHH", sport, dport, 0x1000, 0x2000, 5 << 4, flags, 65535, 0, 0)
        if v6:
            s.setsockopt(socket.IPPROTO_IPV6, 7, 16)  # IPV6_CHECKSUM: the kernel fills it in
        else:
            pseudo = socket.inet_aton(src) + socket.inet_aton(dst) + struct.pack(
                "!BBH", 0, 6, len(header))
            header = header[:16] + struct.pack("!H", _checksum(pseudo + header)) + header[18:]
        try:
            s.sendto(header, (dst, 0))
        except OSError:
            pass

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets.clear()
