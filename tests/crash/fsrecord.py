"""Records what a command does to the files under one directory.

The command runs under strace, followed into every process it starts (-f),
with the system calls that change files, names and descriptors traced, and
with every descriptor shown with the path it stands for (-y). Every byte
written is dumped in hex (-e write=all), so the contents of each write are
exact whatever their size; -s stays small and only shortens the logged
reads. The log is then replayed against a model of the target (its names,
from a scan before the run) to give the operation list of crashmodel.py:
each call that acted under the target becomes an Op with the target's
relative names and the recording's inode numbers; writes carry their bytes
and absolute offset. Calls on other files only keep the descriptor table
right (the installer reading itself, the terminal), except writes to
the standard error the command started with, which become 'output' operations: the points where the run
told its user something, the summary line among them.

How a call is tied to a file. Each process has a descriptor table that
follows open, dup, fcntl(F_DUPFD), close, close_range, fork/clone (copied,
or shared with CLONE_FILES) and exec (close-on-exec descriptors go). A
descriptor's file position follows read, write, lseek and O_APPEND, so a
plain write() lands at a known offset. A name given relative to a
directory descriptor (or AT_FDCWD) is resolved from the path strace shows
for that descriptor; a file that was opened is identified by the path strace
shows for the new descriptor, which the kernel resolved (links included).
A descriptor the table does not know falls back to the path strace shows.

A call under the target that the model cannot follow (a mapped write, a
special file, fallocate, a rename into the target from outside, a write
through a descriptor of unknown origin) stops the recording with an error
rather than leave a state out: a checker that silently drops what it does
not understand would pass anything.
"""

import os
import re
import stat
import subprocess

from crashmodel import Inode, Namespace, Op, Recording
from trees import Blobs

# The calls traced. '?' lets strace pass over a name this architecture lacks.
TRACED = [
    "open", "openat", "openat2", "creat", "close", "close_range",
    "dup", "dup2", "dup3", "fcntl",
    "read", "readv", "pread64", "preadv", "preadv2", "lseek",
    "write", "writev", "pwrite64", "pwritev", "pwritev2",
    "truncate", "ftruncate", "fallocate", "copy_file_range", "sendfile", "splice", "mmap",
    "fsync", "fdatasync", "syncfs", "sync", "sync_file_range",
    "rename", "renameat", "renameat2", "unlink", "unlinkat", "rmdir", "mkdir", "mkdirat",
    "link", "linkat", "symlink", "symlinkat", "mknod", "mknodat",
    "chmod", "fchmod", "fchmodat", "utimensat", "futimesat", "utimes", "utime",
    "chdir", "fchdir", "clone", "clone3", "fork", "vfork", "execve", "execveat",
]  # fmt: skip


class Unsupported(Exception):
    """The run did something under the target that the model cannot follow."""


# ---------------------------------------------------------------------------
# Running the command
# ---------------------------------------------------------------------------


def current_umask() -> int:
    mask = os.umask(0)
    os.umask(mask)
    return mask


def run_traced(cmd: list, cwd: str, log: str, stdout, stderr) -> int:
    """Runs cmd in cwd under strace; the command's exit status."""
    strace = [
        "strace", "-f", "-qq", "-y", "-s", "64", "-e", "signal=none",
        "-e", "trace=" + ",".join("?" + c for c in TRACED),
        "-e", "write=all", "-o", log, "--",
    ]  # fmt: skip
    return subprocess.run(strace + cmd, cwd=cwd, stdout=stdout, stderr=stderr).returncode


def scan(target: str, blobs: Blobs):
    """The names and inodes under target before the run; hard links share an inode."""
    names, inodes, by_ino = {}, {}, {}

    def add(path, full):
        st = os.lstat(full)
        if st.st_ino in by_ino:
            names[path] = by_ino[st.st_ino]
            return
        n = len(inodes)
        mode = stat.S_IMODE(st.st_mode)
        if stat.S_ISDIR(st.st_mode):
            inodes[n] = Inode("d", mode)
        elif stat.S_ISREG(st.st_mode):
            with open(full, "rb") as f:
                inodes[n] = Inode("f", mode, st.st_mtime_ns, blobs.put(f.read()))
        elif stat.S_ISLNK(st.st_mode):
            inodes[n] = Inode("l", 0, link=os.readlink(full))
        else:
            raise Unsupported(f"{path}: a special file in the target")
        by_ino[st.st_ino] = n
        names[path] = n

    add("", target)
    for dirpath, dirnames, filenames in os.walk(target):
        for name in sorted(dirnames + filenames):
            full = os.path.join(dirpath, name)
            add(os.path.relpath(full, target), full)
    return names, inodes


# ---------------------------------------------------------------------------
# Reading the log
# ---------------------------------------------------------------------------

ESCAPES = {"n": 10, "t": 9, "r": 13, "v": 11, "f": 12, "a": 7, "b": 8, "e": 27}


def unescape(s: str) -> bytes:
    """strace's C-style escapes (\\n, \\", \\\\, \\NNN octal, \\xNN) as bytes."""
    out = bytearray()
    i = 0
    while i < len(s):
        ch = s[i]
        if ch != "\\":
            out += ch.encode()
            i += 1
            continue
        nxt = s[i + 1]
        if nxt == "x":
            out.append(int(s[i + 2 : i + 4], 16))
            i += 4
        elif nxt in "01234567":
            j = i + 1
            while j < len(s) and j < i + 4 and s[j] in "01234567":
                j += 1
            out.append(int(s[i + 1 : j], 8))
            i = j
        else:
            out.append(ESCAPES.get(nxt, ord(nxt)))
            i += 2
    return bytes(out)


def string_arg(arg: str) -> str:
    """A quoted path argument as a str (bytes kept with surrogateescape)."""
    if not (arg.startswith('"') and arg.endswith('"')):
        raise Unsupported(f"not a whole string: {arg}")
    return os.fsdecode(unescape(arg[1:-1]))


FD_ARG = re.compile(r"^(-?\d+|AT_FDCWD)(?:<(.*)>)?(\(deleted\))?$", re.S)


def fd_arg(arg: str):
    """(number or 'AT_FDCWD', path strace shows or None, deleted)."""
    m = FD_ARG.match(arg)
    if not m:
        raise Unsupported(f"not a descriptor: {arg}")
    fd = m.group(1) if m.group(1) == "AT_FDCWD" else int(m.group(1))
    path = os.fsdecode(unescape(m.group(2))) if m.group(2) is not None else None
    return fd, path, bool(m.group(3))


def number(arg: str) -> int:
    arg = arg.strip()
    if len(arg) > 1 and arg[0] == "0" and arg.isdigit():
        return int(arg, 8)
    return int(arg, 0)


class Call:
    def __init__(self, pid, name, args, ret, ret_path, line):
        self.pid, self.name, self.args = pid, name, args
        self.ret, self.ret_path, self.line = ret, ret_path, line
        self.dump = None  # bytes written, from the hex dump

    @property
    def ok(self) -> bool:
        return self.ret is not None and self.ret >= 0


RET = re.compile(r"^\s*=\s*(-?\d+|0x[0-9a-f]+|\?)(<.*?>)?(\(deleted\))?(?:\s+(\S+).*)?$", re.S)


def split_call(text: str):
    """'name(a, b, ...) = ret...' -> name, [args], the text after ')'.
    Quoted strings, <path> decorations and /* comments */ are kept whole
    (comments dropped); commas split only at the outer level."""
    name, _, rest = text.partition("(")
    args, cur, depth, i = [], [], 0, 0
    while i < len(rest):
        ch = rest[i]
        if ch == '"':
            j = i + 1
            while rest[j] != '"':
                j += 2 if rest[j] == "\\" else 1
            j += 1
            if rest.startswith("...", j):
                j += 3
            cur.append(rest[i:j])
            i = j
            continue
        if ch == "<":
            j = rest.index(">", i) + 1
            if rest.startswith("(deleted)", j):
                j += len("(deleted)")
            cur.append(rest[i:j])
            i = j
            continue
        if rest.startswith("/*", i):
            i = rest.index("*/", i) + 2
            continue
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            if depth == 0:
                last = "".join(cur).strip()
                if last or args:
                    args.append(last)
                return name.strip(), args, rest[i + 1 :]
            depth -= 1
        elif ch == "," and depth == 0:
            args.append("".join(cur).strip())
            cur = []
            i += 1
            continue
        cur.append(ch)
        i += 1
    raise ValueError("unbalanced call")


def read_log(path: str) -> list:
    """The completed calls in the order they completed, with their dumps."""
    calls, pending, last = [], {}, None
    line_re = re.compile(r"^(\d+)\s+(.*)$", re.S)
    with open(path, encoding="latin-1") as f:
        for number_, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if line.startswith(" | "):
                # ' | 00000  61 62 ...  ab |': offset, two spaces, 16 hex
                # columns in 49 characters, then the text column.
                m = re.match(r"^ \| ([0-9a-f]+)  (.{1,49})", line)
                if last is None or m is None:
                    raise Unsupported(f"log line {number_}: a dump without its call")
                last.dump += bytes(int(b, 16) for b in m.group(2).split())
                continue
            if line.startswith(" * "):  # writev: '* N bytes in buffer K'
                continue
            m = line_re.match(line)
            if not m:
                continue
            pid, text = int(m.group(1)), m.group(2)
            if text.startswith(("+++", "---")):
                continue
            if text.endswith(" <unfinished ...>"):
                pending[pid] = text[: -len(" <unfinished ...>")]
                last = None
                continue
            r = re.match(r"^<\.\.\. (\w+) resumed>(.*)$", text, re.S)
            if r:
                text = pending.pop(pid, r.group(1) + "(") + r.group(2)
            name, args, after = split_call(text)
            rm = RET.match(after)
            if not rm:
                raise Unsupported(f"log line {number_}: no result in {text!r}")
            ret = None if rm.group(1) == "?" else int(rm.group(1), 0)
            ret_path = os.fsdecode(unescape(rm.group(2)[1:-1])) if rm.group(2) else None
            last = Call(pid, name, args, ret, ret_path, number_)
            last.dump = bytearray()
            calls.append(last)
    return calls


# ---------------------------------------------------------------------------
# Replaying the log against the target's names
# ---------------------------------------------------------------------------


class Desc:
    """An open file description: shared by dup and fork, so is its position."""

    def __init__(self, path, inode, append=False):
        self.path, self.inode, self.append, self.pos = path, inode, append, 0
        self.stderr = False  # the standard error the command was started with


class Proc:
    def __init__(self, cwd, fds=None):
        self.cwd = cwd
        self.fds = fds if fds is not None else {}  # fd -> [Desc, close_on_exec]


class Replay:
    def __init__(self, target, names, inodes, cwd, umask, blobs):
        self.target = os.path.realpath(target)
        self.ns = Namespace(names)
        self.inodes = inodes
        self.sizes = {n: len(blobs.get(i.digest)) if i.digest else 0 for n, i in inodes.items()}
        self.cwd0 = os.path.realpath(cwd)
        self.umask = umask
        self.procs = {}
        self.children = {}  # child pid -> (parent pid, shares the descriptor table)
        self.ops = []
        self.notes = []
        self.target_dev = os.stat(self.target).st_dev

    # Names -----------------------------------------------------------------

    def rel(self, abspath):
        """The target-relative name of an absolute path, or None outside."""
        p = os.path.normpath(abspath)
        if p == self.target:
            return ""
        if p.startswith(self.target + "/"):
            return p[len(self.target) + 1 :]
        return None

    def dir_path(self, proc, dirarg):
        fd, path, deleted = fd_arg(dirarg)
        if deleted:
            raise Unsupported(f"a name relative to a removed directory: {dirarg}")
        if path is not None:
            return path
        if fd == "AT_FDCWD":
            return proc.cwd
        if fd in proc.fds and proc.fds[fd][0].path:
            return proc.fds[fd][0].path
        raise Unsupported(f"a directory descriptor without a path: {dirarg}")

    def at(self, proc, dirarg, patharg):
        p = string_arg(patharg)
        if p.startswith("/"):
            return os.path.normpath(p)
        base = proc.cwd if dirarg is None else self.dir_path(proc, dirarg)
        return os.path.normpath(os.path.join(base, p))

    def parent_inode(self, rel):
        parent = rel.rpartition("/")[0]
        inode = self.ns.lookup(parent)
        if inode is None or self.inodes[inode].kind != "d":
            raise Unsupported(f"{rel}: its directory is not a directory the recorder knows (a link?)")
        return inode

    def new_inode(self, kind, mode, link=""):
        n = len(self.inodes)
        self.inodes[n] = Inode(kind, mode, None, None, link)
        self.sizes[n] = 0
        return n

    def label(self, inode):
        name = self.ns.name_of(inode)
        return name if name is not None else f"(inode {inode}, no name)"

    # Operations ------------------------------------------------------------

    def emit(self, op):
        if op.kind in ("create", "mkdir", "symlink", "link", "rename", "exchange", "unlink", "rmdir"):
            self.ns.apply(op)
        if op.kind == "truncate":
            self.sizes[op.inode] = op.size
        if op.kind == "write":
            self.sizes[op.inode] = max(self.sizes[op.inode], op.offset + len(op.data))
        self.ops.append(op)

    # Descriptors -----------------------------------------------------------

    def proc(self, pid):
        if pid not in self.procs:
            parent = self.children.get(pid)
            if parent and parent[0] in self.procs:
                p = self.procs[parent[0]]
                fds = p.fds if parent[1] else {k: list(v) for k, v in p.fds.items()}
                self.procs[pid] = Proc(p.cwd, fds)
            else:
                self.procs[pid] = Proc(self.cwd0)
        return self.procs[pid]

    def desc(self, proc, fdarg):
        """The description of a descriptor argument (None: not a file of ours)."""
        fd, path, deleted = fd_arg(fdarg)
        if fd in proc.fds:
            return proc.fds[fd][0]
        rel = None if path is None or deleted else self.rel(path)
        if deleted and path is not None and self.rel(path) is not None:
            raise Unsupported(f"a removed file under the target through an unknown descriptor: {fdarg}")
        inode = None if rel is None else self.ns.lookup(rel)
        d = Desc(path, inode)
        if inode is not None:
            d.pos = None  # unknown: a plain write through it cannot be placed
        # A descriptor 2 that no call made was there from the start. (A shell
        # writes its "echo >&2" through descriptor 1, a copy of this one.)
        d.stderr = fd == 2 and inode is None
        proc.fds[fd] = [d, False]
        return d

    # The calls ---------------------------------------------------------------

    def call(self, c: Call):
        handler = getattr(self, "on_" + c.name, None)
        proc = self.proc(c.pid)
        if c.name in ("clone", "clone3", "fork", "vfork") and c.ok and c.ret > 0:
            if c.ret not in self.procs:
                shared = "CLONE_FILES" in " ".join(c.args)
                fds = proc.fds if shared else {k: list(v) for k, v in proc.fds.items()}
                self.procs[c.ret] = Proc(proc.cwd, fds)
            return
        if handler is not None and c.ok:
            handler(proc, c)

    def open_common(self, proc, c, abspath, flags, mode):
        flags = set(flags.split("|"))
        fd = c.ret
        shown = c.ret_path if c.ret_path else abspath
        rel = self.rel(shown)
        inode = None
        if rel is not None:
            if "O_TMPFILE" in flags:
                inode = self.new_inode("f", mode & ~self.umask)
            else:
                inode = self.ns.lookup(rel)
                if inode is None:
                    if "O_CREAT" not in flags:
                        raise Unsupported(f"log line {c.line}: {rel} opened but the recorder does not know it")
                    inode = self.new_inode("f", mode & ~self.umask)
                    self.emit(Op("create", f"{c.name} {rel} (new)", path=rel, inode=inode,
                                 mode=mode & ~self.umask, dirs=(self.parent_inode(rel),)))  # fmt: skip
                elif "O_TRUNC" in flags and self.inodes[inode].kind == "f" and self.sizes[inode] > 0:
                    self.emit(Op("truncate", f"{c.name} {rel} O_TRUNC", inode=inode, size=0))
        d = Desc(shown, inode, "O_APPEND" in flags)
        proc.fds[fd] = [d, "O_CLOEXEC" in flags]

    def on_open(self, proc, c):
        mode = number(c.args[2]) if len(c.args) > 2 else 0
        self.open_common(proc, c, self.at(proc, None, c.args[0]), c.args[1], mode)

    def on_openat(self, proc, c):
        mode = number(c.args[3]) if len(c.args) > 3 else 0
        self.open_common(proc, c, self.at(proc, c.args[0], c.args[1]), c.args[2], mode)

    def on_openat2(self, proc, c):
        how = c.args[2]
        flags = re.search(r"flags=([\w|]+)", how).group(1)
        m = re.search(r"mode=(\w+)", how)
        self.open_common(proc, c, self.at(proc, c.args[0], c.args[1]), flags, number(m.group(1)) if m else 0)

    def on_creat(self, proc, c):
        self.open_common(proc, c, self.at(proc, None, c.args[0]), "O_WRONLY|O_CREAT|O_TRUNC", number(c.args[1]))

    def on_close(self, proc, c):
        proc.fds.pop(fd_arg(c.args[0])[0], None)

    def on_close_range(self, proc, c):
        first, last = number(c.args[0]), number(c.args[1])
        for fd in [fd for fd in proc.fds if first <= fd <= last]:
            if "CLOSE_RANGE_CLOEXEC" in c.args[2]:
                proc.fds[fd][1] = True
            else:
                del proc.fds[fd]

    def dup_to(self, proc, c, new, cloexec):
        proc.fds[new] = [self.desc(proc, c.args[0]), cloexec]

    def on_dup(self, proc, c):
        self.dup_to(proc, c, c.ret, False)

    def on_dup2(self, proc, c):
        self.dup_to(proc, c, c.ret, False)

    def on_dup3(self, proc, c):
        self.dup_to(proc, c, c.ret, "O_CLOEXEC" in c.args[2])

    def on_fcntl(self, proc, c):
        cmd = c.args[1]
        if cmd in ("F_DUPFD", "F_DUPFD_CLOEXEC"):
            self.dup_to(proc, c, c.ret, cmd == "F_DUPFD_CLOEXEC")
        elif cmd == "F_SETFL":
            self.desc(proc, c.args[0]).append = "O_APPEND" in c.args[2]
        elif cmd == "F_SETFD":
            fd = fd_arg(c.args[0])[0]
            if fd in proc.fds:
                proc.fds[fd][1] = "FD_CLOEXEC" in c.args[2]

    def advance(self, proc, c):
        d = self.desc(proc, c.args[0])
        if d.pos is not None:
            d.pos += c.ret

    on_read = on_readv = advance

    def on_lseek(self, proc, c):
        self.desc(proc, c.args[0]).pos = c.ret

    def written(self, proc, c, offset):
        """A write of c.ret bytes (the dump) at offset, or at the position."""
        d = self.desc(proc, c.args[0])
        data = bytes(c.dump or b"")
        if len(data) != c.ret:
            raise Unsupported(f"log line {c.line}: {c.ret} bytes written, {len(data)} dumped")
        if d.inode is None:
            if d.stderr and data:
                text = data.decode(errors="replace").strip()
                self.emit(Op("output", f"standard error: {text[:70]!r}", data=data))
            elif offset is None and d.pos is not None:
                d.pos += c.ret
            return
        if offset is None:
            if d.append:
                offset = self.sizes[d.inode]
            elif d.pos is None:
                raise Unsupported(f"log line {c.line}: a write through a descriptor whose position is unknown")
            else:
                offset = d.pos
            d.pos = offset + c.ret
        if data:
            self.emit(Op("write", f"{c.name} {self.label(d.inode)} {len(data)} bytes at {offset}",
                         inode=d.inode, offset=offset, data=data))  # fmt: skip

    def on_write(self, proc, c):
        self.written(proc, c, None)

    on_writev = on_write

    def on_pwrite64(self, proc, c):
        self.written(proc, c, number(c.args[3]))

    def on_pwritev(self, proc, c):
        self.written(proc, c, number(c.args[3]))

    def on_pwritev2(self, proc, c):
        offset = number(c.args[3])
        self.written(proc, c, None if offset == -1 else offset)

    def truncate_to(self, inode, size, label):
        if inode is not None:
            self.emit(Op("truncate", label, inode=inode, size=size))

    def on_ftruncate(self, proc, c):
        d = self.desc(proc, c.args[0])
        self.truncate_to(d.inode, number(c.args[1]), f"ftruncate {self.label(d.inode)} to {c.args[1]}")

    def on_truncate(self, proc, c):
        rel = self.rel(self.at(proc, None, c.args[0]))
        if rel is not None:
            self.truncate_to(self.ns.lookup(rel), number(c.args[1]), f"truncate {rel} to {c.args[1]}")

    def refuse_on_target(self, proc, c, fdarg, what):
        if self.desc(proc, fdarg).inode is not None:
            raise Unsupported(f"log line {c.line}: {what} on a file under the target")

    def on_fallocate(self, proc, c):
        self.refuse_on_target(proc, c, c.args[0], "fallocate")

    def on_copy_file_range(self, proc, c):
        self.refuse_on_target(proc, c, c.args[2], "copy_file_range")

    def on_sendfile(self, proc, c):
        self.refuse_on_target(proc, c, c.args[0], "sendfile")

    def on_splice(self, proc, c):
        self.refuse_on_target(proc, c, c.args[2], "splice")

    def on_mmap(self, proc, c):
        if "MAP_SHARED" in c.args[3] and "PROT_WRITE" in c.args[2] and c.args[4] != "-1":
            self.refuse_on_target(proc, c, c.args[4], "a shared writable mapping")

    def synced(self, proc, c, data_only):
        d = self.desc(proc, c.args[0])
        if d.inode is not None:
            what = "fdatasync" if data_only else "fsync"
            self.emit(Op("fsync", f"{what} {self.label(d.inode) or '.'}", inode=d.inode, data_only=data_only))

    def on_fsync(self, proc, c):
        self.synced(proc, c, False)

    def on_fdatasync(self, proc, c):
        self.synced(proc, c, True)

    def on_syncfs(self, proc, c):
        d = self.desc(proc, c.args[0])
        same = d.inode is not None
        if not same and d.path and d.path.startswith("/"):
            try:
                same = os.stat(d.path).st_dev == self.target_dev
            except OSError:
                same = False
        if same:
            self.emit(Op("syncall", "syncfs"))
        else:
            self.notes.append(f"log line {c.line}: syncfs of another file system, not counted")

    def on_sync(self, proc, c):
        self.emit(Op("syncall", "sync"))

    def renamed(self, proc, c, old, new, flags=""):
        src, dst = self.rel(old), self.rel(new)
        if src is None and dst is None:
            return
        if src is None:
            raise Unsupported(f"log line {c.line}: a rename into the target from outside it")
        if dst is None:
            inode = self.ns.lookup(src)
            kind = "rmdir" if self.inodes[inode].kind == "d" else "unlink"
            self.emit(Op(kind, f"{c.name} {src} out of the target", path=src, dirs=(self.parent_inode(src),)))
            return
        dirs = (self.parent_inode(src), self.parent_inode(dst))
        if "RENAME_EXCHANGE" in flags:
            self.emit(Op("exchange", f"{c.name} {src} <-> {dst}", path=src, path2=dst, dirs=dirs))
        else:
            self.emit(Op("rename", f"{c.name} {src} -> {dst}", path=src, path2=dst, dirs=dirs))

    def on_rename(self, proc, c):
        self.renamed(proc, c, self.at(proc, None, c.args[0]), self.at(proc, None, c.args[1]))

    def on_renameat(self, proc, c):
        self.renamed(proc, c, self.at(proc, c.args[0], c.args[1]), self.at(proc, c.args[2], c.args[3]))

    def on_renameat2(self, proc, c):
        self.renamed(proc, c, self.at(proc, c.args[0], c.args[1]), self.at(proc, c.args[2], c.args[3]), c.args[4])

    def removed(self, proc, c, abspath, directory):
        rel = self.rel(abspath)
        if rel is None:
            return
        if rel == "":
            raise Unsupported(f"log line {c.line}: the target itself removed")
        self.emit(Op("rmdir" if directory else "unlink", f"{c.name} {rel}", path=rel,
                     dirs=(self.parent_inode(rel),)))  # fmt: skip

    def on_unlink(self, proc, c):
        self.removed(proc, c, self.at(proc, None, c.args[0]), False)

    def on_rmdir(self, proc, c):
        self.removed(proc, c, self.at(proc, None, c.args[0]), True)

    def on_unlinkat(self, proc, c):
        self.removed(proc, c, self.at(proc, c.args[0], c.args[1]), "AT_REMOVEDIR" in c.args[2])

    def made_dir(self, proc, c, abspath, mode):
        rel = self.rel(abspath)
        if rel is None:
            return
        inode = self.new_inode("d", mode & ~self.umask)
        self.emit(Op("mkdir", f"{c.name} {rel}", path=rel, inode=inode, mode=mode & ~self.umask,
                     dirs=(self.parent_inode(rel),)))  # fmt: skip

    def on_mkdir(self, proc, c):
        self.made_dir(proc, c, self.at(proc, None, c.args[0]), number(c.args[1]))

    def on_mkdirat(self, proc, c):
        self.made_dir(proc, c, self.at(proc, c.args[0], c.args[1]), number(c.args[2]))

    def linked(self, proc, c, inode_of, newpath):
        rel = self.rel(newpath)
        if rel is None:
            return
        inode = inode_of()
        if inode is None:
            raise Unsupported(f"log line {c.line}: a link into the target to a file from outside it")
        self.emit(Op("link", f"{c.name} {rel}", path=rel, inode=inode, dirs=(self.parent_inode(rel),)))

    def on_link(self, proc, c):
        old = self.rel(self.at(proc, None, c.args[0]))
        self.linked(proc, c, lambda: None if old is None else self.ns.lookup(old), self.at(proc, None, c.args[1]))

    def on_linkat(self, proc, c):
        def source():
            if "AT_EMPTY_PATH" in c.args[4] and c.args[1] == '""':
                return self.desc(proc, c.args[0]).inode
            old = self.at(proc, c.args[0], c.args[1])
            m = re.match(r"^/proc/(?:self|\d+)/fd/(\d+)$", old)
            if m:
                d = proc.fds.get(int(m.group(1)))
                return d[0].inode if d else None
            rel = self.rel(old)
            return None if rel is None else self.ns.lookup(rel)

        self.linked(proc, c, source, self.at(proc, c.args[2], c.args[3]))

    def made_symlink(self, proc, c, text, abspath):
        rel = self.rel(abspath)
        if rel is None:
            return
        inode = self.new_inode("l", 0, string_arg(text))
        self.emit(Op("symlink", f"{c.name} {rel}", path=rel, inode=inode, dirs=(self.parent_inode(rel),)))

    def on_symlink(self, proc, c):
        self.made_symlink(proc, c, c.args[0], self.at(proc, None, c.args[1]))

    def on_symlinkat(self, proc, c):
        self.made_symlink(proc, c, c.args[0], self.at(proc, c.args[1], c.args[2]))

    def on_mknod(self, proc, c):
        if self.rel(self.at(proc, None, c.args[0])) is not None:
            raise Unsupported(f"log line {c.line}: a special file made under the target")

    def on_mknodat(self, proc, c):
        if self.rel(self.at(proc, c.args[0], c.args[1])) is not None:
            raise Unsupported(f"log line {c.line}: a special file made under the target")

    def inode_at(self, abspath):
        rel = self.rel(abspath)
        return None if rel is None else self.ns.lookup(rel)

    def chmodded(self, c, inode, mode):
        if inode is not None:
            self.emit(Op("chmod", f"{c.name} {self.label(inode)} {mode:04o}", inode=inode, mode=mode & 0o7777))

    def on_chmod(self, proc, c):
        self.chmodded(c, self.inode_at(self.at(proc, None, c.args[0])), number(c.args[1]))

    def on_fchmod(self, proc, c):
        self.chmodded(c, self.desc(proc, c.args[0]).inode, number(c.args[1]))

    def on_fchmodat(self, proc, c):
        self.chmodded(c, self.inode_at(self.at(proc, c.args[0], c.args[1])), number(c.args[2]))

    def stamped(self, c, inode, times):
        """times: strace's text of the times array or struct; the second
        time is the modification time."""
        if inode is None:
            return
        if times == "NULL":
            mtime = None
        else:
            parts = split_call("x(" + times.strip()[1:-1] + ")")[1]
            m = parts[1] if len(parts) > 1 else parts[0]
            if "UTIME_OMIT" in m:
                return
            if "UTIME_NOW" in m:
                mtime = None
            else:
                sec = int(re.search(r"(?:tv_sec|modtime)=(-?\d+)", m).group(1))
                frac = re.search(r"tv_(nsec|usec)=(\d+)", m)
                mtime = sec * 10**9 + (int(frac.group(2)) * (1000 if frac.group(1) == "usec" else 1) if frac else 0)
        self.emit(Op("utimes", f"{c.name} {self.label(inode)}", inode=inode, mtime_ns=mtime))

    def on_utimensat(self, proc, c):
        if c.args[1] == "NULL":
            inode = self.desc(proc, c.args[0]).inode
        else:
            inode = self.inode_at(self.at(proc, c.args[0], c.args[1]))
        self.stamped(c, inode, c.args[2])

    def on_futimesat(self, proc, c):
        if c.args[1] == "NULL":
            inode = self.desc(proc, c.args[0]).inode
        else:
            inode = self.inode_at(self.at(proc, c.args[0], c.args[1]))
        self.stamped(c, inode, c.args[2])

    def on_utimes(self, proc, c):
        self.stamped(c, self.inode_at(self.at(proc, None, c.args[0])), c.args[1])

    def on_utime(self, proc, c):
        times = c.args[1]
        self.stamped(c, self.inode_at(self.at(proc, None, c.args[0])), times if times == "NULL" else "[" + times + "]")

    def on_chdir(self, proc, c):
        proc.cwd = self.at(proc, None, c.args[0])

    def on_fchdir(self, proc, c):
        proc.cwd = self.dir_path(proc, c.args[0])

    def on_execve(self, proc, c):
        for fd in [fd for fd, (_, cloexec) in proc.fds.items() if cloexec]:
            del proc.fds[fd]

    on_execveat = on_execve


def replay(log, target, names, inodes, cwd, umask, blobs):
    """The operation list of a log, and notes on what was passed over."""
    calls = read_log(log)
    r = Replay(target, names, inodes, cwd, umask, blobs)
    for c in calls:
        if c.name in ("clone", "clone3", "fork", "vfork") and c.ok and c.ret > 0:
            r.children[c.ret] = (c.pid, "CLONE_FILES" in " ".join(c.args))
    for c in calls:
        try:
            r.call(c)
        except (IndexError, KeyError, ValueError, AttributeError) as e:
            raise Unsupported(f"log line {c.line}: cannot follow {c.name}({', '.join(c.args)}): {e!r}") from e
    return r.ops, r.notes


def record(cmd: list, target: str, log: str, blobs: Blobs, stdout=None, stderr=None) -> Recording:
    """Runs cmd in target under strace and returns the recording."""
    target = os.path.realpath(target)
    names, inodes = scan(target, blobs)
    umask = current_umask()
    status = run_traced(cmd, target, log, stdout, stderr)
    ops, notes = replay(log, target, names, inodes, target, umask, blobs)
    return Recording(target, names, inodes, ops, status, umask, notes)
