// An in-memory platform for tests: files and directories, an exact 80x25
// screen of cells with a cursor, and injected faults. Linking platform_fake
// instead of a real platform runs the installer's whole main routine inside a
// test, which then reads back every file, time and screen cell.
//
// Paths are kept as the installer spells them (backslashes), relative to the
// installation directory, case-sensitive; "." is that directory.

#ifndef PLATFORM_FAKE_FAKE_PLATFORM_H
#define PLATFORM_FAKE_FAKE_PLATFORM_H

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/console_grid.h"

namespace fake {

struct File {
  std::vector<uint8_t> data;
  uint16_t date = 0;
  uint16_t time = 0;
  bool read_only = false;
  uint16_t mode = 0644;  // as plat_set_mode left it
  bool synced = false;   // plat_sync ran since the last write
};

using Cell = ConsoleCell;  // glyph (code page 437) and attribute

struct Faults {
  std::set<std::string> fail_open;   // opens and creates of these paths fail
  std::optional<size_t> read_limit;  // every read delivers at most this many bytes
  std::optional<int> fail_read_at;   // the n-th read (0-based) of the run fails with -1
  // The fail_at-th call (0-based) of the kind fail_call fails, as that call
  // fails when the disk refuses it: "write" (disk full), "create", "close",
  // "replace", "delete", "make_dir", "remove_dir" (denied), "sync",
  // "sync_volume", "sync_dir" (input/output error). Events name the same
  // kinds, so a test can count a run's calls and then fail each in turn.
  std::string fail_call;
  int fail_at = -1;
  std::optional<int64_t> disk_free;  // bytes that can still be written
  uint32_t unit = 512;               // the allocation unit plat_free_space reports
  bool free_space_unknown = false;   // plat_free_space fails
  bool busy = false;                 // plat_lock_target: another run holds the directory
  // The n-th call (0-based) that changes the file system (create, write,
  // close of a written file, replace, delete, make_dir, remove_dir,
  // set_time, set_mode, sync, sync_volume, sync_dir) throws Killed before
  // it does anything: the process dies there.
  std::optional<int> kill_at;
  // plat_interrupted() says yes from its n-th call (0-based) on.
  std::optional<int> interrupt_at;
  bool fail_set_time = false;
  bool fail_alloc = false;
};

// Thrown by a platform call that Faults::kill_at picked. Whatever the run
// had done stays as it is; start_again() closes its handles.
struct Killed {};

// One call of interest, in order, for tests that check where things happen.
struct Event {
  std::string what;         // "open_read", "create", "close", "make_dir", "remove_dir", "set_time",
                            // "set_mode", "read", "write", "seek", "replace", "delete", "sync",
                            // "sync_volume", "sync_dir", "lock", "goto", "console_write",
                            // "progress", "cursor_read", "cursor_write"
  std::string path;         // the file or directory concerned, if any
  int64_t a = 0, b = 0;     // call-specific numbers (count and result, column and row, ...)
  int column = 0, row = 0;  // console operations: the cursor after the call
};

struct Platform {
  std::map<std::string, File> files;
  std::set<std::string> dirs{"."};
  // Names that are neither files nor directories: symbolic links, FIFOs. A
  // write to such a name replaces it; nothing is ever read through it.
  std::set<std::string> specials;
  // Directories that are mount points of other volumes (a name below one
  // is on its volume); everything else is on volume 0.
  std::map<std::string, uint32_t> volumes;
  // Names that device drivers claim (MS-DOS): a path whose last component
  // has one of these bases, whatever its extension and directory, is a
  // device (PLAT_DEVICE), as MS-DOS answers for them.
  std::set<std::string> devices;
  // plat_stat of these paths fails with the error (MS-DOS: a path longer
  // than it takes, the volume label).
  std::map<std::string, PlatError> stat_fails;
  const char* executable = "INSTALL.EXE";  // what plat_open_executable opens (may be null)
  Faults faults;
  bool record_events = true;  // false: events stay empty (runs of many thousand files)

  // The screen: the console grid that the installer's clear, goto and write
  // act on (platform/console_grid.h), blanks in attribute 0x07 at first.
  // cells[row][column] are both 0-based here; the cursor is 1-based, as the
  // console contract counts.
  ConsoleGrid screen;
  Cell (&cells)[CONSOLE_ROWS][CONSOLE_COLUMNS] = screen.cells;
  uint8_t& cursor_column = screen.column;
  uint8_t& cursor_row = screen.row;
  uint8_t start_attribute = 0x07;  // under the cursor at start, blink bit included
  uint16_t cursor_start = 6, cursor_end = 7;
  int progress_cells = -1;  // what plat_progress was last told, -1 before

  std::vector<Event> events;
  int open_handles = 0;  // currently open, for leak checks
  int polls = 0;         // plat_interrupted calls
  int changes = 0;       // calls that changed (or would have changed) the file system

  Platform() { grid_init(&screen, 0x07); }
  // The members above refer to this object's own screen.
  Platform(const Platform&) = delete;
  Platform& operator=(const Platform&) = delete;

  // Text of one screen row (1-based), glyph bytes as they are.
  std::string row_text(int row) const;
};

// The state that the platform functions act on; reset() starts afresh.
Platform& platform();
void reset();

// After a Killed run: the process is gone, so are its handles and its
// memory; the files stay as they are. The faults are cleared.
void start_again();

}  // namespace fake

#endif  // PLATFORM_FAKE_FAKE_PLATFORM_H
