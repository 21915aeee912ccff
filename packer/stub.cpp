// Stubs: resolving, cutting to the program image, product texts.

#include "packer/stub.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/core.h>

#include "format/payload.h"
#include "format/product_text.h"
#include "packer/error.h"
#include "packer/pe_image.h"

namespace kit {
namespace {

// A Windows program starts with an MZ header of at least 4 paragraphs whose
// e_lfanew gives the offset of its PE headers, "PE\0\0".
constexpr uint64_t MZ_NEW_HEADER_PARAGRAPHS = 4;

constexpr size_t TITLE_AT = offsetof(ProductText, title);
constexpr size_t NOTICE_AT = offsetof(ProductText, notice);
constexpr size_t PAYLOAD_OFFSET_AT = offsetof(ProductText, payload_offset);
// The explicit length keeps the literal's NUL out of the view. In the block the title follows the
// marker directly, so a search that included the NUL would miss a block with a title.
constexpr std::string_view MARKER{PRODUCT_MARKER, PRODUCT_MARKER_BYTES};
static_assert(sizeof(PRODUCT_MARKER) - 1 == PRODUCT_MARKER_BYTES,
              "the marker has no NUL in the block");

}  // namespace

// "host" is first turned into a processor's word and then mapped like any other. A word for two
// stubs has no single file name and gives nothing, as does an unknown word.
std::optional<std::string> stub_file_name(std::string_view which) {
  if (which == "host") {
    // The stub of the machine mkinstaller was built for, by the compiler's
    // target; the build names the stub it makes next to mkinstaller after
    // the same processor (platform/posix/CMakeLists.txt).
#if defined(__x86_64__)
    which = "linux-x86_64";
#elif defined(__aarch64__)
    which = "linux-aarch64";
#else
    return std::nullopt;
#endif
  }
  if (which == "linux-x86_64" || which == "linux-aarch64") return "stub-" + std::string(which);
  if (which == "dos") return std::string("stub-dos.exe");
  if (which == "windows") return std::string("stub-windows.exe");
  return std::nullopt;
}

namespace {

bool is_stub_word(std::string_view which) {
  return std::find(std::begin(STUB_WORDS), std::end(STUB_WORDS), which) != std::end(STUB_WORDS);
}

// A slot without a NUL is returned whole, and the read never goes beyond it. The caller must have
// checked that the slot lies inside the image, since subspan does not.
std::string read_slot(std::span<const uint8_t> image, size_t at, size_t bytes) {
  auto slot = image.subspan(at, bytes);
  auto nul = std::find(slot.begin(), slot.end(), uint8_t(0));
  return std::string(slot.begin(), nul);
}

}  // namespace

// The order is the search order: a stub next to the tool wins over an installed one. The path is
// normalised as text only, so /opt/kit/bin gives /opt/kit/lib/mkinstaller without following
// symbolic links. The error message of resolve_stub counts on exactly two entries.
std::vector<std::filesystem::path> stub_directories(const std::filesystem::path& tool_dir) {
  return {tool_dir, (tool_dir / ".." / "lib" / "mkinstaller").lexically_normal()};
}

// For the dual word the MS-DOS stub comes first and the Windows stub second; anything else gives a
// single path. If either stub is missing, resolve_stub throws and no partial list is returned.
std::vector<std::filesystem::path> resolve_stubs(const std::string& which,
                                                 const std::filesystem::path& tool_dir) {
  if (which == DUAL_STUB_WORD)
    return {resolve_stub("dos", tool_dir), resolve_stub("windows", tool_dir)};
  return {resolve_stub(which, tool_dir)};
}

std::filesystem::path resolve_stub(const std::string& which,
                                   const std::filesystem::path& tool_dir) {
  // With an error code, exists() does not throw for a path that cannot be examined; it returns
  // false, and the path counts as not found.
  std::error_code ec;
  if (which == DUAL_STUB_WORD)
    throw Error(fmt::format("--stub {}: names two stubs (resolve_stubs)", which));
  // Stub words take precedence over files, so a file that has the same name as a word must be
  // given with a directory, such as ./NAME.
  if (!is_stub_word(which)) {
    std::filesystem::path path = which;
    if (!std::filesystem::exists(path, ec))
      throw Error(fmt::format("{}: stub file not found", path.string()));
    return path;
  }
  // A known word can still lack a file name: "host" on a processor that has no stub.
  auto name = stub_file_name(which);
  if (!name)
    throw Error(
        fmt::format("--stub {}: the kit has no installer stub for this machine (give "
                    "--stub linux-x86_64, linux-aarch64, dos, windows, dos+windows or a stub "
                    "file)",
                    which));
  auto dirs = stub_directories(tool_dir);
  for (const auto& dir : dirs)
    if (std::filesystem::exists(dir / *name, ec)) return dir / *name;
  throw Error(
      fmt::format("{}: the {} installer stub is neither in {} nor in {} (build it, or give "
                  "--stub FILE)",
                  *name, which, dirs[0].string(), dirs[1].string()));
}

bool is_pe_image(std::span<const uint8_t> file) {
  if (file.size() < MZ_E_LFANEW_AT + 4 || file[0] != 'M' || file[1] != 'Z') return false;
  // A header of fewer than 4 paragraphs (64 bytes) ends before the e_lfanew field does, at 0x40.
  // The word at 0x3C then belongs at least partly to the MS-DOS program itself and is not an
  // offset.
  if (load_le16(file.data() + MZ_HEADER_PARAGRAPHS_AT) < MZ_NEW_HEADER_PARAGRAPHS) return false;
  const uint64_t at = load_le32(file.data() + MZ_E_LFANEW_AT);
  // The bounds test must stay first, as it guards the four indexed reads. `at` is 64-bit, so
  // adding 4 cannot wrap.
  return at + 4 <= file.size() && file[at] == 'P' && file[at + 1] == 'E' && file[at + 2] == 0 &&
         file[at + 3] == 0;
}

// Nothing is returned for a file without "MZ" and for a PE program, whose MZ header describes only
// the MS-DOS part in front; load_stub then keeps the whole file. A damaged header of a plain
// MS-DOS program throws.
std::optional<uint64_t> mz_image_end(std::span<const uint8_t> file, const std::string& label) {
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z' || is_pe_image(file)) return std::nullopt;
  return mz_header_image_end(file, label);
}

// Unlike mz_image_end, this also accepts a PE program and then gives the end of its MS-DOS part.
uint64_t mz_header_image_end(std::span<const uint8_t> file, const std::string& label) {
  if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z')
    throw Error(fmt::format("{}: no MZ header", label));
  if (file.size() < MZ_HEADER_MIN)
    throw Error(fmt::format("{}: the MZ header is cut short ({} bytes)", label, file.size()));
  uint64_t last_page = load_le16(file.data() + MZ_LAST_PAGE_BYTES_AT);
  uint64_t pages = load_le16(file.data() + MZ_PAGES_AT);
  uint64_t header = uint64_t(load_le16(file.data() + MZ_HEADER_PARAGRAPHS_AT)) * 16;
  // Zero pages would make `pages - 1` wrap round in the calculation below.
  if (pages == 0) throw Error(fmt::format("{}: the MZ header counts 0 pages", label));
  if (last_page >= MZ_PAGE)
    throw Error(fmt::format("{}: the MZ header counts {} bytes in the last page (511 at most)",
                            label, last_page));
  // The last page counts as full when its byte count is 0: 3 pages with 100 bytes in the last make
  // 2 * 512 + 100 = 1124, and with 0 they make 1536.
  uint64_t end = last_page == 0 ? pages * MZ_PAGE : (pages - 1) * MZ_PAGE + last_page;
  // Only a file that is too short is refused. Bytes after the image are allowed, and load_stub
  // cuts them off.
  if (end > file.size())
    throw Error(fmt::format("{}: the MZ header counts a {}-byte image, but the file has only {}",
                            label, end, file.size()));
  if (end < header)
    throw Error(
        fmt::format("{}: the MZ header counts a {}-byte image, smaller than its {}-byte "
                    "header",
                    label, end, header));
  return end;
}

Stub load_stub(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw Error(fmt::format("{}: cannot open the stub: {}", path.string(), std::strerror(errno)));
  Stub stub;
  stub.image.assign(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw Error(fmt::format("{}: read error", path.string()));
  // Taken before the cut below, so the difference from image.size() is the number of bytes
  // dropped.
  stub.file_size = stub.image.size();
  if (stub.image.empty()) throw Error(fmt::format("{}: the stub is empty", path.string()));
  if (auto end = mz_image_end(stub.image, path.string())) {
    stub.mz = true;
    // The end is never beyond the file's size, so this only shortens the image.
    stub.image.resize(*end);
  }
  return stub;
}

std::optional<std::string> product_text_problem(std::string_view text, size_t max) {
  if (text.size() > max)
    return fmt::format("{} characters; the installation screen has room for {}", text.size(), max);
  for (char c : text) {
    // Plain char may be signed; without the cast a byte such as 0xE9 would be negative and appear
    // wrongly in the message.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return fmt::format("byte 0x{:02X} is not printable ASCII", u);
  }
  // A second marker in the stub would hide the block from every reader
  // (pack's payload_offset, list, the digest that knows the kit's stubs).
  if (text.find(MARKER) != std::string_view::npos)
    return fmt::format("it holds the product text marker \"{}\", which must occur once in the stub",
                       PRODUCT_MARKER);
  return std::nullopt;
}

// Both texts are checked, and the block is found, before the first byte is written, so a refusal
// leaves the image unchanged. An absent text keeps what the stub has, while an empty one blanks
// its slot.
void set_product_text(std::vector<uint8_t>& image, const std::optional<std::string>& title,
                      const std::optional<std::string>& notice, const std::string& label) {
  if (!title && !notice) return;
  if (title)
    if (auto why = product_text_problem(*title, PRODUCT_TITLE_MAX))
      throw Error(fmt::format("title '{}' refused: {}", *title, *why));
  if (notice)
    if (auto why = product_text_problem(*notice, PRODUCT_NOTICE_MAX))
      throw Error(fmt::format("notice '{}' refused: {}", *notice, *why));

  auto found = find_product_text_markers(image);
  if (found.empty())
    throw Error(
        fmt::format("{}: the stub has no product text block (marker \"{}\"), so the title "
                    "and notice cannot be set",
                    label, PRODUCT_MARKER));
  if (found.size() > 1)
    throw Error(
        fmt::format("{}: the product text marker \"{}\" occurs {} times in the stub; it must "
                    "occur once",
                    label, PRODUCT_MARKER, found.size()));
  size_t at = found.front();
  // A marker's offset is within the image, so the subtraction cannot wrap; the same holds where
  // the other functions make this test.
  if (image.size() - at < sizeof(ProductText))
    throw Error(
        fmt::format("{}: the product text block at offset {} is cut off by the end of the "
                    "program image",
                    label, at));
  auto put = [&](size_t slot_at, size_t slot_bytes, const std::string& text) {
    // The whole slot is rewritten, NUL padding included, so the result does
    // not depend on what the stub's default text left there.
    std::fill_n(image.begin() + at + slot_at, slot_bytes, 0);
    std::copy(text.begin(), text.end(), image.begin() + at + slot_at);
  };
  // Slots are one byte longer than the longest text, so at least one NUL always remains for
  // read_slot to stop at.
  if (title) put(TITLE_AT, PRODUCT_TITLE_MAX + 1, *title);
  if (notice) put(NOTICE_AT, PRODUCT_NOTICE_MAX + 1, *notice);
}

std::vector<size_t> find_product_text_markers(std::span<const uint8_t> image) {
  std::vector<size_t> found;
  auto begin = image.begin();
  while (true) {
    auto it = std::search(begin, image.end(), MARKER.begin(), MARKER.end());
    if (it == image.end()) break;
    found.push_back(size_t(it - image.begin()));
    // The search resumes one byte on, not after the marker, so no occurrence is skipped. Offsets
    // come out in ascending order, which program_digest needs.
    begin = it + 1;
  }
  return found;
}

// Exactly one complete block is required, since with two markers it would be unclear which to
// believe. This is stricter than program_digest, which accepts several blocks that do not overlap.
std::optional<ProductTexts> find_product_text(std::span<const uint8_t> image) {
  auto found = find_product_text_markers(image);
  if (found.size() != 1 || image.size() - found.front() < sizeof(ProductText)) return std::nullopt;
  size_t at = found.front();
  return ProductTexts{read_slot(image, at + TITLE_AT, PRODUCT_TITLE_MAX + 1),
                      read_slot(image, at + NOTICE_AT, PRODUCT_NOTICE_MAX + 1),
                      load_le32(image.data() + at + PAYLOAD_OFFSET_AT)};
}

// Returns false, with the image untouched, under the same conditions as find_product_text. The
// field is one of those that program_digest takes as zero, so setting it does not change the
// digest.
bool set_payload_offset(std::vector<uint8_t>& image, uint32_t offset) {
  auto found = find_product_text_markers(image);
  if (found.size() != 1 || image.size() - found.front() < sizeof(ProductText)) return false;
  store_le32(image.data() + found.front() + PAYLOAD_OFFSET_AT, offset);
  return true;
}

}  // namespace kit
