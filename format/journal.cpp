// The journal's records (journal.h): written by the installer, read back by
// the next run and by tests.

#include "format/journal.h"

#include "format/payload.h"

void journal_staged_path(char* out, uint32_t ordinal) {
  const char* prefix = STAGING_NAME "\\";
  while (*prefix) *out++ = *prefix++;
  // Highest digit first, leading zeros kept: 26 gives 0000001A. The signed shift reaches -4, which
  // ends the loop.
  for (int8_t shift = 28; shift >= 0; shift = (int8_t)(shift - 4))
    *out++ = "0123456789ABCDEF"[(ordinal >> shift) & 15];
  *out = '\0';
}

bool journal_record_valid(const uint8_t* record) {
  const char* path = (const char*)record + JOURNAL_PATH_AT;
  const uint8_t kind = record[JOURNAL_KIND_AT];
  uint16_t length = 0, slash = 0;
  for (; path[length] != '\0'; ++length) {
    // A non-NUL byte at index 26, the field's last, means no terminator; returning keeps the scan
    // inside the record.
    if (length == JOURNAL_PATH_BYTES - 1) return false;
    if (path[length] == '\\') slash = length;
  }
  uint16_t at;
  if (kind == JOURNAL_DIR) return dos_check_dir_path(path, length, &at) == NAME_OK;
  // Split at the last backslash: A\B\C.TXT has slash 3, directory A\B, name C.TXT. Slash 0, none
  // or only a leading one, is refused.
  return kind <= JOURNAL_KEEP && slash > 0 && dos_check_dir_path(path, slash, &at) == NAME_OK &&
         dos_check_name(path + slash + 1, (uint16_t)(length - slash - 1), &at) == NAME_OK;
}
