// platform.h for real-mode MS-DOS: files through int 21h, the screen through
// video memory and int 10h, the cursor shape through int 10h. The runtime
// under it (memory routines, interrupt calls) is runtime.cpp.
//
// DOS facts this file is built on (DOS 3.3 and later, and DOSBox):
//   - A failed call returns with the carry flag set and an error in AX; every
//     such failure becomes -1 here, as platform.h asks.
//   - Write (40h) with CX = 0 does not write nothing: it cuts the file at the
//     current position. A 0-byte plat_write therefore makes no call.
//   - Extended open (6Ch) opens or creates a file without truncating it in
//     one call, but only from DOS 4.0; older versions answer "invalid
//     function" (AX = 1), and then open (3Dh) followed by create (3Ch) for a
//     missing file does the same.
//   - A critical error (a drive not ready, a write-protected disk) is answered
//     "fail" by crt0's int 24h handler, so it comes back here as a failed call.

#include "platform/platform.h"

#include "platform/dos/dos.h"

namespace {

DosRegs regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  DosRegs r = {ax, bx, cx, dx, 0, 0};
  return r;
}

// ---------------------------------------------------------------------------
// Console state
// ---------------------------------------------------------------------------

const uint16_t BIOS_DATA_SEGMENT = 0x40;
const uint16_t BIOS_VIDEO_MODE = 0x49;  // byte: 7 is the monochrome text mode
const uint16_t COLOR_TEXT_SEGMENT = 0xB800;
const uint16_t MONO_TEXT_SEGMENT = 0xB000;

uint16_t video_segment = COLOR_TEXT_SEGMENT;
uint8_t text_attribute = 0x07;
// The cursor, 0-based, as this layer keeps it; the BIOS cursor follows it at
// the end of every console call.
uint8_t cursor_column = 0;
uint8_t cursor_row = 0;

void sync_bios_cursor() {
  DosRegs r = regs(0x0200, 0, 0, (uint16_t)(cursor_row << 8 | cursor_column));
  dos_int10(&r);
}

uint16_t cell_offset(uint8_t column, uint8_t row) {
  return (uint16_t)((row * CONSOLE_COLUMNS + column) * 2);
}

// Scrolls the whole screen up one row; the new bottom row is blank.
void scroll_up() {
  DosRegs r = regs(0x0601, (uint16_t)(text_attribute << 8), 0,
                   (uint16_t)((CONSOLE_ROWS - 1) << 8 | (CONSOLE_COLUMNS - 1)));
  dos_int10(&r);
}

void next_row() {
  if (cursor_row == CONSOLE_ROWS - 1)
    scroll_up();
  else
    ++cursor_row;
}

// The program's own path, copied out of the environment by
// plat_executable_path. DOS paths are at most 67 characters plus drive.
char program_path[128];

}  // namespace

extern "C" void dos_platform_init() {
  video_segment =
      dos_peek8(BIOS_DATA_SEGMENT, BIOS_VIDEO_MODE) == 7 ? MONO_TEXT_SEGMENT : COLOR_TEXT_SEGMENT;
  DosRegs r = regs(0x0800);  // character and attribute at the cursor, page 0
  dos_int10(&r);
  text_attribute = (uint8_t)((r.ax >> 8) & 0x7F);
  r = regs(0x0300);  // cursor position, page 0
  dos_int10(&r);
  cursor_row = (uint8_t)(r.dx >> 8);
  cursor_column = (uint8_t)r.dx;
  if (cursor_row >= CONSOLE_ROWS) cursor_row = CONSOLE_ROWS - 1;
  if (cursor_column >= CONSOLE_COLUMNS) cursor_column = CONSOLE_COLUMNS - 1;
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

PlatFile plat_open_read(const char* path) {
  DosRegs r = regs(0x3D00, 0, 0, dos_offset(path));
  return dos_int21(&r) ? PLAT_NO_FILE : (PlatFile)r.ax;
}

PlatFile plat_open_write(const char* path, bool truncate) {
  DosRegs r;
  if (!truncate) {
    // Extended open: read/write (BX = 2), normal attribute, open an existing
    // file (DX bits 0-3 = 1) or create a missing one (bits 4-7 = 1).
    r = regs(0x6C00, 0x0002, 0, 0x0011);
    r.si = dos_offset(path);
    if (!dos_int21(&r)) return (PlatFile)r.ax;
    if (r.ax != 1) return PLAT_NO_FILE;
    // DOS before 4.0: open, and create only what is missing.
    r = regs(0x3D02, 0, 0, dos_offset(path));
    if (!dos_int21(&r)) return (PlatFile)r.ax;
    if (r.ax != 2) return PLAT_NO_FILE;
  }
  r = regs(0x3C00, 0, 0, dos_offset(path));  // create or cut to 0, normal attribute
  return dos_int21(&r) ? PLAT_NO_FILE : (PlatFile)r.ax;
}

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  DosRegs r = regs(0x3F00, (uint16_t)file, count, dos_offset(buffer));
  return dos_int21(&r) ? -1 : (int32_t)r.ax;
}

int32_t plat_write(PlatFile file, const void* buffer, uint16_t count) {
  if (count == 0) return 0;  // 40h with CX = 0 would truncate the file
  DosRegs r = regs(0x4000, (uint16_t)file, count, dos_offset(buffer));
  return dos_int21(&r) ? -1 : (int32_t)r.ax;
}

int16_t plat_close(PlatFile file) {
  DosRegs r = regs(0x3E00, (uint16_t)file);
  return dos_int21(&r) ? -1 : 0;
}

namespace {

// 42h: AL = origin (0 start, 1 current, 2 end), CX:DX = signed offset;
// returns the new position in DX:AX.
int32_t dos_seek(PlatFile file, int32_t offset, uint8_t origin) {
  DosRegs r = regs((uint16_t)(0x4200 | origin), (uint16_t)file, (uint16_t)((uint32_t)offset >> 16),
                   (uint16_t)offset);
  if (dos_int21(&r)) return -1;
  return (int32_t)((uint32_t)r.dx << 16 | r.ax);
}

}  // namespace

int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin) {
  if (origin != PLAT_SEEK_START && origin != PLAT_SEEK_CURRENT) return -1;
  return dos_seek(file, offset, (uint8_t)origin);
}

int32_t plat_tell(PlatFile file) {
  return dos_seek(file, 0, 1);
}

int32_t plat_length(PlatFile file) {
  int32_t position = dos_seek(file, 0, 1);
  if (position < 0) return -1;
  int32_t length = dos_seek(file, 0, 2);
  if (dos_seek(file, position, 0) != position) return -1;
  return length;
}

int16_t plat_make_dir(const char* path) {
  DosRegs r = regs(0x3900, 0, 0, dos_offset(path));
  return dos_int21(&r) ? -1 : 0;
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  DosRegs r = regs(0x5701, (uint16_t)file, time, date);
  return dos_int21(&r) ? -1 : 0;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// DOS 3.0 and later put the program's full path behind the environment
// strings: each string ends with a NUL, an empty string ends the list, then
// a word with the count of further strings (1), then the path, NUL-ended.
// The environment's segment is the word at PSP:2Ch; 0 means none.
const char* plat_executable_path(const char* /*argv0: DOS has no argv*/) {
  if (program_path[0] != 0) return program_path;
  const uint16_t env = dos_peek16(dos_psp_segment, 0x2C);
  if (env == 0) return 0;
  // An environment is at most 32 KiB.
  const uint16_t ENV_LIMIT = 0x8000;
  uint16_t at = 0;
  while (dos_peek8(env, at) != 0) {
    while (dos_peek8(env, at) != 0)
      if (++at >= ENV_LIMIT) return 0;
    ++at;  // past the string's NUL
    if (at >= ENV_LIMIT) return 0;
  }
  ++at;                                    // past the empty string
  if (dos_peek16(env, at) == 0) return 0;  // no strings follow: no path
  at = (uint16_t)(at + 2);
  uint16_t n = 0;
  for (;;) {
    if (at >= ENV_LIMIT || n >= sizeof program_path) {
      program_path[0] = 0;
      return 0;
    }
    char c = (char)dos_peek8(env, at++);
    program_path[n++] = c;
    if (c == 0) break;
  }
  return program_path[0] != 0 ? program_path : 0;
}

// Memory above the program's .bss, up to the stack's reserve (link.ld).
extern "C" uint8_t _end[];
extern "C" uint8_t dos_heap_limit[];

void* plat_alloc(size_t bytes) {
  static uint16_t next = 0;
  if (next == 0) next = dos_offset(_end);
  const uint16_t limit = dos_offset(dos_heap_limit);
  if (bytes > (size_t)(limit - next)) return 0;
  void* block = (void*)(uintptr_t)next;
  next = (uint16_t)(next + ((bytes + 15) & ~(size_t)15));
  return block;
}

// ---------------------------------------------------------------------------
// Console
// ---------------------------------------------------------------------------

void plat_console_clear() {
  const uint16_t blank = (uint16_t)(text_attribute << 8 | ' ');
  for (uint16_t i = 0; i < CONSOLE_COLUMNS * CONSOLE_ROWS; ++i)
    dos_poke16(video_segment, (uint16_t)(i * 2), blank);
  cursor_column = 0;
  cursor_row = 0;
  sync_bios_cursor();
}

void plat_console_goto(uint8_t column, uint8_t row) {
  if (column < 1 || column > CONSOLE_COLUMNS || row < 1 || row > CONSOLE_ROWS) return;
  cursor_column = (uint8_t)(column - 1);
  cursor_row = (uint8_t)(row - 1);
  sync_bios_cursor();
}

void plat_console_write(const char* text, uint16_t length) {
  const uint16_t attribute = (uint16_t)(text_attribute << 8);
  for (uint16_t i = 0; i < length; ++i) {
    const uint8_t c = (uint8_t)text[i];
    if (c == '\r') {
      cursor_column = 0;
    } else if (c == '\n') {
      next_row();
    } else {
      dos_poke16(video_segment, cell_offset(cursor_column, cursor_row), (uint16_t)(attribute | c));
      if (++cursor_column == CONSOLE_COLUMNS) {
        cursor_column = 0;
        next_row();
      }
    }
  }
  sync_bios_cursor();
}

// ---------------------------------------------------------------------------
// Cursor shape
// ---------------------------------------------------------------------------

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out) {
  DosRegs r = regs(0x0300);  // BH = 0: page 0
  dos_int10(&r);
  *start_out = (uint16_t)(r.cx >> 8);
  *end_out = (uint16_t)(r.cx & 0xFF);
}

void write_cursor_shape(uint16_t start, uint16_t end) {
  DosRegs r = regs(0x0100, 0, (uint16_t)((start & 0xFF) << 8 | (end & 0xFF)));
  dos_int10(&r);
}
