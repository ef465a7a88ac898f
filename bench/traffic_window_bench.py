#!/usr/bin/python3
"""traffic_window_bench: the window's traffic views under a steady stream, on a real X display.

It starts a virtual display (Xvfb) and a session bus of its own, runs `Brevant` there with a
ports folder whose COM1 and COM2 lead to pty slaves it made, presses the "Start" buttons over
the accessibility bus (as window_bench does) and relays a stream each way at --rate MB/s for
--seconds, every byte checked. Meanwhile it measures

  - the CPU of the window's thread (drawing, the traffic model, taking the engine's blocks),
    and of the whole process, in percent of one core;
  - the process's memory (largest resident size seen, sampled every second, and its peak).

With --shots PREFIX it also saves three pictures of the display (ImageMagick's import) while
the traffic runs: PREFIX-stamps.png with time stamps on (Ctrl+T), PREFIX-find.png after
finding a marker sent before the stream (Ctrl+F, the marker, Enter: the views scroll back to
it and highlight it), and PREFIX-scrolled.png some seconds later: the views stayed on the hit
while the traffic went on. Keys are typed with xdotool.

Exit status: 0 when every byte arrived unchanged, 1 when not, 2 when the run could not be set
up. Speed never changes it. Needs xvfb, dbus, at-spi2-core, python3-pyatspi, socat is not
needed; xdotool and imagemagick for --shots. Run with /usr/bin/python3.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import window_bench as wb

MARKER = b"<<BREVANT-MARKER-7F3A>>"


def cpu_of(path):
    """User and system CPU seconds from a /proc stat file, or None."""
    try:
        with open(path) as f:
            stat = f.read()
    except OSError:
        return None
    fields = stat[stat.rindex(")") + 2 :].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_mib(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def keys(env, window, *args):
    subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
    subprocess.run(["xdotool"] + list(args), env=env, check=False)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--brevant", default=os.path.join(wb.SCRIPT_DIR, "..", "build", "Brevant"))
    parser.add_argument("--rate", type=float, default=1.0, help="MB/s each way (default 1)")
    parser.add_argument("--seconds", type=float, default=60.0, help="length of the run (60)")
    parser.add_argument("--shots", metavar="PREFIX", help="save screenshots PREFIX-*.png")
    o = parser.parse_args()
    brevant = os.path.abspath(o.brevant)
    if o.shots and not (shutil.which("xdotool") and shutil.which("import")):
        print("--shots needs xdotool and ImageMagick's import", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="traffic_window_bench.")
    pairs, processes = [wb.PtyPair(), wb.PtyPair()], []
    try:
        work, ports = os.path.join(folder, "work"), os.path.join(folder, "ports")
        os.mkdir(work)
        os.mkdir(ports)
        os.symlink(pairs[0].path, os.path.join(ports, "COM1"))
        os.symlink(pairs[1].path, os.path.join(ports, "COM2"))
        xvfb, display = wb.start_display(folder)
        processes.append(("Xvfb", xvfb))
        bus, address = wb.start_session_bus(folder)
        processes.append(("dbus-daemon", bus))
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        os.environ.pop("AT_SPI_BUS_ADDRESS", None)
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                   QT_ACCESSIBILITY="1", BREVANT_PORTS=ports)
        window = wb.start([brevant], folder, "brevant", env=env, cwd=work)
        processes.append(("Brevant", window))
        relay = wb.Relay("Brevant", window, pairs[0], pairs[1])
        wb.start_sides(window.pid, relay.alive)
        wb.wait_until_relaying(pairs[0].master, pairs[1].master, relay.alive, "Brevant")
        found = subprocess.run(["xdotool", "search", "--pid", str(window.pid)],
                               capture_output=True, text=True, env=env).stdout.split()
        xwindow = found[-1] if found else None

        # The marker goes through before the stream: the find looks for it later.
        wb.write_all(pairs[0].master, MARKER, time.monotonic() + 5)
        wb.drain(pairs[1].master)

        total = int(o.rate * 1e6 * o.seconds)
        streams = relay.both_ways(total, o.rate * 1e6)
        peak_rss = [0.0]
        done = threading.Event()

        def sample():
            while not done.wait(1.0):
                rss = memory_mib(window.pid, "VmRSS:")
                if rss:
                    peak_rss[0] = max(peak_rss[0], rss)

        def shots():
            if not (o.shots and xwindow):
                return
            if done.wait(o.seconds * 0.1):
                return
            keys(env, xwindow, "key", "ctrl+t")
            time.sleep(1.0)
            subprocess.run(["import", "-window", "root", o.shots + "-stamps.png"], env=env)
            if done.wait(o.seconds * 0.1):
                return
            keys(env, xwindow, "key", "ctrl+f")
            keys(env, xwindow, "type", "--delay", "20", MARKER.decode())
            keys(env, xwindow, "key", "Return")
            time.sleep(1.0)
            subprocess.run(["import", "-window", "root", o.shots + "-find.png"], env=env)
            if done.wait(5.0):
                return
            subprocess.run(["import", "-window", "root", o.shots + "-scrolled.png"], env=env)

        helpers = [threading.Thread(target=sample, daemon=True),
                   threading.Thread(target=shots, daemon=True)]
        main_thread = "/proc/%d/task/%d/stat" % (window.pid, window.pid)
        process = "/proc/%d/stat" % window.pid
        before = (cpu_of(main_thread), cpu_of(process), time.monotonic())
        for h in helpers:
            h.start()
        took = wb.run_streams(streams)
        after = (cpu_of(main_thread), cpu_of(process), time.monotonic())
        done.set()
        for h in helpers:
            h.join()
        wall = after[2] - before[2]
        print("traffic_window_bench: %.2f MB/s each way for %.0f s (%s), %d cores, load %s"
              % (o.rate, o.seconds, "every byte arrived" if took else "BYTES LOST",
                 os.cpu_count(), " ".join(open("/proc/loadavg").read().split()[:3])))
        if None not in before and None not in after:
            print("CPU of the window's thread: %.1f %% of one core; whole process: %.1f %%"
                  % ((after[0] - before[0]) / wall * 100, (after[1] - before[1]) / wall * 100))
        print("memory: largest resident size seen %.0f MiB, peak %.0f MiB (store bound 64 MiB)"
              % (peak_rss[0], memory_mib(window.pid, "VmHWM:") or 0))
        if not relay.alive():
            print("Brevant ended during the run", file=sys.stderr)
            return 1
        return 0 if took and not wb.faults else 1
    except wb.SetupError as e:
        print("setup failed: %s" % e, file=sys.stderr)
        return 2
    finally:
        wb.stop_all(processes, pairs, folder)


if __name__ == "__main__":
    sys.exit(main())
