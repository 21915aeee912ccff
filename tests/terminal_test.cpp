// The terminal console's renderer (platform/posix/terminal.h): the code
// page 437 glyph tables, the charset from the locale, the choice of layout,
// the exact escape sequences, the one-line display of a small terminal, the
// cursor shape rules and the text printed when the output is not a terminal.
//
// Beside exact bytes for the small cases, a tiny terminal emulator below
// replays everything the renderer sends and is compared with the grid cell by
// cell, so that the optimisations (skipped unchanged cells, coalesced runs,
// omitted cursor moves) are checked against what a terminal would really show.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/posix/terminal.h"

namespace {

std::string_view utf8(uint8_t byte) {
  const char* bytes;
  const uint8_t length = cp437_utf8(byte, &bytes);
  return {bytes, length};
}

TermOptions options(uint16_t columns = 80, uint16_t rows = 25, TermCharset charset = TERM_UTF8,
                    bool tty = true) {
  return TermOptions{tty, charset, columns, rows};
}

// A Terminal whose output is collected: render() and finish() return what
// the call sent.
class Term {
 public:
  explicit Term(const TermOptions& o) { term_init(&t_, &o, TermSink{collect, this}); }
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;

  void clear() { term_clear(&t_); }
  void move_to(uint8_t column, uint8_t row) { term_move_to(&t_, column, row); }
  void write(std::string_view bytes) { term_write(&t_, bytes.data(), uint16_t(bytes.size())); }
  void set_cursor_visible(bool visible) { term_set_cursor_visible(&t_, visible); }
  void progress(size_t cells) { term_progress(&t_, uint8_t(cells)); }
  std::string render() {
    term_render(&t_);
    return take();
  }
  std::string finish() {
    term_finish(&t_);
    return take();
  }
  std::string interrupt_sequence() const {
    char bytes[64];
    return std::string(bytes, term_interrupt_sequence(&t_, bytes, sizeof bytes));
  }
  const ConsoleGrid& grid() const { return t_.grid; }
  TermLayout layout() const { return t_.layout; }
  bool touched() const { return t_.touched; }
  size_t pieces() const { return pieces_; }

 private:
  static void collect(void* context, const char* bytes, uint16_t length) {
    Term* self = static_cast<Term*>(context);
    EXPECT_LE(length, TERM_OUT_BYTES);
    self->out_.append(bytes, length);
    ++self->pieces_;
  }
  std::string take() {
    std::string out;
    out.swap(out_);
    return out;
  }

  Terminal t_;
  std::string out_;
  size_t pieces_ = 0;
};

uint8_t glyph(const ConsoleGrid& grid, int column, int row) {
  return grid_cell(&grid, uint8_t(column), uint8_t(row))->glyph;
}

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

char32_t shown_as(uint8_t byte, TermCharset charset) {
  return charset == TERM_UTF8 ? char32_t(cp437_unicode(byte)) : char32_t(cp437_ascii(byte));
}

// Every cell of the display, as the grid says.
void expect_matches(const VirtualTerminal& vt, const Term& terminal, const TermOptions& o) {
  for (int row = 1; row <= CONSOLE_ROWS; ++row) {
    for (int column = 1; column <= CONSOLE_COLUMNS; ++column) {
      const char32_t want = shown_as(glyph(terminal.grid(), column, row), o.charset);
      ASSERT_EQ(vt.at(column, row), want) << "cell (" << column << ", " << row << ")";
    }
  }
}

std::string repeat(uint8_t byte, size_t count) {
  return std::string(count, static_cast<char>(byte));
}

// Joins the pieces by appending them, never by inserting in front: g++ 12
// at -O3 warns (falsely) about "literal" + std::string.
template <class... Parts>
std::string cat(const Parts&... parts) {
  std::string out;
  (out.append(parts), ...);
  return out;
}

std::string repeat_utf8(std::string_view text, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += text;
  return out;
}

// The installation screen's drawing, in the calls the installer makes (a
// render after each, as the console wrapper does). Returns all the output.
std::string draw_install_screen(Term& t, VirtualTerminal* vt = nullptr) {
  std::string all;
  auto op = [&](auto&& f) {
    f();
    const std::string out = t.render();
    all += out;
    if (vt != nullptr) {
      vt->feed(out);
    }
  };
  const std::string box_side = cat("\xB3", repeat(' ', 78), "\xB3");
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
  op([&] { t.write(cat("\xDA", repeat(0xC4, 78), "\xBF")); });
  op([&] { t.write("\xB3 0%" + repeat(' ', 34) + "50%" + repeat(' ', 33) + "100% \xB3"); });
  op([&] { t.write(box_side); });
  op([&] { t.write(box_side); });
  op([&] { t.write(cat("\xC0", repeat(0xC4, 78), "\xD9")); });
  op([&] { t.move_to(3, 14); });
  op([&] { t.write(repeat(0xB1, 76)); });
  return all;
}

std::string show_progress(Term& t, size_t cells, VirtualTerminal* vt = nullptr) {
  std::string all;
  t.move_to(3, 14);
  all += t.render();
  t.write(repeat(0xDB, cells));
  all += t.render();
  t.progress(cells);
  all += t.render();
  if (vt != nullptr) {
    vt->feed(all);
  }
  return all;
}
// ---------------------------------------------------------------------------
// Glyphs and charsets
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
    EXPECT_EQ(utf8(c.byte), c.utf8);
    EXPECT_EQ(cp437_ascii(c.byte), c.ascii);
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
    const char32_t c = cp437_unicode(b);
    if (byte >= 0x20 && byte <= 0x7E) {
      EXPECT_EQ(c, static_cast<char32_t>(byte));
      EXPECT_EQ(cp437_ascii(b), static_cast<char>(byte));
    }
    EXPECT_TRUE(c >= 0x20 && !(c >= 0x7F && c < 0xA0));
    const char a = cp437_ascii(b);
    EXPECT_TRUE(a >= 0x20 && a <= 0x7E);

    const std::string_view bytes = utf8(b);
    ASSERT_FALSE(bytes.empty());
    const auto lead = static_cast<unsigned char>(bytes[0]);
    char32_t decoded = bytes.size() == 1 ? lead : bytes.size() == 2 ? (lead & 0x1F) : (lead & 0x0F);
    EXPECT_EQ(bytes.size(), c < 0x80 ? 1u : c < 0x800 ? 2u : 3u);
    for (size_t k = 1; k < bytes.size(); ++k) {
      EXPECT_EQ(static_cast<unsigned char>(bytes[k]) & 0xC0, 0x80);
      decoded = (decoded << 6) | (static_cast<unsigned char>(bytes[k]) & 0x3F);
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

TEST(TerminalGlyphs, CharsetFromTheLocaleName) {
  const std::pair<const char*, TermCharset> cases[] = {
      {"C.UTF-8", TERM_UTF8},
      {"en_US.UTF-8", TERM_UTF8},
      {"de_DE.utf8", TERM_UTF8},
      {"fr_FR.UTF8@euro", TERM_UTF8},
      {"sr_RS.utf-8@latin", TERM_UTF8},
      {"UTF-8", TERM_UTF8},  // a bare codeset, as some systems set LC_CTYPE
      {"C", TERM_ASCII},
      {"POSIX", TERM_ASCII},
      {"en_US", TERM_ASCII},  // the territory's legacy charset
      {"en_US.ISO-8859-1", TERM_ASCII},
      {"de_DE@euro", TERM_ASCII},
      {"C.UTF-16", TERM_ASCII},
      {"C.UTF-8x", TERM_ASCII},
      {"C.UTF", TERM_ASCII},
      {"en_US.", TERM_ASCII},
      {"", TERM_ASCII},
      {nullptr, TERM_ASCII},
  };
  for (const auto& [name, charset] : cases) {
    SCOPED_TRACE(name != nullptr ? name : "(unset)");
    EXPECT_EQ(term_charset_for_locale(name), charset);
  }
}

TEST(TerminalGlyphs, CursorPositionSequences) {
  const std::tuple<uint16_t, uint16_t, std::string_view> cases[] = {
      {1, 1, "\x1b[H"},      {2, 1, "\x1b[1;2H"},           {1, 25, "\x1b[25;1H"},
      {80, 9, "\x1b[9;80H"}, {300, 1000, "\x1b[1000;300H"}, {65535, 65535, "\x1b[65535;65535H"},
  };
  for (const auto& [column, row, expected] : cases) {
    SCOPED_TRACE(testing::Message() << "(" << column << ", " << row << ")");
    char out[16];
    EXPECT_EQ(std::string_view(out, term_cursor_position(column, row, out)), expected);
  }
}

// ---------------------------------------------------------------------------
// Layout
// ---------------------------------------------------------------------------

TEST(TerminalLayout, FullScreenOnlyWhereTheWholeDisplayFits) {
  struct Case {
    bool tty;
    uint16_t columns, rows;
    TermLayout layout;
  };
  const Case cases[] = {
      {true, 80, 25, TERM_SCREEN}, {true, 100, 30, TERM_SCREEN}, {true, 0, 0, TERM_SCREEN},
      {true, 79, 25, TERM_LINE},   {true, 80, 24, TERM_LINE},    {true, 60, 20, TERM_LINE},
      {true, 1, 1, TERM_LINE},     {false, 80, 25, TERM_TEXT},   {false, 0, 0, TERM_TEXT},
      {false, 60, 20, TERM_TEXT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.tty ? "tty " : "file ") << c.columns << "x" << c.rows);
    const TermOptions o = options(c.columns, c.rows, TERM_UTF8, c.tty);
    EXPECT_EQ(term_layout_for(&o), c.layout);
  }
}

// ---------------------------------------------------------------------------
// TERM_SCREEN: exact bytes
// ---------------------------------------------------------------------------

TEST(TerminalRender, ExactSequencesForClearGotoAndWrite) {
  Term t(options());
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
  // The end: the cursor below the lower rule, autowrap on again.
  EXPECT_EQ(t.finish(), "\x1b[25;1H\x1b[?7h");
}

TEST(TerminalRender, ClearWithAVisibleCursorHomesIt) {
  Term t(options());
  t.clear();
  EXPECT_EQ(t.render(), "\x1b[?7l\x1b[2J\x1b[H");
  t.write("hi");
  EXPECT_EQ(t.render(), "hi");  // the cursor stands where the glyphs go
  t.move_to(1, 1);
  t.write("Hi");
  EXPECT_EQ(t.render(), "\x1b[HH\x1b[1;3H");  // only the changed cell, the cursor back after "Hi"
}

TEST(TerminalRender, AsciiCharset) {
  Term t(options(80, 25, TERM_ASCII));
  t.set_cursor_visible(false);
  t.clear();
  t.move_to(1, 12);
  t.write("\xDA\xC4\xBF\xB3\xB1\xDB\xC0\xD9");
  EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[12;1H+-+|:#++");
}

TEST(TerminalRender, UnchangedCellsAreNotSentAgain) {
  Term t(options());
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
    Term t(options());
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
    Term t(options());
    t.set_cursor_visible(false);
    t.write("X");
    t.move_to(3, 1);
    t.write("Y");
    EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[HX\x1b[1;3HY");
  }
  {
    SCOPED_TRACE("a long gap: the cursor moves");
    Term t(options());
    t.set_cursor_visible(false);
    t.clear();
    t.write(cat("A", repeat(' ', 20), "B"));
    EXPECT_EQ(t.render(), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[HA\x1b[1;22HB");
  }
}

// More output than the buffer holds reaches the sink in pieces, none of
// them larger than the buffer, together the same bytes.
TEST(TerminalRender, LargeOutputInPieces) {
  Term t(options());
  t.set_cursor_visible(false);
  t.clear();
  std::string all_cells;
  for (int i = 0; i < 25 * 80 - 1; ++i) all_cells += char(0xB0 + i % 3);  // 3 UTF-8 bytes each
  t.write(all_cells);
  const std::string out = t.render();
  EXPECT_GT(t.pieces(), 5u);
  EXPECT_EQ(out.substr(0, 18), "\x1b[?25l\x1b[?7l\x1b[2J\x1b[H");
  VirtualTerminal vt(80, 25);
  vt.feed(out);
  expect_matches(vt, t, options());
}

TEST(TerminalRender, FinishHandsTheTerminalBack) {
  {
    SCOPED_TRACE("cursor still hidden: placed below the display and shown, autowrap on");
    Term t(options());
    t.set_cursor_visible(false);
    t.clear();
    t.move_to(1, 24);
    t.render();
    EXPECT_EQ(t.finish(), "\x1b[25;1H\x1b[?25h\x1b[?7h");
  }
  {
    SCOPED_TRACE("a larger terminal: the same row, right below the display");
    Term t(options(120, 50));
    t.clear();
    t.render();
    EXPECT_EQ(t.finish(), "\x1b[25;1H\x1b[?7h");
  }
  {
    SCOPED_TRACE("nothing drawn, the cursor hidden: only shown again");
    Term t(options());
    t.set_cursor_visible(false);
    t.render();
    EXPECT_EQ(t.finish(), "\x1b[?25h");
  }
  {
    SCOPED_TRACE("nothing at all: nothing");
    Term t(options());
    EXPECT_EQ(t.render(), "");
    EXPECT_FALSE(t.touched());
    EXPECT_EQ(t.finish(), "");
  }
}

TEST(TerminalRender, InterruptSequence) {
  struct Case {
    TermOptions options;
    std::string_view expected;
  };
  const Case cases[] = {
      {options(80, 25), "\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"},
      {options(100, 30), "\x1b[?7h\x1b[?25h\x1b[25;1H\r\n"},  // the row below the display
      {options(60, 20), "\x1b[?25h\r\n"},                     // below the progress line
      {options(80, 25, TERM_UTF8, false), ""},                // nothing to put back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.options.columns << "x" << c.options.rows
                                    << (c.options.tty ? "" : " not a terminal"));
    Term t(c.options);
    EXPECT_EQ(t.interrupt_sequence(), c.expected);
  }
  char small[8];
  Terminal raw;
  const TermOptions o = options();
  term_init(&raw, &o, TermSink{nullptr, nullptr});
  EXPECT_EQ(term_interrupt_sequence(&raw, small, sizeof small), 0u) << "does not fit: nothing";
}

// ---------------------------------------------------------------------------
// TERM_SCREEN: replayed on an emulated terminal
// ---------------------------------------------------------------------------

TEST(TerminalReplay, InstallScreenAndProgressOnTerminalsOfSeveralSizes) {
  const TermOptions cases[] = {options(80, 25, TERM_UTF8), options(100, 30, TERM_UTF8),
                               options(80, 25, TERM_ASCII)};
  for (const TermOptions& o : cases) {
    SCOPED_TRACE(testing::Message()
                 << o.columns << "x" << o.rows << (o.charset == TERM_UTF8 ? " UTF-8" : " ASCII"));
    Term t(o);
    VirtualTerminal vt(o.columns, o.rows);
    t.set_cursor_visible(false);
    vt.feed(t.render());
    EXPECT_FALSE(vt.cursor_visible());
    draw_install_screen(t, &vt);
    expect_matches(vt, t, o);
    size_t bar_bytes = 0;
    for (size_t q = 0; q <= 76; ++q) {
      bar_bytes += show_progress(t, q, &vt).size();
      expect_matches(vt, t, o);
    }
    // 76 cells of the bar, each sent once, and one cursor move per call that
    // grew the bar (at most 8 bytes each).
    const size_t cell_bytes = o.charset == TERM_UTF8 ? 3 : 1;
    EXPECT_LE(bar_bytes, 76 * (cell_bytes + 8));
    EXPECT_GE(bar_bytes, 76 * cell_bytes);

    t.move_to(1, 24);
    t.set_cursor_visible(true);
    vt.feed(t.render());
    vt.feed(t.finish());
    expect_matches(vt, t, o);
    EXPECT_TRUE(vt.cursor_visible());
    EXPECT_TRUE(vt.autowrap());
    EXPECT_EQ(vt.column(), 1);
    EXPECT_EQ(vt.row(), 25) << "below the lower rule";
    // Beyond the display the erase left blanks.
    for (int row = 1; row <= o.rows; ++row) {
      for (int column = 81; column <= o.columns; ++column) {
        ASSERT_EQ(vt.at(column, row), U' ');
      }
    }
    for (int row = 26; row <= o.rows; ++row) {
      ASSERT_EQ(vt.at(1, row), U' ');
    }
  }
}

// Random clears, positions and writes (CR, LF, wraps and scrolls included),
// rendered after every operation or after a few, with the cursor shown or
// hidden: what the emulated terminal shows always equals the grid.
TEST(TerminalReplay, RandomOperationsIncludingScrolls) {
  std::mt19937 random(20240611);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    const TermOptions o = round % 3 == 0 ? options(80, 25) : options(97, 31);
    Term t(o);
    VirtualTerminal vt(o.columns, o.rows);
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
        const uint8_t row_before = t.grid().row;
        t.write(bytes);
        scrolls += row_before == 25 && bytes.find('\n') != std::string::npos;
      }
      if (random() % 3 == 0) {
        vt.feed(t.render());
        expect_matches(vt, t, o);
        if (testing::Test::HasFatalFailure()) {
          return;
        }
        if (vt.cursor_visible()) {
          EXPECT_EQ(vt.column(), t.grid().column);
          EXPECT_EQ(vt.row(), t.grid().row);
        }
      }
    }
    vt.feed(t.finish());
    expect_matches(vt, t, o);
    EXPECT_TRUE(vt.cursor_visible());
    EXPECT_TRUE(vt.autowrap());
    EXPECT_GT(scrolls, 0u) << "the round should have scrolled";
  }
}

// ---------------------------------------------------------------------------
// TERM_LINE: a terminal smaller than the display
// ---------------------------------------------------------------------------

// What the line shows for `cells` bar cells on a terminal `columns` wide.
std::string progress_line(int cells, int columns, TermCharset charset = TERM_UTF8) {
  const int track = std::min(cells, 76);
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", track * 100 / 76);
  std::string line = cat("\r", std::string(percent));
  const int width = std::clamp(columns - 6, 0, 76);
  if (width == 0) return line;
  line += ' ';
  const int filled = track * width / 76;
  for (int i = 0; i < width; ++i) {
    const uint8_t g = i < filled ? 0xDB : 0xB1;
    line += charset == TERM_UTF8 ? std::string(utf8(g)) : std::string(1, cp437_ascii(g));
  }
  return line;
}

TEST(TerminalLine, ProgressLineFollowsTheBar) {
  Term t(options(60, 20));
  ASSERT_EQ(t.layout(), TERM_LINE);
  t.set_cursor_visible(false);
  EXPECT_EQ(t.render(), "\x1b[?25l");
  // The whole display is drawn on the grid, but only the line is sent: no
  // erase, no positioning, no autowrap change on the user's terminal.
  EXPECT_EQ(draw_install_screen(t), progress_line(0, 60));
  EXPECT_EQ(progress_line(0, 60), "\r  0% " + repeat_utf8("\u2592", 54));
  struct Step {
    int cells;
    std::string expected;  // "" when the line stays as it is
  };
  const Step steps[] = {
      {0, ""},
      {1, progress_line(1, 60)},    // 1 %: the bar cell count is what moves the line
      {1, ""},                      // the same bar: nothing sent
      {38, progress_line(38, 60)},  // 50 %, 27 of 54 cells
      {20, ""},                     // a shorter bar leaves the longer one standing on the grid
      {76, progress_line(76, 60)},  // the full track
      {77, ""},                     // the 77th cell (column 79) is still 100 %
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << s.cells << " cells");
    EXPECT_EQ(show_progress(t, size_t(s.cells)), s.expected);
  }
  EXPECT_EQ(progress_line(38, 60),
            "\r 50% " + repeat_utf8("\u2588", 27) + repeat_utf8("\u2592", 27));
  EXPECT_EQ(progress_line(76, 60), "\r100% " + repeat_utf8("\u2588", 54));
  t.move_to(1, 24);
  t.set_cursor_visible(true);
  EXPECT_EQ(t.render(), "\x1b[?25h");
  // The end: a new line below the progress line.
  EXPECT_EQ(t.finish(), "\r\n");
}

// The line fits every width: at most columns - 1 cells, so that the
// terminal never wraps it, with the bar as wide as the room allows (76 at
// most) and only the percentage where there is no room for a bar.
TEST(TerminalLine, WidthsAndCharsets) {
  struct Case {
    uint16_t columns, rows;
    TermCharset charset;
    int cells;
    size_t shown;  // cells of the line: "NNN%", a space and the bar
  };
  const Case cases[] = {
      {79, 25, TERM_UTF8, 38, 78}, {80, 24, TERM_UTF8, 76, 79}, {40, 10, TERM_ASCII, 19, 39},
      {7, 3, TERM_UTF8, 76, 6},    {6, 3, TERM_UTF8, 76, 4},    {1, 1, TERM_ASCII, 0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << "x" << c.rows);
    Term t(options(c.columns, c.rows, c.charset));
    ASSERT_EQ(t.layout(), TERM_LINE);
    t.set_cursor_visible(false);
    t.render();
    const std::string all = draw_install_screen(t) + show_progress(t, size_t(c.cells));
    const std::string line = all.substr(all.rfind('\r'));
    EXPECT_EQ(line, progress_line(c.cells, c.columns, c.charset));
    size_t shown = 0;
    for (char b : line) shown += (static_cast<unsigned char>(b) & 0xC0) != 0x80 && b != '\r';
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(t.finish(), "\r\n\x1b[?25h");
  }
}

TEST(TerminalLine, NothingDrawnSendsNoLine) {
  Term t(options(60, 20));
  t.set_cursor_visible(false);
  EXPECT_EQ(t.render(), "\x1b[?25l");
  t.set_cursor_visible(true);
  EXPECT_EQ(t.render(), "\x1b[?25h");
  EXPECT_EQ(t.finish(), "");
}

// ---------------------------------------------------------------------------
// TERM_TEXT: not a terminal
// ---------------------------------------------------------------------------

TEST(TerminalText, NotATerminalPrintsTheFinalDisplayOnce) {
  for (TermCharset charset : {TERM_UTF8, TERM_ASCII}) {
    SCOPED_TRACE(charset == TERM_UTF8 ? "UTF-8" : "ASCII");
    Term t(options(80, 25, charset, false));
    t.set_cursor_visible(false);
    EXPECT_EQ(t.render(), "");
    EXPECT_EQ(draw_install_screen(t), "");  // no escape sequences, nothing until the end
    EXPECT_EQ(show_progress(t, 76), "");
    t.move_to(1, 24);
    t.set_cursor_visible(true);
    EXPECT_EQ(t.render(), "");

    const bool is_utf8 = charset == TERM_UTF8;
    auto g = [&](std::string_view u, char a) {
      return is_utf8 ? std::string(u) : std::string(1, a);
    };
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
  Term t(options(80, 25, TERM_UTF8, false));
  t.set_cursor_visible(false);
  t.set_cursor_visible(true);
  EXPECT_EQ(t.finish(), "");
}

// ---------------------------------------------------------------------------
// Cursor shape
// ---------------------------------------------------------------------------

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
  const CursorShape initial = CURSOR_SHAPE_INITIAL;
  EXPECT_EQ(initial.start, 6);
  EXPECT_EQ(initial.end, 7);
  EXPECT_TRUE(cursor_shape_visible(&initial));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "start 0x" << std::hex << c.start << " end 0x" << c.end);
    CursorShape shape = CURSOR_SHAPE_INITIAL;
    cursor_shape_write(&shape, c.start, c.end);
    EXPECT_EQ(cursor_shape_visible(&shape), c.visible);
    EXPECT_EQ(shape.start, c.read_start);
    EXPECT_EQ(shape.end, c.read_end);
  }
}

// The installer's hide and show, done through the shape as it does them,
// reach the terminal as its hide and show sequences; a repeated hide or a
// show of a visible cursor sends nothing.
TEST(TerminalCursorShape, HideAndShowReachTheTerminal) {
  CursorShape shape = CURSOR_SHAPE_INITIAL;
  Term t(options());
  uint16_t saved_start = 6, saved_end = 7;
  auto hide = [&] {
    if (shape.start & 0x30) return;
    saved_start = shape.start;
    saved_end = shape.end;
    cursor_shape_write(&shape, 0x30, 0);
    t.set_cursor_visible(cursor_shape_visible(&shape));
  };
  auto show = [&] {
    if ((shape.start & 0x30) == 0) return;
    cursor_shape_write(&shape, saved_start, saved_end);
    t.set_cursor_visible(cursor_shape_visible(&shape));
  };
  hide();
  EXPECT_EQ(t.render(), "\x1b[?25l");
  hide();
  EXPECT_EQ(t.render(), "");
  show();
  EXPECT_EQ(t.render(), "\x1b[?25h");
  EXPECT_EQ(shape.start, 6);
  EXPECT_EQ(shape.end, 7);
  show();
  EXPECT_EQ(t.render(), "");
}

}  // namespace
