// Lookup construction for the three fixed prefix codes.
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

void expand_fill_lookup(uint16_t count, const uint8_t* codes, const uint8_t* lengths,
                        uint8_t* lookup) {
  for (uint16_t i = count; i-- > 0;) {
    uint16_t step = (uint16_t)(1u << lengths[i]);
    uint16_t j = codes[i];
    do {
      lookup[j] = (uint8_t)i;
      j = (uint16_t)(j + step);
    } while (j <= 255);
  }
}

// Enters symbol c, whose code (first bit in bit 0) is len bits long, in its
// lookup, and leaves in ascii_bits what is still to be read after the lookup.
static void fill_ascii_entry(ExpandWork* w, uint8_t c, uint16_t code, uint16_t len) {
  uint16_t prefix = 0;
  uint8_t* table = w->ascii_lookup;
  uint16_t limit = 255;
  if (len > 8) {
    if ((code & 0xFF) == 0) {
      prefix = 8;
      table = w->ascii_lookup_8;
    } else {
      w->ascii_lookup[code & 0xFF] = 255;
      if ((code & 0x3F) != 0) {
        prefix = 4;
        table = w->ascii_lookup_4;
      } else {
        prefix = 6;
        table = w->ascii_lookup_6;
        limit = 127;
      }
    }
  }
  code = (uint16_t)(code >> prefix);
  len = (uint16_t)(len - prefix);
  w->ascii_bits[c] = (uint8_t)len;
  uint16_t step = (uint16_t)(1u << len);
  uint16_t j = code;
  do {
    table[j] = (uint8_t)c;
    j = (uint16_t)(j + step);
  } while (j <= limit);
}

// The ASCII codes are not stored: they follow from the lengths by the
// canonical rule (format/stream.h), here in code order, by length and then by
// symbol. That costs a few thousand steps once per process and keeps a
// 512-byte table out of every stub. Only a code's low len bits matter, so the
// running value may carry ones above them from the first code.
void expand_build_ascii_lookups() {
  ExpandWork* w = expand_work;
  uint16_t msb_first = 0;  // the previous code, first bit most significant
  uint16_t prev_len = 0;
  for (uint16_t len = 1; len <= ASCII_CODE_LONGEST; ++len) {
    for (uint16_t c = 0; c < 256; ++c) {
      if (w->ascii_bits[c] == len) {
        msb_first = (uint16_t)((msb_first << (len - prev_len)) - 1);
        prev_len = len;
        uint16_t code = 0;
        for (uint16_t b = 0; b < len; ++b) code = (uint16_t)(code << 1 | (msb_first >> b & 1));
        fill_ascii_entry(w, (uint8_t)c, code, len);
      }
    }
  }
}
