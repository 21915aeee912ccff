"""The file-system operations of a recorded run, and the states a crash can leave.

A run is recorded (fsrecord.py) as a list of operations on the names and
files under one directory, the target, in the order the kernel completed
them. This module turns that list into every state of the target that a
power loss at any point of the run can leave on a journaling file system,
under the persistence model below, and builds each one as a tree
(trees.py) for the checker.

Persistence model: ext4 (or any journaling file system) in data=ordered mode
---------------------------------------------------------------------------
A crash point c is a moment between two operations: the first c operations
of the list have completed, none of the others has started (c = 0 is before
the run, c = N after it ended; a power loss after the end is a crash point
too).

Metadata: create, mkdir, symlink, link, rename, exchange, unlink, rmdir,
chmod, utimes and truncate change names and inodes. The journal commits
them in the order they were made, so what a crash keeps of the metadata
operations before c is a prefix of them, m_1 .. m_j: never a later one
without every earlier one. The prefix reaches at least the last operation
that a completed sync covered:
  - sync() and syncfs() cover every operation before them;
  - fsync of a directory covers every operation before it that added,
    removed or renamed an entry of that directory (a rename counts for both
    of its directories), and the directory's own chmod and utimes;
  - fsync of a file covers the file's own chmod, utimes and truncate;
    fdatasync its truncate only. Neither covers the file's name: a new name
    is on the disk when its directory was synced (or through the ordering:
    a later covered operation brings every earlier one with it).
Every prefix length is admitted, while ext4 stops only at the boundaries of
its transactions: the model admits every state ext4 can leave, and more.

File data: a write survives when a sync covering its file completed after
it (fsync or fdatasync of the file, syncfs, sync). Data written since the
file's last such sync may be lost. Per file, either all of its unsynced
data survives or none of it does; a file whose unsynced data is lost holds
exactly what it held at its last sync, its size included (the cut-short or
zero-length file of delayed allocation, not one padded with zeros), except
for truncations, which are metadata and follow the prefix. For a crash
point and a metadata prefix the states built are: all unsynced data kept;
all lost; each file with unsynced data alone lost; each alone kept (2 + 2n
for n such files, fewer where they coincide). Not modelled: a file with
only some of its unsynced writes (torn data within a file), and the
rename-over-an-old-file flush that ext4 adds on its own (auto_da_alloc):
without it the model admits more states, not fewer.

Times: a file's modification time is the last utimes applied to it, unless
data was written or cut after that, or it was created and never stamped:
then the time is the kernel's, which equals no reference time.
"""

from dataclasses import dataclass, field
from typing import Optional

from trees import Entry, file_entry

# Operations that change names or inode attributes: journaled, kept in order.
META_KINDS = frozenset(
    {"create", "mkdir", "symlink", "link", "rename", "exchange", "unlink", "rmdir", "chmod", "utimes", "truncate"}
)
# Metadata operations that change an inode's attributes rather than a name.
ATTR_KINDS = frozenset({"chmod", "utimes", "truncate"})


@dataclass
class Op:
    """One recorded operation. Paths are relative to the target, '/'-separated
    ('' is the target itself); inodes are the recording's own numbers."""

    kind: str  # a META_KINDS member, 'write', 'fsync', 'syncall' or 'output'
    label: str  # the system call and its names, for reports
    path: str = ""  # the name acted on (create ... rmdir; rename: the old name)
    path2: str = ""  # rename, exchange: the other name
    inode: int = -1  # the inode named (create, mkdir, symlink, link) or acted on
    mode: int = 0  # create, mkdir, chmod
    mtime_ns: Optional[int] = None  # utimes; None: the kernel's clock
    size: int = 0  # truncate
    offset: int = 0  # write
    data: bytes = b""  # write: the bytes; output: the text
    link: str = ""  # symlink: the target text
    data_only: bool = False  # fsync: fdatasync
    dirs: tuple = ()  # metadata: the directories (inodes) whose entries it changes


@dataclass
class Inode:
    kind: str  # 'f', 'd', 'l'
    mode: int
    mtime_ns: Optional[int] = None
    digest: Optional[str] = None  # files that existed before the run
    link: str = ""


@dataclass
class Recording:
    """What fsrecord.record() returns: the target before the run, the
    operations, and how the run went."""

    target: str
    names: dict  # path -> inode, before the run ('' is the target)
    inodes: dict  # inode -> Inode: as each was before the run or made
    ops: list
    status: int  # the command's exit status
    umask: int
    notes: list = field(default_factory=list)  # what the recorder passed over


class Namespace:
    """Names under the target: path -> inode, directories included. Renaming
    a directory renames every path below it."""

    def __init__(self, names: dict):
        self.names = dict(names)

    def lookup(self, path: str) -> Optional[int]:
        return self.names.get(path)

    def name_of(self, inode: int) -> Optional[str]:
        for p, i in self.names.items():
            if i == inode:
                return p
        return None

    def _subtree(self, path: str) -> list:
        below = path + "/"
        return [p for p in self.names if p == path or p.startswith(below)]

    def _move(self, src: str, dst: str) -> dict:
        moved = {}
        for p in self._subtree(src):
            moved[dst + p[len(src) :]] = self.names.pop(p)
        return moved

    def apply(self, op: Op) -> None:
        k = op.kind
        if k in ("create", "mkdir", "symlink", "link"):
            self.names[op.path] = op.inode
        elif k in ("unlink", "rmdir"):
            for p in self._subtree(op.path):
                del self.names[p]
        elif k == "rename":
            # Between two names of one file, rename() changes nothing.
            if op.path == op.path2 or self.names.get(op.path) == self.names.get(op.path2):
                return
            for p in self._subtree(op.path2):
                del self.names[p]
            self.names.update(self._move(op.path, op.path2))
        elif k == "exchange":
            a = self._move(op.path, op.path2)
            b = self._move(op.path2, op.path)
            self.names.update(a)
            self.names.update(b)


class CrashStates:
    """The crash states of one recording, crash point by crash point."""

    def __init__(self, rec: Recording, blobs, summary=None):
        """summary: a compiled pattern; the first output of the run that
        matches it is the summary line."""
        self.rec = rec
        self.blobs = blobs
        ops = rec.ops
        self.n = len(ops)
        # Metadata operations by position: meta_number[i] is the number of
        # operation i among the metadata operations.
        self.meta_ops = [i for i, op in enumerate(ops) if op.kind in META_KINDS]
        self.meta_number = {i: k for k, i in enumerate(self.meta_ops)}
        # The names after each prefix of the metadata operations.
        ns = Namespace(rec.names)
        self.names_after = [dict(ns.names)]
        for i in self.meta_ops:
            ns.apply(ops[i])
            self.names_after.append(dict(ns.names))
        # meta_before[c]: metadata operations among the first c;
        # floor[c]: the shortest prefix a crash at c can keep.
        self.meta_before = [0] * (self.n + 1)
        self.floor = [0] * (self.n + 1)
        for c in range(1, self.n + 1):
            op = ops[c - 1]
            self.meta_before[c] = self.meta_before[c - 1] + (op.kind in META_KINDS)
            self.floor[c] = max(self.floor[c - 1], self._covered(c - 1))
        # Per inode: the operations on its data and attributes, and the
        # syncs that put its data on the disk.
        self.events = {}
        self.data_syncs = {}
        for i, op in enumerate(ops):
            if op.kind == "write" or op.kind in ATTR_KINDS:
                self.events.setdefault(op.inode, []).append(i)
            if op.kind == "fsync":
                self.data_syncs.setdefault(op.inode, []).append(i)
        self.all_syncs = [i for i, op in enumerate(ops) if op.kind == "syncall"]
        self._files = {}
        self.summary_at = None
        if summary is not None:
            for i, op in enumerate(ops):
                if op.kind == "output" and summary.search(op.data.decode("utf-8", "replace")):
                    self.summary_at = i
                    break

    def _covered(self, s: int) -> int:
        """The prefix length that the sync at operation s makes durable."""
        op = self.rec.ops[s]
        before = [i for i in self.meta_ops if i < s]
        if op.kind == "syncall":
            return len(before)
        if op.kind != "fsync":
            return 0
        covered = 0
        for i in before:
            m = self.rec.ops[i]
            if op.inode in m.dirs or (
                m.kind in ATTR_KINDS and m.inode == op.inode and (not op.data_only or m.kind == "truncate")
            ):
                covered = self.meta_number[i] + 1
        return covered

    def last_data_sync(self, inode: int, c: int) -> int:
        """Writes to inode before this operation survive a crash at c."""
        last = -1
        for i in self.data_syncs.get(inode, ()):
            if i < c:
                last = max(last, i)
        for i in self.all_syncs:
            if i < c:
                last = max(last, i)
        return last

    def after_summary(self, c: int) -> bool:
        return self.summary_at is not None and c > self.summary_at

    def prefixes(self, c: int) -> range:
        return range(self.floor[c], self.meta_before[c] + 1)

    def dirty(self, c: int, j: int) -> list:
        """Files named in prefix j with data written since their last sync."""
        named = set(self.names_after[j].values())
        out = []
        for inode in sorted(named):
            if self.rec.inodes[inode].kind != "f":
                continue
            sync = self.last_data_sync(inode, c)
            if any(sync < i < c and self.rec.ops[i].kind == "write" for i in self.events.get(inode, ())):
                out.append(inode)
        return out

    @staticmethod
    def data_variants(dirty: list) -> list:
        """The sets of files whose unsynced data is lost (see the model)."""
        every = frozenset(dirty)
        out = [frozenset(), every]
        for x in dirty:
            out += [frozenset({x}), every - {x}]
        seen, unique = set(), []
        for v in out:
            if v not in seen:
                seen.add(v)
                unique.append(v)
        return unique

    def _file(self, inode: int, c: int, j: int, lost: bool) -> Entry:
        ops = self.rec.ops
        sync = self.last_data_sync(inode, c) if lost else c
        applied = []
        for i in self.events.get(inode, ()):
            if i >= c:
                break
            if ops[i].kind == "write":
                if i < sync:
                    applied.append(i)
            elif self.meta_number[i] < j:
                applied.append(i)
        memo_key = (inode, tuple(applied))
        if memo_key in self._files:
            return self._files[memo_key]
        ino = self.rec.inodes[inode]
        data = bytearray(self.blobs.get(ino.digest)) if ino.digest else bytearray()
        mode, mtime = ino.mode, ino.mtime_ns
        for i in applied:
            op = ops[i]
            if op.kind == "write":
                end = op.offset + len(op.data)
                if len(data) < end:
                    data.extend(bytes(end - len(data)))
                data[op.offset : end] = op.data
                mtime = None
            elif op.kind == "truncate":
                if op.size < len(data):
                    del data[op.size :]
                else:
                    data.extend(bytes(op.size - len(data)))
                mtime = None
            elif op.kind == "chmod":
                mode = op.mode
            elif op.kind == "utimes":
                mtime = op.mtime_ns
        entry = file_entry(self.blobs, bytes(data), mode, mtime)
        self._files[memo_key] = entry
        return entry

    def _dir_mode(self, inode: int, j: int) -> int:
        mode = self.rec.inodes[inode].mode
        for i in self.events.get(inode, ()):
            if self.rec.ops[i].kind == "chmod" and self.meta_number[i] < j:
                mode = self.rec.ops[i].mode
        return mode

    def build(self, c: int, j: int, lost: frozenset):
        """The tree a crash at c leaves when the first j metadata operations
        and the data (see the model) survive; and each path's inode."""
        tree, inodes = {}, {}
        for path, inode in self.names_after[j].items():
            if path == "":
                continue
            ino = self.rec.inodes[inode]
            if ino.kind == "d":
                tree[path] = Entry("d", self._dir_mode(inode, j))
            elif ino.kind == "l":
                tree[path] = Entry("l", 0, link=ino.link)
            else:
                tree[path] = self._file(inode, c, j, inode in lost)
            inodes[path] = inode
        return tree, inodes

    def states(self):
        """Every (c, j, lost) the model admits, in order."""
        for c in range(self.n + 1):
            for j in self.prefixes(c):
                for lost in self.data_variants(self.dirty(c, j)):
                    yield c, j, lost

    def describe_lost(self, c: int, j: int, lost: frozenset) -> str:
        dirty = self.dirty(c, j)
        if not dirty:
            return "no unsynced data"
        names = self.names_after[j]

        def name(inode):
            return next((p for p, i in names.items() if i == inode), f"inode {inode}")

        if not lost:
            return "unsynced data kept"
        if lost == frozenset(dirty):
            return "unsynced data lost"
        if len(lost) == 1:
            return f"unsynced data lost only in {name(next(iter(lost)))}"
        kept = [name(x) for x in dirty if x not in lost]
        return f"unsynced data kept only in {', '.join(kept)}"
