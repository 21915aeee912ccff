// The decoder: stream examples, header checks, the call pattern of the
// callbacks, window edges, truncation, and the lookup tables.
//
// Every case runs with a work area poisoned with 0xA5, so that output that
// depends on a field the decoder failed to set shows up as a mismatch.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "decompress/expand.h"
#include "decompress/expand_internal.h"
#include "format/stream.h"
#include "tests/support/expand_harness.h"
#include "tests/support/stream_writer.h"

namespace kit::test {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes repeat(uint8_t byte, size_t n) {
  return Bytes(n, byte);
}

// ---------------------------------------------------------------------------
// Whole streams with their exact callback calls
// ---------------------------------------------------------------------------

struct HexCase {
  const char* name;
  const char* hex;
  Bytes output;
};

TEST(ExpandStream, ReferenceStreamsMakeTwoReadsAndOneWrite) {
  const HexCase cases[] = {
      {"literal then end", "00 06 C2 02 FE 01", {0x61}},
      {"length-3 match at distance 1", "00 06 C2 3E 10 F0 0F", repeat(0x61, 4)},
      {"length-2 match at distance 1", "00 06 C2 76 02 FE 01", repeat(0x61, 3)},
      {"ascii literal, length-3 match", "01 06 CE 07 02 FE 01", repeat(0x61, 4)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes input = from_hex(c.hex);
    ExpandHarness h;
    ExpandRun r = h.run(input);
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, c.output);
    // The second read comes while the end code's last bits are dropped.
    EXPECT_EQ(r.read_counts, (std::vector<uint16_t>{uint16_t(input.size()), 0}));
    EXPECT_EQ(r.write_sizes, (std::vector<uint16_t>{uint16_t(c.output.size())}));
    EXPECT_TRUE(r.calls_ok);
  }
}

TEST(ExpandStream, HeaderChecksInTheirOrder) {
  struct Case {
    uint8_t mode, dict;
    uint16_t result;
  } cases[] = {
      {2, 7, EXPAND_BAD_DICTIONARY},  // both bad: the dictionary is checked first
      {2, 6, EXPAND_BAD_LITERAL_MODE},
      {0, 3, EXPAND_BAD_DICTIONARY},
      {1, 7, EXPAND_BAD_DICTIONARY},
      {0, 0, EXPAND_BAD_DICTIONARY},
      {255, 4, EXPAND_BAD_LITERAL_MODE},
      {0, 4, EXPAND_OK},
      {0, 5, EXPAND_OK},
      {1, 6, EXPAND_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "header " << int(c.mode) << ", " << int(c.dict));
    // A header, then a literal and the end code (spare zero bits after it).
    StreamWriter w(c.mode <= 1 ? c.mode : 0, 6);
    w.literal('x').end();
    Bytes input = w.bytes();
    input[0] = c.mode;
    input[1] = c.dict;
    input.resize(std::max<size_t>(input.size(), 6));
    ExpandHarness h;
    ExpandRun r = h.run(input);
    EXPECT_EQ(r.result, c.result);
    if (c.result != EXPAND_OK) {
      EXPECT_EQ(r.read_counts.size(), 1u);
      EXPECT_TRUE(r.write_sizes.empty());
    } else {
      EXPECT_EQ(r.output, Bytes{'x'});
    }
  }
}

TEST(ExpandStream, FirstReadOfFourBytesOrFewerIsShortInput) {
  // 00 06 then the end code alone takes exactly 3 bytes: as a complete stream
  // of 4 bytes it is still refused; with one spare byte it is accepted.
  StreamWriter w;
  w.end();
  Bytes stream = w.bytes();
  ASSERT_EQ(stream.size(), 4u);
  for (size_t size : {0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE(testing::Message() << size << " bytes");
    Bytes input = stream;
    input.resize(size, 0);
    ExpandHarness h;
    ExpandRun r = h.run(input);
    if (size <= 4) {
      EXPECT_EQ(r.result, EXPAND_SHORT_INPUT);
      EXPECT_EQ(r.read_counts.size(), 1u);
      EXPECT_TRUE(r.write_sizes.empty());
    } else {
      // The end code as the first token: one write of 0 bytes.
      EXPECT_EQ(r.result, EXPAND_OK);
      EXPECT_EQ(r.write_sizes, std::vector<uint16_t>{0});
    }
  }
}

// A first block of exactly 4 bytes is refused even when more input follows.
TEST(ExpandStream, ShortFirstBlockIsRefusedWhateverFollows) {
  StreamWriter w;
  w.literals("hello").end();
  ExpandHarness h;
  ExpandRun r = h.run(w.bytes(), 2048, 4);
  EXPECT_EQ(r.result, EXPAND_SHORT_INPUT);
  EXPECT_EQ(r.read_counts, std::vector<uint16_t>{4});
}

// expand_stream_end tells a sound stream (its end code in its last byte)
// from one with bytes after the end code, one cut short, the empty file's
// 4-byte stream and a refused one, whatever the block size.
TEST(ExpandStream, EndingSaysHowTheStreamEnded) {
  StreamWriter w;
  w.literals("an example of some length, with a match: an example").end();
  const Bytes sound = w.bytes();
  StreamWriter m;
  m.literals("abcabc").match(30, 3).end();
  Bytes in_distance = m.bytes();
  in_distance.resize(in_distance.size() - 2);  // the end code, and the match's distance, gone
  auto plus = [](Bytes b, size_t n) {
    b.resize(b.size() + n, 0);
    return b;
  };
  struct Case {
    const char* name;
    Bytes input;
    uint8_t end;
  } cases[] = {
      {"sound", sound, EXPAND_END_CODE},
      {"one byte after the end code", plus(sound, 1), EXPAND_END_CODE_EARLY},
      {"many bytes after the end code", plus(sound, 40), EXPAND_END_CODE_EARLY},
      {"cut inside a literal", Bytes(sound.begin(), sound.end() - 5), EXPAND_END_CUT},
      {"cut inside a distance", in_distance, EXPAND_END_CUT},
      {"the empty file's stream", from_hex("00 06 01 FF"), EXPAND_END_EMPTY},
      {"the empty file's stream, ascii, 1024", from_hex("01 04 01 FF"), EXPAND_END_EMPTY},
      {"4 bytes that are no stream", from_hex("00 06 01 FE"), EXPAND_END_REFUSED},
      {"3 bytes", from_hex("00 06 01"), EXPAND_END_REFUSED},
      {"bad header", plus(from_hex("00 09 01 FF"), 4), EXPAND_END_REFUSED},
  };
  for (const auto& c : cases) {
    for (size_t block : {1, 3, 2048}) {
      SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
      ExpandHarness h;
      ExpandRun r = h.run(c.input, block, std::max<size_t>(block, 5));
      EXPECT_EQ(expand_stream_end(r.result, h.work()), c.end);
    }
  }
}

// The ending is kept in the work area that decoded the stream: streams
// decoded in other work areas afterwards do not change what each one says.
TEST(ExpandStream, EachWorkAreaKeepsItsOwnEnding) {
  StreamWriter w;
  w.literals("a stream for each work area").end();
  const Bytes sound = w.bytes();
  Bytes early = sound;
  early.push_back(0);
  const Bytes cut(sound.begin(), sound.end() - 3);
  struct Case {
    const char* name;
    const Bytes* input;
    uint8_t end;
  } cases[] = {
      {"sound", &sound, EXPAND_END_CODE},
      {"bytes after the end code", &early, EXPAND_END_CODE_EARLY},
      {"cut short", &cut, EXPAND_END_CUT},
  };
  ExpandHarness harness[3];
  uint16_t results[3];
  for (size_t i = 0; i < 3; ++i) results[i] = harness[i].run(*cases[i].input).result;
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(results[i], EXPAND_OK);
    EXPECT_EQ(expand_stream_end(results[i], harness[i].work()), cases[i].end);
  }
}

TEST(ExpandStream, OutputOfWholeBlocksEndsWithAnEmptyWrite) {
  for (size_t blocks : {1, 2, 3}) {
    SCOPED_TRACE(testing::Message() << blocks << " blocks");
    StreamWriter w;
    w.literal('z');
    size_t left = blocks * 4096 - 1;
    while (left > 0) {
      size_t len = std::min<size_t>(left, MATCH_LEN_MAX);
      if (len == 1) len = 2, w.literal('z'), left -= 1;  // never reached for these sizes
      w.match(unsigned(len), 1);
      left -= len;
    }
    w.end();
    ExpandHarness h;
    ExpandRun r = h.run(w.bytes());
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, repeat('z', blocks * 4096));
    std::vector<uint16_t> expected(blocks, 4096);
    expected.push_back(0);
    EXPECT_EQ(r.write_sizes, expected);
  }
}

TEST(ExpandStream, LongestMatchAtDistanceOneRepeatsTheByte) {
  StreamWriter w;
  w.literal('q').match(518, 1).end();
  ExpandHarness h;
  ExpandRun r = h.run(w.bytes());
  EXPECT_EQ(r.result, EXPAND_OK);
  EXPECT_EQ(r.output, repeat('q', 519));
}

// 4095 output bytes put out_pos at 8191; a 518-byte match then ends at 8709,
// writing position 8708, the first byte of in_buf. Bytes of input that are
// still unread must survive, so the tokens after it decode correctly, with
// the input in one block and a byte at a time.
TEST(ExpandStream, MatchFromPosition8191WritesIntoConsumedInputOnly) {
  std::mt19937 rng(7);
  Bytes expected;
  StreamWriter w;
  for (int i = 0; i < 4095; ++i) {
    uint8_t c = uint8_t(rng());
    w.literal(c);
    expected.push_back(c);
  }
  w.match(518, 3);
  for (int i = 0; i < 518; ++i) expected.push_back(expected[expected.size() - 3]);
  for (int i = 0; i < 100; ++i) {
    uint8_t c = uint8_t(rng());
    w.literal(c);
    expected.push_back(c);
  }
  w.match(40, 4096);
  for (int i = 0; i < 40; ++i) expected.push_back(expected[expected.size() - 4096]);
  w.end();
  for (size_t block : {1, 2, 3, 2048}) {
    SCOPED_TRACE(testing::Message() << "blocks of " << block);
    ExpandHarness h;
    ExpandRun r = h.run(w.bytes(), block);
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, expected);
    EXPECT_EQ(r.write_sizes, (std::vector<uint16_t>{4096, uint16_t(expected.size() - 4096)}));
    // The flush moved 4613 bytes down; out_pos continued from 4613.
    EXPECT_TRUE(r.calls_ok);
  }
}

TEST(ExpandStream, Length2MatchReaches256AndLongMatchesTheDictionary) {
  struct Case {
    uint8_t dict_bits;
    unsigned length, distance;
  } cases[] = {
      {6, 2, 256},  // distance index 63, low bits 3
      {4, 3, 1024}, {5, 3, 2048}, {6, 3, 4096}, {4, 518, 1024}, {6, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "dict_bits " << int(c.dict_bits) << " length " << c.length
                                    << " distance " << c.distance);
    std::mt19937 rng(c.distance);
    Bytes expected;
    StreamWriter w(LITERAL_MODE_BINARY, c.dict_bits);
    for (unsigned i = 0; i < c.distance; ++i) {
      uint8_t b = uint8_t(rng());
      w.literal(b);
      expected.push_back(b);
    }
    w.match(c.length, c.distance).end();
    for (unsigned i = 0; i < c.length; ++i)
      expected.push_back(expected[expected.size() - c.distance]);
    ExpandHarness h;
    ExpandRun r = h.run(w.bytes());
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, expected);
  }
}

TEST(ExpandStream, SpareBytesAfterTheEndCodeChangeNothing) {
  StreamWriter w;
  w.literals("abc").match(5, 3).end();
  for (size_t spare : {0, 1, 7, 3000}) {
    SCOPED_TRACE(testing::Message() << spare << " spare bytes");
    Bytes input = w.bytes();
    input.resize(input.size() + spare, 0x5A);
    ExpandHarness h;
    ExpandRun r = h.run(input);
    EXPECT_EQ(r.result, EXPAND_OK);
    EXPECT_EQ(r.output, (Bytes{'a', 'b', 'c', 'a', 'b', 'c', 'a', 'b'}));
    // With a spare byte the end code is dropped without another read, and
    // nothing after it is read at all.
    EXPECT_EQ(r.read_counts.size(), spare == 0 ? 2u : 1u);
  }
}

// A match that reaches before the stream's first byte copies zeros: the
// history is cleared, whatever the work area held.
TEST(ExpandStream, HistoryBeforeTheStreamReadsAsZeros) {
  ExpandHarness h;
  StreamWriter first;
  first.literals("previous stream").end();
  ASSERT_EQ(h.run(first.bytes()).result, EXPAND_OK);
  StreamWriter w;
  w.match(5, 4096).literal('!').match(3, 4).end();
  ExpandRun r = h.run(w.bytes());
  EXPECT_EQ(r.result, EXPAND_OK);
  EXPECT_EQ(r.output, (Bytes{0, 0, 0, 0, 0, '!', 0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Truncation
// ---------------------------------------------------------------------------

TEST(ExpandStream, TruncationInsideEachField) {
  // The reader holds 8 bits beyond those it has consumed, so a field counts
  // as complete only when 8 more bits follow it. Each tail below comes after
  // "abcd" (36 bits) and the stream ends with the tail's byte.
  struct Case {
    const char* name;
    void (*tail)(StreamWriter&);
    uint16_t result;
  } cases[] = {
      {"inside a literal", [](StreamWriter& w) { w.raw(0, 1).raw(0x15, 5); }, EXPAND_OK},
      {"inside a length code", [](StreamWriter& w) { w.raw(1, 1).raw(0, 4); }, EXPAND_OK},
      {"inside the extra length bits", [](StreamWriter& w) { w.raw(1, 1).raw(0, 7).raw(3, 5); },
       EXPAND_OK},
      // Fewer than 8 bits after the length code: the length itself is cut.
      {"right after a length code", [](StreamWriter& w) { w.length_value(4); }, EXPAND_OK},
      {"inside a distance code", [](StreamWriter& w) { w.length_value(4).raw(DIST_CODES[63], 8); },
       EXPAND_ABORTED},
      {"inside the low distance bits",
       [](StreamWriter& w) { w.length_value(4).raw(DIST_CODES[0], 2).raw(1, 6); }, EXPAND_ABORTED},
  };
  for (const auto& c : cases) {
    for (size_t block : {1, 2048}) {
      SCOPED_TRACE(testing::Message() << c.name << ", blocks of " << block);
      StreamWriter w;
      w.literals("abcd");
      c.tail(w);
      ExpandHarness h;
      ExpandRun r = h.run(w.bytes(), block, std::max<size_t>(block, 5));
      EXPECT_EQ(r.result, c.result);
      EXPECT_EQ(r.output, (Bytes{'a', 'b', 'c', 'd'}));
      EXPECT_EQ(r.write_sizes, std::vector<uint16_t>{4});
      EXPECT_EQ(r.read_counts.back(), 0);
    }
  }
}

// The bytes decoded before a cut inside a distance are written, including
// whole blocks.
TEST(ExpandStream, AbortedStreamWritesEverythingBeforeTheCut) {
  StreamWriter w;
  w.literal('m').match(518, 1);
  for (int i = 0; i < 20; ++i) w.match(518, 1);
  w.literals("tail").length_value(10).raw(DIST_CODES[63], 8);
  ExpandHarness h;
  ExpandRun r = h.run(w.bytes());
  EXPECT_EQ(r.result, EXPAND_ABORTED);
  Bytes expected = repeat('m', 1 + 21 * 518);
  for (char c : std::string("tail")) expected.push_back(uint8_t(c));
  EXPECT_EQ(r.output, expected);
  EXPECT_EQ(r.write_sizes.size(), expected.size() / 4096 + 1);
}

// ---------------------------------------------------------------------------
// Random token streams against a reference model, with every block size
// ---------------------------------------------------------------------------

struct RandomStream {
  Bytes input;
  Bytes output;
};

RandomStream random_stream(uint32_t seed, uint8_t mode, uint8_t dict_bits, size_t tokens) {
  std::mt19937 rng(seed);
  StreamWriter w(mode, dict_bits);
  Bytes out;
  const unsigned max_dist = 64u << dict_bits;
  for (size_t t = 0; t < tokens; ++t) {
    unsigned kind = rng() % 8;
    if (out.empty() || kind < 3) {
      // Text-like or any byte, so both short and long ASCII codes occur.
      uint8_t c = (rng() % 4) ? uint8_t("etaoin shrdlu\n"[rng() % 14]) : uint8_t(rng());
      w.literal(c);
      out.push_back(c);
      continue;
    }
    unsigned len = kind == 3 ? 2 : (kind == 7 ? 2 + rng() % 517 : 3 + rng() % 20);
    unsigned reach = len == 2 ? 256u : max_dist;
    unsigned limit = std::min<size_t>(reach, out.size());
    unsigned dist = 1 + rng() % limit;
    w.match(len, dist);
    for (unsigned k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
  }
  w.end();
  return {w.bytes(), out};
}

TEST(ExpandStream, RandomStreamsDecodeAlikeInAnyBlockSize) {
  for (uint8_t mode : {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
    for (uint8_t dict_bits : {4, 5, 6}) {
      RandomStream s = random_stream(mode * 10 + dict_bits, mode, dict_bits, 6000);
      for (size_t block : {1, 2, 3, 7, 2048}) {
        SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " dict_bits " << int(dict_bits)
                                        << " blocks of " << block);
        ExpandHarness h;
        ExpandRun r = h.run(s.input, block);
        ASSERT_EQ(r.result, EXPAND_OK);
        ASSERT_EQ(r.output, s.output);
        EXPECT_TRUE(r.calls_ok);
        // Every write but the last is 4096 bytes; the last holds the rest.
        ASSERT_EQ(r.write_sizes.size(), s.output.size() / 4096 + 1);
        for (size_t i = 0; i + 1 < r.write_sizes.size(); ++i) EXPECT_EQ(r.write_sizes[i], 4096);
        // The stream ends with the end code in its last byte: all input is
        // read, then one read returns 0.
        EXPECT_EQ(r.read_counts.back(), 0);
      }
    }
  }
}

// Every two literals in a row, each pair after a match so that a token
// lookup starts at its first literal: in ASCII mode the fast path decodes
// the pairs whose codes are short enough with one lookup, and in binary
// mode never.
TEST(ExpandStream, EveryTwoLiteralsInARow) {
  for (uint8_t mode : {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    StreamWriter w(mode, 4);
    Bytes out;
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) {
        w.literal(uint8_t(a)).literal(uint8_t(b)).match(3, 2);
        out.insert(out.end(), {uint8_t(a), uint8_t(b), uint8_t(a), uint8_t(b), uint8_t(a)});
      }
    }
    w.end();
    ExpandHarness h;
    ExpandRun r = h.run(w.bytes());
    ASSERT_EQ(r.result, EXPAND_OK);
    ASSERT_EQ(r.output, out);
    EXPECT_TRUE(r.calls_ok);
  }
}

// A stream cut after any byte: the decoder keeps every token whose bits,
// and the 8 bits the reader holds beyond them, were delivered; it aborts
// only when the cut leaves a match's length whole and its distance not.
// With the input in one block the fast path decodes up to a few bytes
// before the cut and hands over to the reference path in the middle of its
// 8-byte refills, at every possible offset.
TEST(ExpandStream, CutAfterAnyByteKeepsTheCompleteTokens) {
  struct Token {
    size_t length_end, end;  // stream bits up to the end of the length, of the token
    size_t output;           // output bytes once the token is decoded
  };
  for (uint8_t mode : {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
    for (uint8_t dict_bits : {4, 5, 6}) {
      std::mt19937 rng(mode * 10 + dict_bits);
      StreamWriter w(mode, dict_bits);
      Bytes out;
      std::vector<Token> tokens;
      while (tokens.size() < 300) {
        unsigned kind = rng() % 6;
        if (out.empty() || kind < 2) {
          uint8_t c = kind == 0 ? uint8_t(rng()) : uint8_t("etaoin shrdlu"[rng() % 13]);
          w.literal(c);
          out.push_back(c);
          tokens.push_back({w.bit_count(), w.bit_count(), out.size()});
          continue;
        }
        // Short and long lengths, near and far distances: every kind of
        // entry of the fast path's tables.
        unsigned len = kind == 2 ? 2 : kind == 5 ? 40 + rng() % 479 : 3 + rng() % 37;
        unsigned reach = len == 2 ? 256u : (64u << dict_bits);
        unsigned dist = 1 + rng() % std::min<size_t>(reach, out.size());
        StreamWriter length_only = w;
        length_only.length_value(len - MATCH_LEN_MIN);
        w.match(len, dist);
        for (unsigned k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
        tokens.push_back({length_only.bit_count(), w.bit_count(), out.size()});
      }
      const Bytes full = w.bytes();
      for (size_t size = 5; size < full.size(); ++size) {
        // The bits a field may end at and still be read whole.
        const size_t usable = 8 * (size - 2) - 8;
        size_t done = 0;
        while (done < tokens.size() && tokens[done].end <= usable) ++done;
        const bool aborted = done < tokens.size() && tokens[done].length_end <= usable;
        const size_t out_size = done ? tokens[done - 1].output : 0;
        const Bytes input(full.begin(), full.begin() + size);
        for (size_t block : {1, 2048}) {
          SCOPED_TRACE(testing::Message() << "mode " << int(mode) << " dict_bits " << int(dict_bits)
                                          << ", cut to " << size << " bytes, blocks of " << block);
          ExpandHarness h;
          ExpandRun r = h.run(input, block, std::max<size_t>(block, 5));
          ASSERT_EQ(r.result, aborted ? EXPAND_ABORTED : EXPAND_OK);
          ASSERT_EQ(r.output, Bytes(out.begin(), out.begin() + out_size));
          ASSERT_EQ(expand_stream_end(r.result, h.work()), EXPAND_END_CUT);
          ASSERT_EQ(r.write_sizes.size(), out_size / 4096 + 1);
          ASSERT_EQ(r.read_counts.back(), 0);
          EXPECT_TRUE(r.calls_ok);
        }
      }
    }
  }
}

// A match of every short distance (where the copy repeats a pattern) and
// of lengths around the 16-byte steps of a wide copy, starting at output
// positions just before the block is full: its copy ends right before,
// at or past the flush point, up to position 8708, the first byte of
// in_buf. The tokens after it must decode from input that the copy left
// alone, even when that input starts at in_buf[1].
TEST(ExpandStream, ShortDistancesAroundTheFlushPoint) {
  const unsigned lengths[] = {2, 3, 8, 15, 16, 17, 31, 32, 33, 39, 40, 100, 518};
  const unsigned before_flush[] = {1, 2, 15, 16, 17, 39, 100, 518};
  std::mt19937 rng(11);
  for (unsigned before : before_flush) {
    // Literals up to output position 8192 - before.
    StreamWriter start;
    Bytes start_out;
    for (unsigned i = 0; i < 4096 - before; ++i) {
      uint8_t c = uint8_t(rng());
      start.literal(c);
      start_out.push_back(c);
    }
    for (unsigned dist = 1; dist <= 18; ++dist) {
      for (unsigned len : lengths) {
        StreamWriter w = start;
        Bytes out = start_out;
        w.match(len, dist);
        for (unsigned k = 0; k < len; ++k) out.push_back(out[out.size() - dist]);
        w.literal('#').match(20, 5).literals("tail").end();
        out.push_back('#');
        for (unsigned k = 0; k < 20; ++k) out.push_back(out[out.size() - 5]);
        for (char c : std::string("tail")) out.push_back(uint8_t(c));
        std::vector<uint16_t> writes(out.size() / 4096, 4096);
        writes.push_back(uint16_t(out.size() % 4096));
        // Blocks that start 0 to 3 bytes before the match's first byte,
        // so that the match is decoded with the next bytes of input, still
        // unread, at in_buf[1] on: right after position 8708.
        const size_t match_byte = 2 + start.bit_count() / 8;
        for (size_t lead : {0, 1, 2, 3}) {
          const size_t first_block = 5 + (match_byte - lead - 5) % 2048;
          ASSERT_LE(first_block, 2048u) << "the blocks would not start where they should";
          SCOPED_TRACE(testing::Message()
                       << before << " bytes before the flush point, length " << len << " distance "
                       << dist << ", a block from " << lead << " bytes before the match");
          ExpandHarness h;
          ExpandRun r = h.run(w.bytes(), 2048, first_block);
          ASSERT_EQ(r.result, EXPAND_OK);
          ASSERT_EQ(r.output, out);
          ASSERT_EQ(r.write_sizes, writes);
          EXPECT_TRUE(r.calls_ok);
        }
      }
    }
  }
}

// The same work area decodes streams of every mode in a row.
TEST(ExpandStream, WorkAreaIsReusedAcrossModes) {
  ExpandHarness h;
  for (int round = 0; round < 2; ++round) {
    for (uint8_t mode : {LITERAL_MODE_ASCII, LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
      RandomStream s = random_stream(100 + mode + round, mode, 6, 500);
      ExpandRun r = h.run(s.input);
      EXPECT_EQ(r.result, EXPAND_OK);
      EXPECT_EQ(r.output, s.output);
    }
  }
}

// ---------------------------------------------------------------------------
// Lookups
// ---------------------------------------------------------------------------

struct LookupFixture : testing::Test {
  ExpandHarness h;
  ExpandWork* w = h.work();
  void SetUp() override { expand_work = w; }
};

// The lookups are built from the lengths alone; the codes stored in
// format/stream.h are the reference they must agree with.
TEST_F(LookupFixture, LengthAndDistanceLookups) {
  expand_build_lookups();
  EXPECT_EQ(0, std::memcmp(w->len_bits, LEN_CODE_LENGTHS, sizeof w->len_bits));
  EXPECT_EQ(0, std::memcmp(w->dist_bits, DIST_CODE_LENGTHS, sizeof w->dist_bits));
  EXPECT_EQ(w->len_lookup[0x00], 15);
  EXPECT_EQ(w->len_lookup[0x80], 15);
  EXPECT_EQ(w->len_lookup[0x40], 14);
  EXPECT_EQ(w->len_lookup[0xC0], 14);
  EXPECT_EQ(w->dist_lookup[0x00], 63);
  int dist0 = 0;
  for (unsigned j = 0; j < 256; ++j) {
    SCOPED_TRACE(testing::Message() << "entry " << j);
    if ((j & 3) == 3) {
      EXPECT_EQ(w->len_lookup[j], 1);
    }
    if (w->dist_lookup[j] == 0) ++dist0;
    // Every entry holds the code that its low bits begin with.
    unsigned i = w->len_lookup[j];
    EXPECT_EQ(j & ((1u << LEN_CODE_LENGTHS[i]) - 1), LEN_CODES[i]);
    unsigned d = w->dist_lookup[j];
    EXPECT_EQ(j & ((1u << DIST_CODE_LENGTHS[d]) - 1), DIST_CODES[d]);
  }
  EXPECT_EQ(dist0, 64);
}

TEST_F(LookupFixture, AsciiLookupsAndReducedLengths) {
  expand_build_lookups();
  EXPECT_EQ(w->ascii_bits[0x00], 7);  // 11 bits, 4-bit prefix
  EXPECT_EQ(w->ascii_bits[0x80], 7);  // 13 bits, 6-bit prefix
  EXPECT_EQ(w->ascii_bits[0xFF], 5);  // 13 bits, 8-bit prefix
  EXPECT_EQ(w->ascii_bits[0x20], 4);
  std::vector<unsigned> marks;
  for (unsigned j = 1; j < 256; ++j)
    if (w->ascii_lookup[j] == 255) marks.push_back(j);
  EXPECT_EQ(marks, (std::vector<unsigned>{0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x80, 0x90, 0xA0,
                                          0xB0, 0xC0, 0xD0, 0xE0}));
}

// Every 16-bit window of the stream resolves to the literal whose code it
// begins with, and exactly that code's length is consumed.
TEST_F(LookupFixture, EveryAsciiWindowDecodesToItsLiteral) {
  w->literal_mode = LITERAL_MODE_ASCII;
  expand_build_lookups();

  static Bytes block;
  static uint16_t (*deliver)(uint8_t*, uint16_t*) = [](uint8_t* buf, uint16_t*) -> uint16_t {
    std::memcpy(buf, block.data(), block.size());
    return uint16_t(block.size());
  };
  w->read_fn = deliver;
  int failures = 0;
  for (uint32_t window = 0; window < 65536 && failures < 5; ++window) {
    // Flag 0 then the 16 window bits, then 15 ones as filler.
    uint32_t bits = (window << 1) | (0x7FFFu << 17);
    block = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    uint8_t* in = expand_in_buf(w);
    std::memcpy(in, block.data(), 4);
    w->bit_buf = in[0];
    w->extra_bits = 0;
    w->in_pos = 1;
    w->in_count = 4;
    uint16_t c = expand_decode_literal();
    unsigned consumed = 8 * w->in_pos - (8 + w->extra_bits);
    // The expected literal: the one whose code matches the window's low bits.
    int want = -1;
    for (unsigned s = 0; s < 256; ++s)
      if ((window & ((1u << ASCII_CODE_LENGTHS[s]) - 1)) == ASCII_CODES[s]) want = int(s);
    if (c != want || consumed != 1u + ASCII_CODE_LENGTHS[want]) {
      ADD_FAILURE() << "window " << std::hex << window << ": got " << c << " using " << std::dec
                    << consumed << " bits, want " << want;
      ++failures;
    }
  }
}

}  // namespace
}  // namespace kit::test
