// The subcommands of mkinstaller. main() only builds the command line; each
// command lives in its own file, registers its options here and does its
// work in its callback. Commands report failure by throwing kit::Error with
// a one-line message that names the file and the problem; main() prints it
// and exits with status 1.

#ifndef TOOLS_MKINSTALLER_COMMANDS_H
#define TOOLS_MKINSTALLER_COMMANDS_H

#include <CLI/CLI.hpp>

#include "packer/error.h"

namespace kit {

void add_expand_command(CLI::App& app);
void add_compress_command(CLI::App& app);
void add_pack_command(CLI::App& app);
void add_inspect_commands(CLI::App& app);  // list, extract, verify

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_COMMANDS_H
