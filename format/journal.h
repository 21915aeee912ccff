// What a run of the installer leaves in the installation directory while it
// works, and what an interrupted run leaves for the next one: the staging
// directory, its staged files and its journal.
//
// A run never touches a final name of the installation before every file
// it will write is complete and on the disk. It decodes every file into the
// staging directory STAGING_NAME ("~KITTMP.$$$", a name the payload rules
// reserve) under its ordinal in the run as eight upper-case hex digits
// ("00000000", "00000001", ...), and appends a record for it to
// STAGING_NAME\JOURNAL.NEW. When every file is staged it writes the
// journal's header, puts everything on the disk and renames JOURNAL.NEW to
// JOURNAL: from that moment the new installation is decided. Then it moves
// the staged files over their final names in the order of the records.
// Every run, before anything else, completes a JOURNAL that it finds (a
// record whose staged file is gone was done already), or, finding none,
// removes what an earlier run staged, as the records of JOURNAL.NEW say.
//
// The journal, little-endian, in 32-byte records:
//
//   header (offset 0)
//     0   4  magic "KITJ"
//     4   2  version, 1
//     6   2  0
//     8   4  the number of records that follow
//    12   4  CRC-32 (format/crc32.h) of those records
//    16  16  0
//   record n (offset 32 * (n + 1))
//     0   4  ordinal: the staged file STAGING_NAME\%08X (JOURNAL_DIR: 0)
//     4   1  kind: JOURNAL_MOVE, JOURNAL_KEEP or JOURNAL_DIR
//     5  27  the final path as the payload names it, NUL-padded: a directory
//            path, a backslash and a file name (JOURNAL_DIR: a directory path)
//
// JOURNAL.NEW has the same layout with a header of zeros until the run
// commits. Its JOURNAL_DIR records name the directories the run created;
// each is on the disk before its directory is made, so that a run that
// dies before the commit leaves nothing the next run cannot take back.
// JOURNAL is valid only when its magic, version and length agree, the CRC
// matches and every path is one the name checker (format/names.h) accepts.
//
// Only the plain 8.3 names above are used, so the same journal works on
// every system the installer runs on. It compiles freestanding.

#ifndef FORMAT_JOURNAL_H
#define FORMAT_JOURNAL_H

#include <stddef.h>
#include <stdint.h>

#include "format/names.h"
#include "format/payload.h"

#define STAGING_NAME TEMP_NAME
#define JOURNAL_PATH STAGING_NAME "\\JOURNAL"
#define JOURNAL_NEW_PATH STAGING_NAME "\\JOURNAL.NEW"
#define JOURNAL_MAGIC "KITJ"

enum : uint16_t {
  JOURNAL_RECORD_BYTES = 32,
  JOURNAL_VERSION = 1,
  // Header fields.
  JOURNAL_MAGIC_AT = 0,
  JOURNAL_VERSION_AT = 4,
  JOURNAL_COUNT_AT = 8,
  JOURNAL_CRC_AT = 12,
  // Record fields.
  JOURNAL_ORDINAL_AT = 0,
  JOURNAL_KIND_AT = 4,
  JOURNAL_PATH_AT = 5,
  JOURNAL_PATH_BYTES = 27,
};
static_assert(JOURNAL_PATH_AT + JOURNAL_PATH_BYTES == JOURNAL_RECORD_BYTES,
              "a path field fills its record");
static_assert(PAYLOAD_PATH_MAX < JOURNAL_PATH_BYTES, "every path fits with its NUL");

// Record kinds.
enum : uint8_t {
  JOURNAL_MOVE = 0,  // move the staged file over the final name
  JOURNAL_KEEP = 1,  // the same, unless the final name holds data by then (a keep
                     // section: an earlier copy of the same name, or the user's file)
  JOURNAL_DIR = 2,   // a directory the run created (taken back if the run does not commit)
};

// The staged file of `ordinal`, STAGING_NAME "\\" eight hex digits, into
// `out` (at least 21 bytes).
void journal_staged_path(char* out, uint32_t ordinal);

// Fills a record. `path` has at most PAYLOAD_PATH_MAX characters.
inline void journal_record(uint8_t* record, uint8_t kind, uint32_t ordinal, const char* path) {
  for (uint16_t i = 0; i < JOURNAL_RECORD_BYTES; ++i) record[i] = 0;
  store_le32(record + JOURNAL_ORDINAL_AT, ordinal);
  record[JOURNAL_KIND_AT] = kind;
  for (uint16_t i = 0; path[i] != '\0' && i < JOURNAL_PATH_BYTES - 1; ++i)
    record[JOURNAL_PATH_AT + i] = (uint8_t)path[i];
}

// Fills the header for `count` records whose CRC-32 is `crc`.
inline void journal_header(uint8_t* header, uint32_t count, uint32_t crc) {
  journal_record(header, 0, 0, "");
  for (uint16_t i = 0; i < 4; ++i) header[JOURNAL_MAGIC_AT + i] = (uint8_t)JOURNAL_MAGIC[i];
  store_le16(header + JOURNAL_VERSION_AT, JOURNAL_VERSION);
  store_le32(header + JOURNAL_COUNT_AT, count);
  store_le32(header + JOURNAL_CRC_AT, crc);
}

// True when the header has the magic and version; *count gets its count.
inline bool journal_header_valid(const uint8_t* header, uint32_t* count) {
  *count = load_le32(header + JOURNAL_COUNT_AT);
  return load_le32(header + JOURNAL_MAGIC_AT) == load_le32((const uint8_t*)JOURNAL_MAGIC) &&
         load_le16(header + JOURNAL_VERSION_AT) == JOURNAL_VERSION;
}

// True when the record has a known kind and a path the name checker
// accepts (NUL-terminated in its field; a file's path is a directory path,
// a backslash and a file name).
bool journal_record_valid(const uint8_t* record);

#endif  // FORMAT_JOURNAL_H
