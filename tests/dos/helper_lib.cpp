/*
 * Splits a DOS command line into words, turns words into numbers or file paths, and saves the text
 * screen with its cursor and run facts to a file. DUMP, for one, splits the tail, builds a path
 * from the single word and hands that path to the dump. The words and the dump image live in
 * static buffers, so a second call overwrites what the first left there.
 */
#include "tests/dos/helper_lib.h"

#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "tests/dos/dos_dump.h"

uint16_t helper_strlen(const char* text) {
  uint16_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// The returned pointers lead into the static tail. Words beyond max_words are dropped without a
// sign.
uint16_t helper_args(const char* words[], uint16_t max_words) {
  // A copy of the tail with a NUL after every word.
  static char tail[128];
  const uint8_t length = dos_peek8(dos_psp_segment, 0x80);
  for (uint16_t i = 0; i < length && i < 127; ++i)
    tail[i] = (char)dos_peek8(dos_psp_segment, (uint16_t)(0x81 + i));
  tail[length < 127 ? length : 127] = 0;
  uint16_t count = 0;
  char* p = tail;
  while (*p != 0 && count < max_words) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == 0 || *p == '\r') break;
    words[count++] = p;
    while (*p != 0 && *p != ' ' && *p != '\t' && *p != '\r') ++p;
    if (*p != 0) *p++ = 0;
  }
  return count;
}

bool helper_parse_hex(const char* text, uint16_t* value) {
  uint16_t v = 0;
  uint16_t digits = 0;
  for (; *text != 0; ++text, ++digits) {
    char c = *text;
    uint16_t d;
    if (c >= '0' && c <= '9')
      d = (uint16_t)(c - '0');
    else if (c >= 'A' && c <= 'F')
      d = (uint16_t)(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f')
      d = (uint16_t)(c - 'a' + 10);
    else
      return false;
    // A fifth digit is refused even after leading zeros ("00012"), so the shift below never loses
    // bits: "9E" gives 9, then 9 * 16 + 14 = 158.
    if (digits == 4) return false;
    v = (uint16_t)(v << 4 | d);
  }
  if (digits == 0) return false;
  *value = v;
  return true;
}

bool helper_path(char* out, const char* prefix, const char* extension) {
  uint16_t n = 0;
  for (const char* p = prefix; *p != 0; ++p) {
    // At most 90 characters of prefix, plus ".SCR" and the NUL, take 95 of the 96 bytes. The
    // extension's own length is not checked.
    if (n >= 90) return false;
    out[n++] = *p;
  }
  for (const char* p = extension; *p != 0; ++p) out[n++] = *p;
  out[n] = 0;
  return true;
}

namespace {

uint8_t read_crtc(uint8_t index) {
  // The CRT controller's port pair follows the BIOS's own choice: 3B4h for
  // the monochrome mode, 3D4h otherwise.
  const uint16_t port = dos_peek16(0x40, 0x63);
  uint8_t value;
  asm volatile("outb %%al, %%dx\n\tincw %%dx\n\tinb %%dx, %%al"
               : "=a"(value)
               : "a"(index), "d"((uint32_t)port)
               : "memory");
  return value;
}

}  // namespace

void helper_dump_screen(const char* path, uint8_t exit_code, uint8_t exit_type, uint8_t run_status,
                        uint8_t run_error, uint8_t log_full) {
  static uint8_t dump[DUMP_FILE_BYTES];
  const uint16_t video = dos_peek8(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
  for (uint16_t i = 0; i < DUMP_SCREEN_BYTES; ++i) dump[i] = dos_peek8(video, i);
  uint8_t* info = dump + DUMP_SCREEN_BYTES;
  // Fields not set below stay zero.
  for (uint16_t i = 0; i < DUMP_INFO_BYTES; ++i) info[i] = 0;
  // AH=03h asks the BIOS for page 0's cursor: shape in CX, row and column in DX.
  DosRegs r = {0x0300, 0, 0, 0, 0, 0};
  dos_int10(&r);
  info[DUMP_EXIT_CODE] = exit_code;
  info[DUMP_EXIT_TYPE] = exit_type;
  info[DUMP_CURSOR_START] = (uint8_t)(r.cx >> 8);
  info[DUMP_CURSOR_END] = (uint8_t)r.cx;
  info[DUMP_CURSOR_ROW] = (uint8_t)(r.dx >> 8);
  info[DUMP_CURSOR_COLUMN] = (uint8_t)r.dx;
  info[DUMP_VIDEO_MODE] = dos_peek8(0x40, 0x49);
  info[DUMP_COLUMNS] = dos_peek8(0x40, 0x4A);
  info[DUMP_ROWS_LESS_1] = dos_peek8(0x40, 0x84);
  // Read from the chip itself, as the BIOS's shape in CX can differ from it.
  info[DUMP_CRTC_START] = read_crtc(0x0A);
  info[DUMP_CRTC_END] = read_crtc(0x0B);
  info[DUMP_RUN_STATUS] = run_status;
  info[DUMP_RUN_ERROR] = run_error;
  info[DUMP_LOG_FULL] = log_full;
  info[DUMP_MAGIC] = 'D';
  info[DUMP_MAGIC + 1] = 'U';
  info[DUMP_MAGIC + 2] = 'M';
  info[DUMP_MAGIC + 3] = 'P';
  PlatFile f = plat_create(path);
  if (f == PLAT_NO_FILE) return;
  plat_write(f, dump, DUMP_FILE_BYTES);
  plat_close(f);
}
