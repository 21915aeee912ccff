// The Windows installer's program entry: the command line, the installation
// directory, and the streams for the entry's words. The words themselves
// (the options, the help, the --list lines, the messages) are the Linux
// installer's, from installer/entry_text.cpp, with DOS manners: paths with
// backslashes, and "/?" for help.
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
// MS-DOS; a run stopped by Ctrl-C or Ctrl-Break is taken back and ends with
// 4, as on MS-DOS (console_windows.cpp). Started from Explorer (the program
// alone in a console of its own), it asks for a key before the window
// closes.
//
// The command line is the process's one string (GetCommandLineW), in
// UTF-8, split into words by the rules that Windows programs have in
// common: blanks separate words; double quotes group blanks into a word and
// are dropped; 2n backslashes before a quote stand for n backslashes, 2n + 1
// for n and a literal quote; other backslashes are themselves. The first
// word (the program) is taken up to the closing quote or the first blank,
// without backslash rules, as the system's own parser does. A command line
// that is no valid UTF-16 (a lone surrogate, which no name typed or
// pasted holds) is refused rather than changed.
//
// The words go to a console as UTF-16 (WriteConsoleW), so every character
// of a path shows; into a file or a pipe as UTF-8; either way with CR LF
// line ends.
//
// There is no C runtime: win_start is the program's entry point, and it ends
// the process with ExitProcess.

#include <string.h>

#include "installer/installer.h"
#include "kit_version.h"
#include "platform/windows/win32.h"

namespace {

// ---------------------------------------------------------------------------
// The streams
// ---------------------------------------------------------------------------

struct Stream {
  HANDLE handle;
  bool console;  // a console: WriteConsoleW; otherwise UTF-8 bytes
};
Stream streams[2];  // by EntryStream

void open_stream(uint8_t stream, DWORD which) {
  DWORD mode;
  Stream* s = &streams[stream];
  s->handle = GetStdHandle(which);
  s->console = GetConsoleMode(s->handle, &mode);  // false without a handle
}

// The entry's bytes with CR LF line ends, as UTF-16 on a console. A failure
// (a pipe whose reader has gone) drops the text.
void write_stream(uint8_t stream, const char* bytes, uint16_t count) {
  static char lines[2 * 2048];
  static WCHAR wide[sizeof lines];
  const Stream* s = &streams[stream];
  if (s->handle == 0 || s->handle == INVALID_HANDLE_VALUE) return;
  DWORD n = 0, written;
  for (uint16_t i = 0; i < count && n + 2 <= sizeof lines; ++i) {
    if (bytes[i] == '\n') lines[n++] = '\r';
    lines[n++] = bytes[i];
  }
  if (s->console) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, lines, (int)n, wide, sizeof lines);
    if (units > 0) WriteConsoleW(s->handle, wide, (DWORD)units, &written, 0);
    return;
  }
  for (const char* at = lines; n > 0 && WriteFile(s->handle, at, n, &written, 0) && written > 0;) {
    at += written;
    n -= written;
  }
}

// A product line's glyph as UTF-8.
uint8_t glyph(uint8_t cp437, char* out) {
  // 1 to 3 bytes, or 0 on failure: never negative.
  return (uint8_t)WideCharToMultiByte(CP_UTF8, 0, &win_cp437[cp437], 1, out, 4, 0, 0);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

constexpr uint16_t ARGS_MAX = 64;
// The command line in UTF-8 (at most 32,767 UTF-16 units, each at most 3
// bytes), and its words, each NUL-terminated: no word takes more room than
// the bytes it was made from plus its NUL, which takes the place of the
// blank, quote or end that closed it.
char line[32768 * 3];
char words[sizeof line + 1];
char* argv[ARGS_MAX];

bool blank(char c) {
  return c == ' ' || c == '\t';
}

// Splits `line` into argv (see the top): the number of words, or -1 when
// there are more than ARGS_MAX (argv[0] is the program's all the same).
int split_command_line() {
  const char* p = line;
  char* out = words;
  int count = 0;
  // The program: quoted, or up to the first blank.
  argv[count++] = out;
  if (*p == '"') {
    while (*++p != 0 && *p != '"') *out++ = *p;
    if (*p != 0) ++p;
  } else {
    while (*p != 0 && !blank(*p)) *out++ = *p++;
  }
  *out++ = 0;
  for (;;) {
    while (blank(*p)) ++p;
    if (*p == 0) return count;
    if (count == ARGS_MAX) return -1;
    argv[count++] = out;
    bool quoted = false;
    for (;;) {
      // A run of backslashes is copied as it is, and halved when a quote
      // follows it; an odd one makes the quote literal.
      char* const run = out;
      while (*p == '\\') *out++ = *p++;
      if (*p == '"') {
        const uint32_t backslashes = (uint32_t)(out - run);
        out = run + backslashes / 2;
        if (backslashes % 2 == 0) {
          ++p;
          // "" inside quotes: a quote, and the quotes go on.
          if (!quoted || *p != '"') {
            quoted = !quoted;
            continue;
          }
        }
      } else if (*p == 0 || (!quoted && blank(*p))) {
        break;
      }
      *out++ = *p++;
    }
    *out++ = 0;
  }
}

// The program's name as the user typed it, for messages: the first word
// after its last slash, backslash or colon, without ".exe".
char program[64];

void set_program(const char* argv0) {
  const char* name = argv0;
  const char* end = argv0;
  for (; *end != 0; ++end)
    if ((*end == '\\' || *end == '/' || *end == ':') && end[1] != 0) name = end + 1;
  uint32_t n = (uint32_t)(end - name);
  if (n >= 4 && name[n - 4] == '.' && (name[n - 3] | 0x20) == 'e' && (name[n - 2] | 0x20) == 'x' &&
      (name[n - 1] | 0x20) == 'e')
    n -= 4;
  if (n == 0 || n >= sizeof program) name = "setup", n = 5;
  memcpy(program, name, n);
}

// ---------------------------------------------------------------------------
// The installation directory
// ---------------------------------------------------------------------------

WCHAR wide_path[32768];

// Creates DIR (UTF-8) and its missing parents (as mkdir -p does), then
// enters it. 0, or INSTALL_NO_TARGET after its message. Every prefix that
// ends before a separator is created in turn; those that exist (or are a
// drive or a share) fail harmlessly, and whether DIR itself is there is
// decided by entering it.
int16_t enter_target(const char* dir, bool create) {
  WCHAR* const wide = wide_path;
  if (!MultiByteToWideChar(CP_UTF8, 0, dir, -1, wide, sizeof wide_path / sizeof *wide))
    return entry_target_failed(create, dir, PLAT_ERROR_NOT_FOUND);
  DWORD error = ERROR_SUCCESS;
  for (WCHAR* p = wide; create; ++p) {
    const WCHAR c = *p;
    if (c != 0 && c != '\\' && c != '/') continue;
    *p = 0;
    error = CreateDirectoryW(wide, 0) ? ERROR_SUCCESS : GetLastError();
    *p = c;
    if (c == 0) break;
  }
  if (error == ERROR_ALREADY_EXISTS) error = ERROR_SUCCESS;
  if (SetCurrentDirectoryW(wide)) return 0;
  return entry_target_failed(error != ERROR_SUCCESS, dir,
                             windows_file_error(error != ERROR_SUCCESS ? error : GetLastError()));
}

// The current directory in UTF-8, for the summary.
const char* current_directory() {
  const DWORD n = GetCurrentDirectoryW(sizeof wide_path / sizeof *wide_path, wide_path);
  return n > 0 && n < sizeof wide_path / sizeof *wide_path &&
                 WideCharToMultiByte(CP_UTF8, 0, wide_path, -1, line, sizeof line, 0, 0)
             ? line
             : ".";
}

// ---------------------------------------------------------------------------
// The program
// ---------------------------------------------------------------------------

const EntryOutput OUTPUT = {write_stream, glyph, program, KIT_VERSION,
                            ENTRY_DOS_MANNERS | ENTRY_UTF8_TEXT};

int16_t run() {
  open_stream(ENTRY_STDOUT, STD_OUTPUT_HANDLE);
  open_stream(ENTRY_STDERR, STD_ERROR_HANDLE);
  windows_console_init();
  const bool unicode = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, GetCommandLineW(), -1,
                                           line, sizeof line, 0, 0) != 0;
  const int argc = unicode ? split_command_line() : 0;
  set_program(argc != 0 ? argv[0] : "");
  entry_start(&OUTPUT);
  if (!unicode) return entry_usage_error("the command line is not valid Unicode text", 0, "");
  if (argc < 0) return entry_usage_error("too many arguments", 0, "");

  EntryCommand command;
  int16_t done;
  if (!entry_command_line(argc, argv, &command, &done)) return done;
  if (command.target != 0) {
    if (const int16_t failed = enter_target(command.target, command.mode == INSTALL_RUN))
      return failed;
  }

  const InstallOptions options = {0, command.mode,
                                  command.mode == INSTALL_LIST ? entry_list_line : 0};
  InstallReport report;
  if (command.mode == INSTALL_RUN) windows_console_start();
  const int16_t status = installer_main(&options, &report);
  if (command.mode == INSTALL_RUN) windows_console_finish(status);
  entry_flush();
  entry_print_outcome(status, &report, command.mode, current_directory());
  return status;
}

}  // namespace

// The entry point (the linker's -e), with no arguments and a stack aligned
// to 4 bytes, which is all the build assumes (-mpreferred-stack-boundary=2).
extern "C" __attribute__((noreturn)) void win_start() {
  const int16_t status = run();
  windows_unlock_target();
  windows_console_wait_if_alone(status);
  ExitProcess((UINT)(status & 0xFF));
}
