// The installer's MS-DOS program entry.
//
// DOS hands a program no argument vector; the path that other platforms find
// in argv[0] sits behind the environment strings, and plat_executable_path
// reads it from there. crt0 turns the result into the exit status (its low
// 8 bits, so -1 is seen as 255).

#include "decompress/expand.h"
#include "installer/installer.h"
#include "installer/internal.h"
#include "platform/dos/dos.h"

// The 16-bit installer's memory budget (one 64 KiB segment for code, data,
// work area and stack) is built around this figure.
static_assert(sizeof(ExpandWork) == 12574, "the 16-bit work area must stay 12574 bytes");

extern "C" int16_t dos_main() {
  InstallOptions options = {plat_executable_path(0), INSTALL_RUN, 0};
  InstallReport report;
  return installer_main(&options, &report);
}

// Ctrl-C or Ctrl-Break during the run (crt0 calls this, then ends the run
// with status 1): the cursor goes where a finished run leaves it, at column
// 1 of row 24 under the display, and is made visible again with the shape it
// had before the run. The screen is otherwise left as it is.
extern "C" void dos_on_break() {
  plat_console_goto(1, 24);
  show_cursor();
}
