// The installation screen, the progress bar and the cursor, against the
// in-memory 80x25 screen.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/product_text.h"
#include "installer/internal.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/fake_machine_test.h"
#include "tests/support/payload_builder.h"
#include "tests/support/run_installer.h"

namespace kit::test {
namespace {

// The core's own parts, which these tests drive directly.
using namespace installer;

std::string glyphs(uint8_t g, size_t n) {
  return std::string(n, char(g));
}
std::string pad(const std::string& s) {
  return s + std::string(80 - s.size(), ' ');
}

// A full-width row: a left glyph, the inside, a right glyph.
std::string box_row(char left, const std::string& inside, char right) {
  std::string row(1, left);
  row += inside;
  row += right;
  return row;
}

// The finished fixed display, row by row, in code page 437 bytes.
std::vector<std::string> expected_display(int bar_cells) {
  std::vector<std::string> rows(25, std::string(80, ' '));
  rows[0] = pad(std::string(13, ' ') + product_text.title);
  rows[1] = pad(std::string(8, ' ') + product_text.notice);
  rows[2] = glyphs(0xC4, 80);
  rows[8] = pad(std::string(29, ' ') + "SOFTWARE INSTALLATION");
  rows[11] = box_row('\xDA', glyphs(0xC4, 78), '\xBF');
  rows[12] = box_row(
      '\xB3', std::string(" 0%").append(34, ' ').append("50%").append(33, ' ') + "100% ", '\xB3');
  rows[13] = box_row('\xB3', std::string(1, ' ').append(glyphs(0xB1, 76)).append(1, ' '), '\xB3');
  rows[13].replace(2, size_t(bar_cells), glyphs(0xDB, size_t(bar_cells)));
  rows[14] = box_row('\xB3', std::string(78, ' '), '\xB3');
  rows[15] = box_row('\xC0', glyphs(0xC4, 78), '\xD9');
  rows[23] = glyphs(0xC4, 80);
  return rows;
}

struct ScreenTest : FakeMachineTest {
  void expect_screen(const std::vector<std::string>& rows, uint8_t attribute) {
    for (int r = 1; r <= 25; ++r) {
      SCOPED_TRACE(testing::Message() << "row " << r);
      EXPECT_EQ(p.row_text(r), rows[size_t(r - 1)]);
      for (int c = 0; c < 80; ++c)
        ASSERT_EQ(p.cells[r - 1][c].attribute, attribute) << "column " << c + 1;
    }
  }
  // Opens a file of `length` bytes as the payload and moves to `position`.
  void open_payload(int32_t length) {
    p.files["INSTALL.EXE"].data.assign(size_t(length), 0);
    payload_fd = plat_open_read("INSTALL.EXE");
    ASSERT_NE(payload_fd, PLAT_NO_FILE);
  }
  void bar_at(int32_t position) {
    ASSERT_GE(plat_seek(payload_fd, position, PLAT_SEEK_START), 0);
    show_progress();
  }
  int bar_cells_on_screen() {
    int n = 0;
    while (n < 78 && p.cells[13][2 + n].glyph == 0xDB) ++n;
    return n;
  }
};

TEST_F(ScreenTest, FixedDisplayCellByCell) {
  p.start_attribute = 0x9E;   // blink bit set: the display uses 0x1E
  p.cells[5][5].glyph = 'X';  // cleared along with the rest
  draw_install_screen();
  expect_screen(expected_display(0), 0x1E);
}

// Where each drawing step leaves the cursor: each step's first write starts
// there, so a wrong position would shift everything after it.
TEST_F(ScreenTest, CursorAfterEachDrawingStep) {
  draw_install_screen();
  std::vector<std::pair<int, int>> before;  // the cursor as each positioning finds it
  std::pair<int, int> cursor{0, 0};
  for (const auto& e : p.events) {
    if (e.what == "goto") before.push_back(cursor);
    cursor = {e.column, e.row};
  }
  // Before the four positionings: after the notice and the first rule
  // (1, 4); after the lower rule (1, 25), nothing scrolled; after the
  // heading (51, 9); after the box (1, 17).
  EXPECT_EQ(before, (std::vector<std::pair<int, int>>{{1, 4}, {1, 25}, {51, 9}, {1, 17}}));
  EXPECT_EQ(cursor, (std::pair<int, int>{79, 14})) << "after the track";
  EXPECT_EQ(p.row_text(1).substr(13, 4), "Demo") << "the title stays on row 1";
  // The title and notice lines end in CR LF.
  int crlf = 0;
  for (const auto& e : p.events) {
    if (e.what == "console_write" && e.path == "\r\n") {
      ++crlf;
      EXPECT_EQ(e.column, 1);
      EXPECT_EQ(e.row, crlf + 1);
    }
  }
  EXPECT_EQ(crlf, 2);
}

TEST_F(ScreenTest, BarCellsTable) {
  struct Case {
    int32_t position, length;
    uint16_t cells;
  } cases[] = {
      {20936, 755279, 2},
      {755275, 755279, 76},
      {755279, 755279, 77},
      {9808, 755279, 0},
      {9809, 755279, 1},
      {0, 0, 0},
      {5, 0, 0},
      {800000, 755279, 77},
      {-1, 755279, 0},
      {100, -1, 0},
      {27889398, 27889398, 77},
      {27889397, 27889398, 76},  // the largest where 77 * position fits in 32 bits
      {INT32_MAX - 1, INT32_MAX, 76},
      {INT32_MAX / 2, INT32_MAX, 38},
      {1000000000, 2000000001, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.position << " of " << c.length);
    EXPECT_EQ(bar_cells(c.position, c.length), c.cells);
    if (c.position >= 0 && c.length > 0 && c.position <= c.length) {
      EXPECT_EQ(bar_cells(c.position, c.length), uint16_t(77 * int64_t(c.position) / c.length));
    }
  }
}

TEST_F(ScreenTest, BarDrawsFromColumn3AndLeavesLongerBarsStanding) {
  draw_install_screen();
  open_payload(755279);
  bar_at(9000);  // below length / 77: nothing written
  EXPECT_EQ(bar_cells_on_screen(), 0);
  EXPECT_EQ(p.cells[13][2].glyph, 0xB1);
  EXPECT_EQ(p.cursor_column, 3);
  EXPECT_EQ(p.cursor_row, 14);
  bar_at(20936);
  EXPECT_EQ(bar_cells_on_screen(), 2);
  EXPECT_EQ(p.cells[13][4].glyph, 0xB1);
  bar_at(755275);
  EXPECT_EQ(bar_cells_on_screen(), 76);
  EXPECT_EQ(p.cells[13][78].glyph, ' ') << "column 79 stays blank until the very end";
  bar_at(20936);  // fewer cells than before: the longer bar stays
  EXPECT_EQ(bar_cells_on_screen(), 76);
  bar_at(755279);
  EXPECT_EQ(bar_cells_on_screen(), 77);
  EXPECT_EQ(p.cells[13][79].glyph, 0xB3) << "the box side is never overwritten";
  bar_at(900000);  // beyond the end: held at 77
  EXPECT_EQ(bar_cells_on_screen(), 77);
  EXPECT_EQ(p.cells[13][79].glyph, 0xB3);
  plat_close(payload_fd);
}

TEST_F(ScreenTest, EmptyFileDrawsNoBar) {
  draw_install_screen();
  open_payload(0);
  bar_at(0);
  EXPECT_EQ(bar_cells_on_screen(), 0);
  plat_close(payload_fd);
}

TEST_F(ScreenTest, CursorHidingRules) {
  struct Case {
    const char* name;
    uint16_t start, end;  // the shape at start
    int hides;            // hide_cursor calls before show_cursor
    uint16_t hidden_start, hidden_end;
    uint16_t final_start, final_end;
  } cases[] = {
      {"visible at start", 0x0B, 0x0C, 1, 0x30, 0x00, 0x0B, 0x0C},
      {"hidden at start (bit 5)", 0x20, 0x07, 1, 0x20, 0x07, 6, 7},
      {"hidden at start (bit 4)", 0x10, 0x07, 1, 0x10, 0x07, 6, 7},
      {"hidden twice", 0x06, 0x07, 2, 0x30, 0x00, 0x06, 0x07},
      {"not hidden: show changes nothing", 0x0D, 0x0E, 0, 0x0D, 0x0E, 0x0D, 0x0E},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    p.cursor_start = c.start;
    p.cursor_end = c.end;
    for (int i = 0; i < c.hides; ++i) hide_cursor();
    EXPECT_EQ(p.cursor_start, c.hidden_start);
    EXPECT_EQ(p.cursor_end, c.hidden_end);
    p.events.clear();
    show_cursor();
    EXPECT_EQ(p.cursor_start, c.final_start);
    EXPECT_EQ(p.cursor_end, c.final_end);
    if (c.hides == 0) {
      EXPECT_EQ(p.events.size(), 1u) << "only the read";
    }
  }
}

// A whole run: the bar ends full to column 78, the cursor visible at column 1
// of row 24 with the shape it had before.
TEST_F(ScreenTest, WholeRunEndsWithFullTrackAndVisibleCursor) {
  p.cursor_start = 0x0E;
  p.cursor_end = 0x0F;
  p.start_attribute = 0x17;
  PayloadBuilder b(20000);
  b.dir(".").file("A.TXT", std::string(30000, 'a')).file("B.TXT", "b");
  p.files["INSTALL.EXE"].data = b.build();
  EXPECT_EQ(run_installer(), INSTALL_OK);
  expect_screen(expected_display(76), 0x17);
  EXPECT_EQ(p.cursor_column, 1);
  EXPECT_EQ(p.cursor_row, 24);
  EXPECT_EQ(p.cursor_start, 0x0E);
  EXPECT_EQ(p.cursor_end, 0x0F);
  // The cursor was hidden before the screen was cleared and shown after the
  // last drawing.
  size_t hide = 0, clear = 0, last_write = 0, show = 0;
  for (size_t i = 0; i < p.events.size(); ++i) {
    const auto& e = p.events[i];
    if (e.what == "cursor_write" && e.a == 0x30 && !hide) hide = i + 1;
    if (e.what == "clear") clear = i + 1;
    if (e.what == "console_write") last_write = i + 1;
    if (e.what == "cursor_write" && e.a == 0x0E) show = i + 1;
  }
  EXPECT_LT(hide, clear);
  EXPECT_LT(last_write, show);
}

}  // namespace
}  // namespace kit::test
