#!/usr/bin/python3
"""soak_bench: two copies of brevant-relay joined over TCP carry Modbus RTU polling for a long
time while the server copy is killed and started again, over and over.

  pty 1 master           copy 1 (client)                 copy 2 (server)           pty 2 master
  Modbus RTU master <-> A: serial (pty 1)  B: network <-TCP-> B: network  A: serial <-> Modbus RTU
  (pymodbus client)      reconnects by itself        127.0.0.1   killed and restarted     slave
                                                                                   (pymodbus server)

The master reads holding registers at a steady rate (address and count follow the request's
number, the slave's registers hold a bijection of their address, so every answer tells which
request it answers). Every `--restart-every` seconds the server copy is killed (SIGKILL by
default), stays down for the next of the `--down` pauses and is started again; the client copy
reconnects by itself and passes on what its master sent meanwhile.

The bench watches both ptys (every byte written and read there, parsed into Modbus frames),
the TCP connection between the copies, both copies' stderr (reconnects, drops they told) and the
client copy's memory. At the end it accounts for every request: answered, or why not.

  bench/soak_bench.py [--relay PATH] [--minutes N] [--restart-every S] [--down LIST] [--rate N]
  bench/soak_bench.py --short      (5 minutes, a restart every 30 s)

Exit status 0 when nothing was lost but what the relays told or what was in flight across a
restart, the client reconnected after every restart and its memory stayed flat; 1 otherwise;
2 when it could not be set up.
"""
import argparse
import importlib.util
import logging
import os
import pty
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty
import types

import serial
import serial.serialposix

import network_bench  # beside this file: its free port and CPU time readings
from network_bench import free_port
from modbus_rtu import crc16  # beside this file as well

HERE = os.path.dirname(os.path.abspath(__file__))

UNIT = 1
REGISTERS = 60000  # request n reads from address n % REGISTERS ...
COUNTS = 8  # ... 1 + n % COUNTS registers
KEY = 40503  # register i holds (i * KEY) & 0xFFFF, a bijection (KEY is odd)
UNKEY = pow(KEY, -1, 65536)


def register_value(address):
    return (address * KEY) & 0xFFFF


def request_of(seq):
    return seq % REGISTERS, 1 + seq % COUNTS


def cpu_seconds(pid):
    """network_bench's reading, or None once the process has gone."""
    try:
        return network_bench.cpu_seconds(pid)
    except OSError:
        return None


def fd_count(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return None


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


# --------------------------------------------------------------------------------------------
# The ptys: pyserial (and so pymodbus) on a pty master the bench holds, every byte watched.
# --------------------------------------------------------------------------------------------

class FrameParser:
    """Cuts a byte stream into Modbus RTU frames of function 3 for UNIT: requests (8 bytes) or
    answers (unit, 3, n, n bytes, CRC); exceptions (unit, 0x83, code, CRC) are taken too.
    Bytes that begin no frame with a good CRC are counted as garbage and skipped one by one."""

    def __init__(self, answers):
        self.answers = answers
        self.buffer = bytearray()
        self.frames = []  # (time, key): key = address for a request, first value's address
        self.bad = []  # (time, frame) of exceptions and answers that do not fit a request
        self.garbage = 0
        self.bytes = 0
        self.lock = threading.Lock()

    def feed(self, data, when):
        with self.lock:
            self.bytes += len(data)
            self.buffer += data
            b = self.buffer
            while len(b) >= 5:
                if b[0] != UNIT or b[1] not in (3, 0x83):
                    del b[0]
                    self.garbage += 1
                    continue
                if b[1] == 0x83:
                    size = 5
                elif self.answers:
                    size = 5 + b[2]
                else:
                    size = 8
                if len(b) < size:
                    break
                frame = bytes(b[:size])
                if crc16(frame[:-2]) != frame[-2] | frame[-1] << 8:
                    del b[0]
                    self.garbage += 1
                    continue
                del b[:size]
                if frame[1] == 0x83 or (self.answers and (frame[2] == 0 or frame[2] & 1)):
                    self.bad.append((when, frame))
                elif self.answers:
                    self.frames.append((when, ((frame[3] << 8 | frame[4]) * UNKEY) & 0xFFFF,
                                        frame[2] // 2, frame))
                else:
                    self.frames.append((when, frame[2] << 8 | frame[3], frame[4] << 8 | frame[5],
                                        frame))


class WatchedPty:
    """A pty pair made by the bench. The slave is linked as COM1 in a ports folder for the relay
    and kept open by the bench (as socat does), so that the line keeps its settings and the
    master sees no hang-up while the relay is down; the relay does not count the maker of a
    pair as a user of its slave. pyserial opens the master as ptyfd://<name>."""

    registry = {}

    def __init__(self, name):
        self.name = name
        self.master, self.slave = pty.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        self.written = FrameParser(answers=(name == "slave"))
        self.read = FrameParser(answers=(name == "master"))
        WatchedPty.registry[name] = self

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


class PtyFdSerial(serial.serialposix.Serial):
    """pyserial's Serial on a duplicate of a WatchedPty's master, counting what passes."""

    def open(self):
        if self.is_open:
            raise serial.SerialException("Port is already open.")
        self.watched = WatchedPty.registry[self.port.split("://", 1)[1]]
        self.fd = os.dup(self.watched.master)
        os.set_blocking(self.fd, False)
        self.pipe_abort_read_r, self.pipe_abort_read_w = os.pipe()
        self.pipe_abort_write_r, self.pipe_abort_write_w = os.pipe()
        for fd in (self.pipe_abort_read_r, self.pipe_abort_write_r):
            os.set_blocking(fd, False)
        self.is_open = True

    def _reconfigure_port(self, force_update=False):
        pass  # the bench set the line raw; a pty has no rate

    def _update_dtr_state(self):
        pass

    def _update_rts_state(self):
        pass

    def read(self, size=1):
        data = super().read(size)
        if data:
            self.watched.read.feed(data, time.time())
        return data

    def write(self, data):
        n = super().write(data)
        self.watched.written.feed(bytes(data[:n]), time.time())
        return n


def register_pyserial_handler():
    package = types.ModuleType("soak_bench_handlers")
    package.__path__ = []
    module = types.ModuleType("soak_bench_handlers.protocol_ptyfd")
    module.Serial = PtyFdSerial
    sys.modules[package.__name__] = package
    sys.modules[module.__name__] = module
    serial.protocol_handler_packages.append(package.__name__)


# --------------------------------------------------------------------------------------------
# The relays
# --------------------------------------------------------------------------------------------

class Relay:
    """One copy of brevant-relay in a folder of its own; its stderr lines are kept with the
    time they came."""

    def __init__(self, name, relay, folder, pty_path, port, server, base_lines):
        self.name, self.relay, self.folder = name, relay, folder
        os.makedirs(os.path.join(folder, "ports"))
        os.symlink(pty_path, os.path.join(folder, "ports", "COM1"))
        lines = list(base_lines)
        lines[53] = b"1" if server else b"0"  # line 54: this is the server
        lines[54] = b"127.0.0.1"  # line 55: the server's address
        lines[55] = str(port).encode()  # line 56: the TCP port
        lines[56:60] = [b"1", b"0", b"0", b"1"]  # A serial, B network only
        lines = lines[:635] + [b"NetworkProtocol=link", b"Reconnect=1", b""]
        self.params = os.path.join(folder, "Brevant.dat")
        with open(self.params, "wb") as f:
            f.write(b"\r\n".join(lines))
        self.env = dict(os.environ, BREVANT_PORTS=os.path.join(folder, "ports"))
        self.process = None
        self.lines = []  # (time, start number, text)
        self.starts = 0
        self.readers = []

    def start(self):
        self.starts += 1
        self.process = subprocess.Popen([self.relay, "--quiet", "--params", self.params],
                                        cwd=self.folder, env=self.env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        start = self.starts
        stream = self.process.stderr

        def read():
            for raw in stream:
                self.lines.append((time.time(), start, raw.decode("utf-8", "replace").rstrip()))
            stream.close()

        reader = threading.Thread(target=read, daemon=True)
        reader.start()
        self.readers.append(reader)
        return self.process

    def kill(self, sig):
        if self.process and self.process.poll() is None:
            self.process.send_signal(sig)
            self.process.wait(20)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        for reader in self.readers:
            reader.join(5)


def tcp_states(port):
    """(listening, established) for sockets on 127.0.0.1 / ::ffff:127.0.0.1 with local port
    `port` (the server's side of the link), from /proc/net/tcp and tcp6."""
    listening = established = False
    hexport = "%04X" % port
    for name in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    fields = line.split()
                    if fields[1].rsplit(":", 1)[1] != hexport:
                        continue
                    listening |= fields[3] == "0A"
                    established |= fields[3] == "01"
        except OSError:
            pass
    return listening, established


# --------------------------------------------------------------------------------------------
# The run
# --------------------------------------------------------------------------------------------

class Soak:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.stop = threading.Event()
        self.restarts = []  # dicts: kill, started, listening, connected, down
        self.link = []  # (time, up) transitions of the TCP connection
        self.rss = []  # (time, KiB) of the client copy
        self.fds = []  # its open descriptors at the same times
        self.server_rss_max = 0
        self.requests = []  # [seq, sent, done, outcome]
        self.ok = True

    def log(self, text):
        stamp = time.time() - self.t0
        print("[%7.1f s] %s" % (stamp, text), flush=True)

    # -- the watchers --

    def watch_link(self):
        up = False
        while not self.stop.is_set():
            _, established = tcp_states(self.port)
            if established != up:
                up = established
                self.link.append((time.time(), up))
            time.sleep(0.05)

    def sample_memory(self):
        while not self.stop.wait(self.args.sample):
            kib = rss_kib(self.client.process.pid)
            if kib is not None:
                self.rss.append((time.time(), kib))
            fds = fd_count(self.client.process.pid)
            if fds is not None:
                self.fds.append(fds)
            server = self.server.process
            if server and server.poll() is None:
                self.server_rss_max = max(self.server_rss_max, rss_kib(server.pid) or 0)

    def wait_listening(self, process, seconds=20):
        end = time.time() + seconds
        while time.time() < end and process.poll() is None:
            if tcp_states(self.port)[0]:
                return True
            time.sleep(0.02)
        return False

    def restarter(self):
        pauses = self.args.down_list
        k = 0
        next_kill = self.t0 + self.args.restart_every
        while not self.stop.is_set():
            # At a random point of the polling cycle, so that a kill now and then meets a
            # request or an answer on its way through the server copy.
            phase = random.uniform(0, 1 / self.args.rate)
            if self.stop.wait(max(0.0, next_kill + phase - time.time())):
                return
            down = pauses[k % len(pauses)]
            if time.time() + down + 15 > self.t_end:
                return  # the client must be back before the end, for the accounting
            k += 1
            record = {"down": down, "kill": time.time()}
            self.server.kill(self.args.signal)
            record["dead"] = time.time()
            time.sleep(down)
            record["started"] = time.time()
            process = self.server.start()
            if not self.wait_listening(process):
                self.log("FAULT: the server copy does not listen after its restart (status %s)"
                         % process.poll())
                self.ok = False
                record["listening"] = None
            else:
                record["listening"] = time.time()
            self.restarts.append(record)
            # The client's reconnection is looked for in the link's transitions at the end;
            # here it is told as progress once it came (or not, before the next restart).
            deadline = record["kill"] + self.args.restart_every - 0.5
            connected = None
            while time.time() < deadline and not self.stop.is_set():
                ups = [t for t, up in self.link if up and t > record["started"]]
                if ups:
                    connected = ups[0]
                    break
                time.sleep(0.05)
            record["connected"] = connected
            self.log("restart %d: down %.1f s, listening after %s, client connected %s; "
                     "%d requests, %d answered, client RSS %s KiB"
                     % (k, record["started"] - record["kill"],
                        "%.2f s" % (record["listening"] - record["started"])
                        if record["listening"] else "never",
                        "%.2f s after the start" % (connected - record["started"])
                        if connected else "not yet",
                        len(self.requests),
                        sum(1 for r in self.requests if r[3] == "ok"),
                        self.rss[-1][1] if self.rss else "?"))
            next_kill += self.args.restart_every

    # -- the Modbus ends --

    def run_slave(self):
        from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                        ModbusSlaveContext)
        from pymodbus.framer.rtu_framer import ModbusRtuFramer
        from pymodbus.server import StartAsyncSerialServer
        import asyncio

        block = ModbusSequentialDataBlock(0, [register_value(i) for i in range(65536)])
        context = ModbusServerContext(slaves={UNIT: ModbusSlaveContext(hr=block, zero_mode=True)},
                                      single=False)
        loop = asyncio.new_event_loop()
        asyncio.set_event_loop(loop)
        main = loop.create_task(StartAsyncSerialServer(
            context=context, framer=ModbusRtuFramer, port="ptyfd://slave", baudrate=115200,
            timeout=0, auto_reconnect=True, reconnect_delay=1))
        self.slave_stop = lambda: loop.call_soon_threadsafe(main.cancel)
        try:
            loop.run_until_complete(main)
        except asyncio.CancelledError:
            pass
        rest = [t for t in asyncio.all_tasks(loop) if not t.done()]
        for t in rest:
            t.cancel()
        loop.run_until_complete(asyncio.gather(*rest, return_exceptions=True))
        loop.close()

    def run_master(self):
        from pymodbus.client import ModbusSerialClient

        client = ModbusSerialClient("ptyfd://master", baudrate=115200, timeout=self.args.timeout,
                                    retries=0, retry_on_empty=False, close_comm_on_error=False)
        if not client.connect():
            raise RuntimeError("pymodbus cannot open the master pty")
        period = 1.0 / self.args.rate
        next_send = time.time()
        seq = 0
        while time.time() < self.t_end:
            now = time.time()
            if now < next_send:
                time.sleep(next_send - now)
            next_send = max(next_send + period, time.time() - period)
            address, count = request_of(seq)
            record = [seq, time.time(), None, None]
            self.requests.append(record)
            try:
                response = client.read_holding_registers(address, count, slave=UNIT)
                if response.isError():
                    outcome = "error"
                elif list(response.registers) == [register_value(address + i)
                                                  for i in range(count)]:
                    outcome = "ok"
                else:
                    outcome = "wrong"  # another request's answer
            except Exception as exc:  # pylint: disable=broad-except
                outcome = "exception: %s" % type(exc).__name__
            record[2] = time.time()
            record[3] = outcome
            seq += 1
        client.close()

    # -- the whole --

    def run(self):
        args = self.args
        self.port = args.port or free_port()
        base = self.base_parameters()
        self.master_pty = WatchedPty("master")
        self.slave_pty = WatchedPty("slave")
        self.client = Relay("client", args.relay, os.path.join(self.work, "client"),
                            self.master_pty.path, self.port, False, base)
        self.server = Relay("server", args.relay, os.path.join(self.work, "server"),
                            self.slave_pty.path, self.port, True, base)
        self.t0 = time.time()
        self.t_end = self.t0 + args.minutes * 60
        threading.Thread(target=self.watch_link, daemon=True).start()
        if not self.wait_listening(self.server.start()):
            print("the server copy does not listen on port %d" % self.port, file=sys.stderr)
            return 2
        self.client.start()
        end = time.time() + 15
        while time.time() < end and not any(up for _, up in self.link):
            time.sleep(0.05)
        if not any(up for _, up in self.link) or self.client.process.poll() is not None:
            print("the client copy does not connect", file=sys.stderr)
            return 2
        self.slave = threading.Thread(target=self.run_slave, daemon=True)
        self.slave.start()
        time.sleep(0.5)
        self.log("relays up on port %d (client pid %d, server pid %d); %g min, %g requests/s, "
                 "a restart every %g s, down %s s, %s" %
                 (self.port, self.client.process.pid, self.server.process.pid, args.minutes,
                  args.rate, args.restart_every, args.down, args.signal.name))
        self.rss.append((time.time(), rss_kib(self.client.process.pid)))
        self.fds.append(fd_count(self.client.process.pid))
        threading.Thread(target=self.sample_memory, daemon=True).start()
        restarter = threading.Thread(target=self.restarter, daemon=True)
        restarter.start()
        try:
            self.run_master()
        finally:
            self.stop.set()
            restarter.join(60)
        time.sleep(max(1.0, args.timeout))  # the last answers come home
        kib = rss_kib(self.client.process.pid)
        if kib is not None:
            self.rss.append((time.time(), kib))
        self.client_cpu = cpu_seconds(self.client.process.pid)
        client_alive = self.client.process.poll() is None
        self.client.stop()
        self.server.stop()
        self.slave_stop()
        self.slave.join(10)
        return self.report(client_alive)

    def base_parameters(self):
        """A parameter file of this version, written by brevant-relay itself."""
        folder = os.path.join(self.work, "base")
        ports = os.path.join(folder, "ports")
        os.makedirs(ports)
        keep = []
        for name in ("COM1", "COM2"):
            m, s = pty.openpty()
            tty.setraw(s)
            keep.append(m)
            os.symlink(os.ttyname(s), os.path.join(ports, name))
            os.close(s)
        subprocess.run([self.args.relay, "--seconds", "1", "--save", "--quiet"], cwd=folder,
                       env=dict(os.environ, BREVANT_PORTS=ports), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for fd in keep:
            os.close(fd)
        with open(os.path.join(folder, "Brevant.dat"), "rb") as f:
            return f.read().split(b"\r\n")

    # -- the accounting --

    def report(self, client_alive):
        args = self.args
        timeout = args.timeout
        out = []
        faults = []

        def say(text=""):
            out.append(text)

        # The link's outages: from each kill to the client's next connection.
        ups = [t for t, up in self.link if up]
        outages = []
        for i, r in enumerate(self.restarts):
            later = [t for t in ups if t > r["started"]]
            nxt = self.restarts[i + 1]["kill"] if i + 1 < len(self.restarts) else float("inf")
            connected = later[0] if later and later[0] < nxt else None
            r["connected"] = connected
            if connected is None:
                faults.append("restart %d (killed at %.1f s): the client never connected again"
                              % (i + 1, r["kill"] - self.t0))
            outages.append((r["kill"], connected if connected else nxt))

        # The client's stderr: when it saw each loss, its reconnect attempts.
        client_lines = self.client.lines
        closed = [t for t, _, text in client_lines if text.startswith("Socket closed by")]
        # Where a frame may be lost in flight: a request from shortly before the kill until
        # the client told the loss, read here a moment later (after that it waits in the
        # client's queue for the next connection); an answer from shortly before the kill until the new server copy
        # listens (the old one took it off the pty and died, or the new one found it there).
        request_windows, answer_windows = [], []
        for i, r in enumerate(self.restarts):
            seen = [t for t in closed if t >= r["kill"]]
            end = min(seen[0] if seen else outages[i][1], outages[i][1])
            request_windows.append((r["kill"] - 1.0, end + 0.2))
            answer_windows.append((r["kill"] - 1.0, (r["listening"] or outages[i][1]) + 0.5))
        attempts = [text for _, _, text in client_lines if text.startswith("Reconnecting to")]
        told = []  # (time, copy, text) of drops the relays told
        told_bytes = 0
        markers = ("dropped", "discarded", "is full", "bytes lost", "does not take")
        for relay in (self.client, self.server):
            for t, _, text in relay.lines:
                if any(m in text for m in markers):
                    told.append((t, relay.name, text))
                    number = re.search(r"(\d+) bytes", text)
                    if number and "wait for it" not in text:
                        told_bytes += int(number.group(1))

        # Frames at both ptys, tied to the request numbers.
        sent = {r[0]: r for r in self.requests}
        by_key = {}
        for r in self.requests:
            by_key.setdefault(request_of(r[0])[0], []).append(r[0])

        def seq_for(key, when):
            best = None
            for seq in by_key.get(key, ()):
                if sent[seq][1] <= when + 0.001:
                    best = seq
            return best

        def first_arrivals(frames):
            """{request number: time} of the frames; and how many frames came twice, matched
            no request, or came after a later request's frame (out of order)."""
            got = {}
            extra = 0
            last = -1
            for t, key, count, _ in frames:
                seq = seq_for(key, t)
                if seq is None or request_of(seq)[1] != count:
                    extra += 1
                elif seq in got or seq < last:
                    extra += 1
                else:
                    got[seq] = t
                    last = seq
            return got, extra

        m, s = self.master_pty, self.slave_pty
        req_written, _ = first_arrivals(m.written.frames)
        req_arrived, req_dup = first_arrivals(s.read.frames)
        ans_written, _ = first_arrivals(s.written.frames)
        ans_arrived, ans_dup = first_arrivals(m.read.frames)

        def in_outage(t, before=0.0, after=0.0):
            for i, (a, b) in enumerate(outages):
                if a - before <= t <= b + after:
                    return i
            return None

        # Each request that pymodbus did not see answered: why.
        failed = [r for r in self.requests if r[3] != "ok"]
        kinds = {}
        reasons = {}
        unexplained = []
        for r in failed:
            seq, t_sent = r[0], r[1]
            if seq not in req_arrived:
                where = "request lost on the way to the slave"
            elif seq not in ans_written:
                where = "the slave did not answer"
            elif seq not in ans_arrived:
                where = "answer lost on the way to the master"
            elif r[3] == "wrong":
                where = "pymodbus took an earlier request's late answer for it"
            elif ans_arrived[seq] > r[2]:  # after pymodbus gave up on it
                where = "answered late (%s)" % ("queued while the link was down"
                                                 if in_outage(t_sent) is not None
                                                 else "delayed")
            else:
                where = "answered in time, pymodbus failed it (%s)" % r[3]
            # In flight across a restart: its life overlaps the outage, or it was sent
            # while the late answers of an outage came home (2 timeouts after the reconnect).
            across = in_outage(t_sent, before=timeout + 0.5, after=2 * timeout + 0.5)
            told_near = any(abs(t - t_sent) < timeout + 2 for t, _, _ in told)
            if across is not None:
                key = "across a restart: " + where
            elif told_near:
                key = "told by a relay: " + where
            else:
                key = "UNEXPLAINED: " + where
                unexplained.append(r)
            kinds[key] = kinds.get(key, 0) + 1
            reasons[seq] = key

        # Frames lost by the relays (at the ptys, whatever pymodbus made of them).
        def lost_frames(written, arrived, windows):
            lost = [seq for seq in written if seq not in arrived]
            outside = [seq for seq in lost
                       if not any(a <= written[seq] <= b for a, b in windows)
                       and not any(abs(t - written[seq]) < 2 for t, _, _ in told)]
            return lost, outside

        req_lost, req_lost_outside = lost_frames(req_written, req_arrived, request_windows)
        ans_lost, ans_lost_outside = lost_frames(ans_written, ans_arrived, answer_windows)
        if req_lost_outside:
            faults.append("%d request frames lost outside the restarts' windows (first: request %d at "
                          "%.1f s)" % (len(req_lost_outside), req_lost_outside[0],
                                       req_written[req_lost_outside[0]] - self.t0))
        if ans_lost_outside:
            faults.append("%d answer frames lost outside the restarts' windows (first: request %d at "
                          "%.1f s)" % (len(ans_lost_outside), ans_lost_outside[0],
                                       ans_written[ans_lost_outside[0]] - self.t0))
        if req_dup or ans_dup:
            faults.append("frames that arrived twice or match no request: %d requests, %d "
                          "answers" % (req_dup, ans_dup))
        if s.read.garbage or m.read.garbage:
            faults.append("bytes that are part of no frame with a good CRC: %d at the slave, "
                          "%d at the master" % (s.read.garbage, m.read.garbage))
        if unexplained:
            faults.append("%d requests failed outside every restart (first: request %d at "
                          "%.1f s: %s)" % (len(unexplained), unexplained[0][0],
                                           unexplained[0][1] - self.t0, unexplained[0][3]))
        if not client_alive:
            faults.append("the client copy ended by itself (status %s)"
                          % self.client.process.returncode)

        # Memory of the client copy: first, last, max and the slope over the second half.
        kibs = [k for _, k in self.rss if k is not None]
        half = [(t, k) for t, k in self.rss if k is not None and t >= (self.t0 + self.rss[-1][0]) / 2]
        slope = 0.0
        if len(half) >= 3:
            mt = sum(t for t, _ in half) / len(half)
            mk = sum(k for _, k in half) / len(half)
            var = sum((t - mt) ** 2 for t, _ in half)
            slope = sum((t - mt) * (k - mk) for t, k in half) / var * 60 if var else 0.0
        grows = slope * 60 > args.max_growth
        if self.fds and self.fds[-1] >= self.fds[0] + 4:
            faults.append("the client copy's open descriptors grow: %d at first, %d at last"
                          % (self.fds[0], self.fds[-1]))
        if grows:
            faults.append("the client copy's memory grows: %.1f KiB/min over the second half"
                          % slope)

        duration = (self.requests[-1][2] or time.time()) - self.t0 if self.requests else 0
        answered = sum(1 for r in self.requests if r[3] == "ok")
        say("soak_bench: %.1f min, %d restart%s of the server copy (every %g s, down %s s, %s), "
            "%g requests/s, timeout %g s; load %s" %
            (duration / 60, len(self.restarts), "" if len(self.restarts) == 1 else "s",
             args.restart_every, args.down, args.signal.name,
             args.rate, timeout, open("/proc/loadavg").read().split()[0]))
        say()
        say("requests   sent %d, answered %d, failed %d" % (len(self.requests), answered,
                                                           len(failed)))
        for key in sorted(kinds):
            say("  %6d  %s" % (kinds[key], key))
        say()
        say("bytes at the ptys          written         read   frames w/r    lost frames (outside restarts)")
        say("master -> slave     %12d %12d   %6d/%-6d  %6d (%d)" %
            (m.written.bytes, s.read.bytes, len(m.written.frames), len(s.read.frames),
             len(req_lost), len(req_lost_outside)))
        say("slave -> master     %12d %12d   %6d/%-6d  %6d (%d)" %
            (s.written.bytes, m.read.bytes, len(s.written.frames), len(m.read.frames),
             len(ans_lost), len(ans_lost_outside)))
        for what, written, lost in (("request", req_written, req_lost),
                                    ("answer to request", ans_written, ans_lost)):
            for seq in lost[:10]:
                t = written[seq]
                i = min(range(len(self.restarts)), key=lambda k: abs(self.restarts[k]["kill"] - t),
                        default=None)
                if i is None:
                    say("  lost: %s %d written at %.3f s" % (what, seq, t - self.t0))
                    continue
                r = self.restarts[i]
                seen = [c for c in closed if c >= r["kill"]]
                say("  lost: %s %d written %+.3f s from the kill of restart %d%s" %
                    (what, seq, t - r["kill"], i + 1,
                     " (the client told the loss at %+.3f s)" % (seen[0] - r["kill"])
                     if seen else ""))
        late = [ans_arrived[q] - sent[q][1] for q in ans_arrived
                if sent[q][2] is not None and ans_arrived[q] > sent[q][2]]
        say("  answers that came after pymodbus gave up on their request: %d%s" %
            (len(late), " (the latest %.1f s after its request)" % max(late) if late else ""))
        say("  bytes in no frame: %d at the slave, %d at the master; frames twice, out of order or unknown: "
            "%d at the slave, %d at the master" % (s.read.garbage, m.read.garbage, req_dup,
                                                   ans_dup))
        say()
        reconnects = sum(1 for r in self.restarts if r["connected"])
        delays = [r["connected"] - r["started"] for r in self.restarts if r["connected"]]
        say("reconnects %d of %d restarts; 'Socket closed by Server' %d, 'Reconnecting' lines %d "
            "(attempt 1: %d, 2: %d, 3+: %d)" %
            (reconnects, len(self.restarts), len(closed), len(attempts),
             sum(1 for a in attempts if a.endswith("(attempt 1)")),
             sum(1 for a in attempts if a.endswith("(attempt 2)")),
             sum(1 for a in attempts if not a.endswith("(attempt 1)")
                 and not a.endswith("(attempt 2)"))))
        if delays:
            say("  connected after the server's start: min %.2f s, max %.2f s; link down from "
                "the kill to the reconnection: max %.2f s" %
                (min(delays), max(delays),
                 max(r["connected"] - r["kill"] for r in self.restarts if r["connected"])))
        say("drops told by the relays: %d line(s), %d bytes" % (len(told), told_bytes))
        for t, name, text in told[:10]:
            say("  %7.1f s %s: %s" % (t - self.t0, name, text))
        others = {}
        for relay in (self.client, self.server):
            for _, _, text in relay.lines:
                if not text.startswith(("Reconnecting to", "Socket closed by")):
                    others[(relay.name, text)] = others.get((relay.name, text), 0) + 1
        if others:
            say("other stderr lines of the relays:")
            for (name, text), n in sorted(others.items()):
                say("  %5dx %s: %s" % (n, name, text))
        say()
        if kibs:
            say("client RSS  first %d KiB, last %d KiB, max %d KiB; slope over the second half "
                "%+.2f KiB/min (%d samples every %g s)%s" %
                (kibs[0], kibs[-1], max(kibs), slope, len(kibs), args.sample,
                 "" if not grows else "  GROWS"))
        if self.fds:
            say("client fds  first %d, last %d, max %d (open descriptors, sampled with the RSS)"
                % (self.fds[0], self.fds[-1], max(self.fds)))
        if self.client_cpu is not None:
            say("client CPU  %.1f s over the run (%.2f %% of a core)" %
                (self.client_cpu, 100 * self.client_cpu / max(1.0, time.time() - self.t0)))
        say("server RSS  max %d KiB (over its %d starts)" % (self.server_rss_max,
                                                            self.server.starts))
        say()
        if faults:
            for f in faults:
                say("FAULT: " + f)
        else:
            say("nothing lost but what was in flight across a restart or told by a relay")
        print("\n".join(out), flush=True)
        if args.details:
            with open(args.details, "w") as f:
                f.write("# request, sent (s), done (s), pymodbus's outcome; why it failed\n")
                for r in self.requests:
                    f.write("%d %.3f %s %s%s\n" % (r[0], r[1] - self.t0,
                                                   "%.3f" % (r[2] - self.t0) if r[2] else "-",
                                                   r[3], "; " + reasons[r[0]]
                                                   if r[0] in reasons else ""))
                for r in self.restarts:
                    f.write("restart %s\n" % {k: (v - self.t0 if isinstance(v, float) and
                                                  v > 1e9 else v) for k, v in r.items()})
                for relay in (self.client, self.server):
                    for t, start, text in relay.lines:
                        f.write("%s[%d] %.3f %s\n" % (relay.name, start, t - self.t0, text))
        return 1 if faults or not self.ok else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--relay", default=os.path.join(HERE, "..", "build", "brevant-relay"))
    parser.add_argument("--minutes", type=float, default=None, help="length of the run (60)")
    parser.add_argument("--restart-every", type=float, default=None,
                        help="seconds between restarts of the server copy (60)")
    parser.add_argument("--down", default="0,4",
                        help="seconds the server stays down, used in turn (0,4)")
    parser.add_argument("--signal", default="KILL", choices=["KILL", "TERM"])
    parser.add_argument("--rate", type=float, default=15, help="requests a second (15)")
    parser.add_argument("--timeout", type=int, default=1, help="pymodbus timeout, s (1)")
    parser.add_argument("--sample", type=float, default=5, help="RSS sample period, s (5)")
    parser.add_argument("--max-growth", type=float, default=1024,
                        help="KiB an hour the client's RSS may grow over the second half (1024)")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--short", action="store_true",
                        help="5 minutes with a restart every 30 s")
    parser.add_argument("--details", help="write every request, restart and stderr line here")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    if args.minutes is None:
        args.minutes = 5 if args.short else 60
    if args.restart_every is None:
        args.restart_every = 30 if args.short else 60
    args.down_list = [float(x) for x in args.down.split(",")]
    args.signal = signal.Signals["SIG" + args.signal]
    if not os.access(args.relay, os.X_OK):
        print("needs brevant-relay (--relay)", file=sys.stderr)
        return 2
    if importlib.util.find_spec("pymodbus") is None:
        print("needs pymodbus: apt-get install python3-pymodbus", file=sys.stderr)
        return 2
    logging.getLogger("pymodbus").setLevel(logging.CRITICAL)
    register_pyserial_handler()
    work = tempfile.mkdtemp(prefix="soak-bench-")
    soak = Soak(args, work)
    try:
        return soak.run()
    except (OSError, subprocess.CalledProcessError) as exc:
        print("could not set the relays up: %s" % exc, file=sys.stderr)
        return 2
    finally:
        for relay in ("client", "server"):
            r = getattr(soak, relay, None)
            if r:
                r.stop()
        for p in ("master_pty", "slave_pty"):
            if getattr(soak, p, None):
                getattr(soak, p).close()
        if args.keep:
            print("work folder: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
