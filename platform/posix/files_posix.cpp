// Files, process and memory for Linux.
//
// The installer writes into a directory that other people may be able to
// write to as well (a shared product directory, an unpacked archive, a
// former installation). Nothing found there may turn a call into a write
// somewhere else, or into a hang:
//
//   - A path is walked one component at a time from the current directory,
//     with *at() calls on O_PATH directory descriptors. A symbolic link on the
//     way is followed only when it belongs to the user running the installer
//     (or to root, who can write anywhere anyway, so a link of root's is no
//     lever for anybody): the kernel's protected-symlinks rule, applied in
//     every directory rather than only in sticky ones. Any other link fails
//     the call with PLAT_ERROR_UNSAFE.
//   - The last component of a name that is written is never followed: a new
//     file is created with O_EXCL|O_NOFOLLOW after whatever had the name was
//     removed, and a complete file is renamed over its final name. A link, a
//     second hard link or a FIFO of that name is replaced; the inode behind
//     it is never opened for writing.
//   - Opens for reading use O_NONBLOCK and keep only regular files, so a FIFO
//     or device of a product file's name cannot hold the installer up.
//
// Payload paths use backslashes; they become '/' here. MS-DOS packed dates
// and times are local time (TZ, else /etc/localtime, else UTC). A regular
// file without any write permission bit stands for an MS-DOS read-only file;
// rename() replaces one like any other.
//
// The process: its own file is opened through the kernel's link to the
// running image, the installation directory is locked with flock() for the
// process's life, free space comes from fstatfs(), the volume is st_dev,
// and a write beyond the process's file size limit (SIGXFSZ ignored by the
// program entry) fails with EFBIG, which is reported as such.
//
// This file is linked statically without the C++ runtime: C headers only, no
// exceptions, no objects that need constructors. A PlatFile is a file
// descriptor; descriptors that do not fit its 16 bits are refused.

#include "platform/posix/files_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>  // renameat
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>  // flock
#include <sys/stat.h>
#include <sys/vfs.h>  // fstatfs
#include <time.h>
#include <unistd.h>

#include "format/dos_time.h"
#include "platform/platform.h"

namespace {

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

// Why the last failing call failed. Set at the point of failure, before any
// cleanup can disturb errno; successful calls leave it alone.
PlatError last_error = PLAT_ERROR_NONE;

bool fail(PlatError error) {
  last_error = error;
  return false;
}

bool fail_errno(int err) {
  return fail(posix_file_error(err));
}

// Closes a descriptor of our own during cleanup without losing errno.
void release(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// A descriptor as a handle: refused (and closed) when it does not fit.
PlatFile as_handle(int fd) {
  if (fd > INT16_MAX) {
    close(fd);
    fail(PLAT_ERROR_NO_HANDLE);
    return PLAT_NO_FILE;
  }
  return (PlatFile)fd;
}

// ---------------------------------------------------------------------------
// Path walking
// ---------------------------------------------------------------------------

// Links followed in one walk before it counts as a loop (the kernel's own
// limit for one lookup).
constexpr int MAX_LINKS = 40;

// The directory that holds a path's last component, and that component.
struct Walk {
  int dir;              // O_PATH descriptor of the directory; release() it
  bool cached;          // dir is the walk cache's: released without closing
  const char* leaf;     // the last component: points into `path` (or is ".")
  char path[PATH_MAX];  // the path as walked, '/' separated, links spliced in
};

// The directory of the last name walked to, kept open. An installation
// works on one directory after another: a file is checked, created under a
// temporary name, written and renamed, all in the same directory, so
// walking each of those names afresh (an open, a stat and a close for every
// component, every time) would cost more system calls than the data itself.
// The walk to that directory was checked as every walk is; keeping its
// descriptor keeps exactly what was checked (a directory that is moved or
// replaced by a link afterwards does not redirect the names in it).
struct WalkCache {
  int dir = -1;
  int lent = 0;        // walks holding dir right now
  size_t length = 0;   // of key
  char key[PATH_MAX];  // the directory as the caller named it ('/'-separated)
};
WalkCache walk_cache;

// Ends the use of w.dir, keeping errno.
void walk_done(const Walk& w) {
  if (w.cached) {
    --walk_cache.lent;
  } else {
    release(w.dir);
  }
}

// A link is followed only when its owner could have written its target
// anyway: the user running the installer, or root.
bool link_trusted(uid_t owner) {
  return owner == geteuid() || owner == 0;
}

// The payload's path, with '\' as '/'; false when it does not fit.
bool host_path(const char* path, char (&out)[PATH_MAX]) {
  size_t i = 0;
  for (; path[i] != '\0'; ++i) {
    if (i + 1 >= sizeof out) return false;
    out[i] = path[i] == '\\' ? '/' : path[i];
  }
  out[i] = '\0';
  return true;
}

// A symbolic link met on a walk, open as `fd` (O_PATH) and owned by
// `owner`: when it may be followed, its text, a slash and `rest` (the part
// of the path after the link, or 0 when the link was its last component)
// become the path still to walk, in `path`. False, with last_error set, for
// a link of another user, a loop, or a text that does not fit.
bool follow_link(int fd, uid_t owner, const char* rest, char (&path)[PATH_MAX], int* links) {
  if (!link_trusted(owner)) return fail(PLAT_ERROR_UNSAFE);
  if (++*links > MAX_LINKS) return fail_errno(ELOOP);
  // The text is put together in `target` (the rest lives in `path`), then
  // copied back.
  char target[PATH_MAX];
  const ssize_t n = readlinkat(fd, "", target, sizeof target);
  if (n < 0) return fail_errno(errno);
  if (n == 0) return fail_errno(ENOENT);
  const size_t rest_length = rest == 0 ? 0 : strlen(rest);
  const size_t length = (size_t)n + (rest == 0 ? 0 : 1 + rest_length);
  if (length + 1 > sizeof target) return fail_errno(ENAMETOOLONG);  // also a text that filled it
  if (rest != 0) {
    target[n] = '/';
    memcpy(target + n + 1, rest, rest_length);
  }
  target[length] = '\0';
  memcpy(path, target, length + 1);
  return true;
}

// The end of a walk: the directory `dir` holds the name `leaf`.
bool walked_to(Walk* w, int dir, const char* leaf) {
  w->dir = dir;
  w->leaf = leaf;
  return true;
}

// The name `name` in `dir`, opened as itself (a link is not followed) and
// looked at: its descriptor with *st filled, or -1 with errno set.
int open_component(int dir, const char* name, struct stat* st) {
  int fd = openat(dir, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0 && fstat(fd, st) != 0) {
    release(fd);
    fd = -1;
  }
  return fd;
}

// Fills *w for `path`: every directory component is opened in turn with
// O_PATH|O_NOFOLLOW and inspected through that descriptor, so what is
// checked is what is used even if names change meanwhile. A trusted link's
// text is read from the same descriptor and put in front of the rest of the
// path, which is then walked on from the link's directory (or from the root
// for an absolute target); ".." works as the kernel resolves it. With
// follow_leaf the last component is resolved the same way (for opening an
// existing file to read); without it, it is left unresolved for the caller's
// own *at() call. Trailing slashes are dropped. False, with last_error set,
// when a directory component is missing, no directory, or a refused link.
bool walk_path(const char* path, Walk* w, bool follow_leaf) {
  w->cached = false;
  if (!host_path(path, w->path)) return fail_errno(ENAMETOOLONG);
  if (w->path[0] == '\0') return fail_errno(ENOENT);
  int dir = open(w->path[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return fail_errno(errno);
  char* p = w->path;
  int links = 0;
  for (;;) {
    while (*p == '/') ++p;
    // An empty rest: the path was the root itself, or a link to it.
    if (*p == '\0') return walked_to(w, dir, ".");
    char* end = p;
    while (*end != '\0' && *end != '/') ++end;
    char* next = end;
    while (*next == '/') ++next;
    bool last = *next == '\0';
    *end = '\0';
    if (last && !follow_leaf) return walked_to(w, dir, p);
    struct stat st;
    int fd = open_component(dir, p, &st);
    if (fd < 0) {
      // The last name: the caller's own call on it reports what is wrong.
      if (last) return walked_to(w, dir, p);
      fail_errno(errno);
      close(dir);
      return false;
    }
    if (S_ISLNK(st.st_mode)) {
      const bool followed = follow_link(fd, st.st_uid, last ? 0 : next, w->path, &links);
      close(fd);
      if (followed && w->path[0] == '/') {
        close(dir);
        dir = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) return fail_errno(errno);
      } else if (!followed) {
        close(dir);
        return false;
      }
      p = w->path;
      continue;
    }
    close(last ? fd : dir);
    // follow_leaf, and not a link: the caller opens the last name by name.
    if (last) return walked_to(w, dir, p);
    if (!S_ISDIR(st.st_mode)) {
      close(fd);
      return fail_errno(ENOTDIR);
    }
    dir = fd;
    p = next;
  }
}

// walk(), through the cache when the leaf is left to the caller: a name in
// the directory walked to last costs no system call at all. The key is the
// path up to and including its last '/', as given ("" for a name in the
// current directory); "." and ".." as the last component, and a trailing
// slash, always take the full walk.
bool walk(const char* path, Walk* w, bool follow_leaf) {
  if (follow_leaf) return walk_path(path, w, true);
  if (!host_path(path, w->path)) return fail_errno(ENAMETOOLONG);
  const char* slash = strrchr(w->path, '/');
  const size_t key_length = slash == 0 ? 0 : (size_t)(slash - w->path) + 1;
  const char* leaf = w->path + key_length;
  const bool cacheable = leaf[0] != '\0' && strcmp(leaf, ".") != 0 && strcmp(leaf, "..") != 0;
  WalkCache& c = walk_cache;
  if (cacheable && c.dir >= 0 && c.length == key_length &&
      memcmp(c.key, w->path, key_length) == 0) {
    w->dir = c.dir;
    w->cached = true;
    w->leaf = leaf;
    ++c.lent;
    return true;
  }
  char key[PATH_MAX];
  memcpy(key, w->path, key_length);
  if (!walk_path(path, w, false)) return false;
  // A descriptor still lent out stays valid until its walk is done with it.
  if (cacheable && c.lent == 0) {
    if (c.dir >= 0) close(c.dir);
    c.dir = w->dir;
    c.length = key_length;
    memcpy(c.key, key, key_length);
    w->cached = true;
    c.lent = 1;
  }
  return true;
}

// Keeps a descriptor opened with O_NONBLOCK when it is a regular file, and
// makes it blocking again (a regular file never blocks; the flag only
// matters for the open itself).
PlatFile regular_handle(int fd, off_t* length) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    fail_errno(errno);
  } else if (S_ISDIR(st.st_mode)) {
    fail_errno(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    fail(PLAT_ERROR_UNSAFE);
  } else {
    int flags = fcntl(fd, F_GETFL);
    *length = st.st_size;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) return as_handle(fd);
    fail_errno(errno);
  }
  close(fd);
  return PLAT_NO_FILE;
}

int32_t retry_io(ssize_t (*io)(int, void*, size_t), int fd, void* buffer, size_t count) {
  ssize_t n;
  do n = io(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (int32_t)n;
}

// Reading ahead. The installer reads its own file in blocks of 2048 bytes
// and records of 26, and asks for the position and the length after every
// block to draw its bar: one system call each, thousands of times a
// megabyte. The first file opened for reading that is still open (in an
// installation, the installer's own file) is read in large blocks instead,
// its position is kept here, and its length is the one it had when it was
// opened (the installer checked itself against that length; a file that
// changes under a running installer is not followed). Other files are read
// directly.
constexpr size_t READ_AHEAD_BYTES = 65536;
struct ReadAhead {
  int fd = -1;
  off_t start = 0;   // file position of data[0]; the descriptor's is start + count
  size_t pos = 0;    // next unread byte of data
  size_t count = 0;  // bytes of data that were read
  off_t length = 0;  // the file's length when it was opened
  uint8_t data[READ_AHEAD_BYTES];
};
ReadAhead ahead;

int32_t read_ahead(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    if (ahead.pos == ahead.count) {
      ahead.start += (off_t)ahead.count;
      ahead.pos = ahead.count = 0;
      int32_t n = retry_io(read, ahead.fd, ahead.data, sizeof ahead.data);
      if (n < 0) {
        fail_errno(errno);
        return done > 0 ? (int32_t)done : -1;
      }
      if (n == 0) break;
      ahead.count = (size_t)n;
    }
    size_t take = count - done;
    if (take > ahead.count - ahead.pos) take = ahead.count - ahead.pos;
    memcpy((char*)buffer + done, ahead.data + ahead.pos, take);
    ahead.pos += take;
    done += take;
  }
  return (int32_t)done;
}

// A position within the block read is only recorded; any other is sought.
off_t seek_ahead(off_t target) {
  if (target < 0) {
    errno = EINVAL;
    return -1;
  }
  if (target >= ahead.start && target <= ahead.start + (off_t)ahead.count) {
    ahead.pos = (size_t)(target - ahead.start);
    return target;
  }
  off_t pos = lseek(ahead.fd, target, SEEK_SET);
  if (pos >= 0) {
    ahead.start = pos;
    ahead.pos = ahead.count = 0;
  }
  return pos;
}

// The process's umask, read once on first use. umask() can only be read by
// setting it; the installer runs on one thread, so nothing is created in
// the moment it is 0.
bool umask_known = false;
mode_t process_umask = 0;

}  // namespace

PlatError posix_file_error(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return PLAT_ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
    case ETXTBSY:
      return PLAT_ERROR_DENIED;
    case EROFS:
      return PLAT_ERROR_READ_ONLY;
    case ENOENT:
      return PLAT_ERROR_NOT_FOUND;
    case ENOTDIR:
      return PLAT_ERROR_NOT_DIR;
    case EFBIG:
      return PLAT_ERROR_TOO_LARGE;
    case ELOOP:  // O_NOFOLLOW met a link, or too many links
    case ENXIO:  // O_NONBLOCK open of a FIFO without reader, or of a device without unit
    case ENODEV:
      return PLAT_ERROR_UNSAFE;
    case EMFILE:
    case ENFILE:
      return PLAT_ERROR_NO_HANDLE;
    default:
      return PLAT_ERROR_IO;
  }
}

void posix_files_forget() {
  if (walk_cache.dir < 0 || walk_cache.lent != 0) return;
  close(walk_cache.dir);
  walk_cache.dir = -1;
}

PlatError plat_last_error() {
  return last_error;
}

// ---------------------------------------------------------------------------
// Opening, creating, replacing
// ---------------------------------------------------------------------------

namespace {

// The volume of a device number, folded to 32 bits.
uint32_t volume_of(dev_t device) {
  return (uint32_t)((uint64_t)device ^ ((uint64_t)device >> 32));
}

// The kind, length and volume of what a stat found.
void describe(const struct stat& st, PlatStat* out) {
  out->volume = volume_of(st.st_dev);
  if (S_ISREG(st.st_mode)) {
    out->kind = PLAT_REGULAR;
    out->read_only = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    out->length = st.st_size > INT32_MAX ? INT32_MAX : (int32_t)st.st_size;
  } else if (S_ISDIR(st.st_mode)) {
    out->kind = PLAT_DIRECTORY;
  } else {
    out->kind = PLAT_OTHER;
  }
}

// Opens the directory `path` (links followed where they may be) for
// reading: for fsync and fstatvfs, which an O_PATH descriptor does not take.
int open_directory(const char* path) {
  Walk w;
  if (!walk_path(path, &w, true)) return -1;
  int fd = openat(w.dir, w.leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) fail_errno(errno);
  walk_done(w);
  return fd;
}

}  // namespace

namespace {

// A descriptor opened for reading as a handle: regular files only; the
// first one still open is read ahead.
PlatFile reading_handle(int fd) {
  if (fd < 0) {
    fail_errno(errno);
    return PLAT_NO_FILE;
  }
  off_t length = 0;
  PlatFile file = regular_handle(fd, &length);
  if (file != PLAT_NO_FILE && ahead.fd < 0) {
    ahead.fd = file;
    ahead.start = 0;
    ahead.pos = ahead.count = 0;
    ahead.length = length;
  }
  return file;
}

}  // namespace

PlatFile plat_open_read(const char* path) {
  Walk w;
  if (!walk(path, &w, true)) return PLAT_NO_FILE;
  int fd = openat(w.dir, w.leaf, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  int err = errno;
  walk_done(w);
  errno = err;
  return reading_handle(fd);
}

PlatFile plat_create(const char* path) {
  Walk w;
  if (!walk(path, &w, false)) return PLAT_NO_FILE;
  // Create with O_EXCL, and when something has the name, remove it and try
  // again: the new file is always a fresh inode of our own. Should something
  // take the name again in between (another process at work in the
  // directory), try again a few times before giving up.
  int fd = -1;
  for (int round = 0; round < 4; ++round) {
    fd = openat(w.dir, w.leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                0666);
    if (fd >= 0 || errno != EEXIST) break;
    if (unlinkat(w.dir, w.leaf, 0) != 0 && errno != ENOENT) break;
  }
  if (fd < 0) fail_errno(errno);
  walk_done(w);
  if (fd < 0) return PLAT_NO_FILE;
  return as_handle(fd);
}

int16_t plat_replace(const char* from, const char* to) {
  Walk source, target;
  if (!walk(from, &source, false)) return -1;
  if (!walk(to, &target, false)) {
    walk_done(source);
    return -1;
  }
  // rename() replaces the name `to` in one step, whatever it named: a link
  // or a second hard link is replaced, the inode behind it left as it was.
  int result = renameat(source.dir, source.leaf, target.dir, target.leaf);
  if (result != 0) fail_errno(errno);
  walk_done(source);
  walk_done(target);
  return result == 0 ? 0 : -1;
}

int16_t plat_delete(const char* path) {
  Walk w;
  if (!walk(path, &w, false)) return -1;
  int result = unlinkat(w.dir, w.leaf, 0);
  if (result != 0) fail_errno(errno);
  walk_done(w);
  return result == 0 ? 0 : -1;
}

int16_t plat_make_dir(const char* path) {
  Walk w;
  if (!walk(path, &w, false)) return -1;
  int result = mkdirat(w.dir, w.leaf, 0777);
  if (result != 0) fail_errno(errno);
  walk_done(w);
  return result == 0 ? 0 : -1;
}

int16_t plat_remove_dir(const char* path) {
  Walk w;
  if (!walk(path, &w, false)) return -1;
  int result = unlinkat(w.dir, w.leaf, AT_REMOVEDIR);
  if (result != 0) fail_errno(errno);
  walk_done(w);
  // The walk cache may hold the removed directory (a name in it was used
  // last): a directory made again under the same name is another one.
  if (result == 0) posix_files_forget();
  return result == 0 ? 0 : -1;
}

int16_t plat_sync_dir(const char* dir) {
  int fd = open_directory(dir);
  if (fd < 0) return -1;
  int result;
  do result = fsync(fd);
  while (result != 0 && errno == EINTR);
  // A file system that cannot sync a directory (EINVAL) keeps no cache of it.
  if (result != 0 && errno == EINVAL) result = 0;
  if (result != 0) fail_errno(errno);
  release(fd);
  return result == 0 ? 0 : -1;
}

int16_t plat_free_space(const char* dir, uint32_t* free_kb, uint32_t* unit_bytes) {
  int fd = open_directory(dir);
  if (fd < 0) return -1;
  struct statfs vfs;
  int result = fstatfs(fd, &vfs);
  if (result != 0) fail_errno(errno);
  release(fd);
  if (result != 0) return -1;
  // What any user may still take, as df shows it: the blocks a file system
  // keeps back for root are left out even for root.
  const uint64_t blocks = vfs.f_bavail;
  const uint64_t unit = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  const uint64_t kb = blocks * unit / 1024;
  *free_kb = kb > UINT32_MAX ? UINT32_MAX : (uint32_t)kb;
  *unit_bytes = unit > UINT32_MAX ? UINT32_MAX : (uint32_t)unit;
  return 0;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------

int16_t plat_stat(const char* path, PlatStat* out) {
  *out = PlatStat{PLAT_MISSING, false, 0, 0};
  Walk w;
  if (!walk(path, &w, false)) {
    // A missing directory, or a file where a directory should be: nothing
    // can have this name. A refused link is another matter: what is behind
    // it cannot be told.
    return last_error == PLAT_ERROR_NOT_FOUND || last_error == PLAT_ERROR_NOT_DIR ? 0 : -1;
  }
  struct stat st;
  int result = fstatat(w.dir, w.leaf, &st, AT_SYMLINK_NOFOLLOW);
  int err = errno;
  walk_done(w);
  if (result != 0) {
    if (err == ENOENT) return 0;
    fail_errno(err);
    return -1;
  }
  describe(st, out);
  return 0;
}

bool plat_is_same_file(PlatFile file, const char* path) {
  struct stat open_file, named;
  if (fstat(file, &open_file) != 0) return false;
  Walk w;
  if (!walk(path, &w, false)) return false;
  int result = fstatat(w.dir, w.leaf, &named, AT_SYMLINK_NOFOLLOW);
  walk_done(w);
  return result == 0 && named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

// ---------------------------------------------------------------------------
// Open files
// ---------------------------------------------------------------------------

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  if (file == ahead.fd) return read_ahead(buffer, count);
  // Loop over short reads so that a count below the request means the end.
  size_t done = 0;
  while (done < count) {
    int32_t n = retry_io(read, file, (char*)buffer + done, count - done);
    if (n < 0) {
      fail_errno(errno);
      return done > 0 ? (int32_t)done : -1;
    }
    if (n == 0) break;
    done += (size_t)n;
  }
  return (int32_t)done;
}

int32_t plat_write(PlatFile file, const void* buffer, uint16_t count) {
  if (count == 0) return 0;
  size_t done = 0;
  while (done < count) {
    ssize_t n = write(file, (const char*)buffer + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file system that takes nothing without saying why is full. Only
      // a full disk gives a short count; any other failure (the file size
      // limit, a device error) is -1, whatever went in before it.
      if (n == 0 || errno == ENOSPC || errno == EDQUOT) {
        fail(PLAT_ERROR_DISK_FULL);
        return done > 0 ? (int32_t)done : -1;
      }
      fail_errno(errno);
      return -1;
    }
    done += (size_t)n;
  }
  return (int32_t)done;
}

int16_t plat_close(PlatFile file) {
  // A failing close can be the first news of data that never reached the
  // disk (NFS writes back at close); it counts, and the descriptor is gone
  // either way on Linux, so it is not closed again.
  if (file == ahead.fd) ahead.fd = -1;
  if (close(file) == 0) return 0;
  fail_errno(errno);
  return -1;
}

int16_t plat_sync(PlatFile file) {
  int result;
  do result = fsync(file);
  while (result != 0 && errno == EINTR);
  if (result != 0) fail_errno(errno);
  return result == 0 ? 0 : -1;
}

int16_t plat_sync_volume(PlatFile file) {
  // syncfs waits for everything written on the file system so far: the
  // data of every staged file, the journal and every name. Where the kernel
  // lacks it (before 2.6.39), sync() does the same for every file system.
  if (syncfs(file) == 0) return 0;
  if (errno == ENOSYS) {
    sync();
    return 0;
  }
  fail_errno(errno);
  return -1;
}

int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin) {
  off_t pos;
  if (file == ahead.fd) {
    pos = seek_ahead(origin == PLAT_SEEK_START ? offset : ahead.start + (off_t)ahead.pos + offset);
  } else {
    pos = lseek(file, offset, origin == PLAT_SEEK_START ? SEEK_SET : SEEK_CUR);
  }
  if (pos < 0) {
    fail_errno(errno);
    return -1;
  }
  if (pos > INT32_MAX) {
    fail_errno(EOVERFLOW);
    return -1;
  }
  return (int32_t)pos;
}

int32_t plat_tell(PlatFile file) {
  return plat_seek(file, 0, PLAT_SEEK_CURRENT);
}

int32_t plat_length(PlatFile file) {
  struct stat st;
  if (file == ahead.fd) {
    st.st_size = ahead.length;
  } else if (fstat(file, &st) != 0) {
    fail_errno(errno);
    return -1;
  }
  if (st.st_size > INT32_MAX) {
    fail_errno(EOVERFLOW);
    return -1;
  }
  return (int32_t)st.st_size;
}

// The local zone's offset from UTC at an instant, as the C library knows
// the zone (TZ, else /etc/localtime, else UTC).
static int32_t local_utc_offset(int64_t unix_seconds);

// Whether the zone file `name` (TZ without its ':') can be read where the C
// library looks for it: as it stands when it is a path, else in the zone
// directories (a name with a '.' is never looked up there).
static bool zone_file_readable(const char* name) {
  if (name[0] == '/' || name[0] == '.') return access(name, R_OK) == 0;
  if (strchr(name, '.') != 0) return false;
  static const char* const DIRECTORIES[] = {"/usr/share/zoneinfo/", "/share/zoneinfo/",
                                            "/etc/zoneinfo/"};
  for (const char* dir : DIRECTORIES) {
    char path[PATH_MAX];
    const size_t dir_length = strlen(dir);
    const size_t name_length = strlen(name);
    if (dir_length + name_length >= sizeof path) continue;
    memcpy(path, dir, dir_length);
    memcpy(path + dir_length, name, name_length + 1);
    if (access(path, R_OK) == 0) return true;
  }
  return false;
}

// A zone rule of TZ's own ("CET-1CEST,M3.5.0,M10.5.0/3"): a name of three
// or more letters (or one in <>) followed by an offset.
static bool is_zone_rule(const char* tz) {
  const char* at = tz;
  if (*at == '<') {
    while (*at != '\0' && *at != '>') ++at;
    if (*at == '>') ++at;
  } else {
    while ((*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z')) ++at;
    if (at - tz < 3) return false;
  }
  return (*at >= '0' && *at <= '9') || *at == '+' || *at == '-';
}

const char* posix_time_zone_problem() {
  const char* tz = getenv("TZ");
  if (tz == 0) {
    // No TZ: the system's zone, or UTC where the system has none.
    struct stat st;
    if (stat("/etc/localtime", &st) != 0) return 0;
    return access("/etc/localtime", R_OK) == 0 ? 0 : "/etc/localtime";
  }
  if (tz[0] == '\0') return 0;  // UTC, as asked
  // As the C library reads it: a zone file of that name (a path, or a name
  // in the zone directories), else a rule of TZ's own.
  if (zone_file_readable(tz[0] == ':' ? tz + 1 : tz)) return 0;
  return tz[0] != ':' && tz[0] != '/' && tz[0] != '.' && is_zone_rule(tz) ? 0 : tz;
}

static int32_t local_utc_offset(int64_t unix_seconds) {
  const time_t at = (time_t)unix_seconds;
  struct tm local;
  if (localtime_r(&at, &local) == 0) return 0;
  return (int32_t)local.tm_gmtoff;
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  // The stored words are local time; format/dos_time.h turns them into an
  // instant by the one rule every reader of a payload follows.
  const int64_t stamp = dos_time_to_unix(date, time, local_utc_offset);
  if ((time_t)stamp != stamp) {
    fail_errno(EOVERFLOW);
    return -1;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = (time_t)stamp;
  times[1].tv_nsec = 0;
  if (futimens(file, times) == 0) return 0;
  fail_errno(errno);
  return -1;
}

int16_t plat_set_mode(PlatFile file, uint16_t mode) {
  if (!umask_known) {
    process_umask = umask(0);
    umask(process_umask);
    umask_known = true;
  }
  // Only the nine permission bits: a payload never makes a setuid, setgid
  // or sticky file.
  mode_t bits = (mode_t)(mode & 0777) & ~process_umask;
  if (fchmod(file, bits) == 0) return 0;
  fail_errno(errno);
  return -1;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

PlatFile plat_open_executable(const char* argv0) {
  // The kernel's link to the running image opens the very file the process
  // was started from, whatever its name holds (a backslash) and wherever it
  // is (a deleted file, a memfd); argv0 (made absolute by the program
  // entry) serves where /proc is not mounted. Neither is a payload path:
  // both are opened as the system gives them.
  int fd = open("/proc/self/exe", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0 && argv0 != 0) fd = open(argv0, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  return reading_handle(fd);
}

int16_t plat_lock_target() {
  // An advisory lock on the directory itself, which every run of the kit
  // takes the same way; the kernel releases it when the process ends,
  // however it ends. The descriptor stays open until then.
  static int locked = -1;
  if (locked >= 0) return 0;
  int fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    fail_errno(errno);
    return -1;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    fail(errno == EWOULDBLOCK ? PLAT_ERROR_BUSY : posix_file_error(errno));
    release(fd);
    return -1;
  }
  locked = fd;
  return 0;
}

void* plat_alloc(size_t bytes) {
  return malloc(bytes);
}
