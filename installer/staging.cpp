// The staging directory: how a run commits, switches its files into place,
// takes itself back, and completes or takes back what an earlier run left.
// The layout of the directory and of its journal is format/journal.h.
//
// The switch, step by step, and what a power loss at each step leaves
// (every step's effects reach the disk in order, as a journaling file
// system keeps its metadata; file data only where a sync covered it):
//
//   staging   directories made (each after its JOURNAL_DIR record is on the
//             disk), files decoded into ~KITTMP.$$$, records appended to
//             JOURNAL.NEW: the old installation, a staging directory and
//             perhaps new empty directories, which the next run removes
//   commit    JOURNAL.NEW gets its header, the whole volume is put on the
//             disk (the staged files, their times and modes, the journal),
//             JOURNAL.NEW is renamed JOURNAL: before the rename reaches the
//             disk, as above; after it, the new installation is decided
//   switch    every staged file is moved over its final name in the order
//             of the records, CONFIG.DAT last: a mix of old and new files,
//             which the next run completes before it does anything else
//   sync      the volume is put on the disk: from here the new installation
//   clear     JOURNAL deleted, the staging directory removed, and the
//             installation directory synced; only then does the run report
//             success: the new installation, perhaps with the staging
//             directory, which the next run removes
//
// Taking back is the same for a run that failed and for the next run after
// a power loss: the staged files are deleted last first (so that a take-back
// cut short leaves an unbroken run of them from 00000000, the only way they
// are looked for), then the directories that JOURNAL.NEW lists, last first
// and each only if it is empty, then the journals and the staging directory.

#include "format/crc32.h"
#include "format/journal.h"
#include "format/payload.h"
#include "installer/installer.h"
#include "installer/internal.h"

namespace installer {

namespace {

// Deletes every staged file and journal and the directories the run made,
// then the staging directory (which stays only when it holds what no run
// put there). After a complete switch nothing but the journal is left.
void clear_staging() {
  char path[PAYLOAD_PATH_BYTES];
  PlatStat st;
  uint32_t count = 0;
  for (;; ++count) {
    journal_staged_path(path, count);
    plat_stat(path, &st);
    if (st.kind == PLAT_MISSING) break;
  }
  while (count > 0) {
    journal_staged_path(path, --count);
    plat_delete(path);
  }
  PlatFile journal = plat_open_read(JOURNAL_NEW_PATH);
  if (journal != PLAT_NO_FILE) {
    uint8_t record[JOURNAL_RECORD_BYTES];
    for (int32_t at = (plat_length(journal) & ~(int32_t)31) - JOURNAL_RECORD_BYTES; at > 0;
         at -= JOURNAL_RECORD_BYTES)
      if (read_at(journal, at, record, JOURNAL_RECORD_BYTES) &&
          record[JOURNAL_KIND_AT] == JOURNAL_DIR && journal_record_valid(record))
        plat_remove_dir((const char*)record + JOURNAL_PATH_AT);
    plat_close(journal);
  }
  plat_delete(JOURNAL_NEW_PATH);
  plat_delete(JOURNAL_PATH);
  plat_remove_dir(STAGING_NAME);
}

// Moves the staged file of one record over its final name; a record whose
// staged file is gone was done already. False with the failure reported.
bool move_staged(const uint8_t* record) {
  const char* final_path = (const char*)record + JOURNAL_PATH_AT;
  char staged[PAYLOAD_PATH_BYTES];
  PlatStat st;
  if (record[JOURNAL_KIND_AT] == JOURNAL_DIR) return true;
  journal_staged_path(staged, load_le32(record + JOURNAL_ORDINAL_AT));
  plat_stat(staged, &st);
  if (st.kind != PLAT_REGULAR) return true;
  if (record[JOURNAL_KIND_AT] == JOURNAL_KEEP) {
    plat_stat(final_path, &st);
    if (holds_data(&st)) {
      plat_delete(staged);
      ++run.report->files_kept;
      return true;
    }
  }
  if (plat_replace(staged, final_path) != 0) {
    fail_path(final_path, PROBLEM_REPLACE, plat_last_error());
    return false;
  }
  ++run.report->files_written;
  return true;
}

// What a pass over a journal's records does with each.
enum JournalPass : uint8_t {
  PASS_CHECK,    // checks it and takes it into the CRC
  PASS_TARGETS,  // fails on a directory under its final name (see commit)
  PASS_MOVE,     // moves its file into place
};

// One pass over the `count` records of an open journal. False when a record
// cannot be read or is no valid record (PASS_CHECK), or a target or a move
// failed (reported).
bool journal_pass(PlatFile journal, uint32_t count, JournalPass pass, uint32_t* crc) {
  uint8_t record[JOURNAL_RECORD_BYTES];
  const char* final_path = (const char*)record + JOURNAL_PATH_AT;
  for (uint32_t i = 1; i <= count; ++i) {
    if (!read_at(journal, (int32_t)(i * JOURNAL_RECORD_BYTES), record, JOURNAL_RECORD_BYTES)) {
      if (pass != PASS_CHECK) fail_path(JOURNAL_PATH, PROBLEM_REPLACE, plat_last_error());
      return false;
    }
    if (pass == PASS_TARGETS && record[JOURNAL_KIND_AT] != JOURNAL_DIR) {
      PlatStat st;
      plat_stat(final_path, &st);
      if (st.kind == PLAT_DIRECTORY) {
        fail_path(final_path, PROBLEM_NOT_FILE, 0);
        return false;
      }
    }
    if (pass == PASS_MOVE ? !move_staged(record) : !journal_record_valid(record)) return false;
    *crc = crc32_update(*crc, record, JOURNAL_RECORD_BYTES);
  }
  return true;
}

// Switches the files of a committed JOURNAL into place and puts the volume
// on the disk. 1 when done; 0 when a move or the sync failed (reported, and
// the journal stays for the next run); -1 when there is no valid journal.
int8_t switch_files() {
  PlatFile journal = plat_open_read(JOURNAL_PATH);
  if (journal == PLAT_NO_FILE) return -1;
  uint8_t header[JOURNAL_RECORD_BYTES];
  uint32_t count = 0, crc = 0;
  // Valid as a whole before the first file moves: header, length, every
  // record, the CRC.
  int8_t result = read_at(journal, 0, header, JOURNAL_RECORD_BYTES) &&
                          journal_header_valid(header, &count) &&
                          (uint32_t)plat_length(journal) == (count + 1) * JOURNAL_RECORD_BYTES &&
                          journal_pass(journal, count, PASS_CHECK, &crc) &&
                          crc == load_le32(header + JOURNAL_CRC_AT)
                      ? 1
                      : -1;
  if (result > 0 && !journal_pass(journal, count, PASS_MOVE, &crc)) result = 0;
  if (result > 0 && plat_sync_volume(journal) != 0) {
    fail_path(STAGING_NAME, PROBLEM_SYNC, plat_last_error());
    result = 0;
  }
  plat_close(journal);
  if (result == 0) run.report->switch_pending = true;
  return result;
}

// The header, the volume on the disk, and JOURNAL.NEW renamed JOURNAL; a
// failure on the way is reported (and nothing has moved).
void commit() {
  if (run.config_staged && !journal_add(run.config_kind, run.config_ordinal,
                                        "."
                                        "\\" CONFIG_NAME))
    return;
  uint8_t header[JOURNAL_RECORD_BYTES];
  journal_header(header, run.journal_count, run.journal_crc);
  const PlatFile journal = run.journal;
  run.journal = PLAT_NO_FILE;
  const bool synced = plat_seek(journal, 0, PLAT_SEEK_START) == 0 &&
                      plat_write(journal, header, JOURNAL_RECORD_BYTES) == JOURNAL_RECORD_BYTES &&
                      plat_sync_volume(journal) == 0;
  const bool closed = plat_close(journal) == 0;
  // The sync may take seconds on a slow disk; a stop asked for meanwhile
  // still takes the run back, as nothing is decided before the rename.
  if (synced && closed && plat_interrupted()) {
    run.interrupted = run.stop = true;
    return;
  }
  if (!closed || !synced) return fail_path(STAGING_NAME, PROBLEM_SYNC, plat_last_error());
  // A payload may name a file and, after it, a directory of the same path,
  // which staging made: no move could then put the file in place. Found
  // before the commit, that fails the run, which is taken back whole.
  // (A journal that cannot be opened fails its first read.)
  uint32_t crc = 0;
  const PlatFile check = plat_open_read(JOURNAL_NEW_PATH);
  const bool free = journal_pass(check, run.journal_count, PASS_TARGETS, &crc);
  if (check != PLAT_NO_FILE) plat_close(check);
  if (!free) return;
  if (plat_replace(JOURNAL_NEW_PATH, JOURNAL_PATH) != 0)
    return fail_path(STAGING_NAME, PROBLEM_SYNC, plat_last_error());
  // Decided. The new name on the disk spares the next run a take-back of
  // complete files; should this sync fail, the switch's own sync covers it.
  plat_sync_dir(STAGING_NAME);
}

}  // namespace

bool recover() {
  PlatStat st;
  plat_stat(STAGING_NAME, &st);
  if (st.kind == PLAT_REGULAR) plat_delete(STAGING_NAME);  // an older installer's temporary file
  if (st.kind == PLAT_DIRECTORY) {
    const int8_t switched = switch_files();
    if (switched == 0) return false;
    run.report->recovered = switched > 0;
    run.report->files_written = run.report->files_kept = 0;  // the earlier run's files
    clear_staging();
  }
  // Older installers' temporary files in the installation directory: the
  // copy of CONFIG.DAT, and the files of a batch, which only 64-bit builds
  // made.
  plat_delete(CONFIG_TEMP_NAME);
  if (UINTPTR_MAX > 0xFFFFFFFFu) {
    char legacy[] = TEMP_BASE ".$00";
    for (uint8_t n = 1; n <= 15; ++n) {
      legacy[9] = (char)('0' + n / 10);
      legacy[10] = (char)('0' + n % 10);
      plat_delete(legacy);
    }
  }
  plat_stat(STAGING_NAME, &st);
  if (st.kind == PLAT_MISSING) return true;
  fail_path(STAGING_NAME, PROBLEM_WORK_DIR,
            st.kind == PLAT_OTHER     ? PLAT_ERROR_UNSAFE
            : st.kind == PLAT_REGULAR ? PLAT_ERROR_DENIED
                                      : PLAT_ERROR_NONE);
  return false;
}

bool begin_staging() {
  if (plat_make_dir(STAGING_NAME) == 0) {
    run.journal = plat_create(JOURNAL_NEW_PATH);
    if (run.journal != PLAT_NO_FILE) {
      // The header's room: what it holds until the commit is never read.
      const bool reserved = journal_add(0, 0, STAGING_NAME);
      run.journal_count = run.journal_crc = 0;
      return reserved;
    }
  }
  fail_path(STAGING_NAME, PROBLEM_MAKE_DIR, plat_last_error());
  return false;
}

bool journal_add(uint8_t kind, uint32_t ordinal, const char* path) {
  uint8_t record[JOURNAL_RECORD_BYTES];
  journal_record(record, kind, ordinal, path);
  const int32_t written = plat_write(run.journal, record, JOURNAL_RECORD_BYTES);
  if (written != JOURNAL_RECORD_BYTES) {
    fail_path(path, PROBLEM_WRITE, written < 0 ? plat_last_error() : PLAT_ERROR_DISK_FULL);
    return false;
  }
  run.journal_crc = crc32_update(run.journal_crc, record, JOURNAL_RECORD_BYTES);
  ++run.journal_count;
  return true;
}

void finish_staging() {
  // The last chances to stop: here, and once the commit's sync is done;
  // from the journal's rename on, the switch is finished.
  if (!run.stop && plat_interrupted()) run.interrupted = run.stop = true;
  if (!run.stop) commit();
  if (run.journal != PLAT_NO_FILE) plat_close(run.journal);
  // A journal just committed that cannot be read back has moved nothing
  // yet: taken back like a run that stopped.
  const int8_t switched = run.stop ? -1 : switch_files();
  if (switched < 0 && !run.stop) fail_path(JOURNAL_PATH, PROBLEM_SYNC, plat_last_error());
  if (switched != 0) clear_staging();
  if (switched > 0) plat_sync_dir(".");
}

}  // namespace installer
