// mkinstaller: builds self-extracting installers and looks inside them.
//
// main() builds the command line, runs the one command it names and turns
// what went wrong into messages and exit statuses (packer/cli.h):
//
//   0  done
//   1  a failure: one line "mkinstaller: FILE: PROBLEM" per problem
//   2  a usage error: one line naming the offending word, then a hint

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "kit_version.h"
#include "tools/mkinstaller/cli.h"
#include "tools/mkinstaller/commands.h"

namespace {

int usage_failure(const kit::UsageError& e) {
  std::string prefix = kit::message_prefix(e.command());
  std::fflush(stdout);
  fmt::print(stderr, "{}: {}\nTry '{} --help' for more information.\n", prefix, e.what(), prefix);
  return kit::STATUS_USAGE;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"mkinstaller: build self-extracting installers and look inside them"};
  app.name("mkinstaller");
  app.require_subcommand(0, 1);  // a second command name is a stray word
  app.allow_extras();            // refused by kit::reject_extras with our message
  app.set_help_all_flag("--help-all", "Show the help of every command");
  app.set_version_flag("--version", "mkinstaller " KIT_VERSION, "Show the version and exit");

  kit::add_expand_command(app);
  kit::add_compress_command(app);
  kit::add_pack_command(app);
  kit::add_inspect_commands(app);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  try {
    app.parse(argc, argv);
    // A command has run (and refused stray words itself); otherwise there
    // was none, or only words that are none.
    if (app.get_subcommands().empty()) {
      kit::reject_extras(app);
      throw kit::UsageError("", "no command given (pack, list, verify, extract, compress, expand)");
    }
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return usage_failure(kit::usage_error(app, e, args));
  } catch (const kit::UsageError& e) {
    return usage_failure(e);
  } catch (const kit::Error& e) {
    std::fflush(stdout);
    for (const std::string& line : e.lines()) fmt::print(stderr, "mkinstaller: {}\n", line);
    return kit::STATUS_FAILURE;
  } catch (const std::exception& e) {
    // Not one of ours (out of memory, a library's own refusal): still one line.
    std::fflush(stdout);
    fmt::print(stderr, "mkinstaller: {}\n", e.what());
    return kit::STATUS_FAILURE;
  }
  return kit::STATUS_OK;
}
