#!/usr/bin/env python3
"""function_lengths.py [--build DIR] [--over N] [PATH...]

The functions defined in our sources and their lengths in lines, from the
first line of the declaration to the closing brace, longest first; with
--over N only those longer than N lines. PATH limits the report to files
under those folders (default: packer/ and tools/).

Every translation unit of the build's compile_commands.json (DIR, default
build/) is parsed by clang (-ast-dump), so the extents are the compiler's,
whatever the layout of the code. A function defined in a header is reported
once. Lambdas count as part of the function they are written in. A
reviewer's tool, not a gate: the house rule is that no function outside the
decoder's two hot loops grows past 80 lines, and 60 is the aim.
"""

import concurrent.futures
import json
import os
import re
import shlex
import subprocess
import sys

DECL = re.compile(r"^[\s|`-]*(FunctionDecl|CXXMethodDecl|CXXConstructorDecl|CXXDestructorDecl"
                  r"|CXXConversionDecl) 0x[0-9a-f]+ ")
# One source location as the dump prints it: a file, a line or a column
# relative to the last location printed.
LOC = re.compile(r"<invalid sloc>|<built-in>|<scratch space>|(?P<file>[^\s<>:,()]+\.\w+):(?P<fl>\d+):\d+"
                 r"|line:(?P<line>\d+):\d+|col:\d+")


# Quoted text (types, names, string literals) may hold what looks like a
# location ("unnamed enum at format/payload.h:40:1") but is none.
QUOTED = re.compile(r"'[^']*'|\"(?:[^\"\\]|\\.)*\"")


def locations(text, state):
    """Yields (file, line) for each location in `text`, updating `state`."""
    for m in LOC.finditer(QUOTED.sub("", text)):
        if m.group("file"):
            state["file"], state["line"] = m.group("file"), int(m.group("fl"))
        elif m.group("line"):
            state["line"] = int(m.group("line"))
        elif m.group(0).startswith("<"):
            continue
        yield state["file"], state["line"]


def functions_of(entry, root, wanted):
    args = shlex.split(entry["command"]) if "command" in entry else list(entry["arguments"])
    cmd = ["clang++"]
    skip = False
    for a in args[1:]:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-fsanitize"):
            continue
        cmd.append(a)
    cmd += ["-fsyntax-only", "-Wno-everything", "-Xclang", "-ast-dump"]
    dump = subprocess.run(cmd, cwd=entry["directory"], capture_output=True, text=True)
    state = {"file": "", "line": 0}
    found = {}
    for raw in dump.stdout.splitlines():
        is_decl = DECL.match(raw)
        # The range <begin, end> comes first; then the name's location.
        rng = raw[raw.find("<"):raw.find(">") + 1] if is_decl else raw
        spots = list(locations(rng, state))
        if not is_decl:
            continue
        rest = raw[raw.find(">") + 1:]
        list(locations(rest, state))
        if len(spots) < 2 or " implicit " in raw or "operator()" in raw:
            continue
        (file, begin), (_, end) = spots[0], spots[-1]
        path = os.path.relpath(os.path.join(entry["directory"], file), root)
        if not any(path == w or path.startswith(w.rstrip("/") + "/") for w in wanted):
            continue
        name = re.search(r"> (?:line|col):\d+(?::\d+)? (?:used )?(?:referenced )?([~\w:<>=!+\-*/\[\]]+) '", raw)
        found[(path, begin)] = (end - begin + 1, name.group(1) if name else "?")
    return found


def main():
    argv = sys.argv[1:]
    build, over = "build", 0
    while argv and argv[0].startswith("--"):
        if argv[0] == "--build":
            build, argv = argv[1], argv[2:]
        elif argv[0] == "--over":
            over, argv = int(argv[1]), argv[2:]
        else:
            sys.exit(__doc__)
    wanted = argv or ["packer", "tools"]
    root = os.path.realpath(os.path.join(os.path.dirname(__file__), ".."))
    with open(os.path.join(root, build, "compile_commands.json")) as f:
        entries = json.load(f)
    # The sources of the folders asked about; their headers come with them.
    units = [e for e in entries
             if any(os.path.relpath(os.path.join(e["directory"], e["file"]), root)
                    .startswith(w.rstrip("/") + "/") for w in wanted)]
    found = {}
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        for part in pool.map(lambda e: functions_of(e, root, wanted), units):
            found.update(part)
    # Methods defined in a class are reported under the class by clang only
    # with their bare name; the file and line tell them apart.
    rows = sorted(((n, name, path, line) for (path, line), (n, name) in found.items() if n > over),
                  key=lambda r: (-r[0], r[2], r[3]))
    for n, name, path, line in rows:
        print(f"{n:5d}  {name}  {path}:{line}")


if __name__ == "__main__":
    main()
