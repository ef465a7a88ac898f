#!/usr/bin/python3
"""remote_capture_ssh_test: Wireshark's SSH remote capture of brevant-relay, as its users run it.

Wireshark's interface "SSH remote capture" runs sshdump, which logs in to the remote machine,
runs the remote capture command there and writes what the command prints into the fifo that
Wireshark reads. Here the remote machine is this one: an sshd of the test's own on 127.0.0.1 (a
free port, a throwaway host key and user key, all in a temporary folder), the remote command

    BREVANT_PORTS=DIR brevant-relay --params FILE --quiet --pcap - --pcap-protocol mbrtu
                                    --frames gap=3.5c,modbus

relaying between two pseudo-terminal pairs of the test, and tshark as an unprivileged user (as
Wireshark runs; nobody when the test runs as root) reading sshdump's fifo. Two runs, each with
ports of its own:

  quiet  Modbus RTU requests at side A's device, the answers at side B's: tshark decodes each
         request and answer on its side's interface. Then sshdump is stopped as Wireshark stops
         it (SIGTERM) while the line is quiet.
  busy   requests keep coming while sshdump is stopped.

After each stop tshark ends, the relay ends within a few seconds and both ports are free again
(unlocked, open in no process).

    remote_capture_ssh_test.py --relay PATH [--sshd PATH] [--sshdump PATH]

Exit status 0 when every check passed, 1 when one failed, 77 (skipped) when sshd or sshdump is
not installed (apt-get install openssh-server tshark). Nothing is left behind: the processes the
test started end and its files go, also when a check fails or the test is interrupted. As root,
sshd needs its privilege separation folder /run/sshd; the test makes it when it is missing and
removes it again.
"""

import argparse
import fcntl
import glob
import os
import pwd
import queue
import re
import select
import shlex
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.dont_write_bytecode = True  # no cache files in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "realdrivers"))
import paramfile  # noqa: E402  (brevant-relay's parameter file)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
from modbus_rtu import with_crc  # noqa: E402

SKIP = 77
NOBODY = 65534
STOP_SECONDS = 5  # the relay ends and frees its ports this soon after the capture stops


crc = with_crc  # a Modbus RTU frame: the body with its CRC-16 appended

# Unit 1: read holding registers 0..1 (7 and 0x1234), write 0x1234 and 7 to registers 1..2.
EXCHANGES = [
    (crc(bytes.fromhex("010300000002")), crc(bytes.fromhex("0103040007" "1234"))),
    (crc(bytes.fromhex("0110000100020412340007")), crc(bytes.fromhex("011000010002"))),
]
# What tshark shows of them: interface, query or response, unit, function, register values.
FIELDS = ["frame.interface_name", "_ws.col.Info", "mbrtu.unit_id", "modbus.func_code",
          "modbus.regval_uint16"]
EXPECTED = [
    ["Comport A", "Query", "1", "3", ""],
    ["Comport B", "Response", "1", "3", "7,4660"],
    ["Comport A", "Query", "1", "16", "4660,7"],
    ["Comport B", "Response", "1", "16", ""],
]


class Results:
    def __init__(self):
        self.failed = []

    def check(self, ok, name, text):
        print(f"{'PASS' if ok else 'FAIL'} {name}: {text}", flush=True)
        if not ok:
            self.failed.append(name)
        return ok


def find_sshdump():
    """sshdump in Wireshark's extcap folder, as `tshark -G folders` names it, else where Debian
    puts it."""
    folders = []
    if shutil.which("tshark"):
        out = subprocess.run(["tshark", "-G", "folders"], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, timeout=30).stdout
        folders += [line.split(":", 1)[1].strip() for line in out.splitlines()
                    if line.startswith("Extcap path:")]
    folders += glob.glob("/usr/lib/*/wireshark/extcap") + ["/usr/lib/wireshark/extcap"]
    for folder in folders:
        path = os.path.join(folder, "sshdump")
        if os.access(path, os.X_OK):
            return path
    return None


def processes():
    """(pid, parent pid, state, argv) of every process."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
        except OSError:
            continue
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        yield int(entry), int(ppid), state, argv


def descendants(pid):
    """The pids of the processes below `pid`, children first."""
    children = {}
    for p, ppid, _, _ in processes():
        children.setdefault(ppid, []).append(p)
    out, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            out.append(child)
            todo.append(child)
    return out


def relay_pids(relay, marker):
    """The relays of this test still running (a zombie has ended): one of their arguments
    holds `marker`."""
    return [pid for pid, _, state, argv in processes()
            if state != "Z" and argv and os.path.basename(argv[0]) == os.path.basename(relay)
            and any(marker in a for a in argv[1:])]


def openers(path):
    """The processes but this one that have `path` open."""
    target = os.path.realpath(path)
    out = []
    for pid, _, _, _ in processes():
        if pid == os.getpid():
            continue
        for fd in glob.glob(f"/proc/{pid}/fd/*"):
            try:
                if os.readlink(fd) == target:
                    out.append(pid)
                    break
            except OSError:
                pass
    return out


def locked(path):
    """A program holds the port `path` (brevant-relay locks the ports it opens)."""
    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        return False
    except BlockingIOError:
        return True
    finally:
        os.close(fd)


def wait_until(condition, seconds, step=0.05):
    deadline = time.monotonic() + seconds
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(step)


def read_exactly(fd, count, seconds=5):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        data += os.read(fd, count - len(data))
    return data


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Lines:
    """The lines a pipe of a child gives, collected by a thread."""

    def __init__(self, stream):
        self.queue = queue.Queue()
        self.all = []
        self.stream = stream
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def close(self):
        """After the child ended: the reading thread ends at the pipe's end."""
        self.thread.join(5)
        if not self.thread.is_alive():
            self.stream.close()

    def _read(self, stream):
        for line in stream:
            self.queue.put(line.rstrip("\n"))
        self.queue.put(None)

    def wait_for(self, count, seconds):
        """Collects until `count` lines came, the stream ended or `seconds` passed."""
        deadline = time.monotonic() + seconds
        while len([x for x in self.all if x is not None]) < count and None not in self.all:
            try:
                self.all.append(self.queue.get(timeout=max(0.0, deadline - time.monotonic())))
            except queue.Empty:
                break
        return [x for x in self.all if x is not None]

    def rest(self, seconds=2):
        self.wait_for(10**9, seconds)
        return [x for x in self.all if x is not None]


class RemoteCapture:
    """sshd, and per run sshdump, tshark and two port pairs; stop() ends whatever is left."""

    def __init__(self, o, work):
        self.o = o
        self.work = work
        self.children = []  # Popen, each in a process group of its own
        self.readers = []  # Lines of their pipes
        self.sshd = None
        self.sshd_log = None
        self.masters = []
        self.root = os.geteuid() == 0
        self.user = pwd.getpwuid(os.geteuid()).pw_name
        self.made_privsep = False

    def start_sshd(self):
        """An sshd on 127.0.0.1 for this user with keys of its own; its port."""
        w = self.work
        for name in ("host_key", "user_key"):
            subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "brevant-test",
                            "-f", os.path.join(w, name)], check=True, timeout=30)
        shutil.copy(os.path.join(w, "user_key.pub"), os.path.join(w, "authorized_keys"))
        if self.root and not os.path.isdir("/run/sshd"):
            os.mkdir("/run/sshd", 0o755)
            self.made_privsep = True
        for _ in range(5):  # a port found free may be taken before sshd binds it
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]
            config = os.path.join(w, "sshd_config")
            with open(config, "w") as f:
                f.write(f"ListenAddress 127.0.0.1\nPort {port}\n"
                        f"HostKey {w}/host_key\nAuthorizedKeysFile {w}/authorized_keys\n"
                        f"AllowUsers {self.user}\nPermitRootLogin prohibit-password\n"
                        "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
                        "UsePAM no\nStrictModes no\nPidFile none\nSubsystem sftp none\n")
            self.sshd = self.spawn([self.o.sshd, "-D", "-e", "-f", config],
                                   stderr=subprocess.PIPE)
            self.sshd_log = self.lines(self.sshd.stderr)
            listening = f"Server listening on 127.0.0.1 port {port}."
            lines = []
            deadline = time.monotonic() + 10
            while listening not in lines and self.sshd.poll() is None and \
                    time.monotonic() < deadline:
                lines = self.sshd_log.wait_for(len(lines) + 1, 0.2)
            if listening in lines:
                return port
            self.end(self.sshd)
        raise RuntimeError("sshd did not start: " + " / ".join(self.sshd_log.rest(1)))

    def lines(self, stream):
        lines = Lines(stream)
        self.readers.append(lines)
        return lines

    def spawn(self, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, text=True, **kw)
        self.children.append(p)
        return p

    def end(self, p):
        """Kills the process group of `p`, and below sshd its sessions too."""
        if p is self.sshd:
            kill_all(descendants(p.pid))
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except (ProcessLookupError, PermissionError):
            pass
        try:
            p.wait(10)
        except subprocess.TimeoutExpired:
            pass

    def ports(self, run):
        """Two pty pairs: the ends the relay opens as COM1 and COM2 of the ports folder DIR,
        and the devices' ends (side A's, side B's)."""
        folder = os.path.join(self.work, run, "ports")
        os.makedirs(folder)
        pair = []
        for name in ("COM1", "COM2"):
            master, slave = os.openpty()
            tty.setraw(master)
            os.symlink(os.ttyname(slave), os.path.join(folder, name))
            os.close(slave)
            self.masters.append(master)
            pair.append((master, os.path.join(folder, name)))
        return folder, pair

    def capture(self, port, run, ports):
        """sshdump with the remote command, writing into a fifo that tshark reads; (sshdump,
        tshark, its lines, the parameter file)."""
        folder = os.path.join(self.work, run)
        version = re.search(r"(\d+\.\d+)", subprocess.run(
            [self.o.relay, "--version"], stdout=subprocess.PIPE, text=True, timeout=30).stdout)
        if not version:
            raise RuntimeError(f"{self.o.relay} names no version (--version)")
        params = os.path.join(folder, "relay.dat")
        with open(params, "wb") as f:
            f.write(paramfile.encode(version.group(1), paramfile.side(1, baud=9600),
                                     paramfile.side(2, baud=9600)))
        fifo = os.path.join(folder, "fifo")
        os.mkfifo(fifo, 0o644)
        tshark_home = os.path.join(folder, "tshark")
        os.mkdir(tshark_home)
        tshark = ["tshark"]
        if self.root:  # Wireshark and its dumpcap run as a user, not as root
            os.chown(tshark_home, NOBODY, NOBODY)
            tshark = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                      "tshark"]
        fields = [a for f in FIELDS for a in ("-e", f)]
        with open(os.path.join(folder, "tshark.err"), "w") as err:
            reader = self.spawn(tshark + ["-l", "-i", fifo, "-T", "fields", "-E", "separator=|"]
                                + fields, stdout=subprocess.PIPE, stderr=err,
                                env=dict(os.environ, HOME=tshark_home, TMPDIR=tshark_home))
        lines = self.lines(reader.stdout)
        command = " ".join([f"BREVANT_PORTS={shlex.quote(ports)}", shlex.quote(self.o.relay),
                            "--params", shlex.quote(params), "--quiet", "--pcap", "-",
                            "--pcap-protocol", "mbrtu", "--frames", "gap=3.5c,modbus"])
        home = os.path.join(folder, "home")  # libssh looks for known hosts there
        os.mkdir(home, 0o700)
        # The arguments Wireshark gives sshdump for its options dialog.
        with open(os.path.join(folder, "sshdump.err"), "w") as err:
            dump = self.spawn(
                [self.o.sshdump, "--capture", "--extcap-interface", "sshdump", "--fifo", fifo,
                 "--remote-host", "127.0.0.1", "--remote-port", str(port),
                 "--remote-username", self.user, "--sshkey", os.path.join(self.work, "user_key"),
                 "--remote-capture-command-select", "other", "--remote-capture-command", command],
                stdout=subprocess.DEVNULL, stderr=err, env=dict(os.environ, HOME=home))
        return dump, reader, lines, params

    def stop(self):
        for p in reversed(self.children):
            if p is not self.sshd:
                self.end(p)
        if self.sshd:
            self.end(self.sshd)
        for lines in self.readers:
            lines.close()
        for fd in self.masters:
            os.close(fd)
        if self.made_privsep:
            try:
                os.rmdir("/run/sshd")
            except OSError:
                pass


def one_run(rc, results, port, run):
    folder, ((device_a, port_a), (device_b, port_b)) = rc.ports(run)
    dump, reader, lines, params = rc.capture(port, run, folder)
    # tshark opens the fifo, sshdump logs in, the relay starts and takes both ports.
    t0 = time.monotonic()
    started = wait_until(lambda: relay_pids(rc.o.relay, params) and locked(port_a)
                         and locked(port_b), 30)
    if not results.check(started, f"{run} start", f"the relay runs over SSH and holds both ports"
                         f" after {time.monotonic() - t0:.1f} s"):
        for name in ("sshdump.err", "tshark.err"):
            with open(os.path.join(rc.work, run, name)) as f:
                print(f"{name}: {f.read()[-1500:]}")
        print("sshd said:", " / ".join(rc.sshd_log.rest(0.5)[-10:]))
        return
    relays = relay_pids(rc.o.relay, params)

    busy = threading.Event()
    writer = None
    if run == "quiet":
        relayed = True
        for request, answer in EXCHANGES:
            os.write(device_a, request)
            relayed &= read_exactly(device_b, len(request)) == request
            os.write(device_b, answer)
            relayed &= read_exactly(device_a, len(answer)) == answer
        results.check(relayed, f"{run} relay", "each request and answer reached the other side")
        got = [row.split("|") for row in lines.wait_for(len(EXPECTED), 15)]
        shown = [[row[0], row[1].split(":")[0].strip()] + row[2:] for row in got]
        results.check(shown == EXPECTED, f"{run} decode",
                      f"tshark decoded the Modbus RTU requests and answers: {shown}")
    else:
        os.set_blocking(device_a, False)
        os.set_blocking(device_b, False)

        def keep_asking():
            while not busy.wait(0.05):
                try:
                    os.write(device_a, EXCHANGES[0][0])
                    os.read(device_b, 4096)
                except (BlockingIOError, OSError):
                    pass

        writer = threading.Thread(target=keep_asking, daemon=True)
        writer.start()
        got = [row.split("|") for row in lines.wait_for(5, 15)]
        # (Under load two requests may come as one frame: the function code still shows.)
        shown = [[row[0], row[3]] for row in got]
        results.check(shown == [["Comport A", "3"]] * 5, f"{run} decode",
                      f"tshark decodes the requests as they come: {shown}")

    # Wireshark stops an extcap capture by SIGTERM.
    dump.send_signal(signal.SIGTERM)
    t1 = time.monotonic()
    try:
        dump.wait(10)
        reader.wait(10)
    except subprocess.TimeoutExpired:
        pass
    results.check(dump.poll() is not None and reader.poll() is not None, f"{run} capture stops",
                  f"sshdump ended ({dump.poll()}), and tshark at the fifo's end ({reader.poll()})")
    gone = wait_until(lambda: not relay_pids(rc.o.relay, params), STOP_SECONDS)
    t_gone = time.monotonic() - t1
    free = wait_until(lambda: not locked(port_a) and not locked(port_b)
                      and not openers(port_a) and not openers(port_b), STOP_SECONDS)
    busy.set()
    if writer:
        writer.join()
    results.check(gone, f"{run} relay ends",
                  f"no relay left {t_gone:.2f} s after the stop (it was pid {relays})")
    results.check(free, f"{run} ports free", "both ports unlocked and open in no process")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--relay", required=True, help="the brevant-relay to test")
    parser.add_argument("--sshd", default=shutil.which(
        "sshd", path=os.environ.get("PATH", "") + ":/usr/sbin:/sbin"))
    parser.add_argument("--sshdump", default=None, help="default: in Wireshark's extcap folder")
    o = parser.parse_args()
    o.relay = os.path.abspath(o.relay)
    o.sshdump = o.sshdump or find_sshdump()
    if not o.sshd or not os.access(o.sshd, os.X_OK):
        print("SKIP: sshd not found (apt-get install openssh-server)")
        return SKIP
    if not o.sshdump or not os.access(o.sshdump, os.X_OK):
        print("SKIP: sshdump not found (apt-get install tshark, which brings wireshark-common)")
        return SKIP
    o.sshd = os.path.abspath(o.sshd)  # sshd runs again by its full path for every login

    # A test that runs too long is ended by SIGTERM; the cleanup below runs then too.
    def interrupted(number, _):
        print(f"FAIL interrupted by signal {number}", flush=True)
        sys.exit(1)

    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, interrupted)
    results = Results()
    t0 = time.monotonic()
    work = tempfile.mkdtemp(prefix="brevant-ssh-")
    os.chmod(work, 0o755)  # tshark's user reads its fifo in here
    rc = RemoteCapture(o, work)
    try:
        port = rc.start_sshd()
        for run in ("quiet", "busy"):
            one_run(rc, results, port, run)
    except (OSError, RuntimeError, subprocess.SubprocessError) as e:
        results.check(False, "setup", f"{type(e).__name__}: {e}")
    finally:
        # No relay is left unless a check failed; the remote command's processes hold the
        # folder's paths in their arguments.
        kill_all(pid for pid, _, _, argv in processes()
                 if pid != os.getpid() and any(work in a for a in argv))
        rc.stop()
        shutil.rmtree(work, ignore_errors=True)
    print(f"{len(results.failed)} failed, {time.monotonic() - t0:.1f} s", flush=True)
    return 1 if results.failed else 0


if __name__ == "__main__":
    sys.exit(main())
