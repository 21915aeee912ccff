// The installer's 80x25 text console on a Unix terminal, as a pure model.
//
// The installer draws on an 80-column, 25-row screen of code page 437 glyphs
// (platform/platform.h: clear, position, write with CR, LF, wrap after column
// 80, scroll below row 25), kept here as a ConsoleGrid (platform/console_grid.h).
// A Unix terminal is none of that: it may be larger or smaller, speaks UTF-8
// or plain ASCII, and wraps and scrolls by rules of its own. So a Terminal is
// the grid plus what the real terminal is known to show, and a renderer that
// turns the difference into output bytes. It lays the display out in one of
// three ways, chosen once from what standard output is:
//
//   TERM_SCREEN  a terminal of at least 80x25: the display in its top-left
//                corner, drawn with absolute cursor positioning only and
//                autowrap switched off while the installer owns the screen,
//                so a glyph in column 80 never makes the terminal wrap or
//                scroll on its own; only the cells whose glyph changed are
//                sent. At the end the cursor stands on row 25, below the
//                display's lower rule, so a shell prompt never lands on it.
//   TERM_LINE    a smaller terminal, where the display would be clipped: one
//                line at the cursor, "NNN% " and a bar, redrawn in place
//                whenever the installer's progress (term_progress) grows.
//                The terminal's screen is neither cleared nor scrolled.
//   TERM_TEXT    not a terminal (a log, a pipe): nothing while the installer
//                runs, then the final display once as 25 lines of text.
//
// Only plain VT100/ECMA-48 sequences are used (cursor position, erase
// display, autowrap and cursor visibility modes), which every terminal
// emulator in use understands; no colours or other attributes are ever set,
// so the display shows in the terminal's own default colours.
//
// Nothing here touches a file descriptor, the environment or a signal: the
// bytes go to a TermSink, and console_posix.cpp connects that to standard
// output, so every byte this produces can be tested. Written in the core's
// dialect (C headers, no heap, no exceptions) for the static installer.

#ifndef PLATFORM_POSIX_TERMINAL_H
#define PLATFORM_POSIX_TERMINAL_H

#include <stddef.h>
#include <stdint.h>

#include "platform/console_grid.h"

// ---------------------------------------------------------------------------
// Code page 437 glyphs
// ---------------------------------------------------------------------------

enum TermCharset : uint8_t {
  TERM_ASCII = 0,  // printable ASCII only: box drawing as - | +, shades as : and #
  TERM_UTF8 = 1,   // every glyph as its Unicode character, encoded in UTF-8
};

// The Unicode character that shows a code page 437 byte (all of them lie in
// the Basic Multilingual Plane). 0x00, which the PC shows as an empty cell,
// is a space here, so that no byte maps to a control character.
uint16_t cp437_unicode(uint8_t byte);

// The UTF-8 bytes of that character: sets *bytes_out, returns 1 to 3.
uint8_t cp437_utf8(uint8_t byte, const char** bytes_out);

// The printable ASCII character that stands in for a byte on a terminal that
// cannot show more: the byte itself for 0x20-0x7E, otherwise a look-alike.
char cp437_ascii(uint8_t byte);

// The charset for a locale name as LC_ALL, LC_CTYPE or LANG give it: UTF-8
// when its codeset (after the '.', before any '@'; or the whole name, when
// it has no dot) is UTF-8 in any of its spellings ("UTF-8", "utf8"), ASCII
// for everything else, no name included.
// The name alone decides, so a terminal shows the same whether or not the
// locale is installed on the machine (the static installer has none).
TermCharset term_charset_for_locale(const char* name);

// ---------------------------------------------------------------------------
// Output
// ---------------------------------------------------------------------------

// Where the renderer's bytes go, in pieces of at most TERM_OUT_BYTES.
struct TermSink {
  void (*write)(void* context, const char* bytes, uint16_t length);
  void* context;
};

// The escape sequences, shared with the tests.
#define TERM_CLEAR_SCREEN "\x1b[2J"  // erase the whole display
#define TERM_HOME "\x1b[H"           // cursor to (1, 1)
#define TERM_AUTOWRAP_OFF "\x1b[?7l"
#define TERM_AUTOWRAP_ON "\x1b[?7h"
#define TERM_CURSOR_HIDE "\x1b[?25l"
#define TERM_CURSOR_SHOW "\x1b[?25h"

// ESC [ row ; column H, or TERM_HOME for (1, 1), into out (at least 12
// bytes); returns its length.
uint8_t term_cursor_position(uint16_t column, uint16_t row, char* out);

// ---------------------------------------------------------------------------
// Cursor shape
// ---------------------------------------------------------------------------
//
// The installer hides and shows the cursor by reading and writing the PC
// BIOS shape values: a start-line value with bits 4 or 5 set means hidden.
// A terminal has no shapes, only "visible" and "hidden", and cannot be asked
// which one it is in. So the shape pair lives here: it starts as 6/7 (a
// visible underline cursor, as a PC shows it), reading returns the pair last
// written (low bytes, as the BIOS keeps them), and the pair decides the
// terminal's visibility. A cursor that was already hidden when the program
// started looks visible to the installer; it is hidden and shown again like
// any other, so it is visible afterwards, which is what the installer
// promises for that case anyway.

struct CursorShape {
  uint16_t start;
  uint16_t end;
};
inline constexpr CursorShape CURSOR_SHAPE_INITIAL = {6, 7};
inline constexpr uint16_t CURSOR_SHAPE_HIDDEN_BITS = 0x30;

inline void cursor_shape_write(CursorShape* shape, uint16_t start, uint16_t end) {
  shape->start = start & 0xFF;
  shape->end = end & 0xFF;
}
inline bool cursor_shape_visible(const CursorShape* shape) {
  return (shape->start & CURSOR_SHAPE_HIDDEN_BITS) == 0;
}

// ---------------------------------------------------------------------------
// Terminal: the renderer
// ---------------------------------------------------------------------------

enum TermLayout : uint8_t {
  TERM_TEXT = 0,
  TERM_SCREEN = 1,
  TERM_LINE = 2,
};

struct TermOptions {
  bool tty;             // standard output is a terminal
  TermCharset charset;  // what it shows
  uint16_t columns;     // its size; 0 when not known, which counts as 80x25
  uint16_t rows;
};

// The layout for a terminal of that kind and size.
TermLayout term_layout_for(const TermOptions* options);

inline constexpr uint16_t TERM_OUT_BYTES = 1024;
inline constexpr uint16_t TERM_SHOWN_UNKNOWN = 0x100;  // a shown cell whose content is not known
inline constexpr uint8_t TERM_BAR_TRACK = 76;          // the installer's bar: a track of 76 cells

struct Terminal {
  TermOptions options;  // columns and rows filled in
  TermLayout layout;
  TermSink sink;
  ConsoleGrid grid;  // what the installer drew

  // TERM_SCREEN: what the terminal shows in the 80x25 corner (a glyph, or
  // TERM_SHOWN_UNKNOWN until drawn or cleared), and the cells written since
  // the last render, which are the only ones ever compared (an untouched
  // cell of unknown content is left alone rather than blanked). Rows
  // dirty_top to dirty_bottom hold every dirty cell.
  uint16_t shown[GRID_CELLS];
  bool dirty[GRID_CELLS];
  uint8_t dirty_top;
  uint8_t dirty_bottom;
  bool clear_pending;
  // The terminal's cursor, 0 when not known (after a clear, or after a glyph
  // in the terminal's last column, where terminals differ).
  uint8_t term_column;
  uint8_t term_row;
  bool autowrap_off;

  // TERM_LINE: the installer's progress (the most cells term_progress was
  // told, 0 to 77), and the bar cells (0 to 76) that the line shows, -1
  // before the first line.
  uint8_t progress_cells;
  int16_t line_cells;

  bool cursor_visible;           // what the installer asks for
  bool terminal_cursor_visible;  // what was last sent (assumed visible at start)
  bool touched;                  // some console operation has run

  char out[TERM_OUT_BYTES];  // bytes not yet handed to the sink
  uint16_t out_length;
};

void term_init(Terminal* t, const TermOptions* options, TermSink sink);

// The console operations. They change the grid; the terminal learns of
// them at the next term_render.
void term_clear(Terminal* t);
void term_move_to(Terminal* t, uint8_t column, uint8_t row);
void term_write(Terminal* t, const char* bytes, uint16_t length);
void term_set_cursor_visible(Terminal* t, bool visible);
// The installer's progress: cells of PLAT_PROGRESS_CELLS (platform.h). The
// line shows the most it was told: like the bar on the screen, it never
// shrinks.
void term_progress(Terminal* t, uint8_t cells);

// Sends what brings the terminal up to date with everything since the last
// call: TERM_SCREEN, the cells whose glyph changed, with a cursor position
// wherever the terminal's cursor is not already in the right place, and the
// cursor placed only while it is visible; TERM_LINE, the line when its bar
// changed; TERM_TEXT, nothing.
void term_render(Terminal* t);

// Sends the output for a normal end. TERM_SCREEN: whatever term_render
// still owes, the cursor visible at column 1 of row 25 (below the display's
// lower rule), autowrap back on. TERM_LINE: the line's last state and a new
// line, the cursor visible. TERM_TEXT: the final display as 25 lines of
// text. Nothing (but a cursor made visible again) when no console operation
// ever ran, as when the installer ends before drawing.
void term_finish(Terminal* t);

// The output for an interrupted run, into out; returns its length (0 when
// it does not fit). TERM_SCREEN: autowrap back on, the cursor visible, on a
// fresh line below the display. TERM_LINE: the cursor visible, on a fresh
// line below the progress line. Fixed bytes, so that a signal handler can
// write them as they are.
uint16_t term_interrupt_sequence(const Terminal* t, char* out, uint16_t size);

// After the terminal was handed back with the interrupt sequence while the
// program was stopped (Ctrl-Z) and others wrote to it: the next term_render
// draws everything again as if from the start (TERM_SCREEN: erase and every
// cell, autowrap off, the cursor as asked; TERM_LINE: the line, where the
// cursor now is).
void term_invalidate(Terminal* t);

#endif  // PLATFORM_POSIX_TERMINAL_H
