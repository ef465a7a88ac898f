#!/usr/bin/python3
"""network_bench: a serial device (a pty) served to one TCP client, measured side by side:

  socat        socat -b65536 TCP-LISTEN:port FILE:<pty>,rawer (the yardstick)
  raw          brevant-relay --quiet, side A on the pty, side B raw TCP server
  rfc2217      the same with NetworkProtocol=rfc2217 (IAC doubled both ways; the client
               skips the opening negotiation and undoubles IAC, it never agrees to options)

For each: throughput device -> client, client -> device and both at once, every byte checked,
and the CPU time of the relay process per MB. Each round starts every contender afresh, in an
order that rotates; the table shows medians and each figure against socat's.

  bench/network_bench.py [--relay PATH] [--mib N] [--rounds N]
Exit status 0 when every byte arrived unchanged, 1 otherwise, 2 when it could not be set up.
"""
import argparse
import os
import pty
import select
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
OPENING = bytes([255, 251, 0, 255, 253, 0, 255, 251, 3, 255, 253, 3, 255, 253, 44])


def pattern(size, seed):
    base = bytes((i * 131) & 255 for i in range(2048))
    blocks = []
    for k in range((size + 2047) // 2048):
        shift = (k * 7 + seed) & 255
        blocks.append(base.translate(bytes((v + shift) & 255 for v in range(256))))
    return b"".join(blocks)[:size]


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def write_all(fd, data):
    view = memoryview(data)
    while view:
        select.select([], [fd], [])
        try:
            view = view[os.write(fd, view[:65536]):]
        except BlockingIOError:
            pass


def read_exactly(fd, size, deadline):
    got = bytearray()
    while len(got) < size and time.time() < deadline:
        if select.select([fd], [], [], 1)[0]:
            try:
                got += os.read(fd, 65536)
            except BlockingIOError:
                pass
    return bytes(got)


class Contender:
    def __init__(self, name, relay, work):
        self.name, self.relay, self.work = name, relay, work
        self.figures = {"down": [], "up": [], "both": [], "cpu": []}

    def start(self, slave, port):
        if self.name == "socat":
            return subprocess.Popen(["socat", "-b65536", "TCP-LISTEN:%d,reuseaddr" % port,
                                     "FILE:%s,rawer" % slave],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        folder = tempfile.mkdtemp(dir=self.work)
        os.mkdir(os.path.join(folder, "ports"))
        os.symlink(slave, os.path.join(folder, "ports", "COM1"))
        lines = open(os.path.join(self.work, "Brevant.dat"), "rb").read().split(b"\r\n")
        lines[55] = str(port).encode()          # line 56: the TCP port
        lines[56:60] = [b"1", b"0", b"0", b"1"]  # A serial, B network only
        lines = lines[:635] + [b"NetworkProtocol=" + self.name.encode(), b""]
        open(os.path.join(folder, "Brevant.dat"), "wb").write(b"\r\n".join(lines))
        env = dict(os.environ, BREVANT_PORTS=os.path.join(folder, "ports"))
        return subprocess.Popen([self.relay, "--quiet", "--sides", "AB"], cwd=folder, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def connect(self, port, process):
        end = time.time() + 10
        while time.time() < end and process.poll() is None:
            try:
                conn = socket.create_connection(("127.0.0.1", port))
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                return conn
            except OSError:
                time.sleep(0.05)
        return None

    def encode(self, data):
        return data.replace(b"\xff", b"\xff\xff") if self.name == "rfc2217" else data

    def run(self, size):
        # The bench lets go of the raw slave: brevant-relay takes no port another program has
        # open. The settings stay while the master is open.
        master, slave = pty.openpty()
        tty.setraw(slave)
        os.set_blocking(master, False)
        slave_path = os.ttyname(slave)
        os.close(slave)
        port = free_port()
        process = self.start(slave_path, port)
        conn = self.connect(port, process)
        ok = True
        try:
            if conn is None:
                print("%s: no connection" % self.name, file=sys.stderr)
                return False
            self.opening = self.name == "rfc2217"  # its negotiation comes before the data
            time.sleep(0.2)
            cpu0 = cpu_seconds(process.pid)
            down, up = pattern(size, 1), pattern(size, 2)

            def timed(send, receive):
                result = {}
                start = time.time()
                sender = threading.Thread(target=send)
                sender.start()
                result["got"] = receive()
                sender.join()
                return time.time() - start, result["got"]

            t, got = timed(lambda: write_all(master, down),
                           lambda: self.receive_plain(conn, size, time.time() + 120))
            ok &= self.check("device -> client", got, down)
            self.figures["down"].append(size / t / 1e6)
            t, got = timed(lambda: conn.sendall(self.encode(up)),
                           lambda: read_exactly(master, size, time.time() + 120))
            ok &= self.check("client -> device", got, up)
            self.figures["up"].append(size / t / 1e6)
            both = {}
            start = time.time()
            threads = [threading.Thread(target=lambda: write_all(master, down)),
                       threading.Thread(target=lambda: conn.sendall(self.encode(up))),
                       threading.Thread(target=lambda: both.__setitem__(
                           "client", self.receive_plain(conn, size, time.time() + 120))),
                       threading.Thread(target=lambda: both.__setitem__(
                           "device", read_exactly(master, size, time.time() + 120)))]
            for th in threads:
                th.start()
            for th in threads:
                th.join()
            t = time.time() - start
            ok &= self.check("both ways, at the client", both.get("client", b""), down)
            ok &= self.check("both ways, at the device", both.get("device", b""), up)
            self.figures["both"].append(2 * size / t / 1e6)
            self.figures["cpu"].append((cpu_seconds(process.pid) - cpu0) * 1000 / (4 * size / 1e6))
        finally:
            if conn:
                conn.close()
            process.terminate()
            process.wait(10)
            os.close(master)
        return ok

    def receive_plain(self, conn, size, deadline):
        """`size` data bytes as the client gets them, IAC undoubled for rfc2217."""
        raw = bytearray()
        data = bytearray()
        while len(data) < size and time.time() < deadline:
            if select.select([conn], [], [], 1)[0]:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    break
                raw += chunk
                if self.name == "rfc2217":
                    if self.opening:
                        if len(raw) < len(OPENING):
                            continue
                        if not raw.startswith(OPENING):
                            return b""
                        del raw[:len(OPENING)]
                        self.opening = False
                    # Undouble whole pairs only; a lone IAC at the end waits for its twin.
                    cut = len(raw)
                    tail = len(raw) - len(raw.rstrip(b"\xff"))
                    if tail % 2:
                        cut -= 1
                    data += bytes(raw[:cut]).replace(b"\xff\xff", b"\xff")
                    del raw[:cut]
                else:
                    data += raw
                    raw.clear()
        return bytes(data)

    def check(self, what, got, want):
        if got == want:
            return True
        print("FAULT: %s %s: %d of %d bytes, %s" % (self.name, what, len(got), len(want),
                                                   "differ" if len(got) == len(want) else "lost"),
              file=sys.stderr)
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--relay", default=os.path.join(HERE, "..", "build", "brevant-relay"))
    parser.add_argument("--mib", type=int, default=32)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    if not shutil.which("socat") or not os.access(args.relay, os.X_OK):
        print("needs socat and brevant-relay (--relay)", file=sys.stderr)
        return 2
    work = tempfile.mkdtemp(prefix="network-bench-")
    try:
        # A parameter file of this version, written by brevant-relay itself.
        ports = os.path.join(work, "ports")
        os.mkdir(ports)
        keep = []
        for name in ("COM1", "COM2"):
            m, s = pty.openpty()
            tty.setraw(s)
            keep.append(m)
            os.symlink(os.ttyname(s), os.path.join(ports, name))
            os.close(s)
        subprocess.run([args.relay, "--seconds", "1", "--save", "--quiet"], cwd=work,
                       env=dict(os.environ, BREVANT_PORTS=ports), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in keep:
            os.close(fd)
        contenders = [Contender(n, args.relay, work) for n in ("socat", "raw", "rfc2217")]
        ok = True
        size = args.mib << 20
        for r in range(args.rounds):
            for c in contenders[r % 3:] + contenders[:r % 3]:
                ok &= c.run(size)
        print("%d MiB each way, %d rounds, medians; load %s" %
              (args.mib, args.rounds, open("/proc/loadavg").read().split()[0]))
        print("%-9s %14s %14s %14s %14s" % ("", "dev->client", "client->dev", "both ways",
                                          "CPU ms/MB"))
        base = {k: statistics.median(v) for k, v in contenders[0].figures.items()}
        for c in contenders:
            cells = []
            for key in ("down", "up", "both", "cpu"):
                value = statistics.median(c.figures[key])
                unit = "%.0f MB/s" % value if key != "cpu" else "%.1f" % value
                cells.append("%s %4.2fx" % (unit, value / base[key]) if c is not contenders[0]
                             else unit)
            print("%-9s %14s %14s %14s %14s" % (c.name, *cells))
        return 0 if ok else 1
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
