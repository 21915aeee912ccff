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

#include <cstring>
#include <functional>
#include <memory>

#include <fmt/core.h>

#include "bench/bench_util.h"
#include "decompress/expand.h"
#include "decompress/format.h"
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
    for (const auto& c : configs) {
      Bytes out;
      // One run for the slow configurations; the best of 2 otherwise.
      double t = time_best([&] { out = c.run(f.data); }, 2, 0.0);
      if (c.ours) verify(f.name + " " + c.label, out, f.data);
      results.push_back({out.size(), mb_per_s(f.data.size(), t)});
      if (&c == &configs[Z9_4K]) z4 = out.size();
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
