// CRC-32, one byte per table lookup (see crc32.h).

#include "installer/crc32.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;  // x^32 + x^26 + ... + 1, bit-reversed

// table[b]: the CRC register after shifting the byte b through it. Entry 0
// is 0 and entry 128 is the polynomial itself, so a zero entry 128 marks a
// table not built yet.
uint32_t table[256];

void build_table() {
  for (uint16_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (uint8_t k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? CRC32_POLYNOMIAL : 0);
    table[b] = r;
  }
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (table[128] == 0) build_table();
  uint32_t r = ~crc;
  for (uint32_t i = 0; i < length; ++i) r = table[(r ^ data[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}
