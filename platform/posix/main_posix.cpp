// The host installer's program entry: the command line, the installation
// directory, and the messages around the installer's main routine.
//
//   setup                   install into the current directory (the display,
//                           then one summary line on standard error)
//   setup --target DIR      the same in DIR, created with its parents first
//   setup --list            what a run would do, one line per entry; writes nothing
//   setup --check           decode every file; writes nothing; 0 when all are sound
//   setup --help | -h       usage on standard output
//   setup --version         the product's lines and the kit's version
//
// The main routine (installer/installer.h) never prints; the entry's words
// (the command line, the help, the --list lines, the messages) are
// installer/entry_text.cpp's, which the Windows entry shares. This file
// gives them the streams and the terminal's charset, enters the directory,
// and turns the status into the exit status, after the console has handed
// the terminal back. A command line it refuses gets one line on standard
// error and INSTALL_USAGE before anything is touched.
//
// The platform opens the executable through the kernel's link to the
// running image (/proc/self/exe). For a system without /proc (a static
// installer started in a bare chroot or container), argv[0] is made
// absolute here, before anything else and before any change of directory:
// against the current directory, or looked up in PATH when it holds no
// slash.
//
// A run that the user stops (Ctrl-C, SIGTERM, SIGHUP, Ctrl-\) takes back
// what it staged; then the terminal is put back, one line says so, and the
// process ends by the signal (posix.h). SIGXFSZ is ignored, so that a file
// beyond the user's file size limit (ulimit -f) fails as a write, with a
// message, instead of killing the installer on the spot.
//
// Written in the core's dialect (C headers only, no heap, no C++ runtime):
// the static host installer is built from it.

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "installer/installer.h"
#include "kit_version.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/posix.h"
#include "platform/posix/terminal.h"

namespace {

// ---------------------------------------------------------------------------
// Output: the entry's words (installer/entry_text.cpp) through write(2)
// ---------------------------------------------------------------------------

// Hands the bytes to the stream. A failure (EPIPE from a reader that has
// gone, with SIGPIPE ignored) drops the text: messages are the program's
// report, not its work, and never change its exit status.
void write_stream(uint8_t stream, const char* bytes, uint16_t count) {
  const int fd = stream == ENTRY_STDOUT ? STDOUT_FILENO : STDERR_FILENO;
  size_t left = count;
  while (left > 0) {
    const ssize_t written = write(fd, bytes, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    bytes += written;
    left -= (size_t)written;
  }
}

// A product line's glyph in the user's charset.
uint8_t glyph(uint8_t cp437, char* out) {
  if (posix_console_charset() != TERM_UTF8) {
    out[0] = cp437_ascii(cp437);
    return 1;
  }
  const char* bytes;
  const uint8_t n = cp437_utf8(cp437, &bytes);
  for (uint8_t k = 0; k < n; ++k) out[k] = bytes[k];
  return n;
}

// The program's name as the user typed it, for messages: argv[0] after its
// last slash.
const char* program_name(const char* argv0) {
  if (argv0 == 0 || argv0[0] == '\0') return "setup";
  const char* program = argv0;
  for (const char* p = argv0; *p != '\0'; ++p) {
    if (*p == '/' && p[1] != '\0') program = p + 1;
  }
  return program;
}

// ---------------------------------------------------------------------------
// The executable and the installation directory
// ---------------------------------------------------------------------------

char executable[PATH_MAX];

// dir, a slash and name into `executable`, with a relative dir (or none)
// taken from the current directory; false when it does not fit or the
// current directory is unknown.
bool join_absolute(const char* dir, size_t dir_length, const char* name) {
  size_t at = 0;
  if (dir_length == 0 || dir[0] != '/') {
    if (getcwd(executable, sizeof executable) == 0) return false;
    at = strlen(executable);
  }
  auto append = [&](const char* part, size_t length) {
    if (at > 0 && executable[at - 1] != '/') {
      if (at + 1 >= sizeof executable) return false;
      executable[at++] = '/';
    }
    if (at + length >= sizeof executable) return false;
    memcpy(executable + at, part, length);
    at += length;
    executable[at] = '\0';
    return true;
  };
  return (dir_length == 0 || append(dir, dir_length)) && append(name, strlen(name));
}

bool is_executable_file(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

// The absolute path of the running program as argv[0] names it, for a
// system without /proc, or argv0 as it is when none can be found (the
// installer then cannot open itself, and says so). A name is used as it is:
// a backslash in it is a character like any other.
const char* resolve_executable(const char* argv0) {
  if (argv0 == 0 || argv0[0] == '\0') return argv0;
  if (strchr(argv0, '/') != 0) {
    if (argv0[0] == '/') return argv0;
    return join_absolute("", 0, argv0) ? executable : argv0;
  }
  // A bare name: the shell found it in PATH (an empty entry is the current
  // directory), in the first directory that holds it as an executable file.
  const char* path = getenv("PATH");
  if (path == 0) return argv0;
  for (const char* dir = path;;) {
    const char* end = strchr(dir, ':');
    const size_t length = end != 0 ? (size_t)(end - dir) : strlen(dir);
    if (join_absolute(dir, length, argv0) && is_executable_file(executable)) return executable;
    if (end == 0) break;
    dir = end + 1;
  }
  return argv0;
}

// Creates DIR and its missing parents (as mkdir -p does); 0 or an errno.
int make_directories(const char* dir) {
  char path[PATH_MAX];
  const size_t length = strlen(dir);
  if (length >= sizeof path) return ENAMETOOLONG;
  memcpy(path, dir, length + 1);
  for (size_t i = 1; i <= length; ++i) {
    if (path[i] != '/' && path[i] != '\0') continue;
    if (path[i - 1] == '/') continue;  // "a//b": one level
    const char saved = path[i];
    path[i] = '\0';
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return errno;
    path[i] = saved;
  }
  return 0;
}

// Enters the installation directory, creating it first for a run. 0, or
// INSTALL_NO_TARGET after its message.
int enter_target(const char* dir, bool create) {
  int error = create ? make_directories(dir) : 0;
  const bool created = error == 0;
  if (created && chdir(dir) != 0) error = errno;
  if (error == 0) return 0;
  // In the installer's own few words: the C library's full table of error
  // texts would take some 2 KB of every installer.
  return entry_target_failed(!created, dir, posix_file_error(error));
}

// Once, after a run that stamped files: a time zone the C library could
// not read makes every stamp UTC.
void warn_time_zone() {
  const char* zone = posix_time_zone_problem();
  if (zone != 0) entry_warning("time zone '", zone, "' cannot be read: file times are set as UTC");
}

}  // namespace

int main(int argc, char** argv) {
  const char* self = resolve_executable(argc > 0 ? argv[0] : 0);
  const EntryOutput output = {write_stream, glyph, program_name(argc > 0 ? argv[0] : 0),
                              KIT_VERSION, 0};
  entry_start(&output);
  // A reader that goes away (setup | head) must not end the installation:
  // the write fails with EPIPE instead, and the output is dropped. A file
  // beyond the file size limit fails its write (EFBIG) instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  EntryCommand command;
  int16_t done;
  if (!entry_command_line(argc, argv, &command, &done)) return done;
  if (command.target != 0) {
    if (const int failed = enter_target(command.target, command.mode == INSTALL_RUN)) return failed;
  }

  const InstallOptions options = {self, command.mode,
                                  command.mode == INSTALL_LIST ? entry_list_line : 0};
  InstallReport report;
  if (command.mode == INSTALL_RUN) posix_console_start();
  const int16_t status = installer_main(&options, &report);
  if (command.mode == INSTALL_RUN) posix_console_finish();
  entry_flush();
  if (command.mode == INSTALL_RUN && report.drawn) warn_time_zone();
  char cwd[PATH_MAX];
  entry_print_outcome(status, &report, command.mode, getcwd(cwd, sizeof cwd) != 0 ? cwd : ".");
  if (status == INSTALL_INTERRUPTED) return posix_console_end_by_signal();
  return status & 0xFF;
}
