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
// Usage: kit_decode_bench CORPUS_DIR|FILE

#include <algorithm>
#include <cstring>
#include <memory>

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

struct Stream {
  const char* label;
  Bytes bytes;
};

}  // namespace

int run(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: {} CORPUS_DIR|FILE\n", argv[0]);
    return 2;
  }
  auto corpus = load_corpus(argv[1]);
  auto work = std::make_unique<ExpandWork>();
  fmt::print("Decode throughput, MB/s of output (best of 3 runs); ratio = ours / zlib\n");
  fmt::print("{:<16} {:>9} | {:>22} {:>8} | {:>22} {:>8} | {:>18} {:>8}\n", "file", "MB",
             "ours default/binary", "MB/s", "ours best/auto", "MB/s", "zlib -6 (raw)", "MB/s");
  for (const auto& f : corpus) {
    Stream ours_default{"default/binary", compress(f.data, {Literals::binary, 6, Level::normal})};
    Stream ours_best{"best/auto", compress(f.data, {Literals::automatic, 6, Level::best})};
    Bytes peer = zlib_deflate(f.data, 6, 15);
    Bytes out(f.data.size());

    auto check = [&](size_t n) {
      if (n != f.data.size() || out != f.data)
        throw std::runtime_error(f.name + ": decoded output differs");
    };
    check(expand_into(ours_default.bytes, out, work.get()));
    check(expand_into(ours_best.bytes, out, work.get()));
    check(inflate_into(peer, out));

    double t_default = time_best([&] { expand_into(ours_default.bytes, out, work.get()); });
    double t_best = time_best([&] { expand_into(ours_best.bytes, out, work.get()); });
    double t_zlib = time_best([&] { inflate_into(peer, out); });
    double z = mb_per_s(f.data.size(), t_zlib);
    double d = mb_per_s(f.data.size(), t_default), b = mb_per_s(f.data.size(), t_best);
    auto pct = [&](size_t n) { return 100.0 * double(n) / double(f.data.size()); };
    fmt::print(
        "{:<16} {:>9.2f} | {:>13.1f}% {:>6.0f} {:>6.2f}x | {:>13.1f}% {:>6.0f} {:>6.2f}x | "
        "{:>9.1f}% {:>6.0f} {:>8}\n",
        f.name, double(f.data.size()) / 1e6, pct(ours_default.bytes.size()), d, d / z,
        pct(ours_best.bytes.size()), b, b / z, pct(peer.size()), z, "1.00x");
    std::fflush(stdout);
  }
  fmt::print("(percentages: compressed size of the stream decoded, of the original)\n");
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
