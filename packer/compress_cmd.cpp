// mkinstaller compress [--literals M] [--dictionary N] [--level L] IN OUT:
// compresses one file into one raw stream, the form `mkinstaller expand`
// reads back and the payload stores for every file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "packer/cli.h"
#include "packer/commands.h"
#include "packer/compress.h"
#include "packer/manifest.h"
#include "packer/progress_line.h"

namespace kit {
namespace {

// Closes the file on every way out, exceptions included, and drops fclose's result. That is enough
// for reading; write_whole closes by hand because it needs the result.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::vector<uint8_t> read_whole(const std::string& path) {
  File in{std::fopen(path.c_str(), "rb")};
  if (!in) throw Error(fmt::format("{}: cannot open: {}", path, std::strerror(errno)));
  std::vector<uint8_t> data;
  uint8_t buffer[1 << 16];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0)
    data.insert(data.end(), buffer, buffer + n);
  // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
  // read from a broken one. An empty file gives an empty vector.
  if (std::ferror(in.get()))
    throw Error(fmt::format("{}: read error: {}", path, std::strerror(errno)));
  return data;
}

// Writes the whole stream or, on failure, removes what was written, so that
// a failed run never leaves a truncated stream that looks like a good one.
void write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  File out{std::fopen(path.c_str(), "wb")};
  if (!out) throw Error(fmt::format("{}: cannot create: {}", path, std::strerror(errno)));
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out.get()) == bytes.size();
  // The call stands before `&& ok` so that it runs even after a short write; the fclose below is
  // ordered the same way.
  ok = std::fflush(out.get()) == 0 && ok;
  // Saved here because the fclose and remove that follow may change errno.
  int error = errno;
  // release() hands the pointer over, so the deleter can't close the file a second time.
  ok = std::fclose(out.release()) == 0 && ok;
  if (!ok) {
    std::remove(path.c_str());
    throw Error(fmt::format("{}: write error: {}", path, std::strerror(error ? error : errno)));
  }
}

// The option words as typed. The defaults here must agree with the ones in brackets in the help
// texts of add_compress_command.
struct CompressArgs {
  std::string in_path;
  std::string out_path;
  std::string literals = "binary";
  std::string dictionary = "4096";
  std::string level = "default";
};

CompressOptions options_of(const CLI::App& cmd, const CompressArgs& args) {
  CompressOptions o;
  o.literals = *parse_literals(
      checked_choice(cmd, "--literals", args.literals, {"binary", "ascii", "auto"}));
  const std::string& d =
      checked_choice(cmd, "--dictionary", args.dictionary, {"1024", "2048", "4096"});
  // The dictionary holds 64 << dict_bits bytes: 64 << 4 is 1024, 64 << 5 is 2048 and 64 << 6 is
  // 4096.
  o.dict_bits = d == "1024" ? 4 : d == "2048" ? 5 : 6;
  o.level = *parse_level(checked_choice(cmd, "--level", args.level, {"fast", "default", "best"}));
  return o;
}

// OUT is opened only once the whole stream is in memory, so a failed read or compression leaves an
// existing file there untouched.
void run_compress(const CLI::App& cmd, const CompressArgs& args) {
  CompressOptions options = options_of(cmd, args);
  std::vector<uint8_t> data = read_whole(args.in_path);
  if (data.size() >= MAX_INPUT_BYTES)
    throw Error(fmt::format("{}: too large: {} bytes, a stream holds less than 2 GiB", args.in_path,
                            data.size()));
  std::vector<uint8_t> stream;
  {
    ProgressLine line;
    options.progress = [&](uint64_t done, uint64_t total) {
      bool final_state = done == total;
      // An empty input reports 0 of 0, which must return before the division below. Otherwise 1
      // MiB done of 3 MiB shows 33%.
      if (total == 0 || !line.due(final_state)) return;
      line.show(fmt::format("mkinstaller: compressing {}: {}%", args.in_path, done * 100 / total),
                final_state);
    };
    stream = compress(data, options);
  }
  write_whole(args.out_path, stream);
}

}  // namespace

void add_compress_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("compress", "Compress one file into one raw stream");
  cmd->allow_extras();  // refused by reject_extras, which names the word
  // CLI11 keeps references to these fields and fills them while parsing, after this function has
  // returned; the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<CompressArgs>();
  cmd->add_option("--literals", args->literals,
                  "Literal coding: binary (plain bytes), ascii (the code for text) or auto "
                  "(both, keeping the smaller)")
      ->option_text("binary|ascii|auto [binary]");
  cmd->add_option("--dictionary", args->dictionary, "Dictionary size in bytes")
      ->option_text("1024|2048|4096 [4096]");
  cmd->add_option("--level", args->level,
                  "fast (greedy), default (lazy matching) or best (the smallest stream)")
      ->option_text("fast|default|best [default]");
  cmd->add_option("IN", args->in_path, "The file to compress")->required();
  cmd->add_option("OUT", args->out_path, "Where to write the stream")->required();
  cmd->callback([cmd, args] {
    reject_extras(*cmd);
    run_compress(*cmd, *args);
  });
}

}  // namespace kit
