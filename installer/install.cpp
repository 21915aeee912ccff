// The installer's main routine: the payload walk.
//
// The run, in order: allocate the decoder's work area; probe CONFIG.DAT
// (present = update installation); open the own executable; hide the cursor
// and draw the screen; read the 4-byte trailer and go to the first record;
// then read 26-byte records until a read comes back short, acting on each:
//
//   kind           update + keep section       otherwise
//   ENTRY_DIR      passed over (bar redrawn)   created (one level), becomes the target
//   ENTRY_FILE     passed over (bar redrawn)   written; in a keep section an existing
//                                              non-empty file is kept instead
//   ENTRY_KEEP     keep section from here on
//   ENTRY_REPLACE  replace section from here on
//   anything else  ignored; the next record follows at once
//
// Finally close the executable, put the cursor at column 1 of row 24 and
// show it. The installer reports nothing but the screen: the results it
// checks are only those that choose its path (the CONFIG.DAT probe, opening
// the own executable, the length of each record read, the length of an
// existing keep-section file).
//
// Where the walk is stricter than a plain reading of the format:
//   - After every file entry the payload position is set to the end of that
//     entry's data (record end + size, never past the end of the file), so a
//     damaged or refused stream cannot make the walk read compressed data as
//     records, and a size of 2 GiB or more cannot move the walk backwards.
//   - A directory or output path that could leave the installation directory
//     (see path_is_safe) is never created or written; a file that would land
//     there is decoded and thrown away like one that cannot be opened.
//   - A file entry met before any directory entry goes to the installation
//     directory.

#include "decompress/expand.h"
#include "installer/installer.h"
#include "installer/internal.h"
#include "installer/payload.h"

PlatFile payload_fd = PLAT_NO_FILE;
PlatFile output_fd = PLAT_NO_FILE;
int32_t bytes_left = 0;

namespace {

constexpr char CONFIG_FILE[] = "CONFIG.DAT";
constexpr uint16_t OUTPUT_PATH_BYTES = 80;

// Run state, owned by installer_main and set up afresh at each run.
struct RunState {
  bool update_install;  // CONFIG.DAT could be opened at start; fixed from then on
  bool replace_mode;    // the mode of the current section
  bool target_set;      // an ENTRY_DIR has been acted on
  bool target_valid;    // its name had a NUL within the 14 bytes
  char target_dir[ENTRY_NAME_BYTES];
  int32_t first_entry_offset;
  int32_t file_length;  // of the own executable, which does not change
  EntryRecord record;
  char output_path[OUTPUT_PATH_BYTES];
  ExpandWork* work;
};
RunState run;

// Copies the record's name field; false when it holds no NUL (a malformed
// name that no directory or file is made from).
bool record_name(const EntryRecord* r, char* out) {
  for (uint16_t i = 0; i < ENTRY_NAME_BYTES; ++i) {
    out[i] = (char)r->bytes[ENTRY_NAME_AT + i];
    if (out[i] == '\0') return true;
  }
  out[0] = '\0';
  return false;
}

}  // namespace

// A path from the payload stays inside the installation directory when it
// is not empty, holds no drive letter (':'), no forward slash (a separator
// on some hosts), and consists of non-empty backslash-separated components of
// which none is "..". A leading backslash (an absolute path) makes an empty
// first component.
bool path_is_safe(const char* path) {
  if (path[0] == '\0') return false;
  uint16_t component = 0;  // length of the current component
  bool dots_only = true;   // it consists of dots so far
  for (const char* p = path;; ++p) {
    char c = *p;
    if (c == '\\' || c == '\0') {
      if (component == 0) return false;
      if (dots_only && component == 2) return false;
      if (c == '\0') return true;
      component = 0;
      dots_only = true;
      continue;
    }
    if (c == '/' || c == ':') return false;
    if (c != '.') dots_only = false;
    ++component;
  }
}

// ---------------------------------------------------------------------------
// Decoder callbacks
// ---------------------------------------------------------------------------

// Hands the decoder the current file's compressed bytes and never a byte of
// the next record: once bytes_left is 0 every request delivers 0, which ends
// the stream. The bar is redrawn after every read, whatever it delivered.
//
// bytes_left counts down by what each read delivered, so a read that comes
// back short (without being at the end) costs no data: the next request
// asks for the rest.
uint16_t read_compressed(uint8_t* buffer, uint16_t* count) {
  uint16_t n = *count;
  if (bytes_left < (int32_t)n) n = bytes_left > 0 ? (uint16_t)bytes_left : 0;
  int32_t got = n == 0 ? 0 : plat_read(payload_fd, buffer, n);
  // A failing read ends the stream: the decoder's contract has no room for -1.
  if (got < 0) got = 0;
  bytes_left -= got;
  show_progress();
  return (uint16_t)got;
}

// Writes decoded bytes to the current output file; with no file open (it
// could not be created, or its path was refused) they are thrown away.
uint16_t write_expanded(const uint8_t* buffer, uint16_t* count) {
  if (*count == 0 || output_fd == PLAT_NO_FILE) return 0;
  int32_t written = plat_write(output_fd, buffer, *count);
  return written > 0 ? (uint16_t)written : 0;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

void act_on_dir() {
  if (run.update_install && !run.replace_mode) {
    show_progress();  // passed over; the target stays
    return;
  }
  run.target_valid = record_name(&run.record, run.target_dir);
  run.target_set = true;
  // The result is ignored: creating an existing directory (such as ".")
  // fails normally. The name becomes the target either way.
  if (run.target_valid && path_is_safe(run.target_dir)) plat_make_dir(run.target_dir);
}

// Forms target_dir "\" name in output_path; false when there is no usable
// path (a malformed name, or one that would leave the installation directory).
bool form_output_path() {
  char name[ENTRY_NAME_BYTES];
  if (!record_name(&run.record, name)) return false;
  if (run.target_set && !run.target_valid) return false;
  const char* dir = run.target_set ? run.target_dir : ".";
  uint16_t at = 0;
  for (const char* p = dir; *p; ++p) run.output_path[at++] = *p;
  run.output_path[at++] = '\\';
  for (const char* p = name; *p; ++p) run.output_path[at++] = *p;
  run.output_path[at] = '\0';  // at most 13 + 1 + 13 characters
  return path_is_safe(run.output_path);
}

void act_on_file() {
  // The record has just been read, so the position stands on its data,
  // which ends `size` bytes on but never past the end of the file.
  uint32_t size = entry_u32(&run.record, ENTRY_SIZE_AT);
  int32_t data_start = plat_tell(payload_fd);
  if (data_start < 0 || data_start > run.file_length) data_start = run.file_length;
  uint32_t room = (uint32_t)(run.file_length - data_start);
  int32_t data_end = data_start + (int32_t)(size < room ? size : room);

  if (run.update_install && !run.replace_mode) {
    plat_seek(payload_fd, data_end, PLAT_SEEK_START);
    show_progress();
    return;
  }

  output_fd = PLAT_NO_FILE;
  if (form_output_path()) output_fd = plat_open_write(run.output_path, run.replace_mode);

  if (!run.replace_mode && output_fd != PLAT_NO_FILE && plat_length(output_fd) > 0) {
    // A keep section never overwrites a file that holds data.
    plat_close(output_fd);
    output_fd = PLAT_NO_FILE;
    plat_seek(payload_fd, data_end, PLAT_SEEK_START);
    show_progress();
    return;
  }

  // Decode even when there is nowhere to write: the bar moves on, and the
  // decoded bytes are dropped by write_expanded.
  bytes_left = data_end - data_start;
  expand_stream(read_compressed, write_expanded, run.work);

  if (output_fd != PLAT_NO_FILE) {
    // After all data, so the file keeps the stored stamp.
    plat_set_file_time(output_fd, entry_u16(&run.record, ENTRY_DATE_AT),
                       entry_u16(&run.record, ENTRY_TIME_AT));
    plat_close(output_fd);
    output_fd = PLAT_NO_FILE;
  }
  // Whatever the decoder consumed, the next record starts here.
  plat_seek(payload_fd, data_end, PLAT_SEEK_START);
}

void read_trailer() {
  run.file_length = plat_length(payload_fd);
  uint8_t trailer[TRAILER_BYTES];
  plat_seek(payload_fd, run.file_length - TRAILER_BYTES, PLAT_SEEK_START);
  if (plat_read(payload_fd, trailer, TRAILER_BYTES) == TRAILER_BYTES) {
    run.first_entry_offset = (int32_t)((uint32_t)trailer[0] | ((uint32_t)trailer[1] << 8) |
                                       ((uint32_t)trailer[2] << 16) | ((uint32_t)trailer[3] << 24));
  }
  // An offset beyond the file (or a negative one, which the seek refuses)
  // makes the first record read come back short: an empty archive.
  if (plat_seek(payload_fd, run.first_entry_offset, PLAT_SEEK_START) < 0)
    plat_seek(payload_fd, run.file_length, PLAT_SEEK_START);
}

}  // namespace

int16_t installer_main(const InstallOptions* options, InstallReport* report) {
  *report = InstallReport{};
  run = RunState{};
  run.replace_mode = true;
  run.first_entry_offset = -1;
  payload_fd = PLAT_NO_FILE;
  output_fd = PLAT_NO_FILE;
  bytes_left = 0;

  run.work = (ExpandWork*)plat_alloc(sizeof(ExpandWork));
  if (run.work == 0) return INSTALL_NO_MEMORY;

  PlatFile config = plat_open_read(CONFIG_FILE);
  if (config != PLAT_NO_FILE) {
    run.update_install = true;
    plat_close(config);
  }

  const char* exe = plat_executable_path(options->argv0);
  if (exe != 0) payload_fd = plat_open_read(exe);
  if (payload_fd == PLAT_NO_FILE) return INSTALL_NO_EXECUTABLE;
  report->update_install = run.update_install;

  hide_cursor();
  draw_install_screen();
  report->drawn = true;
  read_trailer();

  for (;;) {
    if (plat_read(payload_fd, run.record.bytes, ENTRY_RECORD_BYTES) != ENTRY_RECORD_BYTES) break;
    switch (entry_u16(&run.record, ENTRY_KIND_AT)) {
      case ENTRY_DIR:
        act_on_dir();
        break;
      case ENTRY_FILE:
        act_on_file();
        break;
      case ENTRY_KEEP:
        run.replace_mode = false;
        break;
      case ENTRY_REPLACE:
        run.replace_mode = true;
        break;
      default:
        break;  // unknown kinds carry no data
    }
  }

  plat_close(payload_fd);
  payload_fd = PLAT_NO_FILE;
  plat_console_goto(1, 24);
  show_cursor();
  return INSTALL_OK;
}

const char* install_problem_text(uint8_t problem, uint8_t error) {
  switch (problem) {
    case PROBLEM_DAMAGED:
      return "damaged in the installer";
    case PROBLEM_READ_ONLY:
      return "a read-only file is in the way";
    case PROBLEM_NOT_FILE:
      return "a directory is in the way";
    case PROBLEM_BAD_NAME:
      return "a name the installer refuses";
    case PROBLEM_SELF:
      return "it is the running installer";
    default:
      break;
  }
  switch (error) {
    case PLAT_ERROR_DISK_FULL:
      return "disk full";
    case PLAT_ERROR_DENIED:
      return "permission denied";
    case PLAT_ERROR_NOT_FOUND:
      return "no such directory";
    case PLAT_ERROR_UNSAFE:
      return "a link or special file is in the way";
    case PLAT_ERROR_NO_HANDLE:
      return "too many open files";
    default:
      return "input/output error";
  }
}
