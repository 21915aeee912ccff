// The decoder's internals, shared by its files and exposed for its own tests.
//
//   expand.cpp           the entry, the reference bit reader and token
//                        decoders, the main loop and the flush
//   lookup.cpp           the lookups of the three prefix codes
//   expand_fast64.cpp    the fast path of 64-bit hosts
//   expand_i386_16.cpp   the token loop of the 16-bit installer (386 real mode)
//   here                 what they share: the flush position, and the loop
//                        state of the accelerated loops with its take-over
//                        and hand-back
//
// A build has at most one accelerated loop: the fast path where pointers are
// 64 bits wide (and EXPAND_SMALL is not set), the 386 loop where the build
// says KIT_CPU_I386_16; every other build decodes with the reference path
// alone. Every name that leaves these files starts with expand_ (or EXPAND_
// for a constant); everything else has internal linkage.

#ifndef DECOMPRESS_EXPAND_INTERNAL_H
#define DECOMPRESS_EXPAND_INTERNAL_H

#include "decompress/expand.h"
#include "format/stream.h"

// ---------------------------------------------------------------------------
// The reference path
// ---------------------------------------------------------------------------

// The current work area: one process-wide variable, set by expand_stream on
// entry, so only one stream is decoded at a time. Every routine of the
// reference path works on it (a test that drives a routine on its own sets
// it directly).
extern ExpandWork* expand_work;

// Results of expand_decode_literal besides 0-255 (a literal byte) and
// 256-772 (a match whose length is the result minus 254). 773 is what the
// end code's length value (517) gives as a match.
enum : uint16_t {
  EXPAND_VALUE_END_CODE = 773,         // the end code, and a byte after it
  EXPAND_VALUE_INPUT_EXHAUSTED = 774,  // the read callback returned 0 inside a
                                       // literal or length code
  EXPAND_VALUE_END_CODE_LAST = 775,    // the end code, whose last bits end the
                                       // input: the read after them returned 0
};

// Drops n (1 to 8) bits. Returns 1 when a byte was needed and the read
// callback returned 0, else 0.
uint16_t expand_skip_bits(uint16_t n);

uint16_t expand_decode_literal();

// Returns the distance, 1 to 4096, or 0 when the input ran out.
uint16_t expand_decode_distance(uint16_t length);

// Decodes tokens until the stream ends and writes the rest of the output.
// Returns EXPAND_OK or EXPAND_ABORTED, and leaves the ending in
// w->stream_end.
uint16_t expand_loop();

// ---------------------------------------------------------------------------
// The window and its one flush position
// ---------------------------------------------------------------------------
//
// Positions 0-4095 of the window hold the last 4096 output bytes (the
// history), new output goes from position 4096 on. Every loop checks the
// output position against EXPAND_FLUSH_POS at a token boundary: once it has
// reached it, the 4096 new bytes are written and everything from 4096 up is
// moved down by 4096, so the output position is between 4096 and 4613 again
// and a match of any distance is one forward copy with no wrap-around.

inline constexpr uint16_t EXPAND_FLUSH_POS = EXPAND_HISTORY_BYTES + EXPAND_BLOCK_BYTES;  // 8192

static_assert(EXPAND_FLUSH_POS - 1 + MATCH_LEN_MAX - 1 == EXPAND_WINDOW_BYTES,
              "a match from 8191 writes up to 8708, the one byte past the window");
static_assert(EXPAND_HISTORY_BYTES >= (DIST_CODE_COUNT << DICT_BITS_MAX),
              "the history must hold the farthest distance");

// Writes the 4096 new bytes (out_pos has reached EXPAND_FLUSH_POS) and
// moves the window down by 4096.
void expand_flush_block(ExpandWork* w);

// The same for an accelerated loop, which keeps its output position as a
// pointer: returns the position after the move.
inline uint8_t* expand_flush_at(ExpandWork* w, uint8_t* out) {
  w->out_pos = (uint16_t)(out - w->window);
  expand_flush_block(w);
  return w->window + w->out_pos;
}

// ---------------------------------------------------------------------------
// The accelerated loops and their one loop state
// ---------------------------------------------------------------------------
//
// An accelerated loop decodes whole tokens from a wider bit buffer that it
// fills straight from in_buf. It runs only while in_buf holds more unread
// bytes than any token and the reference reader's 8-bit lookahead can use,
// so it never needs a read call, and it stops at a token boundary when
// fewer remain. Read calls thus happen only on the reference path, and
// write calls only between tokens on either, so the callbacks see exactly
// the calls that the reference decoder alone would make.
//
// Both loops take the reference reader's state over into one loop state,
// ExpandLoopState, and hand it back from there, each by the one routine
// below:
//
//   bits       the bit buffer; bit 0 is the next stream bit. Its low
//              bit_count bits are valid. The bits above them are 0 or the
//              stream's own next bits (the fast path's refill loads bytes
//              that it counts only once they fit whole).
//   bit_count  valid bits in `bits`: 8 to 15 on take-over, as the reference
//              reader holds; at hand-back anything from 0 up (the 386 loop
//              may stop with fewer than 8, the fast path with up to 63).
//   in         the first byte of in_buf whose bits are not in `bits`
//   in_end     one past the last byte that the last read delivered
//   out        the next output position in the window, below
//              window + EXPAND_FLUSH_POS at every token boundary
//
// In between, each loop keeps the state where its code wants it: the fast
// path in local variables, which the compiler keeps in registers, the 386
// loop in EDX, EDI and memory operands at fixed addresses.

#if UINTPTR_MAX > 0xFFFFFFFFu && !defined(EXPAND_SMALL)
#define EXPAND_FAST_PATH 1
typedef uint64_t ExpandLoopBits;
#elif defined(KIT_CPU_I386_16)
#define EXPAND_I386_16 1
typedef uint32_t ExpandLoopBits;
#endif

#if defined(EXPAND_FAST_PATH) || defined(EXPAND_I386_16)

struct ExpandLoopState {
  ExpandLoopBits bits;
  uint16_t bit_count;
  const uint8_t* in;
  const uint8_t* in_end;
  uint8_t* out;
};

#if defined(EXPAND_FAST_PATH)
// The fast path (expand_fast64.cpp) runs while at least this many bytes of
// in_buf are unread.
inline constexpr uint16_t EXPAND_LOOP_MIN_INPUT = 8;
#else
// The 386 loop (expand_i386_16.cpp) runs while more than
// EXPAND_I386_16_INPUT_MARGIN bytes of in_buf are unread.
inline constexpr uint16_t EXPAND_I386_16_INPUT_MARGIN = 6;
inline constexpr uint16_t EXPAND_LOOP_MIN_INPUT = EXPAND_I386_16_INPUT_MARGIN + 1;
#endif

// The reference reader's state as an accelerated loop takes it over.
inline void expand_loop_take_over(ExpandWork* w, ExpandLoopState* s) {
  uint8_t* in_buf = expand_in_buf(w);
  s->bits = w->bit_buf;
  s->bit_count = (uint16_t)(8 + w->extra_bits);
  s->in = in_buf + w->in_pos;
  s->in_end = in_buf + w->in_count;
  s->out = w->window + w->out_pos;
}

// Back to the reference form: 8 to 15 valid bits, the whole bytes beyond
// them unread again (they are still in in_buf, unchanged: a match writes at
// most in_buf[0], which even the reference reader has consumed by then) or,
// below 8, the next bytes taken in as the reference reader would have.
// Those bytes were delivered: the fast path stops with more than 8 valid
// bits, and the 386 loop far enough before the end of the input (see
// INPUT_MARGIN in expand_i386_16.cpp).
inline void expand_loop_hand_back(ExpandWork* w, const ExpandLoopState* s) {
  ExpandLoopBits bits = s->bits;
  uint16_t count = s->bit_count;
  const uint8_t* in = s->in;
  while (count >= 16) {
    count = (uint16_t)(count - 8);
    --in;
  }
  while (count < 8) {
    bits |= (ExpandLoopBits)*in++ << count;
    count = (uint16_t)(count + 8);
  }
  w->bit_buf = (uint16_t)(bits & ((1u << count) - 1));
  w->extra_bits = (uint16_t)(count - 8);
  w->in_pos = (uint16_t)(in - expand_in_buf(w));
  w->out_pos = (uint16_t)(s->out - w->window);
}

// The accelerated loop of the build: takes the reference reader's state
// over, decodes tokens, writing each full block, while in_buf holds at
// least EXPAND_LOOP_MIN_INPUT unread bytes (which the caller checks before
// the first), and hands the state back. Returns 1 when it decoded the end
// code, else 0 (the input ran low, or for the 386 loop the next token is
// the end code, which it leaves to the reference path).
uint16_t expand_loop_tokens(ExpandWork* w);

#endif  // an accelerated loop

// ---------------------------------------------------------------------------
// Lookups (lookup.cpp)
// ---------------------------------------------------------------------------

// Builds the lookups of the three codes and their lengths (len_bits,
// dist_bits, ascii_bits, the long ASCII codes' less their prefix) in the
// work area.
void expand_build_lookups();

#endif  // DECOMPRESS_EXPAND_INTERNAL_H
