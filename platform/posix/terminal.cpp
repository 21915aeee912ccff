// The shadow console and its renderer; see terminal.h.

#include "platform/posix/terminal.h"

#include <algorithm>
#include <cstddef>

namespace term {

// ---------------------------------------------------------------------------
// Code page 437 glyphs
// ---------------------------------------------------------------------------

namespace {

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
  char bytes[256][4];
  uint8_t length[256];
};

constexpr Utf8Glyphs make_utf8_glyphs() {
  Utf8Glyphs table{};
  for (int byte = 0; byte < 256; ++byte) {
    const char32_t c = CP437_UNICODE[byte];
    char* out = table.bytes[byte];
    if (c < 0x80) {
      out[0] = static_cast<char>(c);
      table.length[byte] = 1;
    } else if (c < 0x800) {
      out[0] = static_cast<char>(0xC0 | (c >> 6));
      out[1] = static_cast<char>(0x80 | (c & 0x3F));
      table.length[byte] = 2;
    } else {
      out[0] = static_cast<char>(0xE0 | (c >> 12));
      out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (c & 0x3F));
      table.length[byte] = 3;
    }
  }
  return table;
}

constexpr Utf8Glyphs UTF8_GLYPHS = make_utf8_glyphs();

// A cell whose glyph is an empty space, for trimming the ends of lines.
bool is_blank(uint8_t byte) {
  return byte == BLANK || byte == 0x00 || byte == 0xFF;
}

}  // namespace

char32_t cp437_unicode(uint8_t byte) {
  return CP437_UNICODE[byte];
}

std::string_view cp437_utf8(uint8_t byte) {
  return {UTF8_GLYPHS.bytes[byte], UTF8_GLYPHS.length[byte]};
}

char cp437_ascii(uint8_t byte) {
  return CP437_ASCII[byte];
}

void append_glyph(std::string& out, uint8_t byte, Charset charset) {
  if (charset == Charset::UTF8) {
    out.append(cp437_utf8(byte));
  } else {
    out.push_back(cp437_ascii(byte));
  }
}

Charset charset_for_codeset(std::string_view codeset) {
  std::string name;
  for (char c : codeset) {
    if (c != '-' && c != '_') {
      name.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    }
  }
  return name == "utf8" ? Charset::UTF8 : Charset::ASCII;
}

// ---------------------------------------------------------------------------
// Screen
// ---------------------------------------------------------------------------

Screen::Screen() {
  cells_.fill(BLANK);
}

void Screen::clear() {
  cells_.fill(BLANK);
  column_ = 1;
  row_ = 1;
}

void Screen::move_to(uint8_t column, uint8_t row) {
  if (column < 1 || column > SCREEN_COLUMNS || row < 1 || row > SCREEN_ROWS) {
    return;
  }
  column_ = column;
  row_ = row;
}

void Screen::line_feed(uint32_t& scrolls) {
  if (row_ < SCREEN_ROWS) {
    ++row_;
    return;
  }
  // Below the last row: everything moves up one row and the last row comes
  // in blank; the cursor stays on row 25.
  std::copy(cells_.begin() + SCREEN_COLUMNS, cells_.end(), cells_.begin());
  std::fill(cells_.end() - SCREEN_COLUMNS, cells_.end(), BLANK);
  ++scrolls;
}

uint32_t Screen::write(std::string_view bytes) {
  uint32_t scrolls = 0;
  for (char c : bytes) {
    const auto byte = static_cast<uint8_t>(c);
    if (byte == '\r') {
      column_ = 1;
    } else if (byte == '\n') {
      line_feed(scrolls);
    } else {
      cells_[index(column_, row_)] = byte;
      // The wrap follows the glyph in column 80 at once, so a full row 25
      // scrolls even when nothing is written after it.
      if (++column_ > SCREEN_COLUMNS) {
        column_ = 1;
        line_feed(scrolls);
      }
    }
  }
  return scrolls;
}

std::string Screen::row_text(uint8_t row, Charset charset) const {
  uint8_t last = SCREEN_COLUMNS;
  while (last > 0 && is_blank(at(last, row))) {
    --last;
  }
  std::string text;
  for (uint8_t column = 1; column <= last; ++column) {
    append_glyph(text, at(column, row), charset);
  }
  return text;
}

std::string Screen::text(Charset charset) const {
  std::string text;
  for (uint8_t row = 1; row <= SCREEN_ROWS; ++row) {
    text += row_text(row, charset);
    text += '\n';
  }
  return text;
}

// ---------------------------------------------------------------------------
// Terminal
// ---------------------------------------------------------------------------

std::string cursor_position(uint16_t column, uint16_t row) {
  if (column == 1 && row == 1) {
    return std::string(seq::HOME);
  }
  return "\x1b[" + std::to_string(row) + ';' + std::to_string(column) + 'H';
}

Terminal::Terminal(const TerminalOptions& options) : options_(options) {
  if (options_.columns == 0) {
    options_.columns = SCREEN_COLUMNS;
  }
  if (options_.rows == 0) {
    options_.rows = SCREEN_ROWS;
  }
  shown_.fill(UNKNOWN);
}

void Terminal::mark_dirty(size_t index) {
  if (!options_.tty) {
    return;
  }
  dirty_[index] = true;
  const auto row = static_cast<uint8_t>(index / SCREEN_COLUMNS + 1);
  dirty_top_ = std::min(dirty_top_, row);
  dirty_bottom_ = std::max(dirty_bottom_, row);
}

void Terminal::mark_all_dirty() {
  if (!options_.tty) {
    return;
  }
  dirty_.fill(true);
  dirty_top_ = 1;
  dirty_bottom_ = SCREEN_ROWS;
}

void Terminal::clear() {
  touched_ = true;
  screen_.clear();
  if (!options_.tty) {
    return;
  }
  // One erase of the whole terminal replaces everything drawn or pending.
  clear_pending_ = true;
  shown_.fill(BLANK);
  dirty_.fill(false);
  dirty_top_ = SCREEN_ROWS + 1;
  dirty_bottom_ = 0;
}

void Terminal::move_to(uint8_t column, uint8_t row) {
  touched_ = true;
  screen_.move_to(column, row);
}

void Terminal::write(std::string_view bytes) {
  touched_ = true;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<uint8_t>(bytes[i]);
    const size_t cell = Screen::index(screen_.column(), screen_.row());
    if (screen_.write(bytes.substr(i, 1)) != 0) {
      // A scroll moves every row; the renderer redraws what differs.
      mark_all_dirty();
    } else if (byte != '\r' && byte != '\n') {
      mark_dirty(cell);
    }
  }
}

void Terminal::set_cursor_visible(bool visible) {
  cursor_visible_ = visible;
}

bool Terminal::on_terminal(uint8_t column, uint8_t row) const {
  return column <= options_.columns && row <= options_.rows;
}

bool Terminal::cell_pending(size_t index) const {
  const uint8_t column = static_cast<uint8_t>(index % SCREEN_COLUMNS + 1);
  const uint8_t row = static_cast<uint8_t>(index / SCREEN_COLUMNS + 1);
  return dirty_[index] && on_terminal(column, row) && shown_[index] != screen_.at(column, row);
}

void Terminal::begin_drawing() {
  if (!autowrap_off_) {
    out_ += seq::AUTOWRAP_OFF;
    autowrap_off_ = true;
  }
}

void Terminal::move_terminal_cursor(uint8_t column, uint8_t row) {
  if (term_column_ == column && term_row_ == row) {
    return;
  }
  out_ += cursor_position(column, row);
  if (on_terminal(column, row)) {
    term_column_ = column;
    term_row_ = row;
  } else {
    // The terminal stops the cursor at its edge.
    term_column_ = 0;
    term_row_ = 0;
  }
}

void Terminal::render_row(uint8_t row) {
  const size_t row_start = Screen::index(1, row);
  uint8_t column = 1;
  while (column <= SCREEN_COLUMNS) {
    if (!cell_pending(row_start + column - 1)) {
      ++column;
      continue;
    }
    // A run of changed cells. It takes in a gap of unchanged cells up to the
    // next changed one when redrawing the gap costs no more bytes than
    // positioning the cursor past it; only cells known to show the same
    // glyph already may be redrawn that way.
    const uint8_t first = column;
    uint8_t last = column;
    uint8_t next = static_cast<uint8_t>(last + 1);
    while (next <= SCREEN_COLUMNS) {
      if (cell_pending(row_start + next - 1)) {
        last = next++;
        continue;
      }
      size_t gap_bytes = 0;
      uint8_t probe = next;
      bool safe = true;
      while (probe <= SCREEN_COLUMNS && !cell_pending(row_start + probe - 1)) {
        const size_t index = row_start + probe - 1;
        if (shown_[index] != screen_.at(probe, row) || !on_terminal(probe, row)) {
          safe = false;
          break;
        }
        gap_bytes +=
            options_.charset == Charset::UTF8 ? cp437_utf8(screen_.at(probe, row)).size() : 1;
        ++probe;
      }
      if (!safe || probe > SCREEN_COLUMNS || gap_bytes > cursor_position(probe, row).size()) {
        break;
      }
      last = probe;
      next = static_cast<uint8_t>(probe + 1);
    }

    begin_drawing();
    move_terminal_cursor(first, row);
    for (uint8_t c = first; c <= last; ++c) {
      const uint8_t byte = screen_.at(c, row);
      append_glyph(out_, byte, options_.charset);
      shown_[row_start + c - 1] = byte;
    }
    if (last >= options_.columns) {
      // After a glyph in the terminal's last column terminals disagree on
      // where the cursor stands; the next move says it absolutely.
      term_column_ = 0;
      term_row_ = 0;
    } else {
      term_column_ = static_cast<uint8_t>(last + 1);
    }
    column = static_cast<uint8_t>(last + 1);
  }
  std::fill(dirty_.begin() + static_cast<ptrdiff_t>(row_start),
            dirty_.begin() + static_cast<ptrdiff_t>(row_start + SCREEN_COLUMNS), false);
}

std::string_view Terminal::render() {
  out_.clear();
  if (!options_.tty) {
    return {};
  }
  // Hide before drawing, so that the cursor is not seen moving about.
  if (!cursor_visible_ && terminal_cursor_visible_) {
    out_ += seq::CURSOR_HIDE;
    terminal_cursor_visible_ = false;
  }
  if (clear_pending_) {
    begin_drawing();
    out_ += seq::CLEAR_SCREEN;
    term_column_ = 0;
    term_row_ = 0;
    clear_pending_ = false;
  }
  for (uint8_t row = dirty_top_; row <= dirty_bottom_; ++row) {
    render_row(row);
  }
  dirty_top_ = SCREEN_ROWS + 1;
  dirty_bottom_ = 0;
  // A hidden cursor is placed only when it is shown again: its moves while
  // hidden are not seen, so they are not sent.
  if (cursor_visible_ && touched_) {
    move_terminal_cursor(screen_.column(), screen_.row());
  }
  if (cursor_visible_ && !terminal_cursor_visible_) {
    out_ += seq::CURSOR_SHOW;
    terminal_cursor_visible_ = true;
  }
  return out_;
}

std::string Terminal::finish() {
  if (!options_.tty) {
    return touched_ ? screen_.text(options_.charset) : std::string();
  }
  // The terminal is handed back with its cursor visible, whatever the
  // installer last asked for, and with autowrap on again.
  cursor_visible_ = true;
  std::string out(render());
  if (autowrap_off_) {
    out += seq::AUTOWRAP_ON;
    autowrap_off_ = false;
  }
  return out;
}

std::string Terminal::interrupt_sequence() const {
  std::string out;
  out += seq::AUTOWRAP_ON;
  out += seq::CURSOR_SHOW;
  // The last row of the display (or of a smaller terminal), then a new line:
  // the shell's prompt comes below the display, scrolling if it must.
  out += cursor_position(1, std::min<uint16_t>(options_.rows, SCREEN_ROWS));
  out += "\r\n";
  return out;
}

}  // namespace term
