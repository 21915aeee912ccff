// The console and cursor-shape half of platform.h on a Windows console.
//
// The installer draws on an 80x25 screen of code page 437 glyphs, kept here
// as a ConsoleGrid (platform/console_grid.h, the same rules the Linux
// terminal and the tests use). A Windows console is a screen buffer with a
// window onto it, of any size, holding UTF-16 characters and attributes. The
// grid is shown in one of three ways, chosen once from what standard output
// is, as on Linux (platform/posix/terminal.h):
//
//   screen  a console window of at least 80x25: the display in the window's
//           top-left corner, whose cells are written with WriteConsoleOutputW
//           (each glyph as its Unicode character, in the attribute the
//           console had when the program started, as the MS-DOS installer
//           keeps the attribute it finds). Only the cells that changed are
//           written, in one rectangle per console call. A clear blanks the
//           whole window. At the end the cursor stands on row 25, below the
//           display's lower rule.
//   line    a smaller window, where the display would be clipped: one line
//           at the cursor, "NNN% " and a bar, redrawn in place whenever the
//           installer's bar on row 14 of the grid grows, exactly as the
//           Linux installer draws it. The window is neither cleared nor
//           scrolled.
//   none    no console (output redirected to a file or a pipe): nothing is
//           drawn; the program entry prints only its summary.
//
// The cursor shape: a console cursor has a size and a visibility, not the
// BIOS's scan lines. Reading gives 6/7 while the cursor is visible and the
// hidden start value 0x30 while it is not; writing makes it visible or
// hidden by the start value (start & 0x30), keeping the size the console
// had at start. So the installer's hide and show work as on a PC, and a
// cursor that was hidden at start is visible after the run, as on Linux.
//
// Every way out puts the cursor back: the normal end (windows_console_
// finish), and Ctrl-C, Ctrl-Break, closing the window, logging off and
// shutting down, which the system reports to a handler on a thread of its
// own (win32.h says what each does when). The first of them in a run only
// asks it to stop (plat_interrupted): the installer takes back what it
// staged and returns, and the program entry ends with INSTALL_INTERRUPTED,
// the MS-DOS installer's status for Ctrl-C, which a batch file's "if
// errorlevel 1" sees (as it would not see the system's negative
// STATUS_CONTROL_C_EXIT). A second Ctrl-C, or one outside a run, ends the
// program from the handler: it waits for any console call in progress (a
// lock around every call), restores the console as an interrupted Linux run
// does (the cursor visible on a new line below the display) and ends the
// process.
//
// A closed window, a logoff or a shutdown cannot be refused: the system
// ends the process when the handler returns, or after a few seconds if it
// does not (5 for a closed window, more for the others). So the handler
// waits for the main thread, which takes the run back and ends the
// process itself, and returns only when that time is nearly up. A run in
// its switch finishes it first; whatever a run cut off there leaves, the
// next run completes.

#include <string.h>

#include "installer/installer.h"
#include "platform/console_grid.h"
#include "platform/platform.h"
#include "platform/windows/win32.h"

namespace {

enum Layout : uint8_t {
  LAYOUT_NONE = 0,
  LAYOUT_SCREEN = 1,
  LAYOUT_LINE = 2,
};

constexpr uint16_t CURSOR_VISIBLE_START = 6, CURSOR_VISIBLE_END = 7;
constexpr uint16_t CURSOR_HIDDEN_START = 0x30, CURSOR_HIDDEN_BITS = 0x30;
constexpr WCHAR BAR = 0x2588, TRACK = 0x2592;           // code page 437's 0xDB and 0xB1
constexpr uint8_t BAR_TRACK = PLAT_PROGRESS_CELLS - 1;  // the track's cells on the screen

struct Console {
  bool started;
  HANDLE out;
  Layout layout;
  COORD origin;   // the buffer cell that shows the display's (1, 1): the window's corner
  SHORT columns;  // the window's size
  SHORT rows;
  WORD attribute;  // of the console at start
  DWORD cursor_size;
  bool cursor_visible;          // what the installer asks for
  bool console_cursor_visible;  // what the console was last told
  bool touched;                 // some console operation has run
  ConsoleGrid grid;
  // screen: what the console shows in the display's cells (set by the
  // first clear, which the installer always starts with).
  ConsoleCell shown[CONSOLE_ROWS][CONSOLE_COLUMNS];
  // line: the installer's progress (the most plat_progress was told, 0 to
  // 77), and the bar cells the line shows, -1 before the first line.
  uint8_t progress_cells;
  int16_t line_cells;
};
Console con;
CHAR_INFO cells_out[GRID_CELLS];

// One console call at a time: the main thread's, or the Ctrl-C handler's.
// The handler takes the lock and never gives it back.
volatile LONG busy = 0;
__attribute__((noinline)) void lock() {
  while (InterlockedExchange(&busy, 1) != 0) Sleep(1);
}
__attribute__((noinline)) void unlock() {
  InterlockedExchange(&busy, 0);
}
struct Locked {
  Locked() { lock(); }
  ~Locked() { unlock(); }
};

// Where the program is, for the Ctrl-C handler.
enum Stage : LONG {
  STAGE_OUTSIDE = 0,  // before a run, or --list or --check: nothing to take back
  STAGE_RUN = 1,      // the installer's main routine of a run
  STAGE_DONE = 2,     // after it: the status is final_status
};
volatile LONG stage = STAGE_OUTSIDE;
volatile LONG final_status = 0;
volatile LONG stop_asked = 0;  // plat_interrupted

Console* console() {
  if (con.started) return &con;
  con.started = true;
  con.out = GetStdHandle(STD_OUTPUT_HANDLE);
  con.attribute = 0x07;
  con.cursor_visible = true;
  con.line_cells = -1;
  CONSOLE_SCREEN_BUFFER_INFO info;
  CONSOLE_CURSOR_INFO cursor = {25, TRUE};
  if (GetConsoleScreenBufferInfo(con.out, &info)) {
    con.columns = (SHORT)(info.srWindow.Right - info.srWindow.Left + 1);
    con.rows = (SHORT)(info.srWindow.Bottom - info.srWindow.Top + 1);
    con.origin = {info.srWindow.Left, info.srWindow.Top};
    con.attribute = (WORD)(info.wAttributes & 0xFF);
    con.layout =
        con.columns >= CONSOLE_COLUMNS && con.rows >= CONSOLE_ROWS ? LAYOUT_SCREEN : LAYOUT_LINE;
    GetConsoleCursorInfo(con.out, &cursor);
  }
  con.cursor_size = cursor.dwSize;
  con.console_cursor_visible = cursor.bVisible != FALSE;
  grid_init(&con.grid, (uint8_t)con.attribute);
  return &con;
}

void set_console_cursor(bool visible) {
  if (con.console_cursor_visible == visible) return;
  CONSOLE_CURSOR_INFO info = {con.cursor_size, visible ? TRUE : FALSE};
  SetConsoleCursorInfo(con.out, &info);
  con.console_cursor_visible = visible;
}

void put_cursor(uint8_t column, uint8_t row) {
  SetConsoleCursorPosition(con.out,
                           {(SHORT)(con.origin.X + column - 1), (SHORT)(con.origin.Y + row - 1)});
}

void write_wide(const WCHAR* text, uint32_t length) {
  DWORD written;
  WriteConsoleW(con.out, text, length, &written, 0);
}

// ASCII text at the cursor: this file's own words, kept as bytes (half the
// room of UTF-16), each at most ASCII_MAX characters (write_text checks).
constexpr uint32_t ASCII_MAX = 40;
void write_ascii(const char* text) {
  WCHAR wide[ASCII_MAX];
  uint32_t n = 0;
  for (; text[n] != 0; ++n) wide[n] = (uint8_t)text[n];
  write_wide(wide, n);
}
template <size_t N>
void write_text(const char (&text)[N]) {
  static_assert(N - 1 <= ASCII_MAX, "longer than write_ascii takes");
  write_ascii(text);
}

// Writes `rows` rows of `width` cells from cells_out, the first at the
// window's column `column` and row `row` (0-based).
void write_cells(SHORT column, SHORT row, SHORT width, SHORT rows) {
  SMALL_RECT area = {(SHORT)(con.origin.X + column), (SHORT)(con.origin.Y + row),
                     (SHORT)(con.origin.X + column + width - 1),
                     (SHORT)(con.origin.Y + row + rows - 1)};
  WriteConsoleOutputW(con.out, cells_out, {width, rows}, {0, 0}, &area);
}

// ---------------------------------------------------------------------------
// screen
// ---------------------------------------------------------------------------

// Writes the rows between the first and the last that differ from what the
// console shows, in one call. Comparing all 25 rows (4,000 bytes) takes
// less than the console call that may follow, and spares keeping track of
// the rows that writes and scrolls touch.
void render_cells() {
  uint8_t first = 0, last = 0;
  for (uint8_t row = 1; row <= CONSOLE_ROWS; ++row) {
    if (memcmp(con.grid.cells[row - 1], con.shown[row - 1], sizeof con.shown[0]) == 0) continue;
    if (first == 0) first = row;
    last = row;
  }
  if (last == 0) return;
  const ConsoleCell* drawn = con.grid.cells[first - 1];
  const uint16_t count = (uint16_t)((last - first + 1) * CONSOLE_COLUMNS);
  for (uint16_t i = 0; i < count; ++i)
    cells_out[i] = {{win_cp437[drawn[i].glyph]}, drawn[i].attribute};
  memcpy(con.shown[first - 1], drawn, count * sizeof *drawn);
  write_cells(0, (SHORT)(first - 1), CONSOLE_COLUMNS, (SHORT)(last - first + 1));
}

// Blanks the whole window in the attribute, as a terminal's erase does. The
// grid, just cleared, is then what the display's cells show.
void clear_window() {
  const SHORT width = con.columns < (SHORT)GRID_CELLS ? con.columns : (SHORT)GRID_CELLS;
  for (SHORT i = 0; i < width; ++i) cells_out[i] = {{L' '}, con.attribute};
  for (SHORT row = 0; row < con.rows; ++row) write_cells(0, row, width, 1);
  memcpy(con.shown, con.grid.cells, sizeof con.shown);
}

// ---------------------------------------------------------------------------
// line
// ---------------------------------------------------------------------------

// "\r NN% " and a bar as wide as the window allows (its last column is left
// free, so the line never wraps): cells of the installer's bar and track,
// scaled from its 76-cell track. The same line as the Linux installer's.
void render_line() {
  uint32_t cells = con.progress_cells;
  if (cells > BAR_TRACK) cells = BAR_TRACK;
  if (con.line_cells == (int16_t)cells) return;
  con.line_cells = (int16_t)cells;
  WCHAR line[8 + BAR_TRACK];
  uint32_t percent = cells * 100 / BAR_TRACK;
  line[0] = '\r';
  line[1] = line[2] = ' ';
  uint32_t at = 4;
  do {
    line[--at] = (WCHAR)('0' + percent % 10);
    percent /= 10;
  } while (percent > 0);
  line[4] = '%';
  at = 5;
  const int32_t prefix = 5;  // "100% "
  uint32_t width = con.columns > prefix + 1 ? (uint32_t)(con.columns - prefix - 1) : 0;
  if (width > BAR_TRACK) width = BAR_TRACK;
  if (width > 0) line[at++] = ' ';
  for (uint32_t i = 0; i < width; ++i) line[at++] = i < cells * width / BAR_TRACK ? BAR : TRACK;
  write_wide(line, at);
}

// ---------------------------------------------------------------------------
// Bringing the console up to date
// ---------------------------------------------------------------------------

void render() {
  if (con.layout == LAYOUT_NONE) return;
  // Hidden before drawing, so that the cursor is not seen moving about.
  if (!con.cursor_visible) set_console_cursor(false);
  if (con.layout == LAYOUT_LINE) {
    render_line();
  } else {
    render_cells();
    // A hidden cursor is placed only when it is shown again.
    if (con.cursor_visible) put_cursor(con.grid.column, con.grid.row);
  }
  if (con.cursor_visible) set_console_cursor(true);
}

// The end of a run, normal or interrupted: the cursor visible below the
// display (on row 25, or on the line after the progress line). An
// interrupted run adds a new line, so that what comes next (the prompt)
// starts below the display.
void hand_back(bool interrupted) {
  if (con.layout == LAYOUT_NONE || !con.touched) return;
  con.cursor_visible = true;
  if (con.layout == LAYOUT_LINE) {
    if (!interrupted) render_line();
    if (con.line_cells >= 0) write_text("\r\n");
  } else {
    if (!interrupted) render_cells();
    put_cursor(1, CONSOLE_ROWS);
    if (interrupted) write_text("\r\n");
  }
  set_console_cursor(true);
}

// Ends the program at once: with INSTALL_INTERRUPTED, the console put back
// in order if it was drawn on; or, once the run is over (which it may have
// come to while the lock was awaited), with its status, the console in
// order already.
[[noreturn]] void end_now() {
  lock();  // taken for good: the main thread draws nothing more
  if (stage == STAGE_DONE) ExitProcess((UINT)final_status);
  if (con.started) hand_back(true);
  ExitProcess((UINT)INSTALL_INTERRUPTED);
}

// The milliseconds the system grants a handler of a closed window (5 s), a
// logoff or a shutdown, less a margin for the process to end.
constexpr DWORD CLOSE_GRACE_MS = 4500, LOGOFF_GRACE_MS = 19000;

BOOL WINAPI on_control(DWORD event) {
  const bool key = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
  if (!key && event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT &&
      event != CTRL_SHUTDOWN_EVENT)
    return FALSE;
  if (stage != STAGE_RUN) end_now();
  const bool again = InterlockedExchange(&stop_asked, 1) != 0;
  if (key && again) end_now();
  // The main thread ends the process once the run is taken back; until then
  // the system is held off, as long as it lets itself be.
  if (!key) Sleep(event == CTRL_CLOSE_EVENT ? CLOSE_GRACE_MS : LOGOFF_GRACE_MS);
  return TRUE;
}

}  // namespace

WCHAR win_cp437[256];

// ---------------------------------------------------------------------------
// The hooks around the installer
// ---------------------------------------------------------------------------

void windows_console_init() {
  SetConsoleCtrlHandler(on_control, TRUE);
  char bytes[256];
  for (uint16_t i = 0; i < 256; ++i) bytes[i] = (char)i;
  MultiByteToWideChar(437, MB_USEGLYPHCHARS, bytes, 256, win_cp437, 256);
  win_cp437[0] = ' ';
}

void windows_console_start() {
  Locked held;
  console();
  stage = STAGE_RUN;
}

void windows_console_finish(int16_t status) {
  Locked held;
  console();
  hand_back(false);
  final_status = status & 0xFF;
  stage = STAGE_DONE;
}

bool plat_interrupted() {
  return stop_asked != 0;
}

void windows_console_wait_if_alone(int16_t status) {
  final_status = status & 0xFF;
  stage = STAGE_DONE;
  bool screen;
  {
    Locked held;
    screen = console()->layout != LAYOUT_NONE;
  }
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode, processes[2];
  if (!screen || status == INSTALL_INTERRUPTED || !GetConsoleMode(in, &mode) ||
      GetConsoleProcessList(processes, 2) != 1)
    return;
  write_text("Press any key to close this window.");
  // Keys pressed while the installer ran are not the answer.
  FlushConsoleInputBuffer(in);
  INPUT_RECORD record;
  DWORD got;
  while (ReadConsoleInputW(in, &record, 1, &got) && got == 1) {
    const WORD key = record.Event.KeyEvent.wVirtualKeyCode;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown && key != VK_SHIFT &&
        key != VK_CONTROL && key != VK_MENU && key != VK_CAPITAL && key != VK_LWIN &&
        key != VK_RWIN)
      break;
  }
  write_text("\r\n");
}

// ---------------------------------------------------------------------------
// platform.h: console
// ---------------------------------------------------------------------------
//
// The installer calls these only in a run, after windows_console_start has
// set the console up.

void plat_console_clear() {
  Locked held;
  con.touched = true;
  grid_clear(&con.grid);
  if (con.layout == LAYOUT_SCREEN) clear_window();
  render();
}

void plat_console_goto(uint8_t column, uint8_t row) {
  Locked held;
  con.touched = true;
  grid_goto(&con.grid, column, row);
  render();
}

void plat_console_write(const char* text, uint16_t length) {
  Locked held;
  con.touched = true;
  grid_write(&con.grid, text, length);
  render();
}

void plat_progress(uint8_t cells) {
  Locked held;
  con.touched = true;
  if (cells > con.progress_cells) con.progress_cells = cells;
  render();
}

// ---------------------------------------------------------------------------
// platform.h: cursor shape
// ---------------------------------------------------------------------------

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  Locked held;
  *start_out = con.cursor_visible ? CURSOR_VISIBLE_START : CURSOR_HIDDEN_START;
  *end_out = CURSOR_VISIBLE_END;
}

void write_cursor_shape(uint16_t start, uint16_t /*end*/) {
  Locked held;
  con.cursor_visible = (start & CURSOR_HIDDEN_BITS) == 0;
  render();
}
