// Fuzz target: compress arbitrary bytes with options chosen by the input,
// then decode the stream and compare. Every stream must decode to exactly
// its input, end with the end code in its last byte (the decoder asks for
// one more block and gets nothing), and never cost more than all literals:
// 9 bits a byte for plain literals (and auto), 14 for ASCII-coded ones. The
// same input handed to the streaming compressor in pieces (of a size the
// input chooses) must give the very same stream.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "decompress/expand.h"
#include "packer/compress.h"

namespace {

struct Feed {
  const std::vector<uint8_t>* stream;
  size_t pos;
  std::vector<uint8_t> out;
  unsigned empty_reads;
} feed;

void check(bool ok) {
  if (!ok) std::abort();
}

uint16_t read_stream(uint8_t* buffer, uint16_t* count) {
  size_t n = std::min<size_t>(*count, feed.stream->size() - feed.pos);
  if (n > 0) std::memcpy(buffer, feed.stream->data() + feed.pos, n);
  feed.pos += n;
  if (n == 0) ++feed.empty_reads;
  return uint16_t(n);
}

uint16_t write_out(const uint8_t* buffer, uint16_t* count) {
  feed.out.insert(feed.out.end(), buffer, buffer + *count);
  return *count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t choice = data[0];
  std::span<const uint8_t> input(data + 1, size - 1);
  kit::CompressOptions options;
  options.literals = choice & 1 ? kit::Literals::ascii
                                : (choice & 2 ? kit::Literals::automatic : kit::Literals::binary);
  options.dict_bits = 4 + (choice >> 2) % 3;
  options.level = (choice >> 4) % 3 == 0   ? kit::Level::fast
                  : (choice >> 4) % 3 == 1 ? kit::Level::normal
                                           : kit::Level::best;
  std::vector<uint8_t> stream = kit::compress(input, options);
  check(stream.size() >= 4);
  check(stream[1] == options.dict_bits && stream[0] <= 1);
  // Header, end code and every byte a literal (flag included).
  const size_t literal_bits = options.literals == kit::Literals::ascii ? 14 : 9;
  check(stream.size() <= 4 + (input.size() * literal_bits + 7) / 8);

  // Streamed in pieces of 1 to 64 bytes: reads end everywhere.
  struct Pieces : kit::ByteInput {
    std::span<const uint8_t> data;
    size_t piece, pos = 0;
    size_t read(std::span<uint8_t> out) override {
      size_t n = std::min({out.size(), piece, data.size() - pos});
      std::copy_n(data.begin() + long(pos), n, out.begin());
      pos += n;
      return n;
    }
  } pieces;
  pieces.data = input;
  pieces.piece = 1 + (choice & 0x3F);
  struct Collect : kit::ByteSink {
    std::vector<uint8_t> out;
    void write(std::span<const uint8_t> b) override { out.insert(out.end(), b.begin(), b.end()); }
  } streamed;
  check(kit::compress(pieces, streamed, options) == stream.size() && streamed.out == stream);

  static std::unique_ptr<ExpandWork> work = std::make_unique<ExpandWork>();
  feed = Feed{&stream, 0, {}, 0};
  uint16_t result = expand_stream(read_stream, write_out, work.get());
  if (stream.size() <= 4) {
    check(input.empty() && result == EXPAND_SHORT_INPUT);  // the 4-byte empty stream
    return 0;
  }
  check(result == EXPAND_OK);
  check(feed.pos == stream.size() && feed.empty_reads == 1);
  check(feed.out.size() == input.size() &&
        std::equal(feed.out.begin(), feed.out.end(), input.begin()));
  return 0;
}
