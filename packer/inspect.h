// mkinstaller list, extract and verify: looking inside an installer without
// running it. All three read through the strict payload reader
// (payload_reader.h) and decode streams with check_stream, so a damaged or
// hostile installer gives a clear error naming the entry and its offset,
// and never a crash, a hang or a file outside the extraction directory.

#ifndef PACKER_INSPECT_H
#define PACKER_INSPECT_H

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/payload_reader.h"
#include "packer/program_digest.h"
#include "packer/stub.h"

namespace kit {

// One program in front of the payload, with its target by its executable
// header (MZ: MS-DOS; MZ whose e_lfanew points at PE headers: Windows and
// the processor of its machine field; ELF: the machine of its e_machine
// field).
struct ProgramInfo {
  std::string target;   // "MS-DOS", "Windows x86", "Linux x86-64", "Linux aarch64",
                        // "ELF machine 40"; empty: no known header
  uint64_t offset = 0;  // where its bytes start
  uint64_t bytes = 0;   // its bytes: the whole program in front, or for the two of a
                        // dos+windows program the MS-DOS image and the Windows sections' data
  std::optional<ProductTexts> texts;  // its product text block, if found once
};

// What lies in front of the payload: the program that runs when the file
// is run, or the two of a dos+windows program (dual_stub.h), the one that
// MS-DOS runs and the one that Windows runs. It is the kit's installer only
// when its digest (program_digest.h) is one of the table of the kit's
// programs that the inspection was given; a program that merely carries
// the product-text block is not.
struct StubInfo {
  uint64_t bytes = 0;                 // = the payload's first record offset
  bool mz = false;                    // an MS-DOS program
  std::optional<uint64_t> image_end;  // by its MZ header, when that is sound
  std::string header_problem;         // why the MZ or PE header is not sound
  std::optional<ProductTexts> texts;  // the (first) program's product text block
  bool text_block = false;            // the product-text marker occurs in front of the payload
  // program_digest of the bytes in front of the payload; nothing when its
  // blocks are cut off or overlap, or when it is larger than inspection reads.
  std::optional<ProgramDigest> digest;
  std::optional<KnownProgram> known;    // its row of the table: the kit's installer
  std::string target;                   // the targets of the programs, joined by " + "
  std::vector<ProgramInfo> programs;    // one, or two for dos+windows (MS-DOS first)
  std::optional<uint64_t> program_end;  // dos+windows: the end of its last section
  bool kit() const { return known.has_value(); }
  // "the kit's installer program 1.1.0 for MS-DOS", "an unknown program
  // (ELF machine 40)", "the kit's installer programs 1.1.0 for MS-DOS (16590
  // bytes) and Windows x86 (24064 bytes from offset 16896)", "an unknown
  // program (it carries the kit's product-text block but is not one of this
  // kit's stubs): running this file runs that program".
  std::string describe() const;
};

struct Inspection {
  StubInfo stub;
  Payload payload;
  std::vector<StreamCheck> streams;  // one per entry; filled for files
  size_t files = 0, directories = 0, sections = 0, damaged = 0;
  uint64_t bytes_expanded = 0, bytes_packed = 0;
  // The CRC-32 the payload's ENTRY_PAYLOAD_INFO covers, as the file has it
  // (set when the payload has that record).
  std::optional<uint32_t> payload_crc;
  bool payload_crc_ok() const { return !payload.info || payload_crc == payload.info->crc; }
};

// Reads the payload (throws kit::Error when its structure is unsound),
// decodes every stream without writing anything and, when the payload has
// integrity records, checks the file's length (read_payload does),
// the payload's CRC-32 and every file's decoded size and CRC-32. `known`:
// the kit's installer programs (mkinstaller's: known_programs()); the
// program in front is the kit's only when its digest is one of them.
Inspection inspect_installer(const ByteSource& source, std::span<const KnownProgram> known);

// verify: every layout problem and damaged stream, one line each; empty when
// the installer is sound. Warnings do not fail the check (a stub whose MZ
// header, or whose last PE section for dos+windows, disagrees with where
// the payload starts; the two programs of dos+windows showing different
// texts; an empty payload). A program in front that is not one of `known`
// is neither: `unknown_program` says so in one line, and the caller decides
// (mkinstaller verify fails unless told to accept it; extract runs no
// program and passes it over).
struct VerifyReport {
  std::vector<std::string> errors;
  std::vector<std::string> warnings;
  std::string unknown_program;  // empty when the program is one of `known`
  Inspection inspection;
};
VerifyReport verify_installer(const ByteSource& source, std::span<const KnownProgram> known);

// extract: lays the product out in `dir` as a fresh installation into an
// empty directory would (creating `dir` if needed), with the stored times
// and, where a file info record gives them, the stored permission bits
// (masked by the umask; the record has no setuid, setgid or sticky bit);
// files without one get 0666 masked by the umask.
// Refuses (kit::Error, before anything is written) an installer with a
// damaged stream or a layout that a fresh installation could not follow.
// Files of a keep section that exist in `dir` with a length above 0 are
// kept, as the installer keeps them. Every directory and file is opened
// below `dir` one component at a time without following symbolic links, so
// nothing can land outside it.
struct ExtractSummary {
  size_t files = 0;
  size_t kept = 0;
  uint64_t bytes = 0;
};
ExtractSummary extract_installer(const ByteSource& source, const std::filesystem::path& dir,
                                 const std::function<void(const std::string&)>& warning = {});

}  // namespace kit

#endif  // PACKER_INSPECT_H
