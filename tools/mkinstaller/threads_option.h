// --threads N, of the commands that compress (pack, compress): how many
// parse blocks are compressed at once. The default is every CPU this
// process may run on; the output is the same whatever the number.

#ifndef TOOLS_MKINSTALLER_THREADS_OPTION_H
#define TOOLS_MKINSTALLER_THREADS_OPTION_H

#include <string>

#include <CLI/CLI.hpp>

namespace kit {

// The most threads --threads takes.
inline constexpr unsigned THREADS_MAX = 256;

// The CPUs this process may run on (its affinity), else the machine's.
unsigned default_threads();

// Adds --threads to `cmd`, its word going to `word` (checked by
// threads_of).
void add_threads_option(CLI::App& cmd, std::string& word);

// The number --threads gave (`word`), or default_threads() when it was not
// given; a UsageError for anything but a number from 1 to THREADS_MAX.
unsigned threads_of(const CLI::App& cmd, const std::string& word);

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_THREADS_OPTION_H
