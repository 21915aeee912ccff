// The installer's 80x25 text console on a Unix terminal, as a pure model.
//
// The installer draws on an 80-column, 25-row screen of code page 437 glyphs
// (platform/platform.h: clear, position, write with CR, LF, wrap after column
// 80, scroll below row 25). A Unix terminal is none of that: it may be larger,
// speaks UTF-8 or plain ASCII, and wraps and scrolls by rules of its own. So
// this file keeps
//
//   - Screen:   the shadow grid: 80x25 code page 437 bytes and the cursor,
//               changed exactly as the console contract says;
//   - Terminal: a Screen plus what the real terminal is known to show, and a
//               renderer that turns the difference into output bytes: ANSI
//               escape sequences and glyphs on a terminal, and the final
//               display as 25 lines of text when the output is a log or a pipe;
//   - CursorShape: the BIOS-style cursor shape values, mapped onto the one
//               thing a terminal can do with its cursor, show or hide it.
//
// Nothing here touches a file descriptor, the locale or a signal: the thin
// wrappers in console_posix.cpp do, so every byte this produces can be tested.
//
// The display sits in the terminal's top-left corner, drawn with absolute
// cursor positioning only; autowrap is switched off while the installer owns
// the screen, so a glyph in column 80 never makes the terminal wrap or scroll
// on its own. Only plain VT100/ECMA-48 sequences are used (cursor position,
// erase display, autowrap and cursor visibility modes), which every terminal
// emulator in use understands; no colours or other attributes are ever set,
// so the display shows in the terminal's own default colours.

#ifndef PLATFORM_POSIX_TERMINAL_H
#define PLATFORM_POSIX_TERMINAL_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace term {

// ---------------------------------------------------------------------------
// Code page 437 glyphs
// ---------------------------------------------------------------------------

enum class Charset : uint8_t {
  UTF8,   // every glyph as its Unicode character, encoded in UTF-8
  ASCII,  // printable ASCII only: box drawing as - | +, shades as : and #
};

// The Unicode character that shows a code page 437 byte. 0x00, which the PC
// shows as an empty cell, is a space here, so that no byte maps to a control
// character.
char32_t cp437_unicode(uint8_t byte);

// The UTF-8 bytes of that character (1 to 3 bytes).
std::string_view cp437_utf8(uint8_t byte);

// The printable ASCII character that stands in for a byte on a terminal that
// cannot show more: the byte itself for 0x20-0x7E, otherwise a look-alike.
char cp437_ascii(uint8_t byte);

void append_glyph(std::string& out, uint8_t byte, Charset charset);

// The charset for a locale's codeset name (nl_langinfo(CODESET)): UTF-8 for
// "UTF-8" and its spellings ("utf8", "UTF8"), ASCII for everything else.
Charset charset_for_codeset(std::string_view codeset);

// ---------------------------------------------------------------------------
// Screen: the shadow 80x25 grid and its cursor
// ---------------------------------------------------------------------------

enum : uint8_t {
  SCREEN_COLUMNS = 80,
  SCREEN_ROWS = 25,
  BLANK = 0x20,
};

class Screen {
 public:
  Screen();

  // Every cell blank, cursor at (1, 1).
  void clear();
  // Moves the cursor; positions outside 1..80 x 1..25 are ignored.
  void move_to(uint8_t column, uint8_t row);
  // Draws bytes at the cursor: CR to column 1, LF one row down, any other
  // byte stored as a glyph with the cursor one column on; after column 80 to
  // column 1 of the next row; a move below row 25 scrolls up one row.
  // Returns the number of scrolls it caused.
  uint32_t write(std::string_view bytes);

  uint8_t at(uint8_t column, uint8_t row) const { return cells_[index(column, row)]; }
  uint8_t column() const { return column_; }
  uint8_t row() const { return row_; }

  // One row as text with its trailing blanks removed.
  std::string row_text(uint8_t row, Charset charset) const;
  // The whole display: 25 lines, each trimmed and ending in '\n'.
  std::string text(Charset charset) const;

  static constexpr size_t index(uint8_t column, uint8_t row) {
    return static_cast<size_t>(row - 1) * SCREEN_COLUMNS + (column - 1);
  }

 private:
  void line_feed(uint32_t& scrolls);

  std::array<uint8_t, SCREEN_COLUMNS * SCREEN_ROWS> cells_;
  uint8_t column_ = 1;
  uint8_t row_ = 1;
};

// ---------------------------------------------------------------------------
// Cursor shape
// ---------------------------------------------------------------------------
//
// The installer hides and shows the cursor by reading and writing the PC
// BIOS shape values: a start-line value with bits 4 or 5 set means hidden.
// A terminal has no shapes, only "visible" and "hidden", and cannot be asked
// which one it is in. So the shape pair lives here: it starts as 6/7 (a
// visible underline cursor, as a PC shows it), reading returns the pair last
// written, and writing a pair decides the terminal's visibility. A cursor
// that was already hidden when the program started looks visible to the
// installer; it is hidden and shown again like any other, so it is visible
// afterwards, which is what the installer promises for that case anyway.

class CursorShape {
 public:
  static constexpr uint16_t INITIAL_START = 6;
  static constexpr uint16_t INITIAL_END = 7;
  static constexpr uint16_t HIDDEN_BITS = 0x30;

  void read(uint16_t* start_out, uint16_t* end_out) const {
    *start_out = start_;
    *end_out = end_;
  }
  // Keeps the low byte of each value, as the BIOS takes them.
  void write(uint16_t start, uint16_t end) {
    start_ = start & 0xFF;
    end_ = end & 0xFF;
  }
  bool visible() const { return (start_ & HIDDEN_BITS) == 0; }

 private:
  uint16_t start_ = INITIAL_START;
  uint16_t end_ = INITIAL_END;
};

// ---------------------------------------------------------------------------
// Terminal: the renderer
// ---------------------------------------------------------------------------

struct TerminalOptions {
  // Standard output is a terminal: draw with escape sequences as the
  // installer goes. Otherwise nothing is written until finish().
  bool tty = true;
  Charset charset = Charset::UTF8;
  // The terminal's size. Cells beyond it are not drawn (the terminal would
  // pile them up in its last column or row); a larger terminal keeps the
  // display in its top-left corner.
  uint16_t columns = SCREEN_COLUMNS;
  uint16_t rows = SCREEN_ROWS;
};

// The escape sequences, shared with the tests.
namespace seq {
inline constexpr std::string_view CLEAR_SCREEN = "\x1b[2J";  // erase the whole display
inline constexpr std::string_view HOME = "\x1b[H";           // cursor to (1, 1)
inline constexpr std::string_view AUTOWRAP_OFF = "\x1b[?7l";
inline constexpr std::string_view AUTOWRAP_ON = "\x1b[?7h";
inline constexpr std::string_view CURSOR_HIDE = "\x1b[?25l";
inline constexpr std::string_view CURSOR_SHOW = "\x1b[?25h";
}  // namespace seq

// ESC [ row ; column H, or HOME for (1, 1).
std::string cursor_position(uint16_t column, uint16_t row);

class Terminal {
 public:
  explicit Terminal(const TerminalOptions& options);

  // The console operations. They change the shadow screen; the terminal
  // learns of them at the next render().
  void clear();
  void move_to(uint8_t column, uint8_t row);
  void write(std::string_view bytes);
  void set_cursor_visible(bool visible);

  // The output that brings the terminal up to date with everything since the
  // last call: only the cells whose glyph changed, with a cursor position
  // wherever the terminal's cursor is not already in the right place, and the
  // cursor placed only while it is visible. Empty when nothing changed, and
  // always empty when the output is not a terminal. The view lives until the
  // next call.
  std::string_view render();

  // The output for a normal end. On a terminal: whatever render() still
  // owes, autowrap back on, and the cursor visible where the installer left
  // it. Otherwise the final display as 25 lines of text. Empty when no
  // console operation ever ran (the installer ended before drawing).
  std::string finish();

  // The output for an interrupted run on a terminal: autowrap back on, the
  // cursor visible, on a fresh line below the display. Fixed bytes, so that a
  // signal handler can write them as they are.
  std::string interrupt_sequence() const;

  // Some console operation has run.
  bool touched() const { return touched_; }
  const Screen& screen() const { return screen_; }

 private:
  static constexpr uint16_t UNKNOWN = 0x100;  // a shown cell whose content is not known

  void mark_dirty(size_t index);
  void mark_all_dirty();
  bool on_terminal(uint8_t column, uint8_t row) const;
  bool cell_pending(size_t index) const;
  void render_row(uint8_t row);
  void move_terminal_cursor(uint8_t column, uint8_t row);
  void begin_drawing();

  TerminalOptions options_;
  Screen screen_;
  // What the terminal shows in the 80x25 corner, UNKNOWN until drawn or
  // cleared; dirty marks cells written since the last render, which are the
  // only ones ever compared (an untouched cell of unknown content is left
  // alone rather than blanked).
  std::array<uint16_t, SCREEN_COLUMNS * SCREEN_ROWS> shown_;
  std::array<bool, SCREEN_COLUMNS * SCREEN_ROWS> dirty_{};
  uint8_t dirty_top_ = SCREEN_ROWS + 1;  // rows dirty_top_..dirty_bottom_ hold dirty cells
  uint8_t dirty_bottom_ = 0;
  bool clear_pending_ = false;
  // The terminal's cursor, 0 when not known (after a clear, or after a glyph
  // in the terminal's last column, where terminals differ).
  uint8_t term_column_ = 0;
  uint8_t term_row_ = 0;
  bool cursor_visible_ = true;           // what the installer asks for
  bool terminal_cursor_visible_ = true;  // what was last sent (assumed visible at start)
  bool autowrap_off_ = false;
  bool touched_ = false;
  std::string out_;
};

}  // namespace term

#endif  // PLATFORM_POSIX_TERMINAL_H
