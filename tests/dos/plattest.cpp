// PLATTEST: checks platform/dos against DOS itself (run in DOSBox by the
// host test, in an empty current directory, after PREP).
//
//   PLATTEST RESULTS
//
// Writes one line per check to the file RESULTS: "ok NAME" or
// "FAIL NAME got X", then "done N" with the count of checks. The host test
// requires the "done" line, no FAIL and the full count, so a check that is
// skipped or a run that dies half-way fails too.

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

bool same(const void* a, const char* b, uint16_t n) {
  const uint8_t* p = (const uint8_t*)a;
  for (uint16_t i = 0; i < n; ++i)
    if (p[i] != (uint8_t)b[i]) return false;
  return true;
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

  // The program's own file, under any spelling of its name.
  const char* me = plat_executable_path(0);
  check("same_file_self", me != 0 && plat_is_same_file(PLAT_NO_FILE, me));
  check("same_file_other", !plat_is_same_file(PLAT_NO_FILE, "Z.TXT"));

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

void check_process() {
  const char* path = plat_executable_path(0);
  const uint16_t n = path ? helper_strlen(path) : 0;
  check("exe_path_present", path != 0);
  check("exe_path_full",
        n >= 15 && path[1] == ':' && path[2] == '\\' && same(path + n - 13, "\\PLATTEST.EXE", 13),
        n);
  check("exe_path_again", plat_executable_path("X") == path);
  PlatFile f = path ? plat_open_read(path) : PLAT_NO_FILE;
  check("exe_path_opens", f != PLAT_NO_FILE);
  uint8_t mz[2];
  check("exe_path_is_exe", plat_read(f, mz, 2) == 2 && mz[0] == 'M' && mz[1] == 'Z');
  plat_close(f);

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

}  // namespace

extern "C" int16_t dos_main() {
  const char* words[1];
  if (helper_args(words, 1) != 1) return 1;
  check_console();
  check_cursor_shape();
  check_files();
  check_process();
  check_memory();
  check_critical_error();
  put("done ");
  put_number(checks);
  put("\r\n");
  PlatFile f = plat_create(words[0]);
  if (f == PLAT_NO_FILE) return 2;
  plat_write(f, results, results_length);
  plat_close(f);
  return 0;
}
