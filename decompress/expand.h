// The decoder: one compressed stream per call of expand_stream, pulled through
// a read callback and pushed out through a write callback.
//
// The decoder allocates nothing. Every piece of state, including the input
// buffer, the output window and the lookup tables, lives in an ExpandWork
// that the caller owns and may reuse for any number of streams. The callbacks
// get no context argument; a caller that needs state keeps it in its own
// variables. Only one expand_stream may run at a time in a process.
//
// Call pattern, which callers may rely on:
//   - read_fn always receives the 2048-byte input buffer and a size word of
//     2048. The first call is made on entry; later ones whenever the bit
//     reader needs a byte and the previous block is used up. After a call that
//     returns 0 no further read is made.
//   - write_fn receives exactly 4096 bytes each time 4096 new bytes are ready,
//     then once more, at the end, the remaining 0 to 4095 bytes (also for
//     EXPAND_ABORTED). Results 1 to 3 make no write call.
//
// This header compiles freestanding (only <stdint.h> and <stddef.h>).

#ifndef DECOMPRESS_EXPAND_H
#define DECOMPRESS_EXPAND_H

#include <stddef.h>
#include <stdint.h>

// Result codes of expand_stream.
enum : uint16_t {
  EXPAND_OK = 0,                // the end code was read, or input ended inside a
                                // literal or length code (how every stream ends)
  EXPAND_BAD_DICTIONARY = 1,    // header byte 1 is not 4, 5 or 6
  EXPAND_BAD_LITERAL_MODE = 2,  // header byte 1 is valid, byte 0 is not 0 or 1
  EXPAND_SHORT_INPUT = 3,       // the first read delivered 4 bytes or fewer
  EXPAND_ABORTED = 4,           // input ended inside the distance of a match;
                                // everything decoded before it was written
};

// Hands at most *count (always 2048) compressed bytes into buffer and returns
// how many it placed there; 0 means that no more input exists.
typedef uint16_t (*ExpandReadFn)(uint8_t* buffer, uint16_t* count);

// Must take all *count decoded bytes from buffer. Its result, and anything
// it stores into *count, are ignored.
typedef uint16_t (*ExpandWriteFn)(const uint8_t* buffer, uint16_t* count);

enum : uint16_t {
  EXPAND_IN_BUF_BYTES = 2048,  // every read request is for this many bytes
  EXPAND_BLOCK_BYTES = 4096,   // every write but the last is this long
  EXPAND_HISTORY_BYTES = 4096,
  // History, then new output from position 4096 up to at most 8191 before a
  // token, plus the longest match (518): the last byte a match may write is
  // position 8708.
  EXPAND_WINDOW_BYTES = 8708,
};

// The work area has no padding: its size is the sum of its fields' widths
// on every target (12574 bytes where a callback reference takes 4, as the
// 16-bit installer's memory budget counts it). Every field is a 16-bit word
// or bytes but the two callbacks, so a 2-byte packing removes only the gap
// in front of read_fn and keeps every word aligned.
#pragma pack(push, 2)

// The work area. Field order and widths are part of the contract with the
// 16-bit installer, which allocates exactly sizeof(ExpandWork) once.
struct ExpandWork {
  uint16_t caller_word;   // never touched by the decoder
  uint16_t literal_mode;  // header byte 0: 0 plain bytes, 1 ASCII code
  uint16_t out_pos;       // next write position in window; 4096 at stream start
  uint16_t dict_bits;     // header byte 1: low distance bits, 4 to 6
  union {
    uint16_t dist_mask;   // while the stream is decoded: (1 << dict_bits) - 1
    uint16_t stream_end;  // once expand_stream has returned: how the stream
                          // ended (ExpandEnd), for expand_stream_end
  };
  uint16_t bit_buf;     // low 8 bits: the next 8 stream bits; extra_bits more above
  uint16_t extra_bits;  // valid bits in bit_buf beyond its low 8, 0 to 7
  uint16_t in_pos;      // next unread byte of in_buf; also the read size word
  uint16_t in_count;    // bytes that the last read delivered
  ExpandReadFn read_fn;
  ExpandWriteFn write_fn;
  // window (EXPAND_WINDOW_BYTES) and in_buf (EXPAND_IN_BUF_BYTES) as one
  // array. A match may write position 8708, one past the window: that is the
  // first byte of in_buf, which the bit reader has always consumed by then
  // and which only the next read call refills. Keeping both in one array
  // makes that write well defined. Use expand_in_buf() for the input part.
  uint8_t window[EXPAND_WINDOW_BYTES + EXPAND_IN_BUF_BYTES];
  uint8_t dist_lookup[256];     // low 8 bits of bit_buf -> distance code index
  uint8_t len_lookup[256];      // low 8 bits of bit_buf -> length code index
  uint8_t ascii_lookup[256];    // first level; 255 marks a code of 9+ bits
  uint8_t ascii_lookup_4[256];  // after a 4-bit zero prefix
  uint8_t ascii_lookup_6[128];  // after a 6-bit zero prefix
  uint8_t ascii_lookup_8[256];  // after an 8-bit zero prefix
  uint8_t ascii_bits[256];      // ASCII code lengths, long ones less their prefix
  uint8_t dist_bits[64];        // copy of DIST_CODE_LENGTHS
  uint8_t len_bits[16];         // copy of LEN_CODE_LENGTHS
  uint8_t len_extra[16];        // copy of LEN_EXTRA_BITS
  uint16_t len_base[16];        // copy of LEN_BASES
};

#pragma pack(pop)

static_assert(sizeof(ExpandWork) == 9 * 2 + 2 * sizeof(ExpandReadFn) + EXPAND_WINDOW_BYTES +
                                        EXPAND_IN_BUF_BYTES + 6 * 256 + 128 + 64 + 16 + 16 + 16 * 2,
              "the work area has no padding");
static_assert(sizeof(ExpandReadFn) != 4 || sizeof(ExpandWork) == 12574,
              "the 16-bit installer's memory budget counts a work area of 12574 bytes");

inline uint8_t* expand_in_buf(ExpandWork* work) {
  return work->window + EXPAND_WINDOW_BYTES;
}

// Decodes one whole stream. Returns one of the EXPAND_* codes.
//
// The first 4096 bytes of the window (the history a match may reach into)
// are cleared to zero at the start of every stream, so a match that reaches
// before the stream's first byte copies zero bytes and the output never
// depends on an earlier stream or on the work area's previous contents.
uint16_t expand_stream(ExpandReadFn read_fn, ExpandWriteFn write_fn, ExpandWork* work);

// How a stream ended, for callers that check streams rather than only
// decode them (mkinstaller's expand, list, verify and extract, the
// installers' checks). A sound stream ends with EXPAND_END_CODE: its end
// code's last bit lies in the last byte its reader delivered.
enum ExpandEnd : uint8_t {
  EXPAND_END_REFUSED = 0,     // results 1 to 3: refused before anything was decoded
  EXPAND_END_EMPTY = 1,       // result 3, for exactly the 4-byte stream of an empty file
                              // (a valid header, then 01 FF: the end code); it decodes to
                              // nothing, which is what the refusal leaves too
  EXPAND_END_CODE = 2,        // the end code was read and the input ended right after its
                              // byte: a sound stream
  EXPAND_END_CODE_EARLY = 3,  // the end code was read, and more input followed it (bytes
                              // that belong to no stream)
  EXPAND_END_CUT = 4,         // the input ended before an end code (result 0 in a literal or
                              // length code, or result 4): the stream is cut short
};

// The ending of the last expand_stream call on `work`, which returned
// `result`. Call it before the work area is used again: the facts it reads
// live in the work area, in words the decoding no longer needs once the
// stream has ended. For EXPAND_OK that is stream_end, which shares its word
// with dist_mask; for EXPAND_SHORT_INPUT, in_count and the first bytes of
// in_buf, which hold the one read that was made. Each work area keeps its
// own: streams decoded in other work areas in between change nothing.
uint8_t expand_stream_end(uint16_t result, const ExpandWork* work);

// The ending takes the place of dist_mask, which no loop reads once the
// stream has ended; the work area keeps its size and every other field its
// place.
static_assert(offsetof(ExpandWork, stream_end) == offsetof(ExpandWork, dist_mask) &&
                  sizeof(ExpandWork::stream_end) == sizeof(ExpandWork::dist_mask) &&
                  offsetof(ExpandWork, bit_buf) == offsetof(ExpandWork, dist_mask) + 2,
              "stream_end shares the word of dist_mask and moves no other field");

#endif  // DECOMPRESS_EXPAND_H
