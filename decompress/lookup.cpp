// Lookup construction for the three fixed prefix codes.
//
// The codes themselves are not stored: each follows from its lengths by the
// canonical rule (format/stream.h), and the lengths are kept two to a byte.
// Building them costs a few thousand steps once per process and keeps some
// 450 bytes of tables out of every stub.
//
// Every decode step indexes a 256-entry table with the low 8 bits of the bit
// buffer. Length and distance codes are at most 8 bits long, so one table
// each resolves them: an L-bit code c fills every entry j with j's low L
// bits equal to c, that is c, c + 2^L, c + 2*2^L, ... up to 255.
//
// ASCII codes run up to 13 bits, but every code longer than 8 bits begins
// with four 0 bits and is one of three shapes:
//
//   first 6 bits not all 0   9-12 bits   4-bit prefix, <= 8 bits follow  -> ascii_lookup_4
//   first 6 bits 0, 8 not    12-13 bits  6-bit prefix, <= 7 bits follow  -> ascii_lookup_6
//   first 8 bits 0           13 bits     8-bit prefix,    5 bits follow  -> ascii_lookup_8
//
// So a long code takes exactly one more lookup after its fixed prefix. In
// ascii_lookup the first 8 bits of a long code hold the mark 255, which no
// short code uses (literal 255 is itself a 13-bit code).

#include "decompress/expand_internal.h"
#include "format/stream.h"

namespace {

// A code's lengths, two to a byte, the lower index in the low nibble.
template <size_t N>
struct PackedLengths {
  uint8_t nibbles[N / 2];
};

template <size_t N>
constexpr PackedLengths<N> pack_lengths(const uint8_t (&lengths)[N]) {
  PackedLengths<N> out{};
  for (size_t i = 0; i < N; ++i) out.nibbles[i / 2] |= (uint8_t)(lengths[i] << (i % 2 * 4));
  return out;
}

constexpr PackedLengths<LEN_CODE_COUNT> LEN_LENGTHS = pack_lengths(LEN_CODE_LENGTHS);
constexpr PackedLengths<DIST_CODE_COUNT> DIST_LENGTHS = pack_lengths(DIST_CODE_LENGTHS);
constexpr PackedLengths<ASCII_CODE_COUNT> ASCII_LENGTHS = pack_lengths(ASCII_CODE_LENGTHS);
static_assert(ASCII_CODE_LONGEST < 16, "a code length takes one nibble");

// Enters symbol c, whose code (first bit in bit 0) is len bits long, in
// `lookup`, and leaves in bits[c] what is still to be read after the
// lookup. Only ASCII codes are longer than 8 bits.
void fill_entry(uint8_t* bits, uint8_t* lookup, uint8_t c, uint16_t code, uint16_t len) {
  ExpandWork* w = expand_work;
  uint16_t prefix = 0;
  uint16_t limit = 255;
  if (len > 8) {
    if ((code & 0xFF) == 0) {
      prefix = 8;
      lookup = w->ascii_lookup_8;
    } else {
      lookup[code & 0xFF] = 255;
      if ((code & 0x3F) != 0) {
        prefix = 4;
        lookup = w->ascii_lookup_4;
      } else {
        prefix = 6;
        lookup = w->ascii_lookup_6;
        limit = 127;
      }
    }
  }
  code = (uint16_t)(code >> prefix);
  len = (uint16_t)(len - prefix);
  bits[c] = (uint8_t)len;
  const uint16_t step = (uint16_t)(1u << len);
  uint16_t j = code;
  do {
    lookup[j] = c;
    j = (uint16_t)(j + step);
  } while (j <= limit);
}

// Unpacks a code's lengths into bits and enters every symbol in its lookup,
// in code order: by length, then by symbol. Only a code's low len bits
// matter, so the running value may carry ones above them from the first.
void build_code(uint16_t count, const uint8_t* packed, uint8_t* bits, uint8_t* lookup) {
  for (uint16_t c = 0; c < count; ++c) bits[c] = (uint8_t)(packed[c / 2] >> (c % 2 * 4) & 15);
  uint16_t msb_first = 0;  // the previous code, first bit most significant
  uint16_t prev_len = 0;
  for (uint16_t len = 1; len <= ASCII_CODE_LONGEST; ++len) {
    for (uint16_t c = 0; c < count; ++c) {
      if (bits[c] == len) {
        msb_first = (uint16_t)((msb_first << (len - prev_len)) - 1);
        prev_len = len;
        uint16_t code = 0;
        for (uint16_t b = 0; b < len; ++b) code = (uint16_t)(code << 1 | (msb_first >> b & 1));
        fill_entry(bits, lookup, (uint8_t)c, code, len);
      }
    }
  }
}

}  // namespace

void expand_build_lookups() {
  ExpandWork* w = expand_work;
  build_code(LEN_CODE_COUNT, LEN_LENGTHS.nibbles, w->len_bits, w->len_lookup);
  build_code(DIST_CODE_COUNT, DIST_LENGTHS.nibbles, w->dist_bits, w->dist_lookup);
  build_code(ASCII_CODE_COUNT, ASCII_LENGTHS.nibbles, w->ascii_bits, w->ascii_lookup);
}
