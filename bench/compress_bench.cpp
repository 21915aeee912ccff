// Compressed size and speed of every level against zlib, per corpus file.
//
// Ours: fast, default and best, each with binary literals and with auto
// (both literal modes, the smaller kept), all with the 4096-byte dictionary.
// Also the plain greedy longest-match parse, the baseline that shows what the
// best level's cheapest parse gains. Peers, measured in the same run on the
// same bytes: raw deflate at level 9 with a 4 KiB window (windowBits 12, the
// same reach as ours), level 6 and level 9 with the usual 32 KiB window.
//
// Every stream of ours is decoded and compared before it is reported.
//
// Usage: kit_compress_bench CORPUS_DIR|FILE

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include <fmt/core.h>

#include "bench/bench_util.h"
#include "decompress/expand.h"
#include "format/stream.h"
#include "packer/compress.h"
#include "packer/compress_detail.h"

namespace kit::bench {
namespace {

struct Sink {
  const Bytes* in = nullptr;
  size_t in_pos = 0;
  Bytes out;
} sink;

uint16_t read_mem(uint8_t* buffer, uint16_t* count) {
  size_t n = std::min<size_t>(*count, sink.in->size() - sink.in_pos);
  std::memcpy(buffer, sink.in->data() + sink.in_pos, n);
  sink.in_pos += n;
  return uint16_t(n);
}

uint16_t write_mem(const uint8_t* buffer, uint16_t* count) {
  sink.out.insert(sink.out.end(), buffer, buffer + *count);
  return *count;
}

void verify(const std::string& what, const Bytes& stream, const Bytes& original) {
  auto work = std::make_unique<ExpandWork>();
  sink = Sink{&stream, 0, {}};
  sink.out.reserve(original.size());
  uint16_t rc = expand_stream(read_mem, write_mem, work.get());
  if ((rc != EXPAND_OK && !(rc == EXPAND_SHORT_INPUT && original.empty())) || sink.out != original)
    throw std::runtime_error(what + ": the stream does not decode to the original");
  sink = Sink{};
}

// ---------------------------------------------------------------------------
// Where the bits go: the tokens of a stream, priced with the fixed codes and
// with per-file ideal codes
// ---------------------------------------------------------------------------

// Reads every token of a stream and adds up what its parts cost: the flag
// bits, the literal codes, the length codes with their extra bits, the
// distance codes with their low bits. It also prices the same tokens with
// the best codes a per-file prefix code could approach (the entropy of the
// file's own literal, length-index, distance-index and flag frequencies), the
// adaptive coding a deflate stream has and ours does not. The gap between
// the two is what the fixed codes cost on that file.
struct TokenCosts {
  double fixed_bits[4] = {};  // flags, literals, lengths, distances
  double ideal_bits[4] = {};  // the same symbols and raw bits, per-file codes
  double value_bits[4] = {};  // per-file codes over whole length and distance values
};

class TokenReader {
 public:
  explicit TokenReader(const Bytes& stream) : s_(stream), pos_(16) {}
  unsigned peek(unsigned n) {
    uint64_t v = 0;
    for (size_t k = 0; k < 3; ++k) {
      size_t byte = pos_ / 8 + k;
      if (byte < s_.size()) v |= uint64_t(s_[byte]) << (8 * k);
    }
    uint64_t more = pos_ / 8 + 3 < s_.size() ? s_[pos_ / 8 + 3] : 0;
    v |= more << 24;
    return unsigned(v >> (pos_ % 8)) & ((1u << n) - 1);
  }
  unsigned take(unsigned n) {
    unsigned v = peek(n);
    pos_ += n;
    return v;
  }

 private:
  const Bytes& s_;
  size_t pos_;
};

// table[bits] = symbol for every `width`-bit pattern that starts with its code.
template <class Code>
std::vector<uint16_t> decode_table(const Code* codes, const uint8_t* lengths, unsigned count,
                                   unsigned width) {
  std::vector<uint16_t> table(size_t(1) << width);
  for (unsigned sym = 0; sym < count; ++sym)
    for (size_t j = codes[sym]; j < table.size(); j += size_t(1) << lengths[sym])
      table[j] = uint16_t(sym);
  return table;
}

double entropy_bits(const std::vector<double>& counts) {
  double total = 0, bits = 0;
  for (double c : counts) total += c;
  for (double c : counts)
    if (c > 0) bits -= c * std::log2(c / total);
  return bits;
}

TokenCosts token_costs(const Bytes& stream) {
  static const auto ascii = decode_table(ASCII_CODES, ASCII_CODE_LENGTHS, 256, 13);
  static const auto lens = decode_table(LEN_CODES, LEN_CODE_LENGTHS, LEN_CODE_COUNT, 7);
  static const auto dists = decode_table(DIST_CODES, DIST_CODE_LENGTHS, DIST_CODE_COUNT, 8);
  const bool ascii_mode = stream[0] == LITERAL_MODE_ASCII;
  const unsigned dict_bits = stream[1];
  std::vector<double> flag(2), lit(256), len(LEN_CODE_COUNT), dist(DIST_CODE_COUNT);
  std::vector<double> len_value(LEN_VALUE_END), dist2_value(HISTORY_BYTES + 1),
      dist_value(HISTORY_BYTES + 1);
  double extra_bits = 0, low_bits = 0;
  TokenCosts c;
  TokenReader r(stream);
  for (;;) {
    unsigned f = r.take(1);
    c.fixed_bits[0] += 1;
    if (f == 0) {
      unsigned sym = ascii_mode ? ascii[r.peek(13)] : r.peek(8);
      unsigned bits = ascii_mode ? ASCII_CODE_LENGTHS[sym] : 8;
      r.take(bits);
      c.fixed_bits[1] += bits;
      ++flag[0];
      ++lit[sym];
      continue;
    }
    unsigned i = lens[r.peek(7)];
    r.take(LEN_CODE_LENGTHS[i]);
    unsigned v = LEN_BASES[i] + r.take(LEN_EXTRA_BITS[i]);
    if (v == LEN_VALUE_END) break;  // the end code is left out
    c.fixed_bits[2] += LEN_CODE_LENGTHS[i] + LEN_EXTRA_BITS[i];
    extra_bits += LEN_EXTRA_BITS[i];
    ++flag[1];
    ++len[i];
    ++len_value[v];
    unsigned h = dists[r.peek(8)];
    r.take(DIST_CODE_LENGTHS[h]);
    unsigned low = v == 0 ? 2 : dict_bits;
    unsigned d = (h << low | r.take(low)) + 1;
    ++(v == 0 ? dist2_value : dist_value)[d];  // length 2 has distances of its own
    c.fixed_bits[3] += DIST_CODE_LENGTHS[h] + low;
    low_bits += low;
    ++dist[h];
  }
  c.fixed_bits[0] -= 1;  // the end code's flag
  c.ideal_bits[0] = entropy_bits(flag);
  c.ideal_bits[1] = entropy_bits(lit);
  c.ideal_bits[2] = entropy_bits(len) + extra_bits;
  c.ideal_bits[3] = entropy_bits(dist) + low_bits;
  c.value_bits[0] = c.ideal_bits[0];
  c.value_bits[1] = c.ideal_bits[1];
  c.value_bits[2] = entropy_bits(len_value);
  c.value_bits[3] = entropy_bits(dist2_value) + entropy_bits(dist_value);
  return c;
}

struct Config {
  const char* label;
  std::function<Bytes(const Bytes&)> run;
  bool ours;
};

struct Result {
  size_t size;
  double mb_s;
};

}  // namespace

int run(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} CORPUS_DIR|FILE\n", argv[0]);
    return 2;
  }
  auto corpus = load_corpus(argv[1]);
  auto ours = [](Literals lit, Level level) {
    return [lit, level](const Bytes& d) { return compress(d, {lit, 6, level}); };
  };
  const Config configs[] = {
      {"fast/binary", ours(Literals::binary, Level::fast), true},
      {"fast/auto", ours(Literals::automatic, Level::fast), true},
      {"default/binary", ours(Literals::binary, Level::normal), true},
      {"default/auto", ours(Literals::automatic, Level::normal), true},
      {"best/binary", ours(Literals::binary, Level::best), true},
      {"best/auto", ours(Literals::automatic, Level::best), true},
      {"greedy-longest/binary",
       [](const Bytes& d) { return detail::compress_greedy_longest(d, LITERAL_MODE_BINARY, 6); },
       true},
      {"zlib -9, 4 KiB window", [](const Bytes& d) { return zlib_deflate(d, 9, 12); }, false},
      {"zlib -6", [](const Bytes& d) { return zlib_deflate(d, 6, 15); }, false},
      {"zlib -9", [](const Bytes& d) { return zlib_deflate(d, 9, 15); }, false},
  };
  enum { FAST_BIN, FAST_AUTO, DEF_BIN, DEF_AUTO, BEST_BIN, BEST_AUTO, GREEDY, Z9_4K, Z6, Z9 };

  fmt::print("Compressed size (% of original) and compression speed (MB/s of input)\n");
  for (const auto& f : corpus) {
    fmt::print("\n{} ({} bytes)\n", f.name, f.data.size());
    fmt::print("  {:<24} {:>10} {:>8} {:>8} {:>12}\n", "", "bytes", "size", "MB/s", "vs zlib-9/4K");
    std::vector<Result> results;
    size_t z4 = 0;
    Bytes best_auto;
    for (const auto& c : configs) {
      Bytes out;
      // The best of 2 runs: the machine may be busy with other work.
      double t = time_best([&] { out = c.run(f.data); }, 2, 0.0);
      if (c.ours) verify(f.name + " " + c.label, out, f.data);
      results.push_back({out.size(), mb_per_s(f.data.size(), t)});
      if (&c == &configs[Z9_4K]) z4 = out.size();
      if (&c == &configs[BEST_AUTO]) best_auto = std::move(out);
    }
    for (size_t k = 0; k < results.size(); ++k) {
      const Result& r = results[k];
      fmt::print("  {:<24} {:>10} {:>7.2f}% {:>8.1f} {:>+11.2f}%\n", configs[k].label, r.size,
                 100.0 * double(r.size) / double(f.data.size()), r.mb_s,
                 100.0 * (double(r.size) / double(z4) - 1));
    }
    auto change = [&](size_t a, size_t b) { return 100.0 * (double(a) / double(b) - 1); };
    fmt::print(
        "  best/binary vs greedy-longest: {:+.2f}%   best/auto vs zlib -9 4K: {:+.2f}%   "
        "default/binary speed / zlib -6 speed: {:.2f}x\n",
        change(results[BEST_BIN].size, results[GREEDY].size),
        change(results[BEST_AUTO].size, results[Z9_4K].size),
        results[DEF_BIN].mb_s / results[Z6].mb_s);
    TokenCosts tc = token_costs(best_auto);
    double fixed = 0, ideal = 0, value = 0;
    for (int k = 0; k < 4; ++k) {
      fixed += tc.fixed_bits[k];
      ideal += tc.ideal_bits[k];
      value += tc.value_bits[k];
    }
    fmt::print(
        "  best/auto ({} literals), bytes spent on flags/literals/lengths/distances:\n"
        "    fixed codes     {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}  total {:>9.0f}\n"
        "    per-file codes  {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}  total {:>9.0f} "
        "({:+.2f}% vs zlib -9 4K)\n"
        "    whole values    {:>9.0f} {:>9.0f} {:>9.0f} {:>9.0f}  total {:>9.0f} "
        "({:+.2f}% vs zlib -9 4K)\n",
        best_auto[0] == LITERAL_MODE_ASCII ? "ascii" : "binary", tc.fixed_bits[0] / 8,
        tc.fixed_bits[1] / 8, tc.fixed_bits[2] / 8, tc.fixed_bits[3] / 8, fixed / 8,
        tc.ideal_bits[0] / 8, tc.ideal_bits[1] / 8, tc.ideal_bits[2] / 8, tc.ideal_bits[3] / 8,
        ideal / 8, 100.0 * (ideal / 8 / double(z4) - 1), tc.value_bits[0] / 8, tc.value_bits[1] / 8,
        tc.value_bits[2] / 8, tc.value_bits[3] / 8, value / 8,
        100.0 * (value / 8 / double(z4) - 1));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace kit::bench

int main(int argc, char** argv) {
  try {
    return kit::bench::run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "kit_compress_bench: {}\n", e.what());
    return 1;
  }
}
