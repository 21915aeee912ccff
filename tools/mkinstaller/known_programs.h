// The kit's own installer programs as this build made them: one row per
// stub (linux-x86_64, linux-aarch64, dos, windows) and one for the
// dos+windows program that pack composes from two of them, each with the
// kit's version and the program's digest (packer/program_digest.h). A stub
// that the build did not make has no row.
//
// The source is generated when the stubs are built (known_programs_gen.cpp),
// so the table always matches the stubs next to mkinstaller and installed
// with it; list, verify and pack call any other program unknown.

#ifndef TOOLS_MKINSTALLER_KNOWN_PROGRAMS_H
#define TOOLS_MKINSTALLER_KNOWN_PROGRAMS_H

#include <span>

#include "packer/program_digest.h"

namespace kit {

std::span<const KnownProgram> known_programs();

}  // namespace kit

#endif  // TOOLS_MKINSTALLER_KNOWN_PROGRAMS_H
