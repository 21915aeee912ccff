// The installer checks itself before it draws or writes anything.
//
// A payload made with integrity records starts with an ENTRY_PAYLOAD_INFO
// record (format/payload.h) that gives the installer file's length and the
// CRC-32 of everything after the record up to the trailer. The installer
// finds that record two ways: at the offset that mkinstaller wrote into the
// program's product text block (so that a cut file, whose last four bytes are
// no longer the trailer, is still recognised), or, for a program that carries
// no offset, at the offset the trailer gives. Then:
//
//   length of the file differs from the record's   DAMAGE_LENGTH (cut short
//                                                  in a download, or extended)
//   the trailer does not point at the record        DAMAGE_CRC (a damaged byte)
//   the CRC-32 of the records and streams differs   DAMAGE_CRC
//   a version or flag this installer does not know  DAMAGE_VERSION
//
// A payload without the record (as the format always allowed) is not
// checked: it installs as it always did. Whatever the payload, a file of
// 2 GiB or more is refused: the installer counts positions in signed 32-bit
// numbers, so it could not walk it.

#include "decompress/expand.h"
#include "format/crc32.h"
#include "format/payload.h"
#include "format/product_text.h"
#include "installer/installer.h"
#include "installer/internal.h"

namespace installer {

bool read_at(PlatFile file, int32_t offset, uint8_t* buffer, uint16_t count) {
  if (plat_seek(file, offset, PLAT_SEEK_START) != offset) return false;
  // A read may deliver less than asked before the end: ask for the rest.
  for (int32_t n; count > 0; buffer += n, count = (uint16_t)(count - n))
    if ((n = plat_read(file, buffer, count)) <= 0) return false;
  return true;
}

namespace {

bool is_payload_info(const EntryRecord* r) {
  const char* magic = PAYLOAD_INFO_MAGIC;
  if (entry_u16(r, ENTRY_KIND_AT) != ENTRY_PAYLOAD_INFO) return false;
  for (uint16_t i = 0; i < 4; ++i)
    if (r->bytes[PAYLOAD_INFO_MAGIC_AT + i] != (uint8_t)magic[i]) return false;
  return true;
}

// The CRC-32 of the bytes from `from` up to `to`, read through the decoder's
// work area (which holds nothing yet) in blocks of 8 KiB; false when a read
// fails.
bool crc_of(int32_t from, int32_t to, uint32_t* crc) {
  uint8_t* buffer = (uint8_t*)run.work;
  constexpr uint16_t BLOCK = 8192;
  static_assert(sizeof(ExpandWork) >= BLOCK, "the work area holds one block");
  *crc = 0;
  if (plat_seek(payload_fd, from, PLAT_SEEK_START) != from) return false;
  for (int32_t at = from; at < to;) {
    uint16_t n = to - at < BLOCK ? (uint16_t)(to - at) : BLOCK;
    if (plat_read(payload_fd, buffer, n) != (int32_t)n) return false;
    *crc = crc32_update(*crc, buffer, n);
    at += n;
  }
  return true;
}

}  // namespace

uint8_t check_installer() {
  run.file_length = plat_length(payload_fd);
  if (run.file_length < 0) return DAMAGE_TOO_LARGE;

  uint8_t trailer[TRAILER_BYTES];
  if (run.file_length >= TRAILER_BYTES &&
      read_at(payload_fd, run.file_length - TRAILER_BYTES, trailer, TRAILER_BYTES))
    run.first_entry_offset = (int32_t)load_le32(trailer);

  const uint32_t marked = load_le32(product_text.payload_offset);
  const int32_t at = marked != 0 ? (int32_t)marked : run.first_entry_offset;
  EntryRecord r;
  bool found = at >= 0 && at <= run.file_length - ENTRY_RECORD_BYTES - TRAILER_BYTES &&
               read_at(payload_fd, at, r.bytes, ENTRY_RECORD_BYTES) && is_payload_info(&r);
  if (!found) {
    if (marked == 0) return DAMAGE_NONE;  // a payload without integrity records
    // The program says where the record is, and it is not there: the file
    // ends before it, or the bytes there changed.
    return (int64_t)marked + ENTRY_RECORD_BYTES + TRAILER_BYTES > run.file_length ? DAMAGE_LENGTH
                                                                                  : DAMAGE_CRC;
  }
  run.report->integrity = true;
  if (entry_u16(&r, PAYLOAD_INFO_VERSION_AT) != PAYLOAD_INFO_VERSION ||
      entry_u16(&r, PAYLOAD_INFO_FLAGS_AT) != 0)
    return DAMAGE_VERSION;
  if (entry_u32(&r, PAYLOAD_INFO_LENGTH_AT) != (uint32_t)run.file_length) return DAMAGE_LENGTH;
  if (run.first_entry_offset != at) return DAMAGE_CRC;
  uint32_t crc;
  if (!crc_of(at + ENTRY_RECORD_BYTES, run.file_length - TRAILER_BYTES, &crc) ||
      crc != entry_u32(&r, PAYLOAD_INFO_CRC_AT))
    return DAMAGE_CRC;
  return DAMAGE_NONE;
}

}  // namespace installer
