// Fuzz target: arbitrary bytes as an installer file, read by the strict
// payload reader with every stream decoded (what list and verify do). The
// reader must either refuse the file with kit::Error or describe it, and
// whatever it accepts must hold to the format's rules: records in order
// inside the file, names that are MS-DOS names or paths, sizes that end
// before the trailer, integrity records only in their places (a payload
// info record first, a file info record right before the file it
// describes, with a mode within 0777), and a file whose stream passes
// decodes to the size its file info record gives. It must never crash,
// hang or read out of bounds.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "packer/error.h"
#include "packer/inspect.h"
#include "packer/payload_reader.h"
#include "tools/mkinstaller/listing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kit::MemorySource source(std::span<const uint8_t>(data, size), "fuzz");
  try {
    kit::Inspection in = kit::inspect_installer(source, {});
    const kit::Payload& p = in.payload;
    check(p.file_size == size && p.first_entry_offset + 4 <= size);
    uint64_t pos = p.first_entry_offset;
    for (size_t i = 0; i < p.entries.size(); ++i) {
      const kit::PayloadEntry& e = p.entries[i];
      check(e.offset == pos);
      pos += ENTRY_RECORD_BYTES;
      if (e.kind == ENTRY_FILE) {
        check(!kit::dos_name_problem(e.name));
        pos += e.size;
        const kit::StreamCheck& s = in.streams[i];
        check(s.ok() || !s.problem.empty());
        const bool described = i > 0 && p.entries[i - 1].kind == ENTRY_FILE_INFO;
        check(e.info.has_value() == described);
        if (e.info && s.ok())
          check(s.expanded_bytes == e.info->size && s.expanded_crc == e.info->crc);
      } else if (e.kind == ENTRY_DIR) {
        check(!kit::dos_dir_path_problem(e.name));
      } else if (e.kind == ENTRY_PAYLOAD_INFO) {
        check(i == 0 && p.info && p.info->offset == e.offset);
      } else if (e.kind == ENTRY_FILE_INFO) {
        check(e.info && e.info->mode <= 0777);
        check(i + 1 < p.entries.size() && p.entries[i + 1].kind == ENTRY_FILE);
      } else {
        check(e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE);
      }
    }
    check(p.info.has_value() == (!p.entries.empty() && p.entries[0].kind == ENTRY_PAYLOAD_INFO));
    // With a payload info record the file has the length it records.
    if (p.info) check(p.info->length == size);
    check(pos == size - 4);  // the entries end exactly at the trailer
    (void)kit::format_listing(in, "fuzz");
    (void)kit::format_listing_json(in, "fuzz");
  } catch (const kit::Error&) {
    // A refused file: what list, extract and verify report as an error.
  }
  return 0;
}
