"""Writes brevant-relay's parameter file (Brevant.dat) for the real-driver tests.

The file has no keys: each value is known by its line number, 635 lines in CR LF. Only what
the tests vary is a parameter (each side's port, line settings and DTR/RTS); every other value
is the program's default, logging and the update check are off. An empty symbol line stands
for the default symbol.
"""

PARITY = {"N": 0, "E": 1, "O": 2}


def side(port, baud=115200, line="8N1", dtr=False, rts=False):
    """One side's COM port: port number, rate, line as "8N1"/"7E2", DTR and RTS at the start."""
    bits, parity, stops = line
    assert bits in "78" and parity in PARITY and stops in "12", line
    return dict(port=port, baud=baud, data=int(bits) - 7, parity=PARITY[parity],
                stop=int(stops) - 1, dtr=int(dtr), rts=int(rts))


def lines(version, a, b):
    """The 635 lines (without line ends) for sides a and b (from side())."""
    out = [f"Datafile Brevant V{version}", "", "", "", "written by the real-driver tests"]
    for s in (a, b):  # 6..15
        out += [s["port"], s["parity"], s["data"], s["stop"], s["baud"]]
    for _ in range(3):  # 16..42: eXchange sets, inactive and empty
        out += [0, 0, 1, 0, 0, 0, "", 0, ""]
    out += [0, 2, 0, 1, 1, 1, 1, 1, 16, 0, 100]  # 43..53: logging off
    out += [1, "localhost", 5000]  # 54..56: network peer
    out += [1, 0, 1, 0]  # 57..60: both sides on their COM port, no network
    out += [0, 1, 0, "", 0, 1]  # 61..66: trigger off
    out += [0, 0, 0] + [""] * 5  # 67..74: terminal, upload files
    for s in (a, b):  # 75..80: DTR, RTS, Auto
        out += [s["dtr"], s["rts"], 0]
    out += [""] * 512  # 81..592: hex and ASCII symbols (defaults)
    out += [0, 0, 0, 0, "", 0]  # 593..598
    out += [""] * 9 + [0]  # 599..608: function keys
    out += [16]  # 609: bytes per row
    out += [0, 0]  # 610..611: no virtual ports
    out += [0, 1, 0, 1, 100]  # 612..616: trigger output
    out += [0] * 9  # 617..625: function key Enter
    out += [1, "", "", 1, 1]  # 626..630: log names
    out += [0]  # 631: no update check
    out += [0, "10", "1", 0]  # 632..635: upload pacing, log milliseconds
    assert len(out) == 635, len(out)
    return [str(v) for v in out]


def encode(version, a, b):
    """The file's bytes."""
    return "".join(line + "\r\n" for line in lines(version, a, b)).encode("ascii")
