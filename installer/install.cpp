// The installer's main routine: the payload walk.
//
// The run, in order: allocate the decoder's work area; probe CONFIG.DAT
// (present = update installation); open the own executable; check the
// installer as a whole (integrity.cpp: with integrity records, a cut,
// extended or damaged file is refused here, before anything is drawn or
// written); hide the cursor and draw the screen; go to the first record;
// then read 26-byte records until a read comes back short, acting on each:
//
//   kind             update + keep section       otherwise
//   ENTRY_DIR        passed over (bar redrawn)   created (one level), becomes the target
//   ENTRY_FILE       passed over (bar redrawn)   written; in a keep section an existing
//                                                non-empty file is kept instead
//   ENTRY_KEEP       keep section from here on
//   ENTRY_REPLACE    replace section from here on
//   ENTRY_FILE_INFO  size, CRC-32 and mode of the ENTRY_FILE right after it
//   anything else    ignored; the next record follows at once
//
// Finally move CONFIG.DAT into place, close the executable, put the cursor
// at column 1 of row 24 and show it.
//
// Writing a file. Its stream is decoded into a temporary file in its target
// directory (TEMP_NAME), which is moved over the final name only when it is
// complete: every byte written, the stream sound (it ended with its end
// code), and, where a file record describes it, its size and CRC-32 equal to
// the record's, and its data on the disk. So a full disk, a damaged byte, a
// kill or a power loss at any moment leaves each final name as it was or
// complete, never truncated. Putting data on the disk means waiting for it,
// so complete files wait, still open, in batches (InstallOptions::
// write_batch, each under a temporary name of its own) and a batch is put on
// the disk and moved into place together: when it is full, before the next
// directory, before a name of the batch is looked at again, and at the end.
// CONFIG.DAT, whose presence makes every later run an update, waits under
// CONFIG_TEMP_NAME and is moved into place last, only when every other file
// was written: a first installation that fails or is interrupted is a first
// installation again the next time. After the first failed write of a file
// nothing more of it is written, and its decoding stops.
//
// The results that choose the path are the CONFIG.DAT probe, opening the own
// executable, the length of each record read, what an existing name is (a
// non-empty file in a keep section is kept; a read-only file, a directory or
// the installer itself is never replaced) and every step of writing a file.
// Each file that is not written is counted and the first few are kept in the
// report with the reason; the exit status says whether all went well.
//
// Where the walk is stricter than a plain reading of the format:
//   - After every file entry the payload position is set to the end of that
//     entry's data (record end + size, never past the end of the file), so a
//     damaged or refused stream cannot make the walk read compressed data as
//     records, and a size of 2 GiB or more cannot move the walk backwards.
//   - A name that is not a plain MS-DOS 8.3 name (format/names.h) is never created
//     or written: such a directory is not created, and a file that would land
//     in it or under such a name is not written (a failure).
//   - A file entry met before any directory entry goes to the installation
//     directory.
//
// The list and check modes (modes.cpp) walk the same way with actions of
// their own.

#include "decompress/expand.h"
#include "format/crc32.h"
#include "format/payload.h"
#include "format/stream.h"
#include "installer/installer.h"
#include "installer/internal.h"

// The decoder's work area is part of the 16-bit installer's memory budget,
// which is built around this figure (a callback reference takes 4 bytes
// there, as on every 32-bit target).
static_assert(sizeof(void*) != 4 || sizeof(ExpandWork) == 12574,
              "the work area must stay 12574 bytes");
static_assert(INSTALL_PATH_MAX == 2 * ENTRY_NAME_MAX + 1,
              "a shown path: a directory path, a backslash and a name field");

namespace installer {

PlatFile payload_fd = PLAT_NO_FILE;
PlatFile output_fd = PLAT_NO_FILE;
int32_t bytes_left = 0;

RunState run;

namespace {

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

uint16_t text_length(const char* text) {
  uint16_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

char* append(char* at, const char* text) {
  while (*text) *at++ = *text++;
  *at = '\0';
  return at;
}

bool is_config(const char* dir, const char* name) {
  return dir[0] == '.' && dir[1] == '\0' && dos_names_equal(name, CONFIG_NAME);
}

}  // namespace

// The path for messages and listings: as the payload has it, without a
// leading ".\" and with anything but printable ASCII shown as '?', so that a
// hostile name cannot move a terminal's cursor or change its colours.
void copy_shown(char* out, const char* dir, const char* name) {
  char* at = out;
  const char* parts[3] = {dir, "\\", name};
  if (name[0] == '\0')
    parts[1] = "";  // a directory itself, "." included
  else if (dir[0] == '.' && dir[1] == '\0')
    parts[0] = parts[1] = "";
  for (const char* part : parts)
    for (const char* p = part; *p && at < out + INSTALL_PATH_MAX; ++p)
      *at++ = (*p >= 0x20 && *p <= 0x7E) ? *p : '?';
  *at = '\0';
}

void redraw() {
  if (run.drawn) show_progress();
}

// ---------------------------------------------------------------------------
// The outcome of each file entry, counted in the report
// ---------------------------------------------------------------------------

void fail_file(const char* dir, const char* name, uint8_t problem, uint8_t error) {
  InstallReport* r = run.report;
  ++r->files_failed;
  if (r->failures_kept == INSTALL_FAILURES_KEPT) return;
  InstallFailure& f = r->failures[r->failures_kept++];
  copy_shown(f.path, dir, name);
  f.problem = problem;
  f.error = error;
}

// ---------------------------------------------------------------------------
// Decoder callbacks
// ---------------------------------------------------------------------------

// Hands the decoder the current file's compressed bytes and never a byte of
// the next record: once bytes_left is 0 every request delivers 0, which ends
// the stream. The bar is redrawn after every read, whatever it delivered.
// Once a write of the file has failed nothing more is handed out either: the
// decoding stops, as nothing more of the file can be written.
//
// bytes_left counts down by what each read delivered, so a read that comes
// back short (without being at the end) costs no data: the next request
// asks for the rest.
uint16_t read_compressed(uint8_t* buffer, uint16_t* count) {
  uint16_t n = *count;
  if (bytes_left < (int32_t)n) n = bytes_left > 0 ? (uint16_t)bytes_left : 0;
  if (run.out_failed) n = 0;
  int32_t got = n == 0 ? 0 : plat_read(payload_fd, buffer, n);
  // A failing read ends the stream: the decoder's contract has no room for -1.
  if (got < 0) got = 0;
  bytes_left -= got;
  redraw();
  return (uint16_t)got;
}

// Counts the decoded bytes (and their CRC-32, where a file record will be
// compared with it) and writes them to the current output file, if there is
// one. The first write that fails or comes back short ends the writing.
uint16_t write_expanded(const uint8_t* buffer, uint16_t* count) {
  uint16_t n = *count;
  if (n == 0) return 0;
  run.out_bytes += n;
  if (run.info.present) run.out_crc = crc32_update(run.out_crc, buffer, n);
  if (output_fd == PLAT_NO_FILE || run.out_failed) return 0;
  int32_t written = plat_write(output_fd, buffer, n);
  if (written != (int32_t)n) {
    run.out_failed = true;
    run.out_error = (uint8_t)(written < 0 ? plat_last_error() : PLAT_ERROR_DISK_FULL);
    return 0;
  }
  return n;
}

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

namespace {

// dir "\" the temporary name of batch slot `slot` (see TEMP_NAME).
void temp_path(char* out, const char* dir, uint8_t slot) {
  char* name = append(append(out, dir), "\\");
  append(name, TEMP_NAME);
  if (INSTALL_WRITE_BATCH_MAX > 1 && slot > 0) {
    name[9] = (char)('0' + slot / 10);
    name[10] = (char)('0' + slot % 10);
  }
}

// Whether files wait in batches; else each is put on the disk and moved
// into place on its own, before the next (and the code for batches is left
// out of builds that never batch).
bool batched() {
  return INSTALL_WRITE_BATCH_MAX > 1 && run.write_batch > 1;
}

// Puts the waiting files on the disk and moves each over its final name, in
// the order they were written. A file whose data cannot be put on the disk
// is not moved: its temporary file goes, and it counts as failed.
void place_waiting() {
  if (!batched()) return;
  char temp[PAYLOAD_PATH_BYTES];
  char final_path[PAYLOAD_PATH_BYTES];
  for (uint8_t slot = 0; slot < run.waiting_count; ++slot) {
    RunState::Waiting& f = run.waiting[slot];
    temp_path(temp, f.dir, slot);
    append(append(append(final_path, f.dir), "\\"), f.name);
    uint8_t problem = 0;
    uint8_t error = 0;
    if (plat_sync(f.file) != 0) problem = PROBLEM_WRITE, error = plat_last_error();
    if (plat_close(f.file) != 0 && problem == 0) problem = PROBLEM_WRITE, error = plat_last_error();
    if (problem == 0 && plat_replace(temp, final_path) != 0)
      problem = PROBLEM_REPLACE, error = plat_last_error();
    if (problem == 0) {
      ++run.report->files_written;
    } else {
      plat_delete(temp);
      fail_file(f.dir, f.name, problem, error);
    }
  }
  run.waiting_count = 0;
}

// Whether a waiting file has the name `path` (dir "\" name; names compare
// as MS-DOS compares them, without regard to case).
bool is_waiting(const char* path) {
  if (!batched()) return false;
  for (uint8_t slot = 0; slot < run.waiting_count; ++slot) {
    const RunState::Waiting& f = run.waiting[slot];
    char waiting[PAYLOAD_PATH_BYTES];
    append(append(append(waiting, f.dir), "\\"), f.name);
    if (dos_names_equal(waiting, path)) return true;
  }
  return false;
}

void act_on_dir() {
  char name[ENTRY_NAME_BYTES];
  bool named = record_name(&run.record, name);
  bool pass = run.update_install && !run.replace_mode;
  uint16_t at;
  bool safe = named && check_dir_path(name, text_length(name), &at) == NAME_OK;
  for (uint16_t i = 0; i < ENTRY_NAME_BYTES; ++i) run.layout_dir[i] = name[i];
  if (run.walk->listing)
    run.walk->listing(LISTED_DIRECTORY,
                      pass   ? LISTED_PASS_OVER
                      : safe ? LISTED_WRITE
                             : LISTED_UNSAFE,
                      name);
  if (pass) {
    redraw();  // passed over; the target stays
    return;
  }
  for (uint16_t i = 0; i < ENTRY_NAME_BYTES; ++i) run.target_dir[i] = name[i];
  run.target_set = true;
  run.target_valid = safe;
  if (!safe || run.walk->mode != INSTALL_RUN) return;
  // The waiting files may be in this directory, under the temporary names
  // about to be cleared.
  place_waiting();
  // The result is ignored: creating an existing directory (such as ".")
  // fails normally. The name becomes the target either way.
  plat_make_dir(name);
  // Temporary files left by an interrupted run go.
  for (uint8_t slot = 0; slot < (batched() ? run.write_batch : 1); ++slot) {
    temp_path(run.temp_path, name, slot);
    plat_delete(run.temp_path);
  }
}

}  // namespace

// Decodes the current entry's stream (bytes_left set) into output_fd, or
// into nothing when it is PLAT_NO_FILE, and says whether the file is
// complete: no write failed, and its size and CRC-32 are the file record's,
// or without one, the stream ended with its end code (a stream of 0 to 4
// bytes is the format's empty file).
bool decode_file(uint32_t size) {
  run.decoded = true;
  run.out_bytes = 0;
  run.out_crc = 0;
  run.out_failed = false;
  run.out_error = PLAT_ERROR_NONE;
  bytes_left = (int32_t)size;
  uint16_t result = expand_stream(read_compressed, write_expanded, run.work);
  if (run.out_failed) return false;
  if (run.info.present) return run.out_bytes == run.info.size && run.out_crc == run.info.crc;
  uint8_t end = expand_stream_end(result, run.work);
  return end == EXPAND_END_CODE || end == EXPAND_END_CODE_EARLY || end == EXPAND_END_EMPTY ||
         size <= EMPTY_STREAM_BYTES;
}

namespace {

// Forms target_dir "\" name in output_path (and the temporary file's path
// beside it); false when there is no usable path (a malformed name, or one
// that could leave the installation directory).
bool form_output_path(char* name, bool* config) {
  if (!record_name(&run.record, name)) return false;
  const char* dir = run.target_set ? run.target_dir : ".";
  *config = is_config(dir, name);
  append(append(append(run.output_path, dir), "\\"), name);
  if (*config)
    append(append(append(run.temp_path, dir), "\\"), CONFIG_TEMP_NAME);
  else
    temp_path(run.temp_path, dir, run.waiting_count);
  uint16_t at;
  return (!run.target_set || run.target_valid) &&
         check_name(name, text_length(name), &at) == NAME_OK;
}

// INSTALL_RUN: writes the file through its temporary name; the payload
// position is put right by the caller.
void write_file(const char* dir, const char* name, uint32_t size, bool config) {
  if (is_waiting(run.output_path)) {
    // The same name twice in a payload: the second entry sees the first
    // one's file, as it would had that been moved into place at once.
    place_waiting();
    temp_path(run.temp_path, dir, 0);
  }
  PlatStat st;
  plat_stat(run.output_path, &st);
  if (st.kind == PLAT_DIRECTORY) return fail_file(dir, name, PROBLEM_NOT_FILE, 0);
  if (!run.replace_mode && st.kind == PLAT_REGULAR && st.length > 0) {
    // A keep section never overwrites a file that holds data.
    ++run.report->files_kept;
    return;
  }
  if (st.kind == PLAT_REGULAR && st.read_only) return fail_file(dir, name, PROBLEM_READ_ONLY, 0);
  if (st.kind != PLAT_MISSING && plat_is_same_file(payload_fd, run.output_path))
    return fail_file(dir, name, PROBLEM_SELF, 0);

  output_fd = plat_create(run.temp_path);
  if (output_fd == PLAT_NO_FILE) return fail_file(dir, name, PROBLEM_CREATE, plat_last_error());
  bool complete = decode_file(size);
  uint8_t problem = run.out_failed ? (uint8_t)PROBLEM_WRITE : (uint8_t)PROBLEM_DAMAGED;
  if (complete) {
    // After all data, so the file keeps the stored stamp. A stamp or mode
    // that cannot be set does not make the data incomplete.
    plat_set_file_time(output_fd, entry_u16(&run.record, ENTRY_DATE_AT),
                       entry_u16(&run.record, ENTRY_TIME_AT));
    if (run.info.present) plat_set_mode(output_fd, run.info.mode);
    if (!config && batched()) {
      RunState::Waiting& w = run.waiting[run.waiting_count++];
      w.file = output_fd;
      append(w.dir, dir);
      append(w.name, name);
      output_fd = PLAT_NO_FILE;
      if (run.waiting_count == run.write_batch) place_waiting();
      return;
    }
    if (plat_sync(output_fd) != 0) complete = false, problem = PROBLEM_WRITE;
  }
  if (plat_close(output_fd) != 0 && complete) complete = false, problem = PROBLEM_WRITE;
  output_fd = PLAT_NO_FILE;
  if (!complete) {
    uint8_t error = problem == PROBLEM_WRITE ? run.out_error : 0;
    if (problem == PROBLEM_WRITE && error == PLAT_ERROR_NONE) error = plat_last_error();
    plat_delete(run.temp_path);
    return fail_file(dir, name, problem, error);
  }
  if (config) {
    run.config_pending = true;  // moved into place at the very end
    return;
  }
  if (plat_replace(run.temp_path, run.output_path) != 0) {
    uint8_t error = plat_last_error();
    plat_delete(run.temp_path);
    return fail_file(dir, name, PROBLEM_REPLACE, error);
  }
  ++run.report->files_written;
}

void act_on_file() {
  // The record has just been read, so the position stands on its data,
  // which ends `size` bytes on but never past the end of the file.
  uint32_t size = entry_u32(&run.record, ENTRY_SIZE_AT);
  int32_t data_start = plat_tell(payload_fd);
  if (data_start < 0 || data_start > run.file_length) data_start = run.file_length;
  uint32_t room = (uint32_t)(run.file_length - data_start);
  if (size > room) size = room;
  int32_t data_end = data_start + (int32_t)size;

  char name[ENTRY_NAME_BYTES];
  bool config = false;
  bool usable = form_output_path(name, &config);
  run.decoded = false;
  bool pass = run.update_install && !run.replace_mode;
  // Messages and listings name a passed-over file where a fresh
  // installation puts it.
  const char* dir = pass && run.layout_dir[0] ? run.layout_dir
                    : run.target_set          ? run.target_dir
                                              : ".";
  FileEntry entry = {dir, name, size, usable, config, pass};
  run.walk->file(&entry);
  // Whatever the decoder consumed, the next record starts here. A file whose
  // data was stepped over (passed over, kept, not written) moves the bar
  // once that is done; a decoded one moved it with every read.
  plat_seek(payload_fd, data_end, PLAT_SEEK_START);
  if (!run.decoded) redraw();
}

// INSTALL_RUN's action on a file entry.
void run_file(const FileEntry* e) {
  if (e->pass)
    ++run.report->files_passed_over;
  else if (!e->usable)
    fail_file(e->dir, e->name, PROBLEM_BAD_NAME, 0);
  else
    write_file(e->dir, e->name, e->size, e->config);
}

void act_on_file_info() {
  run.next_info.present = true;
  run.next_info.size = entry_u32(&run.record, FILE_INFO_SIZE_AT);
  run.next_info.crc = entry_u32(&run.record, FILE_INFO_CRC_AT);
  run.next_info.mode = entry_u16(&run.record, FILE_INFO_MODE_AT) & FILE_INFO_MODE_MASK;
}

void walk() {
  for (;;) {
    if (plat_read(payload_fd, run.record.bytes, ENTRY_RECORD_BYTES) != ENTRY_RECORD_BYTES) break;
    // A file record describes the record right after it, and only that one.
    run.info = run.next_info;
    run.next_info.present = false;
    switch (entry_u16(&run.record, ENTRY_KIND_AT)) {
      case ENTRY_DIR:
        act_on_dir();
        break;
      case ENTRY_FILE:
        act_on_file();
        break;
      case ENTRY_KEEP:
        run.replace_mode = false;
        if (run.walk->listing) run.walk->listing(LISTED_KEEP_SECTION, LISTED_WRITE, "");
        break;
      case ENTRY_REPLACE:
        run.replace_mode = true;
        if (run.walk->listing) run.walk->listing(LISTED_REPLACE_SECTION, LISTED_WRITE, "");
        break;
      case ENTRY_FILE_INFO:
        act_on_file_info();
        break;
      default:
        break;  // unknown kinds (ENTRY_PAYLOAD_INFO among them here) carry no data
    }
  }
}

// CONFIG.DAT goes into place after every other file, and only when all of
// them were written: its presence is what makes the next run an update.
void place_config() {
  if (!run.config_pending) return;
  char temp[] = ".\\" CONFIG_TEMP_NAME;
  char final_name[] = ".\\" CONFIG_NAME;
  if (run.report->files_failed != 0) {
    plat_delete(temp);
    return fail_file(".", CONFIG_NAME, PROBLEM_HELD_BACK, 0);
  }
  if (plat_replace(temp, final_name) != 0) {
    uint8_t error = plat_last_error();
    plat_delete(temp);
    return fail_file(".", CONFIG_NAME, PROBLEM_REPLACE, error);
  }
  ++run.report->files_written;
}

// The run's state afresh for the given options and mode.
void reset_run(const InstallOptions* options, InstallReport* report, const WalkMode* walk_mode) {
  *report = InstallReport{};
  run = RunState{};
  run.options = options;
  run.walk = walk_mode;
  run.report = report;
  run.replace_mode = true;
  run.first_entry_offset = -1;
  run.write_batch = INSTALL_WRITE_BATCH_MAX == 1 || options->write_batch <= 1 ? (uint8_t)1
                    : options->write_batch > INSTALL_WRITE_BATCH_MAX ? INSTALL_WRITE_BATCH_MAX
                                                                     : options->write_batch;
  payload_fd = PLAT_NO_FILE;
  output_fd = PLAT_NO_FILE;
  bytes_left = 0;
}

// Everything before the first record is read: the work area, the mark of
// an update, the own executable and its check. INSTALL_OK, or the status
// that ends the run before anything is drawn or written.
int16_t open_installer() {
  run.work = (ExpandWork*)plat_alloc(sizeof(ExpandWork));
  if (run.work == 0) return INSTALL_NO_MEMORY;

  // The check reads every file of every section as a fresh installation
  // lays them out; the other modes look for the mark of an update.
  if (run.walk->mode != INSTALL_CHECK) {
    PlatFile config = plat_open_read(CONFIG_NAME);
    if (config != PLAT_NO_FILE) {
      run.update_install = true;
      plat_close(config);
    }
  }
  run.report->update_install = run.update_install;

  const char* exe = plat_executable_path(run.options->argv0);
  if (exe != 0) payload_fd = plat_open_read(exe);
  if (payload_fd == PLAT_NO_FILE) return INSTALL_NO_EXECUTABLE;

  run.report->damage = check_installer();
  if (run.report->damage == DAMAGE_NONE) return INSTALL_OK;
  plat_close(payload_fd);
  payload_fd = PLAT_NO_FILE;
  return INSTALL_DAMAGED;
}

// The display, and the temporary files an interrupted run left in the
// installation directory (those of other directories go when the walk
// reaches them).
void start_display() {
  hide_cursor();
  draw_install_screen();
  run.drawn = run.report->drawn = true;
  plat_delete(".\\" CONFIG_TEMP_NAME);
  for (uint8_t slot = 0; batched() && slot < run.write_batch; ++slot) {
    temp_path(run.temp_path, ".", slot);
    plat_delete(run.temp_path);
  }
}

// The status of a walk that reached the end of the archive.
int16_t outcome() {
  InstallReport* report = run.report;
  if (report->files_failed == 0 || run.walk->mode == INSTALL_LIST) return INSTALL_OK;
  if (run.walk->mode == INSTALL_CHECK) {
    report->damage = DAMAGE_STREAM;
    return INSTALL_DAMAGED;
  }
  return INSTALL_FAILURES;
}

}  // namespace

int16_t install_walk(const InstallOptions* options, InstallReport* report,
                     const WalkMode* walk_mode) {
  reset_run(options, report, walk_mode);
  if (int16_t refused = open_installer()) return refused;
  const bool installing = walk_mode->mode == INSTALL_RUN;
  if (installing) start_display();
  // An offset beyond the file (or a negative one, which the seek refuses)
  // makes the first record read come back short: an empty archive.
  if (plat_seek(payload_fd, run.first_entry_offset, PLAT_SEEK_START) < 0)
    plat_seek(payload_fd, run.file_length, PLAT_SEEK_START);
  walk();
  if (installing) {
    place_waiting();
    place_config();
  }
  plat_close(payload_fd);
  payload_fd = PLAT_NO_FILE;
  if (installing) {
    plat_console_goto(1, 24);
    show_cursor();
  }
  return outcome();
}

namespace {
const WalkMode RUN = {INSTALL_RUN, run_file, 0};
}

int16_t install_run(const InstallOptions* options, InstallReport* report) {
  return install_walk(options, report, &RUN);
}

}  // namespace installer

int16_t installer_run(const char* argv0, InstallReport* report) {
  const InstallOptions options = {argv0, INSTALL_RUN, 0, 1};
  return installer::install_walk(&options, report, &installer::RUN);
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
    case PROBLEM_HELD_BACK:
      return "held back until every other file is written";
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
