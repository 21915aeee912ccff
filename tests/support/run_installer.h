// Runs the installer's main routine over the fake platform, as a program
// entry would: the fake platform's executable, the given mode.

#ifndef TESTS_SUPPORT_RUN_INSTALLER_H
#define TESTS_SUPPORT_RUN_INSTALLER_H

#include "installer/installer.h"

inline int16_t run_installer(InstallReport* report = nullptr, InstallMode mode = INSTALL_RUN,
                             InstallListFn listed = nullptr) {
  InstallOptions options{"INSTALL.EXE", mode, listed};
  InstallReport ignored;
  return installer_main(&options, report ? report : &ignored);
}

#endif  // TESTS_SUPPORT_RUN_INSTALLER_H
