// The dos+windows program: composing it and recognising it (see
// dual_stub.h).

#include "packer/dual_stub.h"

#include <algorithm>
#include <limits>

#include <fmt/core.h>

#include "format/payload.h"
#include "packer/error.h"
#include "packer/payload_rules.h"

namespace kit {
namespace {

// The composed MZ header takes the MS-DOS stub's memory and entry fields
// as they are: its load module is the same, so is what it needs.
constexpr size_t MZ_MEMORY_BYTES = 8;  // e_minalloc, e_maxalloc, e_ss, e_sp
constexpr size_t MZ_ENTRY_BYTES = 4;   // e_ip, e_cs
static_assert(MZ_E_LFANEW_AT + 4 == DUAL_PE_HEADERS_AT,
              "the PE headers follow the MZ header's fields, e_lfanew the last of them");

// The data directories by index, for messages.
constexpr const char* DIRECTORY_NAMES[DIRECTORY_COUNT_MAX] = {
    "export table",         "import table",
    "resource table",       "exception table",
    "certificate table",    "base relocation table",
    "debug directory",      "architecture",
    "global pointer",       "TLS table",
    "load configuration",   "bound import table",
    "import address table", "delay import table",
    "CLR runtime header",   "reserved"};

uint64_t align_up(uint64_t n, uint64_t alignment) {
  return (n + alignment - 1) / alignment * alignment;
}

bool power_of_two(uint64_t n) {
  return n != 0 && (n & (n - 1)) == 0;
}

// What keeps the MS-DOS stub out of a dos+windows program.
void check_dos_stub(std::span<const uint8_t> dos, const std::string& label,
                    std::vector<std::string>& problems) {
  if (is_pe_image(dos)) {
    problems.push_back(fmt::format(
        "{}: a Windows program; the MS-DOS part of dos+windows must be an MS-DOS program", label));
    return;
  }
  if (dos.size() < 2 || dos[0] != 'M' || dos[1] != 'Z') {
    problems.push_back(fmt::format("{}: not an MS-DOS (MZ) program", label));
    return;
  }
  try {
    if (mz_header_image_end(dos, label) != dos.size())
      problems.push_back(fmt::format("{}: its MZ image is not the whole stub image", label));
  } catch (const Error& e) {
    problems.push_back(e.what());
    return;
  }
  if (uint64_t(load_le16(dos.data() + MZ_HEADER_PARAGRAPHS_AT)) * MZ_PARAGRAPH >= dos.size())
    problems.push_back(fmt::format("{}: its MZ image holds nothing but its header", label));
  if (const uint16_t relocations = load_le16(dos.data() + MZ_RELOCATIONS_AT); relocations != 0)
    problems.push_back(fmt::format(
        "{}: the MS-DOS program has {} relocations; a dos+windows program keeps no relocation "
        "table (its MZ header holds the PE headers)",
        label, relocations));
}

// What in the Windows stub's headers rules out moving its sections: every
// file offset but the sections' own, and the headers it would lose.
void check_pe_fields(const PeImage& pe, const std::string& label,
                     std::vector<std::string>& problems) {
  if (pe.symbol_table_at != 0 || pe.symbol_count != 0)
    problems.push_back(
        fmt::format("{}: a COFF symbol table at file offset {} ({} symbols); strip it (-s)", label,
                    pe.symbol_table_at, pe.symbol_count));
  for (size_t i = 0; i < pe.directories.size(); ++i) {
    const PeDirectory& d = pe.directories[i];
    if (d.rva == 0 && d.size == 0) continue;
    if (i == DIRECTORY_CERTIFICATES || i == DIRECTORY_DEBUG)
      problems.push_back(fmt::format(
          "{}: a {} ({} bytes), which names file offsets that moving the sections would break; "
          "a stub for dos+windows has none",
          label, DIRECTORY_NAMES[i], d.size));
    else if (d.rva < pe.size_of_headers)
      problems.push_back(
          fmt::format("{}: the {} lies in the PE headers (RVA 0x{:X}), which dos+windows rewrites",
                      label, DIRECTORY_NAMES[i], d.rva));
  }
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    const PeSection& s = pe.sections[i];
    if (s.relocations_at || s.line_numbers_at || s.relocation_count || s.line_number_count)
      problems.push_back(
          fmt::format("{}: PE section '{}' has COFF relocations or line numbers at file offsets",
                      label, printable(s.name)));
    if (s.raw_size == 0) continue;
    if (s.raw_at % pe.file_alignment != 0 || s.raw_size % pe.file_alignment != 0)
      problems.push_back(fmt::format(
          "{}: PE section '{}' has {} bytes at offset {}, not multiples of the file alignment {}",
          label, printable(s.name), s.raw_size, s.raw_at, pe.file_alignment));
    if (s.raw_at < pe.size_of_headers)
      problems.push_back(fmt::format(
          "{}: PE section '{}' has its data at offset {}, inside the {} bytes of headers", label,
          printable(s.name), s.raw_at, pe.size_of_headers));
  }
}

// What keeps the Windows stub out of a dos+windows program; its headers
// when they can be read.
std::optional<PeImage> check_windows_stub(std::span<const uint8_t> windows,
                                          const std::string& label,
                                          std::vector<std::string>& problems) {
  PeImage pe;
  try {
    pe = read_pe_image(windows, label);
  } catch (const Error& e) {
    problems.push_back(e.what());
    return std::nullopt;
  }
  if (!power_of_two(pe.file_alignment) || pe.file_alignment < MZ_PARAGRAPH) {
    problems.push_back(fmt::format("{}: the PE file alignment {} is no power of two from 16 up",
                                   label, pe.file_alignment));
    return std::nullopt;
  }
  // The MZ header becomes SizeOfHeaders bytes long and holds the PE headers
  // behind its own 64 bytes; the loader maps it below the first section.
  const uint64_t pe_bytes = pe.headers_end() - pe.headers_at;
  if (DUAL_PE_HEADERS_AT + pe_bytes > pe.size_of_headers || pe.size_of_headers % pe.file_alignment)
    problems.push_back(fmt::format(
        "{}: SizeOfHeaders is {}; it must be a multiple of the file alignment {} and hold 64 "
        "bytes of MZ header and the {} bytes of PE headers",
        label, pe.size_of_headers, pe.file_alignment, pe_bytes));
  for (const PeSection& s : pe.sections)
    if (s.rva < pe.size_of_headers)
      problems.push_back(
          fmt::format("{}: PE section '{}' starts at RVA 0x{:X}, inside the {} bytes of headers",
                      label, printable(s.name), s.rva, pe.size_of_headers));
  check_pe_fields(pe, label, problems);
  // Bytes behind the sections: a certificate table is refused above; any
  // other (an overlay that the program reads) would lose its place.
  uint64_t end = pe.raw_end();
  if (pe.directories.size() > DIRECTORY_CERTIFICATES) {
    const PeDirectory& certificates = pe.directories[DIRECTORY_CERTIFICATES];
    if (certificates.size && certificates.rva >= end)
      end = std::max<uint64_t>(end, uint64_t(certificates.rva) + certificates.size);
  }
  if (windows.size() > end)
    problems.push_back(fmt::format(
        "{}: {} bytes follow the last section's data (an overlay), which no header places; a "
        "dos+windows program could not keep them",
        label, windows.size() - end));
  return pe;
}

}  // namespace

DualLayout lay_out_dual(std::span<const uint8_t> dos_image, std::span<const uint8_t> windows,
                        const std::string& dos_label, const std::string& windows_label) {
  std::vector<std::string> problems;
  check_dos_stub(dos_image, dos_label, problems);
  std::optional<PeImage> pe = check_windows_stub(windows, windows_label, problems);
  if (!problems.empty()) throw Error(problems);

  DualLayout layout;
  layout.header_bytes = pe->size_of_headers;
  const uint64_t dos_header =
      uint64_t(load_le16(dos_image.data() + MZ_HEADER_PARAGRAPHS_AT)) * MZ_PARAGRAPH;
  layout.dos_image_end = layout.header_bytes + (dos_image.size() - dos_header);
  uint64_t at = align_up(layout.dos_image_end, pe->file_alignment);
  for (const PeSection& s : pe->sections) {
    layout.raw_at.push_back(s.raw_size ? uint32_t(at) : 0);
    at += s.raw_size;
  }
  layout.program_bytes = at;
  if (layout.dos_image_end > 0xFFFF * MZ_PAGE || at > std::numeric_limits<int32_t>::max())
    throw Error(
        fmt::format("{} and {}: too large for one dos+windows program", dos_label, windows_label));
  return layout;
}

std::vector<uint8_t> compose_dual(std::span<const uint8_t> dos_image,
                                  std::span<const uint8_t> windows, const DualLayout& layout) {
  const PeImage pe = read_pe_image(windows, "the Windows stub");
  std::vector<uint8_t> out(layout.program_bytes, 0);
  uint8_t* mz = out.data();

  // The MZ header: the MS-DOS stub's image behind a header of H bytes.
  mz[0] = 'M', mz[1] = 'Z';
  store_le16(mz + MZ_LAST_PAGE_BYTES_AT, uint16_t(layout.dos_image_end % MZ_PAGE));
  store_le16(mz + MZ_PAGES_AT, uint16_t((layout.dos_image_end + MZ_PAGE - 1) / MZ_PAGE));
  store_le16(mz + MZ_RELOCATIONS_AT, 0);
  store_le16(mz + MZ_HEADER_PARAGRAPHS_AT, uint16_t(layout.header_bytes / MZ_PARAGRAPH));
  std::copy_n(dos_image.data() + MZ_MEMORY_AT, MZ_MEMORY_BYTES, mz + MZ_MEMORY_AT);
  std::copy_n(dos_image.data() + MZ_ENTRY_AT, MZ_ENTRY_BYTES, mz + MZ_ENTRY_AT);
  store_le16(mz + MZ_RELOCATION_TABLE_AT, uint16_t(DUAL_PE_HEADERS_AT));
  std::copy_n(dos_image.data() + MZ_OVERLAY_AT, 2, mz + MZ_OVERLAY_AT);
  store_le32(mz + MZ_E_LFANEW_AT, DUAL_PE_HEADERS_AT);

  // The PE headers behind it, with the new places of the sections' data;
  // the stub's checksum covered the stub's file and holds no longer (0: no
  // checksum, as Windows takes it for a program).
  std::copy(windows.begin() + pe.headers_at, windows.begin() + long(pe.headers_end()),
            mz + DUAL_PE_HEADERS_AT);
  uint8_t* optional_header = mz + DUAL_PE_HEADERS_AT + PE_SIGNATURE_BYTES + COFF_HEADER_BYTES;
  store_le32(optional_header + OPT_CHECKSUM_AT, 0);
  uint8_t* section_table = optional_header + pe.optional_header_bytes;
  for (size_t i = 0; i < pe.sections.size(); ++i)
    store_le32(section_table + i * SECTION_HEADER_BYTES + SECTION_RAW_AT, layout.raw_at[i]);

  // The MS-DOS load module, then the sections' data.
  const uint64_t dos_header =
      uint64_t(load_le16(dos_image.data() + MZ_HEADER_PARAGRAPHS_AT)) * MZ_PARAGRAPH;
  std::copy(dos_image.begin() + long(dos_header), dos_image.end(), mz + layout.header_bytes);
  for (size_t i = 0; i < pe.sections.size(); ++i) {
    const PeSection& s = pe.sections[i];
    std::copy_n(windows.data() + s.raw_at, s.raw_size, mz + layout.raw_at[i]);
  }
  return out;
}

uint64_t DualProgram::windows_bytes() const {
  uint64_t bytes = 0;
  for (const PeSection& s : pe.sections) bytes += s.raw_size;
  return bytes;
}

std::optional<DualProgram> find_dual(std::span<const uint8_t> head) {
  if (!is_pe_image(head)) return std::nullopt;
  DualProgram dual;
  uint64_t load_at = 0;
  try {
    dual.pe = read_pe_image(head, "");
    dual.dos_bytes = mz_header_image_end(head, "");
    load_at = uint64_t(load_le16(head.data() + MZ_HEADER_PARAGRAPHS_AT)) * MZ_PARAGRAPH;
  } catch (const Error&) {
    return std::nullopt;
  }
  // An MS-DOS image of its own: behind the PE headers, apart from the
  // sections.
  if (load_at >= dual.dos_bytes ||
      load_at < std::max<uint64_t>(dual.pe.headers_end(), dual.pe.size_of_headers))
    return std::nullopt;
  dual.windows_at = std::numeric_limits<uint64_t>::max();
  for (const PeSection& s : dual.pe.sections) {
    if (s.raw_size == 0) continue;
    if (s.raw_at < dual.dos_bytes && s.raw_end() > load_at) return std::nullopt;
    dual.windows_at = std::min<uint64_t>(dual.windows_at, s.raw_at);
    dual.end = std::max(dual.end, s.raw_end());
  }
  if (dual.end == 0) return std::nullopt;  // no section data: no Windows program to speak of
  return dual;
}

std::vector<std::optional<ProductTexts>> program_texts(std::span<const uint8_t> head) {
  const std::optional<DualProgram> dual = find_dual(head);
  if (!dual) return {find_product_text(head)};
  std::optional<ProductTexts> windows;
  size_t markers = 0;
  for (const PeSection& s : dual->pe.sections) {
    if (s.raw_size == 0) continue;
    auto data = head.subspan(s.raw_at, s.raw_size);
    if (const size_t n = find_product_text_markers(data).size(); n > 0) {
      markers += n;
      windows = find_product_text(data);
    }
  }
  if (markers != 1) windows.reset();
  return {find_product_text(head.first(dual->dos_bytes)), windows};
}

}  // namespace kit
