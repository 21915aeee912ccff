// The decoder's internal routines, exposed for its own tests. Every routine
// works on the current work area, which expand_stream records on entry in expand_work (a test that
// drives a routine on its own sets it directly).

#ifndef DECOMPRESS_EXPAND_INTERNAL_H
#define DECOMPRESS_EXPAND_INTERNAL_H

#include "decompress/expand.h"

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

// The current work area: one process-wide variable, set by expand_stream on
// entry, so only one stream is decoded at a time.
extern ExpandWork* expand_work;

// Drops n (1 to 8) bits. Returns 1 when a byte was needed and the read
// callback returned 0, else 0.
uint16_t expand_skip_bits(uint16_t n);

uint16_t expand_decode_literal();

// Returns the distance, 1 to 4096, or 0 when the input ran out.
uint16_t expand_decode_distance(uint16_t length);

// Writes the 4096 new bytes (out_pos has reached 8192) and moves the window
// down by 4096.
void expand_flush_block(ExpandWork* w);

// Decodes tokens until the stream ends and writes the rest of the output.
// Returns EXPAND_OK or EXPAND_ABORTED, and leaves the ending in
// w->stream_end.
uint16_t expand_loop();

// Fills all 256 entries of lookup with the index of the code that each 8-bit
// pattern begins with.
void expand_fill_lookup(uint16_t count, const uint8_t* codes, const uint8_t* lengths,
                        uint8_t* lookup);

// Builds the four ASCII lookups from ASCII_CODES and the unreduced lengths in
// ascii_bits, and reduces the lengths of long codes by their prefix.
void expand_build_ascii_lookups();

#if defined(KIT_CPU_I386_16)
// The 16-bit token loop (expand_i386_16.cpp). Decodes tokens while in_buf
// holds more than EXPAND_I386_16_INPUT_MARGIN unread bytes, writing each
// full block as the reference loop does; stops at a token boundary, in the reference
// reader's state, when the input runs low or the next token is the end code.
// It never calls read_fn; the reference path decodes the token after it.
inline constexpr uint16_t EXPAND_I386_16_INPUT_MARGIN = 6;
void expand_tokens_i386_16(ExpandWork* w);
#endif

#endif  // DECOMPRESS_EXPAND_INTERNAL_H
