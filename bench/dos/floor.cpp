// FLOOR: what the installer's file I/O alone costs.
//
//   FLOOR INPUT OUTPUT
//
// Reads INPUT (an installer) in blocks of 2048 bytes, the size of every
// read the decoder asks for, and writes the same bytes to OUTPUT in blocks
// of 4096, the size of every write but the last, through the same platform
// layer as the installer. Timed by TIMER next to the installers, it is the
// part of their time that no decoder can take away. Exit status 0 when
// everything was copied, 1 otherwise.

#include "platform/dos/dos.h"
#include "platform/platform.h"

namespace {

constexpr uint16_t READ_BYTES = 2048;
constexpr uint16_t WRITE_BYTES = 4096;

uint8_t block[WRITE_BYTES];
char words[128];

// The command tail (PSP:80h) split at blanks into `words`, each NUL-ended;
// *first and *second point at the first two. False unless there are two.
bool two_words(const char** first, const char** second) {
  const uint8_t length = dos_peek8(dos_psp_segment, 0x80);
  uint16_t n = 0, count = 0;
  bool blank = true;
  for (uint16_t i = 0; i < length && i < 126; ++i) {
    char c = (char)dos_peek8(dos_psp_segment, (uint16_t)(0x81 + i));
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!blank) words[n++] = 0;
      blank = true;
      continue;
    }
    if (blank) {
      if (count == 0) *first = words + n;
      if (count == 1) *second = words + n;
      ++count;
    }
    blank = false;
    words[n++] = c;
  }
  words[n] = 0;
  return count == 2;
}

}  // namespace

extern "C" int16_t dos_main() {
  const char* input_path = 0;
  const char* output_path = 0;
  if (!two_words(&input_path, &output_path)) return 1;
  PlatFile in = plat_open_read(input_path);
  if (in == PLAT_NO_FILE) return 1;
  PlatFile out = plat_create(output_path);
  if (out == PLAT_NO_FILE) return 1;
  bool ok = true;
  uint16_t filled = 0;
  for (;;) {
    // Only the last read comes back short, so `filled` stays a multiple of
    // READ_BYTES until then; the limit keeps a short file system honest too.
    const uint16_t room = (uint16_t)(WRITE_BYTES - filled);
    int32_t got = plat_read(in, block + filled, room < READ_BYTES ? room : READ_BYTES);
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    filled = (uint16_t)(filled + got);
    if (filled == WRITE_BYTES) {
      ok = ok && plat_write(out, block, WRITE_BYTES) == WRITE_BYTES;
      filled = 0;
    }
  }
  if (filled != 0) ok = ok && plat_write(out, block, filled) == filled;
  ok = plat_close(out) == 0 && ok;
  plat_close(in);
  return ok ? 0 : 1;
}
