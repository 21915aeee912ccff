// DUMP: writes PREFIX.SCR (dos_dump.h) with the screen as it is now.
//
//   DUMP PREFIX
//
// Run it straight after a program in the same batch (with ECHO OFF, so that
// the shell draws nothing in between). Its exit code field holds what int 21h
// 4Dh returns first thing: in DOSBox, the exit status of the program before;
// on real DOS the shell has read it already. RUNNER is the reliable way.

#include "platform/dos/dos.h"
#include "tests/dos/dos_dump.h"
#include "tests/dos/helper_lib.h"

extern "C" int16_t dos_main() {
  DosRegs r = {0x4D00, 0, 0, 0, 0, 0};
  dos_int21(&r);
  const char* words[2];
  static char path[96];
  if (helper_args(words, 2) != 1 || !helper_path(path, words[0], ".SCR")) return 1;
  helper_dump_screen(path, (uint8_t)r.ax, (uint8_t)(r.ax >> 8), RUN_DUMP_ONLY, 0, 0);
  return 0;
}
