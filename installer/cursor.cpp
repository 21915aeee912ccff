// Hiding and restoring the text cursor through its shape.
//
// A shape is a start-line and an end-line value as the BIOS video service
// reports them. The cursor counts as hidden when the start value has bit 4
// or bit 5 set (start & 0x30); hiding gives it the start value 0x30. Hiding
// saves the visible shape; showing puts the saved shape back, or 6/7 (the
// colour adapter's usual underline) when the cursor was already hidden at
// start, so that it is visible after the installer either way. (The state
// starts as zeros, so that a program image carries no initialised data for
// it.)

#include "installer/internal.h"

namespace installer {

namespace {
constexpr uint16_t CURSOR_HIDDEN_BITS = 0x30;
constexpr uint16_t CURSOR_HIDE_START = 0x30;
constexpr uint16_t CURSOR_HIDE_END = 0x00;
bool saved;  // saved_cursor_start and _end hold a shape
}  // namespace

uint16_t saved_cursor_start;
uint16_t saved_cursor_end;

void hide_cursor() {
  uint16_t start, end;
  read_cursor_shape(&start, &end);
  if (start & CURSOR_HIDDEN_BITS) return;  // hidden already: keep the saved shape
  saved_cursor_start = start;
  saved_cursor_end = end;
  saved = true;
  write_cursor_shape(CURSOR_HIDE_START, CURSOR_HIDE_END);
}

void show_cursor() {
  uint16_t start, end;
  read_cursor_shape(&start, &end);
  if ((start & CURSOR_HIDDEN_BITS) == 0) return;  // visible: nothing to do
  if (saved)
    write_cursor_shape(saved_cursor_start, saved_cursor_end);
  else
    write_cursor_shape(6, 7);
}

}  // namespace installer

void installer_interrupted() {
  plat_console_goto(1, 24);
  installer::show_cursor();
}
