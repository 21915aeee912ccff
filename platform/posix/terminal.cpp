// The terminal renderer; see terminal.h.

#include "platform/posix/terminal.h"

namespace {

// ---------------------------------------------------------------------------
// Code page 437 glyphs
// ---------------------------------------------------------------------------

// Code page 437 as the IBM PC's character generator draws it, byte by byte,
// in Unicode. 0x00-0x1F and 0x7F are the PC's pictures for the control
// codes (smileys, card suits, arrows), not controls; 0x00 shows as an empty
// cell and 0xFF as a no-break space.
// clang-format off
constexpr char16_t CP437_UNICODE[256] = {
    // 0x00
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20-0x7E: ASCII
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80: accented letters and currency
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0: shades, box drawing and blocks
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0: Greek letters and mathematics
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};
// clang-format on

// The ASCII stand-ins, 16 bytes a line from 0x00: pictures by shape, letters
// without their accents, single box lines as - | +, double horizontals as =,
// the light and medium shades as . and :, the dark shade and solid blocks as #.
constexpr char CP437_ASCII[257] =
    " @@****.#o#*****"
    "><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./"
    "0123456789:;<=>?"
    "@ABCDEFGHIJKLMNO"
    "PQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmno"
    "pqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--//!<>"
    ".:#|++++++|+++++"
    "++++-++++++++=++"
    "+++++++++++#####"
    "aBGpSsutFTOd8fen"
    "=+><()/~o..vn2# ";

static_assert(sizeof(CP437_ASCII) == 257, "one stand-in for each of the 256 bytes");

struct Utf8Glyphs {
  char bytes[256][3];
  uint8_t length[256];
};

constexpr Utf8Glyphs make_utf8_glyphs() {
  Utf8Glyphs table{};
  for (uint16_t byte = 0; byte < 256; ++byte) {
    const uint16_t c = CP437_UNICODE[byte];
    char* out = table.bytes[byte];
    if (c < 0x80) {
      out[0] = (char)c;
      table.length[byte] = 1;
    } else if (c < 0x800) {
      out[0] = (char)(0xC0 | (c >> 6));
      out[1] = (char)(0x80 | (c & 0x3F));
      table.length[byte] = 2;
    } else {
      out[0] = (char)(0xE0 | (c >> 12));
      out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
      out[2] = (char)(0x80 | (c & 0x3F));
      table.length[byte] = 3;
    }
  }
  return table;
}

constexpr Utf8Glyphs UTF8_GLYPHS = make_utf8_glyphs();

constexpr uint8_t GLYPH_BAR = 0xDB;    // █, the installer's bar
constexpr uint8_t GLYPH_TRACK = 0xB1;  // ▒, its track

// A cell whose glyph is an empty space, for trimming the ends of lines.
bool is_blank(uint8_t byte) {
  return byte == GRID_BLANK || byte == 0x00 || byte == 0xFF;
}

uint8_t glyph_length(uint8_t byte, TermCharset charset) {
  return charset == TERM_UTF8 ? UTF8_GLYPHS.length[byte] : 1;
}

// ---------------------------------------------------------------------------
// Output buffer
// ---------------------------------------------------------------------------

void flush(Terminal* t) {
  if (t->out_length > 0 && t->sink.write != 0)
    t->sink.write(t->sink.context, t->out, t->out_length);
  t->out_length = 0;
}

// Appends bytes, handing full buffers to the sink. The pieces appended are
// glyphs and escape sequences of a few bytes, far below the buffer's size.
void emit(Terminal* t, const char* bytes, uint16_t length) {
  if (t->out_length + length > TERM_OUT_BYTES) flush(t);
  for (uint16_t i = 0; i < length; ++i) t->out[t->out_length++] = bytes[i];
}

template <size_t N>
void emit_text(Terminal* t, const char (&text)[N]) {
  emit(t, text, (uint16_t)(N - 1));
}

void emit_glyph(Terminal* t, uint8_t byte) {
  if (t->options.charset == TERM_UTF8) {
    emit(t, UTF8_GLYPHS.bytes[byte], UTF8_GLYPHS.length[byte]);
  } else {
    emit(t, &CP437_ASCII[byte], 1);
  }
}

uint8_t glyph_at(const Terminal* t, uint8_t column, uint8_t row) {
  return grid_cell(&t->grid, column, row)->glyph;
}

// ---------------------------------------------------------------------------
// TERM_SCREEN
// ---------------------------------------------------------------------------

void mark_dirty(Terminal* t, uint16_t index) {
  t->dirty[index] = true;
  const uint8_t row = (uint8_t)(index / CONSOLE_COLUMNS + 1);
  if (row < t->dirty_top) t->dirty_top = row;
  if (row > t->dirty_bottom) t->dirty_bottom = row;
}

void mark_all_dirty(Terminal* t) {
  for (uint16_t i = 0; i < GRID_CELLS; ++i) t->dirty[i] = true;
  t->dirty_top = 1;
  t->dirty_bottom = CONSOLE_ROWS;
}

void clean_all(Terminal* t) {
  for (uint16_t i = 0; i < GRID_CELLS; ++i) t->dirty[i] = false;
  t->dirty_top = CONSOLE_ROWS + 1;
  t->dirty_bottom = 0;
}

bool cell_pending(const Terminal* t, uint8_t column, uint8_t row) {
  const uint16_t index = grid_index(column, row);
  return t->dirty[index] && t->shown[index] != glyph_at(t, column, row);
}

void begin_drawing(Terminal* t) {
  if (t->autowrap_off) return;
  emit_text(t, TERM_AUTOWRAP_OFF);
  t->autowrap_off = true;
}

void move_terminal_cursor(Terminal* t, uint8_t column, uint8_t row) {
  if (t->term_column == column && t->term_row == row) return;
  char sequence[12];
  emit(t, sequence, term_cursor_position(column, row, sequence));
  t->term_column = column;
  t->term_row = row;
}

void render_row(Terminal* t, uint8_t row) {
  uint8_t column = 1;
  while (column <= CONSOLE_COLUMNS) {
    if (!cell_pending(t, column, row)) {
      ++column;
      continue;
    }
    // A run of changed cells. It takes in a gap of unchanged cells up to the
    // next changed one when redrawing the gap costs no more bytes than
    // positioning the cursor past it; only cells known to show the same
    // glyph already may be redrawn that way.
    const uint8_t first = column;
    uint8_t last = column;
    uint8_t next = (uint8_t)(last + 1);
    while (next <= CONSOLE_COLUMNS) {
      if (cell_pending(t, next, row)) {
        last = next++;
        continue;
      }
      uint16_t gap_bytes = 0;
      uint8_t probe = next;
      bool safe = true;
      while (probe <= CONSOLE_COLUMNS && !cell_pending(t, probe, row)) {
        if (t->shown[grid_index(probe, row)] != glyph_at(t, probe, row)) {
          safe = false;
          break;
        }
        gap_bytes =
            (uint16_t)(gap_bytes + glyph_length(glyph_at(t, probe, row), t->options.charset));
        ++probe;
      }
      char sequence[12];
      if (!safe || probe > CONSOLE_COLUMNS ||
          gap_bytes > term_cursor_position(probe, row, sequence)) {
        break;
      }
      last = probe;
      next = (uint8_t)(probe + 1);
    }

    begin_drawing(t);
    move_terminal_cursor(t, first, row);
    for (uint8_t c = first; c <= last; ++c) {
      const uint8_t byte = glyph_at(t, c, row);
      emit_glyph(t, byte);
      t->shown[grid_index(c, row)] = byte;
    }
    if (last >= t->options.columns) {
      // After a glyph in the terminal's last column terminals disagree on
      // where the cursor stands; the next move says it absolutely.
      t->term_column = 0;
      t->term_row = 0;
    } else {
      t->term_column = (uint8_t)(last + 1);
    }
    column = (uint8_t)(last + 1);
  }
  for (uint8_t c = 1; c <= CONSOLE_COLUMNS; ++c) t->dirty[grid_index(c, row)] = false;
}

void render_cells(Terminal* t) {
  if (t->clear_pending) {
    begin_drawing(t);
    emit_text(t, TERM_CLEAR_SCREEN);
    t->term_column = 0;
    t->term_row = 0;
    t->clear_pending = false;
  }
  for (uint8_t row = t->dirty_top; row <= t->dirty_bottom; ++row) render_row(t, row);
  t->dirty_top = CONSOLE_ROWS + 1;
  t->dirty_bottom = 0;
}

// ---------------------------------------------------------------------------
// TERM_LINE
// ---------------------------------------------------------------------------

// Appends a number of up to three digits, right-aligned in three columns.
void emit_percent(Terminal* t, uint16_t percent) {
  char digits[4] = {' ', ' ', ' ', '%'};
  uint8_t at = 3;
  do {
    digits[--at] = (char)('0' + percent % 10);
    percent = (uint16_t)(percent / 10);
  } while (percent > 0 && at > 0);
  emit(t, digits, 4);
}

// "\r NN% " and a bar as wide as the terminal allows (its last column is
// left free, so that the line never makes the terminal wrap): cells of the
// installer's bar and track, scaled from its 76-cell track.
void render_line(Terminal* t) {
  uint8_t cells = t->progress_cells;
  if (cells > TERM_BAR_TRACK) cells = TERM_BAR_TRACK;
  if (t->line_cells == cells) return;
  t->line_cells = cells;
  emit_text(t, "\r");
  emit_percent(t, (uint16_t)(cells * 100u / TERM_BAR_TRACK));
  const uint16_t prefix = 5;  // "100% "
  uint16_t width =
      t->options.columns > prefix + 1 ? (uint16_t)(t->options.columns - prefix - 1) : 0;
  if (width > TERM_BAR_TRACK) width = TERM_BAR_TRACK;
  if (width == 0) return;
  emit_text(t, " ");
  const uint16_t filled = (uint16_t)(cells * width / TERM_BAR_TRACK);
  for (uint16_t i = 0; i < width; ++i) emit_glyph(t, i < filled ? GLYPH_BAR : GLYPH_TRACK);
}

// ---------------------------------------------------------------------------
// Cursor visibility
// ---------------------------------------------------------------------------

void send_cursor_hidden(Terminal* t) {
  if (t->cursor_visible || !t->terminal_cursor_visible) return;
  emit_text(t, TERM_CURSOR_HIDE);
  t->terminal_cursor_visible = false;
}

void send_cursor_shown(Terminal* t) {
  if (!t->cursor_visible || t->terminal_cursor_visible) return;
  emit_text(t, TERM_CURSOR_SHOW);
  t->terminal_cursor_visible = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Glyphs
// ---------------------------------------------------------------------------

uint16_t cp437_unicode(uint8_t byte) {
  return CP437_UNICODE[byte];
}

uint8_t cp437_utf8(uint8_t byte, const char** bytes_out) {
  *bytes_out = UTF8_GLYPHS.bytes[byte];
  return UTF8_GLYPHS.length[byte];
}

char cp437_ascii(uint8_t byte) {
  return CP437_ASCII[byte];
}

TermCharset term_charset_for_locale(const char* name) {
  if (name == 0) return TERM_ASCII;
  // "language_TERRITORY.codeset@modifier"; a name without a dot may be a
  // bare codeset ("UTF-8", as some systems set LC_CTYPE).
  const char* codeset = name;
  for (const char* p = name; *p != '\0' && *p != '@'; ++p) {
    if (*p == '.') codeset = p + 1;
  }
  // The codeset with '-' and '_' dropped and letters folded: "utf8".
  const char want[] = "utf8";
  uint8_t matched = 0;
  for (const char* p = codeset; *p != '\0' && *p != '@'; ++p) {
    char c = *p;
    if (c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (matched >= sizeof want - 1 || c != want[matched]) return TERM_ASCII;
    ++matched;
  }
  return matched == sizeof want - 1 ? TERM_UTF8 : TERM_ASCII;
}

uint8_t term_cursor_position(uint16_t column, uint16_t row, char* out) {
  if (column == 1 && row == 1) {
    const char home[] = TERM_HOME;
    for (uint8_t i = 0; i < sizeof home - 1; ++i) out[i] = home[i];
    return sizeof home - 1;
  }
  uint8_t at = 0;
  out[at++] = '\x1b';
  out[at++] = '[';
  const uint16_t numbers[2] = {row, column};
  for (uint8_t n = 0; n < 2; ++n) {
    char digits[5];
    uint8_t count = 0;
    uint16_t value = numbers[n];
    do {
      digits[count++] = (char)('0' + value % 10);
      value = (uint16_t)(value / 10);
    } while (value > 0);
    while (count > 0) out[at++] = digits[--count];
    out[at++] = n == 0 ? ';' : 'H';
  }
  return at;
}

// ---------------------------------------------------------------------------
// Terminal
// ---------------------------------------------------------------------------

TermLayout term_layout_for(const TermOptions* options) {
  if (!options->tty) return TERM_TEXT;
  if (options->columns == 0 || options->rows == 0) return TERM_SCREEN;
  return options->columns >= CONSOLE_COLUMNS && options->rows >= CONSOLE_ROWS ? TERM_SCREEN
                                                                              : TERM_LINE;
}

void term_init(Terminal* t, const TermOptions* options, TermSink sink) {
  t->options = *options;
  t->layout = term_layout_for(options);
  if (t->options.columns == 0 || t->options.rows == 0) {
    t->options.columns = CONSOLE_COLUMNS;
    t->options.rows = CONSOLE_ROWS;
  }
  t->sink = sink;
  grid_init(&t->grid, 0x07);
  for (uint16_t i = 0; i < GRID_CELLS; ++i) t->shown[i] = TERM_SHOWN_UNKNOWN;
  clean_all(t);
  t->clear_pending = false;
  t->term_column = 0;
  t->term_row = 0;
  t->autowrap_off = false;
  t->progress_cells = 0;
  t->line_cells = -1;
  t->cursor_visible = true;
  t->terminal_cursor_visible = true;
  t->touched = false;
  t->out_length = 0;
}

void term_clear(Terminal* t) {
  t->touched = true;
  grid_clear(&t->grid);
  if (t->layout != TERM_SCREEN) return;
  // One erase of the whole terminal replaces everything drawn or pending.
  t->clear_pending = true;
  for (uint16_t i = 0; i < GRID_CELLS; ++i) t->shown[i] = GRID_BLANK;
  clean_all(t);
}

void term_invalidate(Terminal* t) {
  // What the interrupt sequence left: autowrap on, the cursor visible.
  t->autowrap_off = false;
  t->terminal_cursor_visible = true;
  t->term_column = 0;
  t->term_row = 0;
  if (t->layout == TERM_LINE) {
    if (t->line_cells >= 0) t->line_cells = -1;  // drawn afresh on the new line
    return;
  }
  if (t->layout != TERM_SCREEN || !t->touched) return;
  // Whatever the terminal shows now is not the display: erase, then every
  // cell of the grid.
  t->clear_pending = true;
  for (uint16_t i = 0; i < GRID_CELLS; ++i) t->shown[i] = GRID_BLANK;
  mark_all_dirty(t);
}

void term_move_to(Terminal* t, uint8_t column, uint8_t row) {
  t->touched = true;
  grid_goto(&t->grid, column, row);
}

void term_write(Terminal* t, const char* bytes, uint16_t length) {
  t->touched = true;
  for (uint16_t i = 0; i < length; ++i) {
    const uint16_t cell = grid_index(t->grid.column, t->grid.row);
    const uint8_t what = grid_put(&t->grid, (uint8_t)bytes[i]);
    if (t->layout != TERM_SCREEN) continue;
    if (what & GRID_SCROLLED) {
      mark_all_dirty(t);  // a scroll moves every row; the renderer redraws what differs
    } else if (what & GRID_STORED) {
      mark_dirty(t, cell);
    }
  }
}

void term_set_cursor_visible(Terminal* t, bool visible) {
  t->cursor_visible = visible;
}

void term_progress(Terminal* t, uint8_t cells) {
  t->touched = true;
  if (cells > t->progress_cells) t->progress_cells = cells;
}

void term_render(Terminal* t) {
  if (t->layout == TERM_TEXT) return;
  // Hide before drawing, so that the cursor is not seen moving about.
  send_cursor_hidden(t);
  if (t->layout == TERM_LINE) {
    if (t->touched) render_line(t);
  } else {
    render_cells(t);
    // A hidden cursor is placed only when it is shown again: its moves while
    // hidden are not seen, so they are not sent.
    if (t->cursor_visible && t->touched) move_terminal_cursor(t, t->grid.column, t->grid.row);
  }
  send_cursor_shown(t);
  flush(t);
}

void term_finish(Terminal* t) {
  if (t->layout == TERM_TEXT) {
    if (!t->touched) return;
    for (uint8_t row = 1; row <= CONSOLE_ROWS; ++row) {
      uint8_t last = CONSOLE_COLUMNS;
      while (last > 0 && is_blank(glyph_at(t, last, row))) --last;
      for (uint8_t column = 1; column <= last; ++column) emit_glyph(t, glyph_at(t, column, row));
      emit_text(t, "\n");
    }
    flush(t);
    return;
  }
  // The terminal is handed back with its cursor visible, whatever the
  // installer last asked for.
  t->cursor_visible = true;
  if (t->layout == TERM_LINE) {
    if (t->touched) render_line(t);
    if (t->line_cells >= 0) emit_text(t, "\r\n");
  } else {
    render_cells(t);
    if (t->touched) move_terminal_cursor(t, 1, CONSOLE_ROWS);
  }
  send_cursor_shown(t);
  if (t->autowrap_off) {
    emit_text(t, TERM_AUTOWRAP_ON);
    t->autowrap_off = false;
  }
  flush(t);
}

uint16_t term_interrupt_sequence(const Terminal* t, char* out, uint16_t size) {
  char bytes[40];
  uint16_t length = 0;
  auto add = [&](const char* text) {
    while (*text != '\0') bytes[length++] = *text++;
  };
  if (t->layout == TERM_SCREEN) {
    add(TERM_AUTOWRAP_ON);
    add(TERM_CURSOR_SHOW);
    // The last row of the display, then a new line: the shell's prompt comes
    // below the display, scrolling if it must.
    length = (uint16_t)(length + term_cursor_position(1, CONSOLE_ROWS, bytes + length));
    add("\r\n");
  } else if (t->layout == TERM_LINE) {
    add(TERM_CURSOR_SHOW);
    add("\r\n");
  }
  if (length > size) return 0;
  for (uint16_t i = 0; i < length; ++i) out[i] = bytes[i];
  return length;
}
