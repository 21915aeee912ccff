// The installer's text console as a grid of cells and a cursor.
//
// platform.h promises the installer an 80x25 screen with the PC console's
// rules: CR to column 1, LF one row down in the same column, a wrap to
// column 1 of the next row right after a glyph in column 80, and a scroll
// of the whole screen by one row whenever the cursor would move below row
// 25. A platform that has no such screen of its own keeps this grid and
// shows it in its own way: the terminal renderer (platform/posix/terminal.h)
// turns it into escape sequences, the fake platform (platform/fake) lets
// tests read it back cell by cell. One implementation of the rules, so that
// what the tests see is what a terminal shows.
//
// A cell is a code page 437 glyph and a PC text attribute. Every cell that a
// clear, a write or a scroll touches takes the grid's current attribute; a
// platform that shows no attributes simply never looks at them.
//
// Plain data and functions, C headers only, no heap: the static host
// installer links this without a C++ runtime.

#ifndef PLATFORM_CONSOLE_GRID_H
#define PLATFORM_CONSOLE_GRID_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

inline constexpr uint8_t GRID_BLANK = 0x20;
inline constexpr uint16_t GRID_CELLS = (uint16_t)CONSOLE_COLUMNS * CONSOLE_ROWS;

struct ConsoleCell {
  uint8_t glyph;      // code page 437
  uint8_t attribute;  // PC text attribute: background in bits 4-7, foreground in 0-3
};

struct ConsoleGrid {
  ConsoleCell cells[CONSOLE_ROWS][CONSOLE_COLUMNS];  // [row - 1][column - 1]
  uint8_t column;                                    // the cursor, 1 to 80
  uint8_t row;                                       // 1 to 25
  uint8_t attribute;  // what clear, write and scroll give the cells they touch
};

// What one byte did to the grid (grid_put's result, a set of bits).
enum : uint8_t {
  GRID_STORED = 1,    // a glyph went into the cell the cursor stood on
  GRID_SCROLLED = 2,  // every row moved up one; row 25 came in blank
};

// Every cell a blank in `attribute`, the cursor at (1, 1).
void grid_init(ConsoleGrid* grid, uint8_t attribute);

// Every cell a blank in the grid's attribute; the cursor goes to (1, 1).
void grid_clear(ConsoleGrid* grid);

// Moves the cursor. A position outside 1..80 x 1..25 is ignored: false.
bool grid_goto(ConsoleGrid* grid, uint8_t column, uint8_t row);

// One byte at the cursor: CR, LF, or a glyph stored with the cursor one
// column on (and the wrap, and the scroll, that this may cause).
uint8_t grid_put(ConsoleGrid* grid, uint8_t byte);

// grid_put for each byte; returns the number of scrolls.
uint16_t grid_write(ConsoleGrid* grid, const char* text, uint16_t length);

// The cell at a 1-based position, which must be on the grid.
inline ConsoleCell* grid_cell(ConsoleGrid* grid, uint8_t column, uint8_t row) {
  return &grid->cells[row - 1][column - 1];
}
inline const ConsoleCell* grid_cell(const ConsoleGrid* grid, uint8_t column, uint8_t row) {
  return &grid->cells[row - 1][column - 1];
}

// Cells numbered row by row from 0 at (1, 1) to GRID_CELLS - 1 at (80, 25).
inline uint16_t grid_index(uint8_t column, uint8_t row) {
  return (uint16_t)((row - 1) * CONSOLE_COLUMNS + (column - 1));
}

#endif  // PLATFORM_CONSOLE_GRID_H
