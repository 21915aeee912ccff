// The compressed stream format: its header and its three fixed prefix codes.
//
// A stream is LZ77 with fixed (never transmitted) prefix codes. After a
// three-byte start (literal mode, dictionary bits, first bit-stream byte) the
// bits are read least significant bit first, byte by byte. Each token starts
// with one flag bit:
//
//   0  literal  mode 0: 8 plain bits; mode 1: an ASCII code of 4 to 13 bits
//   1  match    length code (2-7 bits) + 0-8 extra bits, then, unless the
//               length value is 517 (the end code), a distance code
//               (2-8 bits) + 2 low bits (length 2) or dict_bits low bits
//
// Plain numbers are sent least significant bit first. Prefix codes are sent
// first bit first; the tables below hold each code as a number whose bit 0 is
// the code's first bit, so "the next L stream bits, read as an L-bit number,
// equal the table value" is how a code is recognised.
//
// Both the decoder and the compressor include this header; it is the one
// place where the constants of the format live. It compiles freestanding.

#ifndef FORMAT_STREAM_H
#define FORMAT_STREAM_H

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Stream header
// ---------------------------------------------------------------------------

enum : uint8_t {
  LITERAL_MODE_BINARY = 0,  // literals are 8 plain bits
  LITERAL_MODE_ASCII = 1,   // literals use the ASCII prefix code
};

// Header byte 1: the number of low distance bits. The dictionary holds
// 64 << dict_bits bytes: 1024, 2048 or 4096.
enum : uint8_t {
  DICT_BITS_MIN = 4,
  DICT_BITS_MAX = 6,
};

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------

enum : uint16_t {
  MATCH_LEN_MIN = 2,
  MATCH_LEN_MAX = 518,
  LEN_VALUE_END = 517,   // the length value that is the end code
  LEN2_DIST_MAX = 256,   // a length-2 match has 6 + 2 distance bits
  HISTORY_BYTES = 4096,  // the largest distance of any dictionary size
  LEN_CODE_COUNT = 16,
  DIST_CODE_COUNT = 64,
  ASCII_CODE_COUNT = 256,
  ASCII_CODE_LONGEST = 13,  // the longest ASCII code, in bits
};

// ---------------------------------------------------------------------------
// Length codes: index i covers the length values LEN_BASES[i] ..
// LEN_BASES[i] + 2^LEN_EXTRA_BITS[i] - 1; a match is the value plus 2 long.
//
//   index     0   1   2   3   4   5   6   7   8   9  10  11  12  13  14  15
//   bits      3   2   3   3   4   4   4   5   5   5   5   6   6   6   7   7
//   extra     0   0   0   0   0   0   0   0   1   2   3   4   5   6   7   8
//   base      0   1   2   3   4   5   6   7   8  10  14  22  38  70 134 262
//
// Index 15 with extra value 255 (value 517) is the end code.
// ---------------------------------------------------------------------------

inline constexpr uint8_t LEN_CODE_LENGTHS[LEN_CODE_COUNT] = {3, 2, 3, 3, 4, 4, 4, 5,
                                                             5, 5, 5, 6, 6, 6, 7, 7};
inline constexpr uint8_t LEN_CODES[LEN_CODE_COUNT] = {
    0x05, 0x03, 0x01, 0x06, 0x0A, 0x02, 0x0C, 0x14, 0x04, 0x18, 0x08, 0x30, 0x10, 0x20, 0x40, 0x00};
inline constexpr uint8_t LEN_EXTRA_BITS[LEN_CODE_COUNT] = {0, 0, 0, 0, 0, 0, 0, 0,
                                                           1, 2, 3, 4, 5, 6, 7, 8};
inline constexpr uint16_t LEN_BASES[LEN_CODE_COUNT] = {0, 1,  2,  3,  4,  5,  6,   7,
                                                       8, 10, 14, 22, 38, 70, 134, 262};

// The stream of an empty file is the header and the end code alone: flag 1
// and length code 15 (seven 0 bits) fill byte 2 as 0x01, the 8 extra bits
// all ones are byte 3. Four bytes, which the decoder's first-read rule
// refuses as too short, so callers that check streams recognise it by them.
inline constexpr uint8_t EMPTY_STREAM_BYTES = 4;
inline constexpr uint8_t EMPTY_STREAM_TAIL[2] = {0x01, 0xFF};
static_assert(LEN_CODES[LEN_CODE_COUNT - 1] == 0 && LEN_CODE_LENGTHS[LEN_CODE_COUNT - 1] == 7 &&
                  LEN_EXTRA_BITS[LEN_CODE_COUNT - 1] == 8 &&
                  LEN_BASES[LEN_CODE_COUNT - 1] + 255 == LEN_VALUE_END,
              "EMPTY_STREAM_TAIL spells flag 1, length code 15 and 8 extra one bits");

// ---------------------------------------------------------------------------
// Distance codes: index h is the high part of distance - 1; the low part
// (2 bits for length 2, dict_bits otherwise) follows as plain bits.
// Lengths: index 0 has 2 bits; 1-2 have 4; 3-6 have 5; 7-21 have 6;
// 22-47 have 7; 48-63 have 8. Code lengths never decrease with the index,
// so a nearer distance never costs more bits than a farther one.
// ---------------------------------------------------------------------------

inline constexpr uint8_t DIST_CODE_LENGTHS[DIST_CODE_COUNT] = {
    2, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8};
inline constexpr uint8_t DIST_CODES[DIST_CODE_COUNT] = {
    0x03, 0x0D, 0x05, 0x19, 0x09, 0x11, 0x01, 0x3E, 0x1E, 0x2E, 0x0E, 0x36, 0x16, 0x26, 0x06, 0x3A,
    0x1A, 0x2A, 0x0A, 0x32, 0x12, 0x22, 0x42, 0x02, 0x7C, 0x3C, 0x5C, 0x1C, 0x6C, 0x2C, 0x4C, 0x0C,
    0x74, 0x34, 0x54, 0x14, 0x64, 0x24, 0x44, 0x04, 0x78, 0x38, 0x58, 0x18, 0x68, 0x28, 0x48, 0x08,
    0xF0, 0x70, 0xB0, 0x30, 0xD0, 0x50, 0x90, 0x10, 0xE0, 0x60, 0xA0, 0x20, 0xC0, 0x40, 0x80, 0x00};

// ---------------------------------------------------------------------------
// ASCII literal code (literal mode 1): lengths 4 to 13, tuned for text. One
// hexadecimal digit per byte value, 16 values per row.
//
// Every code longer than 8 bits starts with four 0 bits, which is what lets
// the decoder resolve it with one more 256-entry lookup after a 4-, 6- or
// 8-bit all-zero prefix (see expand_build_lookups).
// ---------------------------------------------------------------------------

// clang-format off
inline constexpr uint8_t ASCII_CODE_LENGTHS[ASCII_CODE_COUNT] = {
    0xB, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0x8, 0x7, 0xC, 0xC, 0x7, 0xC, 0xC,  // 00-0F
    0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xD, 0xC, 0xC, 0xC, 0xC, 0xC,  // 10-1F
    0x4, 0xA, 0x8, 0xC, 0xA, 0xC, 0xA, 0x8, 0x7, 0x7, 0x8, 0x9, 0x7, 0x6, 0x7, 0x8,  // 20-2F
    0x7, 0x6, 0x7, 0x7, 0x7, 0x7, 0x8, 0x7, 0x7, 0x8, 0x8, 0xC, 0xB, 0x7, 0x9, 0xB,  // 30-3F
    0xC, 0x6, 0x7, 0x6, 0x6, 0x5, 0x7, 0x8, 0x8, 0x6, 0xB, 0x9, 0x6, 0x7, 0x6, 0x6,  // 40-4F
    0x7, 0xB, 0x6, 0x6, 0x6, 0x7, 0x9, 0x8, 0x9, 0x9, 0xB, 0x8, 0xB, 0x9, 0xC, 0x8,  // 50-5F
    0xC, 0x5, 0x6, 0x6, 0x6, 0x5, 0x6, 0x6, 0x6, 0x5, 0xB, 0x7, 0x5, 0x6, 0x5, 0x5,  // 60-6F
    0x6, 0xA, 0x5, 0x5, 0x5, 0x5, 0x8, 0x7, 0x8, 0x8, 0xA, 0xB, 0xB, 0xC, 0xC, 0xC,  // 70-7F
    0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD,  // 80-8F
    0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD,  // 90-9F
    0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD,  // A0-AF
    0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC,  // B0-BF
    0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC,  // C0-CF
    0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC, 0xC,  // D0-DF
    0xD, 0xC, 0xD, 0xD, 0xD, 0xC, 0xD, 0xD, 0xD, 0xC, 0xD, 0xD, 0xD, 0xD, 0xC, 0xD,  // E0-EF
    0xD, 0xD, 0xC, 0xC, 0xC, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD, 0xD,  // F0-FF
};
// clang-format on

// ---------------------------------------------------------------------------
// Canonical codes. Every table follows from its lengths alone: symbols are
// taken shortest first (ties by index); the first code is L ones; each next
// code is the previous one, read first-bit-most-significant, shifted left by
// the growth in length, minus 1; the stored value is that bit string reversed
// so that its first bit is bit 0.
// ---------------------------------------------------------------------------

template <size_t N>
struct CanonicalCodes {
  uint16_t code[N];
};

template <size_t N>
constexpr CanonicalCodes<N> canonical_codes(const uint8_t (&lengths)[N]) {
  CanonicalCodes<N> out{};
  uint32_t code = 0;  // the previous code, first bit most significant
  uint8_t prev_len = 0;
  bool first = true;
  for (uint8_t len = 1; len <= 16; ++len) {
    for (size_t sym = 0; sym < N; ++sym) {
      if (lengths[sym] != len) continue;
      if (first) {
        code = (1u << len) - 1;
        first = false;
      } else {
        code = (code << (len - prev_len)) - 1;
      }
      prev_len = len;
      uint16_t reversed = 0;
      for (uint8_t b = 0; b < len; ++b) reversed |= ((code >> b) & 1u) << (len - 1 - b);
      out.code[sym] = reversed;
    }
  }
  return out;
}

inline constexpr CanonicalCodes<ASCII_CODE_COUNT> ASCII_CODE_TABLE =
    canonical_codes(ASCII_CODE_LENGTHS);
inline constexpr const uint16_t (&ASCII_CODES)[ASCII_CODE_COUNT] = ASCII_CODE_TABLE.code;

// The stored length and distance codes are exactly what the canonical rule
// gives; a typo in either table would break this.
constexpr bool codes_match(const uint8_t* stored, const uint16_t* computed, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (stored[i] != computed[i]) return false;
  return true;
}
static_assert(codes_match(LEN_CODES, canonical_codes(LEN_CODE_LENGTHS).code, LEN_CODE_COUNT),
              "LEN_CODES must be the canonical code of LEN_CODE_LENGTHS");
static_assert(codes_match(DIST_CODES, canonical_codes(DIST_CODE_LENGTHS).code, DIST_CODE_COUNT),
              "DIST_CODES must be the canonical code of DIST_CODE_LENGTHS");
// Each code is complete: its lengths fill the code space exactly, so every
// bit pattern begins with exactly one code and a lookup has no holes.
template <size_t N>
constexpr bool code_is_complete(const uint8_t (&lengths)[N]) {
  uint32_t space = 0;  // in units of 2^-16
  for (size_t i = 0; i < N; ++i) space += 1u << (16 - lengths[i]);
  return space == 1u << 16;
}
static_assert(code_is_complete(LEN_CODE_LENGTHS) && code_is_complete(DIST_CODE_LENGTHS) &&
                  code_is_complete(ASCII_CODE_LENGTHS),
              "a prefix code table does not fill its code space");
static_assert(ASCII_CODES[0x00] == 0x490 && ASCII_CODES[0x0A] == 0x62 &&
                  ASCII_CODES[0x0D] == 0x22 && ASCII_CODES[0x20] == 0x0F &&
                  ASCII_CODES[0x61] == 0x07 && ASCII_CODES[0x65] == 0x1B &&
                  ASCII_CODES[0x7A] == 0x290 && ASCII_CODES[0x80] == 0x240 &&
                  ASCII_CODES[0xFF] == 0x000,
              "the ASCII code table disagrees with its reference entries");

#endif  // FORMAT_STREAM_H
