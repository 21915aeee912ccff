// CRC-32 (see crc32.h), table driven.
//
// The 16- and 32-bit builds take one byte per table lookup. 64-bit hosts,
// where the installer checks tens of megabytes and the table's size does
// not matter, take eight bytes per step with eight tables ("slicing"):
// table[k][b] is the CRC register after shifting the byte b and then k zero
// bytes through it, so the eight lookups for eight bytes can be made
// independently of each other and combined with XOR.

#include "installer/crc32.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;  // x^32 + x^26 + ... + 1, bit-reversed

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint16_t SLICES = 8;
#else
constexpr uint16_t SLICES = 1;
#endif

// Entry 0 is 0 and entry 128 of the first table is the polynomial itself,
// so a zero there marks tables not built yet.
uint32_t table[SLICES][256];

void build_tables() {
  for (uint16_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (uint8_t k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? CRC32_POLYNOMIAL : 0);
    table[0][b] = r;
  }
  for (uint16_t k = 1; k < SLICES; ++k)
    for (uint16_t b = 0; b < 256; ++b)
      table[k][b] = (table[k - 1][b] >> 8) ^ table[0][table[k - 1][b] & 0xFF];
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (table[0][128] == 0) build_tables();
  uint32_t r = ~crc;
  uint32_t i = 0;
  if constexpr (SLICES == 8) {
    for (; length - i >= 8; i += 8) {
      const uint8_t* p = data + i;
      const uint32_t lo =
          r ^ (p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
      r = table[7][lo & 0xFF] ^ table[6][(lo >> 8) & 0xFF] ^ table[5][(lo >> 16) & 0xFF] ^
          table[4][lo >> 24] ^ table[3][p[4]] ^ table[2][p[5]] ^ table[1][p[6]] ^ table[0][p[7]];
    }
  }
  for (; i < length; ++i) r = table[0][(r ^ data[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}
