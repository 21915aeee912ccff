// The compressor: round trips through the decoder, conformance of every
// stream it writes, and the size relations between its levels and modes.
//
// Conformance is checked with a token parser of its own (below), written
// from the format tables bit by bit, independent of the decoder and of the
// compressor's encoder: it proves the header, that the end code's last bit
// lies in the stream's last byte with zero padding after it, and that no
// match reaches before the stream's first byte (the decoder zeroes its
// history at every stream, so a round trip alone could not see that when the
// bytes before the start happen to be zeros).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "decompress/expand.h"
#include "format/stream.h"
#include "packer/compress.h"
#include "packer/files.h"
#include "tests/support/expand_harness.h"
#include "tests/support/product_tree.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"

namespace kit::test {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Test inputs
// ---------------------------------------------------------------------------

Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(rng());
  return out;
}

// English-like text: words from a small list, spaces, punctuation, newlines.
Bytes text_bytes(size_t n, uint32_t seed) {
  static const char* const words[] = {
      "the",    "of",       "and",     "a",       "to",      "in",        "is",    "you",
      "that",   "it",       "file",    "install", "program", "directory", "with",  "for",
      "system", "compress", "window",  "stream",  "Data",    "each",      "bytes", "will",
      "copy",   "match",    "literal", "zero",    "The",     "When",      "1993",  "(see",
  };
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += words[rng() % std::size(words)];
    unsigned r = rng() % 16;
    s += r == 0 ? ".\r\n" : r == 1 ? ", " : " ";
  }
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---------------------------------------------------------------------------
// An independent token parser
// ---------------------------------------------------------------------------

struct Parsed {
  std::string error;  // empty when the stream is well formed
  Bytes output;
  size_t bits = 0;  // bit-stream length through the end code's last bit
  size_t literals = 0, matches = 0, length2_matches = 0;
  unsigned longest_distance = 0;
};

class BitReader {
 public:
  BitReader(const Bytes& bytes, size_t start) : bytes_(bytes), pos_(start * 8) {}
  bool get(unsigned& bit) {
    if (pos_ >= bytes_.size() * 8) return false;
    bit = (bytes_[pos_ / 8] >> (pos_ % 8)) & 1;
    ++pos_;
    return true;
  }
  bool number(unsigned count, unsigned& value) {
    value = 0;
    for (unsigned k = 0; k < count; ++k) {
      unsigned b;
      if (!get(b)) return false;
      value |= b << k;
    }
    return true;
  }
  // Reads a prefix code bit by bit against a table of (code, length) pairs.
  template <class Code, class Len>
  bool symbol(const Code* codes, const Len* lengths, unsigned count, unsigned& sym) {
    unsigned value = 0;
    for (unsigned len = 1; len <= 16; ++len) {
      unsigned b;
      if (!get(b)) return false;
      value |= b << (len - 1);
      for (unsigned s = 0; s < count; ++s) {
        if (lengths[s] == len && codes[s] == value) {
          sym = s;
          return true;
        }
      }
    }
    return false;
  }
  size_t pos() const { return pos_; }

 private:
  const Bytes& bytes_;
  size_t pos_;
};

Parsed parse_stream(const Bytes& stream) {
  Parsed p;
  if (stream.size() < 2) {
    p.error = "no header";
    return p;
  }
  const unsigned mode = stream[0], dict_bits = stream[1];
  if (mode > 1) p.error = "bad literal mode";
  if (dict_bits < DICT_BITS_MIN || dict_bits > DICT_BITS_MAX) p.error = "bad dictionary bits";
  if (!p.error.empty()) return p;
  BitReader r(stream, 2);
  for (;;) {
    unsigned flag, value;
    if (!r.get(flag)) {
      p.error = "no end code";
      return p;
    }
    if (flag == 0) {
      if (mode == LITERAL_MODE_BINARY ? !r.number(8, value)
                                      : !r.symbol(ASCII_CODES, ASCII_CODE_LENGTHS, 256, value)) {
        p.error = "cut inside a literal";
        return p;
      }
      p.output.push_back(uint8_t(value));
      ++p.literals;
      continue;
    }
    unsigned i, extra, h, low;
    if (!r.symbol(LEN_CODES, LEN_CODE_LENGTHS, LEN_CODE_COUNT, i) ||
        !r.number(LEN_EXTRA_BITS[i], extra)) {
      p.error = "cut inside a length";
      return p;
    }
    const unsigned v = LEN_BASES[i] + extra;
    if (v == LEN_VALUE_END) break;
    const unsigned length = v + MATCH_LEN_MIN;
    const unsigned low_bits = length == MATCH_LEN_MIN ? 2 : dict_bits;
    if (!r.symbol(DIST_CODES, DIST_CODE_LENGTHS, DIST_CODE_COUNT, h) || !r.number(low_bits, low)) {
      p.error = "cut inside a distance";
      return p;
    }
    const unsigned distance = ((h << low_bits) | low) + 1;
    if (distance > p.output.size()) {
      p.error = "match at output byte " + std::to_string(p.output.size()) + " reaches " +
                std::to_string(distance) + " back, before the stream start";
      return p;
    }
    for (unsigned k = 0; k < length; ++k) p.output.push_back(p.output[p.output.size() - distance]);
    ++p.matches;
    if (length == MATCH_LEN_MIN) ++p.length2_matches;
    p.longest_distance = std::max(p.longest_distance, distance);
  }
  p.bits = r.pos() - 16;
  const size_t end_byte = (r.pos() - 1) / 8;
  if (end_byte != stream.size() - 1) {
    p.error = "the end code's last bit is in byte " + std::to_string(end_byte) + " of " +
              std::to_string(stream.size());
  } else if (r.pos() % 8 != 0 && (stream.back() >> (r.pos() % 8)) != 0) {
    p.error = "padding after the end code is not zero";
  }
  return p;
}

// ---------------------------------------------------------------------------
// Option tables
// ---------------------------------------------------------------------------

const char* name(Literals l) {
  return l == Literals::binary ? "binary" : l == Literals::ascii ? "ascii" : "auto";
}
const char* name(Level l) {
  return l == Level::fast ? "fast" : l == Level::normal ? "normal" : "best";
}

std::vector<CompressOptions> all_options() {
  std::vector<CompressOptions> out;
  for (Literals lit : {Literals::binary, Literals::ascii, Literals::automatic})
    for (unsigned dict : {4u, 5u, 6u})
      for (Level level : {Level::fast, Level::normal, Level::best})
        out.push_back({lit, dict, level});
  return out;
}

std::string describe(const CompressOptions& o) {
  return std::string(name(o.literals)) + "/" + std::to_string(64u << o.dict_bits) + "/" +
         name(o.level);
}

// Round trip through the real decoder (2048-byte reads, as the installer
// does) plus the conformance checks of the token parser.
void expect_conformant_round_trip(const Bytes& data, const CompressOptions& o) {
  SCOPED_TRACE(describe(o));
  Bytes stream = compress(data, o);
  ASSERT_GE(stream.size(), 4u);
  if (o.literals != Literals::automatic) {
    EXPECT_EQ(stream[0], o.literals == Literals::ascii ? LITERAL_MODE_ASCII : LITERAL_MODE_BINARY);
  }
  EXPECT_EQ(stream[1], o.dict_bits);

  Parsed p = parse_stream(stream);
  ASSERT_EQ(p.error, "");
  EXPECT_EQ(p.output, data);
  EXPECT_LE(p.longest_distance, 64u << o.dict_bits);

  ExpandHarness h;
  ExpandRun r = h.run(stream);
  if (data.empty()) {
    // Header plus end code is 4 bytes, which the decoder refuses as too
    // short before it decodes anything: the output is empty either way.
    EXPECT_EQ(stream.size(), 4u);
    EXPECT_EQ(r.result, EXPAND_SHORT_INPUT);
  } else {
    EXPECT_EQ(r.result, EXPAND_OK);
  }
  EXPECT_EQ(r.output, data);
  EXPECT_TRUE(r.calls_ok);
}

// ---------------------------------------------------------------------------
// Round trips and conformance
// ---------------------------------------------------------------------------

TEST(Compress, EdgeSizesRoundTripInEveryMode) {
  for (size_t size : {0u, 1u, 2u, 3u, 4095u, 4096u, 8192u, 8193u}) {
    for (const char* kind : {"text", "random"}) {
      SCOPED_TRACE(std::string(kind) + " of " + std::to_string(size) + " bytes");
      Bytes data = kind[0] == 't' ? text_bytes(size, 7) : random_bytes(size, 7);
      for (const auto& o : all_options()) expect_conformant_round_trip(data, o);
    }
  }
}

TEST(Compress, RunsPeriodsAndMixturesRoundTripInEveryMode) {
  struct Case {
    const char* name;
    Bytes data;
  };
  Bytes period_1000 = random_bytes(1000, 3);
  Bytes periodic;
  while (periodic.size() < 30000)
    periodic.insert(periodic.end(), period_1000.begin(), period_1000.end());
  const Case cases[] = {
      {"a run of 30000 zero bytes", Bytes(30000, 0)},
      {"a run of 0xFF after text", concat({text_bytes(3000, 1), Bytes(5000, 0xFF)})},
      {"two-byte period",
       [] {
         Bytes b;
         for (int k = 0; k < 10000; ++k) b.push_back(k % 2 ? 'a' : 'b');
         return b;
       }()},
      {"period of 1000 random bytes (beyond the small dictionaries)", periodic},
      {"period of 4097 random bytes (just beyond every dictionary)",
       concat({random_bytes(4097, 4), random_bytes(4097, 4), random_bytes(4097, 4)})},
      {"random, text, random, text", concat({random_bytes(5000, 5), text_bytes(9000, 6),
                                             random_bytes(700, 8), text_bytes(9000, 6)})},
      {"text of 30000 bytes", text_bytes(30000, 9)},
      {"every byte value",
       [] {
         Bytes b;
         for (int r = 0; r < 3; ++r)
           for (int c = 0; c < 256; ++c) b.push_back(uint8_t(c * 37 + r));
         return b;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& o : all_options()) expect_conformant_round_trip(c.data, o);
  }
}

TEST(Compress, StreamsDecodeTheSameWhateverTheReadBlockSize) {
  Bytes data = concat({text_bytes(20000, 11), Bytes(3000, ' '), random_bytes(2000, 12)});
  Bytes stream = compress(data, {Literals::ascii, 6, Level::best});
  for (size_t block : {1u, 3u, 2048u}) {
    SCOPED_TRACE("reads of " + std::to_string(block) + " bytes");
    ExpandHarness h;
    ExpandRun r = h.run(stream, block, 5);
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, data);
  }
}

TEST(Compress, UsesLength2MatchesAndTheWholeDictionary) {
  // Guards the conformance checks above against a compressor that passes
  // them only by never using the features they check: text has length-2
  // matches, and repeats 4000 bytes apart need the 4096-byte dictionary.
  Bytes block = random_bytes(4000, 21);
  Bytes data = concat({text_bytes(20000, 22), block, block});
  for (Level level : {Level::fast, Level::normal, Level::best}) {
    SCOPED_TRACE(name(level));
    Parsed p = parse_stream(compress(data, {Literals::binary, 6, level}));
    ASSERT_EQ(p.error, "");
    EXPECT_GT(p.length2_matches, 0u);
    EXPECT_GT(p.longest_distance, 2048u);  // 4000 at the latest
    Parsed small = parse_stream(compress(data, {Literals::binary, 4, level}));
    ASSERT_EQ(small.error, "");
    EXPECT_LE(small.longest_distance, 1024u);
  }
}

TEST(Compress, RejectsInvalidDictionaryBits) {
  Bytes data = text_bytes(100, 1);
  for (unsigned bits : {0u, 3u, 7u, 12u}) {
    SCOPED_TRACE(bits);
    EXPECT_THROW(compress(data, {Literals::binary, bits, Level::normal}), std::invalid_argument);
  }
}

TEST(Compress, ReportsProgressUpToTheTotal) {
  Bytes data = text_bytes(600000, 51);
  for (Level level : {Level::fast, Level::normal, Level::best}) {
    for (Literals lit : {Literals::binary, Literals::automatic}) {
      SCOPED_TRACE(std::string(name(level)) + " " + name(lit));
      std::vector<std::pair<uint64_t, uint64_t>> calls;
      CompressOptions o{lit, 6, level};
      o.progress = [&](uint64_t done, uint64_t total) { calls.emplace_back(done, total); };
      Bytes stream = compress(data, o);
      EXPECT_EQ(parse_stream(stream).output, data);
      // Input bytes, however many literal modes parse them.
      const uint64_t total = data.size();
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(calls.back(), std::make_pair(total, total));
      for (size_t k = 1; k < calls.size(); ++k) {
        EXPECT_LT(calls[k - 1].first, calls[k].first);
        EXPECT_EQ(calls[k].second, total);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Streaming
// ---------------------------------------------------------------------------

// An input handed out in pieces of a fixed size (the last one shorter),
// counting what it has delivered.
class ChunkedInput : public ByteInput {
 public:
  ChunkedInput(const Bytes& data, size_t chunk) : data_(data), chunk_(chunk) {}
  size_t read(std::span<uint8_t> out) override {
    size_t n = std::min({out.size(), chunk_, data_.size() - pos_});
    std::copy_n(data_.begin() + long(pos_), n, out.begin());
    pos_ += n;
    return n;
  }
  size_t delivered() const { return pos_; }

 private:
  const Bytes& data_;
  size_t chunk_;
  size_t pos_ = 0;
};

class VectorSink : public ByteSink {
 public:
  void write(std::span<const uint8_t> bytes) override {
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  Bytes out;
};

Bytes compress_streamed(const Bytes& data, size_t chunk, CompressOptions o) {
  ChunkedInput in(data, chunk);
  VectorSink out;
  o.expected_bytes = data.size();
  uint64_t size = compress(in, out, o);
  EXPECT_EQ(size, out.out.size());
  EXPECT_EQ(in.delivered(), data.size());
  return out.out;
}

TEST(Compress, AStreamedInputGivesTheSameStreamAsOneInMemory) {
  // The compressor reads its input in 1 MiB parse blocks, in reads that
  // end wherever the input's pieces end; the stream must not show it. The
  // mixed input spans three blocks at every level. The pieces are as small
  // as a byte, so that a read may end anywhere.
  struct Case {
    const char* name;
    Bytes data;
  };
  const Bytes mixed = concat({text_bytes(1500000, 71), random_bytes(300000, 72), Bytes(70000, 'x'),
                              text_bytes(1200000, 73)});
  const Case cases[] = {
      {"empty", {}},
      {"short text", text_bytes(5000, 74)},
      {"3 MiB of text, random bytes and a run", mixed},
  };
  for (const auto& c : cases) {
    for (Level level : {Level::fast, Level::normal, Level::best}) {
      for (Literals lit : {Literals::binary, Literals::automatic}) {
        CompressOptions o{lit, 6, level};
        const Bytes whole = compress(c.data, o);
        for (size_t chunk : {size_t(1) << 20, size_t(4093), size_t(1)}) {
          if (chunk == 1 && c.data.size() > 100000) continue;  // a byte at a time: small inputs
          SCOPED_TRACE(std::string(c.name) + " " + describe(o) + ", pieces of " +
                       std::to_string(chunk));
          EXPECT_TRUE(compress_streamed(c.data, chunk, o) == whole);
        }
      }
    }
  }
}

TEST(Compress, TheStreamIsTheSameWhateverTheThreadCount) {
  // Blocks of 64 KiB: the input spans six of them, the last one short, and
  // is read in pieces that end anywhere. Each block's matches reach back
  // into the block before, never past its own end; the blocks are parsed
  // on up to 8 threads and joined in order.
  const Bytes data = concat(
      {text_bytes(200000, 91), random_bytes(20000, 92), Bytes(5000, 'x'), text_bytes(120000, 93)});
  for (Level level : {Level::fast, Level::normal, Level::best}) {
    for (Literals lit : {Literals::binary, Literals::automatic}) {
      CompressOptions o{lit, 6, level};
      o.block_bytes = size_t(64) << 10;
      const Bytes one = compress(data, o);
      const Parsed parsed = parse_stream(one);
      ASSERT_EQ(parsed.error, "");
      ASSERT_TRUE(parsed.output == data);
      for (unsigned threads : {2u, 3u, 8u}) {
        SCOPED_TRACE(describe(o) + ", " + std::to_string(threads) + " threads");
        o.threads = threads;
        EXPECT_TRUE(compress_streamed(data, 4093, o) == one);
      }
    }
  }
}

TEST(Compress, ABlockMatchesIntoTheBlockBeforeIt) {
  // The second block starts with the last 4000 bytes of the first: with the
  // history in front of it, they cost a few matches, not 4000 literals.
  const Bytes first = random_bytes(65536, 94);
  const Bytes data = concat({first, Bytes(first.end() - 4000, first.end())});
  for (Level level : {Level::fast, Level::normal, Level::best}) {
    CompressOptions o{Literals::binary, 6, level};
    SCOPED_TRACE(describe(o));
    o.block_bytes = first.size();
    const size_t alone = compress(first, o).size();
    const Bytes both = compress(data, o);
    EXPECT_TRUE(parse_stream(both).output == data);
    EXPECT_LT(both.size(), alone + 100);
  }
}

TEST(Compress, AutoSpoolsLargeCandidatesToAnUnnamedFile) {
  // Random bytes: both candidates outgrow the 4 MiB kept in memory; plain
  // bytes win. Nothing is left in the spool directory.
  TempDir spool;
  const Bytes data = random_bytes(size_t(6) << 20, 81);
  CompressOptions o{Literals::automatic, 6, Level::fast};
  int files_made = 0;
  o.spool = [&files_made, files = spool_files_in(spool.path())] {
    ++files_made;
    return files();
  };
  Bytes chosen = compress_streamed(data, size_t(1) << 20, o);
  EXPECT_EQ(files_made, 2);  // one per candidate, each past SPOOL_MEMORY_BYTES
  EXPECT_GT(chosen.size(), size_t(4) << 20);
  EXPECT_TRUE(chosen == compress(data, {Literals::binary, 6, Level::fast}));
  EXPECT_TRUE(fs::is_empty(spool.path()));
}

TEST(Compress, StopsAsSoonAsTheStreamOutgrowsItsLimit) {
  // 12 MiB of random bytes against a limit of 100 000 bytes: the stream is
  // given up long before the input is read to its end (its first 1 MiB
  // block already outgrows the limit).
  const Bytes data = random_bytes(size_t(12) << 20, 82);
  for (Level level : {Level::fast, Level::best}) {
    for (Literals lit : {Literals::binary, Literals::automatic}) {
      CompressOptions o{lit, 6, level};
      SCOPED_TRACE(describe(o));
      o.max_stream_bytes = 100000;
      ChunkedInput in(data, 65536);
      VectorSink out;
      EXPECT_THROW(compress(in, out, o), StreamTooLarge);
      // At most what one window holds beyond the limit's worth of input.
      EXPECT_LE(in.delivered(), size_t(1) << 20);
      EXPECT_LT(in.delivered(), data.size());
      EXPECT_LE(out.out.size(), 100000u);
    }
  }
  // A stream that fits its limit exactly is kept.
  const Bytes text = text_bytes(50000, 83);
  const Bytes whole = compress(text, {Literals::automatic, 6, Level::normal});
  CompressOptions o{Literals::automatic, 6, Level::normal};
  o.max_stream_bytes = whole.size();
  EXPECT_TRUE(compress_streamed(text, 4096, o) == whole);
  o.max_stream_bytes = whole.size() - 1;
  EXPECT_THROW(compress_streamed(text, 4096, o), StreamTooLarge);
}

// ---------------------------------------------------------------------------
// Levels and literal modes
// ---------------------------------------------------------------------------

TEST(Compress, BestIsNeverLargerThanNormalOrFast) {
  const std::pair<const char*, Bytes> inputs[] = {
      {"text", text_bytes(50000, 31)},
      {"random", random_bytes(20000, 32)},
      {"text and runs", concat({text_bytes(10000, 33), Bytes(777, 'x'), text_bytes(10000, 34)})},
  };
  for (const auto& [what, data] : inputs) {
    for (Literals lit : {Literals::binary, Literals::ascii}) {
      for (unsigned dict : {4u, 6u}) {
        SCOPED_TRACE(std::string(what) + " " + name(lit) + " " + std::to_string(64u << dict));
        size_t best = compress(data, {lit, dict, Level::best}).size();
        size_t normal = compress(data, {lit, dict, Level::normal}).size();
        size_t fast = compress(data, {lit, dict, Level::fast}).size();
        EXPECT_LE(best, normal);
        EXPECT_LE(normal, fast);
      }
    }
  }
}

TEST(Compress, AutoKeepsTheSmallerOfBothLiteralModes) {
  const std::pair<const char*, Bytes> inputs[] = {
      {"text, where the ASCII code wins", text_bytes(30000, 41)},
      {"random bytes, where plain bytes win", random_bytes(30000, 42)},
  };
  for (const auto& [what, data] : inputs) {
    for (Level level : {Level::fast, Level::normal, Level::best}) {
      SCOPED_TRACE(std::string(what) + " " + name(level));
      Bytes binary = compress(data, {Literals::binary, 6, level});
      Bytes ascii = compress(data, {Literals::ascii, 6, level});
      Bytes chosen = compress(data, {Literals::automatic, 6, level});
      EXPECT_EQ(chosen, ascii.size() < binary.size() ? ascii : binary);
    }
  }
  // The two inputs really do pull different ways.
  EXPECT_LT(compress(inputs[0].second, {Literals::ascii, 6, Level::normal}).size(),
            compress(inputs[0].second, {Literals::binary, 6, Level::normal}).size());
  EXPECT_LT(compress(inputs[1].second, {Literals::binary, 6, Level::normal}).size(),
            compress(inputs[1].second, {Literals::ascii, 6, Level::normal}).size());
}

// The exact cheapest parse, by brute force: a shortest path in which every
// position has an edge for every (length, distance) pair the format allows
// there, not only the nearest distance per length.
size_t cheapest_parse_bits(const Bytes& data, uint8_t mode, unsigned dict_bits) {
  auto code_len = [](const uint8_t* lengths, unsigned index) { return unsigned(lengths[index]); };
  auto length_bits = [&](unsigned length) {
    unsigned v = length - MATCH_LEN_MIN, i = LEN_CODE_COUNT - 1;
    while (LEN_BASES[i] > v) --i;
    return 1 + code_len(LEN_CODE_LENGTHS, i) + LEN_EXTRA_BITS[i];
  };
  const size_t n = data.size();
  std::vector<size_t> cost(n + 1, std::numeric_limits<size_t>::max());
  cost[0] = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned lit = mode == LITERAL_MODE_ASCII ? ASCII_CODE_LENGTHS[data[i]] : 8;
    cost[i + 1] = std::min(cost[i + 1], cost[i] + 1 + lit);
    for (size_t d = 1; d <= i; ++d) {
      if (data[i] != data[i - d]) continue;
      for (size_t len = MATCH_LEN_MIN; len <= MATCH_LEN_MAX && i + len <= n; ++len) {
        if (data[i + len - 1] != data[i + len - 1 - d]) break;
        unsigned low_bits = len == MATCH_LEN_MIN ? 2 : dict_bits;
        size_t h = (d - 1) >> low_bits;
        if (h >= DIST_CODE_COUNT) continue;
        size_t c = cost[i] + length_bits(unsigned(len)) + code_len(DIST_CODE_LENGTHS, unsigned(h)) +
                   low_bits;
        cost[i + len] = std::min(cost[i + len], c);
      }
    }
  }
  return cost[n];
}

TEST(Compress, BestFindsTheCheapestParse) {
  // Small inputs over small alphabets are full of overlapping matches of
  // every length and distance, where nearest-distance and tree shortcuts
  // would show. Distances beyond the small dictionary need 1100+ bytes.
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    const unsigned alphabet = 2 + seed % 5;
    Bytes data(seed <= 8 ? 300 + seed * 20 : 1500);
    for (auto& b : data) b = uint8_t('a' + rng() % alphabet);
    if (seed > 8)
      for (size_t k = 1200; k < data.size(); ++k) data[k] = data[k - 1150];
    for (uint8_t mode : {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
      for (unsigned dict : {4u, 6u}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " mode " + std::to_string(mode) + " dict " +
                     std::to_string(dict));
        CompressOptions o{mode == LITERAL_MODE_ASCII ? Literals::ascii : Literals::binary, dict,
                          Level::best};
        Parsed p = parse_stream(compress(data, o));
        ASSERT_EQ(p.error, "");
        ASSERT_EQ(p.output, data);
        EXPECT_EQ(p.bits - 16, cheapest_parse_bits(data, mode, dict));  // less the end code
      }
    }
  }
}

// ---------------------------------------------------------------------------
// mkinstaller compress
// ---------------------------------------------------------------------------

// Parses and runs one mkinstaller command line in this process, as main()
// does, minus the printing of errors.
void run_compress_cli(std::vector<std::string> args) {
  CLI::App app;
  app.require_subcommand(1);
  add_compress_command(app);
  add_expand_command(app);
  args.insert(args.begin(), "mkinstaller");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  app.parse(int(argv.size()), argv.data());
}

Bytes read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

TEST(CompressCommand, WritesTheStreamItsOptionsAskForAndExpandReadsItBack) {
  TempDir tmp;
  const Bytes data = concat({text_bytes(30000, 61), random_bytes(300, 62)});
  write_bytes(tmp / "in", data);
  struct Case {
    std::vector<std::string> options;
    uint8_t mode, dict_bits;
  };
  const Case cases[] = {
      {{}, LITERAL_MODE_BINARY, 6},  // the defaults: binary, 4096, default level
      {{"--literals", "ascii", "--dictionary", "2048", "--level", "fast"}, LITERAL_MODE_ASCII, 5},
      {{"--literals", "binary", "--dictionary", "1024", "--level", "best"}, LITERAL_MODE_BINARY, 4},
      {{"--level", "best", "--threads", "3", "--quiet"}, LITERAL_MODE_BINARY, 6},
      {{"--literals", "auto", "--level", "default"}, LITERAL_MODE_ASCII, 6},  // text wins
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& o : c.options) line += o + " ";
    SCOPED_TRACE(line);
    std::vector<std::string> args{"compress"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((tmp / "in").string());
    args.push_back((tmp / "stream").string());
    run_compress_cli(args);
    Bytes stream = read_bytes(tmp / "stream");
    ASSERT_GE(stream.size(), 2u);
    EXPECT_EQ(stream[0], c.mode);
    EXPECT_EQ(stream[1], c.dict_bits);
    EXPECT_EQ(parse_stream(stream).error, "");
    run_compress_cli({"expand", (tmp / "stream").string(), (tmp / "out").string()});
    EXPECT_EQ(read_bytes(tmp / "out"), data);
  }
}

TEST(CompressCommand, CompressesAFileOntoItself) {
  // The input is read whole before the output is opened, so naming the same
  // file twice replaces it with its stream and loses nothing.
  TempDir tmp;
  const Bytes data = text_bytes(20000, 63);
  write_bytes(tmp / "f", data);
  run_compress_cli({"compress", (tmp / "f").string(), (tmp / "f").string()});
  EXPECT_EQ(parse_stream(read_bytes(tmp / "f")).output, data);
}

TEST(CompressCommand, ReportsBadFilesAndRefusesBadValues) {
  TempDir tmp;
  write_bytes(tmp / "in", text_bytes(100, 64));
  const std::string in = (tmp / "in").string(), out = (tmp / "out").string();
  struct FileCase {
    const char* name;
    std::vector<std::string> args;
    std::string message_part;
  };
  const FileCase file_cases[] = {
      {"missing input",
       {"compress", (tmp / "none").string(), out},
       (tmp / "none").string() + ": cannot open"},
      {"input is a directory",
       {"compress", tmp.path().string(), out},
       tmp.path().string() + ": read error: Is a directory"},
      {"output directory missing",
       {"compress", in, (tmp / "no/such/dir").string()},
       (tmp / "no/such/dir").string() + ": the directory " + (tmp / "no/such").string() +
           " does not exist"},
  };
  for (const auto& c : file_cases) {
    SCOPED_TRACE(c.name);
    try {
      run_compress_cli(c.args);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
    }
  }
  EXPECT_FALSE(fs::exists(out));

  const std::vector<std::string> bad_values[] = {
      {"--dictionary", "3000", "invalid value '3000' for --dictionary (1024, 2048 or 4096)"},
      {"--dictionary", "8192", "invalid value '8192' for --dictionary (1024, 2048 or 4096)"},
      {"--literals", "text", "invalid value 'text' for --literals (binary, ascii or auto)"},
      {"--level", "max", "invalid value 'max' for --level (fast, default or best)"},
      {"--level", "9", "invalid value '9' for --level (fast, default or best)"},
      {"--threads", "0", "invalid value '0' for --threads (a number from 1 to 256)"},
      {"--threads", "257", "invalid value '257' for --threads (a number from 1 to 256)"},
      {"--threads", "2x", "invalid value '2x' for --threads (a number from 1 to 256)"},
  };
  for (const auto& v : bad_values) {
    SCOPED_TRACE(v[0] + " " + v[1]);
    try {
      run_compress_cli({"compress", v[0], v[1], in, out});
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
      EXPECT_EQ(e.what(), v[2]);
      EXPECT_EQ(e.command(), "compress");
    }
  }
  EXPECT_THROW(run_compress_cli({"compress", in}), CLI::ParseError);
  EXPECT_FALSE(fs::exists(out));
}

}  // namespace
}  // namespace kit::test
