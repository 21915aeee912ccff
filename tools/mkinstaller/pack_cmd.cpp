// mkinstaller pack PRODUCT_DIR -o OUTPUT
// [--stub host|linux-x86_64|linux-aarch64|dos|windows|dos+windows|FILE]
// [options]: the command line, the progress display and the summary around
// pack().

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "packer/byte_source.h"
#include "packer/pack.h"
#include "packer/program_digest.h"
#include "packer/stub.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"
#include "tools/mkinstaller/counted.h"
#include "tools/mkinstaller/known_programs.h"
#include "tools/mkinstaller/progress_line.h"
#include "tools/mkinstaller/threads_option.h"

namespace kit {
namespace {

// Turns the pack command line into PackOptions, runs pack() and reports the result.
// add_pack_command binds the options to one shared PackArgs; its callback refuses stray words and
// passes the filled struct to run_pack. That checks the option words, finds the stubs and calls
// pack() with hooks that send warnings and progress to stderr around a single ProgressLine. Once
// the installer is written, an unknown program is noted on stderr and the summary goes to stdout,
// both unless --quiet was given.
struct PackArgs {
  std::string product_dir;
  std::string output;
  std::string stub = "host";
  std::vector<std::string> keep;
  std::string manifest;
  std::string title, notice;
  // Kept as typed and checked in run_pack. Empty means not given, and then the default in
  // PackOptions stays untouched.
  std::string level, literals, dictionary;
  std::string threads;
  bool quiet = false;
  bool strict = false;
  bool plain = false;
};

// The directory that holds the running mkinstaller (and the stubs built
// with it).
std::filesystem::path tool_directory() {
  // On Linux this link names the running executable itself, so the result does not depend on PATH,
  // the working directory or how the command was typed.
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw Error(fmt::format("cannot find the directory of mkinstaller: {}", ec.message()));
  return exe.parent_path();
}

// A product of empty files has no whole to divide by and gives "-"; 1500 of 6000 bytes give
// "25.0%".
std::string percent(uint64_t part, uint64_t whole) {
  return whole ? fmt::format("{:.1f}%", 100.0 * double(part) / double(whole)) : "-";
}

// A stub that is not one of this kit's (a vendor's own, or one of another
// version of the kit) makes an installer that list and verify call an
// unknown program: said once here, where the vendor chose it. Only a note:
// the installer is written, and a failure to read it back here (it was just
// written and checked) leaves the note out rather than fail the pack.
void note_unknown_program(const std::string& output, uint64_t program_bytes,
                          const std::string& stub) {
  // The program is the front of the installer, so its first program_bytes bytes are what the
  // digest is taken from.
  std::vector<uint8_t> program(program_bytes);
  try {
    FileSource(output).read(0, program);
  } catch (const Error&) {
    return;
  }
  const std::optional<ProgramDigest> digest = program_digest(program);
  // A program for which no digest can be made counts as unknown too and gets the note.
  if (digest && find_known_program(known_programs(), *digest)) return;
  fmt::print(stderr,
             "mkinstaller: note: {}: its program (--stub {}) is not one of this kit's stubs; "
             "list and verify call it an unknown program (verify --allow-unknown-program "
             "accepts it)\n",
             output, stub);
}

// All option words are checked and the stubs resolved before pack() is called, so a mistake in
// them is reported before any packing begins.
void run_pack(const CLI::App& cmd, const PackArgs& args, bool title_set, bool notice_set) {
  PackOptions o;
  o.product_dir = args.product_dir;
  o.output = args.output;
  o.keep = args.keep;
  o.strict = args.strict;
  o.plain = args.plain;
  if (!args.manifest.empty()) o.manifest = args.manifest;
  // Goes by whether the option was given, not by its text: --title "" passes on an empty title,
  // while no --title leaves o.title unset.
  if (title_set) o.title = args.title;
  if (notice_set) o.notice = args.notice;
  if (!args.level.empty())
    o.compression.level = checked_choice(cmd, "--level", args.level, parse_level, LEVEL_WORDS);
  if (!args.literals.empty())
    o.compression.literals =
        checked_choice(cmd, "--literals", args.literals, parse_literals, LITERALS_WORDS,
                       "auto");  // its default first, as --help lists them
  if (!args.dictionary.empty())
    o.compression.dict_bits =
        checked_choice(cmd, "--dictionary", args.dictionary, parse_dictionary, DICTIONARY_WORDS);
  o.threads = threads_of(cmd, args.threads);
  const auto stubs = resolve_stubs(args.stub, tool_directory());
  // The order matters: the first stub is the main program, and a second one, when resolve_stubs
  // returns it, is the Windows half of dos+windows. The list must not be empty.
  o.stub = stubs.front();
  if (stubs.size() > 1) o.windows_stub = stubs[1];

  // Declared outside the hooks, which hold a reference to it. If pack() throws, its destructor
  // erases the line before main() prints the error, so the message starts on a clean line.
  ProgressLine line(!args.quiet);
  PackHooks hooks;
  hooks.warning = [&](const std::string& w) {
    // Otherwise the warning would be written onto the end of the progress text. The next progress
    // call draws the line again at once, since a cleared line is due.
    line.clear();
    fmt::print(stderr, "mkinstaller: warning: {}\n", w);
  };
  hooks.progress = [&](const PackProgress& p) {
    bool final_state = p.files_done == p.files_total;
    // Asked before the text is built, so that the frequent calls between two redraws cost little.
    if (!line.due(final_state)) return;
    line.show(fmt::format("mkinstaller: packing {}/{} files, {}", p.files_done, p.files_total,
                          line.bytes_text(p.bytes_done, p.bytes_total)),
              final_state);
  };
  PackSummary s = pack(o, hooks);
  // Needed before the note and the summary, which would otherwise share the terminal line with the
  // last progress text.
  line.clear();
  // Leaves out the note on an unknown program as well as the summary.
  if (args.quiet) return;
  note_unknown_program(args.output, s.stub_bytes, args.stub);
  // What follows the program is counted as payload: an installer of 100000 bytes with a program of
  // 30000 has a payload of 70000.
  fmt::print(
      "{}: {}, {} bytes -> {} bytes ({}); {}, {}; installer {} bytes (program {}, payload {})\n",
      args.output, counted(s.files, "file", "files"), s.bytes_in, s.bytes_out,
      percent(s.bytes_out, s.bytes_in), counted(s.sections, "section", "sections"),
      counted(s.directory_records, "directory entry", "directory entries"), s.installer_bytes,
      s.stub_bytes, s.installer_bytes - s.stub_bytes);
}

}  // namespace

void add_pack_command(CLI::App& app) {
  auto* cmd = app.add_subcommand(
      "pack", "Build an installer: a stub followed by the product's files, compressed");
  cmd->allow_extras();  // refused by reject_extras, which names the word
  // The options below write into this struct when the command line is parsed, after this function
  // has returned; the callback's copy of the pointer keeps it alive.
  auto args = std::make_shared<PackArgs>();
  cmd->add_option("PRODUCT_DIR", args->product_dir,
                  "The product as it is to be installed: top-level files go to the installation "
                  "directory, subdirectories below it")
      ->required();
  cmd->add_option("-o,--output", args->output, "The installer file to write")->required();
  cmd->add_option("--stub", args->stub,
                  "The installer program: host (the default: the one for this machine), "
                  "linux-x86_64, linux-aarch64, dos, windows or dos+windows (one file that "
                  "installs on both), found next to mkinstaller or in ../lib/mkinstaller; or a "
                  "stub file")
      ->option_text("host|linux-x86_64|linux-aarch64|dos|windows|dos+windows|FILE");
  cmd->add_option("--keep", args->keep,
                  "Put the files matching this glob (path with '/', e.g. CONFIG.DAT or DATA/**) "
                  "into a keep section: written only by a fresh installation, never over a "
                  "non-empty file; repeatable")
      ->allow_extra_args(false);  // one pattern per --keep: "--keep X DIR" leaves DIR alone
  cmd->add_option("--manifest", args->manifest,
                  "A TOML manifest with sections, per-file compression, title and notice "
                  "(docs/manifest.md)");
  // The pointers to this option and the next are kept because the callback asks them whether they
  // were given.
  auto* title = cmd->add_option("--title", args->title,
                                "The product title on the installation screen (66 characters, "
                                "printable ASCII)");
  auto* notice = cmd->add_option("--notice", args->notice,
                                 "The notice line under it (71 characters, printable ASCII)");
  cmd->add_option("--level", args->level, "Compression effort: fast, default or best")
      ->option_text(join_words(LEVEL_WORDS, {}, "|", "|"));
  cmd->add_option("--literals", args->literals,
                  "Literal coding: auto (the smaller of both per file; the default), binary or "
                  "ascii")
      ->option_text(join_words(LITERALS_WORDS, "auto", "|", "|"));
  cmd->add_option("--dictionary", args->dictionary, "Dictionary size in bytes (default 4096)")
      ->option_text(join_words(DICTIONARY_WORDS, {}, "|", "|"));
  cmd->add_flag("--strict", args->strict,
                "Refuse to pack when there is anything to warn about (nothing is written)");
  cmd->add_flag("--plain", args->plain,
                "No integrity records (lengths, CRC-32s, file modes): the payload as installers "
                "before them read it");
  add_threads_option(*cmd, args->threads);
  cmd->add_flag("-q,--quiet", args->quiet,
                "No progress display and no summary (warnings and errors are still printed)");
  // The counts are read in here, not at registration, when nothing has been parsed yet and both
  // would be 0.
  cmd->callback([cmd, args, title, notice] {
    reject_extras(*cmd);
    run_pack(*cmd, *args, title->count() > 0, notice->count() > 0);
  });
}

}  // namespace kit
