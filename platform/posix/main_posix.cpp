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
// The main routine (installer/installer.h) never prints; this file turns its
// status and report into messages and the exit status, after the console
// has handed the terminal back. A command line it refuses gets one line on
// standard error and INSTALL_USAGE before anything is touched.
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
// Output: a small buffer per stream, written with write(2)
// ---------------------------------------------------------------------------

struct Out {
  int fd;  // set by main: an initialised buffer would take its 2 KiB in the file
  uint16_t length;
  char bytes[2048];
};

Out out_stdout;
Out out_stderr;

// Hands the buffer to the stream. A failure (EPIPE from a reader that has
// gone, with SIGPIPE ignored) drops the text: messages are the program's
// report, not its work, and never change its exit status.
void flush(Out* out) {
  const char* at = out->bytes;
  size_t left = out->length;
  while (left > 0) {
    const ssize_t written = write(out->fd, at, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;
    at += written;
    left -= (size_t)written;
  }
  out->length = 0;
}

void put_char(Out* out, char c) {
  if (out->length == sizeof out->bytes) flush(out);
  out->bytes[out->length++] = c;
}

void put(Out* out, const char* text) {
  while (*text != '\0') put_char(out, *text++);
}

// Text from outside the program (a command-line word, a path from the
// payload): control and non-ASCII bytes show as '?', so that nothing can
// send escape sequences to the user's terminal.
void put_plain(Out* out, const char* text) {
  for (; *text != '\0'; ++text) {
    const uint8_t c = (uint8_t)*text;
    put_char(out, c < 0x20 || c >= 0x7F ? '?' : (char)c);
  }
}

// A payload path: backslashes become the host's slashes.
void put_payload_path(Out* out, const char* path) {
  for (; *path != '\0'; ++path) {
    const uint8_t c = (uint8_t)*path;
    put_char(out, c == '\\' ? '/' : c < 0x20 || c >= 0x7F ? '?' : (char)c);
  }
}

// A product line (code page 437, at most `max` bytes) in the user's charset.
void put_cp437(Out* out, const char* text, uint16_t max) {
  const TermCharset charset = posix_console_charset();
  for (uint16_t i = 0; i < max && text[i] != '\0'; ++i) {
    const uint8_t byte = (uint8_t)text[i];
    if (charset == TERM_UTF8) {
      const char* bytes;
      const uint8_t n = cp437_utf8(byte, &bytes);
      for (uint8_t k = 0; k < n; ++k) put_char(out, bytes[k]);
    } else {
      put_char(out, cp437_ascii(byte));
    }
  }
}

// An unsigned number, right-aligned in `width` columns (0: as wide as it is),
// padded with `pad`; with `grouped`, thousands separated by commas.
void put_number(Out* out, uint32_t value, uint8_t width = 0, char pad = ' ', bool grouped = false) {
  char digits[13];
  uint8_t count = 0;
  for (uint8_t n = 0;; ++n) {
    if (grouped && n > 0 && n % 3 == 0) digits[count++] = ',';
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
    if (value == 0) break;
  }
  for (uint8_t i = count; i < width; ++i) put_char(out, pad);
  while (count > 0) put_char(out, digits[--count]);
}

void put_spaces(Out* out, uint8_t count) {
  while (count-- > 0) put_char(out, ' ');
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

struct CommandLine {
  const char* target;  // --target DIR, or 0
  InstallMode mode;
  bool help;
  bool version;
};

// The program's name as the user typed it, for messages: argv[0] after its
// last slash.
const char* program = "setup";

void set_program(const char* argv0) {
  if (argv0 == 0 || argv0[0] == '\0') return;
  program = argv0;
  for (const char* p = argv0; *p != '\0'; ++p) {
    if (*p == '/' && p[1] != '\0') program = p + 1;
  }
}

// "<program>: " on standard error.
Out* error_line() {
  put_plain(&out_stderr, program);
  put(&out_stderr, ": ");
  return &out_stderr;
}

int usage_error(const char* before, const char* word, const char* after) {
  Out* err = error_line();
  put(err, before);
  if (word != 0) put_plain(err, word);
  put(err, after);
  put(err, "; try '");
  put_plain(err, program);
  put(err, " --help'\n");
  flush(err);
  return INSTALL_USAGE;
}

// Fills *line from argv; returns 0, or INSTALL_USAGE after its message.
int parse_command_line(int argc, char** argv, CommandLine* line) {
  *line = CommandLine{0, INSTALL_RUN, false, false};
  bool list = false, check = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      line->help = true;
    } else if (strcmp(arg, "--version") == 0) {
      line->version = true;
    } else if (strcmp(arg, "--list") == 0) {
      list = true;
    } else if (strcmp(arg, "--check") == 0) {
      check = true;
    } else if (strcmp(arg, "--target") == 0 || strncmp(arg, "--target=", 9) == 0) {
      // "--target DIR" or "--target=DIR". A separate word that looks like an
      // option ("--target --list") is a forgotten directory, not a name to
      // create; "--target=-odd" or "--target ./-odd" names such a directory.
      const char* value = arg[8] == '=' ? arg + 9 : (i + 1 < argc ? argv[++i] : 0);
      if (value == 0 || value[0] == '\0' || (arg[8] != '=' && value[0] == '-')) {
        return usage_error("option '--target' needs a directory", 0, "");
      }
      if (line->target != 0) return usage_error("option '--target' given twice", 0, "");
      line->target = value;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return usage_error("unknown option '", arg, "'");
    } else {
      return usage_error("unexpected argument '", arg, "' (the installer takes options only)");
    }
  }
  if (list && check) return usage_error("options '--list' and '--check' exclude each other", 0, "");
  line->mode = list ? INSTALL_LIST : check ? INSTALL_CHECK : INSTALL_RUN;
  return 0;
}

void print_help() {
  Out* out = &out_stdout;
  put(out, "Usage: ");
  put_plain(out, program);
  put(out, " [--target DIR] [--list | --check]\n");
  put(out, "Installs ");
  put_cp437(out, installer_title(), INSTALL_TITLE_MAX);
  put(out,
      "\ninto the current directory, or into DIR.\n"
      "\n"
      "  --target DIR  install into DIR, created with its parents if it is missing\n"
      "                (with --list or --check, DIR must exist and is not changed)\n"
      "  --list        show what an installation would do, entry by entry:\n"
      "                action, size, date and time, path; write nothing\n"
      "  --check       decode every file of the installer to check it; write nothing\n"
      "  -h, --help    show this help\n"
      "  --version     show the product and the version of its installer\n"
      "\n"
      "A directory that holds CONFIG.DAT gets an update: the product's own files\n"
      "are replaced, the user's files and settings are left alone. No file takes\n"
      "its place before all are written complete: a run that fails or is stopped\n"
      "leaves the directory as it was.\n"
      "\n"
      "Exit status: 0 installed (or listed, or checked sound); 1 not installed,\n"
      "nothing changed (or cut off while moving files into place: the next run\n"
      "completes it); 2 the command line was refused; 3 the installer is damaged\n"
      "or incomplete; 5 the directory cannot be created or entered; 6 not enough\n"
      "free space; 7 another installation is running in the directory.\n");
  flush(out);
}

void print_version() {
  Out* out = &out_stdout;
  put_cp437(out, installer_title(), INSTALL_TITLE_MAX);
  put_char(out, '\n');
  put_cp437(out, installer_notice(), INSTALL_NOTICE_MAX);
  put(out, "\ninstaller kit " KIT_VERSION "\n");
  flush(out);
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
  const char* what = "cannot create ";
  if (error == 0) {
    what = "cannot enter ";
    if (chdir(dir) != 0) error = errno;
  }
  if (error == 0) return 0;
  Out* err = error_line();
  put(err, what);
  put_plain(err, dir);
  put(err, ": ");
  // In the installer's own few words: the C library's full table of error
  // texts would take some 2 KB of every installer.
  put(err, install_problem_text(0, posix_file_error(error)));
  put_char(err, '\n');
  flush(err);
  return INSTALL_NO_TARGET;
}

// ---------------------------------------------------------------------------
// --list
// ---------------------------------------------------------------------------

void put_date_time(Out* out, uint16_t date, uint16_t time) {
  put_number(out, 1980u + (date >> 9));
  put_char(out, '-');
  put_number(out, (date >> 5) & 0x0F, 2, '0');
  put_char(out, '-');
  put_number(out, date & 0x1F, 2, '0');
  put_char(out, ' ');
  put_number(out, time >> 11, 2, '0');
  put_char(out, ':');
  put_number(out, (time >> 5) & 0x3F, 2, '0');
  put_char(out, ':');
  put_number(out, (time & 0x1F) * 2u, 2, '0');
}

// One line per entry:
//   -- keep section --
//   create                                  DATA/
//   write       4800  1995-06-30 12:00:00  DATA/SAMPLES/LETTER.TXT
// Actions: write (or create, for a directory), keep (an existing non-empty
// file stays), skip (passed over by an update), refuse (a name that would
// leave the directory).
void print_listing(const InstallListing* entry) {
  Out* out = &out_stdout;
  if (entry->what == LISTED_KEEP_SECTION || entry->what == LISTED_REPLACE_SECTION) {
    put(out,
        entry->what == LISTED_KEEP_SECTION ? "-- keep section --\n" : "-- replace section --\n");
    return;
  }
  const bool dir = entry->what == LISTED_DIRECTORY;
  const char* action = "?";
  switch (entry->action) {
    case LISTED_WRITE:
      action = dir ? "create" : "write";
      break;
    case LISTED_KEEP_EXISTING:
      action = "keep";
      break;
    case LISTED_PASS_OVER:
      action = "skip";
      break;
    case LISTED_UNSAFE:
      action = "refuse";
      break;
  }
  put(out, action);
  put_spaces(out, (uint8_t)(7 - strlen(action)));
  if (dir) {
    put_spaces(out, 10 + 2 + 19 + 2);
  } else {
    put_number(out, entry->size, 10);
    put_spaces(out, 2);
    put_date_time(out, entry->date, entry->time);
    put_spaces(out, 2);
  }
  const char* path = entry->path;
  // A file in the installation directory itself: "README.TXT", not "./README.TXT".
  if (!dir && path[0] == '.' && path[1] == '\\') path += 2;
  put_payload_path(out, path);
  if (dir && !(path[0] == '.' && path[1] == '\0')) put_char(out, '/');
  put_char(out, '\n');
}

// ---------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------

const char* damage_text(uint8_t damage) {
  switch (damage) {
    case DAMAGE_LENGTH:
      return "it is cut short or has something appended";
    case DAMAGE_CRC:
      return "its contents differ from what was packed";
    case DAMAGE_TOO_LARGE:
      return "it is 2 GiB or larger";
    case DAMAGE_VERSION:
      return "it was made by a newer version of the kit";
    case DAMAGE_STREAM:
      return "a file in it does not decode";
    default:
      return "its payload cannot be read";
  }
}

// One line per failure the report kept, then how many more there were:
//   setup: DATA/README.TXT: not written: disk full       (a run)
//   setup: DATA is a file, not a directory               (a run)
//   setup: DATA/README.TXT: damaged in the installer     (--check)
void print_failures(const InstallReport* report, InstallMode mode) {
  for (uint8_t i = 0; i < report->failures_kept && i < INSTALL_FAILURES_KEPT; ++i) {
    const InstallFailure* failure = &report->failures[i];
    Out* err = error_line();
    put_payload_path(err, failure->path);  // NUL-terminated, without a leading ".\"
    // Between the path and the reason.
    const char* joint = ": not written: ";
    switch (mode == INSTALL_CHECK ? 0 : failure->problem) {
      case 0:
        joint = ": ";
        break;
      case PROBLEM_DIR_IS_FILE:  // DATA is a file, not a directory
      case PROBLEM_OTHER_VOLUME:
        joint = " is ";
        break;
      case PROBLEM_MAKE_DIR:
        joint = ": not created: ";
        break;
      case PROBLEM_REPLACE:
        joint = ": not moved into place: ";
        break;
      case PROBLEM_SYNC:
        joint = ": not put on the disk: ";
        break;
      case PROBLEM_WORK_DIR:
        joint = ": cannot be used: ";
        break;
    }
    put(err, joint);
    put(err, install_problem_text(failure->problem, failure->error));
    put_char(err, '\n');
  }
  if (report->files_failed > report->failures_kept) {
    Out* err = error_line();
    put(err, "... and ");
    put_number(err, (uint32_t)(report->files_failed - report->failures_kept));
    put(err, mode == INSTALL_CHECK ? " more damaged\n" : " more not written\n");
  }
}

// --check's result on standard output: "11 files decode soundly", or
// "10 files decode soundly, 1 damaged".
void print_checked(const InstallReport* report) {
  put_number(&out_stdout, report->files_written);
  put(&out_stdout, report->files_written == 1 ? " file decodes soundly" : " files decode soundly");
  if (report->files_failed > 0) {
    put(&out_stdout, ", ");
    put_number(&out_stdout, report->files_failed);
    put(&out_stdout, " damaged");
  }
  put_char(&out_stdout, '\n');
}

// "<program>: fresh installation in /opt/prod: " (or "update ..."), which
// begins the summary and the lines that take its place.
Out* installation_line(const InstallReport* report, int16_t status) {
  Out* err = error_line();
  // A run that found the directory busy looked no further.
  put(err, status == INSTALL_BUSY   ? "installation in "
           : report->update_install ? "update installation in "
                                    : "fresh installation in ");
  char cwd[PATH_MAX];
  put_plain(err, getcwd(cwd, sizeof cwd) != 0 ? cwd : ".");
  put(err, ": ");
  return err;
}

// What a run says after its display: that it completed an earlier run
// first, if it did; the failure; then the summary, or what happened instead:
//   fresh installation in /opt/prod: 11 files written, 0 kept, 0 passed over
//   fresh installation in /opt/prod: needs 4,210 KB, 1,024 KB free: nothing was written
void print_run(int16_t status, const InstallReport* report) {
  if (report->recovered)
    put(error_line(), "an installation that an earlier run left unfinished was completed\n");
  print_failures(report, INSTALL_RUN);
  Out* err = installation_line(report, status);
  const char* text = "stopped; nothing was changed\n";
  switch (status) {
    case INSTALL_OK:
      put_number(err, report->files_written);
      put(err, report->files_written == 1 ? " file written, " : " files written, ");
      put_number(err, report->files_kept);
      put(err, " kept, ");
      put_number(err, report->files_passed_over);
      text = " passed over\n";
      break;
    case INSTALL_FAILURES:
      if (report->switch_pending)
        text = "stopped while moving files into place; the next run completes it\n";
      break;
    case INSTALL_INTERRUPTED:
      text = "interrupted; nothing was changed\n";
      break;
    case INSTALL_NO_SPACE:
      put(err, "needs ");
      put_number(err, report->space_needed_kb, 0, ' ', true);
      put(err, " KB, ");
      put_number(err, report->space_free_kb, 0, ' ', true);
      text = " KB free: nothing was written\n";
      break;
    case INSTALL_BUSY:
      text = "another installation is running in this directory; nothing was written\n";
      break;
  }
  put(err, text);
}

// Once, after a run that stamped files: a time zone the C library could
// not read makes every stamp UTC.
void warn_time_zone() {
  const char* zone = posix_time_zone_problem();
  if (zone == 0) return;
  Out* err = error_line();
  put(err, "time zone '");
  put_plain(err, zone);
  put(err, "' cannot be read: file times are set as UTC\n");
}

void print_outcome(int16_t status, const InstallReport* report, InstallMode mode) {
  switch (status) {
    case INSTALL_NO_MEMORY:
      put(error_line(), "not enough memory\n");
      break;
    case INSTALL_NO_EXECUTABLE:
      put(error_line(), "cannot open its own program file to read the product from it\n");
      break;
    case INSTALL_DAMAGED:
      put(error_line(), "the installer is damaged or incomplete (");
      put(&out_stderr, damage_text(report->damage));
      put(&out_stderr, mode == INSTALL_CHECK ? ")\n" : "); nothing was written\n");
      if (mode == INSTALL_CHECK && report->damage == DAMAGE_STREAM) {
        print_failures(report, mode);
        print_checked(report);
      }
      break;
    default:
      if (mode == INSTALL_RUN) {
        print_run(status, report);
      } else if (mode == INSTALL_CHECK) {
        print_failures(report, mode);
        print_checked(report);
      }
      break;
  }
  flush(&out_stdout);
  flush(&out_stderr);
}

}  // namespace

int main(int argc, char** argv) {
  out_stdout.fd = STDOUT_FILENO;
  out_stderr.fd = STDERR_FILENO;
  const char* self = resolve_executable(argc > 0 ? argv[0] : 0);
  set_program(argc > 0 ? argv[0] : 0);
  // A reader that goes away (setup | head) must not end the installation:
  // the write fails with EPIPE instead, and the output is dropped. A file
  // beyond the file size limit fails its write (EFBIG) instead of ending
  // the process.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);

  CommandLine line;
  if (const int refused = parse_command_line(argc, argv, &line)) return refused;
  if (line.help) {
    print_help();
    return 0;
  }
  if (line.version) {
    print_version();
    return 0;
  }
  if (line.target != 0) {
    if (const int failed = enter_target(line.target, line.mode == INSTALL_RUN)) return failed;
  }

  const InstallOptions options = {self, line.mode, line.mode == INSTALL_LIST ? print_listing : 0};
  InstallReport report;
  if (line.mode == INSTALL_RUN) posix_console_start();
  const int16_t status = installer_main(&options, &report);
  if (line.mode == INSTALL_RUN) posix_console_finish();
  flush(&out_stdout);
  if (line.mode == INSTALL_RUN && report.drawn) warn_time_zone();
  print_outcome(status, &report, line.mode);
  if (status == INSTALL_INTERRUPTED) return posix_console_end_by_signal();
  return status & 0xFF;
}
