// mkinstaller pack PRODUCT_DIR -o OUTPUT --stub host|dos|FILE [options]:
// the command line, the progress display and the summary around pack().

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "packer/commands.h"
#include "packer/counted.h"
#include "packer/pack.h"
#include "packer/stub.h"

namespace kit {
namespace {

// One status line on stderr, redrawn at most ten times a second, only when
// stderr is a terminal; cleared before any other output and at the end.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  // Also runs when pack() throws, so a failed run does not leave a stale status line on the
  // terminal.
  ~ProgressLine() { clear(); }

  void update(const PackProgress& p) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The limit holds only while a line is on screen: after clear() the next call draws at once,
    // and so does a call with every file done, so the final state is not lost to the 100 ms wait.
    if (shown_ && now - last_ < std::chrono::milliseconds(100) && p.files_done < p.files_total)
      return;
    last_ = now;
    // Rounds down, so 1999 of 2000 bytes show as 99%. A product with no bytes shows 100% instead
    // of dividing by zero.
    unsigned percent = p.bytes_total ? unsigned(100 * p.bytes_done / p.bytes_total) : 100;
    // The carriage return goes back to column 0 and the escape sequence erases what a longer
    // earlier line left behind. There is no newline, hence the explicit flush.
    fmt::print(stderr, "\rmkinstaller: packing {}/{} files, {}%\033[K", p.files_done, p.files_total,
               percent);
    std::fflush(stderr);
    shown_ = true;
  }

  // Writes nothing unless a line is on screen, so no escape codes reach a stderr that is not a
  // terminal.
  void clear() {
    if (!shown_) return;
    fmt::print(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  bool enabled_;
  bool shown_ = false;
  // Meaningful only while shown_ is true; update() tests that first.
  std::chrono::steady_clock::time_point last_{};
};

// The command line as typed. An empty manifest, level, literals or dictionary means that the
// option was not given.
struct PackArgs {
  std::string product_dir;
  std::string output;
  std::string stub;
  std::vector<std::string> keep;
  std::string manifest;
  std::string title, notice;
  bool title_set = false, notice_set = false;
  std::string level, literals, dictionary;
  bool quiet = false;
};

// The share with one decimal, 250 of 1000 as "25.0%"; "-" when the whole is 0, as for a product of
// empty files.
std::string percent(uint64_t part, uint64_t whole) {
  return whole ? fmt::format("{:.1f}%", 100.0 * double(part) / double(whole)) : "-";
}

// The two flags keep an explicitly empty title or notice apart from one not given: the empty one
// still overrides the manifest's.
void run_pack(const PackArgs& args, bool title_set, bool notice_set) {
  PackOptions o;
  o.product_dir = args.product_dir;
  o.output = args.output;
  o.stub = resolve_stub(args.stub, tool_directory());
  o.keep = args.keep;
  if (!args.manifest.empty()) o.manifest = args.manifest;
  if (title_set) o.title = args.title;
  if (notice_set) o.notice = args.notice;
  // Set only when given, because a value set here beats the manifest's [compression].
  if (!args.level.empty()) o.compression.level = parse_level(args.level);
  if (!args.literals.empty()) o.compression.literals = parse_literals(args.literals);
  // The size is 64 << dict_bits: 1024 gives 4, 2048 gives 5. Everything else becomes 6, which is
  // right only because the option's check admits just 4096 besides; a new size needs a change in
  // both places.
  if (!args.dictionary.empty())
    o.compression.dict_bits = args.dictionary == "1024" ? 4 : args.dictionary == "2048" ? 5 : 6;

  ProgressLine line(!args.quiet && ::isatty(STDERR_FILENO));
  PackHooks hooks;
  // Warnings are printed even with --quiet, which silences only the progress line and the summary.
  hooks.warning = [&](const std::string& w) {
    line.clear();
    fmt::print(stderr, "mkinstaller: warning: {}\n", w);
  };
  hooks.progress = [&](const PackProgress& p) { line.update(p); };
  PackSummary s = pack(o, hooks);
  // The summary goes to stdout, often the same terminal, so the status line has to go first.
  line.clear();
  if (args.quiet) return;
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
  // The options keep references to these fields and parsing happens after this function has
  // returned, so the callback's copy of the pointer keeps them alive.
  auto args = std::make_shared<PackArgs>();
  cmd->add_option("PRODUCT_DIR", args->product_dir,
                  "The product as it is to be installed: top-level files go to the installation "
                  "directory, subdirectories below it")
      ->required();
  cmd->add_option("-o,--output", args->output, "The installer file to write")->required();
  cmd->add_option("--stub", args->stub,
                  "The installer program: host (stub-host next to mkinstaller), dos "
                  "(stub-dos.exe next to mkinstaller) or a file")
      ->required();
  cmd->add_option("--keep", args->keep,
                  "Put the files matching this glob (path with '/', e.g. CONFIG.DAT or DATA/**) "
                  "into a keep section: written only by a fresh installation, never over a "
                  "non-empty file; repeatable")
      ->allow_extra_args(false);  // one pattern per --keep: "--keep X DIR" leaves DIR alone
  cmd->add_option("--manifest", args->manifest,
                  "A TOML manifest with sections, per-file compression, title and notice "
                  "(docs/manifest.md)");
  auto* title = cmd->add_option("--title", args->title,
                                "The product title on the installation screen (66 characters, "
                                "printable ASCII)");
  auto* notice = cmd->add_option("--notice", args->notice,
                                 "The notice line under it (71 characters, printable ASCII)");
  cmd->add_option("--level", args->level, "Compression effort: fast, default or best")
      ->check(CLI::IsMember({"fast", "default", "best"}));
  cmd->add_option("--literals", args->literals,
                  "Literal coding: auto (the smaller of both per file; the default), binary or "
                  "ascii")
      ->check(CLI::IsMember({"auto", "binary", "ascii"}));
  cmd->add_option("--dictionary", args->dictionary, "Dictionary size in bytes (default 4096)")
      ->check(CLI::IsMember({"1024", "2048", "4096"}));
  cmd->add_flag("-q,--quiet", args->quiet, "No progress display and no summary");
  // Runs once parsing has succeeded, so the values have passed their checks and the counts are
  // final.
  cmd->callback(
      [args, title, notice] { run_pack(*args, title->count() > 0, notice->count() > 0); });
}

}  // namespace kit
