// Files, process and memory for Linux (and other POSIX systems).
//
// Payload paths use backslashes; they become '/' here. MS-DOS packed dates
// and times are local time. A file without any write permission stands for
// an MS-DOS read-only file: it is not opened for writing, even by root.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include "platform/platform.h"

namespace {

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

int32_t retry_io(ssize_t (*io)(int, void*, size_t), int fd, void* buffer, size_t count) {
  ssize_t n;
  do n = io(fd, buffer, count);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : (int32_t)n;
}

}  // namespace

PlatFile plat_open_read(const char* path) {
  char p[PATH_MAX];
  if (!host_path(path, p)) return PLAT_NO_FILE;
  int fd = open(p, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return PLAT_NO_FILE;
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || fd > INT16_MAX) {
    close(fd);
    return PLAT_NO_FILE;
  }
  return (PlatFile)fd;
}

PlatFile plat_open_write(const char* path, bool truncate) {
  char p[PATH_MAX];
  if (!host_path(path, p)) return PLAT_NO_FILE;
  struct stat st;
  if (stat(p, &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return PLAT_NO_FILE;
  int fd = open(p, O_WRONLY | O_CREAT | O_CLOEXEC | (truncate ? O_TRUNC : 0), 0666);
  if (fd < 0) return PLAT_NO_FILE;
  if (fd > INT16_MAX) {
    close(fd);
    return PLAT_NO_FILE;
  }
  return (PlatFile)fd;
}

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  // Loop over short reads so that a count below the request means the end.
  size_t done = 0;
  while (done < count) {
    int32_t n = retry_io(read, file, (char*)buffer + done, count - done);
    if (n < 0) return done > 0 ? (int32_t)done : -1;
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
    if (n <= 0) return done > 0 ? (int32_t)done : -1;
    done += (size_t)n;
  }
  return (int32_t)done;
}

int16_t plat_close(PlatFile file) {
  return close(file) == 0 ? 0 : -1;
}

int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin) {
  off_t pos = lseek(file, offset, origin == PLAT_SEEK_START ? SEEK_SET : SEEK_CUR);
  return pos < 0 || pos > INT32_MAX ? -1 : (int32_t)pos;
}

int32_t plat_tell(PlatFile file) {
  return plat_seek(file, 0, PLAT_SEEK_CURRENT);
}

int32_t plat_length(PlatFile file) {
  struct stat st;
  if (fstat(file, &st) != 0 || st.st_size > INT32_MAX) return -1;
  return (int32_t)st.st_size;
}

int16_t plat_make_dir(const char* path) {
  char p[PATH_MAX];
  if (!host_path(path, p)) return -1;
  return mkdir(p, 0777) == 0 ? 0 : -1;
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  struct tm t = {};
  t.tm_year = 80 + (date >> 9);
  t.tm_mon = ((date >> 5) & 0x0F) - 1;
  t.tm_mday = date & 0x1F;
  t.tm_hour = time >> 11;
  t.tm_min = (time >> 5) & 0x3F;
  t.tm_sec = (time & 0x1F) * 2;
  t.tm_isdst = -1;  // local time, daylight saving as it applied on that date
  time_t stamp = mktime(&t);
  if (stamp == (time_t)-1) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays
  times[1].tv_sec = stamp;
  times[1].tv_nsec = 0;
  return futimens(file, times) == 0 ? 0 : -1;
}

const char* plat_executable_path(const char* argv0) {
  // argv[0] need not name the file (a PATH lookup, a symlink, an exec with
  // any argv[0]); the kernel's link to the running image does.
  static char path[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) {
    path[n] = '\0';
    return path;
  }
  return argv0;
}

void* plat_alloc(size_t bytes) {
  return malloc(bytes);
}
