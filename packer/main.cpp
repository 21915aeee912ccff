// mkinstaller: builds self-extracting installers and looks inside them.

#include <cstdio>

#include <fmt/core.h>
#include <CLI/CLI.hpp>

#include "packer/commands.h"

// Registers the command groups, then hands control to parse(), after which only return 0 remains.
// A kit::Error thrown meanwhile becomes one stderr line and exit code 1; app.exit picks the code
// for CLI11's ParseError, help requests included.
int main(int argc, char** argv) {
  CLI::App app{"mkinstaller: build self-extracting installers and look inside them"};
  app.require_subcommand(1);
  app.set_help_all_flag("--help-all", "Show the help of every command");

  kit::add_expand_command(app);
  kit::add_compress_command(app);
  kit::add_pack_command(app);
  kit::add_inspect_commands(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const kit::Error& e) {
    fmt::print(stderr, "mkinstaller: {}\n", e.what());
    return 1;
  }
  return 0;
}
