// CRC-32 (see crc32.h), table driven.
//
// The 16- and 32-bit builds take one byte per table lookup. 64-bit hosts,
// where the installer checks tens of megabytes and the table's size does
// not matter, take eight bytes per step with eight tables ("slicing"):
// table[k][b] is the CRC register after shifting the byte b and then k zero
// bytes through it, so the eight lookups for eight bytes can be made
// independently of each other and combined with XOR.

#include "installer/crc32.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#define CRC32_CLMUL 1
#endif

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

}  // namespace

uint32_t crc32_update(uint32_t crc, const uint8_t* data, uint32_t length) {
  if (table[0][128] == 0) build_tables();
  uint32_t r = ~crc;
  uint32_t i = 0;
#if CRC32_CLMUL
  if (length >= 64 && has_clmul()) {
    i = length & ~15u;
    r = fold_by_clmul(r, data, i);
  }
#endif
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
