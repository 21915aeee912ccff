// Inspection and verify (see inspect.h); extract is extract.cpp.

#include "packer/inspect.h"

#include <algorithm>

#include <fmt/core.h>

#include "format/payload.h"
#include "packer/dual_stub.h"
#include "packer/error.h"
#include "packer/pe_image.h"

namespace kit {

// ---------------------------------------------------------------------------
// Inspection
// ---------------------------------------------------------------------------

namespace {

// The stub is read whole to look for its product texts; beyond this it is
// only described by its size.
constexpr uint64_t STUB_SCAN_MAX = 16u << 20;

// ELF header fields (the same offsets in 32- and 64-bit files).
constexpr size_t ELF_DATA_AT = 5;  // 1: little-endian, 2: big-endian
constexpr size_t ELF_MACHINE_AT = 18;
constexpr uint16_t EM_X86_64 = 62;
constexpr uint16_t EM_AARCH64 = 183;

// The target of a program by its executable header, or "" for none known.
// A PE header that cannot be read leaves "Windows" and says why.
std::string program_target(std::span<const uint8_t> head, std::string& problem) {
  if (is_pe_image(head)) {
    try {
      return "Windows " +
             pe_machine_name(read_pe_image(head, "the PE headers cannot be read").machine);
    } catch (const Error& e) {
      problem = e.what();
      return "Windows";
    }
  }
  if (head.size() >= 2 && head[0] == 'M' && head[1] == 'Z') return "MS-DOS";
  static constexpr uint8_t ELF_MAGIC[] = {0x7F, 'E', 'L', 'F'};
  if (head.size() < ELF_MACHINE_AT + 2 || !std::equal(ELF_MAGIC, ELF_MAGIC + 4, head.begin()))
    return "";
  uint16_t machine = load_le16(head.data() + ELF_MACHINE_AT);
  if (head[ELF_DATA_AT] == 2) machine = uint16_t(machine >> 8 | machine << 8);
  if (machine == EM_X86_64) return "Linux x86-64";
  if (machine == EM_AARCH64) return "Linux aarch64";
  return fmt::format("ELF machine {}", machine);
}

// The two programs of a dos+windows program.
void inspect_dual(StubInfo& info, std::span<const uint8_t> head, const DualProgram& dual) {
  const auto texts = program_texts(head);
  info.programs = {{"MS-DOS", 0, dual.dos_bytes, texts[0]},
                   {"Windows " + pe_machine_name(dual.pe.machine), dual.windows_at,
                    dual.windows_bytes(), texts[1]}};
  info.program_end = dual.end;
  info.image_end = dual.dos_bytes;
}

StubInfo inspect_stub(const ByteSource& source, uint64_t bytes,
                      std::span<const KnownProgram> known) {
  StubInfo info;
  info.bytes = bytes;
  std::vector<uint8_t> head(std::min(bytes, STUB_SCAN_MAX));
  source.read(0, head);
  info.mz = head.size() >= 2 && head[0] == 'M' && head[1] == 'Z';
  if (auto dual = find_dual(head)) {
    inspect_dual(info, head, *dual);
  } else {
    if (info.mz) {
      try {
        info.image_end = mz_image_end(head, source.label());
      } catch (const Error& e) {
        info.header_problem = e.what();
      }
    }
    std::string problem;
    info.programs = {{program_target(head, problem), 0, bytes, find_product_text(head)}};
    if (!problem.empty()) info.header_problem = source.label() + ": " + problem;
  }
  info.texts = info.programs.front().texts;
  info.text_block = !find_product_text_markers(head).empty();
  // The whole program or nothing: a digest of its first part would name no
  // program.
  if (head.size() == bytes) info.digest = program_digest(head);
  if (info.digest) info.known = find_known_program(known, *info.digest);
  for (const ProgramInfo& p : info.programs)
    info.target += (info.target.empty() ? "" : " + ") + p.target;
  return info;
}

// The words for a program that carries the product-text block and is not
// one of the kit's: the block proves nothing, the program is whoever's.
constexpr const char* CARRIES_BLOCK =
    "an unknown program (it carries the kit's product-text block but is not one of this kit's "
    "stubs): running this file runs that program";

}  // namespace

std::string StubInfo::describe() const {
  if (bytes == 0) return "no program at all";
  if (programs.size() == 2) {
    auto part = [](const ProgramInfo& p) {
      return p.offset == 0
                 ? fmt::format("{} ({} bytes)", p.target, p.bytes)
                 : fmt::format("{} ({} bytes from offset {})", p.target, p.bytes, p.offset);
    };
    const std::string parts = fmt::format("{} and {}", part(programs[0]), part(programs[1]));
    if (kit()) return fmt::format("the kit's installer programs {} for {}", known->version, parts);
    if (text_block) return fmt::format("{}: {}", CARRIES_BLOCK, parts);
    return "an unknown dos+windows program: " + parts;
  }
  if (kit())
    return fmt::format("the kit's installer program {} for {}", known->version,
                       target.empty() ? std::string(known->word) : target);
  if (text_block) return CARRIES_BLOCK;
  if (target.empty()) return "an unknown program (no MZ or ELF header)";
  return "an unknown program (" + target + ")";
}

Inspection inspect_installer(const ByteSource& source, std::span<const KnownProgram> known) {
  Inspection in;
  in.payload = read_payload(source);
  in.stub = inspect_stub(source, in.payload.first_entry_offset, known);
  in.streams.resize(in.payload.entries.size());
  bool marker_seen = false;
  for (size_t i = 0; i < in.payload.entries.size(); ++i) {
    const PayloadEntry& e = in.payload.entries[i];
    if (e.kind == ENTRY_KEEP || e.kind == ENTRY_REPLACE) {
      ++in.sections;
      marker_seen = true;
    }
    if (e.kind == ENTRY_DIR) ++in.directories;
    if (e.kind != ENTRY_FILE) continue;
    // Entries before the first marker form a replace section of their own.
    if (!marker_seen) {
      ++in.sections;
      marker_seen = true;
    }
    ++in.files;
    in.streams[i] = check_stream(source, e);
    if (!in.streams[i].ok()) ++in.damaged;
    in.bytes_expanded += in.streams[i].expanded_bytes;
    in.bytes_packed += e.size;
  }
  if (in.payload.info) in.payload_crc = payload_crc(source, in.payload);
  return in;
}

// ---------------------------------------------------------------------------
// verify
// ---------------------------------------------------------------------------

namespace {

// The warnings about a dos+windows program: its two programs must end
// where the payload starts and show the same texts.
void check_dual(const StubInfo& stub, const std::string& label,
                std::vector<std::string>& warnings) {
  if (*stub.program_end != stub.bytes)
    warnings.push_back(fmt::format(
        "{}: the Windows program's last section ends at offset {}, but the payload starts at {}",
        label, *stub.program_end, stub.bytes));
  const auto& dos = stub.programs[0].texts;
  const auto& windows = stub.programs[1].texts;
  if (dos && windows && (dos->title != windows->title || dos->notice != windows->notice))
    warnings.push_back(fmt::format(
        "{}: the MS-DOS program shows the title '{}' and notice '{}', the Windows program '{}' "
        "and '{}'",
        label, printable(dos->title), printable(dos->notice), printable(windows->title),
        printable(windows->notice)));
}

}  // namespace

VerifyReport verify_installer(const ByteSource& source, std::span<const KnownProgram> known) {
  VerifyReport r;
  r.inspection = inspect_installer(source, known);
  const Inspection& in = r.inspection;
  const std::string& label = source.label();
  for (const auto& pr : in.payload.problems)
    (pr.error ? r.errors : r.warnings)
        .push_back(fmt::format("{}: entry at offset {}: {}", label, pr.offset, pr.message));
  for (size_t i = 0; i < in.payload.entries.size(); ++i)
    if (!in.streams[i].ok())
      r.errors.push_back(fmt::format("{}: {}: {}", label, in.payload.entries[i].describe(),
                                     in.streams[i].problem));
  // Last: the check of everything at once, after those that name the place.
  if (!in.payload_crc_ok())
    r.errors.push_back(fmt::format(
        "{}: the payload's CRC-32 is {:08X}, but its payload info record at offset {} says {:08X}: "
        "bytes between offsets {} and {} were changed",
        label, *in.payload_crc, in.payload.info->offset, in.payload.info->crc,
        in.payload.info->offset + ENTRY_RECORD_BYTES, in.payload.file_size - TRAILER_BYTES));
  if (!in.stub.header_problem.empty())
    r.warnings.push_back(in.stub.header_problem);
  else if (in.stub.program_end)
    check_dual(in.stub, label, r.warnings);
  else if (in.stub.image_end && *in.stub.image_end != in.stub.bytes)
    r.warnings.push_back(fmt::format(
        "{}: the MZ header says the program image ends at offset {}, but the payload starts at {}",
        label, *in.stub.image_end, in.stub.bytes));
  if (in.payload.entries.empty())
    r.warnings.push_back(
        fmt::format("{}: the payload is empty; the installer installs nothing", label));
  if (!in.stub.kit())
    r.unknown_program =
        in.stub.text_block
            ? fmt::format("{}: the program in front of the payload is {}", label,
                          in.stub.describe())
            : fmt::format(
                  "{}: the program in front of the payload is {}, not one of the kit's "
                  "installer programs: running the file runs it",
                  label, in.stub.describe());
  return r;
}

}  // namespace kit
