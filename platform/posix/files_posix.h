// Internals of platform/posix/files_posix.cpp that its tests check directly.
//
// The installer itself sees only platform.h; this header exists so that the
// translation of operating-system error numbers into the installer's few
// error words can be checked case by case, including numbers (EDQUOT,
// ENFILE, ETXTBSY) that a test cannot provoke without special privileges.

#ifndef PLATFORM_POSIX_FILES_POSIX_H
#define PLATFORM_POSIX_FILES_POSIX_H

#include "platform/platform.h"

// What plat_last_error() reports after a call that failed with errno `err`.
PlatError posix_file_error(int err);

// Forgets the directory walked to last, which the platform keeps open for
// the next name in it: for a caller that changes the current directory, or
// that moves directories about between calls (as tests do). The installer
// does neither while it runs.
void posix_files_forget();

#endif  // PLATFORM_POSIX_FILES_POSIX_H
