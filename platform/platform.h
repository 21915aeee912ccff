// The installer's contact with the operating system, as plain functions.
//
// One implementation is linked into each program: platform/posix for Linux
// terminals, platform/dos for MS-DOS (int 21h files, int 10h and video memory
// for the screen), platform/fake for tests (in-memory files and an 80x25
// screen). The core calls nothing else, so it compiles freestanding.
//
// Conventions shared by every implementation:
//   - Results are byte counts, positions, 0, or -1 for failure; after a
//     failure plat_last_error() says why, in the few words the installer
//     reports. Nothing here reports errors any other way.
//   - Paths are relative to the installation directory (the current
//     directory), with a backslash between components, as the payload
//     stores them. A platform whose separator is not the backslash maps it
//     at this edge.
//   - All files are binary: bytes pass unchanged.
//   - Nothing the installation directory holds can make a call write
//     outside it or block: a platform with symbolic links never writes
//     through one and follows a directory link only when it belongs to the
//     user running the installer (the kernel's protected-symlinks rule); a
//     FIFO or device is never opened.
//
// This header compiles freestanding (only <stdint.h> and <stddef.h>).

#ifndef PLATFORM_PLATFORM_H
#define PLATFORM_PLATFORM_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

typedef int16_t PlatFile;  // a handle; PLAT_NO_FILE when an open failed
inline constexpr PlatFile PLAT_NO_FILE = -1;

enum PlatSeek : uint8_t {
  PLAT_SEEK_START = 0,    // offset counted from the start of the file
  PLAT_SEEK_CURRENT = 1,  // offset counted from the current position
};

// Opens an existing regular file for reading. Never blocks (a FIFO or
// device of that name is refused).
PlatFile plat_open_read(const char* path);

// Creates `path` as a new, empty, ordinary writable file and opens it for
// writing. Whatever had that name before (a stale temporary file, a
// symbolic link, a FIFO) is replaced, never opened or written through; a
// directory of that name makes it fail.
PlatFile plat_create(const char* path);

// Reads up to count bytes. Returns the count read (0 at the end), or -1.
int32_t plat_read(PlatFile file, void* buffer, uint16_t count);

// Writes count bytes. Returns the count written, short only when the disk
// is full; -1 for any other failure (a file size limit, a device error),
// whatever went in before it. A count of 0 writes nothing and leaves the
// file as it is.
int32_t plat_write(PlatFile file, const void* buffer, uint16_t count);

// Closes a file. -1 when the data could not be written after all (a
// delayed write error on a network or full disk).
int16_t plat_close(PlatFile file);

// Moves the position; returns the new position or -1.
int32_t plat_seek(PlatFile file, int32_t offset, PlatSeek origin);

// The current position, or -1.
int32_t plat_tell(PlatFile file);

// The file's length, or -1. The position is left where it was.
int32_t plat_length(PlatFile file);

// Sets the last-write date and time of an open file from MS-DOS packed words
// (local time). 0 or -1.
int16_t plat_set_file_time(PlatFile file, uint16_t date, uint16_t time);

// Sets the Unix permission bits (0 to 0777) of a file opened by plat_create,
// as the umask allows them; setuid, setgid and sticky are never set. A
// platform without permission bits does nothing and returns 0.
int16_t plat_set_mode(PlatFile file, uint16_t mode);

// Puts the file's data on the disk (the installer: its journal, before it
// makes a directory the journal names). 0 or -1.
int16_t plat_sync(PlatFile file);

// Puts every change made so far on the volume that holds `file` on the
// disk: the data of every file written and every name created, renamed or
// removed (Linux: syncfs). Where the system offers less, the file's own data
// and whatever else it can. 0 or -1.
int16_t plat_sync_volume(PlatFile file);

// Puts the entries of the directory `dir` (names created, renamed or removed
// in it) on the disk. 0 or -1; 0 where the system keeps no such cache.
int16_t plat_sync_dir(const char* dir);

// Moves the file `from` over the name `to` (in the same directory, or in
// another directory of the same volume), replacing whatever `to` named (a
// file whatever its permission bits or read-only attribute, a symbolic
// link, a FIFO) without opening it. Where the system cannot replace in one
// step (MS-DOS), `to` is deleted first. 0 or -1.
int16_t plat_replace(const char* from, const char* to);

// Removes the name `path` (not a directory). 0, or -1 (also when there was
// nothing of that name).
int16_t plat_delete(const char* path);

// What a name is, found without opening it.
enum PlatKind : uint8_t {
  PLAT_MISSING = 0,  // nothing of that name (or its directory is missing)
  PLAT_REGULAR = 1,  // a regular file
  PLAT_DIRECTORY = 2,
  PLAT_OTHER = 3,   // a symbolic link, FIFO, device or socket
  PLAT_DEVICE = 4,  // MS-DOS: a name a device driver claims, in every directory; whatever
                    // is written under it goes to the driver, and no file can have it
};

struct PlatStat {
  PlatKind kind;
  bool read_only;   // a regular file marked read-only (MS-DOS read-only attribute;
                    // on POSIX, no write permission bit at all)
  int32_t length;   // a regular file's length (INT32_MAX when larger)
  uint32_t volume;  // the volume that holds it (a device number, a drive): names on
                    // different volumes cannot be moved into one another
};

// Fills *out for the name `path`, which is not followed if it is a link
// (PLAT_OTHER). A path that ends in "\." names the directory the rest of it
// leads to, directory links followed as every call follows them: what a
// name that is a link to a directory stands for. 0, or -1 when it cannot be
// told (a link that is not followed; then out->kind is PLAT_MISSING).
int16_t plat_stat(const char* path, PlatStat* out);

// True when `path` names the file open as `file` (the installer's own
// executable): replacing it would destroy the installer while it runs.
bool plat_is_same_file(PlatFile file, const char* path);

// Creates one directory level. 0, or -1 (it exists, its parent is missing,
// the name is invalid, the disk is full).
int16_t plat_make_dir(const char* path);

// Removes the directory `path`, which must be empty. 0 or -1.
int16_t plat_remove_dir(const char* path);

// Free space on the volume that holds the directory `dir`: *free_kb in KiB
// (UINT32_MAX when more) and *unit_bytes, its allocation unit (every file
// takes a whole number of them). 0, or -1 when it cannot be told.
int16_t plat_free_space(const char* dir, uint32_t* free_kb, uint32_t* unit_bytes);

// Why the last failed call failed.
enum PlatError : uint8_t {
  PLAT_ERROR_NONE = 0,
  PLAT_ERROR_DISK_FULL = 1,   // no space left (also a short write)
  PLAT_ERROR_DENIED = 2,      // no permission, a read-only file or file system
  PLAT_ERROR_NOT_FOUND = 3,   // the file or its directory does not exist
  PLAT_ERROR_UNSAFE = 4,      // a symbolic link that is not followed, a FIFO or device
  PLAT_ERROR_NO_HANDLE = 5,   // too many open files
  PLAT_ERROR_IO = 6,          // anything else: a read or write error of the device
  PLAT_ERROR_BUSY = 7,        // another run holds the installation directory (plat_lock_target)
  PLAT_ERROR_TOO_LARGE = 8,   // a write beyond the process's file size limit
  PLAT_ERROR_NOT_DIR = 9,     // a file (not a directory) stands where a directory must be
  PLAT_ERROR_READ_ONLY = 10,  // the disk is write-protected, or the file system read-only
  // MS-DOS only (the Windows stub leaves their words out: KIT_NO_DOS_ERROR_WORDS):
  PLAT_ERROR_DIR_FULL = 11,       // the directory cannot take another entry (a FAT root
                                  // directory has a fixed number of them)
  PLAT_ERROR_PATH_TOO_LONG = 12,  // the full path is longer than MS-DOS takes
  PLAT_ERROR_LABEL = 13,          // the disk's volume label holds the name (DOSBox's FAT
                                  // images, where the label is looked up like a file)
};
PlatError plat_last_error();

// ---------------------------------------------------------------------------
// Process
// ---------------------------------------------------------------------------

// Opens the running program's own file for reading: the payload is read
// from it. argv0 is what the program entry received; a platform uses it
// only where it has nothing better (Linux asks the kernel first, which also
// finds a program run from a deleted file or a memfd). The path is taken as
// the system gives it: it is no payload path. PLAT_NO_FILE when it cannot be
// opened.
PlatFile plat_open_executable(const char* argv0);

// Makes this run the only one installing into the installation directory:
// 0, or -1 with PLAT_ERROR_BUSY while another run holds it (another error
// when no lock can be taken there at all). The system lets go when the
// process ends, however it ends. A single-tasking system returns 0.
int16_t plat_lock_target();

// True once the user has asked the run to stop (Ctrl-C, Ctrl-Break, a
// closed terminal or window, a termination request). The installer asks
// between reads: it abandons a run that has not begun to switch its files
// into place, removes what it staged and returns INSTALL_INTERRUPTED; a
// switch that has begun is finished first.
bool plat_interrupted();

// The one memory block of the run (the decoder's work area), or 0.
void* plat_alloc(size_t bytes);

// ---------------------------------------------------------------------------
// Text console: 80 columns x 25 rows of code page 437 glyphs
// ---------------------------------------------------------------------------
//
// All output uses one attribute: the one found under the cursor when the
// program started, with its blink bit (bit 7) cleared. The text mode is
// never set or changed. Positions are (column, row), counted from 1 at the
// top left.

inline constexpr uint8_t CONSOLE_COLUMNS = 80;
inline constexpr uint8_t CONSOLE_ROWS = 25;

// Every cell becomes a blank in the attribute; the cursor goes to (1, 1).
void plat_console_clear();

// Moves the cursor; a position outside the screen is ignored.
void plat_console_goto(uint8_t column, uint8_t row);

// Draws each byte at the cursor as its code page 437 glyph and advances one
// column. CR moves to column 1 of the row, LF one row down in the same
// column; after column 80 the cursor moves to column 1 of the next row; a
// move below row 25 scrolls the screen up one row.
void plat_console_write(const char* text, uint16_t length);

// How far the installation has come: `cells` of PLAT_PROGRESS_CELLS, after
// every redraw of the bar on the screen. A platform that shows the 80x25
// screen needs nothing more than the calls above and ignores this; one that
// cannot show it (a terminal smaller than the display) shows this instead.
inline constexpr uint8_t PLAT_PROGRESS_CELLS = 77;
void plat_progress(uint8_t cells);

// ---------------------------------------------------------------------------
// Cursor shape, as the PC BIOS video service reports and takes it
// ---------------------------------------------------------------------------
//
// start: bits 0-4 the first scan line; bit 5 set with bit 6 clear hides the
// cursor. end: bits 0-4 the last scan line. Each value is one byte widened
// to 16 bits. Platforms without that service map visibility onto these
// values so that "start & 0x30 != 0" means hidden.

void read_cursor_shape(uint16_t* start_out, uint16_t* end_out);
void write_cursor_shape(uint16_t start, uint16_t end);

#endif  // PLATFORM_PLATFORM_H
