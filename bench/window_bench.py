#!/usr/bin/python3
"""window_bench: the window Brevant relaying on pseudo-terminal pairs, against socat.

It starts a virtual display (Xvfb) and a session bus of its own, runs the real window
`Brevant` there with a ports folder whose COM1 and COM2 lead to pty slaves it made, presses the
"Start" buttons of "Comport A" and "Comport B" over the accessibility bus (AT-SPI) as a
person's assistive tool would, and measures

  (a) throughput with a stream each way at once while the views show the traffic (MB/s each
      way, every byte checked), against socat relaying both ways on pty pairs of its own;
  (b) at a paced rate (1 MB/s each way by default) for some seconds, the CPU the Brevant
      process uses (percent of one core, all threads, from /proc/<pid>/stat), against socat
      under the same load.

Brevant and socat take turns in every round, in an order that rotates; the figures are the
medians over the rounds.

Exit status: 0 when every byte arrived unchanged, 1 when a byte was lost, changed, doubled or
echoed, 2 when the run could not be set up. Speed never changes it.

Needs the Debian packages xvfb, dbus (dbus-daemon), at-spi2-core, python3-pyatspi and socat;
run it with the system's python3 (/usr/bin/python3), which is the one python3-pyatspi serves.
"""

import argparse
import ctypes
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

SCRIPT_DIR = os.path.dirname(os.path.abspath(__file__))
STALL_SECONDS = 10.0  # no progress for this long: the bytes are lost
START_WAIT_SECONDS = 30.0  # the window must show its buttons and relay within this time
CHUNK = 64 * 1024
PATTERN_LENGTH = 1048573  # a prime: a lost or doubled block of the pattern's length still shows

faults = []


def fault(text):
    faults.append(text)
    print("FAULT: " + text, file=sys.stderr, flush=True)


class SetupError(Exception):
    """The run cannot be set up: exit status 2."""


# ---- pseudo-terminals ------------------------------------------------------------------------


class PtyPair:
    """A pair whose master the bench drives (non-blocking) and whose raw slave a relay opens.
    The bench lets go of the slave once it is raw: Brevant takes no port another program has
    open. The settings stay while the master is open; until a relay opens the slave the master
    reads as hung up."""

    def __init__(self):
        self.master, slave = os.openpty()
        self.path = os.ttyname(slave)
        tty.setraw(slave, termios.TCSANOW)
        os.close(slave)
        os.set_blocking(self.master, False)

    def close(self):
        try:
            os.close(self.master)
        except OSError:
            pass


def wait_for(fd, events, timeout):
    poller = select.poll()
    poller.register(fd, events)
    return bool(poller.poll(timeout * 1000))


def write_all(fd, data, deadline):
    view = memoryview(data)
    while view:
        try:
            n = os.write(fd, view)
            view = view[n:]
        except BlockingIOError:
            if time.monotonic() > deadline or not wait_for(fd, select.POLLOUT, 0.1):
                if time.monotonic() > deadline:
                    return False
        except OSError:
            return False
    return True


def drain(fd, quiet=0.2):
    """Reads and discards until `fd` stays quiet for `quiet` seconds; the bytes read."""
    total = 0
    while wait_for(fd, select.POLLIN, quiet):
        try:
            data = os.read(fd, CHUNK)
        except BlockingIOError:
            continue
        except OSError:
            break
        if not data:
            break
        total += len(data)
    return total


def wait_until_relaying(m1, m2, alive, name):
    """Waits until a byte passes the relay both ways, then lets stray probes arrive."""
    deadline = time.monotonic() + START_WAIT_SECONDS
    for src, dst in ((m1, m2), (m2, m1)):
        while True:
            if not alive():
                raise SetupError(name + " ended before it relayed")
            if time.monotonic() > deadline:
                raise SetupError(name + " did not pass a probe byte within %d s" % START_WAIT_SECONDS)
            write_all(src, b"\xa5", time.monotonic() + 1)
            if wait_for(dst, select.POLLIN, 0.25):
                break
    drain(m1)
    drain(m2)


# ---- streams ---------------------------------------------------------------------------------


class Stream:
    """One direction: a pattern written to master `src` (at full speed, or paced to `rate`
    bytes a second) and read back at master `dst`, every byte compared."""

    def __init__(self, src, dst, total, name, rate=None):
        self.src, self.dst, self.total, self.name, self.rate = src, dst, total, name, rate
        pattern = os.urandom(PATTERN_LENGTH)
        self.doubled = pattern + pattern[:CHUNK]  # any chunk at any offset is one slice
        self.received = 0
        self.extra = 0
        self.corrupted = False
        self.write_error = None
        self.last_byte = None

    def expected(self, offset, length):
        start = offset % PATTERN_LENGTH
        return self.doubled[start : start + length]

    def write(self, stop):
        sent = 0
        start = time.monotonic()
        step = 0.01  # paced streams send a slice every 10 ms, on a fixed schedule
        while sent < self.total and not stop.is_set():
            if self.rate:
                due = start + (sent / self.rate)
                delay = due - time.monotonic()
                if delay > 0:
                    time.sleep(delay)
                length = min(max(1, int(self.rate * step)), self.total - sent)
            else:
                length = min(CHUNK, self.total - sent)
            view = memoryview(self.expected(sent, length))
            while view and not stop.is_set():
                try:
                    n = os.write(self.src, view)
                    view = view[n:]
                    sent += n
                except BlockingIOError:
                    wait_for(self.src, select.POLLOUT, 0.1)
                except OSError as e:
                    self.write_error = e
                    return

    def read(self, stop):
        last_progress = time.monotonic()
        while not stop.is_set() and self.received < self.total and not self.corrupted:
            if not wait_for(self.dst, select.POLLIN, 0.1):
                if time.monotonic() - last_progress > STALL_SECONDS or self.write_error:
                    return
                continue
            try:
                data = os.read(self.dst, CHUNK)
            except BlockingIOError:
                continue
            if not data:
                continue
            last_progress = self.last_byte = time.monotonic()
            wanted = min(len(data), self.total - self.received)
            self.extra += len(data) - wanted
            if data[:wanted] != self.expected(self.received, wanted):
                want = self.expected(self.received, wanted)
                i = next(k for k in range(wanted) if data[k] != want[k])
                fault("%s: byte %d of the stream is 0x%02X, expected 0x%02X"
                      % (self.name, self.received + i, data[i], want[i]))
                self.corrupted = True
                return
            self.received += wanted


def run_streams(streams):
    """Runs the streams at once; the seconds until the last byte of the slowest arrived, or
    None when a stream did not arrive whole (reported as a fault)."""
    # Probe bytes of the start, or the rest of a stream a fault cut short, must not count.
    for s in streams:
        drain(s.dst)
    stop = threading.Event()
    threads = []
    for s in streams:
        threads.append(threading.Thread(target=s.write, args=(stop,), daemon=True))
        threads.append(threading.Thread(target=s.read, args=(stop,), daemon=True))
    start = time.monotonic()
    for t in threads:
        t.start()
    for t in threads[1::2]:  # the readers end when their stream is whole, lost or changed
        t.join()
    stop.set()
    for t in threads[0::2]:
        t.join()
    whole = True
    corrupted = any(s.corrupted for s in streams)
    for s in streams:
        if s.write_error:
            fault("%s: writing the stream failed: %s" % (s.name, s.write_error))
        if s.received < s.total and not s.corrupted and not corrupted:
            fault("%s: %d of %d bytes arrived (nothing more for %d s)"
                  % (s.name, s.received, s.total, STALL_SECONDS))
        whole = whole and s.received == s.total
    for s in streams:
        rest = drain(s.dst)
        extra = s.extra + (0 if corrupted else rest)
        if extra:
            fault("%s: %d bytes more than were sent arrived" % (s.name, extra))
    if not whole:
        return None
    return max(s.last_byte for s in streams) - start


# ---- processes -------------------------------------------------------------------------------


def cpu_seconds(pid):
    """User and system CPU time of the whole process (all threads), or None."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2 :].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def descendants(pid):
    """The pids of all processes below `pid`."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        parent = int(stat[stat.rindex(")") + 2 :].split()[1])
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


_prctl = ctypes.CDLL(None, use_errno=True).prctl


def _die_with_parent():
    _prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG: nothing outlives the bench


def start(argv, log_dir, name, env=None, cwd=None, **kwargs):
    out = open(os.path.join(log_dir, name + "-stdout.txt"), "wb")
    err = open(os.path.join(log_dir, name + "-stderr.txt"), "wb")
    try:
        return subprocess.Popen(argv, env=env, cwd=cwd, stdout=out, stderr=err,
                                preexec_fn=_die_with_parent, **kwargs)
    except OSError as e:
        raise SetupError("cannot start %s: %s" % (argv[0], e))
    finally:
        out.close()
        err.close()


def stop(process, name, also=()):
    """Ends `process` and the given pids with SIGTERM (SIGKILL after 5 s)."""
    if process is None:
        return
    pids = [p for p in also if p != process.pid]
    for pid in [process.pid] + pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    try:
        process.wait(5)
    except subprocess.TimeoutExpired:
        print("%s did not end on SIGTERM within 5 s and was killed" % name, file=sys.stderr)
        process.kill()
        process.wait()
    for pid in pids:
        for _ in range(50):
            if not os.path.exists("/proc/%d" % pid):
                break
            time.sleep(0.1)
        else:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def stop_all(processes, pairs, folder, keep=False):
    """Ends the started (name, process) pairs in reverse order (the bus with the accessibility
    services it started), closes the pty pairs and removes the working folder (or tells where
    it is kept)."""
    for name, process in reversed(processes):
        stop(process, name, descendants(process.pid) if name == "dbus-daemon" else ())
    for pair in pairs:
        pair.close()
    if keep:
        print("kept: " + folder)
    else:
        shutil.rmtree(folder, ignore_errors=True)


# ---- display and accessibility bus -----------------------------------------------------------


def read_line(fd, seconds=20):
    """One line a child writes to the pipe `fd` (closed here), or what came before it ended."""
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        if wait_for(fd, select.POLLIN, 1):
            chunk = os.read(fd, 256)
            if not chunk:
                break
            line += chunk
    os.close(fd)
    return line


def start_display(log_dir):
    """Xvfb on a free display number; the process and the DISPLAY value."""
    if not shutil.which("Xvfb"):
        raise SetupError("Xvfb not found (Debian package xvfb)")
    read_end, write_end = os.pipe()
    xvfb = start(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                  "-nolisten", "tcp"], log_dir, "xvfb", pass_fds=(write_end,))
    os.close(write_end)
    number = read_line(read_end)
    if not number.strip():
        stop(xvfb, "Xvfb")
        raise SetupError("Xvfb did not start (see %s/xvfb-stderr.txt)" % log_dir)
    return xvfb, ":" + number.decode().strip()


def start_session_bus(log_dir):
    """A session bus of our own; the accessibility bus is started on it on demand."""
    if not shutil.which("dbus-daemon"):
        raise SetupError("dbus-daemon not found (Debian package dbus)")
    read_end, write_end = os.pipe()
    bus = start(["dbus-daemon", "--session", "--nofork", "--print-address=%d" % write_end],
                log_dir, "dbus", pass_fds=(write_end,))
    os.close(write_end)
    address = read_line(read_end)
    if not address.strip():
        stop(bus, "dbus-daemon")
        raise SetupError("dbus-daemon did not start (see %s/dbus-stderr.txt)" % log_dir)
    return bus, address.decode().strip()


def find_application(pyatspi, pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def find_start_buttons(pyatspi, app):
    """The push buttons named "Start" in the panels "Comport A" and "Comport B", or None."""
    buttons = {}
    for side in ("Comport A", "Comport B"):
        panel = pyatspi.findDescendant(
            app, lambda a, side=side: a is not None and a.name == side
            and a.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING, pyatspi.ROLE_FILLER))
        if panel is None:
            return None
        button = pyatspi.findDescendant(
            panel, lambda a: a is not None and a.name == "Start"
            and a.getRole() == pyatspi.ROLE_PUSH_BUTTON)
        if button is None:
            return None
        buttons[side] = button
    return buttons


def press(pyatspi, button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    index = next((i for i, n in enumerate(names) if n.lower() in ("press", "click")), 0)
    if not action.doAction(index):
        raise SetupError("the button refused its action %r" % names[index])


def start_sides(pid, alive):
    """Presses both Start buttons of the window over AT-SPI."""
    try:
        import pyatspi  # imported late: it connects to the bus that DBUS_SESSION_BUS_ADDRESS names
    except ImportError:
        raise SetupError("pyatspi not found: run with /usr/bin/python3 and install "
                         "python3-pyatspi")
    deadline = time.monotonic() + START_WAIT_SECONDS
    buttons = None
    while buttons is None:
        if not alive():
            raise SetupError("Brevant ended before its window showed")
        if time.monotonic() > deadline:
            raise SetupError("no \"Start\" buttons of \"Comport A\"/\"Comport B\" on the "
                             "accessibility bus within %d s" % START_WAIT_SECONDS)
        app = find_application(pyatspi, pid)
        buttons = find_start_buttons(pyatspi, app) if app is not None else None
        if buttons is None:
            time.sleep(0.5)
    for side, button in buttons.items():
        press(pyatspi, button)
        # A started side disables its Start button.
        for _ in range(50):
            if not button.getState().contains(pyatspi.STATE_SENSITIVE):
                break
            time.sleep(0.1)
        else:
            raise SetupError("\"Start\" of %s was pressed but the side did not start" % side)


# ---- measurements ----------------------------------------------------------------------------


class Relay:
    def __init__(self, name, process, a, b):
        self.name, self.process, self.a, self.b = name, process, a, b
        self.rates = []  # MB/s each way, per round
        self.cpu = []  # percent of one core at the paced rate, per round

    def alive(self):
        return self.process.poll() is None

    def both_ways(self, total, rate=None):
        return [Stream(self.a.master, self.b.master, total, self.name + " A->B", rate),
                Stream(self.b.master, self.a.master, total, self.name + " B->A", rate)]

    def measure_throughput(self, total):
        seconds = run_streams(self.both_ways(total))
        if not self.alive():
            fault(self.name + " ended while it was measured")
        if seconds:
            self.rates.append(total / seconds / 1e6)
            return "%.1f MB/s each way" % self.rates[-1]
        return "-"

    def measure_paced(self, rate, seconds):
        total = int(rate * seconds)
        before, t0 = cpu_seconds(self.process.pid), time.monotonic()
        took = run_streams(self.both_ways(total, rate))
        after, t1 = cpu_seconds(self.process.pid), time.monotonic()
        if not self.alive():
            fault(self.name + " ended while it was measured")
        if took and before is not None and after is not None:
            self.cpu.append((after - before) / (t1 - t0) * 100)
            return "%.1f %% CPU" % self.cpu[-1]
        return "-"


def med(values):
    return statistics.median(values) if values else None


def text(value, form):
    return "-" if value is None else form % value


def ratio(value, reference):
    return "-" if value is None or not reference else "%.2f×" % (value / reference)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--brevant", default=os.path.join(SCRIPT_DIR, "..", "build", "Brevant"),
                        help="the window program (default: build/Brevant beside bench/)")
    parser.add_argument("--socat", default=shutil.which("socat"), help="socat to compare with")
    parser.add_argument("--mib", type=int, default=32,
                        help="MiB sent each way at once for the throughput (default 32)")
    parser.add_argument("--rate", type=float, default=1.0,
                        help="paced rate in MB/s each way (MB = 10^6 bytes, default 1)")
    parser.add_argument("--seconds", type=float, default=10.0,
                        help="how long the paced run lasts (default 10)")
    parser.add_argument("--rounds", type=int, default=3, help="rounds (default 3)")
    parser.add_argument("--screenshot", metavar="PNG",
                        help="save a picture of the display after the last round (needs "
                        "ImageMagick's import)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    o = parser.parse_args()
    if o.mib < 1 or o.rate <= 0 or o.seconds <= 0 or o.rounds < 1:
        parser.error("--mib, --rate, --seconds and --rounds take positive values")
    brevant = os.path.abspath(o.brevant)
    if not os.access(brevant, os.X_OK):
        print("Brevant not found or not executable: %s" % brevant, file=sys.stderr)
        return 2
    if not o.socat or not os.access(o.socat, os.X_OK):
        print("socat not found (Debian package socat)", file=sys.stderr)
        return 2

    folder = tempfile.mkdtemp(prefix="window_bench.")
    pairs, processes = [], []
    try:
        return run(o, brevant, folder, pairs, processes)
    except SetupError as e:
        print("setup failed: %s" % e, file=sys.stderr)
        for name in ("brevant-stderr.txt", "xvfb-stderr.txt"):
            path = os.path.join(folder, name)
            if os.path.exists(path) and os.path.getsize(path):
                with open(path, errors="replace") as f:
                    print("%s:\n%s" % (name, f.read()[-2000:]), file=sys.stderr)
        return 2
    finally:
        # The window first, then socat, the bus and the display.
        stop_all(processes, pairs, folder, o.keep)


def run(o, brevant, folder, pairs, processes):
    for _ in range(4):
        pairs.append(PtyPair())
    work, ports = os.path.join(folder, "work"), os.path.join(folder, "ports")
    os.mkdir(work)
    os.mkdir(ports)
    os.symlink(pairs[0].path, os.path.join(ports, "COM1"))
    os.symlink(pairs[1].path, os.path.join(ports, "COM2"))

    xvfb, display = start_display(folder)
    processes.append(("Xvfb", xvfb))
    bus, address = start_session_bus(folder)
    processes.append(("dbus-daemon", bus))
    os.environ["DISPLAY"] = display
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    os.environ["XDG_RUNTIME_DIR"] = runtime

    env = dict(os.environ)
    env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1",
               BREVANT_PORTS=ports)
    window = start([brevant], folder, "brevant", env=env, cwd=work)
    processes.append(("Brevant", window))
    relay = Relay("Brevant", window, pairs[0], pairs[1])
    start_sides(window.pid, relay.alive)
    wait_until_relaying(pairs[0].master, pairs[1].master, relay.alive, "Brevant")

    socat_process = start([o.socat, pairs[2].path + ",raw,echo=0", pairs[3].path + ",raw,echo=0"],
                          folder, "socat")
    processes.append(("socat", socat_process))
    socat = Relay("socat", socat_process, pairs[2], pairs[3])
    wait_until_relaying(pairs[2].master, pairs[3].master, socat.alive, "socat")

    total = o.mib * 1024 * 1024
    rate = o.rate * 1e6
    print("window_bench: %d round(s); %d MiB each way at once; paced %.2f MB/s each way for "
          "%.0f s; %d cores, load average %s"
          % (o.rounds, o.mib, o.rate, o.seconds, os.cpu_count(),
             " ".join(open("/proc/loadavg").read().split()[:3])))
    print("  Brevant: %s in a fresh folder, BREVANT_PORTS=%s (COM1=%s, COM2=%s), display %s,"
          "\n           sides started by pressing \"Start\" over AT-SPI"
          % (brevant, ports, pairs[0].path, pairs[1].path, display))
    print("  socat:   %s %s,raw,echo=0 %s,raw,echo=0" % (o.socat, pairs[2].path, pairs[3].path),
          flush=True)

    relays = [relay, socat]
    for r in range(o.rounds):
        order = relays[r % 2 :] + relays[: r % 2]
        for x in order:
            got = x.measure_throughput(total)
            print("round %d: %s throughput: %s" % (r + 1, x.name, got), file=sys.stderr,
                  flush=True)
        for x in order:
            got = x.measure_paced(rate, o.seconds)
            print("round %d: %s paced: %s" % (r + 1, x.name, got), file=sys.stderr, flush=True)
        if not relay.alive() or not socat.alive():
            break

    if o.screenshot and not shutil.which("import"):
        print("no screenshot: ImageMagick's import not found", file=sys.stderr)
    elif o.screenshot:
        shot = subprocess.run(["import", "-window", "root", o.screenshot], capture_output=True)
        if shot.returncode != 0:
            print("no screenshot: %s" % shot.stderr.decode(errors="replace").strip(),
                  file=sys.stderr)

    b_rate, s_rate = med(relay.rates), med(socat.rates)
    b_cpu, s_cpu = med(relay.cpu), med(socat.cpu)
    print("\nmedians over the rounds          Brevant      socat   Brevant/socat")
    print("both ways at once, MB/s each way %9s  %9s  %14s"
          % (text(b_rate, "%.1f"), text(s_rate, "%.1f"), ratio(b_rate, s_rate)))
    print("CPU at %.2f MB/s each way, %%     %9s  %9s  %14s"
          % (o.rate, text(b_cpu, "%.1f"), text(s_cpu, "%.1f"), ratio(b_cpu, s_cpu)))
    print("(MB = 10^6 bytes; CPU in percent of one core, all threads of the process; every "
          "byte was checked)")
    if faults:
        print("\n%d fault(s) in the data: the figures above are not to be trusted" % len(faults))
        for f in faults:
            print("  " + f)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
