// mz_wrap: puts an MS-DOS "MZ" executable header in front of a flat 16-bit
// program image (link.ld's output), so that DOS loads it as an .EXE.
//
//   mz_wrap IMAGE OUT.EXE
//
// The header is the smallest DOS accepts: 32 bytes (2 paragraphs), no
// relocations. The program runs in one 64 KiB segment that starts at the
// image (crt0.S sets CS = DS = SS and its own stack), so the header asks for
// exactly the memory that completes that segment: the minimum and maximum
// extra allocation are both 64 KiB less the image, rounded up to paragraphs.
// DOS then keeps the rest of memory free, and a program that does not fit
// fails to load instead of starting short of memory.
//
// Anything appended to the file later (an installer's payload) lies beyond
// the size counted here, so the loader leaves it on disk.

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t HEADER_BYTES = 32;
constexpr size_t SEGMENT_BYTES = 0x10000;

void put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  out[at] = uint8_t(value & 0xFF);
  out[at + 1] = uint8_t((value >> 8) & 0xFF);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mz_wrap IMAGE OUT.EXE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mz_wrap: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (image.empty() || image.size() >= SEGMENT_BYTES) {
    std::fprintf(stderr, "mz_wrap: %s: image of %zu bytes does not fit one 64 KiB segment\n",
                 argv[1], image.size());
    return 1;
  }

  const size_t total = HEADER_BYTES + image.size();
  const size_t extra_paragraphs = (SEGMENT_BYTES - image.size() + 15) / 16;
  std::vector<uint8_t> out(HEADER_BYTES, 0);
  out[0] = 'M';
  out[1] = 'Z';
  put16(out, 2, total % 512);          // bytes in the last 512-byte page (0: full)
  put16(out, 4, (total + 511) / 512);  // 512-byte pages, the last one partly used
  put16(out, 6, 0);                    // relocations
  put16(out, 8, HEADER_BYTES / 16);    // header size in paragraphs
  put16(out, 10, extra_paragraphs);    // minimum extra memory
  put16(out, 12, extra_paragraphs);    // maximum extra memory
  put16(out, 14, 0);                   // SS, relative to the image (crt0 sets its own)
  put16(out, 16, 0xFFFE);              // SP
  put16(out, 18, 0);                   // checksum, unused
  put16(out, 20, 0);                   // IP: _start is at offset 0
  put16(out, 22, 0);                   // CS, relative to the image
  put16(out, 24, 0x1C);                // offset of the (empty) relocation table
  put16(out, 26, 0);                   // overlay number
  out.insert(out.end(), image.begin(), image.end());

  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
  if (!file.flush()) {
    std::fprintf(stderr, "mz_wrap: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
