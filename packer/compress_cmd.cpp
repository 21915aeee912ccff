// mkinstaller compress [--literals M] [--dictionary N] [--level L] IN OUT:
// compresses one file into one raw stream, the form `mkinstaller expand`
// reads back and the payload stores for every file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include <fmt/core.h>

#include "packer/commands.h"
#include "packer/compress.h"

namespace kit {
namespace {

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
  ok = std::fflush(out.get()) == 0 && ok;
  int error = errno;
  ok = std::fclose(out.release()) == 0 && ok;
  if (!ok) {
    std::remove(path.c_str());
    throw Error(fmt::format("{}: write error: {}", path, std::strerror(error ? error : errno)));
  }
}

struct CompressArgs {
  std::string in_path;
  std::string out_path;
  CompressOptions options;
};

// Shows "compressing IN: 42%" on a terminal, redrawn when the figure
// changes, and clears it when done. Prints nothing when stderr is not a
// terminal, so scripts and logs see only errors.
class ProgressLine {
 public:
  explicit ProgressLine(std::string name) : name_(std::move(name)), shown_(isatty(2) != 0) {}
  ~ProgressLine() {
    if (drawn_) fmt::print(stderr, "\r\033[K");
  }

  void update(uint64_t done, uint64_t total) {
    if (!shown_ || total == 0) return;
    int percent = int(done * 100 / total);
    if (percent == percent_) return;
    percent_ = percent;
    drawn_ = true;
    fmt::print(stderr, "\rcompressing {}: {}%", name_, percent);
    std::fflush(stderr);
  }

 private:
  std::string name_;
  bool shown_;
  bool drawn_ = false;
  int percent_ = -1;
};

void run_compress(const CompressArgs& args) {
  std::vector<uint8_t> data = read_whole(args.in_path);
  if (data.size() >= MAX_INPUT_BYTES)
    throw Error(fmt::format("{}: too large: {} bytes, a stream holds less than 2 GiB", args.in_path,
                            data.size()));
  std::vector<uint8_t> stream;
  {
    ProgressLine line(args.in_path);
    CompressOptions options = args.options;
    options.progress = [&line](uint64_t done, uint64_t total) { line.update(done, total); };
    stream = compress(data, options);
  }
  write_whole(args.out_path, stream);
}

}  // namespace

void add_compress_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("compress", "Compress one file into one raw stream");
  auto args = std::make_shared<CompressArgs>();
  const std::map<std::string, Literals> literals{
      {"binary", Literals::binary}, {"ascii", Literals::ascii}, {"auto", Literals::automatic}};
  const std::map<std::string, unsigned> dictionaries{{"1024", 4}, {"2048", 5}, {"4096", 6}};
  const std::map<std::string, Level> levels{
      {"fast", Level::fast}, {"default", Level::normal}, {"best", Level::best}};

  cmd->add_option("--literals", args->options.literals,
                  "Literal coding: binary (plain bytes), ascii (the code for text) or auto "
                  "(both, keeping the smaller)")
      ->transform(CLI::CheckedTransformer(literals))
      ->option_text("binary|ascii|auto [binary]");
  cmd->add_option("--dictionary", args->options.dict_bits, "Dictionary size in bytes")
      ->transform(CLI::CheckedTransformer(dictionaries))
      ->option_text("1024|2048|4096 [4096]");
  cmd->add_option("--level", args->options.level,
                  "fast (greedy), default (lazy matching) or best (the smallest stream)")
      ->transform(CLI::CheckedTransformer(levels))
      ->option_text("fast|default|best [default]");
  cmd->add_option("IN", args->in_path, "The file to compress")->required();
  cmd->add_option("OUT", args->out_path, "Where to write the stream")->required();
  cmd->callback([args] { run_compress(*args); });
}

}  // namespace kit
