// The name checker without the MS-DOS drivers' device names, for a test
// build of the MS-DOS installer (STUBNDEV.EXE): a driver's name then passes
// the checker, as a name that no list knows would, and only the
// installer's run-time question to DOS keeps it from being written to.
#define KIT_NAMES_NO_DRIVER_DEVICES
#include "format/names.cpp"  // NOLINT(bugprone-suspicious-include)
