#!/usr/bin/env python3
"""Checks that the command lines the documentation shows still work as shown.

  check_docs.py [-v] SOURCE_DIR BUILD_DIR [RELAY]

Reads the fenced ```sh blocks of README.md, docs/*.md, fuzz/README.md, bench/README.md and
tests/realdrivers/README.md, and the examples (.nf ... .fi) of brevant-relay's man page
Setup/package/brevant-relay.1. Each command of a block (split at ; & && | || and parentheses,
after its VAR=value prefixes and a wrapper such as sudo or xvfb-run) is accepted when

  - its program is a script of the source tree (./build.sh, fuzz/run.sh, or python3 with a
    script of the tree) and every --option it shows is a literal of that script, a
    subcommand it shows is one of the script's `case "$1"` labels, and a fuzz target given
    to fuzz/run.sh has its fuzz/Fuzz<Name>.cpp; or
  - its program is one the build makes (an add_executable of a CMake file, or a fuzz target)
    and every --option it shows is in what the built program prints for --help (programs
    without a usage text: a literal of the program's file; not built: a literal of the
    target's sources); or
  - its program is one of the well-known system commands of SYSTEM below, named as such or
    by its full path (such as Wireshark's extcap programs). `cmake --target`
    must name targets of the CMake files and `ctest -R` a test the build knows.

The commands of one block run one after the other from the source folder, so a `cd` holds
for the lines after it (unless it is in a subshell). Paths into the source tree that a
command names, and the files the Markdown links lead to, must exist. Besides, the man page
must name every option that `brevant-relay --help` prints, and no option that it does not.

RELAY is the brevant-relay to ask (default BUILD_DIR/brevant-relay). Prints each problem
as FILE:LINE: text and exits with 1 when there is one; -v also shows how each command was
taken.
"""
import glob
import os
import re
import shlex
import subprocess
import sys

# Commands of the system that the docs may show without further checks (their own options
# are theirs to keep).
SYSTEM = {
    "apt-get", "cat", "cd", "cmake", "cp", "cpack", "ctest", "git", "journalctl", "kill", "ln",
    "man", "mergecap", "mkdir", "mkfifo", "printf", "socat", "sshdump", "sudo", "systemctl",
    "tshark", "wireshark", "xvfb-run",
}
# Wrappers that run the command after them; the options of theirs that take a value.
WRAPPERS = {"sudo": {"-u", "-g"}, "xvfb-run": {"-s", "-n", "-e", "-f", "-p", "-w"},
            "exec": set(), "env": set(), "nice": {"-n"}, "time": set()}
# Built programs that print their options when asked with --help (or for an unknown option);
# so do the GoogleTest programs test_<dir> and guitest_<dir>.
HELP_PROGRAMS = {"brevant-relay", "relay_bench", "playback_bench", "traffic_view_bench"}


def prints_usage(name):
    return name in HELP_PROGRAMS or name.startswith(("test_", "guitest_"))
CMAKE_BUILTIN_TARGETS = {"all", "clean", "install", "package", "test"}

VERBOSE = False
OPERATORS = {";", "&", "&&", "|", "||", "(", ")"}
ASSIGNMENT = re.compile(r"^[A-Za-z_][A-Za-z0-9_]*=")
LONG_OPTION = re.compile(r"^\[?(--[A-Za-z0-9][A-Za-z0-9_-]*)")


def option_pattern(option):
    return re.compile(r"(?<![\w-])" + re.escape(option) + r"(?![\w-])")


def doc_files(source):
    names = ["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md")))
    names += ["fuzz/README.md", "bench/README.md", "tests/realdrivers/README.md"]
    return names


def joined(lines):
    """(line number, command line) of numbered lines, a line ending in a backslash joined with
    the next."""
    commands, pending, start = [], "", 0
    for number, line in lines:
        if not pending:
            start = number
        if line.rstrip().endswith("\\"):
            pending += line.rstrip()[:-1] + " "
            continue
        commands.append((start, pending + line))
        pending = ""
    return commands


def sh_blocks(text):
    """Every ```sh block as a list of (line number, command line), continuations joined."""
    blocks, lines = [], []
    fence = None
    for number, line in enumerate(text.splitlines(), 1):
        stripped = line.strip()
        if fence is None:
            if stripped.startswith("```"):
                fence = (len(line) - len(line.lstrip()), stripped[3:].strip().lower())
            continue
        if stripped.startswith("```"):
            if fence[1] in ("sh", "bash", "shell") and lines:
                blocks.append(joined(lines))
            fence, lines = None, []
            continue
        lines.append((number, line[min(fence[0], len(line) - len(line.lstrip())):]))
    return blocks


def links(text):
    """(line number, path) of every relative link of a Markdown text, without its anchor."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        for target in re.findall(r"\]\(([^)\s]+)\)", line):
            path = target.split("#", 1)[0]
            if path and not re.match(r"[a-z]+:", path):
                found.append((number, path))
    return found


def man_examples(text):
    """The man page's no-fill blocks, each as a list of (line number, command line)."""
    blocks, lines = [], []
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.startswith(".nf"):
            inside = True
        elif line.startswith(".fi"):
            inside = False
            if lines:
                blocks.append(joined(lines))
            lines = []
        elif inside and not line.startswith("."):
            lines.append((number, line.replace("\\-", "-").replace("\\e", "\\")))
    return blocks


def segments(command):
    lexer = shlex.shlex(command, posix=True, punctuation_chars=";&|()<>")
    lexer.whitespace_split = True
    words, current, skip = [], [], False
    for token in lexer:
        if skip:
            skip = False
        elif token in OPERATORS:
            words.append(current)
            current = []
            if token in "()":
                words.append(token)
        elif set(token) <= set("<>&") and ("<" in token or ">" in token):
            skip = True  # a redirection: its target is no argument
            if current and current[-1].isdigit():
                current.pop()
        else:
            current.append(token)
    words.append(current)
    return [w for w in words if w]


class Project:
    def __init__(self, source, build, relay):
        self.source, self.build, self.relay = source, build, relay
        self.cmake_text = {}
        for folder, dirs, files in os.walk(source):
            dirs[:] = [d for d in dirs if not d.startswith((".", "build"))]
            for name in files:
                if name == "CMakeLists.txt" or name.endswith(".cmake"):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        self.cmake_text[path] = f.read()
        self.executables = {}  # program name -> (target, folder of its CMake file, sources)
        self.targets = set(CMAKE_BUILTIN_TARGETS)
        self.tests = set()
        for path, text in self.cmake_text.items():
            folder = os.path.dirname(path)
            for kind, body in re.findall(
                    r"\b(add_executable|add_library|add_custom_target|add_test)\s*\(([^)]*)\)",
                    text):
                words = body.split()
                if not words:
                    continue
                if kind == "add_test":
                    if words[0] == "NAME" and len(words) > 1:
                        self.tests.add(words[1])
                    continue
                self.targets.add(words[0])
                if kind == "add_executable":
                    sources = [os.path.join(folder, w) for w in words[1:]
                               if re.fullmatch(r"[\w./-]+\.(c|cpp)", w)]
                    self.executables[words[0]] = (words[0], folder, sources)
            for target, name in re.findall(
                    r'set_target_properties\(\s*(\S+)\s+PROPERTIES\s+OUTPUT_NAME\s+"([^"]+)"', text):
                if target in self.executables:
                    self.executables[name] = self.executables[target]
        # Programs made per file or folder by a loop of a CMake file: a fuzz target per
        # fuzz/Fuzz<Name>.cpp, test_<dir> and guitest_<dir> per folder of tests/.
        for cpp in glob.glob(os.path.join(source, "fuzz", "Fuzz*.cpp")):
            name = os.path.splitext(os.path.basename(cpp))[0]
            self.executables[name] = (name, os.path.join(source, "fuzz"), [cpp])
        for folder in glob.glob(os.path.join(source, "tests", "*", "")):
            gui = glob.glob(os.path.join(folder, "*GuiTest.cpp"))
            core = [f for f in glob.glob(os.path.join(folder, "*Test.cpp")) if f not in gui]
            for prefix, files in (("test_", core), ("guitest_", gui)):
                if files:
                    name = prefix + os.path.basename(os.path.dirname(folder))
                    self.executables[name] = (name, folder, files)
        self.targets.update(self.executables)
        # Tests the build discovered (GoogleTest) besides those named in the CMake files.
        for listing in glob.glob(os.path.join(build, "**", "*_tests.cmake"), recursive=True):
            with open(listing, encoding="utf-8", errors="replace") as f:
                self.tests.update(re.findall(r"add_test\(\s*\[=\[([^\]]+)\]=\]", f.read()))
        self.help_cache = {}

    def find_binary(self, name):
        if name == "brevant-relay":
            return self.relay if os.path.isfile(self.relay) else None
        for folder, dirs, files in os.walk(self.build):
            dirs[:] = [d for d in dirs if d != "CMakeFiles" and not d.endswith("_autogen")]
            if name in files and os.access(os.path.join(folder, name), os.X_OK):
                return os.path.join(folder, name)
        return None

    def help_text(self, binary):
        if binary not in self.help_cache:
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            try:
                done = subprocess.run([binary, "--help"], stdin=subprocess.DEVNULL,
                                      capture_output=True, text=True, timeout=60, env=env)
                self.help_cache[binary] = done.stdout + done.stderr
            except (OSError, subprocess.TimeoutExpired) as e:
                self.help_cache[binary] = ""
                print(f"note: {binary} --help failed: {e}", file=sys.stderr)
        return self.help_cache[binary]


def read(path, binary=False):
    with open(path, "rb" if binary else "r", **({} if binary else {"encoding": "utf-8",
                                                                     "errors": "replace"})) as f:
        return f.read()


def options_of(args):
    found = []
    for arg in args:
        m = LONG_OPTION.match(arg)
        if m:
            found.append(m.group(1))
    return found


def script_literal(text, option):
    return re.search(r"[\"' ]" + re.escape(option) + r"(?![\w-])", text) is not None


def check_script(project, path, args, problems):
    text = read(path)
    if not os.access(path, os.X_OK) and not path.endswith(".py"):
        problems.append(f"{os.path.relpath(path, project.source)} is not executable")
    for option in options_of(args):
        if not script_literal(text, option):
            problems.append(f"{os.path.relpath(path, project.source)} takes no {option}")
    labels = None
    if not path.endswith(".py") and re.search(r'case\s+"\$\{?1', text):
        labels = set(re.findall(r"^\s*([A-Za-z][\w-]*)\)", text, re.M))
    positional = [a for a in args if not a.startswith("-")]
    if labels is not None and positional and positional[0] not in labels:
        problems.append(f"{os.path.relpath(path, project.source)} has no command "
                        f"'{positional[0]}' (it knows {', '.join(sorted(labels))})")
    if os.path.relpath(path, project.source) == os.path.join("fuzz", "run.sh"):
        for target in positional[2:]:
            if not os.path.isfile(os.path.join(project.source, "fuzz", target + ".cpp")):
                problems.append(f"no fuzz target {target} (fuzz/{target}.cpp)")


def check_built(project, name, args, problems):
    options = options_of(args)
    if not options:
        return
    binary = project.find_binary(name)
    if binary and prints_usage(name):
        text = project.help_text(binary)
        where = f"{name} --help"
        found = lambda option: option_pattern(option).search(text)
    elif binary:
        data = read(binary, binary=True)
        where = name
        found = lambda option: re.search(re.escape(option.encode()) + rb"(?![\w-])", data)
    else:
        sources = project.executables[name][2]
        if not sources:
            problems.append(f"{name} is not built in {project.build}: cannot check {options}")
            return
        text = "".join(read(s) for s in sources if os.path.isfile(s))
        where = f"the sources of {name}"
        found = lambda option: script_literal(text, option)
    for option in options:
        if not found(option):
            problems.append(f"{option} is not an option of {name} (not in {where})")


def check_system(project, program, args, problems):
    if program == "cmake" and "--target" in args:
        for name in args[args.index("--target") + 1:]:
            if name.startswith("-"):
                break
            if name not in project.targets:
                problems.append(f"cmake: no target '{name}' in the CMake files")
    if program == "ctest" and "-R" in args and args.index("-R") + 1 < len(args):
        pattern = args[args.index("-R") + 1]
        if not any(re.search(pattern, test) for test in project.tests):
            problems.append(f"ctest -R {pattern}: no test of that name")


def in_tree(project, cwd, word):
    """The file of the source tree that `word` names from `cwd`, or None."""
    if cwd is None or cwd == project.build or not source_path(word):
        return None
    path = os.path.normpath(os.path.join(cwd, word))
    return path if os.path.isfile(path) else None


def check_segment(project, words, cwd, problems):
    """Checks one simple command; returns the folder its shell is in afterwards."""
    while words and ASSIGNMENT.match(words[0]):
        words = words[1:]
    while words and words[0] in WRAPPERS:
        takes_value = WRAPPERS[words[0]]
        words = words[1:]
        while words and words[0].startswith("-"):
            words = words[2:] if words[0] in takes_value else words[1:]
        while words and ASSIGNMENT.match(words[0]):
            words = words[1:]
    if not words:
        return cwd
    program, args = words[0], words[1:]
    # Paths into the source tree must be there.
    if cwd == project.source:
        for arg in args:
            if source_path(arg) and "*" not in arg and os.path.exists(
                    os.path.join(project.source, arg.split("/", 1)[0])) and not os.path.exists(
                    os.path.join(project.source, arg)):
                problems.append(f"{arg} does not exist")
    base = os.path.basename(program)
    if re.fullmatch(r"python3?(\.\d+)?", base):
        kind = "python"
    elif in_tree(project, cwd, program):
        kind = "script"
    elif base in project.executables:
        kind = "built"
    elif program in SYSTEM or (os.path.isabs(program) and base in SYSTEM):
        kind, program = "system", base
    else:
        kind = "unknown"
    if VERBOSE:
        print(f"  {kind:7} {program} {' '.join(args)}")
    if kind == "python":
        script = next((a for a in args if not a.startswith("-")), None)
        path = in_tree(project, cwd, script) if script else None
        if path is None:
            problems.append(f"{program}: no script {script} in the source tree from "
                            f"{cwd or 'a folder outside it'}")
        else:
            check_script(project, path, args[args.index(script) + 1:], problems)
    elif kind == "script":
        check_script(project, in_tree(project, cwd, program), args, problems)
    elif kind == "built":
        check_built(project, base, args, problems)
    elif kind == "system":
        check_system(project, program, args, problems)
        if program == "cd":
            target = args[0] if args else "~"
            if os.path.normpath(target).split("/", 1)[0].startswith("build"):
                return project.build
            if cwd is not None and os.path.isdir(os.path.join(cwd, target)):
                return os.path.normpath(os.path.join(cwd, target))
            return None  # somewhere outside: its paths are not checked
    else:
        problems.append(f"unknown program '{program}': neither in the source tree, nor built, "
                        f"nor a known system command")
    return cwd


def source_path(word):
    """A relative path that names a file of the source tree, not of a build folder."""
    if "/" not in word or word.startswith(("/", "~", "$")):
        return False
    parts = os.path.normpath(word).split("/")
    return not (len(parts) > 1 and parts[0].startswith("build"))


def check_command(project, command, cwd):
    """The problems of one command line, and the folder it leaves its shell in (None:
    somewhere outside the source and build folders). A ( ... ) subshell keeps its cd."""
    problems = []
    try:
        parts = segments(command)
    except ValueError as e:
        return [f"cannot read the command: {e}"], cwd
    outer = []
    for words in parts:
        if words == "(":
            outer.append(cwd)
        elif words == ")":
            cwd = outer.pop() if outer else cwd
        else:
            cwd = check_segment(project, words, cwd, problems)
    return problems, cwd


def check_block(project, name, block):
    """The commands of one block run one after the other in one shell, from the source
    folder."""
    problems, cwd = [], project.source
    for line, command in block:
        found, cwd = check_command(project, command, cwd)
        problems += [f"{name}:{line}: {p}  [{command.strip()}]" for p in found]
    return problems


def check_man_page(project, text):
    """The man page names exactly the options brevant-relay prints for --help."""
    problems = []
    binary = project.find_binary("brevant-relay")
    if not binary:
        return [f"no brevant-relay at {project.relay} to compare the man page with"]
    shown = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", project.help_text(binary)))
    plain = text.replace("\\-", "-")
    named = set(re.findall(r"(?<![\w-])(--[a-z][a-z-]*)", plain))
    for option in sorted(shown - named):
        problems.append(f"the man page does not describe {option}")
    for option in sorted(named - shown):
        problems.append(f"the man page describes {option}, which brevant-relay --help does not show")
    return problems


def main(argv):
    global VERBOSE
    if argv[:1] == ["-v"]:
        VERBOSE, argv = True, argv[1:]
    if len(argv) not in (2, 3):
        print(__doc__, file=sys.stderr)
        return 2
    source, build = os.path.abspath(argv[0]), os.path.abspath(argv[1])
    relay = os.path.abspath(argv[2]) if len(argv) == 3 else os.path.join(build, "brevant-relay")
    project = Project(source, build, relay)
    problems, count = [], 0
    for name in doc_files(source):
        path = os.path.join(source, name)
        if not os.path.isfile(path):
            problems.append(f"{name}: missing")
            continue
        text = read(path)
        for line, target in links(text):
            file = os.path.normpath(os.path.join(os.path.dirname(path), target))
            if not os.path.exists(file):
                problems.append(f"{name}:{line}: the link to {target} leads nowhere")
        for block in sh_blocks(text):
            count += len(block)
            problems += check_block(project, name, block)
    man = os.path.join("Setup", "package", "brevant-relay.1")
    text = read(os.path.join(source, man))
    for block in man_examples(text):
        count += len(block)
        problems += check_block(project, man, block)
    problems += [f"{man}: {p}" for p in check_man_page(project, text)]
    for problem in problems:
        print(problem)
    print(f"{count} command(s) checked, {len(problems)} problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
