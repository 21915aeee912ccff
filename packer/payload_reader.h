// The strict payload reader behind list, extract and verify, and the fuzz
// target that hammers it.
//
// An installer to inspect may come from anywhere, so nothing in it is
// trusted: read_payload walks the records the way the installer does
// (trailer, then one 26-byte record after another up to the trailer) and
// checks everything the installer takes on faith. It is the one walk of a
// payload: list, extract and verify, and the tests that run the installers
// (the DOSBox tests among them), all read payloads through it. The file's
// structure must be sound, or read_payload throws kit::Error naming the
// file, the entry and its offset (or, when already the trailer or the first
// record is wrong, saying that the file is not an installer):
//
//   - the trailer points inside the file, at or before the trailer itself;
//   - the records and their data tile the space up to the trailer exactly
//     (no record cut by the trailer, no `size` reaching past it);
//   - every kind is one of ENTRY_FILE, ENTRY_DIR, ENTRY_KEEP, ENTRY_REPLACE,
//     or an integrity record in its place: ENTRY_PAYLOAD_INFO only first,
//     ENTRY_FILE_INFO only directly before an ENTRY_FILE, each with its
//     magic, version 1, flags 0, zero filler and a mode within 0777;
//   - when the program in front names the payload's first record
//     (payload_offset in its product text block; each of the two programs
//     of a dos+windows file has a block, and both must name the same
//     offset) and that is an ENTRY_PAYLOAD_INFO, the file has the length
//     that record holds (so a cut or extended installer is named as such,
//     even with its trailer gone) and the trailer points at that record;
//   - every file and directory name has its NUL within the 14 bytes and
//     passes the name checker that the installers run (format/names.h: 8.3
//     names, no "..", drive letters, absolute paths or stray separators,
//     paths of 13 characters at most), the installer's temporary names
//     aside, which come back as layout problems (below);
//   - the file is below 2 GiB (the installer counts in signed 32 bits).
//
// Order and naming rules of an installation come back as LayoutProblems,
// so that list can still show such a file: a file before any directory
// entry, a directory before its parent, a replace-section file that an
// update installation would put elsewhere than a fresh one (its section
// names no directory of its own), a date or time that is not one, a file or
// directory named like the installer's temporary files (NAME_RESERVED)
// (errors: verify and extract refuse them), a file stored twice (a warning:
// the installer writes both copies in order, by the rules of their
// sections, and extract does the same). Streams are checked one at a time
// by check_stream; the payload's CRC-32 by payload_crc.

#ifndef PACKER_PAYLOAD_READER_H
#define PACKER_PAYLOAD_READER_H

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/byte_source.h"
#include "packer/payload_rules.h"

namespace kit {

// An ENTRY_FILE_INFO: what a file's stream must decode to, and its mode.
struct FileInfo {
  uint64_t offset = 0;  // of the record
  uint32_t size = 0;    // expanded bytes
  uint32_t crc = 0;     // CRC-32 of the expanded bytes
  uint16_t mode = 0;    // permission bits, 0 to 0777
};

// The ENTRY_PAYLOAD_INFO of a payload.
struct PayloadInfo {
  uint64_t offset = 0;  // of the record: the payload's first
  uint32_t length = 0;  // of the whole installer file
  uint32_t crc = 0;     // CRC-32 of the bytes after the record up to the trailer
};

struct PayloadEntry {
  uint64_t offset = 0;  // of the record in the file
  uint16_t kind = 0;
  bool keep = false;  // lies in a keep section
  std::string name;   // files and directories, as stored
  DosStamp stamp;     // files
  uint32_t size = 0;  // files: compressed bytes behind the record
  std::string dir;    // files: the last ENTRY_DIR before it ("" if none)
  // ENTRY_FILE: its ENTRY_FILE_INFO, if one stands in front of it;
  // ENTRY_FILE_INFO: the record itself.
  std::optional<FileInfo> info;

  uint64_t data_offset() const { return offset + ENTRY_RECORD_BYTES; }
  // The file's path below the installation directory, with backslashes.
  std::string path() const;
  // "file DATA\README.TXT at offset 1234", for messages.
  std::string describe() const;
};

struct LayoutProblem {
  uint64_t offset = 0;  // of the record concerned
  std::string message;
  // The installer would not install the product as stored: verify and
  // extract refuse the file. Otherwise a warning that both give.
  bool error = true;
};

struct Payload {
  uint64_t file_size = 0;
  uint64_t first_entry_offset = 0;  // = the size of the installer program in front
  std::optional<PayloadInfo> info;  // its ENTRY_PAYLOAD_INFO (also in entries)
  std::vector<PayloadEntry> entries;
  std::vector<LayoutProblem> problems;
};

Payload read_payload(const ByteSource& source);

// The CRC-32 of the bytes that the payload's ENTRY_PAYLOAD_INFO covers:
// from the end of that record up to the trailer. p.info must be set.
uint32_t payload_crc(const ByteSource& source, const Payload& p);

// Receives decoded bytes in order; returns false to stop (a write failed).
using ExpandSink = std::function<bool(std::span<const uint8_t>)>;

struct StreamCheck {
  uint64_t expanded_bytes = 0;  // what the stream decodes to
  uint32_t expanded_crc = 0;    // CRC-32 of those bytes
  bool too_short = false;       // refused by the decoder as too short: an empty file
  uint8_t literal_mode = 0;     // header bytes; 0 when too_short
  uint8_t dict_bits = 0;
  std::string problem;  // empty when the stream is sound
  bool ok() const { return problem.empty(); }
};

// Decodes the stream of a file entry, handing the bytes to sink if given.
// The decoder gets exactly the entry's `size` bytes, as from the installer,
// and a sound stream ends with its end code in the last of them
// (expand_stream_end: EXPAND_END_CODE). An entry of 4 bytes or fewer is an
// empty file: the decoder refuses so short a stream before writing
// anything, which leaves the installer's file empty. When the entry has a
// FileInfo, the decoded bytes must have its size and CRC-32.
StreamCheck check_stream(const ByteSource& source, const PayloadEntry& entry,
                         const ExpandSink& sink = {});

}  // namespace kit

#endif  // PACKER_PAYLOAD_READER_H
