// The Windows installer's program entry: the command line, the installation
// directory, and the messages around the installer's main routine. It takes
// the Linux installer's command line and says what it says, with the
// Windows spelling of paths and "/?" for help:
//
//   setup                   install into the current directory (the display,
//                           then one summary line on standard error)
//   setup --target DIR      the same in DIR, created with its parents first
//   setup --list            what a run would do, one line per entry; writes nothing
//   setup --check           decode every file; writes nothing; 0 when all are sound
//   setup /? | -h | --help  usage on standard output
//   setup --version         the product's lines and the kit's version
//
// The exit statuses are installer/installer.h's, the same as on Linux and
// MS-DOS; Ctrl-C or Ctrl-Break ends a run with 4, as on MS-DOS
// (console_windows.cpp). Started from Explorer (the program alone in a
// console of its own), it asks for a key before the window closes.
//
// The command line is the process's one string (GetCommandLineW), split
// into words by the rules that Windows programs have in common: blanks
// separate words; double quotes group blanks into a word and are dropped;
// 2n backslashes before a quote stand for n backslashes, 2n + 1 for n and a
// literal quote; other backslashes are themselves. The first word (the
// program) is taken up to the closing quote or the first blank, without
// backslash rules, as the system's own parser does.
//
// Output goes to the console as UTF-16 (WriteConsoleW), so every character
// of a path shows; into a file or a pipe as UTF-8 with CR LF line ends.
// Text from outside (a word of the command line, the directory's name)
// shows control characters as '?'.
//
// There is no C runtime: win_start is the program's entry point, and it ends
// the process with ExitProcess.

#include "installer/installer.h"
#include "kit_version.h"
#include "platform/windows/win32.h"

namespace {

// ---------------------------------------------------------------------------
// Output: a small buffer per stream
// ---------------------------------------------------------------------------

struct Out {
  HANDLE handle;
  bool console;  // a console: WriteConsoleW; otherwise UTF-8 bytes
  uint16_t length;
  WCHAR text[1024];
};

Out out_stdout;
Out out_stderr;

void open_out(Out* out, DWORD which) {
  DWORD mode;
  out->handle = GetStdHandle(which);
  out->console =
      out->handle != 0 && out->handle != INVALID_HANDLE_VALUE && GetConsoleMode(out->handle, &mode);
  out->length = 0;
}

// Hands the buffer to the stream. A failure (a pipe whose reader has gone)
// drops the text: messages are the program's report, not its work, and
// never change its exit status.
void flush(Out* out) {
  if (out->length == 0) return;
  if (out->handle != 0 && out->handle != INVALID_HANDLE_VALUE) {
    DWORD written;
    if (out->console) {
      WriteConsoleW(out->handle, out->text, out->length, &written, 0);
    } else {
      static char bytes[sizeof out->text / sizeof out->text[0] * 3];
      const int n =
          WideCharToMultiByte(CP_UTF8, 0, out->text, out->length, bytes, sizeof bytes, 0, 0);
      const char* at = bytes;
      DWORD left = n > 0 ? (DWORD)n : 0;
      while (left > 0 && WriteFile(out->handle, at, left, &written, 0) && written > 0) {
        at += written;
        left -= written;
      }
    }
  }
  out->length = 0;
}

void put_char(Out* out, WCHAR c) {
  if (c == '\n') {
    // Never a CR and its LF in two buffers: a line end stays whole.
    if (out->length + 2u > sizeof out->text / sizeof out->text[0]) flush(out);
    out->text[out->length++] = '\r';
  } else if (out->length == sizeof out->text / sizeof out->text[0]) {
    flush(out);
  }
  out->text[out->length++] = c;
}

void put(Out* out, const char* text) {
  while (*text != '\0') put_char(out, (WCHAR)(uint8_t)*text++);
}

// Text from outside the program: control characters show as '?'.
void put_plain(Out* out, const WCHAR* text) {
  for (; *text != 0; ++text)
    put_char(out, *text < 0x20 || (*text >= 0x7F && *text < 0xA0) ? '?' : *text);
}

// A payload path (printable ASCII, as the core hands it over).
void put_payload_path(Out* out, const char* path) {
  for (; *path != '\0'; ++path) {
    const uint8_t c = (uint8_t)*path;
    put_char(out, c < 0x20 || c >= 0x7F ? '?' : c);
  }
}

// A product line (code page 437, at most `max` bytes).
void put_cp437(Out* out, const char* text, uint16_t max) {
  uint16_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  WCHAR wide[INSTALL_NOTICE_MAX];
  win_cp437_to_wide(text, n, wide);
  for (uint16_t i = 0; i < n; ++i) put_char(out, wide[i]);
}

// An unsigned number, right-aligned in `width` columns (0: as wide as it is),
// padded with `pad`.
void put_number(Out* out, uint32_t value, uint8_t width = 0, char pad = ' ') {
  char digits[10];
  uint8_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value > 0);
  for (uint8_t i = count; i < width; ++i) put_char(out, pad);
  while (count > 0) put_char(out, digits[--count]);
}

void put_spaces(Out* out, uint8_t count) {
  while (count-- > 0) put_char(out, ' ');
}

uint32_t length_of(const char* text) {
  uint32_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

constexpr uint16_t ARGS_MAX = 64;
// The command line's words, each NUL-terminated. A command line has at most
// 32,767 characters, and no word takes more room than the characters it
// was made from plus its NUL, which takes the place of the blank, quote or
// end that closed it.
WCHAR words[32768 + 1];
WCHAR* argv[ARGS_MAX];
uint16_t argc = 0;

// Splits GetCommandLineW into argv (see the top). False when it has more
// than ARGS_MAX words.
bool split_command_line() {
  const WCHAR* p = GetCommandLineW();
  WCHAR* out = words;
  // The program: quoted, or up to the first blank.
  argv[argc++] = out;
  const WCHAR end = *p == '"' ? '"' : ' ';
  if (*p == '"') ++p;
  while (*p != 0 && *p != end && *p != '\t') *out++ = *p++;
  if (*p == '"') ++p;
  *out++ = 0;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0) return true;
    if (argc == ARGS_MAX) return false;
    argv[argc++] = out;
    bool quoted = false;
    while (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) {
      uint32_t backslashes = 0;
      while (*p == '\\') ++p, ++backslashes;
      if (*p == '"') {
        // Before a quote, backslashes are halved, and an odd one makes the
        // quote literal.
        for (; backslashes > 1; backslashes -= 2) *out++ = '\\';
        if (backslashes == 1) {
          *out++ = *p++;
        } else if (quoted && p[1] == '"') {
          *out++ = '"';  // "" inside quotes: a quote, and the quotes go on
          p += 2;
        } else {
          quoted = !quoted;
          ++p;
        }
        continue;
      }
      for (; backslashes > 0; --backslashes) *out++ = '\\';
      if (*p != 0 && (quoted || (*p != ' ' && *p != '\t'))) *out++ = *p++;
    }
    *out++ = 0;
  }
}

bool is(const WCHAR* word, const char* text) {
  while (*text != '\0' && *word == (WCHAR)(uint8_t)*text) ++word, ++text;
  return *text == '\0' && *word == 0;
}

bool starts_with(const WCHAR* word, const char* text) {
  while (*text != '\0' && *word == (WCHAR)(uint8_t)*text) ++word, ++text;
  return *text == '\0';
}

struct CommandLine {
  WCHAR* target;  // --target DIR, or 0
  InstallMode mode;
  bool help;
  bool version;
};

// The program's name as the user typed it, for messages: the first word
// after its last slash, backslash or colon, without ".exe".
WCHAR program[64];

void set_program(const WCHAR* argv0) {
  const WCHAR* name = argv0;
  for (const WCHAR* p = argv0; *p != 0; ++p)
    if ((*p == '\\' || *p == '/' || *p == ':') && p[1] != 0) name = p + 1;
  uint32_t n = win_wide_length(name);
  if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'e' && (name[n - 2] | 0x20) == 'x' &&
      (name[n - 1] | 0x20) == 'e')
    n -= 4;
  if (n == 0 || n >= sizeof program / sizeof program[0]) name = L"setup", n = 5;
  for (uint32_t i = 0; i < n; ++i) program[i] = name[i];
}

// "<program>: " on standard error.
Out* error_line() {
  put_plain(&out_stderr, program);
  put(&out_stderr, ": ");
  return &out_stderr;
}

int16_t usage_error(const char* before, const WCHAR* word, const char* after) {
  Out* err = error_line();
  put(err, before);
  if (word != 0) put_plain(err, word);
  put(err, after);
  put(err, "; try '");
  put_plain(err, program);
  put(err, " /?'\n");
  flush(err);
  return INSTALL_USAGE;
}

// Fills *line from argv; returns 0, or INSTALL_USAGE after its message.
int16_t parse_command_line(CommandLine* line) {
  *line = CommandLine{0, INSTALL_RUN, false, false};
  bool list = false, check = false;
  for (uint16_t i = 1; i < argc; ++i) {
    const WCHAR* arg = argv[i];
    if (is(arg, "--help") || is(arg, "-h") || is(arg, "/?")) {
      line->help = true;
    } else if (is(arg, "--version")) {
      line->version = true;
    } else if (is(arg, "--list")) {
      list = true;
    } else if (is(arg, "--check")) {
      check = true;
    } else if (is(arg, "--target") || starts_with(arg, "--target=")) {
      // "--target DIR" or "--target=DIR". A separate word that looks like an
      // option ("--target --list") is a forgotten directory, not a name to
      // create.
      const bool joined = arg[8] == '=';
      WCHAR* value = joined ? argv[i] + 9 : (i + 1 < argc ? argv[++i] : 0);
      if (value == 0 || value[0] == 0 || (!joined && value[0] == '-'))
        return usage_error("option '--target' needs a directory", 0, "");
      if (line->target != 0) return usage_error("option '--target' given twice", 0, "");
      line->target = value;
    } else if ((arg[0] == '-' || arg[0] == '/') && arg[1] != 0) {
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
      "  /?, --help    show this help\n"
      "  --version     show the product and the version of its installer\n"
      "\n"
      "A directory that holds CONFIG.DAT gets an update: the product's own files\n"
      "are replaced, the user's files and settings are left alone. Every file is\n"
      "written under a temporary name and takes its place only when complete.\n"
      "\n"
      "Exit status: 0 installed (or listed, or checked sound); 1 some files were\n"
      "not written; 2 the command line was refused; 3 the installer is damaged or\n"
      "incomplete; 4 interrupted; 5 the directory cannot be created or entered.\n");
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
// The installation directory
// ---------------------------------------------------------------------------

// A few words for a system error, as strerror gives them on Linux.
const char* error_text(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
      return "No such file or directory";
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return "Permission denied";
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
    case ERROR_DIRECTORY:
      return "Not a directory";
    case ERROR_INVALID_NAME:
      return "Invalid name";
    default:
      return "Input/output error";
  }
}

// Creates DIR and its missing parents (as mkdir -p does), then enters it. 0,
// or INSTALL_NO_TARGET after its message. Every prefix that ends before a
// separator is created in turn; those that exist (or are a drive or a
// share) fail harmlessly, and whether DIR itself is there is decided by
// entering it.
int16_t enter_target(WCHAR* dir, bool create) {
  DWORD error = ERROR_SUCCESS;
  for (WCHAR* p = dir; create; ++p) {
    const WCHAR c = *p;
    if (c != 0 && c != '\\' && c != '/') continue;
    *p = 0;
    error = CreateDirectoryW(dir, 0) ? ERROR_SUCCESS : GetLastError();
    *p = c;
    if (c == 0) break;
  }
  if (error == ERROR_ALREADY_EXISTS) error = ERROR_SUCCESS;
  if (SetCurrentDirectoryW(dir)) return 0;
  Out* err = error_line();
  put(err, error != ERROR_SUCCESS ? "cannot create " : "cannot enter ");
  put_plain(err, dir);
  put(err, ": ");
  put(err, error_text(error != ERROR_SUCCESS ? error : GetLastError()));
  put_char(err, '\n');
  flush(err);
  return INSTALL_NO_TARGET;
}

// ---------------------------------------------------------------------------
// --list
// ---------------------------------------------------------------------------

// "1995-06-30 12:00:00" from MS-DOS packed words.
void put_date_time(Out* out, uint16_t date, uint16_t time) {
  const uint16_t fields[6] = {(uint16_t)(1980u + (date >> 9)), (uint16_t)((date >> 5) & 0x0F),
                              (uint16_t)(date & 0x1F),         (uint16_t)(time >> 11),
                              (uint16_t)((time >> 5) & 0x3F),  (uint16_t)((time & 0x1F) * 2u)};
  for (uint8_t i = 0; i < 6; ++i) {
    if (i > 0) put_char(out, "--- ::"[i]);
    put_number(out, fields[i], 2, '0');
  }
}

// One line per entry, as on Linux with backslashes:
//   -- keep section --
//   create                                  DATA\ (a backslash)
//   write       4800  1995-06-30 12:00:00  DATA\SAMPLES\LETTER.TXT
void print_listing(const InstallListing* entry) {
  Out* out = &out_stdout;
  if (entry->what == LISTED_KEEP_SECTION || entry->what == LISTED_REPLACE_SECTION) {
    put(out,
        entry->what == LISTED_KEEP_SECTION ? "-- keep section --\n" : "-- replace section --\n");
    return;
  }
  const bool dir = entry->what == LISTED_DIRECTORY;
  static const char ACTIONS[4][8] = {"write", "keep", "skip", "refuse"};  // by ListedAction
  const char* action = entry->action > LISTED_UNSAFE          ? "?"
                       : dir && entry->action == LISTED_WRITE ? "create"
                                                              : ACTIONS[entry->action];
  put(out, action);
  put_spaces(out, (uint8_t)(7 - length_of(action)));
  if (dir) {
    put_spaces(out, 10 + 2 + 19 + 2);
  } else {
    put_number(out, entry->size, 10);
    put_spaces(out, 2);
    put_date_time(out, entry->date, entry->time);
    put_spaces(out, 2);
  }
  const char* path = entry->path;
  // A file in the installation directory itself: "README.TXT", not ".\README.TXT".
  if (!dir && path[0] == '.' && path[1] == '\\') path += 2;
  put_payload_path(out, path);
  if (dir && !(path[0] == '.' && path[1] == '\0')) put_char(out, '\\');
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
//   setup: DATA\README.TXT: not written: disk full       (a run)
//   setup: DATA\README.TXT: damaged in the installer     (--check)
void print_failures(const InstallReport* report, InstallMode mode) {
  const char* what = mode == INSTALL_CHECK ? ": " : ": not written: ";
  for (uint8_t i = 0; i < report->failures_kept && i < INSTALL_FAILURES_KEPT; ++i) {
    const InstallFailure* failure = &report->failures[i];
    Out* err = error_line();
    char path[INSTALL_PATH_MAX + 1];
    for (uint8_t k = 0; k < INSTALL_PATH_MAX; ++k) path[k] = failure->path[k];
    path[INSTALL_PATH_MAX] = '\0';
    put_payload_path(err, path[0] == '.' && path[1] == '\\' ? path + 2 : path);
    put(err, what);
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

// "fresh installation in C:\PROD: 11 files written, 0 kept, 0 passed over"
void print_summary(const InstallReport* report) {
  Out* err = error_line();
  put(err, report->update_install ? "update installation in " : "fresh installation in ");
  static WCHAR cwd[32768];
  const DWORD n = GetCurrentDirectoryW(sizeof cwd / sizeof cwd[0], cwd);
  put_plain(err, n > 0 && n < sizeof cwd / sizeof cwd[0] ? cwd : L".");
  put(err, ": ");
  put_number(err, report->files_written);
  put(err, report->files_written == 1 ? " file written, " : " files written, ");
  put_number(err, report->files_kept);
  put(err, " kept, ");
  put_number(err, report->files_passed_over);
  put(err, " passed over");
  if (report->files_failed > 0) {
    put(err, ", ");
    put_number(err, report->files_failed);
    put(err, " not written");
  }
  put_char(err, '\n');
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
        print_failures(report, mode);
        print_summary(report);
      } else if (mode == INSTALL_CHECK) {
        print_failures(report, mode);
        print_checked(report);
      }
      break;
  }
  flush(&out_stdout);
  flush(&out_stderr);
}

int16_t run() {
  open_out(&out_stdout, STD_OUTPUT_HANDLE);
  open_out(&out_stderr, STD_ERROR_HANDLE);
  windows_console_init();
  const bool split = split_command_line();
  set_program(argv[0]);
  if (!split) return usage_error("too many arguments", 0, "");

  CommandLine line;
  if (const int16_t refused = parse_command_line(&line)) return refused;
  if (line.help) {
    print_help();
    return 0;
  }
  if (line.version) {
    print_version();
    return 0;
  }
  if (line.target != 0) {
    if (const int16_t failed = enter_target(line.target, line.mode == INSTALL_RUN)) return failed;
  }

  const InstallOptions options = {0, line.mode, line.mode == INSTALL_LIST ? print_listing : 0,
                                  INSTALL_WRITE_BATCH_MAX};
  InstallReport report;
  if (line.mode == INSTALL_RUN) windows_console_start();
  const int16_t status = installer_main(&options, &report);
  if (line.mode == INSTALL_RUN) windows_console_finish();
  flush(&out_stdout);
  print_outcome(status, &report, line.mode);
  return status;
}

}  // namespace

// The entry point (the linker's -e), with no arguments and a stack aligned
// to 4 bytes, which is all the build assumes (-mpreferred-stack-boundary=2).
extern "C" __attribute__((noreturn)) void win_start() {
  const int16_t status = run();
  windows_console_wait_if_alone(status);
  ExitProcess((UINT)(status & 0xFF));
}
