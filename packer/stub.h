// The installer program that goes in front of a payload (the stub): finding
// it, cutting it to its program image, and setting the two product texts of
// its installation screen.
//
// Where the payload starts. A stub that begins with an MZ header (an MS-DOS
// program) is cut where its header says the program image ends,
//
//   image end = (pages - 1) * 512 + bytes_in_last_page    (bytes_in_last_page != 0)
//             = pages * 512                               (bytes_in_last_page == 0)
//
// with bytes_in_last_page the 16-bit word at offset 2 and pages the one at
// offset 4. Anything the stub file holds behind that (debug information, an
// old payload) is dropped, and the payload starts exactly at the image end,
// so the MS-DOS loader never loads any of it. Any other stub (the host
// installer, or a Windows program: an MZ header whose e_lfanew word at 0x3C
// points at "PE\0\0", where the MZ image is only the MS-DOS part in front
// of the PE headers) is kept whole and the payload follows its last byte.
// The two stubs of --stub dos+windows are composed into one program, and the
// payload follows its Windows part's last section (dual_stub.h).
//
// Product texts: format/product_text.h. The block is found by its marker,
// which must occur exactly once in the image when a text is to be set.

#ifndef PACKER_STUB_H
#define PACKER_STUB_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

struct Stub {
  std::vector<uint8_t> image;  // what goes in front of the payload
  bool mz = false;             // cut by its MZ header
  uint64_t file_size = 0;      // of the stub file
};

// The stubs that --stub names by a word, and their files:
//
//   host            the stub of the machine mkinstaller runs on (one of the next two)
//   linux-x86_64    stub-linux-x86_64
//   linux-aarch64   stub-linux-aarch64
//   dos             stub-dos.exe
//   windows         stub-windows.exe
//   dos+windows     both: pack composes them into one program (dual_stub.h)
//
// Anything else names a stub file.
inline constexpr const char* STUB_WORDS[] = {"host", "linux-x86_64", "linux-aarch64",
                                             "dos",  "windows",      "dos+windows"};
// The word of STUB_WORDS that names two stubs, the MS-DOS one first.
inline constexpr const char* DUAL_STUB_WORD = "dos+windows";

// The file name of the stub that a word of STUB_WORDS names
// ("stub-linux-x86_64", "stub-dos.exe", ...); nothing for DUAL_STUB_WORD
// (two files), for "host" on a machine for which the kit builds no stub, and
// for any other word.
std::optional<std::string> stub_file_name(std::string_view which);

// Where the named stubs are looked for, in order: next to mkinstaller
// (tool_dir, the directory of the running program: the build tree puts
// every program into one directory), then TOOL_DIR/../lib/mkinstaller (the
// installed layout: mkinstaller in bin/, the stubs in lib/mkinstaller/).
std::vector<std::filesystem::path> stub_directories(const std::filesystem::path& tool_dir);

// The stub files for `which` (a word above or a file name): one, or for
// DUAL_STUB_WORD the MS-DOS stub and the Windows stub. Throws kit::Error
// when one is not there; for a word, the message names every place that
// was searched.
std::vector<std::filesystem::path> resolve_stubs(const std::string& which,
                                                 const std::filesystem::path& tool_dir);
// The one stub file for `which`; kit::Error for DUAL_STUB_WORD too.
std::filesystem::path resolve_stub(const std::string& which, const std::filesystem::path& tool_dir);

// True when the file is a Windows (PE) program: an MZ header of at least 4
// paragraphs whose e_lfanew points at "PE\0\0" inside the file.
bool is_pe_image(std::span<const uint8_t> file);

// The end of the program image by the file's MZ header, or nothing for a
// file that does not start with "MZ" or is a Windows program (its MZ
// header describes only the MS-DOS part in front). Throws kit::Error for an
// MZ header that does not describe an image inside the file.
std::optional<uint64_t> mz_image_end(std::span<const uint8_t> file, const std::string& label);
// The same for any file that starts with "MZ", a Windows program too: where
// the MS-DOS loader's image ends.
uint64_t mz_header_image_end(std::span<const uint8_t> file, const std::string& label);

// Reads a stub and cuts it to its image. Throws kit::Error.
Stub load_stub(const std::filesystem::path& path);

// Why `text` cannot be a product text of at most `max` characters (only
// printable ASCII is allowed), or nothing when it can.
std::optional<std::string> product_text_problem(std::string_view text, size_t max);

// Overwrites the title and/or notice in the stub's product text block.
// Throws kit::Error (naming `label`) when a text is refused or the block is
// not there exactly once; with neither text given, the image is not touched.
void set_product_text(std::vector<uint8_t>& image, const std::optional<std::string>& title,
                      const std::optional<std::string>& notice, const std::string& label);

struct ProductTexts {
  std::string title;
  std::string notice;
  uint32_t payload_offset = 0;  // where pack put the payload's first record; 0: not set
};

// The contents of the one product text block in `image`, or nothing when
// the marker does not occur exactly once.
std::optional<ProductTexts> find_product_text(std::span<const uint8_t> image);

// The offset of every occurrence of the product text marker in `image`.
std::vector<size_t> find_product_text_markers(std::span<const uint8_t> image);

// Sets the block's payload_offset: the offset of the payload's first
// record (its ENTRY_PAYLOAD_INFO), or 0 for a payload without integrity
// records. Returns false, changing nothing, when the image has no single
// product text block (a stub of the vendor's own).
bool set_payload_offset(std::vector<uint8_t>& image, uint32_t offset);

}  // namespace kit

#endif  // PACKER_STUB_H
