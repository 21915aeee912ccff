// Stream decoding: the header, the bit reader, token decoding, the window.
//
// Two decoders share this file and produce the same output and the same
// sequence of callback calls:
//
//   - The reference path (skip_bits, decode_literal, decode_distance) keeps
//     the 16-bit bit buffer of the work area: its low 8 bits always hold the
//     next 8 stream bits and extra_bits (0-7) more valid bits lie above them.
//     It pulls one byte at a time and calls read_fn exactly when it needs a
//     byte and in_buf is used up. It is small, and it is the whole decoder
//     on 32-bit targets. The 16-bit installer runs it beside a hand-written
//     386 token loop (expand_i386_16.cpp), which stands to it as the fast
//     path below does.
//
//   - The fast path (64-bit hosts) decodes whole tokens from a 64-bit bit
//     buffer that it refills eight bytes at a time straight from in_buf. It
//     runs only while at least FAST_MIN_INPUT unread bytes remain in in_buf,
//     which is more than any token plus the reader's 8-bit lookahead can
//     use, so it never needs a read call; once fewer remain it hands its state
//     back in the reference form and the reference path decodes the next
//     token. Since read calls happen only on the reference path, and write
//     calls only between tokens on either, the callbacks see exactly the
//     calls that the reference decoder alone would make.
//
// The window: positions 0-4095 hold the last 4096 output bytes (the
// history), new output goes from out_pos = 4096 on. When out_pos reaches 8192
// the 4096 new bytes are written and everything from 4096 up is moved down
// by 4096, so out_pos is between 4096 and 4613 again and a match of any
// distance is one forward copy with no wrap-around.

#include "decompress/expand.h"

#include "decompress/expand_internal.h"
#include "decompress/format.h"

ExpandWork* expand_work;

namespace {

// How the stream being decoded ended so far (ExpandEnd); set by expand_loop
// and read by expand_stream_end. end_code_seen is raised by decode_literal
// the moment a length value of LEN_VALUE_END is decoded, before the end
// code's last 8 bits are dropped: dropping them needs the byte after the
// one that holds them, and a sound stream has none, so without the flag its
// end would look like input running out in the middle of a token.
uint8_t stream_end;
bool end_code_seen;

}  // namespace

namespace {

constexpr uint16_t FLUSH_POS = EXPAND_HISTORY_BYTES + EXPAND_BLOCK_BYTES;  // 8192

static_assert(FLUSH_POS - 1 + MATCH_LEN_MAX - 1 == EXPAND_WINDOW_BYTES,
              "a match from 8191 writes up to 8708, the one byte past the window");
static_assert(EXPAND_HISTORY_BYTES >= (DIST_CODE_COUNT << DICT_BITS_MAX),
              "the history must hold the farthest distance");

// Reads a block into in_buf. A callback that claims more than it was asked
// for is cut back to the buffer's size rather than trusted.
inline uint16_t read_block(ExpandWork* w) {
  w->in_pos = EXPAND_IN_BUF_BYTES;
  uint16_t n = w->read_fn(expand_in_buf(w), &w->in_pos);
  return n > EXPAND_IN_BUF_BYTES ? (uint16_t)EXPAND_IN_BUF_BYTES : n;
}

// expand_flush_block, which the 16-bit loop shares, under its short name.
inline void flush_block(ExpandWork* w) {
  expand_flush_block(w);
}

}  // namespace

void expand_flush_block(ExpandWork* w) {
  uint16_t size = EXPAND_BLOCK_BYTES;
  w->write_fn(w->window + EXPAND_HISTORY_BYTES, &size);
  __builtin_memmove(w->window, w->window + EXPAND_BLOCK_BYTES,
                    (size_t)(w->out_pos - EXPAND_BLOCK_BYTES));
  w->out_pos = (uint16_t)(w->out_pos - EXPAND_BLOCK_BYTES);
}

// ---------------------------------------------------------------------------
// Reference bit reader and token decoders
// ---------------------------------------------------------------------------

uint16_t skip_bits(uint16_t n) {
  ExpandWork* w = expand_work;
  if (w->extra_bits >= n) {
    w->bit_buf = (uint16_t)(w->bit_buf >> n);
    w->extra_bits = (uint16_t)(w->extra_bits - n);
    return 0;
  }
  // Exactly 8 valid bits are left; one more byte lifts them to 16.
  w->bit_buf = (uint16_t)(w->bit_buf >> w->extra_bits);
  if (w->in_pos >= w->in_count) {
    w->in_count = read_block(w);
    if (w->in_count == 0) return 1;
    w->in_pos = 0;
  }
  w->bit_buf = (uint16_t)(w->bit_buf | (expand_in_buf(w)[w->in_pos++] << 8));
  uint16_t k = (uint16_t)(n - w->extra_bits);
  w->bit_buf = (uint16_t)(w->bit_buf >> k);
  w->extra_bits = (uint16_t)(8 - k);
  return 0;
}

// The end code's 8 extra bits are its last; dropping them needs the byte
// after the one that holds them. A stream that ends right there, as every
// stream the compressor writes does, meets a read that returns 0 at exactly
// that point, so it ends with VALUE_INPUT_EXHAUSTED rather than
// VALUE_END_OF_STREAM. expand_loop treats both alike.
uint16_t decode_literal() {
  ExpandWork* w = expand_work;
  if (w->bit_buf & 1) {
    if (skip_bits(1)) return VALUE_INPUT_EXHAUSTED;
    uint16_t i = w->len_lookup[w->bit_buf & 0xFF];
    if (skip_bits(w->len_bits[i])) return VALUE_INPUT_EXHAUSTED;
    uint16_t v = i;  // the first eight bases equal their index
    uint16_t extra = w->len_extra[i];
    if (extra != 0) {
      v = (uint16_t)((w->bit_buf & ((1u << extra) - 1)) + w->len_base[i]);
      if (v == LEN_VALUE_END) end_code_seen = true;
      if (skip_bits(extra)) return VALUE_INPUT_EXHAUSTED;
    }
    return (uint16_t)(v + 256);
  }
  if (skip_bits(1)) return VALUE_INPUT_EXHAUSTED;
  uint16_t c;
  if (w->literal_mode == LITERAL_MODE_BINARY) {
    c = w->bit_buf & 0xFF;
    if (skip_bits(8)) return VALUE_INPUT_EXHAUSTED;
    return c;
  }
  uint16_t b = w->bit_buf & 0xFF;
  if (b == 0) {
    if (skip_bits(8)) return VALUE_INPUT_EXHAUSTED;
    c = w->ascii_lookup_8[w->bit_buf & 0xFF];
  } else {
    c = w->ascii_lookup[b];
    if (c == 255) {
      if (w->bit_buf & 0x3F) {
        if (skip_bits(4)) return VALUE_INPUT_EXHAUSTED;
        c = w->ascii_lookup_4[w->bit_buf & 0xFF];
      } else {
        if (skip_bits(6)) return VALUE_INPUT_EXHAUSTED;
        c = w->ascii_lookup_6[w->bit_buf & 0x7F];
      }
    }
  }
  if (skip_bits(w->ascii_bits[c])) return VALUE_INPUT_EXHAUSTED;
  return c;
}

uint16_t decode_distance(uint16_t length) {
  ExpandWork* w = expand_work;
  uint16_t h = w->dist_lookup[w->bit_buf & 0xFF];
  if (skip_bits(w->dist_bits[h])) return 0;
  uint16_t d;
  if (length == MATCH_LEN_MIN) {
    d = (uint16_t)(h * 4 + (w->bit_buf & 3));
    if (skip_bits(2)) return 0;
  } else {
    d = (uint16_t)((h << w->dict_bits) + (w->bit_buf & w->dist_mask));
    if (skip_bits(w->dict_bits)) return 0;
  }
  return (uint16_t)(d + 1);
}

// ---------------------------------------------------------------------------
// Fast path (64-bit hosts)
// ---------------------------------------------------------------------------

#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(EXPAND_SMALL)
#define EXPAND_FAST_PATH 1
#endif

#if EXPAND_FAST_PATH
namespace {

// A token is at most 1 + 7 + 8 + 8 + 6 = 30 bits (a match) or 1 + 13 = 14
// bits (an ASCII literal). The reference reader keeps 8 bits beyond what it
// has consumed, so a token can make it load at most (30 + 8 + 7) / 8 = 5
// more bytes. With 8 unread bytes in in_buf no token can need a read call,
// and the 8-byte refill below never reads past the bytes delivered.
constexpr unsigned FAST_MIN_INPUT = 8;

inline uint64_t load_le64(const uint8_t* p) {
  uint64_t v;
  __builtin_memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// Copies a match of len bytes from dist back. Where the 8-byte steps cannot
// run past position 8708 (the one byte of in_buf that a match may overwrite),
// it copies in words; otherwise, and for distances 2-7, byte by byte.
inline void copy_match(uint8_t* window, unsigned out, unsigned dist, unsigned len) {
  uint8_t* dst = window + out;
  const uint8_t* src = dst - dist;
  if (out + len + 7 <= EXPAND_WINDOW_BYTES) {
    if (dist >= 8) {
      uint8_t* end = dst + len;
      do {
        __builtin_memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
      return;
    }
    if (dist == 1) {
      __builtin_memset(dst, *src, len);
      return;
    }
  }
  for (unsigned k = 0; k < len; ++k) dst[k] = src[k];
}

enum FastStop { FAST_LOW_INPUT, FAST_END_CODE };

// Decodes tokens while at least FAST_MIN_INPUT bytes of in_buf are unread.
// On entry and on return the work area holds the reference reader's state.
template <uint16_t LiteralMode>
FastStop fast_tokens(ExpandWork* w) {
  const uint8_t* in = expand_in_buf(w);
  uint8_t* const window = w->window;
  const unsigned in_count = w->in_count;
  const unsigned dict_bits = w->dict_bits;
  const unsigned dist_mask = w->dist_mask;

  uint64_t bits = w->bit_buf;
  unsigned bit_count = 8u + w->extra_bits;  // valid bits in `bits`, >= 8
  unsigned in_pos = w->in_pos;              // bytes of in_buf already in `bits`
  unsigned out = w->out_pos;
  FastStop stop = FAST_LOW_INPUT;

  while (in_count - in_pos >= FAST_MIN_INPUT) {
    // Fill to 56-63 bits: the whole bytes that fit go in, the rest of the
    // eight loaded bytes is shifted out and read again next time.
    bits |= load_le64(in + in_pos) << bit_count;
    in_pos += (63 - bit_count) >> 3;
    bit_count |= 56;

    if ((bits & 1) == 0) {
      unsigned c;
      if constexpr (LiteralMode == LITERAL_MODE_BINARY) {
        c = (unsigned)(bits >> 1) & 0xFF;
        bits >>= 9;
        bit_count -= 9;
      } else {
        bits >>= 1;
        unsigned b = (unsigned)bits & 0xFF;
        unsigned prefix = 0;
        if (b == 0) {
          prefix = 8;
          c = w->ascii_lookup_8[(bits >> 8) & 0xFF];
        } else {
          c = w->ascii_lookup[b];
          if (c == 255) {
            if (bits & 0x3F) {
              prefix = 4;
              c = w->ascii_lookup_4[(bits >> 4) & 0xFF];
            } else {
              prefix = 6;
              c = w->ascii_lookup_6[(bits >> 6) & 0x7F];
            }
          }
        }
        unsigned used = prefix + w->ascii_bits[c];
        bits >>= used;
        bit_count -= used + 1;
      }
      window[out++] = (uint8_t)c;
    } else {
      unsigned i = w->len_lookup[(bits >> 1) & 0xFF];
      unsigned code_bits = 1u + w->len_bits[i];
      unsigned extra = w->len_extra[i];
      unsigned v = w->len_base[i] + ((unsigned)(bits >> code_bits) & ((1u << extra) - 1));
      bits >>= code_bits + extra;
      bit_count -= code_bits + extra;
      if (v == LEN_VALUE_END) {
        stop = FAST_END_CODE;
        break;
      }
      unsigned len = v + MATCH_LEN_MIN;
      unsigned h = w->dist_lookup[bits & 0xFF];
      unsigned dist_code_bits = w->dist_bits[h];
      bits >>= dist_code_bits;
      unsigned low_bits = len == MATCH_LEN_MIN ? 2 : dict_bits;
      unsigned low_mask = len == MATCH_LEN_MIN ? 3 : dist_mask;
      unsigned dist = ((h << low_bits) | ((unsigned)bits & low_mask)) + 1;
      bits >>= low_bits;
      bit_count -= dist_code_bits + low_bits;
      copy_match(window, out, dist, len);
      out += len;
    }

    if (out >= FLUSH_POS) {
      w->out_pos = (uint16_t)out;
      flush_block(w);
      out = w->out_pos;
    }
  }

  // Give back the whole bytes beyond the reference reader's 8 + 0..7 bits;
  // they are still in in_buf, unchanged (a match writes at most in_buf[0],
  // which even the reference reader has consumed).
  while (bit_count >= 16) {
    bit_count -= 8;
    --in_pos;
  }
  w->bit_buf = (uint16_t)(bits & ((1u << bit_count) - 1));
  w->extra_bits = (uint16_t)(bit_count - 8);
  w->in_pos = (uint16_t)in_pos;
  w->out_pos = (uint16_t)out;
  return stop;
}

}  // namespace
#endif  // EXPAND_FAST_PATH

// ---------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------

uint16_t expand_loop() {
  ExpandWork* w = expand_work;
  w->out_pos = EXPAND_HISTORY_BYTES;
  uint16_t aborted = 0;
  end_code_seen = false;
  // Until an end code: the input ran out (or runs out) inside a token.
  stream_end = EXPAND_END_CUT;
  for (;;) {
#if EXPAND_FAST_PATH
    if ((unsigned)(w->in_count - w->in_pos) >= FAST_MIN_INPUT) {
      FastStop stop = w->literal_mode == LITERAL_MODE_BINARY ? fast_tokens<LITERAL_MODE_BINARY>(w)
                                                             : fast_tokens<LITERAL_MODE_ASCII>(w);
      if (stop == FAST_END_CODE) {
        // The fast path runs only with 8 unread bytes behind its bits.
        stream_end = EXPAND_END_CODE_EARLY;
        break;
      }
      // Too little input left for the fast path: one token the slow way.
    }
#endif
#if defined(KIT_CPU_I386_16)
    if (w->in_count - w->in_pos > I386_16_INPUT_MARGIN) expand_tokens_i386_16(w);
#endif
    uint16_t v = decode_literal();
    if (v == VALUE_END_OF_STREAM) {
      // Dropping the end code's last bits found a byte after them.
      stream_end = EXPAND_END_CODE_EARLY;
      break;
    }
    if (v == VALUE_INPUT_EXHAUSTED) {
      if (end_code_seen) stream_end = EXPAND_END_CODE;
      break;
    }
    if (v < 256) {
      w->window[w->out_pos++] = (uint8_t)v;
    } else {
      uint16_t len = (uint16_t)(v - 254);
      uint16_t d = decode_distance(len);
      if (d == 0) {
        aborted = 1;
        break;
      }
      // Forward, byte by byte: with d < len the copy reads what it has just
      // written, which repeats the last d bytes. The last byte written may
      // be position 8708, the first byte of in_buf (see ExpandWork).
      uint8_t* dst = w->window + w->out_pos;
      const uint8_t* src = dst - d;
      for (uint16_t k = 0; k < len; ++k) dst[k] = src[k];
      w->out_pos = (uint16_t)(w->out_pos + len);
    }
    if (w->out_pos >= FLUSH_POS) flush_block(w);
  }
  uint16_t rest = (uint16_t)(w->out_pos - EXPAND_HISTORY_BYTES);
  w->write_fn(w->window + EXPAND_HISTORY_BYTES, &rest);
  return aborted;
}

// ---------------------------------------------------------------------------
// Entry
// ---------------------------------------------------------------------------

namespace {

// The lookup tables and code tables at the end of the work area follow from
// the format's constants alone. They are built once per process, into the
// first work area, and kept in tables_image; every later stream copies them
// from there (1792 bytes) instead of building them again. The copy makes
// them right whatever the work area held before: the caller may have used it
// for anything between two streams.
constexpr size_t TABLES_AT = offsetof(ExpandWork, dist_lookup);
constexpr size_t TABLES_BYTES = sizeof(ExpandWork) - TABLES_AT;
static_assert(offsetof(ExpandWork, len_base) + sizeof(ExpandWork::len_base) == sizeof(ExpandWork),
              "the tables run from dist_lookup to the end of the work area");

uint8_t tables_image[TABLES_BYTES];
bool tables_image_built;

void prepare_tables(ExpandWork* work) {
  uint8_t* tables = (uint8_t*)work + TABLES_AT;
  if (tables_image_built) {
    __builtin_memcpy(tables, tables_image, TABLES_BYTES);
    return;
  }
  __builtin_memcpy(work->ascii_bits, ASCII_CODE_LENGTHS, sizeof work->ascii_bits);
  build_ascii_lookups();
  __builtin_memcpy(work->len_bits, LEN_CODE_LENGTHS, sizeof work->len_bits);
  fill_lookup(LEN_CODE_COUNT, LEN_CODES, work->len_bits, work->len_lookup);
  __builtin_memcpy(work->len_extra, LEN_EXTRA_BITS, sizeof work->len_extra);
  __builtin_memcpy(work->len_base, LEN_BASES, sizeof work->len_base);
  __builtin_memcpy(work->dist_bits, DIST_CODE_LENGTHS, sizeof work->dist_bits);
  fill_lookup(DIST_CODE_COUNT, DIST_CODES, work->dist_bits, work->dist_lookup);
  __builtin_memcpy(tables_image, tables, TABLES_BYTES);
  tables_image_built = true;
}

}  // namespace

uint16_t expand_stream(ExpandReadFn read_fn, ExpandWriteFn write_fn, ExpandWork* work) {
  expand_work = work;
  work->write_fn = write_fn;
  work->read_fn = read_fn;

  work->in_count = read_block(work);
  if (work->in_count <= 4) return EXPAND_SHORT_INPUT;

  const uint8_t* in = expand_in_buf(work);
  work->literal_mode = in[0];
  work->bit_buf = in[2];
  work->dict_bits = in[1];
  work->extra_bits = 0;
  work->in_pos = 3;
  if (work->dict_bits < DICT_BITS_MIN || work->dict_bits > DICT_BITS_MAX)
    return EXPAND_BAD_DICTIONARY;
  work->dist_mask = (uint16_t)(0xFFFFu >> (16 - work->dict_bits));

  if (work->literal_mode > LITERAL_MODE_ASCII) return EXPAND_BAD_LITERAL_MODE;
  prepare_tables(work);

  // A match may reach before the stream's first byte; it finds zeros there,
  // never an earlier stream's bytes or uninitialised memory.
  __builtin_memset(work->window, 0, EXPAND_HISTORY_BYTES);

  return expand_loop() ? EXPAND_ABORTED : EXPAND_OK;
}

uint8_t expand_stream_end(uint16_t result, const ExpandWork* work) {
  if (result == EXPAND_OK) return stream_end;
  if (result == EXPAND_ABORTED) return EXPAND_END_CUT;
  if (result == EXPAND_SHORT_INPUT && work->in_count == EMPTY_STREAM_BYTES) {
    const uint8_t* in = expand_in_buf(const_cast<ExpandWork*>(work));
    if (in[0] <= LITERAL_MODE_ASCII && in[1] >= DICT_BITS_MIN && in[1] <= DICT_BITS_MAX &&
        in[2] == EMPTY_STREAM_TAIL[0] && in[3] == EMPTY_STREAM_TAIL[1])
      return EXPAND_END_EMPTY;
  }
  return EXPAND_END_REFUSED;
}
