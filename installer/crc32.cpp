// CRC-32, four bytes per step of four table lookups (see crc32.h).
//
// The register is updated a byte at a time by
//
//   r = table[0][(r ^ byte) & 0xFF] ^ (r >> 8)
//
// Four such steps in a row depend on the four input bytes only through
// r ^ (b0 | b1 << 8 | b2 << 16 | b3 << 24), and each of its bytes then passes
// through a fixed number of further steps with nothing but zero bytes
// behind it. table[k][n] is the register after the byte n and k zero bytes,
// so four steps are one XOR of four lookups:
//
//   x = r ^ le32(p)
//   r = table[3][x & 0xFF] ^ table[2][(x >> 8) & 0xFF]
//     ^ table[1][(x >> 16) & 0xFF] ^ table[0][x >> 24]
//
// That is a quarter of the loop overhead of the byte-wise form, which is
// what counts on the 16-bit installer, where the CRC of every installed
// byte and of the whole payload is checked. The tables (4 KiB) are built on
// first use rather than stored, which keeps them out of the MS-DOS program
// file.

#include "installer/crc32.h"

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;  // x^32 + x^26 + ... + 1, bit-reversed

// table[0][b]: the register after shifting the byte b through it; table[k]
// as above. Entry 0 of each is 0 and table[0][128] is the polynomial itself,
// so a zero table[0][128] marks the tables not built yet.
uint32_t table[4][256];

void build_tables() {
  for (uint16_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (uint8_t k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? CRC32_POLYNOMIAL : 0);
    table[0][b] = r;
  }
  for (uint16_t k = 1; k < 4; ++k)
    for (uint16_t b = 0; b < 256; ++b)
      table[k][b] = table[0][table[k - 1][b] & 0xFF] ^ (table[k - 1][b] >> 8);
}

#if defined(KIT_CPU_I386_16)
// The four-byte steps in 16-bit real mode on a 386 or later (one segment,
// DS = ES; see the build's flags). Every instruction counts on the slow
// machines this runs on: twelve per four bytes, where the compiler's code
// of the loop below takes about twice as many. `words` is the number of
// four-byte steps, at most 16383 so that CX holds it. Returns the register.
uint32_t steps_of_four(uint32_t r, const uint8_t* p, uint16_t words) {
  uint32_t x, index;
  asm volatile(
      "1:\n\t"
      "lodsl\n\t"
      "xorl %%edx, %%eax\n\t"
      "movzbl %%al, %%ebx\n\t"
      "movl 3*1024(%[t],%%ebx,4), %%edx\n\t"
      "movzbl %%ah, %%ebx\n\t"
      "xorl 2*1024(%[t],%%ebx,4), %%edx\n\t"
      "shrl $16, %%eax\n\t"
      "movzbl %%al, %%ebx\n\t"
      "xorl 1*1024(%[t],%%ebx,4), %%edx\n\t"
      "movzbl %%ah, %%ebx\n\t"
      "xorl (%[t],%%ebx,4), %%edx\n\t"
      "loop 1b"
      : "+d"(r), "+S"(p), "+c"(words), "=&a"(x), "=&b"(index)
      : [t] "D"(&table[0][0])
      : "cc", "memory");
  return r;
}
#endif

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (table[0][128] == 0) build_tables();
  uint32_t r = ~crc;
#if defined(KIT_CPU_I386_16)
  constexpr uint32_t MAX_STEPS = 16383;
  while (length >= 4) {
    uint32_t steps = length / 4 < MAX_STEPS ? length / 4 : MAX_STEPS;
    r = steps_of_four(r, data, (uint16_t)steps);
    data += steps * 4;
    length -= steps * 4;
  }
#else
  for (; length >= 4; length -= 4, data += 4) {
    uint32_t x = r ^ ((uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
                      (uint32_t)data[3] << 24);
    r = table[3][x & 0xFF] ^ table[2][(x >> 8) & 0xFF] ^ table[1][(x >> 16) & 0xFF] ^
        table[0][x >> 24];
  }
#endif
  for (uint32_t i = 0; i < length; ++i) r = table[0][(r ^ data[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}
