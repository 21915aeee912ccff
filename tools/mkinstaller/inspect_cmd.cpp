// mkinstaller list, extract and verify: the command lines around inspect.h.

#include <cstdio>
#include <memory>
#include <string>

#include <fmt/core.h>

#include "packer/inspect.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"
#include "tools/mkinstaller/counted.h"
#include "tools/mkinstaller/known_programs.h"
#include "tools/mkinstaller/listing.h"

namespace kit {
namespace {

// Registers the list, extract and verify subcommands and runs them. Each callback refuses stray
// words first, then calls a run function, which opens the installer as a FileSource, hands it to
// the inspection library and prints what comes back. Results go to stdout and warnings go to
// stderr through warn(). Damage and failed checks leave as a thrown Error, which main() prints one
// problem to a line before it exits with status 1.
void warn(const std::string& w) {
  fmt::print(stderr, "mkinstaller: warning: {}\n", w);
}

// The listing is printed before damage is judged, so a damaged installer is still shown in full
// and the command fails only afterwards.
void run_list(const std::string& path, bool json) {
  FileSource source(path);
  Inspection in = inspect_installer(source, known_programs());
  fmt::print("{}", json ? format_listing_json(in, path) : format_listing(in, path));
  // stdout may be buffered while stderr is not: without the flush, the warnings below could appear
  // ahead of the listing.
  std::fflush(stdout);
  // The JSON form already carries these in its "problems" array.
  if (!json)
    for (const auto& p : in.payload.problems)
      warn(fmt::format("{}: entry at offset {}: {}", path, p.offset, p.message));
  // Both findings are gathered before throwing, so a file with two damaged streams and a wrong
  // CRC-32 reports two lines in one run.
  std::vector<std::string> damage;
  if (in.damaged)
    damage.push_back(
        fmt::format("{}: {} damaged stream{}", path, in.damaged, in.damaged > 1 ? "s" : ""));
  if (!in.payload_crc_ok())
    damage.push_back(
        fmt::format("{}: the payload's CRC-32 differs from its payload info record's", path));
  if (!damage.empty()) throw Error(damage);
}

// A program that is not one of the kit's fails the check: the file runs
// it. A vendor who ships a stub of their own accepts it knowingly.
void run_verify(const std::string& path, bool quiet, bool allow_unknown_program) {
  FileSource source(path);
  VerifyReport r = verify_installer(source, known_programs());
  // Warnings come out before the throw below, so they are seen even when the check fails, and with
  // --quiet too.
  for (const auto& w : r.warnings) warn(w);
  if (!r.unknown_program.empty()) {
    // Allowed, an unknown program is still named as a warning; otherwise it joins the other errors
    // and is reported together with them.
    if (allow_unknown_program)
      warn(r.unknown_program);
    else
      r.errors.push_back(r.unknown_program + " (--allow-unknown-program accepts it)");
  }
  if (!r.errors.empty()) throw Error(r.errors);
  if (!quiet)
    fmt::print("{}: OK: {}, {} bytes in {} bytes of streams, {}; program: {}\n", path,
               counted(r.inspection.files, "file", "files"), r.inspection.bytes_expanded,
               r.inspection.bytes_packed, counted(r.inspection.sections, "section", "sections"),
               r.inspection.stub.describe());
}

void run_extract(const std::string& path, const std::string& dir, bool quiet) {
  FileSource source(path);
  // warn is handed over as the warning callback, so --quiet silences the summary but not the
  // warnings.
  ExtractSummary s = extract_installer(source, dir, warn);
  if (!quiet)
    fmt::print("{}: {}, {} bytes extracted into {}{}\n", path, counted(s.files, "file", "files"),
               s.bytes, dir,
               s.kept ? fmt::format("; {} of keep sections kept",
                                    counted(s.kept, "existing file", "existing files"))
                      : "");
}

}  // namespace

void add_inspect_commands(CLI::App& app) {
  {
    auto* cmd = app.add_subcommand(
        "list", "Show an installer's sections, directories and files (size, packed size, time)");
    cmd->allow_extras();  // refused by reject_extras, which names the word
    // CLI11 writes parsed values through references to these variables, after this function has
    // returned. The callback's copies of the shared pointers keep them alive until then; plain
    // locals would dangle.
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("INSTALLER", *path, "The installer file")->required();
    cmd->add_flag("--json", *json, "Print JSON instead of a table");
    cmd->callback([cmd, path, json] {
      reject_extras(*cmd);
      run_list(*path, *json);
    });
  }
  {
    auto* cmd = app.add_subcommand(
        "extract",
        "Decode every file of an installer into a directory, as a fresh installation "
        "would lay it out, without running it");
    cmd->allow_extras();
    auto path = std::make_shared<std::string>();
    auto dir = std::make_shared<std::string>();
    auto quiet = std::make_shared<bool>(false);
    cmd->add_option("INSTALLER", *path, "The installer file")->required();
    cmd->add_option("-C,--directory", *dir, "The directory to extract into (created if needed)")
        ->required();
    cmd->add_flag("-q,--quiet", *quiet, "No summary");
    cmd->callback([cmd, path, dir, quiet] {
      // This must come before run_extract, so that a mistyped command line writes nothing.
      reject_extras(*cmd);
      run_extract(*path, *dir, *quiet);
    });
  }
  {
    auto* cmd = app.add_subcommand(
        "verify",
        "Check an installer's structure, decode every stream without writing, and check that "
        "its program is one of this kit's stubs");
    cmd->allow_extras();
    auto path = std::make_shared<std::string>();
    auto quiet = std::make_shared<bool>(false);
    auto allow_unknown = std::make_shared<bool>(false);
    cmd->add_option("INSTALLER", *path, "The installer file")->required();
    cmd->add_flag("-q,--quiet", *quiet, "No summary");
    cmd->add_flag("--allow-unknown-program", *allow_unknown,
                  "Pass an installer whose program is not one of this kit's stubs (a stub of "
                  "your own); it is still named");
    cmd->callback([cmd, path, quiet, allow_unknown] {
      reject_extras(*cmd);
      run_verify(*path, *quiet, *allow_unknown);
    });
  }
}

}  // namespace kit
