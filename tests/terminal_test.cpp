// The terminal console's model and renderer (platform/posix/terminal.h):
// the code page 437 glyph tables, the shadow 80x25 screen with its wrap and
// scroll, the exact escape sequences, the cursor shape rules and the text
// printed when the output is not a terminal.
//
// Beside exact bytes for the small cases, a tiny terminal emulator below
// replays everything the renderer sends and is compared with the shadow
// screen cell by cell, so that the optimisations (skipped unchanged cells,
// coalesced runs, omitted cursor moves) are checked against what a terminal
// would really show.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/terminal.h"

namespace {

using term::Charset;
using term::CursorShape;
using term::Screen;
using term::Terminal;
using term::TerminalOptions;

// ---------------------------------------------------------------------------
// A minimal terminal emulator: just the sequences the renderer may use
// ---------------------------------------------------------------------------

constexpr char32_t NEVER_DRAWN = U'~';

class VirtualTerminal {
 public:
  VirtualTerminal(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<size_t>(columns * rows), NEVER_DRAWN) {}

  void feed(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte == 0x1B) {
        i = escape(bytes, i);
      } else if (byte == '\r') {
        column_ = 1;
        ++i;
      } else if (byte == '\n') {
        ADD_FAILURE() << "the renderer moves by absolute positions, never by line feeds";
        ++i;
      } else if (byte < 0x20 || byte == 0x7F) {
        ADD_FAILURE() << "control byte " << int(byte) << " sent to the terminal";
        ++i;
      } else {
        i = glyph(bytes, i);
      }
    }
  }

  char32_t at(int column, int row) const {
    return cells_[static_cast<size_t>((row - 1) * columns_ + column - 1)];
  }
  int column() const { return column_; }
  int row() const { return row_; }
  bool cursor_visible() const { return cursor_visible_; }
  bool autowrap() const { return autowrap_; }

 private:
  size_t escape(std::string_view bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "unexpected escape sequence";
      return bytes.size();
    }
    i += 2;
    bool private_mode = false;
    if (i < bytes.size() && bytes[i] == '?') {
      private_mode = true;
      ++i;
    }
    std::vector<int> params{0};
    while (i < bytes.size() && ((bytes[i] >= '0' && bytes[i] <= '9') || bytes[i] == ';')) {
      if (bytes[i] == ';') {
        params.push_back(0);
      } else {
        params.back() = params.back() * 10 + (bytes[i] - '0');
      }
      ++i;
    }
    if (i >= bytes.size()) {
      ADD_FAILURE() << "escape sequence cut off";
      return i;
    }
    const char final = bytes[i++];
    if (private_mode && (final == 'h' || final == 'l') && params.size() == 1) {
      const bool set = final == 'h';
      if (params[0] == 7) {
        autowrap_ = set;
      } else if (params[0] == 25) {
        cursor_visible_ = set;
      } else {
        ADD_FAILURE() << "unexpected private mode " << params[0];
      }
    } else if (!private_mode && final == 'H' && params.size() <= 2) {
      const int row = params[0] == 0 ? 1 : params[0];
      const int column = params.size() < 2 || params[1] == 0 ? 1 : params[1];
      row_ = std::min(row, rows_);
      column_ = std::min(column, columns_);
    } else if (!private_mode && final == 'J' && params.size() == 1 && params[0] == 2) {
      std::fill(cells_.begin(), cells_.end(), U' ');
    } else {
      ADD_FAILURE() << "unexpected sequence ending in " << final;
    }
    return i;
  }

  size_t glyph(std::string_view bytes, size_t i) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    char32_t c = extra == 0   ? lead
                 : extra == 1 ? (lead & 0x1F)
                 : extra == 2 ? (lead & 0x0F)
                              : (lead & 0x07);
    if (i + static_cast<size_t>(extra) >= bytes.size()) {
      ADD_FAILURE() << "UTF-8 character cut off";
      return bytes.size();
    }
    for (int k = 1; k <= extra; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(bytes[i + static_cast<size_t>(k)]) & 0x3F);
    }
    if (autowrap_) {
      ADD_FAILURE() << "a glyph drawn with autowrap on";
    }
    cells_[static_cast<size_t>((row_ - 1) * columns_ + column_ - 1)] = c;
    // Autowrap off: in the last column the cursor stays put.
    if (column_ < columns_) {
      ++column_;
    }
    return i + 1 + static_cast<size_t>(extra);
  }

  int columns_, rows_;
  std::vector<char32_t> cells_;
  int column_ = 1, row_ = 1;
  bool cursor_visible_ = true;
  bool autowrap_ = true;
};

char32_t shown_as(uint8_t byte, Charset charset) {
  return charset == Charset::UTF8 ? term::cp437_unicode(byte)
                                  : static_cast<char32_t>(term::cp437_ascii(byte));
}

// Every cell of the display that the terminal has, as the shadow screen says.
void expect_matches(const VirtualTerminal& vt, const Terminal& terminal,
                    const TerminalOptions& options) {
  const Screen& screen = terminal.screen();
  for (int row = 1; row <= std::min<int>(options.rows, term::SCREEN_ROWS); ++row) {
    for (int column = 1; column <= std::min<int>(options.columns, term::SCREEN_COLUMNS); ++column) {
      const char32_t want = shown_as(
          screen.at(static_cast<uint8_t>(column), static_cast<uint8_t>(row)), options.charset);
      ASSERT_EQ(vt.at(column, row), want) << "cell (" << column << ", " << row << ")";
    }
  }
}

std::string repeat(uint8_t byte, size_t count) {
  return std::string(count, static_cast<char>(byte));
}

// The installation screen's drawing, in the calls the installer makes (a
// render after each, as the console wrapper does). Returns all the output.
std::string draw_install_screen(Terminal& t, VirtualTerminal* vt = nullptr) {
  std::string all;
  auto op = [&](auto&& f) {
    f();
    std::string_view out = t.render();
    all += out;
    if (vt != nullptr) {
      vt->feed(out);
    }
  };
  const std::string box_side = "\xB3" + repeat(' ', 78) + "\xB3";
  op([&] { t.clear(); });
  op([&] { t.write(repeat(' ', 13)); });
  op([&] { t.write("Demo Product 1.0 - a tagline"); });
  op([&] { t.write("\r\n"); });
  op([&] { t.write(repeat(' ', 8)); });
  op([&] { t.write("(C) 1994 Someone"); });
  op([&] { t.write("\r\n"); });
  op([&] { t.write(repeat(0xC4, 80)); });
  op([&] { t.move_to(1, 24); });
  op([&] { t.write(repeat(0xC4, 80)); });
  op([&] { t.move_to(30, 9); });
  op([&] { t.write("SOFTWARE INSTALLATION"); });
  op([&] { t.move_to(1, 12); });
  op([&] { t.write("\xDA" + repeat(0xC4, 78) + "\xBF"); });
  op([&] { t.write("\xB3 0%" + repeat(' ', 34) + "50%" + repeat(' ', 33) + "100% \xB3"); });
  op([&] { t.write(box_side); });
  op([&] { t.write(box_side); });
  op([&] { t.write("\xC0" + repeat(0xC4, 78) + "\xD9"); });
  op([&] { t.move_to(3, 14); });
  op([&] { t.write(repeat(0xB1, 76)); });
  return all;
}

std::string show_progress(Terminal& t, size_t cells, VirtualTerminal* vt = nullptr) {
  std::string all;
  t.move_to(3, 14);
  all += t.render();
  t.write(repeat(0xDB, cells));
  all += t.render();
  if (vt != nullptr) {
    vt->feed(all);
  }
  return all;
}

// ---------------------------------------------------------------------------
// Glyphs
// ---------------------------------------------------------------------------

TEST(TerminalGlyphs, RepresentativeGlyphsInUtf8AndAscii) {
  struct Case {
    uint8_t byte;
    std::string_view utf8;
    char ascii;
  };
  const Case cases[] = {
      {0xC4, "\u2500", '-'},  // ─
      {0xDA, "\u250C", '+'},  // ┌
      {0xBF, "\u2510", '+'},  // ┐
      {0xC0, "\u2514", '+'},  // └
      {0xD9, "\u2518", '+'},  // ┘
      {0xB3, "\u2502", '|'},  // │
      {0xB1, "\u2592", ':'},  // ▒
      {0xDB, "\u2588", '#'},  // █
      {0xB0, "\u2591", '.'},  // ░
      {0xB2, "\u2593", '#'},  // ▓
      {0xCD, "\u2550", '='},  // ═
      {0xBA, "\u2551", '|'},  // ║
      {0x82, "\u00E9", 'e'},  // é
      {0x9A, "\u00DC", 'U'},  // Ü
      {0xE1, "\u00DF", 'B'},  // ß
      {0x01, "\u263A", '@'},  // ☺
      {0x1A, "\u2192", '>'},  // →
      {0x7F, "\u2302", '^'},  // ⌂
      {0x00, " ", ' '},       // an empty cell
      {0xFF, "\u00A0", ' '},  // no-break space
      {'%', "%", '%'},       {'A', "A", 'A'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(c.byte));
    EXPECT_EQ(term::cp437_utf8(c.byte), c.utf8);
    EXPECT_EQ(term::cp437_ascii(c.byte), c.ascii);
    std::string utf8, ascii;
    term::append_glyph(utf8, c.byte, Charset::UTF8);
    term::append_glyph(ascii, c.byte, Charset::ASCII);
    EXPECT_EQ(utf8, c.utf8);
    EXPECT_EQ(ascii, std::string(1, c.ascii));
  }
}

// The whole table: printable ASCII stands for itself, no byte becomes a
// control character in either charset, the UTF-8 bytes encode the table's
// code point, and no two bytes share a character (a typo in the table would
// show as a duplicate) but for 0x00, which shows as a blank like 0x20.
TEST(TerminalGlyphs, TablesAreCompleteAndConsistent) {
  std::vector<int> owner(0x10000, -1);
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << byte);
    const auto b = static_cast<uint8_t>(byte);
    const char32_t c = term::cp437_unicode(b);
    if (byte >= 0x20 && byte <= 0x7E) {
      EXPECT_EQ(c, static_cast<char32_t>(byte));
      EXPECT_EQ(term::cp437_ascii(b), static_cast<char>(byte));
    }
    EXPECT_TRUE(c >= 0x20 && !(c >= 0x7F && c < 0xA0) && c < 0x10000);
    const char a = term::cp437_ascii(b);
    EXPECT_TRUE(a >= 0x20 && a <= 0x7E);

    const std::string_view utf8 = term::cp437_utf8(b);
    ASSERT_FALSE(utf8.empty());
    const auto lead = static_cast<unsigned char>(utf8[0]);
    char32_t decoded = utf8.size() == 1 ? lead : utf8.size() == 2 ? (lead & 0x1F) : (lead & 0x0F);
    EXPECT_EQ(utf8.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : 3u);
    for (size_t k = 1; k < utf8.size(); ++k) {
      EXPECT_EQ(static_cast<unsigned char>(utf8[k]) & 0xC0, 0x80);
      decoded = (decoded << 6) | (static_cast<unsigned char>(utf8[k]) & 0x3F);
    }
    EXPECT_EQ(decoded, c);

    if (byte == 0x00) {
      EXPECT_EQ(c, U' ');
      continue;
    }
    EXPECT_EQ(owner[c], -1) << "also the character of byte 0x" << std::hex << owner[c];
    owner[c] = byte;
  }
}

TEST(TerminalGlyphs, CharsetFromTheLocaleCodeset) {
  const std::pair<std::string_view, Charset> cases[] = {
      {"UTF-8", Charset::UTF8},
      {"utf8", Charset::UTF8},
      {"UTF8", Charset::UTF8},
      {"utf-8", Charset::UTF8},
      {"ANSI_X3.4-1968", Charset::ASCII},  // the "C" locale
      {"ISO-8859-1", Charset::ASCII},
      {"UTF-16", Charset::ASCII},
      {"", Charset::ASCII},
  };
  for (const auto& [codeset, charset] : cases) {
    SCOPED_TRACE(std::string(codeset));
    EXPECT_EQ(term::charset_for_codeset(codeset), charset);
  }
}

// ---------------------------------------------------------------------------
// The shadow screen
// ---------------------------------------------------------------------------

TEST(TerminalScreen, ClearBlanksEveryCellAndHomesTheCursor) {
  Screen s;
  s.move_to(40, 20);
  s.write("xyz");
  s.clear();
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 1);
  EXPECT_EQ(s.text(Charset::UTF8), std::string(25, '\n'));
}

TEST(TerminalScreen, CrLfAndWrapAfterColumn80) {
  Screen s;
  s.write("ab\r\n");
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 2);
  s.move_to(5, 3);
  s.write("\n");  // one row down, same column
  EXPECT_EQ(s.column(), 5);
  EXPECT_EQ(s.row(), 4);
  s.write("cd\r");
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 4);

  s.move_to(1, 3);
  EXPECT_EQ(s.write(repeat(0xC4, 80)), 0u);
  EXPECT_EQ(s.column(), 1);  // the wrap follows the glyph in column 80
  EXPECT_EQ(s.row(), 4);
  s.move_to(79, 5);
  s.write("XYZ");
  EXPECT_EQ(s.at(79, 5), 'X');
  EXPECT_EQ(s.at(80, 5), 'Y');
  EXPECT_EQ(s.at(1, 6), 'Z');
  EXPECT_EQ(s.at(1, 1), 'a');
  EXPECT_EQ(s.at(2, 1), 'b');
}

TEST(TerminalScreen, FillingRow24DoesNotScrollButPassingRow25Does) {
  Screen s;
  s.write("title");
  s.move_to(1, 24);
  EXPECT_EQ(s.write(repeat(0xC4, 80)), 0u);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.row_text(1, Charset::ASCII), "title");

  // A glyph in column 80 of row 25 wraps below the screen: one scroll.
  s.move_to(80, 25);
  EXPECT_EQ(s.write("E"), 1u);
  EXPECT_EQ(s.column(), 1);
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.row_text(1, Charset::ASCII), "");
  EXPECT_EQ(s.row_text(23, Charset::ASCII), std::string(80, '-'));
  EXPECT_EQ(s.row_text(24, Charset::ASCII), std::string(79, ' ') + "E");
  EXPECT_EQ(s.row_text(25, Charset::ASCII), "");

  // A line feed on row 25 scrolls as well, and keeps the column.
  s.move_to(7, 25);
  EXPECT_EQ(s.write("\n\n"), 2u);
  EXPECT_EQ(s.column(), 7);
  EXPECT_EQ(s.row(), 25);
  EXPECT_EQ(s.row_text(21, Charset::ASCII), std::string(80, '-'));
  EXPECT_EQ(s.row_text(22, Charset::ASCII), std::string(79, ' ') + "E");
}

TEST(TerminalScreen, PositionsOutsideTheScreenAreIgnored) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0, 1},  {81, 1}, {1, 0},
                                               {1, 26}, {0, 0},  {255, 255}};
  for (const auto& [column, row] : cases) {
    SCOPED_TRACE(testing::Message() << "(" << int(column) << ", " << int(row) << ")");
    Screen s;
    s.move_to(10, 11);
    s.move_to(column, row);
    EXPECT_EQ(s.column(), 10);
    EXPECT_EQ(s.row(), 11);
  }
  Screen s;
  s.move_to(80, 25);
  EXPECT_EQ(s.column(), 80);
  EXPECT_EQ(s.row(), 25);
}

// ---------------------------------------------------------------------------
// Rendering: exact bytes
// ---------------------------------------------------------------------------

TEST(TerminalRender, ExactSequencesForClearGotoAndWrite) {
  Terminal t(TerminalOptions{});
  t.set_cursor_visible(false);
  EXPECT_EQ(t.render(), "\x1b[?25l");
  t.clear();
  EXPECT_EQ(t.render(), "\x1b[?7l\x1b[2J");  // autowrap off before the first drawing
  t.move_to(30, 9);
  EXPECT_EQ(t.render(), "");  // a hidden cursor is not moved
  t.write("SOFT");
  EXPECT_EQ(t.render(), "\x1b[9;30HSOFT");
  t.write("WARE");
  EXPECT_EQ(t.render(), "WARE");  // the terminal's cursor is already there
  t.move_to(3, 14);
  t.write("\xDB\xDB");
  EXPECT_EQ(t.render(), "\x1b[14;3H\u2588\u2588");
  t.move_to(1, 24);
  t.set_cursor_visible(true);
  EXPECT_EQ(t.render(), "\x1b[24;1H\x1b[?25h");  // placed, then shown
  EXPECT_EQ(t.render(), "");
  EXPECT_EQ(t.finish(), "\x1b[?7h");
}

TEST(TerminalRender, ClearWithAVisibleCursorHomesIt) {
  Terminal t(TerminalOptions{});
  t.clear();
  EXPECT_EQ(t.render(), "\x1b[?7l\x1b[2J\x1b[H");
  t.write("hi");
  EXPECT_EQ(t.render(), "hi");  // the cursor stands where the glyphs go
  t.move_to(1, 1);
  t.write("Hi");
  EXPECT_EQ(t.render(), "\x1b[HH\x1b[1;3H");  // only the changed cell, the cursor back after "Hi"
}

TEST(TerminalRender, AsciiCharset) {
  TerminalOptions options;
  options.charset = Charset::ASCII;
  Terminal t(options);
  t.set_cursor_visible(false);
  t.clear();
  t.move_to(1, 12);
  t.write("\xDA\xC4\xBF\xB3\xB1\xDB\xC0\xD9");
  EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[12;1H+-+|:#++");
}

TEST(TerminalRender, UnchangedCellsAreNotSentAgain) {
  Terminal t(TerminalOptions{});
  t.set_cursor_visible(false);
  draw_install_screen(t);
  // Blanks written over a cleared screen cost nothing.
  t.move_to(1, 5);
  t.write(repeat(' ', 80));
  EXPECT_EQ(t.render(), "");
  // The bar: each redraw sends only the cells it grew by.
  EXPECT_EQ(show_progress(t, 0), "");
  EXPECT_EQ(show_progress(t, 2), "\x1b[14;3H\u2588\u2588");
  EXPECT_EQ(show_progress(t, 2), "");
  EXPECT_EQ(show_progress(t, 3), "\u2588");  // the terminal's cursor stands after the bar
  EXPECT_EQ(show_progress(t, 1), "");        // a shorter bar leaves the longer one standing
  t.move_to(40, 20);
  t.write("x");
  t.render();
  EXPECT_EQ(show_progress(t, 5), "\x1b[14;6H\u2588\u2588");
}

TEST(TerminalRender, ShortGapsAreRedrawnInsteadOfMovingTheCursor) {
  {
    SCOPED_TRACE("gap of a known blank: one space is cheaper than a cursor move");
    Terminal t(TerminalOptions{});
    t.set_cursor_visible(false);
    t.clear();
    t.write("A B");
    EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[HA B");
    t.move_to(1, 1);
    t.write("X");
    t.move_to(3, 1);
    t.write("Y");
    EXPECT_EQ(t.render(), "\x1b[HX Y");
  }
  {
    SCOPED_TRACE("gap of an unknown cell: never overwritten");
    Terminal t(TerminalOptions{});
    t.set_cursor_visible(false);
    t.write("X");
    t.move_to(3, 1);
    t.write("Y");
    EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[HX\x1b[1;3HY");
  }
  {
    SCOPED_TRACE("a long gap: the cursor moves");
    Terminal t(TerminalOptions{});
    t.set_cursor_visible(false);
    t.clear();
    t.write("A" + repeat(' ', 20) + "B");
    EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[HA\x1b[1;22HB");
  }
}

TEST(TerminalRender, CellsBeyondASmallTerminalAreNotDrawn) {
  TerminalOptions options;
  options.columns = 60;
  options.rows = 20;
  Terminal t(options);
  t.set_cursor_visible(false);
  t.clear();
  t.move_to(1, 3);
  t.write(repeat('-', 80));
  EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[3;1H" + repeat('-', 60));
  t.move_to(1, 24);
  t.write(repeat('-', 80));
  EXPECT_EQ(t.render(), "");
}

TEST(TerminalRender, FinishHandsTheTerminalBack) {
  {
    SCOPED_TRACE("cursor still hidden: placed and shown, autowrap on");
    Terminal t(TerminalOptions{});
    t.set_cursor_visible(false);
    t.clear();
    t.move_to(1, 24);
    t.render();
    EXPECT_EQ(t.finish(), "\x1b[24;1H\x1b[?25h\x1b[?7h");
  }
  {
    SCOPED_TRACE("nothing drawn, the cursor hidden: only shown again");
    Terminal t(TerminalOptions{});
    t.set_cursor_visible(false);
    t.render();
    EXPECT_EQ(t.finish(), "\x1b[?25h");
  }
  {
    SCOPED_TRACE("nothing at all: nothing");
    Terminal t(TerminalOptions{});
    EXPECT_EQ(t.render(), "");
    EXPECT_FALSE(t.touched());
    EXPECT_EQ(t.finish(), "");
  }
}

TEST(TerminalRender, InterruptSequence) {
  struct Case {
    uint16_t rows;
    std::string_view expected;
  };
  const Case cases[] = {
      {25, "\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"},
      {30, "\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"},  // the row below the display
      {20, "\x1b[?7h\x1b[?25h\x1b[20;1H\r\n"},  // a small terminal's last row
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows");
    TerminalOptions options;
    options.rows = c.rows;
    EXPECT_EQ(Terminal(options).interrupt_sequence(), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Rendering: replayed on an emulated terminal
// ---------------------------------------------------------------------------

TEST(TerminalReplay, InstallScreenAndProgressOnTerminalsOfSeveralSizes) {
  struct Case {
    uint16_t columns, rows;
    Charset charset;
  };
  const Case cases[] = {{80, 25, Charset::UTF8},
                        {100, 30, Charset::UTF8},
                        {80, 25, Charset::ASCII},
                        {60, 20, Charset::UTF8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows
                                    << (c.charset == Charset::UTF8 ? " UTF-8" : " ASCII"));
    TerminalOptions options;
    options.columns = c.columns;
    options.rows = c.rows;
    options.charset = c.charset;
    Terminal t(options);
    VirtualTerminal vt(c.columns, c.rows);
    t.set_cursor_visible(false);
    vt.feed(t.render());
    EXPECT_FALSE(vt.cursor_visible());
    draw_install_screen(t, &vt);
    expect_matches(vt, t, options);
    size_t bar_bytes = 0;
    for (size_t q = 0; q <= 76; ++q) {
      bar_bytes += show_progress(t, q, &vt).size();
      expect_matches(vt, t, options);
    }
    // 76 cells of the bar, each sent once, and one cursor move per call that
    // grew the bar (at most 8 bytes each).
    const size_t cell_bytes = c.charset == Charset::UTF8 ? 3 : 1;
    const size_t visible_cells = std::min<size_t>(76, c.columns >= 78 ? 76 : c.columns - 2);
    EXPECT_LE(bar_bytes, visible_cells * (cell_bytes + 8));
    EXPECT_GE(bar_bytes, visible_cells * cell_bytes);

    t.move_to(1, 24);
    t.set_cursor_visible(true);
    vt.feed(t.render());
    vt.feed(t.finish());
    expect_matches(vt, t, options);
    EXPECT_TRUE(vt.cursor_visible());
    EXPECT_TRUE(vt.autowrap());
    EXPECT_EQ(vt.column(), 1);
    EXPECT_EQ(vt.row(), std::min<int>(24, c.rows));
    // Beyond the display the erase left blanks.
    for (int row = 1; row <= c.rows; ++row) {
      for (int column = 81; column <= c.columns; ++column) {
        ASSERT_EQ(vt.at(column, row), U' ');
      }
    }
    for (int row = 26; row <= c.rows; ++row) {
      ASSERT_EQ(vt.at(1, row), U' ');
    }
  }
}

// Random clears, positions and writes (CR, LF, wraps and scrolls included),
// rendered after every operation or after a few, with the cursor shown or
// hidden: what the emulated terminal shows always equals the shadow screen.
TEST(TerminalReplay, RandomOperationsIncludingScrolls) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    TerminalOptions options;
    options.columns = round % 3 == 0 ? 80 : 97;
    options.rows = round % 3 == 0 ? 25 : 31;
    Terminal t(options);
    VirtualTerminal vt(options.columns, options.rows);
    t.clear();
    vt.feed(t.render());
    uint32_t scrolls = 0;
    for (int step = 0; step < 300; ++step) {
      const uint32_t pick = random() % 100;
      if (pick < 2) {
        t.clear();
      } else if (pick < 20) {
        t.move_to(static_cast<uint8_t>(random() % 84), static_cast<uint8_t>(random() % 28));
      } else if (pick < 25) {
        t.set_cursor_visible(random() % 2 == 0);
      } else {
        std::string bytes(random() % 120, ' ');
        for (char& b : bytes) {
          const uint32_t kind = random() % 20;
          b = static_cast<char>(kind == 0   ? '\r'
                                : kind == 1 ? '\n'
                                : kind < 8  ? ' '
                                            : random() % 256);
        }
        const uint8_t row_before = t.screen().row();
        t.write(bytes);
        scrolls += row_before == 25 && bytes.find('\n') != std::string::npos;
      }
      if (random() % 3 == 0) {
        vt.feed(t.render());
        expect_matches(vt, t, options);
        if (testing::Test::HasFatalFailure()) {
          return;
        }
        if (vt.cursor_visible()) {
          EXPECT_EQ(vt.column(), t.screen().column());
          EXPECT_EQ(vt.row(), t.screen().row());
        }
      }
    }
    vt.feed(t.finish());
    expect_matches(vt, t, options);
    EXPECT_TRUE(vt.cursor_visible());
    EXPECT_TRUE(vt.autowrap());
    EXPECT_GT(scrolls, 0u) << "the round should have scrolled";
  }
}

// ---------------------------------------------------------------------------
// Not a terminal
// ---------------------------------------------------------------------------

TEST(TerminalText, NotATerminalPrintsTheFinalDisplayOnce) {
  for (Charset charset : {Charset::UTF8, Charset::ASCII}) {
    SCOPED_TRACE(charset == Charset::UTF8 ? "UTF-8" : "ASCII");
    TerminalOptions options;
    options.tty = false;
    options.charset = charset;
    Terminal t(options);
    t.set_cursor_visible(false);
    EXPECT_EQ(t.render(), "");
    EXPECT_EQ(draw_install_screen(t), "");  // no escape sequences, nothing until the end
    EXPECT_EQ(show_progress(t, 76), "");
    t.move_to(1, 24);
    t.set_cursor_visible(true);
    EXPECT_EQ(t.render(), "");

    const bool utf8 = charset == Charset::UTF8;
    auto g = [&](std::string_view u, char a) { return utf8 ? std::string(u) : std::string(1, a); };
    auto times = [](const std::string& s, int n) {
      std::string out;
      for (int i = 0; i < n; ++i) out += s;
      return out;
    };
    const std::string rule = times(g("\u2500", '-'), 80);
    const std::string side = g("\u2502", '|');
    std::string expected;
    expected += repeat(' ', 13) + "Demo Product 1.0 - a tagline\n";
    expected += repeat(' ', 8) + "(C) 1994 Someone\n";
    expected += rule + "\n";
    expected += "\n\n\n\n\n";
    expected += repeat(' ', 29) + "SOFTWARE INSTALLATION\n";
    expected += "\n\n";
    expected += g("\u250C", '+') + times(g("\u2500", '-'), 78) + g("\u2510", '+') + "\n";
    expected += side + " 0%" + repeat(' ', 34) + "50%" + repeat(' ', 33) + "100% " + side + "\n";
    expected += side + " " + times(g("\u2588", '#'), 76) + " " + side + "\n";
    expected += side + repeat(' ', 78) + side + "\n";
    expected += g("\u2514", '+') + times(g("\u2500", '-'), 78) + g("\u2518", '+') + "\n";
    expected += "\n\n\n\n\n\n\n";
    expected += rule + "\n";
    expected += "\n";
    EXPECT_EQ(t.finish(), expected);
  }
}

TEST(TerminalText, NothingDrawnPrintsNothing) {
  TerminalOptions options;
  options.tty = false;
  Terminal t(options);
  t.set_cursor_visible(false);
  t.set_cursor_visible(true);
  EXPECT_EQ(t.finish(), "");
}

// ---------------------------------------------------------------------------
// Cursor shape
// ---------------------------------------------------------------------------

TEST(TerminalCursorShape, StartsVisibleAsSixSeven) {
  CursorShape shape;
  uint16_t start = 0xFFFF, end = 0xFFFF;
  shape.read(&start, &end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
  EXPECT_TRUE(shape.visible());
}

TEST(TerminalCursorShape, HiddenExactlyWhenStartHasBit4Or5) {
  struct Case {
    uint16_t start, end;
    bool visible;
    uint16_t read_start, read_end;
  };
  const Case cases[] = {
      {0x30, 0x00, false, 0x30, 0x00},  // the installer's hiding shape
      {0x20, 0x07, false, 0x20, 0x07},  // the BIOS's own "no cursor" bit
      {0x10, 0x07, false, 0x10, 0x07},   {0x06, 0x07, true, 0x06, 0x07},
      {0x0E, 0x0F, true, 0x0E, 0x0F},    {0x00, 0x1F, true, 0x00, 0x1F},
      {0x40, 0x07, true, 0x40, 0x07},    // bit 6 alone hides nothing
      {0x106, 0x207, true, 0x06, 0x07},  // only the low byte counts
      {0x130, 0x100, false, 0x30, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start 0x" << std::hex << c.start << " end 0x" << c.end);
    CursorShape shape;
    shape.write(c.start, c.end);
    EXPECT_EQ(shape.visible(), c.visible);
    uint16_t start = 0, end = 0;
    shape.read(&start, &end);
    EXPECT_EQ(start, c.read_start);
    EXPECT_EQ(end, c.read_end);
  }
}

// The installer's hide and show, done through the shape as it does them,
// reach the terminal as its hide and show sequences; a repeated hide or a
// show of a visible cursor sends nothing.
TEST(TerminalCursorShape, HideAndShowReachTheTerminal) {
  CursorShape shape;
  Terminal t(TerminalOptions{});
  uint16_t saved_start = 6, saved_end = 7;
  auto hide = [&] {
    uint16_t start, end;
    shape.read(&start, &end);
    if (start & 0x30) return;
    saved_start = start;
    saved_end = end;
    shape.write(0x30, 0);
    t.set_cursor_visible(shape.visible());
  };
  auto show = [&] {
    uint16_t start, end;
    shape.read(&start, &end);
    if ((start & 0x30) == 0) return;
    shape.write(saved_start, saved_end);
    t.set_cursor_visible(shape.visible());
  };
  hide();
  EXPECT_EQ(t.render(), "\x1b[?25l");
  hide();
  EXPECT_EQ(t.render(), "");
  show();
  EXPECT_EQ(t.render(), "\x1b[?25h");
  uint16_t start, end;
  shape.read(&start, &end);
  EXPECT_EQ(start, 6);
  EXPECT_EQ(end, 7);
  show();
  EXPECT_EQ(t.render(), "");
}

}  // namespace
