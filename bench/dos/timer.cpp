// TIMER: runs a DOS program and measures how long it took in emulated time.
//
//   TIMER RESULT PROGRAM [ARGUMENTS]
//
// Reads the BIOS tick count (the dword at 0040:006C, 18.2065 ticks a
// second, counted by the timer interrupt), EXECs PROGRAM with the rest of
// the command line (ARGUMENTS) as its command tail, reads the count again
// and writes one line to RESULT:
//
//   ticks T exit E
//
// T is the number of ticks the run took (a count that passed midnight is
// put right), E the program's exit status. When PROGRAM could not be
// started the line is "exec-error N" with the DOS error. In DOSBox at
// cycles=fixed N the ticks measure emulated cycles (N thousand a second),
// independent of the host's load; bench/dos.sh turns them into cycles per
// byte. TIMER ends with status 0 when it wrote RESULT, 1 otherwise.

#include "platform/dos/dos.h"
#include "platform/dos/exec.h"
#include "platform/platform.h"

namespace {

// The BIOS counts ticks from midnight and starts again from 0 after this
// many (24 hours at 1193180 / 65536 ticks a second).
constexpr uint32_t TICKS_PER_DAY = 0x1800B0;

char tail[128];  // length byte, text, CR
uint8_t blank_fcb[37];
char result_path[80];
char program[80];

// Both halves in one read with interrupts off, so that the timer interrupt
// cannot carry into the high word between them.
uint32_t bios_ticks() {
  uint32_t ticks;
  asm volatile("cli\n\tmov %1, %%fs\n\tmovl %%fs:0x6C, %0\n\tsti"
               : "=r"(ticks)
               : "r"((uint16_t)0x40)
               : "memory");
  return ticks;
}

// Copies the word that starts at tail offset *at (blanks before it are
// skipped) into out; false when there is none or it is too long.
bool next_word(uint16_t length, uint16_t* at, char* out, uint16_t out_bytes) {
  uint16_t i = *at, n = 0;
  while (i < length && dos_peek8(dos_psp_segment, (uint16_t)(0x81 + i)) == ' ') ++i;
  for (; i < length; ++i) {
    char c = (char)dos_peek8(dos_psp_segment, (uint16_t)(0x81 + i));
    if (c == ' ' || c == '\r') break;
    if (n + 1 == out_bytes) return false;
    out[n++] = c;
  }
  out[n] = 0;
  *at = i;
  return n != 0;
}

char* put_text(char* at, const char* text) {
  while (*text) *at++ = *text++;
  return at;
}

char* put_number(char* at, uint32_t n) {
  char digits[11];
  uint16_t i = 0;
  do digits[i++] = (char)('0' + n % 10), n /= 10;
  while (n != 0);
  while (i != 0) *at++ = digits[--i];
  return at;
}

}  // namespace

extern "C" int16_t dos_main() {
  // The command tail: a length byte at PSP:80h, then the text.
  const uint8_t length = dos_peek8(dos_psp_segment, 0x80);
  uint16_t at = 0;
  if (length > 126 || !next_word(length, &at, result_path, sizeof result_path) ||
      !next_word(length, &at, program, sizeof program))
    return 1;
  // The program's tail: what follows its name, leading blank included.
  uint16_t n = 0;
  for (; at < length; ++at) tail[1 + n++] = (char)dos_peek8(dos_psp_segment, (uint16_t)(0x81 + at));
  tail[0] = (char)n;
  tail[1 + n] = '\r';

  const uint16_t segment = dos_data_segment();
  DosExecBlock block = {0,       dos_offset(tail),      segment, dos_offset(blank_fcb),
                        segment, dos_offset(blank_fcb), segment};
  const uint32_t start = bios_ticks();
  const uint16_t exec_error = dos_exec(program, &block);
  const uint32_t end = bios_ticks();

  static char line[64];
  char* out = line;
  if (exec_error != 0) {
    out = put_number(put_text(out, "exec-error "), exec_error);
  } else {
    DosRegs r = {0x4D00, 0, 0, 0, 0, 0};
    dos_int21(&r);
    const uint32_t ticks = end >= start ? end - start : end + TICKS_PER_DAY - start;
    out = put_number(put_text(out, "ticks "), ticks);
    out = put_number(put_text(out, " exit "), (uint8_t)r.ax);
  }
  out = put_text(out, "\r\n");
  PlatFile f = plat_create(result_path);
  if (f == PLAT_NO_FILE) return 1;
  const bool written = plat_write(f, line, (uint16_t)(out - line)) == out - line;
  return plat_close(f) == 0 && written ? 0 : 1;
}
