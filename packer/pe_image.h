// The headers of a Windows (PE) program, and the MZ header in front of it
// and of every MS-DOS program, read as far as mkinstaller needs them: to name the program's target
// in a listing, to recognise and check a dos+windows program (dual_stub.h), and to move a Windows
// stub's sections when it composes one.
//
// A PE file starts with an MZ header whose 32-bit word at 0x3C (e_lfanew)
// gives the offset of the PE headers:
//
//   e_lfanew        "PE\0\0"
//   + 4             COFF file header, 20 bytes: machine, number of sections,
//                   the (unused) symbol table's file offset, the size of the
//                   optional header, characteristics
//   + 24            optional header: magic 0x10B (PE32) or 0x20B (PE32+),
//                   entry point, image base, section and file alignment,
//                   SizeOfImage, SizeOfHeaders, CheckSum, ..., then the data
//                   directories (RVA and size each)
//   + 24 + SizeOfOptionalHeader   the section table, 40 bytes a section:
//                   name, VirtualSize, VirtualAddress (RVA), SizeOfRawData,
//                   PointerToRawData (a file offset), relocation and line
//                   number pointers (unused in images), characteristics
//
// The loader maps the first SizeOfHeaders bytes of the file at the image
// base and each section's SizeOfRawData bytes from PointerToRawData at its
// RVA. Nothing else of the file is read by the loader, with two exceptions
// that name file offsets: the certificate table (data directory 4, whose
// "RVA" is a file offset) and the debug directory's entries (data directory
// 6: each entry holds the file offset of its data).
//
// read_pe_image checks that every header and every section's raw data lie
// inside the bytes given, and nothing more: it reads programs of anyone.

#ifndef PACKER_PE_IMAGE_H
#define PACKER_PE_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kit {

// The MZ header in front, of an MS-DOS program and of a Windows program
// alike (16-bit little-endian words, but e_lfanew). The MS-DOS loader reads
// the image from e_cparhdr paragraphs up to (e_cp - 1) * 512 + e_cblp
// (e_cp * 512 when e_cblp is 0), then applies e_crlc relocations from
// e_lfarlc.
inline constexpr size_t MZ_LAST_PAGE_BYTES_AT = 0x02;    // e_cblp
inline constexpr size_t MZ_PAGES_AT = 0x04;              // e_cp
inline constexpr size_t MZ_RELOCATIONS_AT = 0x06;        // e_crlc
inline constexpr size_t MZ_HEADER_PARAGRAPHS_AT = 0x08;  // e_cparhdr
inline constexpr size_t MZ_MEMORY_AT = 0x0A;             // e_minalloc, e_maxalloc, e_ss, e_sp
inline constexpr size_t MZ_ENTRY_AT = 0x14;              // e_ip, e_cs (e_csum in front)
inline constexpr size_t MZ_RELOCATION_TABLE_AT = 0x18;   // e_lfarlc
inline constexpr size_t MZ_OVERLAY_AT = 0x1A;            // e_ovno
inline constexpr size_t MZ_HEADER_MIN = 0x1C;            // the fields the MS-DOS loader reads
inline constexpr size_t MZ_E_LFANEW_AT = 0x3C;           // uint32: the offset of "PE\0\0" (Windows)
inline constexpr uint64_t MZ_PAGE = 512;
inline constexpr uint64_t MZ_PARAGRAPH = 16;

// Offsets and sizes of the PE format (all numbers little-endian).
inline constexpr size_t PE_SIGNATURE_BYTES = 4;
inline constexpr size_t COFF_HEADER_BYTES = 20;
inline constexpr size_t COFF_MACHINE_AT = 0;               // uint16
inline constexpr size_t COFF_SECTIONS_AT = 2;              // uint16
inline constexpr size_t COFF_SYMBOL_TABLE_AT = 8;          // uint32, a file offset
inline constexpr size_t COFF_SYMBOLS_AT = 12;              // uint32
inline constexpr size_t COFF_OPTIONAL_HEADER_AT = 16;      // uint16: SizeOfOptionalHeader
inline constexpr size_t OPT_MAGIC_AT = 0;                  // uint16
inline constexpr size_t OPT_SECTION_ALIGNMENT_AT = 32;     // uint32, PE32 and PE32+ alike
inline constexpr size_t OPT_FILE_ALIGNMENT_AT = 36;        // uint32
inline constexpr size_t OPT_SIZE_OF_IMAGE_AT = 56;         // uint32
inline constexpr size_t OPT_SIZE_OF_HEADERS_AT = 60;       // uint32
inline constexpr size_t OPT_CHECKSUM_AT = 64;              // uint32
inline constexpr size_t OPT_PE32_DIRECTORY_COUNT_AT = 92;  // uint32: NumberOfRvaAndSizes
inline constexpr size_t OPT_PE32PLUS_DIRECTORY_COUNT_AT = 108;
inline constexpr uint16_t OPT_MAGIC_PE32 = 0x10B;
inline constexpr uint16_t OPT_MAGIC_PE32PLUS = 0x20B;
inline constexpr size_t SECTION_HEADER_BYTES = 40;
inline constexpr size_t SECTION_VIRTUAL_SIZE_AT = 8;        // uint32
inline constexpr size_t SECTION_RVA_AT = 12;                // uint32
inline constexpr size_t SECTION_RAW_SIZE_AT = 16;           // uint32: SizeOfRawData
inline constexpr size_t SECTION_RAW_AT = 20;                // uint32: PointerToRawData
inline constexpr size_t SECTION_RELOCATIONS_AT = 24;        // uint32, a file offset (objects only)
inline constexpr size_t SECTION_LINE_NUMBERS_AT = 28;       // uint32, a file offset (deprecated)
inline constexpr size_t SECTION_RELOCATION_COUNT_AT = 32;   // uint16
inline constexpr size_t SECTION_LINE_NUMBER_COUNT_AT = 34;  // uint16
inline constexpr size_t DIRECTORY_BYTES = 8;                // RVA, size
inline constexpr size_t DIRECTORY_COUNT_MAX = 16;
inline constexpr size_t DIRECTORY_CERTIFICATES = 4;  // its "RVA" is a file offset
inline constexpr size_t DIRECTORY_DEBUG = 6;         // its entries hold file offsets

struct PeSection {
  std::string name;  // up to 8 characters
  uint32_t virtual_size = 0;
  uint32_t rva = 0;
  uint32_t raw_size = 0;  // SizeOfRawData: bytes in the file
  uint32_t raw_at = 0;    // PointerToRawData
  uint32_t relocations_at = 0, line_numbers_at = 0;
  uint16_t relocation_count = 0, line_number_count = 0;
  uint64_t raw_end() const { return uint64_t(raw_at) + raw_size; }
};

struct PeDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct PeImage {
  uint32_t headers_at = 0;  // e_lfanew: where "PE\0\0" is
  uint16_t machine = 0;
  uint32_t symbol_table_at = 0, symbol_count = 0;
  uint16_t optional_header_bytes = 0;  // SizeOfOptionalHeader
  uint16_t magic = 0;                  // OPT_MAGIC_PE32 or OPT_MAGIC_PE32PLUS
  uint32_t section_alignment = 0, file_alignment = 0;
  uint32_t size_of_image = 0, size_of_headers = 0, checksum = 0;
  std::vector<PeDirectory> directories;  // NumberOfRvaAndSizes of them
  std::vector<PeSection> sections;

  // Where the section table is, and the first byte after it: the PE
  // headers are [headers_at, headers_end()).
  uint64_t section_table_at() const {
    return uint64_t(headers_at) + PE_SIGNATURE_BYTES + COFF_HEADER_BYTES + optional_header_bytes;
  }
  uint64_t headers_end() const {
    return section_table_at() + SECTION_HEADER_BYTES * sections.size();
  }
  // The end of the last raw data in the file: of the sections, or of the
  // headers when no section has any.
  uint64_t raw_end() const;
};

// The PE headers of `file`, or kit::Error (naming `label`) when the file is
// no PE program (is_pe_image) or a header or a section's raw data does not
// lie inside `file`.
PeImage read_pe_image(std::span<const uint8_t> file, const std::string& label);

// The processor of a PE machine number, as Windows names it: "x86",
// "x86-64", "ARM64", or "machine 0x1C4".
std::string pe_machine_name(uint16_t machine);

}  // namespace kit

#endif  // PACKER_PE_IMAGE_H
