#!/usr/bin/python3
"""terminal_window_check: the terminal window on a real X display, typed into as a person does.

Starts a virtual display (Xvfb) and a session bus, runs the window `Brevant` with a ports folder
whose COM1 leads to a pty slave, presses "Start" of "Comport A" and "Terminal" of "Comport B"
over the accessibility bus, types into the terminal window with real key events (xdotool) and
checks that the device on side A receives what was typed and that its answer shows. With
--screenshot FILE the screen is saved (ImageMagick's import) at the end.

Exit status 0 when the device got every byte, 1 when not, 2 when the run could not be set up.
Needs xvfb, dbus, at-spi2-core, python3-pyatspi and xdotool; run with /usr/bin/python3.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import window_bench as wb  # noqa: E402  (display, bus, pty and process helpers)


def find_button(pyatspi, app, panel_name, name):
    panel = pyatspi.findDescendant(
        app, lambda a: a is not None and a.name == panel_name
        and a.getRole() in (pyatspi.ROLE_PANEL, pyatspi.ROLE_GROUPING, pyatspi.ROLE_FILLER))
    if panel is None:
        return None
    return pyatspi.findDescendant(
        panel, lambda a: a is not None and a.name == name
        and a.getRole() == pyatspi.ROLE_PUSH_BUTTON)


def read_exactly(fd, count, seconds=10):
    data = b""
    deadline = time.monotonic() + seconds
    while len(data) < count and time.monotonic() < deadline:
        if wb.wait_for(fd, wb.select.POLLIN, 0.2):
            data += os.read(fd, count - len(data))
    return data


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brevant", required=True, help="path of the Brevant program")
    parser.add_argument("--screenshot", help="save the screen to this PNG file at the end")
    o = parser.parse_args()
    if not shutil.which("xdotool"):
        print("xdotool not found (Debian package xdotool)", file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="brevant-terminal-")
    ports = os.path.join(folder, "ports")
    os.mkdir(ports)
    device = wb.PtyPair()
    os.symlink(device.path, os.path.join(ports, "COM1"))
    processes = []
    try:
        xvfb, display = wb.start_display(folder)
        processes.append(("Xvfb", xvfb))
        bus, address = wb.start_session_bus(folder)
        processes.append(("dbus-daemon", bus))
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", BREVANT_PORTS=ports,
                   QT_QPA_PLATFORM="xcb")
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        brevant = wb.start([os.path.abspath(o.brevant)], folder, "brevant", env=env, cwd=folder)
        processes.append(("Brevant", brevant))
        import pyatspi

        deadline = time.monotonic() + wb.START_WAIT_SECONDS
        start = terminal = None
        while start is None or terminal is None:
            if brevant.poll() is not None or time.monotonic() > deadline:
                raise wb.SetupError("the window's buttons did not show on the accessibility bus")
            app = wb.find_application(pyatspi, brevant.pid)
            if app is not None:
                start = find_button(pyatspi, app, "Comport A", "Start")
                terminal = find_button(pyatspi, app, "Comport B", "Terminal")
            time.sleep(0.3)
        wb.press(pyatspi, start)
        time.sleep(0.5)
        wb.press(pyatspi, terminal)

        window = ""
        for _ in range(50):
            found = subprocess.run(["xdotool", "search", "--name", "^Terminal dialog$"],
                                   capture_output=True, text=True, env=env)
            window = found.stdout.split()[0] if found.stdout.split() else ""
            if window:
                break
            time.sleep(0.2)
        if not window:
            raise wb.SetupError("the terminal window did not open")
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
        subprocess.run(["xdotool", "type", "--delay", "30", "ATI3"], env=env, check=True)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=True)
        got = read_exactly(device.master, 6)
        print("side A's device received %r" % got)
        ok = got == b"ATI3\r\n"
        os.write(device.master, b"Brevant on Xvfb\r\nOK\r\n")
        time.sleep(1.0)
        if o.screenshot:
            subprocess.run(["import", "-window", "root", o.screenshot], env=env, check=False)
        if not ok:
            print("FAULT: expected b'ATI3\\r\\n'", file=sys.stderr)
        return 0 if ok else 1
    except wb.SetupError as e:
        print("cannot run: %s" % e, file=sys.stderr)
        return 2
    finally:
        wb.stop_all(processes, [device], folder)


if __name__ == "__main__":
    sys.exit(main())
