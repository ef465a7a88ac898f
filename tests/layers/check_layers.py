#!/usr/bin/env python3
"""Checks that the source tree keeps its layers.

  check_layers.py includes LAYERS_TXT SOURCE_DIR
      every .h and .cpp of the product folders is in the build's lists (layers.txt), and no
      file includes one of a layer it may not use: base < io < engine < gui < the window
      program; brevant-relay's files (relay) stand on the engine and never meet the window's;
      and the folders stand as floors: a file includes files of its own folder and of folders
      on lower floors only, so no two folders include each other.
  check_layers.py symbols NM READELF RELAY LIB... -- QTLIB...
      the libraries LIB hold no reference to a symbol that the Qt libraries QTLIB define, and
      RELAY needs none of them.
Prints each violation on a line of its own and exits with 1 when there is one.
"""
import os
import re
import subprocess
import sys

# What each layer may include besides itself.
MAY_USE = {
    "base": set(),
    "io": {"base"},
    "engine": {"base", "io"},
    "gui": {"base", "io", "engine"},
    "window": {"base", "io", "engine", "gui"},
    "relay": {"base", "io", "engine"},
    "setup": {"base"},
}
# Folders of the product: every source in them must be listed. The installer lists its own
# files in Setup/Setup.cmake and counts as one layer on top of base.
PRODUCT = ["base", "widgets", "serial", "manipulation", "logging", "network", "virtualport",
           "terminal", "traffic", "settings", "engine", "app", "relay"]
# The floor of each folder, from the bottom: the shared types; the widgets every dialog uses and
# the serial ports; the subsystems; the display; the parameter file that gathers the
# subsystems' settings; the engine; the two front ends. The installer stands beside the
# subsystems.
FLOOR = {"base": 0, "widgets": 1, "serial": 1, "manipulation": 2, "logging": 2, "network": 2,
         "virtualport": 2, "terminal": 2, "Setup": 2, "traffic": 3, "settings": 4, "engine": 5,
         "app": 6, "relay": 6}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def read_layers(path):
    layers = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line:
                layer, file = line.split(" ", 1)
                layers[file] = layer
    return layers


def sources(root):
    for top in PRODUCT + ["Setup"]:
        for folder, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    yield os.path.relpath(os.path.join(folder, name), root)


def check_includes(layers_txt, root):
    layers = read_layers(layers_txt)
    problems = []
    known = {}
    for file in sources(root):
        if file.startswith("Setup/"):
            known[file] = "setup"
        elif file in layers:
            known[file] = layers[file]
        else:
            problems.append(f"{file}: in no list of its folder's CMakeLists.txt")
    for file, layer in sorted(known.items()):
        with open(os.path.join(root, file), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            target = known.get(included)
            if target is None:
                continue  # a generated or a system header
            if target != layer and target not in MAY_USE[layer]:
                problems.append(f"{file} ({layer}) includes {included} ({target})")
            folder, other = file.split("/")[0], included.split("/")[0]
            if folder != other and FLOOR[other] >= FLOOR[folder]:
                problems.append(f"{file} (folder {folder}, floor {FLOOR[folder]}) includes "
                                f"{included} (folder {other}, floor {FLOOR[other]})")
    return problems


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def check_symbols(nm, readelf, relay, libraries, qt_libraries):
    problems = []
    defined = set()
    for qt in qt_libraries:
        for line in run(nm, "-D", "--defined-only", qt).splitlines():
            parts = line.split()
            if len(parts) >= 3:
                defined.add(parts[2].split("@")[0])
    for library in libraries:
        used = set()
        for line in run(nm, "-u", library).splitlines():
            parts = line.split()
            if parts and parts[0] == "U":
                used.add(parts[1])
        for symbol in sorted(used & defined):
            problems.append(f"{os.path.basename(library)} uses {symbol}")
    for line in run(readelf, "-d", relay).splitlines():
        if "(NEEDED)" in line and re.search(r"libQt6(Gui|Widgets)", line):
            problems.append(f"{os.path.basename(relay)} needs {line.split()[-1]}")
    return problems


def main(argv):
    if len(argv) == 3 and argv[0] == "includes":
        problems = check_includes(argv[1], argv[2])
    elif len(argv) >= 7 and argv[0] == "symbols" and "--" in argv:
        cut = argv.index("--")
        problems = check_symbols(argv[1], argv[2], argv[3], argv[4:cut], argv[cut + 1:])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for problem in problems:
        print(problem)
    print(f"{len(problems)} violation(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
