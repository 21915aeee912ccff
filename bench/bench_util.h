// Shared pieces of the benchmark programs: the corpus files, a clock, and
// the zlib peer driven through the same small buffers as our decoder.

#ifndef BENCH_BENCH_UTIL_H
#define BENCH_BENCH_UTIL_H

#include <time.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

namespace kit::bench {

using Bytes = std::vector<uint8_t>;

// The files that bench/make_corpus.sh builds, in the order they are shown.
inline const char* const CORPUS_FILES[] = {"text.pod",        "source.cxx", "binary.x86-64",
                                           "database.sqlite", "dict.txt",   "compressed.xz",
                                           "repetitive.mgc"};

struct CorpusFile {
  std::string name;
  Bytes data;
};

// Loads the corpus from dir; a file given as a path instead of a directory is
// benchmarked on its own. Fails loudly when a corpus file is missing.
inline std::vector<CorpusFile> load_corpus(const std::string& dir_or_file) {
  namespace fs = std::filesystem;
  std::vector<CorpusFile> out;
  auto load = [&](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(path.string() + ": cannot open");
    out.push_back({path.filename().string(),
                   Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())});
  };
  if (fs::is_directory(dir_or_file)) {
    for (const char* name : CORPUS_FILES) load(fs::path(dir_or_file) / name);
  } else {
    load(dir_or_file);
  }
  return out;
}

inline double now_seconds() {
  using clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(clock::now().time_since_epoch()).count();
}

// The shortest of `runs` timings of fn(), each of at least min_seconds worth
// of repetitions, in seconds per call.
template <class Fn>
double time_best(Fn&& fn, int runs = 3, double min_seconds = 0.2) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    int reps = 0;
    double start = now_seconds(), elapsed;
    do {
      fn();
      ++reps;
      elapsed = now_seconds() - start;
    } while (elapsed < min_seconds);
    best = std::min(best, elapsed / reps);
  }
  return best;
}

// The CPU time this thread has used, in seconds: a decoder's time is the
// time it ran, not what other programs on a shared machine took meanwhile.
inline double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// How many rounds time_best_interleaved takes, and the least time of one
// timing.
inline constexpr int ROUNDS = 5;
inline constexpr double ROUND_MIN_SECONDS = 0.1;

// The shortest timing of every fn over ROUNDS rounds, in seconds of this
// thread's CPU time per call. In each round every fn is timed once (repeated
// for at least ROUND_MIN_SECONDS), in turn, so that what load remains (caches
// shared with other programs) falls on all of them alike.
inline std::vector<double> time_best_interleaved(const std::vector<std::function<void()>>& fns) {
  std::vector<double> best(fns.size(), 1e30);
  for (int r = 0; r < ROUNDS; ++r) {
    for (size_t i = 0; i < fns.size(); ++i) {
      int reps = 0;
      double start = thread_cpu_seconds(), elapsed;
      do {
        fns[i]();
        ++reps;
        elapsed = thread_cpu_seconds() - start;
      } while (elapsed < ROUND_MIN_SECONDS);
      best[i] = std::min(best[i], elapsed / reps);
    }
  }
  return best;
}

inline double mb_per_s(size_t bytes, double seconds) {
  return double(bytes) / 1e6 / seconds;
}

// Raw deflate (no zlib header or checksum, like our streams) at the given
// level and window bits.
inline Bytes zlib_deflate(const Bytes& data, int level, int window_bits) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  Bytes out(deflateBound(&z, uLong(data.size())) + 16);
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = uInt(data.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  int rc = deflate(&z, Z_FINISH);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate did not finish");
  out.resize(z.total_out);
  return out;
}

}  // namespace kit::bench

#endif  // BENCH_BENCH_UTIL_H
