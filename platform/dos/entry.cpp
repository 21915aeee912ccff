// The installer's MS-DOS program entry.
//
// DOS hands a program no argument vector; the path that other platforms find
// in argv[0] sits behind the environment strings, and plat_open_executable
// reads it from there. The command tail (PSP:80h) is read only to answer
// "/?": without arguments the run is the installer's whole job, and any
// argument at all is refused before anything is written. crt0 turns the
// result into the exit status (its low 8 bits, so -1 is seen as 255); the
// statuses are those of installer/installer.h.
//
// What the user is told: the display, and when something went wrong one line
// under it (row 25); an installer that is damaged, or a disk too small for
// the run, is told on standard output before anything is drawn.
//
// Ctrl-C and Ctrl-Break only raise a flag (crt0.S), for plat_interrupted:
// the core stops the run at its next read, takes back what it staged and
// returns INSTALL_INTERRUPTED (a switch that has begun is finished first,
// and then the run reports what it did).

#include "installer/installer.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace {

uint16_t length_of(const char* text) {
  uint16_t n = 0;
  while (text[n]) ++n;
  return n;
}

// Standard output (handle 1), so that a redirection catches it.
void print(const char* text) {
  DosRegs r = {0x4000, 1, length_of(text), dos_offset(text), 0, 0};
  dos_int21(&r);
}

char* put(char* at, const char* text, const char* end) {
  while (*text && at < end) *at++ = *text++;
  return at;
}

// n in decimal; with `group`, thousands separated by commas ("4,210").
char* put_number(char* at, uint32_t n, const char* end, bool group = false) {
  char digits[14];
  uint8_t i = sizeof digits, count = 0;
  digits[--i] = 0;
  do {
    if (group && count != 0 && count % 3 == 0) digits[--i] = ',';
    digits[--i] = (char)('0' + n % 10), n /= 10, ++count;
  } while (n != 0);
  return put(at, digits + i, end);
}

// The command tail: a length byte at PSP:80h, then the text. 0: nothing
// but blanks; 1: "/?" alone; 2: anything else.
uint8_t arguments() {
  const uint16_t TAIL = 0x80;
  uint8_t length = dos_peek8(dos_psp_segment, TAIL);
  char word[3] = {0, 0, 0};
  uint8_t words = 0, letters = 0;
  bool blank = true;
  for (uint8_t i = 0; i < length && i < 127; ++i) {
    char c = (char)dos_peek8(dos_psp_segment, (uint16_t)(TAIL + 1 + i));
    if (c == ' ' || c == '\t') {
      blank = true;
      continue;
    }
    if (blank) ++words;
    blank = false;
    if (letters < 2) word[letters] = c;
    ++letters;
  }
  if (words == 0) return 0;
  return words == 1 && letters == 2 && word[0] == '/' && word[1] == '?' ? 1 : 2;
}

void print_usage() {
  print("Installs ");
  print(installer_title()[0] ? installer_title() : "the product");
  print(
      " into the current directory\r\n"
      "(an update when CONFIG.DAT is there). It takes no arguments.\r\n"
      "Exit status: 0 installed, 1 some files not written, 2 bad arguments,\r\n"
      "3 installer damaged or incomplete (nothing written), 4 interrupted,\r\n"
      "6 too little free disk space (nothing written), 8 needs an 80386.\r\n");
}

// "3 files not written; DATA\LETTER.TXT: disk full" (or "DATA is a file,
// not a directory") on row 25, under the display, cut to 79 columns so that
// it does not scroll the screen. When the
// run had begun to move its files into place, it says that the next run
// finishes that.
void report_failures(const InstallReport& report) {
  char line[CONSOLE_COLUMNS];
  const char* end = line + CONSOLE_COLUMNS - 1;
  const InstallFailure& first = report.failures[0];
  char* at = line;
  if (report.switch_pending) at = put(at, "Run again to finish; ", end);
  at = put_number(at, report.files_failed, end);
  at = put(at, report.files_failed == 1 ? " file not written; " : " files not written; ", end);
  at = put(at, first.path, end);
  // "DATA is a file, not a directory", "SUB\EMMXXXX0.TXT is a device".
  at = put(at,
           first.problem == PROBLEM_DIR_IS_FILE || first.problem == PROBLEM_DEVICE ? " is " : ": ",
           end);
  at = put(at, install_problem_text(first.problem, first.error), end);
  plat_console_goto(1, CONSOLE_ROWS);
  plat_console_write(line, (uint16_t)(at - line));
}

}  // namespace

extern "C" int16_t dos_main() {
  switch (arguments()) {
    case 0:
      break;
    case 1:
      print_usage();
      return INSTALL_OK;
    default:
      print_usage();
      return INSTALL_USAGE;
  }
  InstallReport report;
  int16_t status = installer_run(0, &report);
  if (status == INSTALL_DAMAGED) {
    print("The installer is damaged or incomplete: nothing was installed.\r\n");
  } else if (status == INSTALL_NO_SPACE) {
    // "Not enough disk space: needs 4,210 KB, 1,024 KB free: nothing was written."
    char line[96];
    const char* end = line + sizeof line - 1;
    char* at = put(line, "Not enough disk space: needs ", end);
    at = put(put_number(at, report.space_needed_kb, end, true), " KB, ", end);
    at = put(put_number(at, report.space_free_kb, end, true), " KB free: nothing was written.\r\n",
             end);
    *at = 0;
    print(line);
  } else if (status == INSTALL_FAILURES) {
    report_failures(report);
  }
  return status;
}

// A second Ctrl-C or Ctrl-Break, while the run is still on its way to a
// stop, or a disk error that DOS lets the program only abort (crt0 calls
// this, then the program ends at once): the cursor goes where a finished
// run leaves it, at column 1 of row 24 under the display, and is made
// visible again with the shape it had before the run. The screen is
// otherwise left as it is. What the run had staged is removed by the next
// run; a switch that had begun is completed by it.
extern "C" void dos_on_break() {
  installer_interrupted();
}
