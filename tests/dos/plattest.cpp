// PLATTEST: checks platform/dos against DOS itself (run in DOSBox by the
// host test under RUNNER, as C:\PLATTEST.EXE in an empty current directory
// on C:, after PREP).
//
//   PLATTEST RESULTS [FLOPPY]
//
// Writes one line per check to the file RESULTS: "ok NAME" or
// "FAIL NAME got X", then "done N" with the count of checks; lines "info
// NAME VALUE..." give figures for the host to compare with other sources.
// The host test requires the "done" line, no FAIL and the full count, so a
// check that is skipped or a run that dies half-way fails too.
//
// FLOPPY (e.g. "A:") names a freshly formatted 1.44 MB disk that holds
// RO.TXT ("OLD", read-only attribute) and nothing else: free space and the
// replacing of a read-only file are checked there, where DOS keeps real
// attributes and allocation (a host directory mounted as a drive has
// neither).
//
// Last, PLATTEST raises Ctrl-C twice (int 23h, as DOS does): the first only
// raises plat_interrupted, the second ends the program with status 4 after
// dos_on_break below has run. The results are written before that.

#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "tests/dos/helper_lib.h"

extern "C" void* memmove(void*, const void*, size_t);
extern "C" void* memset(void*, int, size_t);
extern "C" int memcmp(const void*, const void*, size_t);
extern "C" uint8_t _end[];  // link.ld: the end of the program's memory

namespace {

char results[4096];
uint16_t results_length = 0;
uint16_t checks = 0;

void put(const char* text) {
  for (; *text != 0 && results_length < sizeof results; ++text) results[results_length++] = *text;
}

void put_number(int32_t v);

void info(const char* name, uint32_t a, uint32_t b) {
  put("info ");
  put(name);
  put(" ");
  put_number((int32_t)a);
  put(" ");
  put_number((int32_t)b);
  put("\r\n");
}

void put_number(int32_t v) {
  char digits[12];
  uint16_t n = 0;
  uint32_t u = v < 0 ? (uint32_t)-v : (uint32_t)v;
  do {
    digits[n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u != 0);
  if (v < 0) put("-");
  while (n != 0) {
    char c[2] = {digits[--n], 0};
    put(c);
  }
}

void check(const char* name, bool ok, int32_t got = 0) {
  ++checks;
  put(ok ? "ok " : "FAIL ");
  put(name);
  if (!ok) {
    put(" got ");
    put_number(got);
  }
  put("\r\n");
}

// A call that had to fail (`failed`) with the error `want`.
void check_fails(const char* name, bool failed, PlatError want) {
  const PlatError got = plat_last_error();
  check(name, failed && got == want, failed ? got : -1);
}

bool same(const void* a, const char* b, uint16_t n) {
  const uint8_t* p = (const uint8_t*)a;
  for (uint16_t i = 0; i < n; ++i)
    if (p[i] != (uint8_t)b[i]) return false;
  return true;
}

void put_file(const char* path, const char* text, uint16_t n) {
  PlatFile f = plat_create(path);
  plat_write(f, text, n);
  plat_close(f);
}

bool file_is(const char* path, const char* text, uint16_t n) {
  uint8_t buf[32];
  PlatFile f = plat_open_read(path);
  if (f == PLAT_NO_FILE) return false;
  bool equal = plat_read(f, buf, sizeof buf) == n && same(buf, text, n);
  plat_close(f);
  return equal;
}

int32_t file_length(const char* path) {
  PlatFile f = plat_open_read(path);
  if (f == PLAT_NO_FILE) return -1;
  int32_t n = plat_length(f);
  plat_close(f);
  return n;
}

void check_files() {
  uint8_t buf[32];
  // Create, write, position, length.
  PlatFile f = plat_create("A.TXT");
  check("create_new", f != PLAT_NO_FILE, f);
  check("write_11", plat_write(f, "HELLO WORLD", 11) == 11);
  check("tell_after_write", plat_tell(f) == 11, plat_tell(f));
  check("seek_start", plat_seek(f, 6, PLAT_SEEK_START) == 6);
  check("length_is_11", plat_length(f) == 11, plat_length(f));
  check("length_keeps_position", plat_tell(f) == 6, plat_tell(f));
  check("seek_current", plat_seek(f, 3, PLAT_SEEK_CURRENT) == 9, plat_tell(f));
  check("seek_bad_origin", plat_seek(f, 0, (PlatSeek)2) == -1);
  check("close", plat_close(f) == 0);
  check("close_twice", plat_close(f) == -1);
  check("read_closed", plat_read(f, buf, 4) == -1);
  check("length_closed", plat_length(f) == -1);

  // Read back.
  f = plat_open_read("A.TXT");
  check("open_read", f != PLAT_NO_FILE, f);
  check("read_11", plat_read(f, buf, 32) == 11 && same(buf, "HELLO WORLD", 11));
  check("read_at_end", plat_read(f, buf, 32) == 0);
  check("read_zero", plat_read(f, buf, 0) == 0);
  check("write_on_read_handle", plat_write(f, "X", 1) == -1);
  plat_close(f);
  check("open_read_missing", plat_open_read("NOFILE.TXT") == PLAT_NO_FILE);
  check("open_read_missing_dir", plat_open_read("NODIR\\A.TXT") == PLAT_NO_FILE);

  // A 0-byte write in the middle changes nothing (DOS's 40h would cut there).
  f = plat_create("Z.TXT");
  plat_write(f, "HELLO WORLD", 11);
  plat_seek(f, 4, PLAT_SEEK_START);
  check("write_zero", plat_write(f, "", 0) == 0);
  plat_close(f);
  check("write_zero_keeps_length", file_length("Z.TXT") == 11, file_length("Z.TXT"));

  // Create cuts an existing file to 0; it cannot create in a missing directory.
  f = plat_create("A.TXT");
  check("create_cuts", f != PLAT_NO_FILE && plat_length(f) == 0);
  plat_write(f, "JELLO", 5);
  plat_close(f);
  check("create_missing_dir", plat_create("NODIR\\C.TXT") == PLAT_NO_FILE);
  check("create_missing_dir_error", plat_last_error() == PLAT_ERROR_NOT_FOUND, plat_last_error());

  // What a name is, without opening it for writing.
  PlatStat st;
  check("stat_file",
        plat_stat("A.TXT", &st) == 0 && st.kind == PLAT_REGULAR && st.length == 5 && !st.read_only,
        st.length);
  check("stat_missing", plat_stat("NOFILE.TXT", &st) == 0 && st.kind == PLAT_MISSING);
  check("stat_missing_dir", plat_stat("NODIR\\A.TXT", &st) == 0 && st.kind == PLAT_MISSING);

  // Replace: the old file goes, the new one takes its name; a missing target
  // is fine; a missing source fails and leaves the target.
  f = plat_create("B.TXT");
  plat_write(f, "12345678", 8);
  plat_close(f);
  check("replace", plat_replace("B.TXT", "A.TXT") == 0);
  check("replace_moved", file_length("A.TXT") == 8 && file_length("B.TXT") == -1,
        file_length("A.TXT"));
  check("replace_new_name", plat_replace("A.TXT", "N.TXT") == 0 && file_length("N.TXT") == 8);
  check("replace_missing_source",
        plat_replace("B.TXT", "N.TXT") == -1 && file_length("N.TXT") == 8);
  check("delete", plat_delete("N.TXT") == 0 && file_length("N.TXT") == -1);
  check("delete_missing", plat_delete("N.TXT") == -1);
  check("set_mode_is_nothing", plat_set_mode(PLAT_NO_FILE, 0755) == 0);

  // Directories.
  check("mkdir_new", plat_make_dir("SUB") == 0);
  check("mkdir_exists", plat_make_dir("SUB") == -1);
  check("mkdir_dot", plat_make_dir(".") == -1);
  check("mkdir_deep", plat_make_dir("SUB\\DEEP") == 0);
  check("mkdir_no_parent", plat_make_dir("NODIR\\X") == -1);
  f = plat_create("SUB\\DEEP\\D.TXT");
  check("create_in_subdir", f != PLAT_NO_FILE);
  check("set_file_time", plat_set_file_time(f, 0x1AB4, 0x1400) == 0);
  plat_close(f);
  // (DOSBox accepts 5701h on any handle and changes nothing, so the call's
  // failure on a closed handle cannot be checked here; the host test checks
  // the stamps the installer sets through RUNNER's log.)
  f = plat_create(".\\E.TXT");
  check("create_dot_path", f != PLAT_NO_FILE);
  plat_close(f);
  check("open_dot_path", file_length("E.TXT") == 0);
  check("stat_dir", plat_stat("SUB", &st) == 0 && st.kind == PLAT_DIRECTORY);
}

// What an all-or-nothing run needs beyond plain files: moves between
// directories, a directory or a file in the way, directory removal, the
// sync calls, the volume of a name. Runs after check_files (SUB\DEEP and
// Z.TXT exist).
void check_switch_calls() {
  PlatStat st;
  check("lock_target", plat_lock_target() == 0);
  put_file("M.TXT", "MOVED", 5);
  check("replace_down", plat_replace("M.TXT", "SUB\\DEEP\\M.TXT") == 0 &&
                            file_is("SUB\\DEEP\\M.TXT", "MOVED", 5) && file_length("M.TXT") == -1);
  put_file("SUB\\OLD.TXT", "OLD CONTENT", 11);
  check("replace_up_over_file", plat_replace("SUB\\DEEP\\M.TXT", "SUB\\OLD.TXT") == 0 &&
                                    file_is("SUB\\OLD.TXT", "MOVED", 5) &&
                                    file_length("SUB\\DEEP\\M.TXT") == -1);
  // A directory in the way stays; so does the file that was to replace it.
  check("replace_over_dir", plat_replace("SUB\\OLD.TXT", "SUB\\DEEP") == -1 &&
                                plat_stat("SUB\\DEEP", &st) == 0 && st.kind == PLAT_DIRECTORY &&
                                file_is("SUB\\OLD.TXT", "MOVED", 5));
  // A file where a directory must be, and a directory that is missing.
  check_fails("create_under_file", plat_create("Z.TXT\\X.TXT") == PLAT_NO_FILE, PLAT_ERROR_NOT_DIR);
  check_fails("mkdir_under_file", plat_make_dir("SUB\\..\\Z.TXT\\D") == -1, PLAT_ERROR_NOT_DIR);
  check_fails("replace_under_file", plat_replace("SUB\\OLD.TXT", "Z.TXT\\Y.TXT") == -1,
              PLAT_ERROR_NOT_DIR);
  check("replace_under_file_keeps_source", file_is("SUB\\OLD.TXT", "MOVED", 5));
  check_fails("create_under_missing", plat_create("NODIR\\X\\Y.TXT") == PLAT_NO_FILE,
              PLAT_ERROR_NOT_FOUND);
  check_fails("open_missing_file", plat_open_read("SUB\\NOFILE.TXT") == PLAT_NO_FILE,
              PLAT_ERROR_NOT_FOUND);
  // Directory removal: empty ones only.
  check("remove_dir", plat_make_dir("RD") == 0 && plat_remove_dir("RD") == 0 &&
                          plat_stat("RD", &st) == 0 && st.kind == PLAT_MISSING);
  check("remove_dir_not_empty",
        plat_remove_dir("SUB") == -1 && plat_stat("SUB", &st) == 0 && st.kind == PLAT_DIRECTORY);
  check("remove_dir_missing", plat_remove_dir("NODIR") == -1);
  // The sync calls leave the file open and usable.
  PlatFile f = plat_create("S.TXT");
  plat_write(f, "SYNC", 4);
  check("sync_volume", plat_sync_volume(f) == 0);
  check("write_after_sync", plat_write(f, "DONE", 4) == 4);
  check("close_after_sync", plat_close(f) == 0 && file_is("S.TXT", "SYNCDONE", 8));
  check("sync_dir", plat_sync_dir(".") == 0 && plat_sync_dir("SUB") == 0);
  // The volume is the drive (C: = 3), whatever the name is.
  check("volume_dir", plat_stat(".", &st) == 0 && st.volume == 3, (int32_t)st.volume);
  check("volume_file", plat_stat("SUB\\OLD.TXT", &st) == 0 && st.volume == 3, (int32_t)st.volume);
  check("volume_missing", plat_stat("NOFILE.TXT", &st) == 0 && st.volume == 3, (int32_t)st.volume);
  check("volume_named", plat_stat("c:\\INST", &st) == 0 && st.volume == 3, (int32_t)st.volume);
  uint32_t free_kb = 0, unit = 0;
  check("free_space", plat_free_space(".", &free_kb, &unit) == 0 && unit != 0);
  info("free", free_kb, unit);
  check("free_space_no_drive", plat_free_space("Q:", &free_kb, &unit) == -1);
}

// On a freshly formatted 1.44 MB floppy (drive `d`, "A:"): its free space,
// before and after a 10,000-byte file, and a read-only file replaced.
void check_floppy(const char* d) {
  char path[32], from[32];
  const auto at = [&](char* out, const char* name) {
    uint16_t n = 0;
    for (const char* p = d; *p != 0 && n < 8; ++p) out[n++] = *p;
    out[n++] = '\\';
    for (const char* p = name; *p != 0 && n < 30; ++p) out[n++] = *p;
    out[n] = 0;
    return out;
  };
  uint32_t before = 0, after = 0, unit = 0;
  check("floppy_free", plat_free_space(d, &before, &unit) == 0 && unit == 512, (int32_t)unit);
  info("floppy_free", before, unit);
  uint8_t block[1000];
  memset(block, 'F', sizeof block);
  PlatFile f = plat_create(at(path, "F.BIN"));
  for (uint8_t i = 0; i < 10; ++i) plat_write(f, block, sizeof block);
  plat_close(f);
  // 10,000 bytes take 20 clusters of 512 bytes: 10 KiB exactly.
  check("floppy_free_after_file", plat_free_space(d, &after, &unit) == 0 && before - after == 10,
        (int32_t)(before - after));
  PlatStat st;
  check("floppy_read_only",
        plat_stat(at(path, "RO.TXT"), &st) == 0 && st.kind == PLAT_REGULAR && st.read_only &&
            st.volume == (uint32_t)((d[0] | 0x20) - 'a' + 1),
        (int32_t)st.volume);
  put_file(at(from, "NEW.TXT"), "NEW", 3);
  check("floppy_replace_read_only",
        plat_replace(from, at(path, "RO.TXT")) == 0 && file_is(path, "NEW", 3) &&
            file_length(from) == -1,
        plat_last_error());
  check("floppy_replaced_plain", plat_stat(path, &st) == 0 && !st.read_only);
}

void check_process() {
  PlatFile f = plat_open_executable("X");
  check("open_executable", f != PLAT_NO_FILE);
  uint8_t mz[2];
  check("open_executable_is_exe", plat_read(f, mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z');
  plat_close(f);
  // The program's own file (C:\PLATTEST.EXE, run in C:\INST), open as the
  // installer holds its own, under any spelling of its name; its position
  // stays where it was.
  const PlatFile self = plat_open_read("C:\\PLATTEST.EXE");
  plat_seek(self, 100, PLAT_SEEK_START);
  check("same_file_self", plat_is_same_file(self, "C:\\PLATTEST.EXE"));
  check("same_file_relative", plat_is_same_file(self, "..\\plattest.exe"));
  check("same_file_other", !plat_is_same_file(self, "Z.TXT"));
  check("same_file_keeps_position", plat_tell(self) == 100);
  plat_close(self);

  uint8_t* block = (uint8_t*)plat_alloc(12574);
  check("alloc_work_area",
        block != 0 && block >= _end && (uint32_t)(uintptr_t)block + 12574 <= 0xE000);
  // Writable all through.
  for (uint16_t i = 0; i < 12574; ++i) block[i] = (uint8_t)i;
  bool ok = true;
  for (uint16_t i = 0; i < 12574; ++i) ok = ok && block[i] == (uint8_t)i;
  check("alloc_usable", ok);
  check("alloc_too_big", plat_alloc(60000) == 0);
  uint8_t* second = (uint8_t*)plat_alloc(16);
  check("alloc_second_after_first", second >= block + 12574);
}

void check_memory() {
  char buf[16];
  __builtin_memcpy(buf, "0123456789", 11);
  memmove(buf + 2, buf, 6);  // up, overlapping
  check("memmove_up", same(buf, "0101234589", 10));
  __builtin_memcpy(buf, "0123456789", 11);
  memmove(buf, buf + 3, 6);  // down, overlapping
  check("memmove_down", same(buf, "3456786789", 10));
  memset(buf, 'x', 4);
  check("memset", same(buf, "xxxx786789", 10));
  check("memcmp_equal", memcmp("abc", "abc", 3) == 0);
  check("memcmp_order", memcmp("abd", "abc", 3) > 0 && memcmp("ab\x01", "ab\xFF", 3) < 0);
}

uint16_t cell(uint8_t column, uint8_t row) {
  return dos_peek16(0xB800, (uint16_t)(((row - 1) * 80 + column - 1) * 2));
}

void bios_cursor(uint8_t* column, uint8_t* row) {
  DosRegs r = {0x0300, 0, 0, 0, 0, 0};
  dos_int10(&r);
  *row = (uint8_t)((r.dx >> 8) + 1);
  *column = (uint8_t)((r.dx & 0xFF) + 1);
}

bool cursor_at(uint8_t column, uint8_t row) {
  uint8_t c, r;
  bios_cursor(&c, &r);
  return c == column && r == row;
}

// PREP gave the cell under the cursor attribute 9Eh and all others 4Fh.
const uint16_t ATTR = 0x1E00;

void check_console() {
  plat_console_clear();
  bool blank = true;
  for (uint8_t row = 1; row <= 25; ++row)
    for (uint8_t column = 1; column <= 80; ++column)
      blank = blank && cell(column, row) == (ATTR | ' ');
  check("clear_blanks_in_start_attribute", blank, cell(1, 1));
  check("clear_homes_cursor", cursor_at(1, 1));

  plat_console_goto(80, 25);
  check("goto_last_cell", cursor_at(80, 25));
  plat_console_goto(81, 1);
  plat_console_goto(1, 26);
  plat_console_goto(0, 5);
  plat_console_goto(5, 0);
  check("goto_outside_ignored", cursor_at(80, 25));

  plat_console_goto(79, 1);
  plat_console_write("ABC", 3);
  check("write_wraps",
        cell(79, 1) == (ATTR | 'A') && cell(80, 1) == (ATTR | 'B') && cell(1, 2) == (ATTR | 'C'));
  check("write_wrap_cursor", cursor_at(2, 2));
  plat_console_goto(5, 3);
  plat_console_write("X\r\nY", 4);
  check("write_cr_lf", cell(5, 3) == (ATTR | 'X') && cell(1, 4) == (ATTR | 'Y') && cursor_at(2, 4));
  plat_console_goto(10, 5);
  plat_console_write("\nZ", 2);
  check("write_lf_keeps_column", cell(10, 6) == (ATTR | 'Z') && cursor_at(11, 6));
  const char glyphs[] = "\xC4\xDB\xB1%";
  plat_console_goto(1, 7);
  plat_console_write(glyphs, 4);
  check("write_glyphs", cell(1, 7) == (ATTR | 0xC4) && cell(2, 7) == (ATTR | 0xDB) &&
                            cell(3, 7) == (ATTR | 0xB1) && cell(4, 7) == (ATTR | '%'));
  // A full row 24 wraps to row 25 without scrolling.
  char row[80];
  for (uint16_t i = 0; i < 80; ++i) row[i] = '-';
  plat_console_goto(1, 24);
  plat_console_write(row, 80);
  check("fill_row_24_no_scroll", cell(1, 1) == (ATTR | ' ') && cell(79, 1) == (ATTR | 'A') &&
                                     cell(80, 24) == (ATTR | '-') && cursor_at(1, 25));
  // A full row 25 scrolls: everything moves up a row, row 25 is blank.
  for (uint16_t i = 0; i < 80; ++i) row[i] = '=';
  plat_console_write(row, 80);
  check("fill_row_25_scrolls",
        cell(1, 1) == (ATTR | 'C') && cell(79, 1) == (ATTR | ' ') && cell(1, 23) == (ATTR | '-') &&
            cell(80, 24) == (ATTR | '=') && cell(1, 25) == (ATTR | ' ') &&
            cell(80, 25) == (ATTR | ' ') && cursor_at(1, 25),
        cell(1, 1));
  plat_console_write("\n", 1);
  check("lf_on_row_25_scrolls", cell(80, 23) == (ATTR | '=') && cursor_at(1, 25));
}

void check_cursor_shape() {
  uint16_t start, end;
  read_cursor_shape(&start, &end);
  check("shape_from_prep", start == 0x0B && end == 0x0C, start << 8 | end);
  write_cursor_shape(0x30, 0);
  read_cursor_shape(&start, &end);
  check("shape_hidden", start == 0x30 && end == 0, start << 8 | end);
  write_cursor_shape(0x0106, 0x0207);  // only the low bytes count
  read_cursor_shape(&start, &end);
  check("shape_low_bytes", start == 0x06 && end == 0x07, start << 8 | end);
  write_cursor_shape(0x0B, 0x0C);
}

// crt0's int 24h answer, called the way DOS calls it (AH: what is allowed).
uint8_t critical_error_answer(uint8_t allowed) {
  uint32_t ax = (uint32_t)allowed << 8;
  asm volatile("int $0x24" : "+a"(ax) : : "memory", "cc");
  return (uint8_t)ax;
}

void check_critical_error() {
  check("int24_fail", critical_error_answer(0x38) == 3);
  check("int24_ignore", critical_error_answer(0x30) == 0);
  check("int24_abort", critical_error_answer(0x10) == 2);
}

// Ctrl-C: the first raises the flag and returns.
void check_first_break() {
  check("not_interrupted", !plat_interrupted());
  asm volatile("int $0x23" ::: "memory", "cc");
  check("first_break_returns", plat_interrupted());
}

}  // namespace

// crt0 calls this before a critical error aborts the program (int24_abort
// above) and at the second Ctrl-C, which then ends the program with status
// 4. Each call leaves "CLEAN-UP n" on row 25 for the host to find in
// RUNNER's screen dump: n = 2 at the end.
extern "C" void dos_on_break() {
  static uint8_t calls = 0;
  char mark[] = "CLEAN-UP 0";
  mark[9] = (char)(mark[9] + ++calls);
  for (uint16_t i = 0; mark[i] != 0; ++i)
    dos_poke16(0xB800, (uint16_t)((24 * 80 + i) * 2), (uint16_t)(0x0700 | (uint8_t)mark[i]));
}

namespace {

void write_results(const char* path) {
  PlatFile f = plat_create(path);
  plat_write(f, results, results_length);
  plat_close(f);
}

}  // namespace

extern "C" int16_t dos_main() {
  const char* words[2];
  const uint16_t count = helper_args(words, 2);
  if (count < 1) return 1;
  check_console();
  check_cursor_shape();
  check_files();
  check_switch_calls();
  if (count == 2) check_floppy(words[1]);
  check_process();
  check_memory();
  check_critical_error();
  check_first_break();
  put("done ");
  put_number(checks);
  put("\r\n");
  write_results(words[0]);
  asm volatile("int $0x23" ::: "memory", "cc");  // does not return
  return 0;
}
