// The payload archive: what lies behind the installer's program image.
//
//   offset 0                  program image (as its executable header counts it)
//   first_entry_offset        entries: EntryRecord, then its data, repeated
//   file length - 4           trailer: first_entry_offset, uint32 little-endian
//
// Entries are contiguous and the last one ends where the trailer begins.
// There is no count, index or checksum: a record read that comes back short
// (the one that meets the 4-byte trailer) ends the walk.
//
// Sections: ENTRY_KEEP and ENTRY_REPLACE markers switch the mode of the
// entries after them; entries before the first marker are in a replace
// section. Files go into the directory of the last ENTRY_DIR acted on, so
// every replace section names its own directories (an update installation
// passes over keep sections, their directory entries included).
//
// The installer and mkinstaller both take the layout from here. It compiles
// freestanding.

#ifndef INSTALLER_PAYLOAD_H
#define INSTALLER_PAYLOAD_H

#include <stddef.h>
#include <stdint.h>

enum : uint16_t {
  ENTRY_FILE = 1,     // name: an 8.3 file name; `size` bytes of one stream follow
  ENTRY_DIR = 2,      // name: a path below the installation directory, or "."
  ENTRY_KEEP = 4,     // the entries that follow form a keep section
  ENTRY_REPLACE = 5,  // the entries that follow form a replace section
};

enum : uint16_t {
  ENTRY_RECORD_BYTES = 26,
  ENTRY_NAME_BYTES = 14,  // at most 13 characters and a NUL
  ENTRY_NAME_MAX = 13,
  TRAILER_BYTES = 4,
};

// Byte offsets of the fields in a record; all numbers are little-endian.
enum : uint16_t {
  ENTRY_KIND_AT = 0,      // uint16
  ENTRY_RESERVED_AT = 2,  // uint16, written as 0, never read
  ENTRY_NAME_AT = 4,      // 14 bytes; bytes after the first NUL are ignored
  ENTRY_TIME_AT = 18,     // uint16, MS-DOS packed time (files; else 0)
  ENTRY_DATE_AT = 20,     // uint16, MS-DOS packed date (files; else 0)
  ENTRY_SIZE_AT = 22,     // uint32 compressed bytes that follow (files; else 0)
};

// The record as it lies in the file, read with one 26-byte read. Only the
// byte offsets above are part of the format; the reader decodes the numbers
// byte by byte, so this struct has no padding or endianness to worry about.
struct EntryRecord {
  uint8_t bytes[ENTRY_RECORD_BYTES];
};

inline uint16_t entry_u16(const EntryRecord* r, uint16_t at) {
  return (uint16_t)(r->bytes[at] | (r->bytes[at + 1] << 8));
}

inline uint32_t entry_u32(const EntryRecord* r, uint16_t at) {
  return (uint32_t)r->bytes[at] | ((uint32_t)r->bytes[at + 1] << 8) |
         ((uint32_t)r->bytes[at + 2] << 16) | ((uint32_t)r->bytes[at + 3] << 24);
}

// MS-DOS packed time: hours in bits 15-11, minutes 10-5, seconds / 2 in 4-0.
// MS-DOS packed date: years since 1980 in bits 15-9, month 8-5, day 4-0.
inline uint16_t dos_pack_time(unsigned hour, unsigned minute, unsigned second) {
  return (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
}
inline uint16_t dos_pack_date(unsigned year, unsigned month, unsigned day) {
  return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

#endif  // INSTALLER_PAYLOAD_H
