// platform.h for real-mode MS-DOS: files through int 21h, the screen through
// video memory and int 10h, the cursor shape through int 10h. The runtime
// under it (memory routines, interrupt calls) is runtime.cpp.
//
// DOS facts this file is built on (DOS 3.0 and later, and DOSBox):
//   - A failed call returns with the carry flag set and an error in AX; every
//     such failure becomes -1 here, as platform.h asks, and its error code
//     becomes plat_last_error's word.
//   - Every call used here exists from DOS 3.0 on (extended error, 59h, is
//     the youngest) except commit file (68h, DOS 3.3), which plat_sync_volume
//     replaces on an older DOS. A DOS answers a function it does not know
//     with AL = 0 and the caller's flags; the interrupt wrapper sets the
//     carry flag before every call, so such an answer reads as a failure,
//     never as a success.
//   - Write (40h) with CX = 0 does not write nothing: it cuts the file at the
//     current position. A 0-byte plat_write therefore makes no call. A write
//     that does not fit writes what fits and reports no error: a short count
//     is a full disk.
//   - Rename (56h) moves a file to another directory of the same drive, but
//     does not replace an existing file, and delete (41h) refuses a read-only
//     one: plat_replace clears the target's attributes and deletes it first.
//   - "Path not found" (3) means a missing directory or a file where a
//     directory must be; the calls that name a path tell the two apart.
//   - There is one program at a time, so no lock is needed against a second
//     run. That does not hold on a network drive that several machines
//     share: nothing there keeps two runs out of one directory.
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
// plat_open_executable. DOS paths are at most 67 characters plus drive.
char program_path[128];

int32_t dos_seek(PlatFile file, int32_t offset, uint8_t origin);

// The length of an open file; its position ends at the end.
int32_t plat_seek_end(PlatFile file) {
  return dos_seek(file, 0, 2);
}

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

namespace {

PlatError last_error = PLAT_ERROR_NONE;

void set_error(uint16_t dos_error) {
  switch (dos_error) {
    case 2:  // file not found
    case 3:  // path not found
      last_error = PLAT_ERROR_NOT_FOUND;
      break;
    case 4:  // too many open files
      last_error = PLAT_ERROR_NO_HANDLE;
      break;
    case 0x13:  // write-protected disk
      last_error = PLAT_ERROR_READ_ONLY;
      break;
    case 5:     // access denied (read-only file, directory, full root directory)
    case 0x20:  // sharing violation
      last_error = PLAT_ERROR_DENIED;
      break;
    default:
      last_error = PLAT_ERROR_IO;
      break;
  }
}

// The registers of the last call(): what DOS gave back.
DosRegs io;

// int 21h with AX, BX, CX, DX and DI (SI = 0), the registers coming back in
// io; a failure's DOS error code becomes last_error. True on success.
bool call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0) {
  io = {ax, bx, cx, dx, 0, di};
  if (!dos_int21(&io)) return true;
  set_error(io.ax);
  return false;
}

const uint16_t ATTR_READ_ONLY = 0x01, ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04,
               ATTR_VOLUME_LABEL = 0x08, ATTR_DIRECTORY = 0x10;

// The longest full path MS-DOS takes: "C:\", 63 characters, its NUL in the
// current directory structure's 67 bytes. DOSBox takes some more.
const uint16_t DOS_FULL_PATH_MAX = 66;

// How long `path` is with the current directory in front ("C:\CUR\path").
uint16_t full_length(const char* path) {
  char current[68];
  io = {0x4700, 0, 0, 0, dos_offset(current), 0};  // DL = 0: the current drive
  dos_int21(&io);
  uint16_t n = 3;  // "C:\", and the current directory has no leading '\'
  for (const char* p = current; *p != 0; ++p) ++n;
  if (n > 3) ++n;
  for (; *path != 0; ++path) ++n;
  return n;
}

// True when the current drive is a CD-ROM drive (int 2Fh 150Bh, the CD-ROM
// extensions' drive check: BX = ADADh when they are loaded, AX nonzero
// for a CD-ROM drive). A CD-ROM drive cannot be written to; DOS reports a
// create or make-directory there as "path not found" or "access denied".
bool on_cdrom() {
  call(0x1900);  // the current drive, 0 = A:
  DosRegs r = {0x150B, 0, (uint16_t)(io.ax & 0xFF), 0, 0, 0};
  asm volatile("int $0x2f" : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx) : : "dx", "memory");
  return r.bx == 0xADAD && r.ax != 0;
}

// The functions that make a new directory entry.
bool makes_entry(uint16_t ax) {
  return ax == 0x3C00 || ax == 0x3900 || ax == 0x5600;
}

// The reason behind a failed call on `path` that DOS gave as "file not
// found", "path not found" or "access denied" (`code`), which stand for
// more than they say. Walks the directories the path goes through: one
// that is a file makes it PLAT_ERROR_NOT_DIR; one that is missing,
// PLAT_ERROR_NOT_FOUND; one DOS cannot even look up while its parent is
// there, or a path whose whole is longer than DOS takes, a path too long.
// When every directory is there and the call made a new entry: a CD-ROM
// drive is read-only, and the root directory (a fixed number of entries)
// is full.
void explain(uint16_t ax, uint16_t code, const char* path) {
  char prefix[128];
  set_error(code);
  for (uint16_t n = 0; path[n] != 0 && n < sizeof prefix; ++n) {
    // Each directory the path names; "." (the current one, which a root
    // directory has no entry for) and a drive are there.
    if (path[n] == '\\' && n > 0 && path[n - 1] != ':' && (n > 1 || path[0] != '.')) {
      prefix[n] = 0;
      if (!call(0x4300, 0, 0, dos_offset(prefix))) {
        last_error = io.ax == 3 ? PLAT_ERROR_PATH_TOO_LONG : PLAT_ERROR_NOT_FOUND;
        return;
      }
      if ((io.cx & ATTR_DIRECTORY) == 0) {
        last_error = PLAT_ERROR_NOT_DIR;
        return;
      }
    }
    prefix[n] = path[n];
  }
  // DOS gives a path it cannot take as "path not found" (DOSBox's rename:
  // "file not found"); a missing file is no sign of it.
  const bool makes = makes_entry(ax);
  if ((code == 3 || (code == 2 && makes)) && full_length(path) > DOS_FULL_PATH_MAX) {
    last_error = PLAT_ERROR_PATH_TOO_LONG;
  } else if (makes && !call(0x4300, 0, 0, dos_offset(path))) {
    last_error = on_cdrom() ? PLAT_ERROR_READ_ONLY : PLAT_ERROR_DIR_FULL;
  }
}

// call() with DS:DX = path (and ES:DI = `to`, for rename, ES = DS). A
// failure that DOS gives as "file not found", "path not found" or "access
// denied" is explained (above) by the path it is about: `to` for a rename
// whose `from` is there. A failed critical error (int 24h answered "fail",
// DOS error 53h) stands for the error DOS keeps as its extended error
// (59h): a write-protected disk, a drive not ready.
bool call_path(uint16_t ax, const char* path, uint16_t cx = 0, const char* to = 0) {
  if (call(ax, 0, cx, dos_offset(path), dos_offset(to))) return true;
  uint16_t code = io.ax;
  if (code == 0x53) {
    DosRegs r = {0x5900, 0, 0, 0, 0, 0};  // BX = 0: the DOS 3 version
    asm volatile("push %%bp\n\tint $0x21\n\tpop %%bp"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory");
    code = r.ax;
  }
  if (code == 2 || code == 3 || code == 5) {
    if (to != 0 && call(0x4300, 0, 0, dos_offset(path))) path = to;
    explain(ax, code, path);
  } else {
    set_error(code);
  }
  return false;
}

// The drive a path names (1 = A:), or 0 for the current one.
uint8_t named_drive(const char* path) {
  if (path[0] == 0 || path[1] != ':') return 0;
  return (uint8_t)((path[0] | 0x20) - 'a' + 1);
}

PlatFile open_handle(uint16_t ax, const char* path) {
  return call_path(ax, path) ? (PlatFile)io.ax : PLAT_NO_FILE;
}

}  // namespace

PlatError plat_last_error() {
  return last_error;
}

PlatFile plat_open_read(const char* path) {
  return open_handle(0x3D00, path);
}

// DOS has no links or FIFOs: whatever had the name is a file, and create
// (3Ch) cuts it to 0 (a directory or a read-only file makes it fail). The
// installer creates only its temporary names this way.
PlatFile plat_create(const char* path) {
  return open_handle(0x3C00, path);  // CX = 0: no attributes
}

int32_t plat_read(PlatFile file, void* buffer, uint16_t count) {
  return call(0x3F00, (uint16_t)file, count, dos_offset(buffer)) ? (int32_t)io.ax : -1;
}

// A short count is a full disk: DOS writes what fits and reports no error.
int32_t plat_write(PlatFile file, const void* buffer, uint16_t count) {
  if (count == 0) return 0;  // 40h with CX = 0 would truncate the file
  if (!call(0x4000, (uint16_t)file, count, dos_offset(buffer))) return -1;
  if (io.ax < count) last_error = PLAT_ERROR_DISK_FULL;
  return (int32_t)io.ax;
}

// Close (3Eh) writes DOS's buffers of the file and its directory entry.
int16_t plat_close(PlatFile file) {
  return call(0x3E00, (uint16_t)file) ? 0 : -1;
}

// Closing puts the data on the disk (close above); nothing to do before.
int16_t plat_sync(PlatFile) {
  return 0;
}

// Commit file (68h, DOS 3.3) writes the file's buffers and its directory
// entry; an older DOS does the same when a duplicate of the handle (45h) is
// closed. Disk reset (0Dh) then writes every other buffer DOS holds: the
// staged files' entries, the renames, the deletions.
int16_t plat_sync_volume(PlatFile file) {
  if (!call(0x6800, (uint16_t)file)) {
    if (io.ax != 0x6800) return -1;  // AL = 0, AH kept: a DOS without 68h
    if (!call(0x4500, (uint16_t)file) || !call(0x3E00, io.ax)) return -1;
  }
  return plat_sync_dir(0);
}

// Directory entries sit in DOS's buffers like any other sector; disk reset
// (0Dh) writes them all, whatever the directory.
int16_t plat_sync_dir(const char*) {
  call(0x0D00);
  return 0;
}

// MS-DOS files have no permission bits.
int16_t plat_set_mode(PlatFile, uint16_t) {
  return 0;
}

int16_t plat_delete(const char* path) {
  return call_path(0x4100, path) ? 0 : -1;
}

// Rename (56h) refuses an existing target and delete (41h) a read-only one,
// so the target's attributes are cleared (4301h) and it is deleted first,
// once `from` is known to be there; a directory in the way is left alone.
// Between the delete and the rename the final name is missing; the
// complete file is under `from` then, and the next run puts it in place.
int16_t plat_replace(const char* from, const char* to) {
  if (!call_path(0x4300, from)) return -1;
  if (call(0x4300, 0, 0, dos_offset(to))) {
    if (io.cx & ATTR_DIRECTORY) {
      last_error = PLAT_ERROR_DENIED;
      return -1;
    }
    if ((io.cx & (ATTR_READ_ONLY | ATTR_HIDDEN | ATTR_SYSTEM)) &&
        !call(0x4301, 0, 0, dos_offset(to)))  // CX = 0: a plain file
      return -1;
    if (!call(0x4100, 0, 0, dos_offset(to))) return -1;
  }
  return call_path(0x5600, from, 0, to) ? 0 : -1;
}

// Attributes (4300h) without opening; the length of a file by opening it
// for reading and asking for its end. Cannot be told (-1):
//   - a path longer than DOS takes (PLAT_ERROR_PATH_TOO_LONG): nothing can
//     be made under it;
//   - the disk's volume label (PLAT_ERROR_LABEL). MS-DOS never finds the
//     label as a file, and a file may have its name; DOSBox's FAT image
//     driver looks every name up with all attributes, so there the label
//     holds the name: an open fails, a delete or a create would change the
//     label's own entry, and no file of that name can be made beside it.
// A name that 4300h does not find, or finds as a file, is opened for
// reading and asked whether it is a device (IOCTL 4400h: DX bit 7): a
// driver's name is one in every directory, and 4300h on it fails in DOSBox
// and answers for no file in MS-DOS. Opening for reading sends nothing to
// the driver.
int16_t plat_stat(const char* path, PlatStat* out) {
  out->kind = PLAT_MISSING;
  out->read_only = false;
  out->length = 0;
  out->volume = named_drive(path);
  if (out->volume == 0) {
    call(0x1900);  // current drive, 0 = A:
    out->volume = (uint8_t)(io.ax + 1);
  }
  const bool found = call(0x4300, 0, 0, dos_offset(path));
  if (!found && io.ax == 3) {  // a missing directory, or a path DOS cannot take
    explain(0x4300, 3, path);
    if (last_error == PLAT_ERROR_PATH_TOO_LONG) return -1;
  } else if (!found && io.ax != 2) {
    return -1;
  }
  const uint16_t attributes = found ? io.cx : 0;
  if ((attributes & ATTR_DIRECTORY)) {
    out->kind = PLAT_DIRECTORY;
    return 0;
  }
  if (attributes & ATTR_VOLUME_LABEL) {
    last_error = PLAT_ERROR_LABEL;
    return -1;
  }
  if (!call(0x3D00, 0, 0, dos_offset(path))) return found ? -1 : 0;
  const PlatFile f = (PlatFile)io.ax;
  call(0x4400, (uint16_t)f);
  if (io.dx & 0x80) {
    out->kind = PLAT_DEVICE;
  } else {
    out->kind = PLAT_REGULAR;
    out->read_only = (attributes & ATTR_READ_ONLY) != 0;
    out->length = plat_seek_end(f);
  }
  plat_close(f);
  return out->length < 0 ? -1 : 0;
}

namespace {

// The date and time words of an open file (5700h), as one number.
uint32_t file_stamp(PlatFile file) {
  if (!call(0x5700, (uint16_t)file)) return 0;
  return (uint32_t)io.dx << 16 | io.cx;
}

// The last up to 128 bytes of an open file into tail; their count.
int16_t read_tail(PlatFile file, int32_t length, uint8_t* tail) {
  const int32_t at = length > 128 ? length - 128 : 0;
  if (dos_seek(file, at, 0) != at) return -1;
  return (int16_t)plat_read(file, tail, (uint16_t)(length - at));
}

// The installer's own file and the open `theirs` look alike in what DOS
// keeps of a file and where installers differ: length, date and time, and
// the last bytes (the payload's end and the trailer, which names where the
// payload starts). The own file's position is kept.
bool same_contents(PlatFile mine, PlatFile theirs) {
  const int32_t position = plat_tell(mine);
  const int32_t length = plat_length(mine);
  if (position < 0 || length < 0 || plat_length(theirs) != length) return false;
  if (file_stamp(mine) != file_stamp(theirs)) return false;
  uint8_t a[128], b[128];
  const int16_t count = read_tail(mine, length, a);
  bool same = count >= 0 && read_tail(theirs, length, b) == count;
  for (int16_t i = 0; same && i < count; ++i) same = a[i] == b[i];
  return dos_seek(mine, position, 0) == position && same;
}

}  // namespace

// The installer's own file, open as `file`, and the file `path` names are
// one when they look alike in what DOS keeps of a file and where installers
// differ (same_contents). A name does not tell: two drive letters for one
// directory (SUBST, JOIN, a second mount, a network drive that is also
// local) give one file two canonical names, and DOS tells no file's
// identity (its system file table entry is an internal structure that
// DOSBox does not keep). Replacing the file would destroy the installer
// while it runs; a copy of the installer that matches all that is left
// alone as well, which loses nothing.
bool plat_is_same_file(PlatFile file, const char* path) {
  if (!call(0x3D00, 0, 0, dos_offset(path))) return false;
  const PlatFile other = (PlatFile)io.ax;
  const bool same = same_contents(file, other);
  plat_close(other);
  return same;
}

namespace {

// 42h: AL = origin (0 start, 1 current, 2 end), CX:DX = signed offset;
// returns the new position in DX:AX.
int32_t dos_seek(PlatFile file, int32_t offset, uint8_t origin) {
  if (!call((uint16_t)(0x4200 | origin), (uint16_t)file, (uint16_t)((uint32_t)offset >> 16),
            (uint16_t)offset))
    return -1;
  return (int32_t)((uint32_t)io.dx << 16 | io.ax);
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
  return call_path(0x3900, path) ? 0 : -1;
}

int16_t plat_remove_dir(const char* path) {
  return call_path(0x3A00, path) ? 0 : -1;
}

// Get free disk space (36h): AX sectors per cluster (FFFFh: no such drive),
// BX free clusters, CX bytes per sector. Files take whole clusters.
int16_t plat_free_space(const char* dir, uint32_t* free_kb, uint32_t* unit_bytes) {
  call(0x3600, 0, 0, named_drive(dir));  // no carry flag: AX says it
  const uint32_t unit = (uint32_t)io.ax * io.cx;
  if (io.ax == 0xFFFF || unit == 0) {
    last_error = PLAT_ERROR_NOT_FOUND;
    return -1;
  }
  const uint64_t kb = ((uint64_t)io.bx * unit) >> 10;
  *free_kb = kb > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)kb;
  *unit_bytes = unit;
  return 0;
}

int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time) {
  return call(0x5701, (uint16_t)file, time, date) ? 0 : -1;
}

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// DOS 3.0 and later put the program's full path behind the environment
// strings: each string ends with a NUL, an empty string ends the list, then
// a word with the count of further strings (1), then the path, NUL-ended.
// The environment's segment is the word at PSP:2Ch; 0 means none.
PlatFile plat_open_executable(const char* /*argv0: DOS has no argv*/) {
  const uint16_t env = dos_peek16(dos_psp_segment, 0x2C);
  if (env == 0) return PLAT_NO_FILE;
  // An environment is at most 32 KiB.
  const uint16_t ENV_LIMIT = 0x8000;
  uint16_t at = 0;
  while (dos_peek8(env, at) != 0) {
    while (dos_peek8(env, at) != 0)
      if (++at >= ENV_LIMIT) return PLAT_NO_FILE;
    ++at;  // past the string's NUL
    if (at >= ENV_LIMIT) return PLAT_NO_FILE;
  }
  ++at;                                               // past the empty string
  if (dos_peek16(env, at) == 0) return PLAT_NO_FILE;  // no strings follow: no path
  at = (uint16_t)(at + 2);
  uint16_t n = 0;
  for (;;) {
    if (at >= ENV_LIMIT || n >= sizeof program_path) {
      program_path[0] = 0;
      return PLAT_NO_FILE;
    }
    char c = (char)dos_peek8(env, at++);
    program_path[n++] = c;
    if (c == 0) break;
  }
  return program_path[0] != 0 ? plat_open_read(program_path) : PLAT_NO_FILE;
}

// One program at a time: no other run can be installing (see the top of
// this file for network drives).
int16_t plat_lock_target() {
  return 0;
}

// crt0's int 23h handler raises the flag.
bool plat_interrupted() {
  return dos_break_requested != 0;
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

// The whole display is on the screen: nothing more to show.
void plat_progress(uint8_t) {}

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
