// Made-up installer stubs with real executable headers, for the tests of
// stubs and of the dos+windows program: a small MS-DOS program (an MZ
// header and a load module) and a small Windows program (PE32 headers and
// sections), each optionally carrying a product text block, and a Windows
// program with one of the things that a dos+windows composition must
// refuse. Written from the format's field offsets here, apart from
// packer/pe_image.h, so that a test does not check the packer against
// itself.

#ifndef TESTS_SUPPORT_EXE_BUILDER_H
#define TESTS_SUPPORT_EXE_BUILDER_H

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/payload.h"
#include "format/product_text.h"

namespace kit::test {

// A product text block with default texts and payload_offset 0.
inline std::vector<uint8_t> product_text_block(const std::string& title,
                                               const std::string& notice) {
  std::vector<uint8_t> b(sizeof(ProductText), 0);
  std::copy_n(PRODUCT_MARKER, PRODUCT_MARKER_BYTES, b.begin());
  std::copy(title.begin(), title.end(), b.begin() + offsetof(ProductText, title));
  std::copy(notice.begin(), notice.end(), b.begin() + offsetof(ProductText, notice));
  return b;
}

// Bytes that differ from offset to offset, seeded, so that a section or
// load module moved to the wrong place or cut short shows.
inline std::vector<uint8_t> pattern_of(size_t bytes, uint32_t seed) {
  std::vector<uint8_t> out(bytes);
  for (auto& b : out) {
    seed = seed * 1103515245u + 12345u;
    b = uint8_t(seed >> 16);
  }
  return out;
}

// An MS-DOS program: a 32-byte MZ header, then a load module of
// `load_bytes` (260 at least) with a product text block at offset 100
// (unless without).
// Memory, stack and entry fields have values of their own, so that a copy
// that loses one shows.
inline std::vector<uint8_t> make_dos_stub(size_t load_bytes, bool with_text = true,
                                          uint16_t relocations = 0) {
  std::vector<uint8_t> s(32, 0);
  const size_t total = 32 + load_bytes;
  s[0] = 'M', s[1] = 'Z';
  store_le16(&s[2], uint16_t(total % 512));          // e_cblp
  store_le16(&s[4], uint16_t((total + 511) / 512));  // e_cp
  store_le16(&s[6], relocations);                    // e_crlc
  store_le16(&s[8], 2);                              // e_cparhdr: 32 bytes
  store_le16(&s[10], 0x0C14);                        // e_minalloc
  store_le16(&s[12], 0x0C15);                        // e_maxalloc
  store_le16(&s[14], 0x0010);                        // e_ss
  store_le16(&s[16], 0xFFF0);                        // e_sp
  store_le16(&s[20], 0x0004);                        // e_ip
  store_le16(&s[22], 0x0001);                        // e_cs
  store_le16(&s[24], 0x1C);                          // e_lfarlc
  store_le16(&s[26], 0);                             // e_ovno
  auto load = pattern_of(load_bytes, 7);
  if (with_text && load_bytes < 100 + sizeof(ProductText))
    throw std::logic_error("make_dos_stub: no room for the product text block");
  if (with_text) {
    auto block = product_text_block("DOS title", "DOS notice");
    std::copy(block.begin(), block.end(), load.begin() + 100);
  }
  s.insert(s.end(), load.begin(), load.end());
  return s;
}

// What goes into a made-up Windows program; every knob but the defaults
// makes one that a dos+windows composition must refuse.
struct PeShape {
  uint16_t machine = 0x014C;  // x86
  uint32_t file_alignment = 0x200;
  uint32_t size_of_headers = 0x200;
  uint32_t e_lfanew = 0x80;
  // The sections' raw bytes (0: none, as .bss); the text block goes into
  // the second at offset 40 (unless without).
  std::vector<uint32_t> raw_sizes = {0x600, 0x200, 0};
  bool with_text = true;
  uint32_t certificate_bytes = 0;  // a certificate table at the file's end
  uint32_t debug_bytes = 0;        // a debug directory in the first section
  uint32_t bound_import_rva = 0;   // a bound import table in the headers
  uint32_t symbol_table_at = 0;    // a COFF symbol table
  uint32_t overlay_bytes = 0;      // bytes after the last section
  uint32_t raw_size_excess = 0;    // added to the first section's SizeOfRawData
  uint16_t relocation_count = 0;   // COFF relocations of the first section
};

// A PE32 program of the given shape: MZ header (e_cparhdr 4, an image of 1168
// bytes as the linker writes it) and a message stub, PE headers at
// e_lfanew (optional header of 224 bytes, 16 directories, CheckSum
// 0x1234), one section header per raw size, the sections' data from the
// headers' end on, each at the next multiple of the file alignment, RVAs
// from 0x1000 in steps of 0x1000.
inline std::vector<uint8_t> make_pe_stub(const PeShape& shape = {}) {
  const size_t opt_bytes = 224, sections = shape.raw_sizes.size();
  std::vector<uint8_t> f(
      std::max<size_t>(shape.size_of_headers, shape.e_lfanew + 4 + 20 + opt_bytes + 40 * sections),
      0);
  f[0] = 'M', f[1] = 'Z';
  store_le16(&f[2], 0x90);
  store_le16(&f[4], 3);
  store_le16(&f[8], 4);
  store_le16(&f[24], 0x40);
  store_le32(&f[0x3C], shape.e_lfanew);
  const std::string message = "This program needs Windows.\r\n$";
  std::copy(message.begin(), message.end(), f.begin() + 0x4E);
  uint8_t* pe = &f[shape.e_lfanew];
  pe[0] = 'P', pe[1] = 'E';
  uint8_t* coff = pe + 4;
  store_le16(coff + 0, shape.machine);
  store_le16(coff + 2, uint16_t(sections));
  store_le32(coff + 8, shape.symbol_table_at);
  store_le32(coff + 12, shape.symbol_table_at ? 3 : 0);
  store_le16(coff + 16, uint16_t(opt_bytes));
  store_le16(coff + 18, 0x0102);  // executable, 32-bit
  uint8_t* opt = coff + 20;
  store_le16(opt + 0, 0x10B);
  store_le32(opt + 16, 0x1000);  // entry point
  store_le32(opt + 28, 0x400000);
  store_le32(opt + 32, 0x1000);  // section alignment
  store_le32(opt + 36, shape.file_alignment);
  store_le32(opt + 56, uint32_t(0x1000 * (sections + 1)));
  store_le32(opt + 60, shape.size_of_headers);
  store_le32(opt + 64, 0x1234);  // CheckSum
  store_le16(opt + 68, 3);       // console
  store_le32(opt + 92, 16);
  uint8_t* dirs = opt + 96;
  store_le32(dirs + 1 * 8, 0x1010), store_le32(dirs + 1 * 8 + 4, 40);  // imports in .text
  if (shape.debug_bytes) store_le32(dirs + 6 * 8, 0x1100), store_le32(dirs + 6 * 8 + 4, 28);
  if (shape.bound_import_rva)
    store_le32(dirs + 11 * 8, shape.bound_import_rva), store_le32(dirs + 11 * 8 + 4, 16);
  uint8_t* table = opt + opt_bytes;

  const auto aligned = [&](size_t n) {
    return uint32_t((n + shape.file_alignment - 1) / shape.file_alignment * shape.file_alignment);
  };
  uint32_t at = aligned(f.size());
  std::vector<std::vector<uint8_t>> data;
  for (size_t i = 0; i < sections; ++i) {
    uint8_t* h = table + i * 40;
    const std::string name = i == 0 ? ".text" : i == 1 ? ".data" : ".bss" + std::to_string(i);
    std::copy(name.begin(), name.end(), h);
    const uint32_t raw = shape.raw_sizes[i] + (i == 0 ? shape.raw_size_excess : 0);
    store_le32(h + 8, raw ? raw - 5 : 0x3000);  // VirtualSize
    store_le32(h + 12, uint32_t(0x1000 * (i + 1)));
    store_le32(h + 16, raw);
    store_le32(h + 20, raw ? at : 0);
    if (i == 0) store_le16(h + 32, shape.relocation_count);
    if (i == 0 && shape.relocation_count) store_le32(h + 24, at);
    store_le32(h + 36, i == 0 ? 0x60000020 : 0xC0000040);
    data.push_back(pattern_of(raw, uint32_t(100 + i)));
    if (i == 1 && shape.with_text && raw >= 40 + sizeof(ProductText)) {
      auto block = product_text_block("Windows title", "Windows notice");
      std::copy(block.begin(), block.end(), data.back().begin() + 40);
    }
    at += aligned(raw);
  }
  for (size_t i = 0; i < sections; ++i) {
    if (data[i].empty()) continue;
    f.resize(aligned(f.size()), 0);
    f.insert(f.end(), data[i].begin(), data[i].end());
  }
  f.insert(f.end(), shape.overlay_bytes, 0xEE);
  if (shape.certificate_bytes) {
    // The certificate table's "RVA" is its file offset; its data
    // directory lies in the headers copied above.
    uint8_t* cert = &f[shape.e_lfanew + 4 + 20 + 96 + 4 * 8];
    store_le32(cert, uint32_t(f.size())), store_le32(cert + 4, shape.certificate_bytes);
    f.insert(f.end(), shape.certificate_bytes, 0xCE);
  }
  return f;
}

}  // namespace kit::test

#endif  // TESTS_SUPPORT_EXE_BUILDER_H
