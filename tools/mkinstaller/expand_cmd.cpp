// mkinstaller expand IN OUT: decodes one raw stream file.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "decompress/expand.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"

namespace kit {
namespace {

// The decoder's callbacks take no context; this is the one stream in flight.
struct ExpandFiles {
  std::FILE* in = nullptr;
  std::FILE* out = nullptr;
  bool read_failed = false;
  bool write_failed = false;
};
ExpandFiles files;

uint16_t read_file(uint8_t* buffer, uint16_t* count) {
  size_t n = std::fread(buffer, 1, *count, files.in);
  if (n < *count && std::ferror(files.in)) files.read_failed = true;
  return uint16_t(n);
}

uint16_t write_file(const uint8_t* buffer, uint16_t* count) {
  if (*count != 0 && std::fwrite(buffer, 1, *count, files.out) != *count) files.write_failed = true;
  return *count;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// What a stream that is not sound means for the user, by its ending.
const char* describe(uint16_t result, uint8_t end) {
  switch (result) {
    case EXPAND_BAD_DICTIONARY:
      return "bad header: the dictionary size byte is not 4, 5 or 6";
    case EXPAND_BAD_LITERAL_MODE:
      return "bad header: the literal mode byte is not 0 or 1";
    case EXPAND_SHORT_INPUT:
      return "too short to be a stream (5 bytes at least, or the 4 bytes of an empty file)";
    default:
      break;
  }
  if (end == EXPAND_END_CUT)
    return "truncated: the stream ends before its end code; the bytes before that were written";
  return "unknown decoder result";
}

void run_expand(const std::string& in_path, const std::string& out_path) {
  File in{std::fopen(in_path.c_str(), "rb")};
  if (!in) throw Error(fmt::format("{}: cannot open: {}", in_path, std::strerror(errno)));
  File out{std::fopen(out_path.c_str(), "wb")};
  if (!out) throw Error(fmt::format("{}: cannot create: {}", out_path, std::strerror(errno)));

  auto work = std::make_unique<ExpandWork>();
  files = ExpandFiles{in.get(), out.get()};
  uint16_t result = expand_stream(read_file, write_file, work.get());
  uint8_t end = expand_stream_end(result, work.get());
  bool flushed = std::fflush(out.get()) == 0;
  ExpandFiles done = files;
  files = ExpandFiles{};

  if (done.read_failed) throw Error(fmt::format("{}: read error", in_path));
  if (done.write_failed || !flushed)
    throw Error(fmt::format("{}: write error: {}", out_path, std::strerror(errno)));
  // A sound stream, or the 4-byte stream of an empty file (which the
  // decoder refuses as too short, leaving the empty output it stands for).
  if (end == EXPAND_END_CODE || end == EXPAND_END_EMPTY) return;
  if (end == EXPAND_END_CODE_EARLY) {
    // Everything up to the end code is the whole output; what follows it
    // belongs to no stream.
    fmt::print(stderr, "mkinstaller: warning: {}: bytes follow the stream's end code; ignored\n",
               in_path);
    return;
  }
  throw Error(fmt::format("{}: {}", in_path, describe(result, end)));
}

}  // namespace

void add_expand_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("expand", "Decode one raw compressed stream file");
  cmd->allow_extras();  // refused by reject_extras, which names the word
  auto in_path = std::make_shared<std::string>();
  auto out_path = std::make_shared<std::string>();
  cmd->add_option("IN", *in_path, "The compressed stream")->required();
  cmd->add_option("OUT", *out_path, "Where to write the decoded bytes")->required();
  cmd->callback([cmd, in_path, out_path] {
    reject_extras(*cmd);
    run_expand(*in_path, *out_path);
  });
}

}  // namespace kit
