// Stream decoding: the entry, the reference bit reader and token decoders,
// the main loop and the window's flush.
//
// The reference path (expand_skip_bits, expand_decode_literal,
// expand_decode_distance) keeps the 16-bit bit buffer of the work area: its
// low 8 bits always hold the next 8 stream bits and extra_bits (0-7) more
// valid bits lie above them. It pulls one byte at a time and calls read_fn
// exactly when it needs a byte and in_buf is used up. It is small, and it
// is the whole decoder on 32-bit targets. Where the build has an
// accelerated loop (the fast path of 64-bit hosts, expand_fast64.cpp, or
// the 386 loop of the 16-bit installer, expand_i386_16.cpp), the main loop
// hands it the decoding while in_buf holds enough unread bytes, and decodes
// only the tokens near the end of each input block itself; the two produce
// the same output and the same sequence of callback calls (see "The
// accelerated loops" in expand_internal.h).
//
// The window: positions 0-4095 hold the last 4096 output bytes (the
// history), new output goes from out_pos = 4096 on; it is flushed at
// EXPAND_FLUSH_POS (expand_internal.h).

#include "decompress/expand.h"

#include "decompress/expand_internal.h"
#include "format/stream.h"

ExpandWork* expand_work;

namespace {

// Reads a block into in_buf. A callback that claims more than it was asked
// for is cut back to the buffer's size rather than trusted.
inline uint16_t read_block(ExpandWork* w) {
  w->in_pos = EXPAND_IN_BUF_BYTES;
  uint16_t n = w->read_fn(expand_in_buf(w), &w->in_pos);
  return n > EXPAND_IN_BUF_BYTES ? (uint16_t)EXPAND_IN_BUF_BYTES : n;
}

}  // namespace

// ---------------------------------------------------------------------------
// The flush, for every loop
// ---------------------------------------------------------------------------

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

uint16_t expand_skip_bits(uint16_t n) {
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
// that point: that is the sound ending, not input running out in the middle
// of a token, so it has a result of its own (EXPAND_VALUE_END_CODE_LAST),
// and the end code followed by more input gives EXPAND_VALUE_END_CODE.
uint16_t expand_decode_literal() {
  ExpandWork* w = expand_work;
  if (w->bit_buf & 1) {
    if (expand_skip_bits(1)) return EXPAND_VALUE_INPUT_EXHAUSTED;
    uint16_t i = w->len_lookup[w->bit_buf & 0xFF];
    if (expand_skip_bits(w->len_bits[i])) return EXPAND_VALUE_INPUT_EXHAUSTED;
    uint16_t v = i;  // the first eight bases equal their index
    uint16_t extra = w->len_extra[i];
    if (extra != 0) {
      v = (uint16_t)((w->bit_buf & ((1u << extra) - 1)) + w->len_base[i]);
      if (expand_skip_bits(extra))
        return v == LEN_VALUE_END ? EXPAND_VALUE_END_CODE_LAST : EXPAND_VALUE_INPUT_EXHAUSTED;
    }
    return (uint16_t)(v + 256);  // EXPAND_VALUE_END_CODE for the end code
  }
  if (expand_skip_bits(1)) return EXPAND_VALUE_INPUT_EXHAUSTED;
  uint16_t c;
  if (w->literal_mode == LITERAL_MODE_BINARY) {
    c = w->bit_buf & 0xFF;
    if (expand_skip_bits(8)) return EXPAND_VALUE_INPUT_EXHAUSTED;
    return c;
  }
  uint16_t b = w->bit_buf & 0xFF;
  if (b == 0) {
    if (expand_skip_bits(8)) return EXPAND_VALUE_INPUT_EXHAUSTED;
    c = w->ascii_lookup_8[w->bit_buf & 0xFF];
  } else {
    c = w->ascii_lookup[b];
    if (c == 255) {
      if (w->bit_buf & 0x3F) {
        if (expand_skip_bits(4)) return EXPAND_VALUE_INPUT_EXHAUSTED;
        c = w->ascii_lookup_4[w->bit_buf & 0xFF];
      } else {
        if (expand_skip_bits(6)) return EXPAND_VALUE_INPUT_EXHAUSTED;
        c = w->ascii_lookup_6[w->bit_buf & 0x7F];
      }
    }
  }
  if (expand_skip_bits(w->ascii_bits[c])) return EXPAND_VALUE_INPUT_EXHAUSTED;
  return c;
}

static_assert(LEN_VALUE_END + 256 == EXPAND_VALUE_END_CODE,
              "the end code decoded as a match gives EXPAND_VALUE_END_CODE");

uint16_t expand_decode_distance(uint16_t length) {
  ExpandWork* w = expand_work;
  uint16_t h = w->dist_lookup[w->bit_buf & 0xFF];
  if (expand_skip_bits(w->dist_bits[h])) return 0;
  uint16_t d;
  if (length == MATCH_LEN_MIN) {
    d = (uint16_t)(h * 4 + (w->bit_buf & 3));
    if (expand_skip_bits(2)) return 0;
  } else {
    d = (uint16_t)((h << w->dict_bits) + (w->bit_buf & w->dist_mask));
    if (expand_skip_bits(w->dict_bits)) return 0;
  }
  return (uint16_t)(d + 1);
}

// ---------------------------------------------------------------------------
// Main loop
// ---------------------------------------------------------------------------

namespace {

// The ending that each result of expand_decode_literal past the matches
// stands for, from EXPAND_VALUE_END_CODE on.
constexpr uint8_t ENDINGS[] = {
    EXPAND_END_CODE_EARLY,  // the end code, and a byte after its last bits
    EXPAND_END_CUT,         // the input ran out inside a literal or length code
    EXPAND_END_CODE,        // the end code, and no input after it
};
static_assert(EXPAND_VALUE_INPUT_EXHAUSTED == EXPAND_VALUE_END_CODE + 1 &&
                  EXPAND_VALUE_END_CODE_LAST == EXPAND_VALUE_END_CODE + 2 && sizeof ENDINGS == 3,
              "ENDINGS follows the order of the EXPAND_VALUE_ results");

}  // namespace

uint16_t expand_loop() {
  ExpandWork* w = expand_work;
  w->out_pos = EXPAND_HISTORY_BYTES;
  uint16_t result = EXPAND_OK;
  // Until an end code: the input ran out (or runs out) inside a token.
  uint16_t ending = EXPAND_END_CUT;
  for (;;) {
#if defined(EXPAND_FAST_PATH) || defined(EXPAND_I386_16)
    if ((uint16_t)(w->in_count - w->in_pos) >= EXPAND_LOOP_MIN_INPUT && expand_loop_tokens(w)) {
      // The accelerated loop runs only with input behind its bits.
      ending = EXPAND_END_CODE_EARLY;
      break;
    }
    // Too little input left for the accelerated loop, or the 386 loop
    // stopped at the end code: one token the reference way.
#endif
    uint16_t v = expand_decode_literal();
    if (v >= EXPAND_VALUE_END_CODE) {
      ending = ENDINGS[v - EXPAND_VALUE_END_CODE];
      break;
    }
    if (v < 256) {
      w->window[w->out_pos++] = (uint8_t)v;
    } else {
      uint16_t len = (uint16_t)(v - 254);
      uint16_t d = expand_decode_distance(len);
      if (d == 0) {
        result = EXPAND_ABORTED;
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
    if (w->out_pos >= EXPAND_FLUSH_POS) expand_flush_block(w);
  }
  uint16_t rest = (uint16_t)(w->out_pos - EXPAND_HISTORY_BYTES);
  w->write_fn(w->window + EXPAND_HISTORY_BYTES, &rest);
  // dist_mask is dead now: its word keeps the ending (see ExpandWork).
  w->stream_end = ending;
  return result;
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
  expand_build_lookups();
  __builtin_memcpy(work->len_extra, LEN_EXTRA_BITS, sizeof work->len_extra);
  __builtin_memcpy(work->len_base, LEN_BASES, sizeof work->len_base);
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

  return expand_loop();
}

uint8_t expand_stream_end(uint16_t result, const ExpandWork* work) {
  if (result == EXPAND_OK) return (uint8_t)work->stream_end;
  if (result == EXPAND_ABORTED) return EXPAND_END_CUT;
  if (result == EXPAND_SHORT_INPUT && work->in_count == EMPTY_STREAM_BYTES) {
    const uint8_t* in = expand_in_buf(const_cast<ExpandWork*>(work));
    if (in[0] <= LITERAL_MODE_ASCII && in[1] >= DICT_BITS_MIN && in[1] <= DICT_BITS_MAX &&
        in[2] == EMPTY_STREAM_TAIL[0] && in[3] == EMPTY_STREAM_TAIL[1])
      return EXPAND_END_EMPTY;
  }
  return EXPAND_END_REFUSED;
}
