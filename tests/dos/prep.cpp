// PREP: sets up the screen that the next program finds.
//
//   PREP FILL CURSOR COLUMN ROW START END      (all hexadecimal)
//
// Fills every cell with the glyph B0h (light shade) in attribute FILL, gives
// the cell at (COLUMN, ROW) (1-based) attribute CURSOR, moves the cursor
// there and sets the cursor shape START, END (int 10h 01h). A program that
// clears the screen must leave none of the shade glyphs behind, and one that
// takes the attribute under the cursor must use CURSOR, not FILL.

#include "platform/dos/dos.h"
#include "tests/dos/helper_lib.h"

extern "C" int16_t dos_main() {
  const char* words[6];
  uint16_t v[6];
  if (helper_args(words, 6) != 6) return 1;
  for (uint16_t i = 0; i < 6; ++i)
    if (!helper_parse_hex(words[i], &v[i])) return 1;
  const uint16_t column = v[2], row = v[3];
  if (v[0] > 0xFF || v[1] > 0xFF || column < 1 || column > 80 || row < 1 || row > 25) return 1;
  const uint16_t video = dos_peek8(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
  for (uint16_t i = 0; i < 80 * 25; ++i)
    dos_poke16(video, (uint16_t)(i * 2), (uint16_t)(v[0] << 8 | 0xB0));
  dos_poke8(video, (uint16_t)(((row - 1) * 80 + column - 1) * 2 + 1), (uint8_t)v[1]);
  DosRegs r = {0x0200, 0, 0, (uint16_t)((row - 1) << 8 | (column - 1)), 0, 0};
  dos_int10(&r);
  r = {0x0100, 0, (uint16_t)((v[4] & 0xFF) << 8 | (v[5] & 0xFF)), 0, 0, 0};
  dos_int10(&r);
  return 0;
}
