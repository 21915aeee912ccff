// RUNNER: runs a DOS program under the int 21h spy (spy.S) and records what
// it left behind.
//
//   RUNNER [/NOPATH] [/NOENV] [/BREAK:n] [/AGAIN:m] [/DOS33] [/DOS32]
//          PREFIX PROGRAM [ARGS...]
//
//   /NOPATH   the program finds no path behind its environment strings
//   /NOENV    the program has no environment at all (PSP:2Ch = 0)
//   /BREAK:n  Ctrl-C is found pending at the program's n-th write (1-9999)
//   /AGAIN:m  and once more at its m-th int 21h call after that (1-9999)
//   /DOS33    int 21h answers as MS-DOS 3.3's does (version 3.30; functions
//             above 68h, such as extended open 6Ch, "succeed" doing nothing)
//   /DOS32    the same for MS-DOS 3.2 (version 3.20; functions above 62h,
//             commit file 68h among them)
//
// Writes PREFIX.SCR (screen, cursor and exit code, dos_dump.h) and
// PREFIX.LOG (the program's file calls). RUNNER itself writes nothing to the
// screen and ends with status 0; the host reads how things went from the
// files, and their absence means RUNNER never got that far.

#include "platform/dos/dos.h"
#include "platform/dos/exec.h"
#include "platform/platform.h"
#include "tests/dos/dos_dump.h"
#include "tests/dos/helper_lib.h"

extern "C" {
extern uint32_t spy_old21;
extern uint16_t spy_log_segment;
extern uint16_t spy_log_bytes;
extern uint16_t spy_break_at_write;
extern uint16_t spy_break_again;
extern uint16_t spy_dos_version;
extern uint8_t spy_log_full;
extern uint8_t spy_env_mode;
extern uint8_t spy_dos_last;
void spy_handler();
}

namespace {

char tail[128];  // length byte, text, CR
uint8_t blank_fcb[37];
char scr_path[96];
char log_path[96];

bool parse_decimal(const char* text, uint16_t* value) {
  uint16_t v = 0;
  if (*text == 0) return false;
  for (; *text != 0; ++text) {
    if (*text < '0' || *text > '9' || v > 6000) return false;
    v = (uint16_t)(v * 10 + (*text - '0'));
  }
  *value = v;
  return true;
}

bool starts_with(const char* text, const char* prefix) {
  for (; *prefix != 0; ++prefix, ++text)
    if (*text != *prefix) return false;
  return true;
}

void set_int21(uint32_t vector) {
  asm volatile("cli" ::: "memory");
  dos_poke16(0, 0x21 * 4, (uint16_t)vector);
  dos_poke16(0, 0x21 * 4 + 2, (uint16_t)(vector >> 16));
  asm volatile("sti" ::: "memory");
}

void write_log() {
  PlatFile f = plat_create(log_path);
  if (f == PLAT_NO_FILE) return;
  static uint8_t chunk[1024];
  for (uint16_t at = 0; at < spy_log_bytes;) {
    uint16_t n = (uint16_t)(spy_log_bytes - at) < sizeof chunk ? (uint16_t)(spy_log_bytes - at)
                                                               : (uint16_t)sizeof chunk;
    for (uint16_t i = 0; i < n; ++i) chunk[i] = dos_peek8(spy_log_segment, (uint16_t)(at + i));
    plat_write(f, chunk, n);
    at = (uint16_t)(at + n);
  }
  plat_close(f);
}

}  // namespace

extern "C" int16_t dos_main() {
  const char* words[8];
  const uint16_t count = helper_args(words, 8);
  uint16_t w = 0;
  for (; w < count && words[w][0] == '/'; ++w) {
    uint16_t n;
    if (starts_with(words[w], "/NOPATH"))
      spy_env_mode = 1;
    else if (starts_with(words[w], "/NOENV"))
      spy_env_mode = 2;
    else if (starts_with(words[w], "/BREAK:") && parse_decimal(words[w] + 7, &n) && n != 0)
      spy_break_at_write = n;
    else if (starts_with(words[w], "/AGAIN:") && parse_decimal(words[w] + 7, &n) && n != 0)
      spy_break_again = n;
    else if (starts_with(words[w], "/DOS33"))
      spy_dos_version = 0x1E03, spy_dos_last = 0x68;
    else if (starts_with(words[w], "/DOS32"))
      spy_dos_version = 0x1403, spy_dos_last = 0x62;
    else
      return RUN_BAD_ARGS;
  }
  if (count - w < 2 || !helper_path(scr_path, words[w], ".SCR") ||
      !helper_path(log_path, words[w], ".LOG"))
    return RUN_BAD_ARGS;
  const char* program = words[w + 1];

  // The child's command tail: the remaining words, each after a blank.
  uint16_t n = 0;
  for (uint16_t i = (uint16_t)(w + 2); i < count; ++i) {
    if (n < 125) tail[1 + n++] = ' ';
    for (const char* p = words[i]; *p != 0 && n < 125; ++p) tail[1 + n++] = *p;
  }
  tail[0] = (char)n;
  tail[1 + n] = '\r';

  // The log lives in a 64 KiB block of its own: RUNNER's MZ header asked for
  // just its segment, so the rest of memory is free.
  DosRegs r = {0x4800, 0x1000, 0, 0, 0, 0};
  if (dos_int21(&r)) {
    helper_dump_screen(scr_path, 0, 0, RUN_EXEC_FAILED, (uint8_t)r.ax, 0);
    return 0;
  }
  spy_log_segment = r.ax;

  const uint16_t segment = dos_data_segment();
  DosExecBlock block = {0,       dos_offset(tail),      segment, dos_offset(blank_fcb),
                        segment, dos_offset(blank_fcb), segment};
  spy_old21 = (uint32_t)dos_peek16(0, 0x21 * 4 + 2) << 16 | dos_peek16(0, 0x21 * 4);
  set_int21((uint32_t)segment << 16 | dos_offset((const void*)&spy_handler));
  const uint16_t exec_error = dos_exec(program, &block);
  set_int21(spy_old21);

  if (exec_error != 0) {
    helper_dump_screen(scr_path, 0, 0, RUN_EXEC_FAILED, (uint8_t)exec_error, 0);
    return 0;
  }
  r = {0x4D00, 0, 0, 0, 0, 0};
  dos_int21(&r);
  write_log();
  helper_dump_screen(scr_path, (uint8_t)r.ax, (uint8_t)(r.ax >> 8), RUN_RAN, 0, spy_log_full);
  return 0;
}
