// dos_screen: prints a screen dump (RUNNER's or DUMP's PREFIX.SCR) as text.
//
//   dos_screen FILE.SCR
//
// The 25 rows as UTF-8 between frame lines, then one line with the exit
// status, the cursor (1-based column and row, shape as int 10h 03h reports
// it) and the attributes in use.

#include <cstdio>
#include <map>

#include "tests/dos/dos_results.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: dos_screen FILE.SCR\n");
    return 2;
  }
  auto dump = kit::dos::read_dump(argv[1]);
  if (!dump) {
    std::fprintf(stderr, "dos_screen: %s: missing or not a complete screen dump\n", argv[1]);
    return 1;
  }
  std::string frame;
  for (int i = 0; i < 80; ++i) frame += "-";
  std::printf("+%s+\n", frame.c_str());
  std::map<int, int> attributes;
  for (int row = 1; row <= 25; ++row) {
    std::printf("|%s|\n", kit::dos::row_text(*dump, row).c_str());
    for (int column = 1; column <= 80; ++column) ++attributes[dump->attribute(column, row)];
  }
  std::printf("+%s+\n", frame.c_str());
  if (dump->info(DUMP_RUN_STATUS) == RUN_RAN || dump->info(DUMP_RUN_STATUS) == RUN_DUMP_ONLY)
    std::printf("exit status %d; ", dump->info(DUMP_EXIT_CODE));
  const bool hidden = (dump->info(DUMP_CURSOR_START) & 0x60) == 0x20;
  std::printf("cursor at column %d, row %d, shape %02Xh/%02Xh (%s); attributes:",
              dump->cursor_column(), dump->cursor_row(), dump->info(DUMP_CURSOR_START),
              dump->info(DUMP_CURSOR_END), hidden ? "hidden" : "visible");
  for (auto [attribute, cells] : attributes) std::printf(" %02Xh x %d", attribute, cells);
  std::printf("\n");
  return 0;
}
