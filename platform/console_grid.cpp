// The console grid's rules; see console_grid.h.

#include "platform/console_grid.h"

namespace {

void blank_row(ConsoleGrid* grid, uint8_t row) {
  for (uint8_t column = 1; column <= CONSOLE_COLUMNS; ++column) {
    ConsoleCell* cell = grid_cell(grid, column, row);
    cell->glyph = GRID_BLANK;
    cell->attribute = grid->attribute;
  }
}

// The cursor one row down; below row 25 everything moves up one row instead,
// the last row comes in blank and the cursor stays on row 25 (in its column).
uint8_t line_feed(ConsoleGrid* grid) {
  if (grid->row < CONSOLE_ROWS) {
    ++grid->row;
    return 0;
  }
  for (uint8_t row = 1; row < CONSOLE_ROWS; ++row) {
    for (uint8_t column = 1; column <= CONSOLE_COLUMNS; ++column) {
      *grid_cell(grid, column, row) = *grid_cell(grid, column, (uint8_t)(row + 1));
    }
  }
  blank_row(grid, CONSOLE_ROWS);
  return GRID_SCROLLED;
}

}  // namespace

void grid_init(ConsoleGrid* grid, uint8_t attribute) {
  grid->attribute = attribute;
  grid_clear(grid);
}

void grid_clear(ConsoleGrid* grid) {
  for (uint8_t row = 1; row <= CONSOLE_ROWS; ++row) blank_row(grid, row);
  grid->column = 1;
  grid->row = 1;
}

bool grid_goto(ConsoleGrid* grid, uint8_t column, uint8_t row) {
  if (column < 1 || column > CONSOLE_COLUMNS || row < 1 || row > CONSOLE_ROWS) return false;
  grid->column = column;
  grid->row = row;
  return true;
}

uint8_t grid_put(ConsoleGrid* grid, uint8_t byte) {
  if (byte == '\r') {
    grid->column = 1;
    return 0;
  }
  if (byte == '\n') return line_feed(grid);
  ConsoleCell* cell = grid_cell(grid, grid->column, grid->row);
  cell->glyph = byte;
  cell->attribute = grid->attribute;
  // The wrap follows the glyph in column 80 at once, so a full row 25
  // scrolls even when nothing is written after it.
  if (++grid->column <= CONSOLE_COLUMNS) return GRID_STORED;
  grid->column = 1;
  return (uint8_t)(GRID_STORED | line_feed(grid));
}

uint16_t grid_write(ConsoleGrid* grid, const char* text, uint16_t length) {
  uint16_t scrolls = 0;
  for (uint16_t i = 0; i < length; ++i) {
    if (grid_put(grid, (uint8_t)text[i]) & GRID_SCROLLED) ++scrolls;
  }
  return scrolls;
}
