// The installer's parts as they call each other: the main routine's module
// state and decoder callbacks, the screen and progress bar, the cursor. The
// program entries see only installer/installer.h.
//
// Everything here lives in the namespace `installer`, so that none of these
// names (payload_fd, bytes_left, show_progress, ...) is a global symbol of a
// program that links the core.

#ifndef INSTALLER_INTERNAL_H
#define INSTALLER_INTERNAL_H

#include <stddef.h>
#include <stdint.h>

#include "format/names.h"
#include "format/payload.h"
#include "platform/platform.h"

#include "installer/installer.h"

struct ExpandWork;

namespace installer {

// A file entry as the walk hands it to the mode's action.
struct FileEntry {
  const char* dir;   // its directory, for messages: "." for the installation directory
  const char* name;  // as stored (a malformed one is empty)
  uint32_t size;     // of its stream, cut to what the file holds
  bool usable;       // its name and directory are plain 8.3 names (run.output_path is set)
  bool config;       // it is CONFIG.DAT in the installation directory
  bool pass;         // keep section of an update installation: passed over
};

// What a walk does with what it meets: stage (install.cpp) or plan a run,
// or list or check (modes.cpp).
struct WalkMode {
  InstallMode mode;
  void (*file)(const FileEntry* entry);  // every ENTRY_FILE, the position on its data
  // Every ENTRY_DIR acted on whose path is safe (it is the target from now
  // on); 0 for modes that leave directories alone.
  void (*dir)(const char* path);
  // INSTALL_LIST: directories (their path) and section markers (""); else 0.
  void (*listing)(ListedWhat what, ListedAction action, const char* path);
};

// The state of one run, owned by installer_main and set up afresh at each
// run; the decoder's callbacks reach it here, as they get no context.

struct FileRecordInfo {  // an ENTRY_FILE_INFO record
  bool present;
  uint32_t size;  // of the decoded file
  uint32_t crc;   // CRC-32 of the decoded file
  uint16_t mode;  // Unix permission bits
};

struct RunState {
  const InstallOptions* options;
  const WalkMode* walk;
  InstallReport* report;
  bool update_install;  // CONFIG.DAT was there at start; fixed from then on
  bool replace_mode;    // the mode of the current section
  bool drawn;           // the display is up: the bar is redrawn
  bool target_set;      // an ENTRY_DIR has been acted on
  bool target_valid;    // its name is a safe path
  bool stop;            // INSTALL_RUN: a failure or an interruption ends the walk
  bool interrupted;     // plat_interrupted() said so
  char target_dir[ENTRY_NAME_BYTES];
  char layout_dir[ENTRY_NAME_BYTES];  // the last ENTRY_DIR read, acted on or passed over
  int32_t first_entry_offset;         // the trailer's value
  int32_t file_length;                // of the own executable, which does not change
  EntryRecord record;
  FileRecordInfo info;       // describes the current record, if it is a file
  FileRecordInfo next_info;  // read just now: describes the next record
  char output_path[PAYLOAD_PATH_BYTES];
  char temp_path[PAYLOAD_PATH_BYTES];  // the staged file
  ExpandWork* work;
  // Staging (format/journal.h):
  uint32_t volume;         // of the installation directory, which every target shares
  PlatFile journal;        // JOURNAL.NEW while the run stages, else PLAT_NO_FILE
  uint32_t journal_count;  // records appended
  uint32_t journal_crc;    // their CRC-32
  uint32_t staged;         // files staged: the next one's ordinal
  bool config_staged;      // CONFIG.DAT's record waits to be appended last
  uint8_t config_kind;
  uint32_t config_ordinal;
  // The plan of a run with integrity records: what it will take on the disk.
  uint32_t unit;        // the volume's allocation unit in bytes
  uint32_t need_units;  // whole units the staged files, the journal and new directories take
  // The file being decoded:
  bool decoded;        // its stream was run through the decoder
  uint32_t out_bytes;  // decoded so far
  uint32_t out_crc;    // CRC-32 of those bytes (when a file record describes it)
  bool out_failed;     // a write failed: nothing more of it is written
  uint8_t out_error;   // PlatError of that write
};
extern RunState run;

// INSTALL_RUN with the given options (installer_main's, whatever their mode).
int16_t install_run(const InstallOptions* options, InstallReport* report);

// A walk of the given mode over the whole payload (install.cpp): list,
// check, or the modes' own steps around it for a run.
int16_t install_walk(const InstallOptions* options, InstallReport* report,
                     const WalkMode* walk_mode);

// Decodes the current file entry's stream (its position on the data) into
// output_fd, or into nothing when that is PLAT_NO_FILE; true when the file
// is complete (no write failed, the stream sound, its size and CRC-32 as its
// file record says).
bool decode_file(uint32_t size);

// Counts a file that was not written and keeps it in the report; in a run
// it ends the walk.
void fail_file(const char* dir, const char* name, uint8_t problem, uint8_t error);
// The same for a path that is shown as it is (a directory, a journal's path).
void fail_path(const char* path, uint8_t problem, uint8_t error);

// A keep section leaves this name alone: it holds data (a regular file that
// is not empty), or it is a link or special file, which may lead to the
// user's data.
bool holds_data(const PlatStat* st);

// Reads `count` bytes at `offset` of `file`, in as many reads as it takes;
// false when that many are not there.
bool read_at(PlatFile file, int32_t offset, uint8_t* buffer, uint16_t count);

// Copies `text` to `at` with its NUL; returns the end (the NUL).
char* append(char* at, const char* text);

// dir "" name as messages show it (installer.h: InstallFailure::path).
void copy_shown(char* out, const char* dir, const char* name);

// Redraws the bar, when the display is up.
void redraw();

// Checks the installer file as a whole before anything is drawn or written
// (integrity.cpp): sets run.file_length and run.first_entry_offset, and with
// an ENTRY_PAYLOAD_INFO record the file's length and CRC-32. Returns
// DAMAGE_NONE or why the installer must not run.
uint8_t check_installer();

// The staging directory (staging.cpp). Before a run does anything else
// (under the lock): completes a switch that an earlier run was cut off in,
// or takes back what it staged, and clears older installers' temporary
// files. False, with the failure in the report, when the switch cannot be
// completed or the staging name stays taken.
bool recover();
// Makes the staging directory and JOURNAL.NEW; false with a failure.
bool begin_staging();
// Appends a record to JOURNAL.NEW; false with a failure for `path`.
bool journal_add(uint8_t kind, uint32_t ordinal, const char* path);
// After the walk: commits and switches every staged file into place, or,
// when the walk stopped, takes everything back.
void finish_staging();

// The decoder's callbacks (ExpandReadFn, ExpandWriteFn) and the module state
// they share with the main routine and the progress bar.
uint16_t read_compressed(uint8_t* buffer, uint16_t* count);
uint16_t write_expanded(const uint8_t* buffer, uint16_t* count);
extern PlatFile payload_fd;
extern PlatFile output_fd;
extern int32_t bytes_left;

// The installation screen.
void draw_install_screen();
void show_progress();
// The bar's cell count for a read position in a file of the given length:
// floor(77 * position / length), kept within 0 to 77.
uint16_t bar_cells(int32_t position, int32_t length);

// The text cursor.
void hide_cursor();
void show_cursor();
extern uint16_t saved_cursor_start;
extern uint16_t saved_cursor_end;

}  // namespace installer

#endif  // INSTALLER_INTERNAL_H
