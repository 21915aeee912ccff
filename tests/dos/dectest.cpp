// DECTEST: decodes a table of streams with the 16-bit decoder and records
// everything the callbacks saw, for the host test (decode_test.cpp) to
// compare with the reference decoder's record of the same streams.
//
//   DECTEST CASES RESULTS
//
// CASES holds, for each stream: the size of the first read and of every
// later read (each at most 2048; a read hands out fewer bytes only at the
// end of the stream), the stream's length (32 bits), then its bytes; all
// numbers little-endian. The file ends after the last stream.
//
// RESULTS gets one record per callback call and per stream end:
//   'R' requested(16) returned(16) buffer(16)   a read call; buffer is the
//                                               offset of the buffer from
//                                               the window
//   'W' size(16) buffer(16) 0(16), the bytes    a write call
//   'E' result(16) ending(16) 0(16)             expand_stream's result and
//                                               expand_stream_end's
//   'C' low(16) high(16) 0(16)                  the CRC-32 of the stream's
//                                               output, by the installer's
//                                               routine, write by write
// Before each stream the work area is filled with 0xA5, so that a table or
// field the decoder failed to set up changes the output. Exit status 0
// when every stream was run, 1 when a file could not be read or written.

#include "decompress/expand.h"
#include "format/crc32.h"
#include "platform/dos/dos.h"
#include "platform/platform.h"
#include "tests/dos/helper_lib.h"

namespace {

ExpandWork work;
PlatFile cases = PLAT_NO_FILE;
PlatFile results = PLAT_NO_FILE;
bool failed;

uint16_t first_block, block;
uint32_t output_crc;
uint32_t stream_left;
bool first_read;

void put(const void* bytes, uint16_t n) {
  if (!failed && plat_write(results, bytes, n) != n) failed = true;
}

void put_record(char kind, uint16_t a, uint16_t b, uint16_t c) {
  uint8_t record[7] = {(uint8_t)kind,     (uint8_t)a, (uint8_t)(a >> 8), (uint8_t)b,
                       (uint8_t)(b >> 8), (uint8_t)c, (uint8_t)(c >> 8)};
  put(record, sizeof record);
}

// Buffers are named by their offset from the window, which is the same in
// the host's work area (where the callbacks are wider).
uint16_t offset_in_work(const uint8_t* p) {
  return (uint16_t)(p - work.window);
}

uint16_t read_stream(uint8_t* buffer, uint16_t* count) {
  const uint16_t requested = *count;
  uint16_t want = first_read ? first_block : block;
  first_read = false;
  if (want > requested) want = requested;
  if (want > stream_left) want = (uint16_t)stream_left;
  if (want != 0 && plat_read(cases, buffer, want) != want) failed = true;
  stream_left -= want;
  put_record('R', requested, want, offset_in_work(buffer));
  return want;
}

uint16_t write_output(const uint8_t* buffer, uint16_t* count) {
  put_record('W', *count, offset_in_work(buffer), 0);
  put(buffer, *count);
  output_crc = crc32_update(output_crc, buffer, *count);
  return 0;
}

bool read_exactly(void* buffer, uint16_t n) {
  return plat_read(cases, buffer, n) == n;
}

}  // namespace

extern "C" int16_t dos_main() {
  const char* words[2];
  if (helper_args(words, 2) != 2) return 1;
  cases = plat_open_read(words[0]);
  results = plat_create(words[1]);
  if (cases == PLAT_NO_FILE || results == PLAT_NO_FILE) return 1;
  for (;;) {
    uint8_t header[8];
    int32_t got = plat_read(cases, header, sizeof header);
    if (got == 0) break;
    if (got != (int32_t)sizeof header) return 1;
    first_block = (uint16_t)(header[0] | header[1] << 8);
    block = (uint16_t)(header[2] | header[3] << 8);
    stream_left = (uint32_t)header[4] | (uint32_t)header[5] << 8 | (uint32_t)header[6] << 16 |
                  (uint32_t)header[7] << 24;
    first_read = true;
    output_crc = 0;
    __builtin_memset(&work, 0xA5, sizeof work);
    const uint16_t result = expand_stream(read_stream, write_output, &work);
    const uint8_t ending = expand_stream_end(result, &work);
    put_record('E', result, ending, 0);
    put_record('C', (uint16_t)output_crc, (uint16_t)(output_crc >> 16), 0);
    // What the decoder did not ask for is skipped.
    while (stream_left != 0) {
      uint8_t skip[64];
      uint16_t n = stream_left < sizeof skip ? (uint16_t)stream_left : (uint16_t)sizeof skip;
      if (!read_exactly(skip, n)) return 1;
      stream_left -= n;
    }
    if (failed) return 1;
  }
  return plat_close(results) == 0 && !failed ? 0 : 1;
}
