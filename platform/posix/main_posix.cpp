// The host installer's program entry.

#include "installer/installer.h"
#include "platform/posix/posix.h"

int main(int, char** argv) {
  posix_console_start();
  InstallOptions options = {argv[0], INSTALL_RUN, nullptr};
  InstallReport report;
  int16_t status = installer_main(&options, &report);
  posix_console_finish();
  return status & 0xFF;
}
