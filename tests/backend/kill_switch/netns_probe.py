"""Listener and client for the kill-switch namespace test.

  netns_probe.py listen ADDR PORT [PORT ...]   accept and close TCP connections until killed
  netns_probe.py connect ADDR PORT             exit 0 when a TCP connection opens within 2 s
"""
import socket
import sys
import threading


def listen(address, ports):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    sockets = []
    for port in ports:
        s = socket.socket(family, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((address, int(port)))
        s.listen(16)
        sockets.append(s)

    def serve(s):
        while True:
            conn, _ = s.accept()
            conn.close()

    threads = [threading.Thread(target=serve, args=(s,), daemon=True) for s in sockets]
    for t in threads:
        t.start()
    print("ready", flush=True)
    threads[0].join()


def connect(address, port):
    try:
        socket.create_connection((address, int(port)), timeout=2).close()
        return 0
    except OSError as error:
        print(f"connect {address}:{port}: {error}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    if sys.argv[1] == "listen":
        listen(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(connect(sys.argv[2], sys.argv[3]))
