// The installation screen and its progress bar, in code page 437 on the
// 80x25 text screen:
//
//   row  1   13 spaces, the title, CR LF
//   row  2   8 spaces, the notice, CR LF
//   row  3   ─ x 80
//   row  9   "SOFTWARE INSTALLATION" in columns 30-50
//   row 12   ┌ ─ x 78 ┐
//   row 13   │ 0% (col 3) ... 50% (col 39) ... 100% (cols 75-78) │
//   row 14   │ ▒ x 76 in columns 3-78 │       <- the bar grows over this track
//   row 15   │ blank │
//   row 16   └ ─ x 78 ┘
//   row 24   ─ x 80
//
// The bar shows how far the installer has read through its own executable
// file, program image and records included: q = 77 * position / length
// cells of █ from column 3. The track has 76 cells; the 77th (column 79) is
// reached only at the file's very end, which the walk never redraws at (it
// stops at the trailer), so a finished run shows exactly the full track.

#include "format/product_text.h"
#include "installer/internal.h"

namespace installer {

namespace {

constexpr uint8_t GLYPH_RULE = 0xC4;          // ─
constexpr uint8_t GLYPH_TOP_LEFT = 0xDA;      // ┌
constexpr uint8_t GLYPH_TOP_RIGHT = 0xBF;     // ┐
constexpr uint8_t GLYPH_SIDE = 0xB3;          // │
constexpr uint8_t GLYPH_BOTTOM_LEFT = 0xC0;   // └
constexpr uint8_t GLYPH_BOTTOM_RIGHT = 0xD9;  // ┘
constexpr uint8_t GLYPH_TRACK = 0xB1;         // ▒
constexpr uint8_t GLYPH_BAR = 0xDB;           // █

constexpr uint16_t BAR_CELLS_MAX = PLAT_PROGRESS_CELLS;
constexpr uint8_t BAR_COLUMN = 3;
constexpr uint8_t BAR_ROW = 14;

constexpr char HEADING[] = "SOFTWARE INSTALLATION";
constexpr char SCALE[] =
    "\xB3 0%                                  50%                                 100% \xB3";
static_assert(sizeof SCALE - 1 == CONSOLE_COLUMNS, "the scale line fills its row");

void write_text(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0') ++n;
  plat_console_write(text, n);
}

void write_run(uint8_t glyph, uint16_t count) {
  char cells[CONSOLE_COLUMNS];
  for (uint16_t i = 0; i < CONSOLE_COLUMNS; ++i) cells[i] = (char)glyph;
  while (count > 0) {
    uint16_t n = count < CONSOLE_COLUMNS ? count : CONSOLE_COLUMNS;
    plat_console_write(cells, n);
    count = (uint16_t)(count - n);
  }
}

// One full-width row: a left glyph, 78 fill glyphs, a right glyph. The wrap
// after column 80 carries the cursor to column 1 of the next row.
void write_box_row(uint8_t left, uint8_t fill, uint8_t right) {
  char row[CONSOLE_COLUMNS];
  row[0] = (char)left;
  for (uint16_t i = 1; i < CONSOLE_COLUMNS - 1; ++i) row[i] = (char)fill;
  row[CONSOLE_COLUMNS - 1] = (char)right;
  plat_console_write(row, CONSOLE_COLUMNS);
}

// An indented product line and CR LF. A text without a NUL within its slot
// (a damaged stub) is cut at the slot's size.
void write_product_line(uint16_t indent, const char* text, uint16_t max) {
  write_run(' ', indent);
  uint16_t n = 0;
  while (n < max && text[n] != '\0') ++n;
  plat_console_write(text, n);
  plat_console_write("\r\n", 2);
}

}  // namespace

void draw_install_screen() {
  plat_console_clear();  // cursor (1, 1)
  write_product_line(PRODUCT_TITLE_INDENT, product_text.title, PRODUCT_TITLE_MAX);
  write_product_line(PRODUCT_NOTICE_INDENT, product_text.notice, PRODUCT_NOTICE_MAX);
  write_run(GLYPH_RULE, CONSOLE_COLUMNS);  // row 3; the wrap leaves the cursor at (1, 4)
  plat_console_goto(1, 24);
  write_run(GLYPH_RULE, CONSOLE_COLUMNS);  // row 24; the cursor wraps to (1, 25), no scroll
  plat_console_goto(30, 9);
  write_text(HEADING);
  plat_console_goto(1, 12);
  write_box_row(GLYPH_TOP_LEFT, GLYPH_RULE, GLYPH_TOP_RIGHT);
  write_text(SCALE);
  write_box_row(GLYPH_SIDE, ' ', GLYPH_SIDE);
  write_box_row(GLYPH_SIDE, ' ', GLYPH_SIDE);
  write_box_row(GLYPH_BOTTOM_LEFT, GLYPH_RULE, GLYPH_BOTTOM_RIGHT);  // cursor ends at (1, 17)
  plat_console_goto(BAR_COLUMN, BAR_ROW);
  write_run(GLYPH_TRACK, 76);  // over the box side of row 14; columns 2 and 79 stay blank
}

// floor(77 * position / length), kept within 0 to 77 for any position and
// length (a damaged payload can put the position past the end; a failed
// query gives -1). The quotient is found bit by bit with 64-bit products,
// so it is exact for every file size and needs no 64-bit division, which a
// 16-bit target does not have; below 27,889,398 bytes it equals the plain
// 32-bit (77 * position) / length.
uint16_t bar_cells(int32_t position, int32_t length) {
  if (position <= 0 || length <= 0) return 0;
  if (position >= length) return BAR_CELLS_MAX;
  uint64_t scaled = (uint64_t)BAR_CELLS_MAX * (uint32_t)position;
  uint16_t q = 0;
  for (uint16_t step = 64; step != 0; step >>= 1)
    if ((uint64_t)(q + step) * (uint32_t)length <= scaled) q = (uint16_t)(q + step);
  return q;
}

// Draws q bar cells from column 3 of row 14 and nothing else: cells to the
// right keep what they showed (the track, or a longer bar of an earlier call).
void show_progress() {
  uint16_t q = bar_cells(plat_tell(payload_fd), plat_length(payload_fd));
  plat_console_goto(BAR_COLUMN, BAR_ROW);
  write_run(GLYPH_BAR, q);
  plat_progress((uint8_t)q);
}

}  // namespace installer

static_assert(INSTALL_TITLE_MAX == PRODUCT_TITLE_MAX && INSTALL_NOTICE_MAX == PRODUCT_NOTICE_MAX,
              "installer.h states the product lines' sizes");

// A text of the block ends at its slot's last byte, whatever was written
// into the block: each is handed out as a copy of at most that many bytes.
// (The block itself is only read, so that a program may keep it with its
// code, where nothing can be written.)
namespace {

const char* terminated(char* copy, const char* text, uint8_t max) {
  uint8_t n = 0;
  for (; n < max && text[n] != '\0'; ++n) copy[n] = text[n];
  copy[n] = '\0';
  return copy;
}

char title_copy[PRODUCT_TITLE_MAX + 1];
char notice_copy[PRODUCT_NOTICE_MAX + 1];

}  // namespace

const char* installer_title() {
  return terminated(title_copy, product_text.title, PRODUCT_TITLE_MAX);
}

const char* installer_notice() {
  return terminated(notice_copy, product_text.notice, PRODUCT_NOTICE_MAX);
}
