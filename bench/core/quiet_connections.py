#!/usr/bin/env python3
"""Memory of quiet connections: the core and v2ray, DIRECT and Shadowsocks (aes-128-gcm).

Each proxy is started in turn; one SOCKS5 connection is made first (so code paths and ciphers
are warm), then N more, each sending one short request and getting one short answer from a
local service that then stays quiet, as most of a browser's connections are most of the time.
The figure is the growth of the proxy's RSS per connection.

    bench/core/quiet_connections.py [BUILD_DIR] [N]      (defaults: build/dev, 300)

Needs ss-server and v2ray (scripts/deps installs both); starts the Shadowsocks server with
/work/shared/bench/run-peers.sh --remotes (override with BENCH_DIR).
"""
import json
import os
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build/dev")
COUNT = int(sys.argv[2]) if len(sys.argv) > 2 else 300
BENCH = os.environ.get("BENCH_DIR", "/work/shared/bench")
PORT = 21192
SS_PORT, SS_PASSWORD = 21182, "pbench-secret"


def quiet_service():
    """A service that answers one short request per connection, then keeps it open."""
    srv = socket.socket()
    srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    srv.bind(("127.0.0.1", 0))
    srv.listen(4096)
    held = []

    def serve():
        while True:
            conn, _ = srv.accept()
            held.append(conn)
            conn.recv(100)
            conn.sendall(b"hi")

    threading.Thread(target=serve, daemon=True).start()
    return srv.getsockname()[1]


def wait_port(port, seconds=10):
    end = time.time() + seconds
    while time.time() < end:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def quiet_connection(target_port):
    s = socket.create_connection(("127.0.0.1", PORT))
    s.sendall(b"\x05\x01\x00")
    s.recv(2)
    s.sendall(b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", target_port))
    s.recv(10)
    s.sendall(b"ping")
    if s.recv(2) != b"hi":
        raise RuntimeError("no answer through the proxy")
    return s


def measure(label, argv, target_port):
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_port(PORT):
            raise RuntimeError(f"{label} did not listen on {PORT}")
        held = [quiet_connection(target_port)]
        time.sleep(0.3)
        before = rss_kb(proc.pid)
        held += [quiet_connection(target_port) for _ in range(COUNT)]
        time.sleep(0.5)
        after = rss_kb(proc.pid)
        for s in held:
            s.close()
        return before, after
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()
        time.sleep(0.3)


def main():
    remotes = subprocess.Popen([os.path.join(BENCH, "run-peers.sh"), "--remotes", "600"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    work = tempfile.mkdtemp(prefix="quiet-")
    try:
        if not wait_port(SS_PORT, 30):
            raise RuntimeError("ss-server did not start")
        target = quiet_service()
        ss_node = (f"  - {{name: ss-aes, type: ss, server: 127.0.0.1, port: {SS_PORT}, "
                   f"cipher: aes-128-gcm, password: {SS_PASSWORD}}}\n")
        subjects = []
        for outbound in ("DIRECT", "ss-aes"):
            d = os.path.join(work, "core-" + outbound)
            os.makedirs(d)
            with open(os.path.join(d, "config.yaml"), "w") as f:
                f.write(f"mixed-port: {PORT}\nlog-level: warning\nproxies:\n{ss_node}"
                        f"rules: [\"MATCH,{outbound}\"]\n")
            subjects.append((f"core {outbound}",
                             [os.path.join(BUILD, "bin/clash-core"), "-d", d, "-f",
                              os.path.join(d, "config.yaml")]))
        inbound = [{"listen": "127.0.0.1", "port": PORT, "protocol": "socks",
                    "settings": {"udp": False}}]
        outbounds = {
            "freedom": [{"protocol": "freedom", "settings": {}}],
            "ss-aes": [{"protocol": "shadowsocks", "settings": {"servers": [
                {"address": "127.0.0.1", "port": SS_PORT, "method": "aes-128-gcm",
                 "password": SS_PASSWORD}]}}],
        }
        for name, out in outbounds.items():
            path = os.path.join(work, f"v2ray-{name}.json")
            with open(path, "w") as f:
                json.dump({"log": {"loglevel": "warning"}, "inbounds": inbound,
                           "outbounds": out}, f)
            subjects.append((f"v2ray {name}", ["v2ray", "-config", path]))

        print(f"| proxy | RSS after 1 connection (kB) | after {COUNT + 1} (kB) | per quiet connection (kB) |")
        print("|---|---:|---:|---:|")
        for label, argv in subjects:
            before, after = measure(label, argv, target)
            print(f"| {label} | {before} | {after} | {(after - before) / COUNT:.1f} |", flush=True)
    finally:
        os.killpg(remotes.pid, signal.SIGTERM)
        remotes.wait()


if __name__ == "__main__":
    main()
