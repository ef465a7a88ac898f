#!/usr/bin/python3
"""take.py: screenshots of Brevant relaying Modbus RTU, in a light and in a dark palette.

For each palette it starts a virtual display of 1280x720 (Xvfb) with a session bus of its own,
two pty pairs made by socat (COM1 and COM2 of a ports folder lead to one end of each, the
script holds the other ends), and the window `Brevant` in a fresh folder (the parameter file
and XDG_CONFIG_HOME in a temporary folder, so no earlier settings count). Over the
accessibility bus (AT-SPI) it then walks through the window as a user would:

  frames-dialog-<palette>.png   View > Frames... with a pause of 3.5 character times and the
                                Modbus RTU check, for both sides
  relay-modbus-<palette>.png    both sides started, a Modbus RTU client on side A and a server
                                on side B exchanging requests and answers, one answer with a
                                bad CRC (shown amber), the status row naming the frame rule
  capture-dialog-<palette>.png  Logging > Capture for Wireshark...
  logging-dialog-<palette>.png  Logging > Configure...

The palette is the one a desktop gives through Qt's GTK platform theme: GTK_THEME=Adwaita or
Adwaita:dark with QT_QPA_PLATFORMTHEME=gtk3 (Debian package qt6-gtk-platformtheme).

Needs xvfb, dbus, at-spi2-core, python3-pyatspi, socat, xdotool, imagemagick and
qt6-gtk-platformtheme; run with the system's python3 (/usr/bin/python3). Exit status 0 when
every picture was saved, 2 when the run could not be set up.
"""

import argparse
import os
import select
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import window_bench as wb  # noqa: E402  (process, bus and AT-SPI helpers)
from modbus_rtu import crc16  # noqa: E402

WIDTH, HEIGHT = 1280, 720
PALETTES = {"light": "Adwaita", "dark": "Adwaita:dark"}
WAIT_SECONDS = 30.0
CAPTURE_PATH = "/home/user/captures/bench_20261217.pcapng"


# ---- Modbus RTU ------------------------------------------------------------------------------


def frame(hex_text, bad_crc=False):
    body = bytes.fromhex(hex_text)
    crc = crc16(body) ^ (0x5A5A if bad_crc else 0)
    return body + bytes([crc & 0xFF, crc >> 8])


# A client on side A reads and writes registers of unit 1; the server on side B answers. The
# third answer is spoilt on the line: its CRC is wrong.
EXCHANGES = [
    (frame("010300000004"), frame("010308" + "00DC" + "0001" + "1F40" + "0000")),
    (frame("010600010003"), frame("010600010003")),
    (frame("010300000002"), frame("010304" + "00DD" + "0003", bad_crc=True)),
    (frame("010300000002"), frame("010304" + "00DD" + "0003")),
    (frame("011000100002040102A0B0"), frame("011000100002")),
    (frame("010100000010"), frame("0101025A3C")),
]


# ---- pty pairs by socat ----------------------------------------------------------------------


class SocatPair:
    """Two ptys joined by socat: Brevant opens `port`, the script reads and writes `peer`."""

    def __init__(self, folder, name, processes):
        peer_link = os.path.join(folder, name + "-peer")
        port_link = os.path.join(folder, name + "-port")
        process = wb.start(["socat", "pty,raw,echo=0,link=" + peer_link,
                            "pty,raw,echo=0,link=" + port_link], folder, "socat-" + name)
        processes.append(("socat " + name, process))
        deadline = time.monotonic() + 10
        while not (os.path.islink(peer_link) and os.path.islink(port_link)):
            if process.poll() is not None or time.monotonic() > deadline:
                raise wb.SetupError("socat did not make its ptys (see %s/socat-%s-stderr.txt)"
                                    % (folder, name))
            time.sleep(0.05)
        self.port = os.path.realpath(port_link)
        self.peer = os.open(os.path.realpath(peer_link), os.O_RDWR | os.O_NOCTTY)
        os.set_blocking(self.peer, False)

    def write(self, data):
        wb.write_all(self.peer, data, time.monotonic() + 5)

    def read(self, count, seconds=5):
        data = b""
        deadline = time.monotonic() + seconds
        while len(data) < count and time.monotonic() < deadline:
            if wb.wait_for(self.peer, select.POLLIN, 0.1):
                try:
                    data += os.read(self.peer, count - len(data))
                except BlockingIOError:
                    pass
        return data

    def close(self):
        try:
            os.close(self.peer)
        except OSError:
            pass


# ---- the window over AT-SPI ------------------------------------------------------------------


def pyatspi_module():
    try:
        import pyatspi  # imported late: it uses the bus that DBUS_SESSION_BUS_ADDRESS names
    except ImportError:
        raise wb.SetupError("pyatspi not found: run with /usr/bin/python3 and install "
                            "python3-pyatspi")
    return pyatspi


def wait_for_accessible(pyatspi, root, name, roles, what, seconds=WAIT_SECONDS):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = pyatspi.findDescendant(
            root, lambda a: a is not None and a.name == name and a.getRole() in roles)
        if found is not None:
            return found
        time.sleep(0.3)
    raise wb.SetupError("%s did not show on the accessibility bus" % what)


def wait_for_application(pyatspi, pid, alive):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        if not alive():
            raise wb.SetupError("Brevant ended before its window showed")
        app = wb.find_application(pyatspi, pid)
        if app is not None and wb.find_start_buttons(pyatspi, app) is not None:
            return app
        time.sleep(0.3)
    raise wb.SetupError("the window did not show on the accessibility bus")


def trigger_menu_item(name, pid, env):
    """Triggers the menu command `name` from a process of its own: a command that opens a modal
    dialog does not answer the accessibility bus before the dialog closes."""
    return subprocess.Popen([sys.executable, os.path.abspath(__file__), "--menu-item", name,
                             "--pid", str(pid)], env=env)


def press_menu_item(name, pid):
    pyatspi = pyatspi_module()
    app = wb.find_application(pyatspi, pid)
    if app is None:
        return 2
    item = wait_for_accessible(pyatspi, app, name, (pyatspi.ROLE_MENU_ITEM,), name)
    action = item.queryAction()
    action.doAction(0)
    return 0


def press_button(pyatspi, root, name):
    wb.press(pyatspi, wait_for_accessible(pyatspi, root, name, (pyatspi.ROLE_PUSH_BUTTON,), name))


def window_id(title, env):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title],
                               capture_output=True, text=True, env=env)
        if found.stdout.split():
            return found.stdout.split()[-1]
        time.sleep(0.2)
    raise wb.SetupError("no window named %s" % title)


def save(target, path, env):
    """The window `target` ("root" for the screen) as a small PNG: 256 colours, no dither."""
    time.sleep(0.8)  # the last changes drawn
    subprocess.run(["import", "-window", target, "+dither", "-colors", "256", "-strip",
                    "PNG8:" + path], env=env, check=True)
    print("saved " + os.path.relpath(path, ROOT))


def open_dialog(pyatspi, app, item, title, pid, env):
    child = trigger_menu_item(item, pid, env)
    dialog = wait_for_accessible(pyatspi, app, title, (pyatspi.ROLE_DIALOG,), title)
    return child, dialog, window_id("^%s$" % title, env)


# ---- the walk --------------------------------------------------------------------------------


def walk(o, palette):
    folder = tempfile.mkdtemp(prefix="brevant-shots-")
    ports = os.path.join(folder, "ports")
    config = os.path.join(folder, "config")
    os.mkdir(ports)
    os.mkdir(config)
    processes, pairs = [], []
    try:
        xvfb, display = start_display(folder)
        processes.append(("Xvfb", xvfb))
        bus, address = wb.start_session_bus(folder)
        processes.append(("dbus-daemon", bus))
        pair_a = SocatPair(folder, "a", processes)
        pair_b = SocatPair(folder, "b", processes)
        pairs += [pair_a, pair_b]
        os.symlink(pair_a.port, os.path.join(ports, "COM1"))
        os.symlink(pair_b.port, os.path.join(ports, "COM2"))
        env = dict(os.environ, DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address,
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
                   QT_QPA_PLATFORMTHEME="gtk3", GTK_THEME=PALETTES[palette], NO_AT_BRIDGE="1",
                   XDG_CONFIG_HOME=config, BREVANT_PORTS=ports,
                   BREVANT_UPDATE_URL="http://127.0.0.1:9/")  # no update check leaves the box
        env.pop("QT_STYLE_OVERRIDE", None)
        os.environ.update(DISPLAY=display, DBUS_SESSION_BUS_ADDRESS=address)
        brevant = wb.start([o.brevant], folder, "brevant", env=env, cwd=folder)
        processes.append(("Brevant", brevant))
        alive = lambda: brevant.poll() is None  # noqa: E731
        pyatspi = pyatspi_module()
        app = wait_for_application(pyatspi, brevant.pid, alive)
        # No window manager maximises the window: it is given the screen directly.
        main = window_id("^Brevant", env)
        subprocess.run(["xdotool", "windowmove", main, "0", "0", "windowsize", main, str(WIDTH),
                        str(HEIGHT)], env=env, check=True)

        # Frames: a pause of 3.5 character times, checked as Modbus RTU, for both sides.
        child, dialog, xid = open_dialog(pyatspi, app, "Frames...", "Frames", brevant.pid, env)
        check = wait_for_accessible(pyatspi, dialog, "Modbus RTU: check each frame's CRC",
                                    (pyatspi.ROLE_CHECK_BOX,), "the Modbus check")
        wb.press(pyatspi, check)
        time.sleep(0.3)
        save(xid, os.path.join(o.out, "frames-dialog-%s.png" % palette), env)
        press_button(pyatspi, dialog, "OK")
        child.wait(10)

        # Both sides relaying: the client's requests and the server's answers.
        wb.start_sides(brevant.pid, alive)
        for request, answer in EXCHANGES:
            pair_a.write(request)
            if pair_b.read(len(request)) != request:
                raise wb.SetupError("side B's device did not get the request")
            time.sleep(0.03)
            pair_b.write(answer)
            if pair_a.read(len(answer)) != answer:
                raise wb.SetupError("side A's device did not get the answer")
            time.sleep(0.15)
        save("root", os.path.join(o.out, "relay-modbus-%s.png" % palette), env)

        for item, title, name in (("Capture for Wireshark...", "Capture for Wireshark",
                                   "capture-dialog"),
                                  ("Configure...", "Configure Logging", "logging-dialog")):
            child, dialog, xid = open_dialog(pyatspi, app, item, title, brevant.pid, env)
            if name == "capture-dialog":  # a path in a folder of the user's, not the run's
                field = wait_for_accessible(pyatspi, dialog, "File or fifo",
                                            (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY), "the file")
                field.queryEditableText().setTextContents(CAPTURE_PATH)
            save(xid, os.path.join(o.out, "%s-%s.png" % (name, palette)), env)
            press_button(pyatspi, dialog, "Cancel")
            child.wait(10)
        return 0
    except wb.SetupError as e:
        print("cannot take the screenshots: %s" % e, file=sys.stderr)
        return 2
    finally:
        wb.stop_all(processes, pairs, folder, keep=o.keep)


def start_display(log_dir):
    """Xvfb of WIDTH x HEIGHT on a free display number; the process and the DISPLAY value."""
    read_end, write_end = os.pipe()
    xvfb = wb.start(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                     "%dx%dx24" % (WIDTH, HEIGHT), "-nolisten", "tcp"], log_dir, "xvfb",
                    pass_fds=(write_end,))
    os.close(write_end)
    number = wb.read_line(read_end)
    if not number.strip():
        wb.stop(xvfb, "Xvfb")
        raise wb.SetupError("Xvfb did not start (see %s/xvfb-stderr.txt)" % log_dir)
    return xvfb, ":" + number.decode().strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--brevant", default=os.path.join(ROOT, "build", "Brevant"),
                        help="the Brevant program (default build/Brevant)")
    parser.add_argument("--out", default=HERE, help="where the PNG files go (default: here)")
    parser.add_argument("--palette", choices=["light", "dark", "both"], default="both")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("--menu-item", help=argparse.SUPPRESS)  # the helper process
    parser.add_argument("--pid", type=int, help=argparse.SUPPRESS)
    o = parser.parse_args()
    if o.menu_item:
        return press_menu_item(o.menu_item, o.pid)
    o.brevant = os.path.abspath(o.brevant)
    o.out = os.path.abspath(o.out)
    for tool, package in (("socat", "socat"), ("xdotool", "xdotool"), ("import", "imagemagick"),
                          ("Xvfb", "xvfb")):
        if not wb.shutil.which(tool):
            print("%s not found (Debian package %s)" % (tool, package), file=sys.stderr)
            return 2
    if o.palette != "both":
        return walk(o, o.palette)
    # A process for each palette: pyatspi stays with the bus it first connected to.
    status = 0
    for palette in PALETTES:
        argv = [sys.executable, os.path.abspath(__file__), "--brevant", o.brevant, "--out",
                o.out, "--palette", palette] + (["--keep"] if o.keep else [])
        status = max(status, subprocess.run(argv).returncode)
    return status


if __name__ == "__main__":
    sys.exit(main())
