#!/usr/bin/env python3
"""Checks every state a power loss during a run can leave in its directory.

    crash_check.py --target DIR --probe 'CMD' [--rerun 'CMD'] [--summary REGEX]
                   [--jobs N] [--show N] [--ops FILE] [--log FILE] -- COMMAND [ARG...]

COMMAND runs once in DIR under strace (fsrecord.py); DIR before it is the
old installation, DIR after it the new one. From the recording, crashmodel.py
builds every state that a crash at every point of the run can leave on a
journaling file system. Each distinct state is judged:

  - After the run wrote its summary line (the first line on standard error
    that matches --summary), the user was told the work is done: the state
    must be the new installation exactly, as it stands.
  - Before that, the state may be the old installation exactly, or the new
    one. Any other state is written out and two commands run in it, each in
    a fresh copy:
      the probe: an installer of the same kit with nothing of its own to
        write. A run that was cut short during the switch is completed by
        the next run before anything else, whatever that run installs; so
        after the probe the product's files (the names of the old and the
        new installation) must be the old installation's or the new one's,
        all of them. Leftover temporary files are allowed at this step.
      the rerun (default: COMMAND again): the next run of the update must
        leave the new installation exactly, temporary files gone, and exit 0.
    A state that only a full reinstallation repairs (some files new, some
    old, with nothing to say which switch was under way) fails the probe:
    that is the mixed installation a user is left with until they think of
    running the installer again. The rerun alone could not tell: the update
    run again rewrites every file, so it repairs any state, mixed or not.

"Exactly" covers the set of names, and for each its kind, permission bits,
bytes and (files) modification time (trees.py). Before anything is judged,
the recording is checked against the run: replaying every operation must
give the new installation, else the harness stops (status 2) rather than
judge states it cannot build.

Exit status: 0 every state passes, 1 some fail (each listed with its crash
point and the files that differ), 2 the run or the recording failed.
"""

import argparse
import itertools
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

import trees
from crashmodel import META_KINDS, CrashStates
from fsrecord import Unsupported, record
from trees import Blobs


def parse_args(argv):
    p = argparse.ArgumentParser(
        description="Builds every crash state of a recorded run and checks each.",
        usage="%(prog)s --target DIR --probe CMD [options] -- COMMAND [ARG...]",
    )
    p.add_argument("--target", required=True, help="the directory the command works in (the old installation)")
    p.add_argument("--probe", required=True, help="a run that completes a cut-short switch and installs nothing")
    p.add_argument("--rerun", help="the next run of the update (default: COMMAND)")
    p.add_argument("--summary", default=r"\b\d+ files? written\b", help="the summary line on stderr (a regex)")
    p.add_argument("--jobs", type=int, default=os.cpu_count() or 2, help="states checked at once")
    p.add_argument("--show", type=int, default=20, help="findings shown in full")
    p.add_argument("--ops", help="write the recorded operation list to this file")
    p.add_argument("--log", help="keep strace's log in this file")
    p.add_argument("command", nargs=argparse.REMAINDER)
    a = p.parse_args(argv)
    if a.command and a.command[0] == "--":
        a.command = a.command[1:]
    if not a.command:
        p.error("no COMMAND after --")
    return a


class Runner:
    """Writes a state out and runs a command in it."""

    def __init__(self, work, blobs):
        self.work, self.blobs = work, blobs
        self._ids = itertools.count(1)  # next() on it is atomic: the runs go in threads
        self.runs = 0

    def run(self, cmd, tree, inodes, tag):
        n = next(self._ids)
        self.runs = n
        root = os.path.join(self.work, f"state-{n}-{tag}")
        trees.materialise(tree, root, self.blobs, inodes)
        try:
            r = subprocess.run(cmd, cwd=root, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, timeout=120)  # fmt: skip
            return r.returncode, r.stderr.decode(errors="replace").strip(), trees.snapshot(root, self.blobs)
        finally:
            shutil.rmtree(root, ignore_errors=True)


def versions(tree, old, new):
    """Which version each product file of tree is: 'new: A; old: B; neither: C (...)'."""
    product = set(old) | set(new)
    by = {"new": [], "old": [], "neither": []}
    for p in sorted(product, key=lambda p: p.split("/")):
        got = tree.get(p)
        if old.get(p) == new.get(p):
            if got != old.get(p):
                by["neither"].append(f"{p} ({got.describe() if got else 'missing'})")
        elif got == new.get(p):
            by["new"].append(p + ("" if got else " (gone)"))
        elif got == old.get(p):
            by["old"].append(p + ("" if got else " (absent)"))
        else:
            by["neither"].append(f"{p} ({got.describe() if got else 'missing'})")
    return "; ".join(f"{k}: {', '.join(v)}" for k, v in by.items() if v)


def judge(state, old, new, runner, probe, rerun):
    """(None, how it passed) or (why it fails, [details])."""
    tree, inodes, after = state["tree"], state["inodes"], state["after"]
    if after:
        if tree == new:
            return None, "new"
        return "after the summary line, not the new installation", trees.differences(tree, new, 8)
    if tree == old:
        return None, "old"
    if tree == new:
        return None, "new"
    product = set(old) | set(new)
    status, err, probed = runner.run(probe, tree, inodes, "probe")
    seen = trees.restricted(probed, product)
    if seen != old and seen != new:
        lines = [versions(seen, old, new)]
        if status != 0:
            lines.append(f"(the probe exited {status}: {err[-200:]})")
        return "a mix of versions that the next run does not complete", lines
    status, err, rerun_tree = runner.run(rerun, tree, inodes, "rerun")
    if rerun_tree != new or status != 0:
        lines = trees.differences(rerun_tree, new, 8)
        if status != 0:
            lines.append(f"the next run exited {status}: {err[-200:]}")
        return "the next run does not leave the new installation", lines
    return None, "old after the probe" if seen == old else "completed by the probe"


def count(n, word):
    return f"{n} {word}" if n == 1 else f"{n} {word}s"


def ranges(points):
    """[1, 2, 3, 7] -> '1-3, 7'."""
    out, run = [], []
    for p in sorted(points):
        if run and p != run[-1] + 1:
            out.append(run)
            run = []
        run.append(p)
    if run:
        out.append(run)
    return ", ".join(str(r[0]) if len(r) == 1 else f"{r[0]}-{r[-1]}" for r in out)


def where(model, c, j, lost):
    point = "before the first operation" if c == 0 else f"after #{c - 1} {model.rec.ops[c - 1].label}"
    return (
        f"crash point {c} ({point}), {j} of {model.meta_before[c]} metadata operations on the disk, "
        f"{model.describe_lost(c, j, lost)}"
    )


def record_run(a, target, work, blobs):
    """The recording, the trees before and after, and what the run said."""
    old = trees.snapshot(target, blobs)
    log = a.log or os.path.join(work, "strace.log")
    err_path = os.path.join(work, "stderr.txt")
    with open(err_path, "wb") as err:
        rec = record(a.command, target, log, blobs, stdout=subprocess.DEVNULL, stderr=err)
    new = trees.snapshot(target, blobs)
    with open(err_path, errors="replace") as f:
        said = f.read().strip()
    return rec, old, new, said


def rebuilds(model, old, new):
    """Differences between the trees replayed from the recording and the
    real ones before and after the run (empty when there are none)."""
    n = len(model.rec.ops)
    first, _ = model.build(0, 0, frozenset())
    last, _ = model.build(n, model.meta_before[n], frozenset())
    for p, e in last.items():  # a time the kernel chose is whatever the disk shows
        if e.kind == "f" and e.mtime_ns is None and p in new:
            last[p] = trees.Entry("f", e.mode, new[p].mtime_ns, e.digest, e.size)
    out = [f"before the run: {d}" for d in trees.differences(first, old, 10)]
    return out + [f"after the run: {d}" for d in trees.differences(last, new, 10)]


def distinct_states(model):
    """Every state the model admits, grouped by tree (and by whether the
    summary line was out); the number of states in all."""
    groups, total = {}, 0
    for c, j, lost in model.states():
        total += 1
        tree, inodes = model.build(c, j, lost)
        after = model.after_summary(c)
        k = (trees.key(tree), after)
        g = groups.setdefault(k, {"tree": tree, "inodes": inodes, "after": after, "where": (c, j, lost), "points": set()})
        g["points"].add(c)
    return list(groups.values()), total


def report(a, model, states, verdicts, total, runs):
    ops = model.rec.ops
    kinds = {}
    for op in ops:
        k = "metadata" if op.kind in META_KINDS else {"fsync": "sync", "syncall": "sync"}.get(op.kind, op.kind)
        kinds[k] = kinds.get(k, 0) + 1
    counted = ", ".join(
        f"{kinds[k]} metadata" if k == "metadata" else count(kinds[k], k)
        for k in ("metadata", "write", "sync", "output")
        if k in kinds
    )
    print(f"crash states of: {' '.join(a.command)}")
    print(f"  probe (installs nothing): {a.probe}")
    print(f"  recorded: {count(len(ops), 'operation')} under the target ({counted}); the run exited 0")
    print(f"  summary line at #{model.summary_at}: {ops[model.summary_at].data.decode(errors='replace').strip()}")
    passed = {}
    for v in verdicts:
        if v[0] is None:
            passed[v[1]] = passed.get(v[1], 0) + 1
    how = ", ".join(f"{n} {k}" for k, n in sorted(passed.items()))
    print(f"  {len(ops) + 1} crash points, {total} states, {len(states)} distinct, {count(runs, 'run')} in them")
    print(f"  passed: {how or 'none'}")
    findings = {}
    for s, (reason, details) in zip(states, verdicts):
        if reason is not None:
            f = findings.setdefault((reason, tuple(details)), {"states": [], "points": set()})
            f["states"].append(s)
            f["points"] |= s["points"]
    if not findings:
        print("  every state passed")
        return 0
    failing = [s for f in findings.values() for s in f["states"]]
    points = set().union(*(f["points"] for f in findings.values()))
    print(
        f"  FAILED: {count(len(failing), 'distinct state')} at {len(points)} of {len(ops) + 1} crash points, "
        f"{count(len(findings), 'finding')}:"
    )
    order = sorted(findings.items(), key=lambda kv: min(kv[1]["points"]))
    for n, ((reason, details), f) in enumerate(order[: a.show], 1):
        print(f"  {n}. {reason}:")
        for line in details:
            print(f"       {line}")
        first = min(f["states"], key=lambda s: s["where"])
        at = "crash point" if len(f["points"]) == 1 else "crash points"
        print(f"     {count(len(f['states']), 'state')}, at {at} {ranges(f['points'])}; the first:")
        print(f"     {where(model, *first['where'])}")
    if len(order) > a.show:
        print(f"  ... and {count(len(order) - a.show, 'more finding')}")
    return 1


def main(argv):
    a = parse_args(argv)
    started = time.monotonic()
    target = os.path.realpath(a.target)
    work = tempfile.mkdtemp(prefix="crash-states-")
    try:
        blobs = Blobs()
        try:
            rec, old, new, said = record_run(a, target, work, blobs)
        except Unsupported as e:
            print(f"crash_check: cannot model the run: {e}", file=sys.stderr)
            return 2
        if rec.status != 0:
            print(f"crash_check: the recorded run exited {rec.status}: {said}", file=sys.stderr)
            return 2
        if a.ops:
            with open(a.ops, "w") as f:
                for i, op in enumerate(rec.ops):
                    print(f"#{i} {op.kind}: {op.label}", file=f)
        model = CrashStates(rec, blobs, re.compile(a.summary))
        wrong = rebuilds(model, old, new)
        if wrong:
            print("crash_check: the recording does not rebuild the run's trees:", file=sys.stderr)
            for line in wrong + [f"note: {n}" for n in rec.notes]:
                print(f"  {line}", file=sys.stderr)
            return 2
        if model.summary_at is None:
            print(f"crash_check: no line on stderr matches {a.summary!r}: {said}", file=sys.stderr)
            return 2

        states, total = distinct_states(model)
        runner = Runner(work, blobs)
        probe = shlex.split(a.probe)
        rerun = shlex.split(a.rerun) if a.rerun else a.command
        with ThreadPoolExecutor(max_workers=max(1, a.jobs)) as pool:
            verdicts = list(pool.map(lambda s: judge(s, old, new, runner, probe, rerun), states))
        status = report(a, model, states, verdicts, total, runner.runs)
        print(f"  checked in {time.monotonic() - started:.1f} s")
        return status
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
