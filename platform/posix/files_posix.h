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

// The time zone the C library should read for local time, when it cannot:
// TZ naming a zone file that cannot be read (":Europe/Berln", a path), a TZ
// that names no zone file and states no rule of its own ("CET" alone), or
// an /etc/localtime that is there but cannot be read. The library then
// takes UTC without a word; the program entry says so. 0 when the zone is
// read as the system says (no TZ and no /etc/localtime is UTC by design).
const char* posix_time_zone_problem();

#endif  // PLATFORM_POSIX_FILES_POSIX_H
