#!/usr/bin/python3
"""realdrivers_check: brevant-relay on real Linux serial drivers, in a small QEMU guest.

Every other test of the relay runs on pseudo-terminals, which have no modem lines, no driver
flags, no break, no refused rates and no unplug. This one boots one Linux guest (QEMU, TCG)
whose ports are emulated hardware driven by the kernel's own drivers, runs brevant-relay in it
between them, and drives the far ends of the ports from here:

    guest port  emulated device                       driver    host end
    ttyS0       16550A, ISA 0x3f8                     8250      the guest's shell (console)
    ttyS1       16550A, ISA 0x2f8 irq 3               8250      socket
    ttyS2       16550A, ISA 0x3e8 irq 5               8250      socket
    ttyS3       16550A, ISA 0x2e8 irq 7               8250      socket
    ttyS4       16550A on PCI                         8250_pci  telnet socket (IAC BREAK)
    ttyUSB0     FTDI FT232BM on an xHCI controller    ftdi_sio  socket; unplugged by hanging it up

    realdrivers_check.py --relay PATH --image-dir DIR [CHECK ...]

CHECK: data idle lines rates break stall unplug (default: all, in this order). The guest
image is made in DIR by make_image.sh, and made again when the program, the kernel or the
image's sources changed. Each check prints one line PASS or FAIL with its figures; the exit
status is 1 when one failed or the guest could not be run (QEMU, the kernel or busybox
missing), else 0. QEMU's log and the guest's kernel messages of the last run are kept in
DIR/last-run.
"""

import argparse
import base64
import glob
import gzip
import json
import os
import random
import re
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # no cache files in the source tree
import paramfile  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# Port numbers of the fixed ranges: COM1..COM32 are ttyS0..31, COM33.. ttyUSB0..
COM = {"ttyS1": 2, "ttyS2": 3, "ttyS3": 4, "ttyS4": 5, "ttyUSB0": 33}
TELNET_PORT = "ttyS4"
IAC, BREAK = 0xFF, 0xF3


class Results:
    def __init__(self):
        self.failed = []
        self.passed = 0

    def check(self, ok, name, text, **figures):
        shown = " ".join(f"{k}={v}" for k, v in figures.items())
        print(f"{'PASS' if ok else 'FAIL'} {name}: {text}" + (f"  [{shown}]" if shown else ""),
              flush=True)
        if ok:
            self.passed += 1
        else:
            self.failed.append(name)
        return ok


def compare(sent, got):
    """(ok, text): every byte arrived, in order, unchanged, nothing more."""
    if got == sent:
        return True, f"{len(got)} bytes, every byte in order"
    n = min(len(sent), len(got))
    diff = next((i for i in range(n) if sent[i] != got[i]), n)
    what = "changed" if diff < n else ("cut short" if len(got) < len(sent) else "bytes added")
    return False, f"sent {len(sent)} bytes, got {len(got)}; first difference at {diff} ({what})"


def telnet_escaped(data):
    return data.replace(bytes([IAC]), bytes([IAC, IAC]))


class HostPorts:
    """The host ends of the guest's ports. Each is read all the time on one thread: QEMU's FTDI
    emulation writes what the guest sends with a blocking write in its main loop, so an end
    nobody reads would stall the whole guest, and a 16550 whose end is not read stops
    sending. An end can be paused on purpose, to stall its device."""

    def __init__(self, paths):
        self.paths = paths
        self.socks = {name: connect(path) for name, path in paths.items()}
        for s in self.socks.values():
            s.setblocking(False)
        self.rx = {name: bytearray() for name in paths}
        self.cond = threading.Condition()
        self.paused = set()
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        sel = selectors.DefaultSelector()
        while not self.stopping:
            with self.cond:
                wanted = {s: n for n, s in self.socks.items() if n not in self.paused}
            for key in list(sel.get_map().values()):
                if key.fileobj not in wanted:
                    sel.unregister(key.fileobj)
            for s, n in wanted.items():
                if s not in sel.get_map():
                    sel.register(s, selectors.EVENT_READ, n)
            for key, _ in sel.select(0.05):
                try:
                    data = key.fileobj.recv(65536)
                except (BlockingIOError, InterruptedError):
                    continue
                except OSError:
                    data = b""
                if not data:  # closed: leave it alone until it is connected again
                    with self.cond:
                        self.paused.add(key.data)
                    continue
                with self.cond:
                    self.rx[key.data] += data
                    self.cond.notify_all()

    def clear(self, settle=0.3):
        """Forgets what the ends received so far and for `settle` seconds more."""
        time.sleep(settle)
        with self.cond:
            for b in self.rx.values():
                b.clear()

    def pause(self, name):
        with self.cond:
            self.paused.add(name)

    def resume(self, name):
        with self.cond:
            self.paused.discard(name)

    def hang_up(self, name):
        """Closes the host end; the reader leaves it alone until it is connected again."""
        self.pause(name)
        time.sleep(0.2)
        with self.cond:
            self.socks[name].close()

    def reconnect(self, name):
        """A new connection to the end; what was still queued in the old one is dropped."""
        self.pause(name)
        time.sleep(0.2)
        with self.cond:
            self.socks[name].close()
            self.socks[name] = connect(self.paths[name])
            self.socks[name].setblocking(False)
            self.paused.discard(name)

    def pump(self, sends, expect, idle=5.0, limit=300.0, during=None):
        """Writes sends[name] into each end and waits until each end in `expect` received its
        count since the call, or nothing moved for `idle` s (with `expect` empty: only that).
        `during(seconds, counts, cut)` is called about every 50 ms; cut(name) stops the rest
        of that end's sending. Returns what each end received meanwhile and the seconds
        taken."""
        with self.cond:
            start = {n: len(b) for n, b in self.rx.items()}
        pos = {n: 0 for n in sends}

        def cut(name):
            pos[name] = len(sends[name])

        t0 = last = time.monotonic()
        seen = -1
        while True:
            for n, data in sends.items():
                while pos[n] < len(data):
                    try:
                        k = self.socks[n].send(data[pos[n]:pos[n] + 4096])
                    except BlockingIOError:
                        break
                    pos[n] += k
                    last = time.monotonic()
            with self.cond:
                self.cond.wait(0.05)
                counts = {n: len(b) - start[n] for n, b in self.rx.items()}
            now = time.monotonic()
            if sum(counts.values()) != seen:
                seen, last = sum(counts.values()), now
            if during:
                during(now - t0, counts, cut)
            done = expect and all(counts[n] >= k for n, k in expect.items())
            if done or now - last > idle or now - t0 > limit:
                with self.cond:
                    return {n: bytes(b[start[n]:]) for n, b in self.rx.items()}, now - t0

    def close(self):
        self.stopping = True
        self.thread.join(2)
        for s in self.socks.values():
            s.close()


def connect(path, seconds=30):
    deadline = time.monotonic() + seconds
    while True:
        s = socket.socket(socket.AF_UNIX)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


class Guest:
    """The QEMU guest: its shell on the console, the host ends of its ports."""

    def __init__(self, qemu, image_dir, run_dir, sock_dir):
        with open(os.path.join(image_dir, "image.env")) as f:
            env = dict(line.strip().split("=", 1) for line in f)

        def sock(name):
            return os.path.join(sock_dir, name + ".sock")

        names = {"ttyS1": "s1", "ttyS2": "s2", "ttyS3": "s3", "ttyS4": "s4", "ttyUSB0": "u0"}
        cmd = [qemu, "-nodefaults", "-no-user-config", "-machine", "pc", "-accel", "tcg",
               "-smp", "1", "-m", "512", "-display", "none",
               "-kernel", env["kernel"], "-initrd", os.path.join(image_dir, "initramfs.cpio"),
               "-append", "console=ttyS0,115200 quiet loglevel=3 rdinit=/init 8250.nr_uarts=8",
               "-chardev", f"socket,id=con,path={sock('con')},server=on,wait=on",
               "-serial", "chardev:con",
               "-chardev", f"socket,id=s1,path={sock('s1')},server=on,wait=off",
               "-device", "isa-serial,chardev=s1,index=1",
               "-chardev", f"socket,id=s2,path={sock('s2')},server=on,wait=off",
               "-device", "isa-serial,chardev=s2,iobase=0x3e8,irq=5",
               "-chardev", f"socket,id=s3,path={sock('s3')},server=on,wait=off",
               "-device", "isa-serial,chardev=s3,iobase=0x2e8,irq=7",
               "-chardev", f"socket,id=s4,path={sock('s4')},server=on,wait=off,telnet=on",
               "-device", "pci-serial,chardev=s4",
               "-device", "qemu-xhci,id=xhci",
               "-chardev", f"socket,id=u0,path={sock('u0')},server=on,wait=off",
               "-device", "usb-serial,id=ftdi,bus=xhci.0,chardev=u0"]
        t0 = time.monotonic()
        self.log = open(os.path.join(run_dir, "qemu.log"), "wb")
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.ports = None
        try:
            self.con = connect(sock("con"))
            # The FTDI emulation attaches to the bus only once its host end is connected.
            self.ports = HostPorts({dev: sock(n) for dev, n in names.items()})
            self.buf = b""
            self._console_until(rb"@@READY\n", 180)
        except BaseException:
            self.close()
            raise
        self.boot_seconds = time.monotonic() - t0

    def _console_until(self, pattern, timeout):
        deadline = time.monotonic() + timeout
        while True:
            m = re.search(pattern, self.buf)
            if m:
                out, self.buf = self.buf[:m.start()], self.buf[m.end():]
                return out, m
            left = deadline - time.monotonic()
            if left <= 0 or self.proc.poll() is not None:
                raise TimeoutError(f"the guest did not answer within {timeout} s")
            self.con.settimeout(min(left, 1.0))
            try:
                data = self.con.recv(65536)
            except TimeoutError:
                continue
            if not data:
                raise TimeoutError("the guest's console closed")
            self.buf += data

    def sh(self, line, timeout=60):
        """Runs one line in the guest's shell: (status, output)."""
        assert "\n" not in line
        self.con.sendall(line.encode() + b"\n")
        out, m = self._console_until(rb"@@END (\d+)\n", timeout)
        return int(m.group(1)), out.decode(errors="replace")

    def out(self, line, timeout=60):
        return self.sh(line, timeout)[1].strip()

    def put(self, path, data):
        text = base64.b64encode(gzip.compress(data)).decode()
        self.sh("rm -f /tmp/put.b64")
        for i in range(0, len(text), 2000):
            self.sh(f"printf %s '{text[i:i + 2000]}' >> /tmp/put.b64")
        status, out = self.sh(f"base64 -d /tmp/put.b64 | gunzip > {path}")
        assert status == 0, out

    def start_relay(self, tag, params, devices, args="--quiet"):
        """Starts brevant-relay in /tmp/<tag> with the parameter file `params` and waits until
        it holds `devices` open or has ended. Returns (pid, folder, opened)."""
        d = f"/tmp/{tag}"
        self.sh(f"rm -rf {d}; mkdir -p {d}")
        self.put(f"{d}/Brevant.dat", params)
        out = self.out(f"(cd {d} && exec brevant-relay {args} </dev/null >out 2>err) & echo PID=$!")
        pid = int(re.search(r"PID=(\d+)", out).group(1))
        held = " && ".join(f"ls -l /proc/{pid}/fd 2>/dev/null | grep -q /dev/{x}" for x in devices)
        out = self.out(f"i=0; while [ $i -lt 300 ]; do {held} && break; "
                       f"s=$(cut -d' ' -f3 /proc/{pid}/stat 2>/dev/null); "
                       f"[ -z \"$s\" -o \"$s\" = Z ] && break; usleep 20000; i=$((i+1)); done; "
                       f"{held} && echo OPEN || echo NOTOPEN")
        return pid, d, out == "OPEN"

    def running(self, pid):
        return self.out(f"cut -d' ' -f3 /proc/{pid}/stat 2>/dev/null") not in ("", "Z")

    def reap(self, pid):
        m = re.search(r"rc=(\d+)", self.out(f"wait {pid}; echo rc=$?"))
        return int(m.group(1)) if m else None

    def stop_relay(self, pid, max_seconds=3.0):
        """SIGTERM; (milliseconds until it ended, exit status). A relay still running after
        max_seconds is killed and reported with None milliseconds."""
        out = self.out(f"guestprobe term {pid} {max_seconds}", timeout=max_seconds + 30)
        m = re.search(r"ended_ms=([\d.]+)", out)
        if not m:
            self.sh(f"kill -9 {pid}")
        return (float(m.group(1)) if m else None), self.reap(pid)

    def probe(self, what, pid, device):
        """A guestprobe reading through the relay's own descriptor, as a dict of numbers."""
        return figures(self.out(f"guestprobe {what} {pid}:/dev/{device}"))

    def close(self):
        if self.ports:
            self.ports.close()
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()


def figures(text):
    """"a=1 b=x" -> {"a": 1, "b": "x"}"""
    out = {}
    for k, v in re.findall(r"(\w+)=(\S+)", text):
        try:
            out[k] = float(v) if "." in v else int(v)
        except ValueError:
            out[k] = v
    return out


class Checks:
    """The checks, each a method; `params` makes the parameter file the program reads."""

    def __init__(self, guest, results, version):
        self.g = guest
        self.r = results
        self.version = version

    def params(self, a, b, **kw):
        """Side A on device a, side B on device b; keywords a_*/b_* go to that side."""
        def side(prefix, dev):
            return paramfile.side(COM[dev], **{k[2:]: v for k, v in kw.items()
                                               if k.startswith(prefix + "_")})

        return paramfile.encode(self.version, side("a", a), side("b", b))

    def err(self, folder):
        return self.g.out(f"cat {folder}/err 2>/dev/null")

    def data(self):
        """64 KiB of random bytes each way through two relays at once, 115200 8N1: ttyS1 (8250)
        with ttyUSB0 (ftdi_sio), and ttyS2 with ttyS3."""
        g, n = self.g, 64 * 1024
        pairs = [("ttyS1", "ttyUSB0"), ("ttyS2", "ttyS3")]
        runs = [g.start_relay(f"data{i}", self.params(a, b), (a, b)) for i, (a, b) in
                enumerate(pairs)]
        for (a, b), (pid, d, opened) in zip(pairs, runs):
            if not opened:
                self.r.check(False, f"data {a}<->{b}", "the relay did not open both ports",
                             stderr=repr(self.err(d)))
        g.ports.clear()
        sends = {}
        for a, b in pairs:
            rnd = random.Random(a + b)
            sends[a], sends[b] = rnd.randbytes(n), rnd.randbytes(n)
        got, seconds = g.ports.pump(sends, {dev: n for dev in sends})
        for (a, b), (pid, d, opened) in zip(pairs, runs):
            ms, status = g.stop_relay(pid)
            if not opened:
                continue
            for src, dst in ((a, b), (b, a)):
                ok, text = compare(sends[src], got[dst])
                self.r.check(ok, f"data {src} -> {dst}", text, seconds=round(seconds, 1))

    def idle(self):
        """No traffic, ttyS1 (8250) and ttyUSB0 (ftdi_sio) open: how often the relay's threads
        wake up."""
        g = self.g
        pid, d, opened = g.start_relay("idle", self.params("ttyS1", "ttyUSB0"),
                                       ("ttyS1", "ttyUSB0"))
        time.sleep(1)
        w = figures(g.out(f"guestprobe wakeups {pid} 5", timeout=30)) if opened else {}
        g.stop_relay(pid)
        rate = w.get("per_second")
        self.r.check(rate is not None and rate <= 10, "idle wake-ups",
                     "all threads together at most 10 per second with both ports open and no "
                     "traffic", per_second=rate, threads=w.get("threads"),
                     stderr=repr(self.err(d)))

    def lines(self):
        """What the drivers hold while the relay runs, read through the relay's own descriptors:
        DTR/RTS from the parameter file, 7E2 and 8O1, the low-latency flag; and the flag after
        the end."""
        g = self.g
        devs = ("ttyS1", "ttyUSB0")
        pid, d, opened = g.start_relay(
            "lines", self.params(*devs, a_line="7E2", a_dtr=True, a_rts=False, b_line="8O1",
                                 b_dtr=False, b_rts=True), devs)
        if not self.r.check(opened, "lines open", "the relay opened ttyS1 and ttyUSB0",
                            stderr=repr(self.err(d))):
            g.stop_relay(pid)
            return
        time.sleep(0.5)
        modem = {x: g.probe("modem", pid, x) for x in devs}
        line = {x: g.probe("line", pid, x) for x in devs}
        during = {x: g.probe("serial", pid, x).get("low_latency") for x in devs}
        ms, status = g.stop_relay(pid)
        after = {x: figures(g.out(f"guestprobe serial /dev/{x}")).get("low_latency") for x in devs}

        want_modem = {"ttyS1": (1, 0), "ttyUSB0": (0, 1)}
        self.r.check(all((modem[x].get("DTR"), modem[x].get("RTS")) == want_modem[x]
                         for x in devs), "lines DTR/RTS",
                     "ttyS1 DTR on RTS off, ttyUSB0 DTR off RTS on, as the file sets them",
                     **{x: f"DTR={modem[x].get('DTR')},RTS={modem[x].get('RTS')}" for x in devs})
        want_line = {"ttyS1": dict(ospeed=115200, bits=7, parenb=1, parodd=0, cstopb=1),
                     "ttyUSB0": dict(ospeed=115200, bits=8, parenb=1, parodd=1, cstopb=0)}
        def shown(f):
            parity = "N" if not f.get("parenb") else "O" if f.get("parodd") else "E"
            return f"{f.get('ospeed')} {f.get('bits')}{parity}{1 + f.get('cstopb', 0)}"

        self.r.check(all(line[x].get(k) == v for x in devs for k, v in want_line[x].items()),
                     "lines framing", "ttyS1 holds 115200 7E2, ttyUSB0 115200 8O1",
                     **{x: shown(line[x]) for x in devs})
        self.r.check(during == {x: 1 for x in devs} and after == {x: 0 for x in devs},
                     "lines low latency", "the driver's low-latency flag is set while the "
                     "relay holds the port and cleared after it ended",
                     during=during, after=after, end_ms=ms, status=status)

    # (device, rate, other side, whether it runs, what stderr must say)
    RATES = [
        ("ttyS1", 50000, "ttyS2", True,
         r"ttyS1 makes 57,600 baud for 50,000 asked \(15 % off\)"),
        ("ttyUSB0", 250000, "ttyS2", True, None),
        ("ttyUSB0", 1000000, "ttyS2", True, None),
        ("ttyUSB0", 4000000, "ttyS2", False,
         r"Unable to open the port !!!(.|\n)*/dev/ttyUSB0: \S"),
    ]

    def rates(self):
        """Rates the drivers take, make differently or refuse."""
        g = self.g
        for dev, rate, other, runs, told in self.RATES:
            name = f"rates {rate} on {dev}"
            pid, d, opened = g.start_relay("rate", self.params(dev, other, a_baud=rate),
                                           (dev, other))
            time.sleep(1)
            alive = g.running(pid)
            if not runs:
                status = None if alive else g.reap(pid)
                if alive:
                    g.stop_relay(pid)
                err = self.err(d)
                self.r.check(not alive and status == 2 and re.search(told, err) is not None
                             and "Maybe it is in use" not in err, name,
                             "refused: the relay ends with status 2 and tells the cause, not "
                             "that the port may be in use", status=status, stderr=repr(err))
                continue
            held = g.probe("line", pid, dev).get("ospeed") if alive else None
            ok_data, moved = False, "not run"
            if alive and opened:
                g.ports.clear()
                msg = random.Random(rate).randbytes(4096)
                got, _ = g.ports.pump({dev: msg, other: msg[::-1]}, {dev: 4096, other: 4096})
                ok_data = got[other] == msg and got[dev] == msg[::-1]
                moved = f"{len(got[other])}/{len(got[dev])} bytes" + ("" if ok_data else " WRONG")
            ms, status = g.stop_relay(pid)
            err = self.err(d)
            said = re.search(told, err) is not None if told else "baud for" not in err
            self.r.check(opened and alive and ok_data and said and held == rate, name,
                         "runs and moves 4 KiB each way; " +
                         (f"stderr says /{told}/" if told else "no note of an inexact rate"),
                         driver_rate=held, moved=moved, status=status, stderr=repr(err))

    def brk(self):
        """A break received on ttyS4 between data bytes, relayed to ttyS2: the row that tells
        it, and the data around it, 0xFF bytes included, each arriving once and unchanged."""
        g = self.g
        pid, d, opened = g.start_relay("break", self.params("ttyS4", "ttyS2"),
                                       ("ttyS4", "ttyS2"), args="")
        if not self.r.check(opened, "break open", "the relay opened ttyS4 and ttyS2",
                            stderr=repr(self.err(d))):
            g.stop_relay(pid)
            return
        rnd = random.Random(11)
        # Plenty of 0xFF, the byte a break is marked with in the tty layer's input.
        before = bytes(rnd.choice((0xFF, 0xFF, 0x00, rnd.randrange(256))) for _ in range(2048))
        after = bytes(rnd.choice((0xFF, 0x00, rnd.randrange(256))) for _ in range(2048))
        g.ports.clear()
        got1, _ = g.ports.pump({TELNET_PORT: telnet_escaped(before)}, {"ttyS2": len(before)})
        # QEMU hands a break to the guest before the bytes of the same read: a pause on either
        # side keeps its place between the two blocks.
        g.ports.pump({TELNET_PORT: bytes([IAC, BREAK])}, {}, idle=0.5)
        got2, _ = g.ports.pump({TELNET_PORT: telnet_escaped(after)}, {"ttyS2": len(after)})
        counters = g.probe("icount", pid, "ttyS4")
        time.sleep(0.5)
        ms, status = g.stop_relay(pid)
        rows = g.out(f"cat {d}/out").split("\n")
        ok, text = compare(before + after, got1["ttyS2"] + got2["ttyS2"])
        self.r.check(ok, "break data", "the data around the break arrives at ttyS2's far end "
                     f"as sent, each 0xFF once ({(before + after).count(0xFF)} of them): {text}")
        told = [i for i, row in enumerate(rows) if row.strip() == "! Comport A: break"]
        # The bytes the rows show before the break's line: the hex part of a row is left of
        # its first "|".
        shown = sum(len(re.findall(r"\b[0-9A-F]{2}\b", row.split("|", 1)[0]))
                    for row in rows[:told[0]]) if told else None
        self.r.check(len(told) == 1 and shown == len(before), "break row",
                     "stdout shows the break once, as a line '! Comport A: break' between the "
                     f"rows of the {len(before)} bytes before it and those after it",
                     lines=len(told), bytes_shown_before=shown,
                     driver_breaks=counters.get("brk"),
                     notes=repr([row for row in rows if row.startswith("!")][:3]),
                     status=status, stderr=repr(self.err(d)))

    def stall(self):
        """ttyS1's far end stops taking data while data for it comes in on ttyUSB0; SIGTERM then
        ends the relay at once, and the bytes it could not pass on are told."""
        g = self.g
        pid, d, opened = g.start_relay("stall", self.params("ttyS1", "ttyUSB0"),
                                       ("ttyS1", "ttyUSB0"))
        if not self.r.check(opened, "stall open", "the relay opened ttyS1 and ttyUSB0",
                            stderr=repr(self.err(d))):
            g.stop_relay(pid)
            return
        g.ports.clear()
        g.ports.pause("ttyS1")
        sent = 64 * 1024
        g.ports.pump({"ttyUSB0": random.Random(5).randbytes(sent)}, {}, idle=1, limit=4)
        time.sleep(3)
        ms, status = g.stop_relay(pid, max_seconds=3)
        g.ports.resume("ttyS1")
        g.ports.clear(1)
        err = self.err(d)
        m = re.search(r"(\d[\d,]*) bytes[^\n]*discarded", err)
        discarded = int(m.group(1).replace(",", "")) if m else None
        self.r.check(ms is not None and ms <= 1000 and status == 0 and discarded is not None
                     and 0 < discarded <= sent, "stall stop",
                     "SIGTERM ends the relay within 1 s with status 0 while ttyS1 takes nothing, "
                     "and stderr tells the discarded bytes",
                     end_ms=ms if ms is not None else "still running after 3 s (killed)",
                     status=status, discarded=discarded, stderr=repr(err))

    def unplug(self):
        """The FTDI adapter is unplugged (its host end hangs up) while data streams both ways;
        the run waits for it, and relays again once it is plugged in again."""
        g = self.g
        devs = ("ttyS1", "ttyUSB0")
        pid, d, opened = g.start_relay("unplug", self.params(*devs), devs, args="")
        if not self.r.check(opened, "unplug open", "the relay opened ttyS1 and ttyUSB0",
                            stderr=repr(self.err(d))):
            g.stop_relay(pid)
            return
        time.sleep(1)
        before = figures(g.out(f"guestprobe wakeups {pid} 5", timeout=30))
        g.ports.clear()
        n = 64 * 1024
        rnd = random.Random(7)
        sends = {"ttyS1": rnd.randbytes(n), "ttyUSB0": rnd.randbytes(n)}
        at = {}

        def during(seconds, counts, cut):
            if not at and (counts["ttyUSB0"] >= n // 4 or seconds > 60):
                at.update(counts)
                # QEMU's usb-serial detaches itself from the bus when its host end hangs up and
                # attaches again when it is connected: for the guest's driver a real unplug and
                # replug. (A device_del that meets bytes still in flight can crash QEMU 7.2.)
                cut("ttyUSB0")
                g.ports.hang_up("ttyUSB0")

        got, seconds = g.ports.pump(sends, {}, idle=3, during=during)
        ok_a = got["ttyUSB0"] == sends["ttyS1"][:len(got["ttyUSB0"])]
        ok_b = got["ttyS1"] == sends["ttyUSB0"][:len(got["ttyS1"])]
        self.r.check(ok_a and ok_b and at.get("ttyUSB0", 0) > 0, "unplug data before",
                     "what arrived each way up to the unplug is what was sent, in order",
                     at_unplug=at.get("ttyUSB0"),
                     arrived=f"{len(got['ttyUSB0'])}/{len(got['ttyS1'])}")
        time.sleep(1)
        alive = g.running(pid)
        err = self.err(d)
        self.r.check(alive and re.search(r"COM33|ttyUSB0|Comport B", err) is not None,
                     "unplug told", "the relay runs on and stderr tells the loss of the adapter "
                     "(its port or side)",
                     running=alive, stderr=repr(err))
        after = figures(g.out(f"guestprobe wakeups {pid} 5", timeout=30)) if alive else {}
        rate0, rate1 = before.get("per_second"), after.get("per_second")
        self.r.check(rate0 is not None and rate1 is not None
                     and rate1 <= max(rate0 * 1.1, rate0 + 2),
                     "unplug wake-ups", "no more wake-ups per second after the unplug than "
                     "before it (counting noise: 10 % or 2/s)", before=rate0, after=rate1,
                     threads_after=after.get("threads"))
        def marked_rows():
            return int(g.out(f"grep -c ZZZZZZZZ {d}/out") or 0)

        rows0 = marked_rows()
        g.ports.pump({"ttyS1": b"Z" * 48}, {}, idle=1.5)
        rows1 = marked_rows() if alive else 0
        self.r.check(rows1 > rows0, "unplug side A goes on",
                     "48 bytes into ttyS1 after the unplug show in the rows on stdout",
                     rows_before=rows0, rows_after=rows1)
        # The adapter again, attached by a fresh host connection while the run goes on: the
        # side opens it again by itself within a second of its return and relays both ways.
        g.ports.reconnect("ttyUSB0")
        g.sh("i=0; while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 200 ]; do usleep 50000; "
             "i=$((i+1)); done")
        g.ports.clear(1.0)  # what waited for the adapter (ttyS1's bytes meanwhile) arrives
        msg = random.Random(9).randbytes(8192)
        got, _ = g.ports.pump({"ttyS1": msg, "ttyUSB0": msg[::-1]},
                              {"ttyS1": 8192, "ttyUSB0": 8192})
        ok = got["ttyUSB0"] == msg and got["ttyS1"] == msg[::-1]
        marks = g.out(f"grep -c -e '^! Comport B: COM33 (/dev/ttyUSB0) gone$' "
                      f"-e '^! Comport B: COM33 (/dev/ttyUSB0) back$' {d}/out")
        self.r.check(ok and marks == "2", "unplug back",
                     "1 s after the adapter's return the same run moves 8 KiB each way intact, "
                     "and its rows mark when the adapter went and when it came back",
                     moved=f"{len(got['ttyUSB0'])}/{len(got['ttyS1'])} bytes", marks=marks,
                     stderr=repr(self.err(d)))
        ms, status = g.stop_relay(pid)
        self.r.check(ms is not None and ms <= 1000, "unplug stop",
                     "SIGTERM ends the relay within 1 s",
                     end_ms=ms if ms is not None else "still running after 3 s (killed)",
                     status=status, stderr=repr(self.err(d)))


ORDER = ["data", "idle", "lines", "rates", "break", "stall", "unplug"]
METHOD = {"break": "brk"}


def image_inputs(relay):
    """What the guest image is made from: it is made again when any of these changed."""
    files = [relay, os.path.join(HERE, "make_image.sh"), os.path.join(HERE, "guestprobe.c")]
    files += sorted(glob.glob("/boot/vmlinuz-*"))
    return [[f, os.stat(f).st_size, os.stat(f).st_mtime_ns] for f in files]


def ensure_image(relay, image_dir):
    stamp = os.path.join(image_dir, "image.stamp")
    inputs = image_inputs(relay)
    try:
        with open(stamp) as f:
            if json.load(f) == inputs and os.path.exists(os.path.join(image_dir, "image.env")):
                return None
    except (OSError, ValueError):
        pass
    t0 = time.monotonic()
    made = subprocess.run([os.path.join(HERE, "make_image.sh"), relay, image_dir],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if made.returncode != 0:
        return made.stdout.strip() or f"make_image.sh ended with {made.returncode}"
    with open(stamp, "w") as f:
        json.dump(inputs, f)
    print(f"{made.stdout.strip()} in {time.monotonic() - t0:.1f} s", flush=True)
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--relay", required=True, help="the brevant-relay to test")
    parser.add_argument("--image-dir", required=True, help="where the guest image is made")
    parser.add_argument("--qemu", default="qemu-system-x86_64")
    parser.add_argument("checks", nargs="*", help="checks to run: " + " ".join(ORDER))
    o = parser.parse_args()
    unknown = set(o.checks) - set(ORDER)
    if unknown:
        parser.error(f"no such check: {' '.join(sorted(unknown))}")
    chosen = [c for c in ORDER if c in o.checks] or ORDER
    results = Results()
    t0 = time.monotonic()
    relay = os.path.abspath(o.relay)
    image_dir = os.path.abspath(o.image_dir)
    os.makedirs(image_dir, exist_ok=True)

    version = None
    if os.access(relay, os.X_OK):
        version = re.search(r"(\d+\.\d+)", subprocess.run(
            [relay, "--version"], stdout=subprocess.PIPE, text=True).stdout)
    problem = None if version else f"{relay} does not run or names no version (--version)"
    if not problem and not shutil.which(o.qemu):
        problem = f"{o.qemu} not found (apt-get install qemu-system-x86)"
    problem = problem or ensure_image(relay, image_dir)
    if problem:
        results.check(False, "setup", problem)
        return 1

    run_dir = os.path.join(image_dir, "last-run")
    os.makedirs(run_dir, exist_ok=True)
    sock_dir = tempfile.mkdtemp(prefix="brevant-qemu-")  # short: socket paths are limited
    guest = None
    try:
        guest = Guest(o.qemu, image_dir, run_dir, sock_dir)
        found = guest.sh("i=0; while [ ! -e /dev/ttyUSB0 ] && [ $i -lt 200 ]; do usleep 50000; "
                         "i=$((i+1)); done; [ -e /dev/ttyUSB0 ]")[0] == 0
        print(f"guest ready after {guest.boot_seconds:.1f} s", flush=True)
        if not results.check(found, "setup", "the guest has ttyUSB0"):
            return 1
        checks = Checks(guest, results, version.group(1))
        for name in chosen:
            t = time.monotonic()
            try:
                getattr(checks, METHOD.get(name, name))()
            except TimeoutError as e:  # the guest no longer answers: nothing more can run
                results.check(False, name, f"broke off: {e}")
                break
            except Exception as e:  # the others still run
                results.check(False, name, f"broke off: {type(e).__name__}: {e}")
            print(f"     ({name}: {time.monotonic() - t:.1f} s)", flush=True)
        with open(os.path.join(run_dir, "dmesg.txt"), "w") as f:
            f.write(guest.sh("dmesg")[1])
    except (OSError, TimeoutError, RuntimeError) as e:
        try:
            with open(os.path.join(run_dir, "qemu.log"), errors="replace") as f:
                said = f.read()[-2000:].strip()
        except OSError:
            said = ""
        results.check(False, "guest", f"{type(e).__name__}: {e}; QEMU said: {said!r}")
    finally:
        if guest:
            guest.close()
        shutil.rmtree(sock_dir, ignore_errors=True)
    print(f"{results.passed} passed, {len(results.failed)} failed"
          + (f" ({', '.join(results.failed)})" if results.failed else "")
          + f" in {time.monotonic() - t0:.0f} s", flush=True)
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
