#!/usr/bin/env python3
"""Lengths of the function bodies in our C++ sources.

    function_lengths.py [--over N] [--max N] [FILE...]

Lists every function definition longer than --over lines (default 60),
longest first, as "LINES FILE:LINE NAME". With --max, exits 1 when a
function other than the decoder's hot loops (ALLOWED below) is longer than
N lines. Without files, every tracked .cpp and .h file.

The sources are clang-formatted, which this relies on: a definition's head
starts at the left margin (namespaces are not indented), or two columns in
for a member function defined in its class, and its body ends with a "}" at
the same indentation. Lines are counted from the head's first line to that
"}", both included.
"""
import re
import subprocess
import sys

# Loops whose length is their speed: one round of the decoder per iteration,
# kept whole so that the compiler keeps its state in registers.
ALLOWED = {"run_loop", "fast_tokens", "expand_fast_tokens", "expand_tokens_i386_16"}

HEAD = re.compile(r"^(?!(namespace|struct|class|enum|union|extern|typedef|static_assert|#|//|}|"
                  r"if|for|while|switch|return|else|do)\b)"
                  r"[\[A-Za-z_].*\)\s*(const)?\s*(noexcept)?\s*(override)?\s*(->\s*[\w:<>]+)?\s*\{\s*$")


def functions(path):
    try:
        lines = open(path, encoding="utf-8", errors="replace").read().split("\n")
    except OSError:
        return
    i = 0
    while i < len(lines):
        line = lines[i]
        start = i
        indent = len(line) - len(line.lstrip(" "))
        # A head may span several lines: join until the line that opens the body.
        if indent in (0, 2) and re.match(r"^ *[\[A-Za-z_]", line) and \
                not line.rstrip().endswith(";"):
            head = line.strip()
            j = i
            while not head.rstrip().endswith("{") and j + 1 < len(lines) and j - i < 6 and \
                    not lines[j].rstrip().endswith(";") and \
                    lines[j + 1].startswith(" " * (indent + 1)):
                j += 1
                head += " " + lines[j].strip()
            if HEAD.match(head) and "=" not in head.split("(")[0]:
                k = j + 1
                while k < len(lines) and not lines[k].startswith(" " * indent + "}"):
                    k += 1
                name = re.sub(r"\(.*", "", head).split()[-1].lstrip("*&")
                if name in ("operator",):
                    name = head.split("(")[0].split()[-1]
                yield name, start + 1, k - start + 1
                i = k + 1
                continue
        i += 1


def main(argv):
    over, limit, files = 60, None, []
    args = iter(argv)
    for a in args:
        if a == "--over":
            over = int(next(args))
        elif a == "--max":
            limit = int(next(args))
        else:
            files.append(a)
    if not files:
        files = subprocess.run(["git", "ls-files", "*.cpp", "*.h"], capture_output=True,
                               text=True, check=True).stdout.split()
    found = []
    for f in files:
        for name, line, length in functions(f):
            if length > over:
                found.append((length, f"{f}:{line}", name))
    bad = False
    for length, where, name in sorted(found, reverse=True):
        mark = ""
        if limit is not None and length > limit and name.split("::")[-1] not in ALLOWED:
            mark = f"  <- over {limit}"
            bad = True
        print(f"{length:5} {where} {name}{mark}")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
