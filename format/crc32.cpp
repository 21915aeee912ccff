// CRC-32 (see crc32.h), table driven, several bytes per step.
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
// and eight steps, with eight tables, the same over two words. The 16- and
// 32-bit builds take four bytes a step (on the 16-bit installer, where the
// CRC of every installed byte and of the whole payload is checked, in a
// loop of twelve instructions); 64-bit hosts eight, or 64 at a time by
// carry-less multiplication on x86-64 processors that have it. A build for
// size above all (KIT_CRC32_ONE_TABLE: the Windows stub, whose program
// bytes go out with every installer and whose installs are bound by the
// disk and its decoder) takes a byte a step with one table: some 160 bytes
// of code less for a slower loop. The tables (1, 4 or 8 KiB) are built on
// first use rather than stored, which keeps them out of the program files.

#include "format/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define CRC32_CLMUL 1
#endif

namespace {

constexpr uint32_t CRC32_POLYNOMIAL = 0xEDB88320u;  // x^32 + x^26 + ... + 1, bit-reversed

#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr uint16_t SLICES = 8;
#elif defined(KIT_CRC32_ONE_TABLE)
constexpr uint16_t SLICES = 1;
#else
constexpr uint16_t SLICES = 4;
#endif

// table[0][b]: the register after shifting the byte b through it; table[k]
// as above. Entry 0 of each is 0 and table[0][128] is the polynomial itself,
// so a zero table[0][128] marks the tables not built yet.
uint32_t table[SLICES][256];

void build_tables() {
  for (uint16_t b = 0; b < 256; ++b) {
    uint32_t r = b;
    for (uint8_t k = 0; k < 8; ++k) r = (r >> 1) ^ ((r & 1) ? CRC32_POLYNOMIAL : 0);
    table[0][b] = r;
  }
  for (uint16_t k = 1; k < SLICES; ++k)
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

#if CRC32_CLMUL
// x86-64 processors with carry-less multiplication (nearly all since 2010)
// fold the data 64 bytes a step: four 128-bit lanes, each multiplied by
// x^512 mod P and added to the next 64 bytes, then folded into one lane,
// reduced to 64 and then, by Barrett reduction, to the 32-bit register. The
// constants are powers of x modulo the polynomial P, bit-reversed into 33
// bits as the reflected CRC needs them: k1 = x^(4*128+32), k2 =
// x^(4*128-32), k3 = x^(128+32), k4 = x^(128-32) and k5 = x^64, all mod P,
// then P itself and mu = x^64 / P.
#define CLMUL_TARGET __attribute__((target("pclmul,sse4.1")))

CLMUL_TARGET inline __m128i load(const uint8_t* at) {
  return _mm_loadu_si128((const __m128i*)at);
}

// a's low half times k's low half, plus a's high half times k's high half,
// plus next.
CLMUL_TARGET inline __m128i fold(__m128i a, __m128i k, __m128i next) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x00), _mm_clmulepi64_si128(a, k, 0x11)), next);
}

// `length` is a multiple of 16 and at least 64; `r` is the register.
CLMUL_TARGET uint32_t fold_by_clmul(uint32_t r, const uint8_t* p, uint32_t length) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly_mu = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)r));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  length -= 64;
  for (; length >= 64; p += 64, length -= 64) {
    x1 = fold(x1, k1k2, load(p));
    x2 = fold(x2, k1k2, load(p + 16));
    x3 = fold(x3, k1k2, load(p + 32));
    x4 = fold(x4, k1k2, load(p + 48));
  }
  x1 = fold(x1, k3k4, x2);
  x1 = fold(x1, k3k4, x3);
  x1 = fold(x1, k3k4, x4);
  for (; length >= 16; p += 16, length -= 16) x1 = fold(x1, k3k4, load(p));

  // 128 bits to 64, then to 32.
  x2 = _mm_clmulepi64_si128(x1, k3k4, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00), x2);
  x2 = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly_mu, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(x2, poly_mu, 0x00));
  return (uint32_t)_mm_extract_epi32(x1, 1);
}

bool has_clmul() {
  static int known = -1;
  if (known < 0) {
    unsigned eax, ebx, ecx, edx;
    known = __get_cpuid(1, &eax, &ebx, &ecx, &edx) && (ecx & bit_PCLMUL) && (ecx & bit_SSE4_1);
  }
  return known == 1;
}
#endif

inline uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (table[0][128] == 0) build_tables();
  uint32_t r = ~crc;
#if CRC32_CLMUL
  if (length >= 64 && has_clmul()) {
    const uint32_t folded = length & ~15u;
    r = fold_by_clmul(r, data, folded);
    data += folded;
    length -= folded;
  }
#endif
#if defined(KIT_CPU_I386_16)
  constexpr uint32_t MAX_STEPS = 16383;
  while (length >= 4) {
    uint32_t steps = length / 4 < MAX_STEPS ? length / 4 : MAX_STEPS;
    r = steps_of_four(r, data, (uint16_t)steps);
    data += steps * 4;
    length -= steps * 4;
  }
#else
  if constexpr (SLICES == 8) {
    for (; length >= 8; length -= 8, data += 8) {
      const uint32_t x = r ^ le32(data);
      const uint32_t y = le32(data + 4);
      r = table[7][x & 0xFF] ^ table[6][(x >> 8) & 0xFF] ^ table[5][(x >> 16) & 0xFF] ^
          table[4][x >> 24] ^ table[3][y & 0xFF] ^ table[2][(y >> 8) & 0xFF] ^
          table[1][(y >> 16) & 0xFF] ^ table[0][y >> 24];
    }
  }
  if constexpr (SLICES >= 4) {
    for (; length >= 4; length -= 4, data += 4) {
      const uint32_t x = r ^ le32(data);
      r = table[3][x & 0xFF] ^ table[2][(x >> 8) & 0xFF] ^ table[1][(x >> 16) & 0xFF] ^
          table[0][x >> 24];
    }
  }
#endif
  for (uint32_t i = 0; i < length; ++i) r = table[0][(r ^ data[i]) & 0xFF] ^ (r >> 8);
  return ~r;
}
