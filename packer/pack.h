// mkinstaller pack: a product directory -> one installer file (the stub, the
// entry records and streams, the trailer).
//
// The work runs in two stages, and nothing is written before the second:
//
//   1. plan    walk the product tree (sorted, so the result is reproducible),
//              check every limit of the format (8.3 names, 13-character
//              directory paths, symlinks and special files, readability,
//              files under 2 GiB), assign each file to a section, lay out the
//              records, load the stub and set its product texts (for
//              dos+windows: of both stubs, then compose them). Every
//              problem of the whole tree is collected, and all of them are
//              reported together;
//   2. build   write the stub, then every record, each file's stream
//              compressed from the product file into the output as it is
//              produced (its record, which holds the stream's size, goes
//              into the room kept in front of the stream afterwards), then
//              the trailer. The files are read one after the other, each to
//              its end, on the calling thread; their parse blocks, of one
//              file or of several, are compressed on PackOptions::threads
//              threads at once and written in manifest order
//              (compress_queue.h), so the installer is the same whatever
//              the number. No file is ever held whole, so packing takes
//              bounded memory per thread (the compressor's, see compress.h)
//              whatever the sizes. The installer must stay within signed
//              32-bit offsets: the build stops as soon as the output grows
//              past that. The output is a temporary file next to the target,
//              made executable and renamed over it only at the end, so a
//              failed pack leaves nothing half-written.
//
// Integrity records (format/payload.h), unless PackOptions::plain: the
// payload starts with an ENTRY_PAYLOAD_INFO, and an ENTRY_FILE_INFO stands
// in front of every ENTRY_FILE. The payload's length and CRC are known only
// at the end: its record is written last, into the room kept for it, from
// a CRC-32 of what was written (read back from the output). The stub's
// product text block gets the first record's offset (payload_offset).
//
// The layout of the records: each section opens with its marker and then
// names, parents first, every directory it writes into (the installation
// directory as "."), each followed by its files. So every section carries
// its own directory entries: an update installation, which passes over keep
// sections with their directory entries, still finds every replace-section
// file's directory right in front of it, and creates a directory new in
// this version of the product.

#ifndef PACKER_PACK_H
#define PACKER_PACK_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "packer/files.h"
#include "packer/manifest.h"
#include "packer/payload_rules.h"

namespace kit {

struct PackOptions {
  std::filesystem::path product_dir;
  std::filesystem::path output;
  std::filesystem::path stub;  // a stub file (resolve_stubs); for dos+windows the MS-DOS one
  // dos+windows: the Windows stub, composed with `stub` into one program
  // that MS-DOS and Windows both run (dual_stub.h).
  std::optional<std::filesystem::path> windows_stub;
  std::vector<std::string> keep;  // --keep patterns
  std::optional<std::filesystem::path> manifest;
  std::optional<std::string> title;  // beat the manifest's
  std::optional<std::string> notice;
  CompressChoice compression;  // beats the manifest's [compression]
  bool strict = false;         // every warning is an error: nothing is written
  // No integrity records: the payload exactly as installers before them
  // read it (and the stub's payload_offset 0).
  bool plain = false;
  // The largest installer allowed: what signed 32-bit offsets address.
  // Tests lower it to show the check without packing 2 GiB.
  uint64_t installer_size_max = INSTALLER_SIZE_MAX;
  // How many parse blocks are compressed at once, of one file or of
  // several, each on a thread of its own (compress_queue.h); the installer
  // is the same whatever the number.
  unsigned threads = 1;
  // The parse block of every file (CompressOptions::block_bytes; 0: 1 MiB).
  // Tests lower it to see many blocks in a small product.
  size_t block_bytes = 0;
};

struct PackProgress {
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  size_t files_done = 0;
  size_t files_total = 0;
};

struct PackHooks {
  std::function<void(const std::string&)> warning;  // one line, no prefix
  // As the compression goes on (bytes_done: the product bytes compressed so
  // far, of all files) and after each file's stream is written; on the
  // calling thread. The last call has every file and byte done.
  std::function<void(const PackProgress&)> progress;
};

// One record of the planned payload.
struct PlannedRecord {
  uint16_t kind = 0;
  std::string name;              // as stored
  std::filesystem::path source;  // files: the product file
  std::string rel_path;          // files: below the product directory, '/' separated
  uint64_t size = 0;             // files: the size the scan found
  uint16_t mode = 0;             // files: the permission bits, st_mode & 0777
  FileIdentity identity;         // files: as the walk saw it (files.h)
  DosStamp stamp;                // files
  CompressOptions compress;      // files
};

struct PackSummary {
  size_t files = 0;
  size_t directory_records = 0;
  size_t sections = 0;
  uint64_t bytes_in = 0;   // of the product files
  uint64_t bytes_out = 0;  // of their streams
  uint64_t stub_bytes = 0;
  uint64_t installer_bytes = 0;
  std::vector<PlannedRecord> records;
};

// Packs the product; throws kit::Error (and leaves the output as it was)
// when anything is refused or fails, with one line per problem found. With
// options.strict, the warnings are such problems too.
PackSummary pack(const PackOptions& options, const PackHooks& hooks = {});

}  // namespace kit

#endif  // PACKER_PACK_H
