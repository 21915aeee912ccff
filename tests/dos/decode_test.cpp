// The 16-bit decoder in DOSBox against the reference decoder on the host.
//
// The MS-DOS build decodes with a hand-written 386 loop (decompress/
// expand_i386_16.cpp) that no host test can run. DECTEST (dectest.cpp)
// decodes a table of streams with it under DOSBox and records every read
// call, every write call with its bytes, the result, the ending and the
// CRC-32 of the output by the installer's (also hand-written) routine; this
// test builds the same record with the reference decoder (this binary links
// the decoder without any fast path) and compares them stream by stream.
// It runs twice: on DOSBox's default CPU and as a 386 (cputype=386 on the
// normal core), which has no instruction newer than the 386's.
//
// The streams: every literal mode and dictionary size, token by token from
// a seeded generator (literals, ASCII codes of every length, matches of
// every length class and distance, reaching before the stream's start);
// long runs at distances 1, 2 and 3 across the 8192-byte flush; streams
// cut inside a literal, a length and a distance; an end code followed by
// junk; random bytes behind a valid header; refused headers; the empty
// file's stream; and read sizes that put the input's edges everywhere.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decompress/expand.h"
#include "format/crc32.h"
#include "format/stream.h"
#include "tests/dos/host_process.h"
#include "tests/support/stream_writer.h"

namespace fs = std::filesystem;
using kit::dos::run_process;

namespace {

using Bytes = std::vector<uint8_t>;
using kit::test::StreamWriter;

constexpr int DOSBOX_SECONDS = 120;

struct Case {
  std::string name;
  Bytes stream;
  uint16_t first_block = EXPAND_IN_BUF_BYTES;
  uint16_t block = EXPAND_IN_BUF_BYTES;
};

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------

// A literal byte: in ASCII mode mostly text, so that runs of short codes
// meet the 9-13-bit codes of digits, capitals, controls and high bytes.
uint8_t pick_literal(std::mt19937& rng, uint8_t mode) {
  unsigned roll = rng() % 100;
  if (mode == LITERAL_MODE_ASCII && roll < 70) return uint8_t("etaoin shrdlu\n"[rng() % 14]);
  return uint8_t(rng());
}

// A length from each class the decoder treats apart: 2; 3-23 (codes 0-10);
// 24-518 (codes 11-15, extra bits up to 8).
unsigned pick_length(std::mt19937& rng) {
  unsigned roll = rng() % 100;
  if (roll < 20) return 2;
  if (roll < 75) return 3 + rng() % 21;
  if (roll < 95) return 24 + rng() % 100;
  return 124 + rng() % (MATCH_LEN_MAX - 124 + 1);
}

// Tokens until at least out_bytes are produced; distances reach up to the
// dictionary's size, also before the stream's first byte (zeros there).
StreamWriter random_tokens(std::mt19937& rng, uint8_t mode, uint8_t dict_bits, size_t out_bytes) {
  StreamWriter w(mode, dict_bits);
  size_t out = 0;
  while (out < out_bytes) {
    if (rng() % 100 < 45) {
      w.literal(pick_literal(rng, mode));
      ++out;
      continue;
    }
    unsigned length = pick_length(rng);
    unsigned low_bits = length == MATCH_LEN_MIN ? 2 : dict_bits;
    unsigned max_distance = DIST_CODE_COUNT << low_bits;
    unsigned distance = rng() % 4 == 0 ? 1 + rng() % 4 : 1 + rng() % max_distance;
    w.match(length, distance);
    out += length;
  }
  return w;
}

Bytes with_junk(Bytes stream, std::mt19937& rng, size_t n) {
  for (size_t i = 0; i < n; ++i) stream.push_back(uint8_t(rng()));
  return stream;
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  std::mt19937 rng(20261217);
  const char* mode_names[] = {"binary", "ascii"};

  for (uint8_t mode : {LITERAL_MODE_BINARY, LITERAL_MODE_ASCII}) {
    for (uint8_t dict = DICT_BITS_MIN; dict <= DICT_BITS_MAX; ++dict) {
      std::string name = std::string(mode_names[mode]) + " dict " + std::to_string(dict);
      Bytes sound = random_tokens(rng, mode, dict, 30000).end().bytes();
      cases.push_back({name + ", sound", sound});
      // Short reads: the loop meets the end of its input every few tokens,
      // at a token's start or inside a match.
      for (uint16_t reads : {61, 200})
        cases.push_back({name + ", reads of " + std::to_string(reads), sound, reads, reads});
      // The same stream cut at several places: inside whichever token is
      // there, far from and near the input's 2048-byte edges.
      for (size_t cut : {sound.size() / 3, sound.size() / 2 + 1, sound.size() - 5, sound.size() - 2,
                         size_t(2047), size_t(2050)})
        cases.push_back({name + ", cut at " + std::to_string(cut),
                         Bytes(sound.begin(), sound.begin() + long(cut))});
      // The end code with junk behind it: the loop meets it with input left.
      cases.push_back({name + ", end code then junk", with_junk(sound, rng, 300)});
      // Random bits behind a valid header: whatever tokens they spell.
      Bytes noise = {mode, dict};
      cases.push_back({name + ", random bits", with_junk(noise, rng, 6000)});
    }
  }

  // Runs across the flush at 8192: long matches at distances 1 to 3.
  for (unsigned distance : {1u, 2u, 3u}) {
    StreamWriter w(LITERAL_MODE_BINARY, 6);
    w.literals("abc");
    for (int i = 0; i < 60; ++i) w.match(MATCH_LEN_MAX - unsigned(i % 3), distance);
    cases.push_back({"run at distance " + std::to_string(distance), w.end().bytes()});
  }
  // Matches that reach before the stream's first byte, and one that spans it.
  {
    StreamWriter w(LITERAL_MODE_ASCII, 6);
    w.match(300, 4096).literals("x").match(MATCH_LEN_MAX, 4000).match(2, 256).match(40, 2);
    cases.push_back({"matches before the start", w.end().bytes()});
  }
  // Cut inside a distance, a length and a literal: right after the header,
  // and where the cut token starts in the first read's last bytes.
  for (bool lead : {false, true}) {
    std::string at = lead ? " after the first read" : "";
    StreamWriter base(LITERAL_MODE_ASCII, 5);
    while (lead && base.bit_count() < 8 * (EXPAND_IN_BUF_BYTES - 2 - 3)) base.literal('e');
    StreamWriter a = base;
    a.length_value(30).raw(DIST_CODES[50], 5);
    cases.push_back({"cut inside a distance" + at, a.bytes()});
    StreamWriter b = base;
    b.raw(1, 1).raw(LEN_CODES[15], 7).raw(3, 4);
    cases.push_back({"cut inside a length's extra bits" + at, b.bytes()});
    StreamWriter c = base;
    c.raw(0, 1).raw(ASCII_CODES[0x80], 9);
    cases.push_back({"cut inside a literal" + at, c.bytes()});
  }
  // Headers that are refused, and the empty file's stream.
  cases.push_back({"bad dictionary", {0, 7, 0x12, 0x34, 0x56, 0x78}});
  cases.push_back({"bad literal mode", {2, 6, 0x12, 0x34, 0x56, 0x78}});
  cases.push_back({"empty file", {1, 4, EMPTY_STREAM_TAIL[0], EMPTY_STREAM_TAIL[1]}});
  cases.push_back({"three bytes", {0, 6, 0}});
  cases.push_back({"nothing", {}});
  // Read sizes that move the input's edges through the tokens.
  {
    Bytes sound = random_tokens(rng, LITERAL_MODE_ASCII, 6, 12000).end().bytes();
    const uint16_t sizes[][2] = {{7, 100}, {2048, 9}, {13, 1000}, {2048, 1}, {300, 2048}};
    for (const auto& s : sizes)
      cases.push_back({"reads of " + std::to_string(s[0]) + ", then " + std::to_string(s[1]), sound,
                       s[0], s[1]});
  }
  return cases;
}

// ---------------------------------------------------------------------------
// The records (dectest.cpp's format), from the reference decoder
// ---------------------------------------------------------------------------

void put_record(Bytes& out, char kind, uint16_t a, uint16_t b, uint16_t c) {
  out.push_back(uint8_t(kind));
  for (uint16_t v : {a, b, c}) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
}

struct Reference {
  const Case* c = nullptr;
  size_t pos = 0;
  bool first = true;
  ExpandWork* work = nullptr;
  Bytes record;
  uint32_t crc = 0;
};
Reference ref;

uint16_t ref_read(uint8_t* buffer, uint16_t* count) {
  const uint16_t requested = *count;
  size_t want = ref.first ? ref.c->first_block : ref.c->block;
  ref.first = false;
  want = std::min<size_t>({want, requested, ref.c->stream.size() - ref.pos});
  std::copy_n(ref.c->stream.begin() + long(ref.pos), want, buffer);
  ref.pos += want;
  put_record(ref.record, 'R', requested, uint16_t(want), uint16_t(buffer - ref.work->window));
  return uint16_t(want);
}

uint16_t ref_write(const uint8_t* buffer, uint16_t* count) {
  put_record(ref.record, 'W', *count, uint16_t(buffer - ref.work->window), 0);
  ref.record.insert(ref.record.end(), buffer, buffer + *count);
  ref.crc = crc32_update(ref.crc, buffer, *count);
  return 0;
}

Bytes reference_record(const Case& c) {
  auto work = std::make_unique<ExpandWork>();
  std::memset(work.get(), 0xA5, sizeof(ExpandWork));
  ref = Reference{&c, 0, true, work.get(), {}, 0};
  uint16_t result = expand_stream(ref_read, ref_write, work.get());
  put_record(ref.record, 'E', result, expand_stream_end(result, work.get()), 0);
  put_record(ref.record, 'C', uint16_t(ref.crc), uint16_t(ref.crc >> 16), 0);
  return ref.record;
}

// Splits a record file into one record per stream (each ends with 'E' and
// 'C').
std::vector<Bytes> split_streams(const Bytes& all) {
  std::vector<Bytes> out;
  Bytes current;
  size_t at = 0;
  while (at + 7 <= all.size()) {
    char kind = char(all[at]);
    size_t length = 7;
    if (kind == 'W') length += size_t(all[at + 1] | all[at + 2] << 8);
    if (at + length > all.size()) break;
    current.insert(current.end(), all.begin() + long(at), all.begin() + long(at + length));
    at += length;
    if (kind == 'C') out.push_back(std::move(current)), current.clear();
  }
  return out;
}

// The first difference, in words a reader can follow.
std::string first_difference(const Bytes& want, const Bytes& got) {
  size_t at = 0;
  while (at < want.size() && at < got.size() && want[at] == got[at]) ++at;
  std::ostringstream s;
  s << "records differ at byte " << at << " of " << want.size() << " (DOS: " << got.size()
    << " bytes)";
  // Name the record around it: walk the reference's records up to there.
  size_t r = 0, writes = 0, reads = 0;
  while (r + 7 <= want.size()) {
    size_t length = 7 + (want[r] == 'W' ? size_t(want[r + 1] | want[r + 2] << 8) : 0);
    if (at < r + length) {
      s << "; in the reference's "
        << (want[r] == 'W'   ? "write " + std::to_string(writes + 1)
            : want[r] == 'R' ? "read " + std::to_string(reads + 1)
            : want[r] == 'E' ? std::string("result")
                             : std::string("CRC-32 of the output"));
      if (want[r] == 'W' && at >= r + 7) s << " at output byte " << at - r - 7;
      break;
    }
    writes += want[r] == 'W';
    reads += want[r] == 'R';
    r += length;
  }
  return s.str();
}

// ---------------------------------------------------------------------------
// DOSBox
// ---------------------------------------------------------------------------

Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct CpuSetting {
  const char* name;
  std::vector<std::string> options;  // for dosbox_run.sh
};

void PrintTo(const CpuSetting& cpu, std::ostream* os) {
  *os << cpu.name;
}

class DosDecoder : public testing::TestWithParam<CpuSetting> {};

TEST_P(DosDecoder, MatchesTheReferenceOnEveryStream) {
  const std::vector<Case> cases = all_cases();
  std::string pattern = (fs::temp_directory_path() / "kit-dectest-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;

  {
    std::ofstream out(dir / "CASES.BIN", std::ios::binary);
    for (const Case& c : cases) {
      const uint32_t n = uint32_t(c.stream.size());
      const uint8_t header[8] = {uint8_t(c.first_block),
                                 uint8_t(c.first_block >> 8),
                                 uint8_t(c.block),
                                 uint8_t(c.block >> 8),
                                 uint8_t(n),
                                 uint8_t(n >> 8),
                                 uint8_t(n >> 16),
                                 uint8_t(n >> 24)};
      out.write(reinterpret_cast<const char*>(header), sizeof header);
      out.write(reinterpret_cast<const char*>(c.stream.data()), std::streamsize(n));
    }
    ASSERT_TRUE(out.flush());
  }
  fs::copy_file(fs::path(KIT_DOS_HELPERS_DIR) / "DECTEST.EXE", dir / "DECTEST.EXE");

  std::vector<std::string> argv = {KIT_DOSBOX_RUN, "-t", std::to_string(DOSBOX_SECONDS)};
  argv.insert(argv.end(), GetParam().options.begin(), GetParam().options.end());
  argv.insert(argv.end(), {dir.string(), "C:\\DECTEST C:\\CASES.BIN C:\\RESULTS.BIN"});
  ASSERT_EQ(run_process(argv, dir / "dosbox_run.out"), 0)
      << "DOSBox did not finish (see " << dir / "dosbox_run.out"
      << ")";

  const std::vector<Bytes> got = split_streams(read_file(dir / "RESULTS.BIN"));
  ASSERT_EQ(got.size(), cases.size()) << "DECTEST stopped after " << got.size() << " streams";
  bool all_same = true;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Bytes want = reference_record(cases[i]);
    if (want != got[i]) {
      all_same = false;
      ADD_FAILURE() << first_difference(want, got[i]);
    }
  }
  if (all_same) fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cpus, DosDecoder,
                         testing::Values(CpuSetting{"default", {}},
                                         CpuSetting{"i386", {"-p", "386", "-c", "200000"}}),
                         [](const testing::TestParamInfo<CpuSetting>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
