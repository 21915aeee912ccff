// The fast path of 64-bit hosts: the accelerated loop of every build whose
// pointers are 64 bits wide (mkinstaller, the Linux installers, the tests),
// unless EXPAND_SMALL asks for the reference decoder alone.
//
// The reference path reads the stream a bit field at a time through the
// work area's 16-bit buffer, with a call and a lookup or two per field, and
// on these hosts the decoder sets the installer's speed. This loop keeps up
// to 63 stream bits in a 64-bit word, `bits`, whose bit 0 is the next
// stream bit, and decodes most tokens whole with one lookup of their first
// TOKEN_BITS bits: a literal with its flag, or a match's flag, length
// code, extra bits and distance code, which leaves only the distance's low
// bits to take from `bits`; in ASCII mode also two short literals in a row.
// What that lookup resolves is copied into the window by one 16-byte load
// and store, literals from a table of byte values and a match from the
// window itself, with no branch on which of the two the token is. Only what
// the lookup does not resolve takes a branch: a match whose distance code
// lies past the index (one more lookup), a match whose length does too and
// the end code (the code tables), a copy longer than 16 bytes or closer
// than its length.
//
// A token is at most 1 + 7 + 8 + 8 + 6 = 30 bits, one that the table
// resolves at most 19. A refill tops `bits` up to 56-63 valid bits, which
// covers any one token, or two of the table, and the reference reader's 8
// bits of lookahead.
//
// It takes over the reference reader's state and hands it back through the
// loop state of expand_internal.h, writes blocks through the one flush, and
// never calls read_fn (see "The accelerated loops" there). bench/README.md
// has what each of the choices below is worth.

#include "decompress/expand.h"
#include "decompress/expand_internal.h"
#include "format/stream.h"

#if defined(EXPAND_FAST_PATH)
namespace {

constexpr unsigned LOOKAHEAD_BITS = 8;  // the reference reader's 8 bits
constexpr unsigned MATCH_MAX_BITS = 1 + 7 + 8 + 8 + DICT_BITS_MAX;
constexpr unsigned REFILL_MIN_BITS = 56;  // valid bits after a refill, at least
static_assert(MATCH_MAX_BITS + LOOKAHEAD_BITS <= REFILL_MIN_BITS,
              "a refill must leave room for a whole match and the lookahead");

// A refill loads eight bytes at `in`. With 8 unread bytes in in_buf no
// token can need a read call (the reference reader would load at most
// (30 + 8 + 7) / 8 = 5 more bytes for one), and the load never reads past
// the bytes delivered.
constexpr unsigned FAST_MIN_INPUT = EXPAND_LOOP_MIN_INPUT;
static_assert(FAST_MIN_INPUT >= 8, "a refill loads 8 bytes: EXPAND_LOOP_MIN_INPUT must cover them");

// ---------------------------------------------------------------------------
// Literal sources. A literal is "copied" like a match, by a 16-byte load and
// store, but from LITERAL_BYTES instead of the window: its entry's distance
// counts back from LITERAL_END rather than from the output. The first byte
// copied is the literal; the 15 after it are bytes that later output
// overwrites.
//
// Every entry's distance is 4 * q + 1 + its low bits (see the token table),
// so the array is cut into 4-byte slots, slot q ending at LITERAL_END - 4q:
//
//   slot c, 0-255      the byte value c, in the slot's last byte.
//   slot 256 + p       a pair of 13-bit ASCII codes. A 13-bit code does not
//                      fit in the token table's index with its flag, but its
//                      first 12 bits leave only two literals, the two codes
//                      that differ in the last bit (the code is complete, so
//                      a 13-bit code always has such a sibling). The last
//                      bit is taken as a low bit, as a distance's are: the
//                      slot's last byte is the literal whose last code bit
//                      is 0, the byte before it the one whose last bit is 1.
//   slot 256 + ASCII_PAIRS + k
//                      two ASCII literals in a row whose codes fit in the
//                      index together: the first in the slot's last byte,
//                      the second in the first byte of the slot after it
//                      (towards LITERAL_END), which no other slot uses.
// ---------------------------------------------------------------------------

constexpr unsigned ASCII_LONGEST = ASCII_CODE_LONGEST;
// The token table's index: a literal's flag and the first 12 bits of its
// code, enough for every literal but the 13-bit ones.
constexpr unsigned TOKEN_BITS = 1 + ASCII_LONGEST - 1;

constexpr unsigned count_ascii_pairs() {
  unsigned n = 0;
  for (unsigned c = 0; c < ASCII_CODE_COUNT; ++c) n += ASCII_CODE_LENGTHS[c] == ASCII_LONGEST;
  return n / 2;
}
constexpr unsigned ASCII_PAIRS = count_ascii_pairs();

// Two ASCII literals in a row whose codes and flags fit in the index
// together (666 of them): in text most literals follow another, and most
// have short codes.
constexpr bool ascii_double_fits(unsigned a, unsigned b) {
  return 2u + ASCII_CODE_LENGTHS[a] + ASCII_CODE_LENGTHS[b] <= TOKEN_BITS;
}
constexpr unsigned count_ascii_doubles() {
  unsigned n = 0;
  for (unsigned a = 0; a < 256; ++a)
    for (unsigned b = 0; b < 256; ++b) n += ascii_double_fits(a, b);
  return n;
}
constexpr unsigned ASCII_DOUBLES = count_ascii_doubles();
constexpr unsigned ASCII_DOUBLES_AT = 256 + ASCII_PAIRS;  // the first double's slot

constexpr unsigned LITERAL_SLOTS = ASCII_DOUBLES_AT + ASCII_DOUBLES;

struct LiteralBytes {
  uint8_t b[4 * LITERAL_SLOTS + 15];
  uint16_t pair_prefix[ASCII_PAIRS];  // the first 12 code bits each pair shares
};

// The offset in LiteralBytes::b of the last byte of slot q.
constexpr unsigned slot_byte(unsigned q) {
  return 4 * LITERAL_SLOTS - 4 * q - 1;
}

constexpr LiteralBytes build_literal_bytes() {
  LiteralBytes t{};
  for (unsigned c = 0; c < 256; ++c) t.b[slot_byte(c)] = (uint8_t)c;
  unsigned pairs = 0;
  for (unsigned c = 0; c < ASCII_CODE_COUNT; ++c) {
    if (ASCII_CODE_LENGTHS[c] != ASCII_LONGEST) continue;
    unsigned prefix = ASCII_CODES[c] & ((1u << (ASCII_LONGEST - 1)) - 1);
    unsigned last_bit = ASCII_CODES[c] >> (ASCII_LONGEST - 1);
    unsigned p = 0;
    while (p < pairs && t.pair_prefix[p] != prefix) ++p;
    if (p == pairs) t.pair_prefix[pairs++] = (uint16_t)prefix;
    t.b[slot_byte(256 + p) - last_bit] = (uint8_t)c;
  }
  unsigned q = ASCII_DOUBLES_AT;
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      if (!ascii_double_fits(a, b)) continue;
      t.b[slot_byte(q)] = (uint8_t)a;
      t.b[slot_byte(q) + 1] = (uint8_t)b;
      ++q;
    }
  }
  return t;
}
constexpr LiteralBytes LITERAL_BYTES = build_literal_bytes();
constexpr const uint8_t* LITERAL_END = LITERAL_BYTES.b + 4 * LITERAL_SLOTS;

// Every pair was found whole: both of its bytes name a 13-bit literal with
// the pair's prefix and the right last bit.
constexpr bool ascii_pairs_whole() {
  for (unsigned p = 0; p < ASCII_PAIRS; ++p) {
    for (unsigned bit = 0; bit < 2; ++bit) {
      unsigned c = LITERAL_BYTES.b[slot_byte(256 + p) - bit];
      if (ASCII_CODE_LENGTHS[c] != ASCII_LONGEST ||
          ASCII_CODES[c] != (LITERAL_BYTES.pair_prefix[p] | bit << (ASCII_LONGEST - 1)))
        return false;
    }
  }
  return true;
}
static_assert(ascii_pairs_whole(), "a 13-bit ASCII code has no sibling");

// ---------------------------------------------------------------------------
// The token table: one per literal mode and dictionary size, each built on
// first use (they differ in the literals and in how many low distance bits
// follow a distance code). They are 41 KiB each, static: no part of the
// work area, which the 16-bit installer's budget counts; a process that
// decodes only one kind of stream touches one.
//
// Both arrays are indexed by the next TOKEN_BITS stream bits. `taken`
// holds the bits the whole token takes, low bits included, for a token
// whose flag, codes and extra bits lie within the index, and 0 for any
// other. It is all that the next token's position depends on, and it is
// kept apart so that the chain of lookups from one token to the next runs
// through 8 KiB that stay in the first-level cache; what `entry` holds is
// needed only for the output, which can wait. `entry`, for the same tokens:
//
//   bits  0-5    bytes of output: 1 or 2 for literals, the length for a
//                match
//   bits  6-11   the mask of the low bits: a match's low distance bits, a
//                13-bit ASCII code's last bit; 0 for other literals
//   bits 12-21   q: the distance is 4q + 1 + the low bits' value (from the
//                output for a match, from LITERAL_END for a literal)
//   bits 28-31   where the low bits start
//
// A match's distance less its low bits is (code << low bits) + 1 with at
// least 2 low bits, so 4q + 1 holds it. A match always has 2 or more low
// bits, a literal 0 or 1: the mask tells the two apart.
//
// Of the other tokens, a match whose length lies within the index gets a
// length entry (length_entry), the rest an entry of 0. TOKEN_BITS = 13
// resolves every literal and, with its distance code, every match of length
// 2 to 8, and the longer ones up to 39 whose codes leave room for their
// distance code. Literal entries have distances of 1 or more, never less
// than their output: the copy check below never sends them on.
// ---------------------------------------------------------------------------

constexpr unsigned TOKEN_MASK = (1u << TOKEN_BITS) - 1;
constexpr unsigned TOKEN_LONGEST_MATCH = 39;  // the longest that an entry resolves
constexpr unsigned TOKEN_MAX_BITS = TOKEN_BITS + DICT_BITS_MAX;  // with the low bits
constexpr uint32_t TOKEN_MATCH_TEST = 62u << 6;  // nonzero for a match's low-bit mask
static_assert(2 * TOKEN_MAX_BITS + LOOKAHEAD_BITS <= REFILL_MIN_BITS,
              "two tokens of the table and the lookahead fit in the bits of one refill");

struct TokenTable {
  uint8_t taken[1u << TOKEN_BITS];
  uint32_t entry[1u << TOKEN_BITS];
  // For a match whose distance code lies past the index: the next 8 bits
  // -> the distance code's length (bits 0-7) and the distance less its
  // low bits' value (bits 8-19).
  uint32_t dist[256];
};

constexpr uint32_t token_entry(unsigned out_bytes, unsigned low_at, unsigned low_bits, unsigned q) {
  return out_bytes | ((1u << low_bits) - 1) << 6 | q << 12 | low_at << 28;
}

// A match whose flag, length code and extra bits lie within the index but
// whose distance code does not: bits 0-8 hold the length, bits 28-31 where
// the distance code starts.
constexpr uint32_t length_entry(unsigned length, unsigned dist_at) {
  return length | dist_at << 28;
}

// Fills every index whose low `prefix_bits` bits are `prefix`.
void fill_token(TokenTable* t, unsigned prefix, unsigned prefix_bits, unsigned taken,
                uint32_t entry) {
  for (unsigned j = prefix; j <= TOKEN_MASK; j += 1u << prefix_bits) {
    t->taken[j] = (uint8_t)taken;
    t->entry[j] = entry;
  }
}

void build_token_table(TokenTable* t, uint16_t literal_mode, unsigned dict_bits) {
  fill_token(t, 0, 0, 0, 0);
  // Literals: flag 0, then the byte or its ASCII code.
  for (unsigned c = 0; c < 256; ++c) {
    unsigned code = c, code_len = 8;
    if (literal_mode == LITERAL_MODE_ASCII) {
      code = ASCII_CODES[c];
      code_len = ASCII_CODE_LENGTHS[c];
    }
    if (1 + code_len <= TOKEN_BITS)
      fill_token(t, code << 1, 1 + code_len, 1 + code_len, token_entry(1, 0, 0, c));
  }
  if (literal_mode == LITERAL_MODE_ASCII) {
    for (unsigned p = 0; p < ASCII_PAIRS; ++p)
      fill_token(t, (unsigned)LITERAL_BYTES.pair_prefix[p] << 1, TOKEN_BITS, 1 + ASCII_LONGEST,
                 token_entry(1, TOKEN_BITS, 1, 256 + p));
    unsigned q = ASCII_DOUBLES_AT;
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) {
        if (!ascii_double_fits(a, b)) continue;
        unsigned la = ASCII_CODE_LENGTHS[a], total = 2 + la + ASCII_CODE_LENGTHS[b];
        fill_token(t, (unsigned)ASCII_CODES[a] << 1 | (unsigned)ASCII_CODES[b] << (2 + la), total,
                   total, token_entry(2, 0, 0, q++));
      }
    }
  }
  // Matches: flag 1, length code, extra bits, distance code; the low bits
  // follow outside the index. A length whose distance code does not fit
  // gets a length entry first, which every distance code that fits then
  // overwrites where it applies (the entries of a prefix are filled before
  // those of its longer extensions). Lengths that do not fit themselves,
  // the end code among them, stay 0.
  for (unsigned i = 0; i < LEN_CODE_COUNT; ++i) {
    unsigned len_bits = 1 + LEN_CODE_LENGTHS[i] + LEN_EXTRA_BITS[i];
    if (len_bits > TOKEN_BITS) continue;
    for (unsigned e = 0; e < (1u << LEN_EXTRA_BITS[i]); ++e) {
      unsigned length = LEN_BASES[i] + e + MATCH_LEN_MIN;
      unsigned len_prefix = 1 | LEN_CODES[i] << 1 | e << (1 + LEN_CODE_LENGTHS[i]);
      fill_token(t, len_prefix, len_bits, 0, length_entry(length, len_bits));
      unsigned low = length == MATCH_LEN_MIN ? 2 : dict_bits;
      for (unsigned h = 0; h < DIST_CODE_COUNT; ++h) {
        unsigned prefix_bits = len_bits + DIST_CODE_LENGTHS[h];
        if (prefix_bits > TOKEN_BITS) continue;
        fill_token(t, len_prefix | (unsigned)DIST_CODES[h] << len_bits, prefix_bits,
                   prefix_bits + low, token_entry(length, prefix_bits, low, (h << low) / 4));
      }
    }
  }
  for (unsigned h = 0; h < DIST_CODE_COUNT; ++h) {
    for (unsigned j = DIST_CODES[h]; j < 256; j += 1u << DIST_CODE_LENGTHS[h])
      t->dist[j] = DIST_CODE_LENGTHS[h] | ((h << dict_bits) + 1) << 8;
  }
}

// The longest match whose flag, length code and extra bits leave `room`
// more bits in the index: with room for the shortest distance code, the
// longest that an entry resolves; with none, the longest with a length
// entry. The end code (length index 15) never fits.
constexpr unsigned longest_match_in_index(unsigned room) {
  unsigned longest = 0;
  for (unsigned i = 0; i < LEN_CODE_COUNT; ++i) {
    if (1u + LEN_CODE_LENGTHS[i] + LEN_EXTRA_BITS[i] + room > TOKEN_BITS) continue;
    unsigned length = LEN_BASES[i] + (1u << LEN_EXTRA_BITS[i]) - 1 + MATCH_LEN_MIN;
    if (length > longest) longest = length;
  }
  return longest;
}
static_assert(1 + LEN_CODE_LENGTHS[0] + DIST_CODE_LENGTHS[DIST_CODE_COUNT - 1] <= TOKEN_BITS,
              "every length-2 match is resolved whole: length entries assume dict_bits low bits");
static_assert(longest_match_in_index(DIST_CODE_LENGTHS[0]) == TOKEN_LONGEST_MATCH &&
                  TOKEN_LONGEST_MATCH < 64,
              "the output length field holds 6 bits");
static_assert(LITERAL_SLOTS <= 1024 && ((DIST_CODE_COUNT - 1) << DICT_BITS_MAX) / 4 < 1024,
              "q holds 10 bits");

TokenTable token_tables[2][DICT_BITS_MAX - DICT_BITS_MIN + 1];
bool token_table_built[2][DICT_BITS_MAX - DICT_BITS_MIN + 1];

const TokenTable* token_table(uint16_t literal_mode, unsigned dict_bits) {
  TokenTable* t = &token_tables[literal_mode][dict_bits - DICT_BITS_MIN];
  bool* built = &token_table_built[literal_mode][dict_bits - DICT_BITS_MIN];
  if (!*built) {
    build_token_table(t, literal_mode, dict_bits);
    *built = true;
  }
  return t;
}

// ---------------------------------------------------------------------------
// Matches the table does not resolve, from small constant tables
// ---------------------------------------------------------------------------

struct Index256 {
  uint8_t index[256];
};

// The index of the prefix code that each 8-bit pattern begins with.
template <size_t N>
constexpr Index256 build_index(const uint8_t (&codes)[N], const uint8_t (&lengths)[N]) {
  Index256 t{};
  for (unsigned i = 0; i < N; ++i)
    for (unsigned j = codes[i]; j < 256; j += 1u << lengths[i]) t.index[j] = (uint8_t)i;
  return t;
}
constexpr Index256 LEN_INDEX = build_index(LEN_CODES, LEN_CODE_LENGTHS);
constexpr Index256 DIST_INDEX = build_index(DIST_CODES, DIST_CODE_LENGTHS);

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The wide copies below may write up to COPY_SLACK bytes past the match's
// end (bytes that later tokens overwrite); they run only where even that
// stays at or before position 8708, the last one a match may write.
constexpr unsigned COPY_SLACK = 15;
constexpr unsigned COPY_WIDE_END = EXPAND_WINDOW_BYTES + 1 - COPY_SLACK;
// Two tokens of the table are decoded before the flush check: the second
// one's 16-byte copy starts at most 39 bytes past position 8191.
static_assert(EXPAND_FLUSH_POS - 1 + TOKEN_LONGEST_MATCH + 16 <= COPY_WIDE_END,
              "the 16-byte copies of table tokens stay in the window");

inline void copy16(uint8_t* dst, const uint8_t* src) {
  uint8_t v[16];
  __builtin_memcpy(v, src, 16);
  __builtin_memcpy(dst, v, 16);
}

// Copies a match of len bytes from dist back to dst, byte for byte what a
// forward byte copy gives (with dist < len the last dist bytes repeat).
inline void copy_match(uint8_t* dst, unsigned dist, unsigned len, const uint8_t* wide_end) {
  const uint8_t* src = dst - dist;
  if (__builtin_expect(dst + len > wide_end, 0)) {
    // Near the end of the window: exactly len bytes, the last of them at
    // most position 8708. Table tokens never get here (the static_assert
    // above); others start before EXPAND_FLUSH_POS, or after one table token
    // when they have a length entry (static_assert below).
    for (unsigned k = 0; k < len; ++k) dst[k] = src[k];
    return;
  }
  uint8_t* const end = dst + len;
  if (dist >= 16) {
    // Each 16-byte step reads only bytes that are written already.
    do {
      copy16(dst, src);
      dst += 16;
      src += 16;
    } while (dst < end);
  } else if (dist == 1) {
    uint64_t v = *src * 0x0101010101010101ull;
    do {
      __builtin_memcpy(dst, &v, 8);
      dst += 8;
    } while (dst < end);
  } else {
    // A period of 2-15 bytes: the first 16 bytes one by one, then those 16
    // again every `step` bytes, the largest multiple of dist up to 16,
    // where the pattern starts over at the same phase.
    for (unsigned k = 0; k < 16; ++k) dst[k] = src[k];
    static constexpr uint8_t STEP[16] = {0,  0, 16, 15, 16, 15, 12, 14,
                                         16, 9, 10, 11, 12, 13, 14, 15};
    const unsigned step = STEP[dist];
    for (uint8_t* p = dst + step; p < end; p += step) copy16(p, dst);
  }
}

// The flag bits of five plain literals in a row (9 bits each).
constexpr uint64_t FIVE_PLAIN_LITERALS = 0x1008040201ull;
static_assert(5 * 9 + LOOKAHEAD_BITS <= REFILL_MIN_BITS, "five plain literals fit in a refill");

// A match with a length entry may follow a table token in the same round.
static_assert(EXPAND_FLUSH_POS - 1 + TOKEN_LONGEST_MATCH + longest_match_in_index(0) <=
                  EXPAND_WINDOW_BYTES,
              "a length entry's match after a table token ends in the window");
static_assert(TOKEN_MAX_BITS + (TOKEN_BITS + 8 + DICT_BITS_MAX) + LOOKAHEAD_BITS <= REFILL_MIN_BITS,
              "a table token, a length entry's match and the lookahead fit in one refill");

// Decodes tokens while at least FAST_MIN_INPUT bytes of in_buf are unread
// (which the caller checks before the first), from the loop state s and
// back into it; returns 1 when it decoded the end code. The table holds
// what the literal mode and dictionary size change; only the matches it
// does not resolve read dict_bits. The state lives in local variables,
// which the compiler keeps in registers, and goes back to s only on return;
// each literal mode's loop is a function of its own, with every register
// to itself.
template <uint16_t LiteralMode>
[[gnu::noinline]] uint16_t fast_tokens(ExpandWork* w, ExpandLoopState* s, const TokenTable* table) {
  const unsigned dict_bits = w->dict_bits;
  const unsigned dict_mask = (1u << dict_bits) - 1;
  uint8_t* const window = w->window;
  uint8_t* const flush_at = window + EXPAND_FLUSH_POS;
  const uint8_t* const wide_end = window + COPY_WIDE_END;
  // The last position a refill may load at.
  const uint8_t* const in_last = s->in_end - FAST_MIN_INPUT;

  uint64_t bits = s->bits;
  unsigned bit_count = s->bit_count;  // valid bits in `bits`, >= 8
  const uint8_t* in = s->in;          // the first byte not in `bits`
  uint8_t* out = s->out;
  uint16_t end_code = 0;

  // Fill to 56-63 bits: the whole bytes that fit go in. The bits of the
  // next byte that land above bit_count are that byte's own, so the next
  // refill ORs the same values over them.
  auto refill = [&] {
    bits |= load_le64(in) << bit_count;
    in += (63 - bit_count) >> 3;
    bit_count |= REFILL_MIN_BITS;
  };

  // A token its table entry resolves: at most TOKEN_BITS + 6 = 19 bits, up
  // to 39 bytes of output.
  auto table_token = [&](unsigned taken, uint32_t e) {
    unsigned len = e & 63;
    unsigned low = (unsigned)(bits >> (e >> 28)) & ((e >> 6) & 63);
    unsigned dist = ((e >> 10) & (1023u << 2)) + 1 + low;  // 4q + 1 + low
    bits >>= taken;
    bit_count -= taken;
    // Literals and matches follow each other with no pattern a branch
    // predictor could learn, so the source is picked by a conditional move.
    const uint8_t* from = (e & TOKEN_MATCH_TEST) != 0 ? out : LITERAL_END;
    copy16(out, from - dist);
    unsigned limit = dist < 16 ? dist : 16;
    if (__builtin_expect(len > limit, 0)) copy_match(out, dist, len, wide_end);
    out += len;
  };

  // A match whose entry resolves its length but not its distance code: one
  // more lookup gives the distance. A length of 2 never gets here (its codes
  // always fit the index), so dict_bits low bits follow.
  auto length_token = [&](uint32_t e) {
    unsigned len = e & 0x1FF;
    unsigned dist_at = e >> 28;
    uint32_t d = table->dist[(bits >> dist_at) & 0xFF];
    unsigned low_at = dist_at + (d & 0xFF);
    unsigned dist = (d >> 8) + ((unsigned)(bits >> low_at) & dict_mask);
    bits >>= low_at + dict_bits;
    bit_count -= low_at + dict_bits;
    copy_match(out, dist, len, wide_end);
    out += len;
  };

  // After a refill all 64 bits of `bits` are stream bits: the eight bytes
  // loaded reach to bit 63, whole bytes or not (bit_count counts only the
  // whole ones, which is what the reference reader's state is made of).
  // A round takes at most 46 of them, so at least 18 are there when the
  // next round looks up its first token before it refills: that lookup
  // does not wait for the refill, whose load and shift depend on the bits
  // the last token took.
  static_assert(64 - 5 * 9 >= TOKEN_BITS && 64 - 2 * TOKEN_MAX_BITS >= TOKEN_BITS &&
                    64 - MATCH_MAX_BITS >= TOKEN_BITS &&
                    64 - TOKEN_MAX_BITS - (TOKEN_BITS + 8 + DICT_BITS_MAX) >= TOKEN_BITS,
                "a round leaves the next lookup's bits in `bits`");
  refill();
  do {
    unsigned at = (unsigned)bits & TOKEN_MASK;
    unsigned taken = table->taken[at];
    uint32_t e = table->entry[at];
    refill();
    if (LiteralMode == LITERAL_MODE_BINARY && (bits & FIVE_PLAIN_LITERALS) == 0) {
      // Five plain literals in a row, 45 bits: where nothing matches (data
      // compressed already) most of the stream is such runs, which this
      // decodes at a fraction of the table's cost per literal.
      for (unsigned k = 0; k < 5; ++k) out[k] = (uint8_t)(bits >> (9 * k + 1));
      bits >>= 45;
      bit_count -= 45;
      out += 5;
    } else if (__builtin_expect(taken != 0, 1)) {
      table_token(taken, e);
      // 56 - 19 = 37 bits are left: room for another token of the table,
      // or a match with a length entry, and the lookahead without a refill.
      // A length entry is taken here and not left to the next round, whose
      // branch on it would be mispredicted a second time.
      at = (unsigned)bits & TOKEN_MASK;
      taken = table->taken[at];
      e = table->entry[at];
      if (__builtin_expect(taken != 0, 1))
        table_token(taken, e);
      else if (e != 0)
        length_token(e);
    } else if (e != 0) {
      length_token(e);
    } else {
      // A match whose codes reach past the table's index: a long one, the
      // end code, or a far distance after a length with extra bits.
      unsigned i = LEN_INDEX.index[(bits >> 1) & 0xFF];
      unsigned code_bits = 1u + LEN_CODE_LENGTHS[i];
      unsigned extra = LEN_EXTRA_BITS[i];
      unsigned v = LEN_BASES[i] + ((unsigned)(bits >> code_bits) & ((1u << extra) - 1));
      bits >>= code_bits + extra;
      bit_count -= code_bits + extra;
      if (v == LEN_VALUE_END) {
        end_code = 1;
        break;
      }
      unsigned len = v + MATCH_LEN_MIN;
      unsigned h = DIST_INDEX.index[bits & 0xFF];
      unsigned dist_code_bits = DIST_CODE_LENGTHS[h];
      unsigned low_bits = len == MATCH_LEN_MIN ? 2 : dict_bits;
      unsigned dist =
          ((h << low_bits) | ((unsigned)(bits >> dist_code_bits) & ((1u << low_bits) - 1))) + 1;
      bits >>= dist_code_bits + low_bits;
      bit_count -= dist_code_bits + low_bits;
      copy_match(out, dist, len, wide_end);
      out += len;
    }

    if (__builtin_expect(out >= flush_at, 0)) out = expand_flush_at(w, out);
  } while (in <= in_last);

  // A round takes at most 46 of the 56 or more bits of its refill, so more
  // than 8 are left: the hand-back only gives bytes back.
  s->bits = bits;
  s->bit_count = (uint16_t)bit_count;
  s->in = in;
  s->out = out;
  return end_code;
}

}  // namespace

// The loop with the table of the stream's literal mode and dictionary size.
uint16_t expand_loop_tokens(ExpandWork* w) {
  const TokenTable* table = token_table(w->literal_mode, w->dict_bits);
  ExpandLoopState s;
  expand_loop_take_over(w, &s);
  uint16_t end_code = w->literal_mode == LITERAL_MODE_BINARY
                          ? fast_tokens<LITERAL_MODE_BINARY>(w, &s, table)
                          : fast_tokens<LITERAL_MODE_ASCII>(w, &s, table);
  expand_loop_hand_back(w, &s);
  return end_code;
}

#endif  // EXPAND_FAST_PATH
