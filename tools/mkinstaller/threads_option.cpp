// --threads (see threads_option.h).

#include "tools/mkinstaller/threads_option.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <thread>

#include <fmt/core.h>

#include "tools/mkinstaller/cli.h"

namespace kit {

// Finds the number of compression threads, from the process's CPU affinity or from the --threads
// word, within 1 to THREADS_MAX.
unsigned default_threads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return std::min(unsigned(CPU_COUNT(&set)), THREADS_MAX);
  // Used when the affinity cannot be read; hardware_concurrency() may return 0, which the clamp
  // raises to 1.
  return std::clamp(std::thread::hardware_concurrency(), 1u, THREADS_MAX);
}

void add_threads_option(CLI::App& cmd, std::string& word) {
  cmd.add_option("--threads", word,
                 fmt::format("Compress this many blocks at once (default: the {} CPUs this "
                             "process may use); the output is the same whatever the number. Each "
                             "thread holds up to about 35 MiB",
                             default_threads()))
      ->option_text("N");
}

unsigned threads_of(const CLI::App& cmd, const std::string& word) {
  // An empty word stands for an option not given.
  if (word.empty()) return default_threads();
  unsigned n = 0;
  auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), n);
  // The end must be reached, or "4x" would pass as 4. A minus sign or an overflowing number
  // already fails in from_chars.
  if (error != std::errc() || end != word.data() + word.size() || n < 1 || n > THREADS_MAX)
    refuse_choice(cmd, "--threads", word, fmt::format("a number from 1 to {}", THREADS_MAX));
  return n;
}

}  // namespace kit
