// mkinstaller compress [--literals M] [--dictionary N] [--level L]
// [--threads N] [--quiet] IN OUT: compresses one file into one raw stream,
// the form `mkinstaller expand` reads back and the payload stores for every
// file.

#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "packer/compress.h"
#include "packer/compress_settings.h"
#include "packer/files.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"
#include "tools/mkinstaller/progress_line.h"
#include "tools/mkinstaller/threads_option.h"

namespace kit {
namespace {

struct CompressArgs {
  std::string in_path;
  std::string out_path;
  std::string literals = "binary";
  std::string dictionary = "4096";
  std::string level = "default";
  std::string threads;
  bool quiet = false;
};

CompressOptions options_of(const CLI::App& cmd, const CompressArgs& args) {
  CompressOptions o;
  o.literals = checked_choice(cmd, "--literals", args.literals, parse_literals, LITERALS_WORDS);
  o.dict_bits =
      checked_choice(cmd, "--dictionary", args.dictionary, parse_dictionary, DICTIONARY_WORDS);
  o.level = checked_choice(cmd, "--level", args.level, parse_level, LEVEL_WORDS);
  o.threads = threads_of(cmd, args.threads);
  return o;
}

// "fast|default|best [default]": the words, and the default in brackets.
std::string choices_text(std::span<const std::string_view> words, const std::string& default_word) {
  return fmt::format("{} [{}]", join_words(words, {}, "|", "|"), default_word);
}

// Streams the input through the compressor into the output, in bounded
// memory whatever the file's size. The output appears only when it is
// complete (a temporary file renamed over it), so a failed run leaves no
// stream that looks good, and OUT may be IN itself.
void run_compress(const CLI::App& cmd, const CompressArgs& args) {
  CompressOptions options = options_of(cmd, args);
  InputFile in(args.in_path);
  // Refused before any work when the size is known; an input that is no
  // regular file is refused as soon as it has delivered that much.
  if (in.regular() && in.size() >= MAX_INPUT_BYTES)
    throw Error(fmt::format("{}: too large: {} bytes, a stream holds less than 2 GiB", args.in_path,
                            in.size()));
  OutputFile out(args.out_path, OutputFile::Target::stream_allowed);
  options.expected_bytes = in.size();
  options.spool = spool_files_in(out.directory());
  {
    ProgressLine line(!args.quiet);
    options.progress = [&](uint64_t done, uint64_t total) {
      bool final_state = done == total;
      if (total == 0 || !line.due(final_state)) return;
      line.show(fmt::format("mkinstaller: compressing {}: {}", args.in_path,
                            line.bytes_text(done, total)),
                final_state);
    };
    try {
      compress(in, out, options);
    } catch (const std::length_error&) {
      throw Error(fmt::format("{}: too large: a stream holds less than 2 GiB", args.in_path));
    }
  }
  // Like any file the program makes: rw as the umask allows.
  out.commit(0666);
}

}  // namespace

void add_compress_command(CLI::App& app) {
  auto* cmd = app.add_subcommand("compress", "Compress one file into one raw stream");
  cmd->allow_extras();  // refused by reject_extras, which names the word
  auto args = std::make_shared<CompressArgs>();
  cmd->add_option("--literals", args->literals,
                  "Literal coding: binary (plain bytes), ascii (the code for text) or auto "
                  "(both, keeping the smaller)")
      ->option_text(choices_text(LITERALS_WORDS, args->literals));
  cmd->add_option("--dictionary", args->dictionary, "Dictionary size in bytes")
      ->option_text(choices_text(DICTIONARY_WORDS, args->dictionary));
  cmd->add_option("--level", args->level,
                  "fast (greedy), default (lazy matching) or best (the smallest stream)")
      ->option_text(choices_text(LEVEL_WORDS, args->level));
  add_threads_option(*cmd, args->threads);
  cmd->add_flag("-q,--quiet", args->quiet, "No progress display (errors are still printed)");
  cmd->add_option("IN", args->in_path, "The file to compress")->required();
  cmd->add_option("OUT", args->out_path, "Where to write the stream")->required();
  cmd->callback([cmd, args] {
    reject_extras(*cmd);
    run_compress(*cmd, *args);
  });
}

}  // namespace kit
