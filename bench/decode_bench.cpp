// Decode throughput: expand_stream against zlib's inflate on the same files,
// both through the installer's buffer sizes.
//
// Our decoder always asks for 2048 input bytes and hands out 4096-byte output
// blocks. The peer gets the same treatment: inflate is called with at most
// 2048 bytes of input (copied into a 2048-byte buffer, as our read callback
// does) and a 4096-byte output buffer, whose contents are then copied to the
// output as our write callback does. The deflate streams are raw (no
// checksum), since our streams carry none either.
//
// Ours is measured on seven streams of each file: binary and ASCII literals
// with each of the three dictionary sizes at the default level (the literal
// mode and the low distance bits change which decoding steps run), and the
// best level with auto literals. The lowest ratio over the compressible
// files closes the table.
//
// Usage: kit_decode_bench CORPUS_DIR|FILE

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "bench/bench_util.h"
#include "decompress/expand.h"
#include "packer/compress.h"

namespace kit::bench {
namespace {

// The callbacks take no context argument: one stream in flight at a time.
struct Source {
  const uint8_t* in = nullptr;
  size_t in_size = 0, in_pos = 0;
  uint8_t* out = nullptr;
  size_t out_pos = 0;
} source;

uint16_t read_mem(uint8_t* buffer, uint16_t* count) {
  size_t n = std::min<size_t>(*count, source.in_size - source.in_pos);
  std::memcpy(buffer, source.in + source.in_pos, n);
  source.in_pos += n;
  return uint16_t(n);
}

uint16_t write_mem(const uint8_t* buffer, uint16_t* count) {
  std::memcpy(source.out + source.out_pos, buffer, *count);
  source.out_pos += *count;
  return *count;
}

size_t expand_into(const Bytes& stream, Bytes& out, ExpandWork* work) {
  source = Source{stream.data(), stream.size(), 0, out.data(), 0};
  if (expand_stream(read_mem, write_mem, work) != EXPAND_OK)
    throw std::runtime_error("expand_stream failed");
  return source.out_pos;
}

size_t inflate_into(const Bytes& stream, Bytes& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) throw std::runtime_error("inflateInit2 failed");
  uint8_t in_buf[2048];
  uint8_t out_buf[4096];
  size_t in_pos = 0, out_pos = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if (z.avail_in == 0) {
      size_t n = std::min<size_t>(sizeof in_buf, stream.size() - in_pos);
      std::memcpy(in_buf, stream.data() + in_pos, n);
      in_pos += n;
      z.next_in = in_buf;
      z.avail_in = uInt(n);
    }
    z.next_out = out_buf;
    z.avail_out = sizeof out_buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) throw std::runtime_error("inflate failed");
    size_t produced = sizeof out_buf - z.avail_out;
    std::memcpy(out.data() + out_pos, out_buf, produced);
    out_pos += produced;
  }
  inflateEnd(&z);
  return out_pos;
}

// One stream of ours to decode: its configuration and its bytes.
struct Config {
  const char* label;
  CompressOptions options;
};

// Binary and ASCII literals with each dictionary size at the default level,
// then the smallest stream the compressor makes (best level, auto literals,
// 4096-byte dictionary), which is what a vendor ships when size matters.
const Config CONFIGS[] = {
    {"binary/1024", {Literals::binary, 4, Level::normal}},
    {"binary/2048", {Literals::binary, 5, Level::normal}},
    {"binary/4096", {Literals::binary, 6, Level::normal}},
    {"ascii/1024", {Literals::ascii, 4, Level::normal}},
    {"ascii/2048", {Literals::ascii, 5, Level::normal}},
    {"ascii/4096", {Literals::ascii, 6, Level::normal}},
    {"best/auto/4096", {Literals::automatic, 6, Level::best}},
};
constexpr size_t CONFIG_COUNT = std::size(CONFIGS);

}  // namespace

int run(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} CORPUS_DIR|FILE\n", argv[0]);
    return 2;
  }
  auto corpus = load_corpus(argv[1]);
  auto work = std::make_unique<ExpandWork>();
  fmt::print(
      "Decode throughput, MB/s of output per second of CPU time (best of {} rounds, each\n"
      "decoder once per round); ratio = ours / zlib -6 raw inflate in the same run\n",
      ROUNDS);
  fmt::print("{:<16} {:<15} {:>8} {:>7} {:>7}\n", "file", "stream", "size", "MB/s", "ratio");
  double worst = 1e30;
  std::string worst_at;
  for (const auto& f : corpus) {
    std::vector<Bytes> ours;
    for (const auto& c : CONFIGS) ours.push_back(compress(f.data, c.options));
    Bytes peer = zlib_deflate(f.data, 6, 15);
    Bytes out(f.data.size());

    auto check = [&](size_t n) {
      if (n != f.data.size() || out != f.data)
        throw std::runtime_error(f.name + ": decoded output differs");
    };
    for (const auto& s : ours) check(expand_into(s, out, work.get()));
    check(inflate_into(peer, out));

    // The decoders take turns, so that a change in the machine's load in
    // the middle of a file touches all of them alike.
    std::vector<std::function<void()>> decoders;
    for (const auto& s : ours) decoders.push_back([&] { expand_into(s, out, work.get()); });
    decoders.push_back([&] { inflate_into(peer, out); });
    std::vector<double> t = time_best_interleaved(decoders);

    double z = mb_per_s(f.data.size(), t[CONFIG_COUNT]);
    auto pct = [&](size_t n) { return 100.0 * double(n) / double(f.data.size()); };
    // A file that deflate cannot shrink by a tenth is not compressible:
    // there inflate copies stored blocks, which says nothing of decoding.
    bool compressible = peer.size() < f.data.size() * 9 / 10;
    for (size_t i = 0; i < CONFIG_COUNT; ++i) {
      double mb = mb_per_s(f.data.size(), t[i]);
      fmt::print("{:<16} {:<15} {:>7.1f}% {:>7.0f} {:>6.2f}x\n", i == 0 ? f.name : "",
                 CONFIGS[i].label, pct(ours[i].size()), mb, mb / z);
      if (compressible && mb / z < worst) {
        worst = mb / z;
        worst_at = f.name + " " + CONFIGS[i].label;
      }
    }
    fmt::print("{:<16} {:<15} {:>7.1f}% {:>7.0f} {:>7}\n", "", "zlib -6 (raw)", pct(peer.size()), z,
               "1.00x");
    std::fflush(stdout);
  }
  fmt::print("(size: the stream decoded, of the original)\n");
  if (!worst_at.empty())
    fmt::print("lowest ratio on a compressible file: {:.2f}x ({})\n", worst, worst_at);
  return 0;
}

}  // namespace kit::bench

int main(int argc, char** argv) {
  try {
    return kit::bench::run(argc, argv);
  } catch (const std::exception& e) {
    fmt::print(stderr, "kit_decode_bench: {}\n", e.what());
    return 1;
  }
}
