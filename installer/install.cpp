// The installer's main routine: the payload walk, and the steps of a run
// around it.
//
// A run (INSTALL_RUN), in order:
//   1. allocate the decoder's work area, open the own executable and check
//      the installer as a whole (integrity.cpp): a cut, extended or damaged
//      installer is refused here, before anything is drawn or written;
//   2. lock the installation directory: while another run holds it, the
//      run ends with INSTALL_BUSY;
//   3. recover (staging.cpp): complete the switch of an earlier run that
//      was cut off while it moved its files into place, or take back what
//      one staged before that;
//   4. probe CONFIG.DAT: present (whatever it is) = update installation;
//   5. with integrity records, plan: walk the records without decoding, by
//      the rules below, adding up the whole allocation units that the
//      staged files, the journal and the new directories will take; more
//      than the volume has free ends the run with INSTALL_NO_SPACE;
//   6. hide the cursor and draw the screen;
//   7. stage: walk the payload, decoding every file to be written into the
//      staging directory; the first failure or interruption stops the walk;
//   8. finish (staging.cpp): commit the journal and move every staged file
//      over its final name, or, when the walk stopped, take back all of it;
//   9. put the cursor at column 1 of row 24 and show it.
//
// The walk reads 26-byte records until a read comes back short, acting on
// each:
//
//   kind             update + keep section       otherwise
//   ENTRY_DIR        passed over (bar redrawn)   becomes the target; created if missing
//   ENTRY_FILE       passed over (bar redrawn)   staged; in a keep section a name that
//                                                holds data (holds_data) is kept instead
//   ENTRY_KEEP       keep section from here on
//   ENTRY_REPLACE    replace section from here on
//   ENTRY_FILE_INFO  size, CRC-32 and mode of the ENTRY_FILE right after it
//   anything else    ignored; the next record follows at once
//
// Staging a file. Its stream is decoded into the staging directory under
// the file's ordinal in the run (format/journal.h). It is complete when
// every byte was written, the stream is sound (it ended with its end code)
// and, where a file record describes it, its size and CRC-32 are the
// record's; then it gets its stored time and mode, and a journal record
// says where it goes. CONFIG.DAT's record is appended last, so that it is
// the last name moved into place. A keep-section file gets a KEEP record:
// should its name hold data by the time the switch reaches it (an earlier
// copy of the same name in the payload), it is passed over then, as it
// would have been had every file been moved into place at once.
//
// A target directory that is missing is created (one level), its journal
// record on the disk first, so that a run that is taken back, even by the
// next run after a power loss, leaves no directory of its own behind. One
// that stands where a directory must be but is none, and one on another
// volume than the installation directory (the switch moves files between
// directories of one volume), is a failure.
//
// After the first failure nothing more is decoded or written, and the run
// is taken back whole; the report names that file and why. The results
// that choose the path are the lock, the recovery, the CONFIG.DAT probe,
// the free space, opening the own executable, the length of each record
// read, what an existing name is, and every step of staging and switching.
//
// Where the walk is stricter than a plain reading of the format:
//   - After every file entry the payload position is set to the end of that
//     entry's data (record end + size, never past the end of the file), so a
//     damaged or refused stream cannot make the walk read compressed data as
//     records, and a size of 2 GiB or more cannot move the walk backwards.
//   - A name that is not a plain MS-DOS 8.3 name (format/names.h) is never
//     created or written: a directory or file of such a name is a failure.
//   - A file entry met before any directory entry goes to the installation
//     directory.
//
// The list and check modes (modes.cpp) walk the same way with actions of
// their own.

#include "decompress/expand.h"
#include "format/crc32.h"
#include "format/journal.h"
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

// Set by reset_run before a run uses them (no initialised data in the
// program image).
PlatFile payload_fd;
PlatFile output_fd;
int32_t bytes_left;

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

bool is_config(const char* dir, const char* name) {
  return dir[0] == '.' && dir[1] == '\0' && dos_names_equal(name, CONFIG_NAME);
}

}  // namespace

char* append(char* at, const char* text) {
  while (*text) *at++ = *text++;
  *at = '\0';
  return at;
}

// The path for messages and listings: as the payload has it, without a
// leading ".\" and with anything but printable ASCII shown as '?', so that a
// hostile name cannot move a terminal's cursor or change its colours.
void copy_shown(char* out, const char* dir, const char* name) {
  char* at = out;
  if (dir[0] == '.' && dir[1] == '\\') dir += 2;  // a journal's path in the directory itself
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
  if (run.walk->mode == INSTALL_RUN) run.stop = true;
  if (r->failures_kept == INSTALL_FAILURES_KEPT) return;
  InstallFailure& f = r->failures[r->failures_kept++];
  copy_shown(f.path, dir, name);
  f.problem = problem;
  f.error = error;
}

void fail_path(const char* path, uint8_t problem, uint8_t error) {
  fail_file(path, "", problem, error);
}

bool holds_data(const PlatStat* st) {
  return st->kind == PLAT_OTHER || (st->kind == PLAT_REGULAR && st->length > 0);
}

// ---------------------------------------------------------------------------
// Decoder callbacks
// ---------------------------------------------------------------------------

// Hands the decoder the current file's compressed bytes and never a byte of
// the next record: once bytes_left is 0 every request delivers 0, which ends
// the stream. The bar is redrawn after every read, whatever it delivered.
// Once a write of the file has failed, or the user has asked the run to
// stop, nothing more is handed out either: the decoding ends there.
//
// bytes_left counts down by what each read delivered, so a read that comes
// back short (without being at the end) costs no data: the next request
// asks for the rest.
uint16_t read_compressed(uint8_t* buffer, uint16_t* count) {
  uint16_t n = *count;
  if (bytes_left < (int32_t)n) n = bytes_left > 0 ? (uint16_t)bytes_left : 0;
  if (plat_interrupted()) run.interrupted = run.stop = true;
  if (run.out_failed || run.interrupted) n = 0;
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

// ---------------------------------------------------------------------------
// Staging (INSTALL_RUN) and planning
// ---------------------------------------------------------------------------

namespace {

// What stands at the directory path `name`: 0 when it is a directory (*st
// describes it) or nothing (kind PLAT_MISSING), else the problem, and the
// platform's error where there is one.
uint8_t look_at_dir(const char* name, PlatStat* st, uint8_t* error) {
  *error = 0;
  plat_stat(name, st);
  if (st->kind == PLAT_DEVICE) return PROBLEM_DEVICE;
  if (st->kind == PLAT_OTHER) {
    // A link: what counts is where it leads, as the platform follows it
    // (only where it may), so the walk looks through it.
    char through[PAYLOAD_PATH_BYTES];
    append(append(through, name), "\\.");
    if (plat_stat(through, st) != 0) *error = plat_last_error();
    if (st->kind != PLAT_DIRECTORY) return *error ? PROBLEM_MAKE_DIR : PROBLEM_DIR_IS_FILE;
  }
  return st->kind == PLAT_REGULAR ? PROBLEM_DIR_IS_FILE : 0;
}

void stage_dir(const char* name) {
  if (name[0] == '.' && name[1] == '\0') return;  // the installation directory itself
  PlatStat st;
  uint8_t error;
  uint8_t problem = look_at_dir(name, &st, &error);
  if (problem == 0 && st.kind == PLAT_MISSING) {
    // Its record on the disk before the directory exists: whoever takes
    // the run back finds it.
    if (!journal_add(JOURNAL_DIR, 0, name)) return;
    if (plat_sync(run.journal) != 0 || plat_make_dir(name) != 0 || plat_stat(name, &st) != 0) {
      problem = PROBLEM_MAKE_DIR;
      error = plat_last_error();
    }
  }
  if (problem == 0 && st.volume != run.volume) problem = PROBLEM_OTHER_VOLUME;
  if (problem != 0) fail_path(name, problem, error);
}

void stage_file(const char* dir, const char* name, uint32_t size, bool config) {
  PlatStat st;
  // A name that cannot even be looked at (MS-DOS: a path longer than it
  // takes) fails here, before the commit, not in the switch.
  if (plat_stat(run.output_path, &st) != 0)
    return fail_file(dir, name, PROBLEM_CREATE, plat_last_error());
  if (st.kind == PLAT_DIRECTORY) return fail_file(dir, name, PROBLEM_NOT_FILE, 0);
  if (st.kind == PLAT_DEVICE) return fail_file(dir, name, PROBLEM_DEVICE, 0);
  if (!run.replace_mode && holds_data(&st)) {
    ++run.report->files_kept;  // a keep section never replaces what may be the user's
    return;
  }
  if (st.kind != PLAT_MISSING && plat_is_same_file(payload_fd, run.output_path))
    return fail_file(dir, name, PROBLEM_SELF, 0);

  const uint32_t ordinal = run.staged;
  journal_staged_path(run.temp_path, ordinal);
  output_fd = plat_create(run.temp_path);
  if (output_fd == PLAT_NO_FILE) return fail_file(dir, name, PROBLEM_CREATE, plat_last_error());
  ++run.staged;
  bool complete = decode_file(size);
  uint8_t problem = run.out_failed ? (uint8_t)PROBLEM_WRITE : (uint8_t)PROBLEM_DAMAGED;
  uint8_t error = run.out_error;
  if (complete) {
    // After all data, so the file keeps the stored stamp. A stamp or mode
    // that cannot be set does not make the data incomplete.
    plat_set_file_time(output_fd, entry_u16(&run.record, ENTRY_DATE_AT),
                       entry_u16(&run.record, ENTRY_TIME_AT));
    if (run.info.present) plat_set_mode(output_fd, run.info.mode);
  }
  if (plat_close(output_fd) != 0 && complete) {
    complete = false;
    problem = PROBLEM_WRITE;
    error = plat_last_error();
  }
  output_fd = PLAT_NO_FILE;
  if (run.interrupted) return;  // the walk stops; nothing failed
  if (!complete) return fail_file(dir, name, problem, problem == PROBLEM_WRITE ? error : 0);
  const uint8_t kind = run.replace_mode ? JOURNAL_MOVE : JOURNAL_KEEP;
  if (!config) {
    journal_add(kind, ordinal, run.output_path);
    return;
  }
  // CONFIG.DAT's record waits to be the last; an earlier copy goes first.
  if (run.config_staged && !journal_add(run.config_kind, run.config_ordinal, run.output_path))
    return;
  run.config_staged = true;
  run.config_kind = kind;
  run.config_ordinal = ordinal;
}

void stage_entry(const FileEntry* e) {
  if (e->pass)
    ++run.report->files_passed_over;
  else if (!e->usable)
    fail_file(e->dir, e->name, PROBLEM_BAD_NAME, 0);
  else
    stage_file(e->dir, e->name, e->size, e->config);
}

// The plan counts in whole allocation units (saturating) and journal
// records.
uint32_t units_of(uint32_t bytes) {
  return bytes / run.unit + (bytes % run.unit != 0);
}

void plan_units(uint32_t units) {
  run.need_units = run.need_units + units < units ? UINT32_MAX : run.need_units + units;
  ++run.journal_count;
}

void plan_dir(const char* name) {
  PlatStat st;
  uint8_t error;
  if (look_at_dir(name, &st, &error) == 0 && st.kind == PLAT_MISSING) plan_units(1);
}

void plan_file(const FileEntry* e) {
  PlatStat st;
  if (e->pass || !e->usable) return;
  plat_stat(run.output_path, &st);
  if (!run.replace_mode && holds_data(&st)) return;
  plan_units(units_of(run.info.present ? run.info.size : e->size));
}

const WalkMode RUN = {INSTALL_RUN, stage_entry, stage_dir, 0};
const WalkMode PLAN = {INSTALL_RUN, plan_file, plan_dir, 0};

// ---------------------------------------------------------------------------
// The walk
// ---------------------------------------------------------------------------

void act_on_dir() {
  char name[ENTRY_NAME_BYTES];
  bool named = record_name(&run.record, name);
  bool pass = run.update_install && !run.replace_mode;
  uint16_t at;
  bool safe = named && dos_check_dir_path(name, text_length(name), &at) == NAME_OK;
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
  if (safe && run.walk->dir) run.walk->dir(name);
}

// Forms target_dir "\" name in output_path; false when there is no usable
// path (a malformed name, or one that could leave the installation
// directory).
bool form_output_path(char* name, bool* config) {
  if (!record_name(&run.record, name)) return false;
  const char* dir = run.target_set ? run.target_dir : ".";
  *config = is_config(dir, name);
  append(append(append(run.output_path, dir), "\\"), name);
  uint16_t at;
  return (!run.target_set || run.target_valid) &&
         dos_check_name(name, text_length(name), &at) == NAME_OK;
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

void act_on_file_info() {
  run.next_info.present = true;
  run.next_info.size = entry_u32(&run.record, FILE_INFO_SIZE_AT);
  run.next_info.crc = entry_u32(&run.record, FILE_INFO_CRC_AT);
  run.next_info.mode = entry_u16(&run.record, FILE_INFO_MODE_AT) & FILE_INFO_MODE_MASK;
}

// One walk over every record, from the first; a run's plan and its staging
// each take one.
void walk() {
  run.replace_mode = true;
  run.target_set = false;
  run.layout_dir[0] = '\0';
  run.next_info.present = false;
  // An offset beyond the file (or a negative one, which the seek refuses)
  // makes the first record read come back short: an empty archive.
  if (plat_seek(payload_fd, run.first_entry_offset, PLAT_SEEK_START) < 0)
    plat_seek(payload_fd, run.file_length, PLAT_SEEK_START);
  for (;;) {
    if (plat_interrupted()) run.interrupted = run.stop = true;
    if (run.stop) break;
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

// ---------------------------------------------------------------------------
// The steps of a run
// ---------------------------------------------------------------------------

// The run's state afresh for the given options and mode.
void reset_run(const InstallOptions* options, InstallReport* report, const WalkMode* walk_mode) {
  *report = InstallReport{};
  run = RunState{};
  run.options = options;
  run.walk = walk_mode;
  run.report = report;
  run.first_entry_offset = -1;
  run.journal = PLAT_NO_FILE;
  payload_fd = PLAT_NO_FILE;
  output_fd = PLAT_NO_FILE;
  bytes_left = 0;
}

// Everything before the first record is read: the work area, the own
// executable and its check. INSTALL_OK, or the status that ends the run
// before anything is drawn or written.
int16_t open_installer() {
  run.work = (ExpandWork*)plat_alloc(sizeof(ExpandWork));
  if (run.work == 0) return INSTALL_NO_MEMORY;
  payload_fd = plat_open_executable(run.options->argv0);
  if (payload_fd == PLAT_NO_FILE) return INSTALL_NO_EXECUTABLE;
  run.report->damage = check_installer();
  return run.report->damage == DAMAGE_NONE ? INSTALL_OK : INSTALL_DAMAGED;
}

// CONFIG.DAT of any kind, a link included, makes the run an update.
void probe_config() {
  PlatStat st;
  plat_stat(CONFIG_NAME, &st);
  run.update_install = run.report->update_install =
      st.kind == PLAT_REGULAR || st.kind == PLAT_OTHER;
}

// Step 5: true when the run fits on the volume, or the volume cannot say
// how much is free, or the payload has no file records to plan by.
bool enough_space() {
  uint32_t free_kb;
  if (!run.report->integrity || plat_free_space(".", &free_kb, &run.unit) != 0) return true;
  if (run.unit == 0) run.unit = 1;
  const WalkMode* staging = run.walk;
  run.walk = &PLAN;
  walk();
  run.walk = staging;
  plan_units(units_of((run.journal_count + 1) * (uint32_t)JOURNAL_RECORD_BYTES));
  run.journal_count = 0;
  const uint64_t kb = ((uint64_t)run.need_units * run.unit + 1023) >> 10;
  run.report->space_needed_kb = kb > UINT32_MAX ? UINT32_MAX : (uint32_t)kb;
  run.report->space_free_kb = free_kb;
  return run.report->space_needed_kb <= free_kb;
}

// Steps 2 to 5: INSTALL_OK, or the status that ends the run before anything
// is drawn (or, but for a recovery, written).
int16_t prepare() {
  // Where no lock can be had at all (a file system without locks), the run
  // goes on without.
  if (plat_lock_target() != 0 && plat_last_error() == PLAT_ERROR_BUSY) return INSTALL_BUSY;
  if (!recover()) return INSTALL_FAILURES;
  probe_config();
  PlatStat here;
  plat_stat(".", &here);
  run.volume = here.volume;
  const bool fits = enough_space();
  if (run.interrupted) return INSTALL_INTERRUPTED;
  return fits ? INSTALL_OK : INSTALL_NO_SPACE;
}

// The status of a walk that reached its end.
int16_t outcome() {
  InstallReport* report = run.report;
  if (run.interrupted) return INSTALL_INTERRUPTED;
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
  int16_t status = open_installer();
  if (status == INSTALL_OK && walk_mode->mode == INSTALL_RUN) {
    status = prepare();
    if (status == INSTALL_OK) {
      hide_cursor();
      draw_install_screen();
      run.drawn = report->drawn = true;
      if (begin_staging()) walk();
      finish_staging();
      plat_console_goto(1, 24);
      show_cursor();
      status = outcome();
    }
  } else if (status == INSTALL_OK) {
    // The check reads every file of every section as a fresh installation
    // lays them out; the list looks for the mark of an update.
    if (walk_mode->mode == INSTALL_LIST) probe_config();
    walk();
    status = outcome();
  }
  if (payload_fd != PLAT_NO_FILE) plat_close(payload_fd);
  payload_fd = PLAT_NO_FILE;
  return status;
}

int16_t install_run(const InstallOptions* options, InstallReport* report) {
  return install_walk(options, report, &RUN);
}

}  // namespace installer

int16_t installer_run(const char* argv0, InstallReport* report) {
  const InstallOptions options = {argv0, INSTALL_RUN, 0};
  return installer::install_walk(&options, report, &installer::RUN);
}

namespace {

// The `index`th of the NUL-ended words that follow one another in `words`
// (an empty word where the table has none), or 0 past the last one. One
// string, not a table of pointers: every stub carries it.
const char* nth_word(const char* words, uint8_t count, uint8_t index) {
  if (index >= count) return 0;
  while (index-- > 0)
    while (*words++ != '\0') {
    }
  return words;
}

}  // namespace

const char* install_problem_text(uint8_t problem, uint8_t error) {
  // The problems that say it all, by PROBLEM_*; the others (empty) take the
  // platform's word.
  static const char PROBLEM_WORDS[] =
      "\0\0\0damaged in the installer\0a file, not a directory\0a directory is in the way\0"
      "a name the installer refuses\0it is the running installer\0\0on another volume"
#ifndef KIT_NO_DOS_ERROR_WORDS
      "\0\0\0\0a device"
#endif
      ;
  // By PLAT_ERROR_*; any other (empty) is an input/output error.
  static const char ERROR_WORDS[] =
      "input/output error\0disk full\0permission denied\0no such directory\0"
      "a link or special file is in the way\0too many open files\0\0\0file size limit\0"
      "a file is in the way\0the disk is write-protected or read-only"
#ifndef KIT_NO_DOS_ERROR_WORDS
      "\0the directory is full\0the path is too long for MS-DOS\0"
      "the disk's volume label has that name"
#endif
      ;
  // How many words each table holds (constants: cheaper in every stub than
  // counting the words).
#ifdef KIT_NO_DOS_ERROR_WORDS
  const uint8_t PROBLEM_WORD_COUNT = PROBLEM_OTHER_VOLUME + 1,
                ERROR_WORD_COUNT = PLAT_ERROR_READ_ONLY + 1;
#else
  const uint8_t PROBLEM_WORD_COUNT = PROBLEM_DEVICE + 1, ERROR_WORD_COUNT = PLAT_ERROR_LABEL + 1;
#endif
  const char* word = nth_word(PROBLEM_WORDS, PROBLEM_WORD_COUNT, problem);
  if (word != 0 && *word != '\0') return word;
  if (problem == PROBLEM_WORK_DIR && error == PLAT_ERROR_NONE) return "holds files of others";
  word = nth_word(ERROR_WORDS, ERROR_WORD_COUNT, error);
  return word != 0 && *word != '\0' ? word : ERROR_WORDS;
}
