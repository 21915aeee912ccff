// Fuzz target: arbitrary bytes as a stream, read in blocks of sizes chosen
// by the input, with a work area poisoned with 0xA5 before the first call.
// The decoder must never read or write outside its work area, never read
// uninitialised memory (MSan) or hit undefined behaviour (UBSan), and must
// keep its call pattern: requests of 2048 bytes, writes of 4096 bytes but
// the last, and no read after a read that returned 0.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "decompress/expand.h"

namespace {

struct Feed {
  const uint8_t* data;
  size_t size;
  size_t pos;
  uint8_t block_seed;  // chooses the block sizes
  bool ended;
  bool last_write_seen;
  unsigned writes;
  ExpandWork* work;
} feed;

void check(bool ok) {
  if (!ok) std::abort();
}

uint16_t read_fuzz(uint8_t* buffer, uint16_t* count) {
  check(*count == EXPAND_IN_BUF_BYTES && buffer == expand_in_buf(feed.work));
  check(!feed.ended);  // no read after a read that returned 0
  size_t want = feed.pos == 0 ? 2048 : 1 + (feed.block_seed * 131 + feed.pos) % 2048;
  feed.block_seed = uint8_t(feed.block_seed * 5 + 1);
  size_t n = std::min(want, feed.size - feed.pos);
  std::memcpy(buffer, feed.data + feed.pos, n);
  feed.pos += n;
  if (n == 0) feed.ended = true;
  return uint16_t(n);
}

uint16_t write_fuzz(const uint8_t* buffer, uint16_t* count) {
  check(!feed.last_write_seen);
  check(buffer >= feed.work->window && buffer + *count <= feed.work->window + EXPAND_WINDOW_BYTES);
  ++feed.writes;
  if (*count != EXPAND_BLOCK_BYTES) feed.last_write_seen = true;
  // Touch every byte so that the sanitizers see the bytes handed out.
  volatile uint8_t sink = 0;
  for (uint16_t i = 0; i < *count; ++i) sink = sink ^ buffer[i];
  return *count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::unique_ptr<ExpandWork> work = std::make_unique<ExpandWork>();
  std::memset(work.get(), 0xA5, sizeof(ExpandWork));
  uint8_t seed = size > 0 ? data[size - 1] : 0;
  feed = Feed{data, size, 0, seed, false, false, 0, work.get()};
  uint16_t result = expand_stream(read_fuzz, write_fuzz, work.get());
  check(result <= EXPAND_ABORTED);
  // Results 0 and 4 always end with the final write of 0-4095 bytes;
  // results 1-3 make no write at all.
  if (result == EXPAND_OK || result == EXPAND_ABORTED)
    check(feed.last_write_seen);
  else
    check(feed.writes == 0);
  return 0;
}
