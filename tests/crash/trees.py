"""Directory trees as values: read one from the disk, write one out, compare two.

The crash-state checker compares installations exactly: the set of names,
and for every name its kind, permission bits, modification time (files) and
bytes. A tree is a dict from the path relative to its root ('/'-separated,
the root itself left out) to an Entry. Directories carry no time: every
entry made or removed in a directory changes its time, temporary files
included, so no installer can keep it, and no user relies on it.

File contents are kept once, by SHA-256, in a Blobs store that the snapshot
fills and materialise() reads; an Entry holds only the digest, so trees stay
small and compare quickly.
"""

import hashlib
import os
import stat
import time
from dataclasses import dataclass
from typing import Optional


@dataclass(frozen=True)
class Entry:
    kind: str  # 'f' file, 'd' directory, 'l' symbolic link, 'o' anything else
    mode: int  # permission bits (stat.S_IMODE); 0 for links
    mtime_ns: Optional[int] = None  # files; None: a time the kernel chose (never equal to a stamp)
    digest: Optional[str] = None  # files: SHA-256 of the bytes
    size: int = 0  # files
    link: Optional[str] = None  # links: the target text

    def describe(self) -> str:
        if self.kind == "d":
            return f"directory {self.mode:04o}"
        if self.kind == "l":
            return f"link to {self.link!r}"
        if self.kind == "o":
            return f"special file {self.mode:04o}"
        if self.mtime_ns is None:
            when = "an unstamped time"
        else:
            when = time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(self.mtime_ns // 10**9))
            if self.mtime_ns % 10**9:
                when += f".{self.mtime_ns % 10**9:09d}"
        return f"{self.size} bytes {self.digest[:8]}, {self.mode:04o}, {when}"


class Blobs:
    """File contents by digest."""

    def __init__(self):
        self._data = {}

    def put(self, data: bytes) -> str:
        digest = hashlib.sha256(data).hexdigest()
        self._data.setdefault(digest, bytes(data))
        return digest

    def get(self, digest: str) -> bytes:
        return self._data[digest]


def file_entry(blobs: Blobs, data: bytes, mode: int, mtime_ns: Optional[int]) -> Entry:
    return Entry("f", mode, mtime_ns, blobs.put(data), len(data))


def snapshot(root: str, blobs: Blobs) -> dict:
    """The tree under root as it is on the disk now; links are not followed."""
    tree = {}
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(dirnames + filenames):
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, root)
            st = os.lstat(full)
            if stat.S_ISREG(st.st_mode):
                with open(full, "rb") as f:
                    data = f.read()
                tree[rel] = file_entry(blobs, data, stat.S_IMODE(st.st_mode), st.st_mtime_ns)
            elif stat.S_ISDIR(st.st_mode):
                tree[rel] = Entry("d", stat.S_IMODE(st.st_mode))
            elif stat.S_ISLNK(st.st_mode):
                tree[rel] = Entry("l", 0, link=os.readlink(full))
            else:
                tree[rel] = Entry("o", stat.S_IMODE(st.st_mode))
    return tree


def materialise(tree: dict, root: str, blobs: Blobs, inodes: Optional[dict] = None) -> None:
    """Writes tree out under root (which must not exist yet). inodes, when
    given, maps paths to an identity: paths of one identity become hard links
    of one file. A file whose time is None keeps the time of its writing."""
    os.mkdir(root)
    made = {}  # identity -> the path written first
    for rel in sorted(tree, key=lambda p: p.split("/")):
        e = tree[rel]
        full = os.path.join(root, rel)
        ident = inodes.get(rel) if inodes else None
        if e.kind == "d":
            os.mkdir(full)
        elif e.kind == "l":
            os.symlink(e.link, full)
        elif e.kind == "f":
            if ident is not None and ident in made:
                os.link(made[ident], full)
                continue
            with open(full, "wb") as f:
                f.write(blobs.get(e.digest))
            os.chmod(full, e.mode)
            if e.mtime_ns is not None:
                os.utime(full, ns=(e.mtime_ns, e.mtime_ns))
            if ident is not None:
                made[ident] = full
        else:
            raise ValueError(f"{rel}: cannot make a special file")
    # Directory bits last, deepest first, so that none stops the writing.
    for rel in sorted((p for p in tree if tree[p].kind == "d"), key=lambda p: -p.count("/")):
        os.chmod(os.path.join(root, rel), tree[rel].mode)


def differences(got: dict, want: dict, limit: int = 0) -> list:
    """One line per path where got differs from want, in path order."""
    lines = []
    for rel in sorted(set(got) | set(want), key=lambda p: p.split("/")):
        a, b = got.get(rel), want.get(rel)
        if a == b:
            continue
        if a is None:
            lines.append(f"{rel}: missing (want {b.describe()})")
        elif b is None:
            lines.append(f"{rel}: extra ({a.describe()})")
        else:
            lines.append(f"{rel}: {a.describe()} (want {b.describe()})")
        if limit and len(lines) == limit:
            break
    return lines


def restricted(tree: dict, paths) -> dict:
    """The part of tree at the given paths."""
    return {p: e for p, e in tree.items() if p in paths}


def key(tree: dict) -> tuple:
    """A hashable value equal for equal trees."""
    return tuple(sorted(tree.items()))
