// Host side of the DOS tests: reading what the DOS helpers leave behind
// (screen dumps, RUNNER's call log; formats in dos_dump.h) and showing a
// text screen as UTF-8.

#ifndef TESTS_DOS_DOS_RESULTS_H
#define TESTS_DOS_DOS_RESULTS_H

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "format/payload.h"
#include "tests/dos/dos_dump.h"

namespace kit::dos {

inline std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// ---------------------------------------------------------------------------
// Screen dump
// ---------------------------------------------------------------------------

struct ScreenDump {
  std::array<uint8_t, DUMP_FILE_BYTES> bytes{};

  // Positions are 1-based, (column, row), as on the installation screen.
  uint8_t glyph(int column, int row) const { return bytes[((row - 1) * 80 + column - 1) * 2]; }
  uint8_t attribute(int column, int row) const {
    return bytes[((row - 1) * 80 + column - 1) * 2 + 1];
  }
  uint8_t info(int at) const { return bytes[DUMP_SCREEN_BYTES + at]; }
  int cursor_column() const { return info(DUMP_CURSOR_COLUMN) + 1; }
  int cursor_row() const { return info(DUMP_CURSOR_ROW) + 1; }
  bool complete() const {
    return info(DUMP_MAGIC) == 'D' && info(DUMP_MAGIC + 1) == 'U' && info(DUMP_MAGIC + 2) == 'M' &&
           info(DUMP_MAGIC + 3) == 'P';
  }
};

// The dump at path, or nothing when it is missing or not a whole dump.
inline std::optional<ScreenDump> read_dump(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data || data->size() != DUMP_FILE_BYTES) return std::nullopt;
  ScreenDump dump;
  std::copy(data->begin(), data->end(), dump.bytes.begin());
  if (!dump.complete()) return std::nullopt;
  return dump;
}

// ---------------------------------------------------------------------------
// RUNNER's call log
// ---------------------------------------------------------------------------

struct DosCall {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0;  // on entry
  uint16_t ax_out = 0, flags_out = 0;
  std::string name;  // the path the call named, as the program passed it

  uint8_t function() const { return uint8_t(ax >> 8); }
  bool failed() const { return (flags_out & 1) != 0; }
  bool opens() const {  // a successful open or create; ax_out is the handle
    uint8_t f = function();
    return !failed() && (f == 0x3C || f == 0x3D || f == 0x5B || f == 0x6C);
  }
};

inline std::optional<std::vector<DosCall>> read_log(const std::filesystem::path& path) {
  auto data = read_file(path);
  if (!data) return std::nullopt;
  std::vector<DosCall> calls;
  size_t at = 0;
  auto word = [&](size_t i) { return load_le16(data->data() + at + i); };
  while (at + LOG_HEADER_BYTES < data->size()) {
    DosCall c;
    c.ax = word(0);
    c.bx = word(2);
    c.cx = word(4);
    c.dx = word(6);
    c.ax_out = word(8);
    c.flags_out = word(10);
    at += LOG_HEADER_BYTES;
    while (at < data->size() && (*data)[at] != 0) c.name += char((*data)[at++]);
    if (at == data->size()) return std::nullopt;  // cut short
    ++at;
    calls.push_back(c);
  }
  if (at != data->size()) return std::nullopt;
  return calls;
}

// ---------------------------------------------------------------------------
// Code page 437
// ---------------------------------------------------------------------------

// The glyph of each code page 437 byte as a Unicode code point (the control
// codes 01h-1Fh and 7Fh show as the symbols the video hardware draws).
inline constexpr std::array<char32_t, 256> CP437 = {
    U' ', U'☺', U'☻',  U'♥', U'♦', U'♣', U'♠', U'•', U'◘', U'○',  U'◙', U'♂', U'♀', U'♪', U'♫',
    U'☼', U'►', U'◄',  U'↕', U'‼', U'¶', U'§', U'▬', U'↨', U'↑',  U'↓', U'→', U'←', U'∟', U'↔',
    U'▲', U'▼', U' ',  U'!', U'"', U'#', U'$', U'%', U'&', U'\'', U'(', U')', U'*', U'+', U',',
    U'-', U'.', U'/',  U'0', U'1', U'2', U'3', U'4', U'5', U'6',  U'7', U'8', U'9', U':', U';',
    U'<', U'=', U'>',  U'?', U'@', U'A', U'B', U'C', U'D', U'E',  U'F', U'G', U'H', U'I', U'J',
    U'K', U'L', U'M',  U'N', U'O', U'P', U'Q', U'R', U'S', U'T',  U'U', U'V', U'W', U'X', U'Y',
    U'Z', U'[', U'\\', U']', U'^', U'_', U'`', U'a', U'b', U'c',  U'd', U'e', U'f', U'g', U'h',
    U'i', U'j', U'k',  U'l', U'm', U'n', U'o', U'p', U'q', U'r',  U's', U't', U'u', U'v', U'w',
    U'x', U'y', U'z',  U'{', U'|', U'}', U'~', U'⌂', U'Ç', U'ü',  U'é', U'â', U'ä', U'à', U'å',
    U'ç', U'ê', U'ë',  U'è', U'ï', U'î', U'ì', U'Ä', U'Å', U'É',  U'æ', U'Æ', U'ô', U'ö', U'ò',
    U'û', U'ù', U'ÿ',  U'Ö', U'Ü', U'¢', U'£', U'¥', U'₧', U'ƒ',  U'á', U'í', U'ó', U'ú', U'ñ',
    U'Ñ', U'ª', U'º',  U'¿', U'⌐', U'¬', U'½', U'¼', U'¡', U'«',  U'»', U'░', U'▒', U'▓', U'│',
    U'┤', U'╡', U'╢',  U'╖', U'╕', U'╣', U'║', U'╗', U'╝', U'╜',  U'╛', U'┐', U'└', U'┴', U'┬',
    U'├', U'─', U'┼',  U'╞', U'╟', U'╚', U'╔', U'╩', U'╦', U'╠',  U'═', U'╬', U'╧', U'╨', U'╤',
    U'╥', U'╙', U'╘',  U'╒', U'╓', U'╫', U'╪', U'┘', U'┌', U'█',  U'▄', U'▌', U'▐', U'▀', U'α',
    U'ß', U'Γ', U'π',  U'Σ', U'σ', U'µ', U'τ', U'Φ', U'Θ', U'Ω',  U'δ', U'∞', U'φ', U'ε', U'∩',
    U'≡', U'±', U'≥',  U'≤', U'⌠', U'⌡', U'÷', U'≈', U'°', U'∙',  U'·', U'√', U'ⁿ', U'²', U'■',
    U' ',
};

static_assert(CP437[0x7F] == U'⌂' && CP437[0xB0] == U'░' && CP437[0xC4] == U'─' &&
                  CP437[0xDB] == U'█' && CP437[0xFE] == U'■',
              "the table must hold 256 entries in code order");

inline void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// One row of the dump as UTF-8, trailing blanks kept (80 glyphs).
inline std::string row_text(const ScreenDump& dump, int row) {
  std::string out;
  for (int column = 1; column <= 80; ++column) append_utf8(out, CP437[dump.glyph(column, row)]);
  return out;
}

}  // namespace kit::dos

#endif  // TESTS_DOS_DOS_RESULTS_H
