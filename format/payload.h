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
// Integrity records. Two further kinds, each wholly inside its 26-byte
// record with no data after it, so that any installer that passes over
// unknown kinds (as the format requires) installs such a payload as if they
// were not there:
//
//   ENTRY_PAYLOAD_INFO  first in the payload: the installer file's total
//                       length and the CRC-32 of everything after this
//                       record up to the trailer, so that a cut, extended
//                       or damaged installer is recognised before anything
//                       is written;
//   ENTRY_FILE_INFO     directly before an ENTRY_FILE: the size and CRC-32
//                       of the bytes its stream decodes to, and the file's
//                       Unix permission bits.
//
// The installer and mkinstaller both take the layout from here. It compiles
// freestanding.

#ifndef FORMAT_PAYLOAD_H
#define FORMAT_PAYLOAD_H

#include <stddef.h>
#include <stdint.h>

enum : uint16_t {
  ENTRY_FILE = 1,           // name: an 8.3 file name; `size` bytes of one stream follow
  ENTRY_DIR = 2,            // name: a path below the installation directory, or "."
  ENTRY_KEEP = 4,           // the entries that follow form a keep section
  ENTRY_REPLACE = 5,        // the entries that follow form a replace section
  ENTRY_PAYLOAD_INFO = 16,  // integrity record of the whole installer (below)
  ENTRY_FILE_INFO = 17,     // integrity and mode record of the next ENTRY_FILE (below)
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

// ENTRY_PAYLOAD_INFO, the first record of a payload that carries integrity
// records. The name, time, date and size fields of the common layout do not
// apply; kind and reserved keep their places.
//
//   offset  width  field
//    0      2      kind = ENTRY_PAYLOAD_INFO
//    2      2      reserved, 0
//    4      4      magic "KITP"
//    8      2      version = PAYLOAD_INFO_VERSION
//   10      2      flags, 0 (no flag is defined)
//   12      4      the length of the whole installer file, trailer included
//   16      4      CRC-32 of the bytes from the end of this record up to the
//                  start of the trailer (every later record and stream)
//   20      6      0
enum : uint16_t {
  PAYLOAD_INFO_MAGIC_AT = 4,  // 4 bytes, PAYLOAD_INFO_MAGIC
  PAYLOAD_INFO_VERSION_AT = 8,
  PAYLOAD_INFO_FLAGS_AT = 10,
  PAYLOAD_INFO_LENGTH_AT = 12,
  PAYLOAD_INFO_CRC_AT = 16,
  PAYLOAD_INFO_VERSION = 1,
};
#define PAYLOAD_INFO_MAGIC "KITP"

// ENTRY_FILE_INFO, directly before the ENTRY_FILE it describes (a record of
// this kind followed by anything else describes nothing).
//
//   offset  width  field
//    0      2      kind = ENTRY_FILE_INFO
//    2      2      reserved, 0
//    4      4      expanded size: the number of bytes the file's stream decodes to
//    8      4      CRC-32 of those bytes
//   12      2      Unix permission bits (0 to 0777); never setuid, setgid or sticky
//   14      12     0
enum : uint16_t {
  FILE_INFO_SIZE_AT = 4,
  FILE_INFO_CRC_AT = 8,
  FILE_INFO_MODE_AT = 12,
  FILE_INFO_MODE_MASK = 0777,
};

// The record as it lies in the file, read with one 26-byte read. Only the
// byte offsets above are part of the format; the reader decodes the numbers
// byte by byte, so this struct has no padding or endianness to worry about.
struct EntryRecord {
  uint8_t bytes[ENTRY_RECORD_BYTES];
};

// Little-endian numbers, as every number of the payload (and of the MZ
// header in front of it) is stored. The one reader and writer of them.
inline uint16_t load_le16(const uint8_t* p) {
  return (uint16_t)(p[0] | (p[1] << 8));
}
inline uint32_t load_le32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void store_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline void store_le32(uint8_t* p, uint32_t v) {
  store_le16(p, (uint16_t)v);
  store_le16(p + 2, (uint16_t)(v >> 16));
}

inline uint16_t entry_u16(const EntryRecord* r, uint16_t at) {
  return load_le16(r->bytes + at);
}
inline uint32_t entry_u32(const EntryRecord* r, uint16_t at) {
  return load_le32(r->bytes + at);
}

// MS-DOS packed time: hours in bits 15-11, minutes 10-5, seconds / 2 in 4-0.
// MS-DOS packed date: years since 1980 in bits 15-9, month 8-5, day 4-0.
inline uint16_t dos_pack_time(unsigned hour, unsigned minute, unsigned second) {
  return (uint16_t)((hour << 11) | (minute << 5) | (second / 2));
}
inline uint16_t dos_pack_date(unsigned year, unsigned month, unsigned day) {
  return (uint16_t)(((year - 1980) << 9) | (month << 5) | day);
}

#endif  // FORMAT_PAYLOAD_H
