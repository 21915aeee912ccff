// The console grid (platform/console_grid.h): the 80x25 rules that the
// terminal and the fake platform share. Clear, positions, CR, LF, the wrap
// right after column 80 and the scroll below row 25, each with the cursor
// where the next write starts and the attribute of every touched cell.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/console_grid.h"

namespace {

std::string row_text(const ConsoleGrid& grid, uint8_t row) {
  std::string text;
  for (uint8_t column = 1; column <= CONSOLE_COLUMNS; ++column) {
    text += char(grid_cell(&grid, column, row)->glyph);
  }
  return text;
}

std::string pad(std::string text) {
  text.resize(CONSOLE_COLUMNS, ' ');
  return text;
}

uint16_t write(ConsoleGrid& grid, const std::string& text) {
  return grid_write(&grid, text.data(), uint16_t(text.size()));
}

struct Cursor {
  int column, row;
  bool operator==(const Cursor&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Cursor& c) {
  return out << "(" << c.column << ", " << c.row << ")";
}
Cursor cursor(const ConsoleGrid& grid) {
  return {grid.column, grid.row};
}

TEST(ConsoleGrid, ClearBlanksEveryCellInTheAttributeAndHomesTheCursor) {
  ConsoleGrid grid;
  grid_init(&grid, 0x07);
  grid_goto(&grid, 40, 20);
  write(grid, "xyz");
  grid.attribute = 0x1E;
  grid_clear(&grid);
  EXPECT_EQ(cursor(grid), (Cursor{1, 1}));
  for (uint8_t row = 1; row <= CONSOLE_ROWS; ++row) {
    for (uint8_t column = 1; column <= CONSOLE_COLUMNS; ++column) {
      ASSERT_EQ(grid_cell(&grid, column, row)->glyph, ' ') << int(column) << ", " << int(row);
      ASSERT_EQ(grid_cell(&grid, column, row)->attribute, 0x1E) << int(column) << ", " << int(row);
    }
  }
}

// Each write starts where the one before left the cursor.
TEST(ConsoleGrid, CursorAfterEachWrite) {
  struct Case {
    const char* name;
    uint8_t column, row;  // position before the write
    std::string text;
    Cursor after;
    uint16_t scrolls;
  };
  const Case cases[] = {
      {"CR LF", 7, 3, "ab\r\n", {1, 4}, 0},
      {"LF keeps the column", 5, 3, "\n", {5, 4}, 0},
      {"CR alone", 9, 4, "cd\r", {1, 4}, 0},
      {"glyph in column 79", 78, 5, "X", {79, 5}, 0},
      {"the wrap follows the glyph in column 80 at once", 80, 5, "Y", {1, 6}, 0},
      {"a full row", 1, 3, std::string(80, '\xC4'), {1, 4}, 0},
      {"row 24 filled reaches row 25 without a scroll", 1, 24, std::string(80, '\xC4'), {1, 25}, 0},
      {"column 80 of row 25 wraps below the screen", 80, 25, "E", {1, 25}, 1},
      {"LF on row 25 scrolls and keeps the column", 7, 25, "\n\n", {7, 25}, 2},
      {"a long text wraps twice", 1, 1, std::string(170, 'a'), {11, 3}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConsoleGrid grid;
    grid_init(&grid, 0x07);
    ASSERT_TRUE(grid_goto(&grid, c.column, c.row));
    EXPECT_EQ(write(grid, c.text), c.scrolls);
    EXPECT_EQ(cursor(grid), c.after);
  }
}

TEST(ConsoleGrid, GlyphsLandWhereTheCursorStood) {
  ConsoleGrid grid;
  grid_init(&grid, 0x07);
  grid_goto(&grid, 79, 5);
  write(grid, "XYZ");
  grid_goto(&grid, 1, 1);
  write(grid, "ab\r\ncd");
  EXPECT_EQ(row_text(grid, 1), pad("ab"));
  EXPECT_EQ(row_text(grid, 2), pad("cd"));
  EXPECT_EQ(row_text(grid, 5), pad(std::string(78, ' ') + "XY"));
  EXPECT_EQ(row_text(grid, 6), pad("Z"));
  // Bytes other than CR and LF are glyphs, control codes and '%' included.
  grid_goto(&grid, 1, 7);
  write(grid, std::string("\x00\x01\x1b%\xff", 5));
  EXPECT_EQ(row_text(grid, 7), pad(std::string("\x00\x01\x1b%\xff", 5)));
}

// A scroll moves every row up, glyphs and attributes alike; the new last row
// is blank in the current attribute.
TEST(ConsoleGrid, ScrollMovesEveryRowUp) {
  ConsoleGrid grid;
  grid_init(&grid, 0x07);
  write(grid, "title");
  grid_goto(&grid, 1, 24);
  write(grid, std::string(80, '-'));
  grid.attribute = 0x1F;
  grid_goto(&grid, 80, 25);
  EXPECT_EQ(write(grid, "E"), 1u);
  EXPECT_EQ(row_text(grid, 1), pad(""));
  EXPECT_EQ(row_text(grid, 23), std::string(80, '-'));
  EXPECT_EQ(grid_cell(&grid, 1, 23)->attribute, 0x07);
  EXPECT_EQ(row_text(grid, 24), pad(std::string(79, ' ') + "E"));
  EXPECT_EQ(grid_cell(&grid, 80, 24)->attribute, 0x1F);
  EXPECT_EQ(grid_cell(&grid, 1, 24)->attribute, 0x07);
  EXPECT_EQ(row_text(grid, 25), pad(""));
  EXPECT_EQ(grid_cell(&grid, 1, 25)->attribute, 0x1F);
}

TEST(ConsoleGrid, PositionsOutsideTheScreenAreIgnored) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 1},  {81, 1}, {1, 0},
                                               {1, 26}, {0, 0},  {255, 255}};
  for (const auto& [column, row] : cases) {
    SCOPED_TRACE(testing::Message() << "(" << int(column) << ", " << int(row) << ")");
    ConsoleGrid grid;
    grid_init(&grid, 0x07);
    grid_goto(&grid, 10, 11);
    EXPECT_FALSE(grid_goto(&grid, column, row));
    EXPECT_EQ(cursor(grid), (Cursor{10, 11}));
  }
  ConsoleGrid grid;
  grid_init(&grid, 0x07);
  EXPECT_TRUE(grid_goto(&grid, 80, 25));
  EXPECT_EQ(cursor(grid), (Cursor{80, 25}));
}

}  // namespace
