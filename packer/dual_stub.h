// The dos+windows program: one file that MS-DOS runs as the kit's MS-DOS
// installer and Windows as its Windows installer, composed by pack from
// stub-dos.exe and stub-windows.exe (--stub dos+windows), and recognised
// by the reader and by list and verify.
//
// Each loader reads only its own part. The MS-DOS loader reads the MZ
// header and loads the image it describes (header paragraphs to image end);
// it never looks at e_lfanew. The Windows loader reads e_magic and e_lfanew
// of the MZ header and nothing else of it, then the PE headers there, maps
// the first SizeOfHeaders bytes and each section's raw data. So the MZ
// header is made as large as the Windows stub's headers (SizeOfHeaders,
// 512 bytes for the kit's stub) and holds the PE headers, and the sections
// move behind the MS-DOS image. With H = SizeOfHeaders, A = FileAlignment
// and L the MS-DOS stub's load module (its image after its own header):
//
//   offset 0            MZ header of H bytes (e_cparhdr = H / 16): the MS-DOS
//                       stub's e_minalloc, e_maxalloc, SS:SP, CS:IP and
//                       e_ovno; e_cblp and e_cp count H + L; no relocations
//                       (e_crlc 0, e_lfarlc 0x40, which also marks a new
//                       header); e_lfanew (0x3C) = 0x40
//   0x40                the Windows stub's PE headers: signature, file header,
//                       optional header (CheckSum 0: the stub's no longer
//                       holds), section table with each PointerToRawData
//                       moved; zero bytes up to H
//   H                   the MS-DOS stub's load module, unchanged; the MZ
//                       image ends at H + L
//   align(H + L, A)     the Windows stub's section data, in the order of the
//                       section table, each at a multiple of A; zero bytes
//                       in front of the first
//   end of the last     the payload's first record
//
// The RVAs stay as they were, so neither program changes a byte of its code;
// the MS-DOS load module is loaded at the same place as from its own file,
// so its memory (e_minalloc, e_maxalloc) stays right. The layout works
// only for a Windows stub that holds no other file offset than its
// sections' (no certificate table, debug directory, COFF symbol table or
// data after its sections) and no data in its headers that a directory
// points at, and for an MS-DOS stub without relocations: lay_out_dual
// refuses any other, saying why.

#ifndef PACKER_DUAL_STUB_H
#define PACKER_DUAL_STUB_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "packer/pe_image.h"
#include "packer/stub.h"

namespace kit {

// e_lfanew and e_lfarlc of a dos+windows program: the PE headers follow
// the 64 bytes of the MZ header's fields.
inline constexpr uint32_t DUAL_PE_HEADERS_AT = 0x40;

// Where pack puts each part of a dos+windows program.
struct DualLayout {
  uint32_t header_bytes = 0;     // H: the MZ header, = the Windows stub's SizeOfHeaders
  uint64_t dos_image_end = 0;    // H + L: where the MZ header says the MS-DOS image ends
  std::vector<uint32_t> raw_at;  // per section: its PointerToRawData (0: no raw data)
  uint64_t program_bytes = 0;    // the end of the last section: the payload's offset
};

// Checks that the two stubs can be composed and lays the composition out.
// `dos_image`: the MS-DOS stub's image as load_stub cuts it; `windows`: the
// whole Windows stub file. Throws kit::Error, one line for each reason,
// naming the stub (`dos_label`, `windows_label`) and what makes it unfit.
DualLayout lay_out_dual(std::span<const uint8_t> dos_image, std::span<const uint8_t> windows,
                        const std::string& dos_label, const std::string& windows_label);

// The dos+windows program of `layout` (from lay_out_dual on the same bytes).
std::vector<uint8_t> compose_dual(std::span<const uint8_t> dos_image,
                                  std::span<const uint8_t> windows, const DualLayout& layout);

// A dos+windows program as its headers describe it.
struct DualProgram {
  uint64_t dos_bytes = 0;          // the MS-DOS program: bytes [0, dos_bytes), its MZ image
  PeImage pe;                      // the Windows program's headers
  uint64_t windows_at = 0;         // the first byte of its section data
  uint64_t end = 0;                // the end of its last section's data: where the program ends
  uint64_t windows_bytes() const;  // of its sections' raw data
};

// The dos+windows program at the start of `head`, or nothing when `head`
// does not start with one: a PE program (is_pe_image) whose MZ header
// describes an MS-DOS image of its own, which lies after the PE headers
// (SizeOfHeaders) and apart from every section's raw data. (The MS-DOS part
// of any other Windows program is a few bytes inside its headers.) Every
// section's raw data must lie inside `head`.
std::optional<DualProgram> find_dual(std::span<const uint8_t> head);

// The product text blocks of the programs at the start of `head` (the
// bytes in front of a payload): for a dos+windows program the MS-DOS
// program's block (in its MZ image) and the Windows program's (in its
// sections), each found exactly once there, or nothing; for any other one,
// its one block (find_product_text).
std::vector<std::optional<ProductTexts>> program_texts(std::span<const uint8_t> head);

}  // namespace kit

#endif  // PACKER_DUAL_STUB_H
