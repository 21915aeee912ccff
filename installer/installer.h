// The installer as a program entry calls it: one function, its options, the
// report it fills and the exit statuses. platform/*/ calls this and nothing
// else of the core; the core's own parts share installer/internal.h.
//
// With INSTALL_RUN and a payload of the plain kinds (files, directories,
// keep and replace markers) a run does what the format's installer always
// did: the full-screen display, the keep and replace rules, the stored
// times. What it adds is honesty: a run is all or nothing. Every file is
// decoded into a staging directory and checked (where the payload carries
// integrity records, its size and CRC-32), and only when every one is
// complete and on the disk are they moved over their final names, following
// a journal that the next run completes should this run be cut off while it
// moves them (format/journal.h). A run that fails or is interrupted before
// that leaves the installation exactly as it was. The report says what
// happened; the exit status is 0 only when the new installation is complete
// and on the disk.
//
// This header compiles freestanding (only <stdint.h> and <stddef.h>).

#ifndef INSTALLER_INSTALLER_H
#define INSTALLER_INSTALLER_H

#include <stddef.h>
#include <stdint.h>

// Exit statuses, on every platform; the platform keeps the low 8 bits.
enum : int16_t {
  INSTALL_OK = 0,              // every file written complete, kept or passed over as the rules
                               // say, and on the disk
  INSTALL_FAILURES = 1,        // not installed: a file could not be written (the report says
                               // which and why) and nothing was changed; or the run was cut
                               // off while moving files into place (switch_pending), which
                               // the next run completes
  INSTALL_USAGE = 2,           // the command line was refused (set by the program entry)
  INSTALL_DAMAGED = 3,         // the installer is damaged, cut short, extended or too large:
                               // nothing written (--check: a stream does not decode soundly)
  INSTALL_INTERRUPTED = 4,     // the user stopped the run (plat_interrupted) before it began
                               // to move files into place: nothing was changed (on Linux the
                               // entry then ends the process by the signal, so that the
                               // shell sees its usual 128 + signal number)
  INSTALL_NO_TARGET = 5,       // the installation directory cannot be created or entered
                               // (set by the program entry)
  INSTALL_NO_SPACE = 6,        // the volume has too little free space for the run (the report
                               // says how much it needs): nothing written
  INSTALL_BUSY = 7,            // another run is installing into the same directory: nothing
                               // written
  INSTALL_OLD_CPU = 8,         // MS-DOS: the processor is older than an 80386 (set by the
                               // start-up code before any 386 instruction)
  INSTALL_NO_MEMORY = -2,      // 254: no memory for the decoder's work area; nothing probed,
                               // drawn or created
  INSTALL_NO_EXECUTABLE = -1,  // 255: the own executable cannot be opened; nothing drawn
                               // or created
};

enum InstallMode : uint8_t {
  INSTALL_RUN = 0,    // install, with the full-screen display
  INSTALL_LIST = 1,   // walk as a run here would and hand each entry to `listed`;
                      // no display, nothing written
  INSTALL_CHECK = 2,  // decode and check every file of every section; no display,
                      // nothing written
};

// One entry of INSTALL_LIST, in payload order.
enum ListedWhat : uint8_t {
  LISTED_KEEP_SECTION = 0,     // a keep section starts
  LISTED_REPLACE_SECTION = 1,  // a replace section starts
  LISTED_DIRECTORY = 2,
  LISTED_FILE = 3,
};
enum ListedAction : uint8_t {
  LISTED_WRITE = 0,          // a run writes it (directories: creates it, unless it exists)
  LISTED_KEEP_EXISTING = 1,  // keep section, fresh installation: an existing non-empty file stays
  LISTED_PASS_OVER = 2,      // keep section, update installation: passed over
  LISTED_UNSAFE = 3,         // a name the installer refuses (it would leave the directory)
};
struct InstallListing {
  ListedWhat what;
  ListedAction action;
  const char* path;  // directories: as stored; files: directory, backslash, name
  uint32_t size;     // files: the bytes the stream decodes to
  uint16_t date;     // files: MS-DOS packed date and time
  uint16_t time;
  uint16_t mode;  // files: Unix permission bits, INSTALL_MODE_UNKNOWN without a file record
};
inline constexpr uint16_t INSTALL_MODE_UNKNOWN = 0xFFFF;
typedef void (*InstallListFn)(const InstallListing* entry);

struct InstallOptions {
  const char* argv0;  // the first element of the argument vector (plat_open_executable)
  InstallMode mode;
  InstallListFn listed;  // INSTALL_LIST: called for every entry; may be 0 otherwise
};

// Why a file was not written (InstallFailure::problem).
enum InstallProblem : uint8_t {
  PROBLEM_CREATE = 1,        // its staged file could not be created (error says why)
  PROBLEM_WRITE = 2,         // writing failed (error says why: disk full, ...)
  PROBLEM_DAMAGED = 3,       // its stream is damaged: it does not decode, or its size or
                             // CRC-32 differs from its file record
  PROBLEM_DIR_IS_FILE = 4,   // a directory's name is taken by a file (path: the directory)
  PROBLEM_NOT_FILE = 5,      // a directory of that name is in the way
  PROBLEM_BAD_NAME = 6,      // a name or directory the installer refuses (it would leave
                             // the installation directory, or it is no MS-DOS name)
  PROBLEM_SELF = 7,          // it would overwrite the running installer itself
  PROBLEM_REPLACE = 8,       // the complete file could not be moved over its final name
  PROBLEM_OTHER_VOLUME = 9,  // a directory on another volume than the installation
                             // directory's (path: the directory)
  PROBLEM_MAKE_DIR = 10,     // a directory, or the staging directory, could not be created or
                             // is in the way (path: it; error says why)
  PROBLEM_SYNC = 11,         // the staged files, or the files moved into place, could not be
                             // put on the disk (error says why)
  PROBLEM_WORK_DIR = 12,     // the staging directory (path) is taken by something the
                             // installer did not make (error: what, if it can say)
  PROBLEM_DEVICE = 13,       // the name (a file's, or a directory's) is a device's (MS-DOS)
};

// Why an installer counts as damaged (INSTALL_DAMAGED).
enum InstallDamage : uint8_t {
  DAMAGE_NONE = 0,
  DAMAGE_LENGTH = 1,     // the file is shorter or longer than its payload record says:
                         // cut short in a download, or something appended
  DAMAGE_CRC = 2,        // a byte of the payload differs from what was packed
  DAMAGE_TOO_LARGE = 3,  // 2 GiB or more: positions are signed 32-bit numbers
  DAMAGE_VERSION = 4,    // integrity records of a format version this installer does not know
  DAMAGE_STREAM = 5,     // INSTALL_CHECK: a file's stream does not decode soundly
};

inline constexpr uint8_t INSTALL_PATH_MAX = 27;  // 13 + backslash + 13
inline constexpr uint8_t INSTALL_FAILURES_KEPT = 5;

struct InstallFailure {
  char path[INSTALL_PATH_MAX + 1];  // directory, backslash, name, as the payload has them
  uint8_t problem;                  // InstallProblem
  uint8_t error;                    // PlatError of the failing call, where there was one
};

struct InstallReport {
  bool drawn;           // the display was drawn (INSTALL_RUN got past its checks)
  bool update_install;  // CONFIG.DAT was there at start
  bool integrity;       // the payload carries integrity records
  bool recovered;       // a run that was cut off while switching its files into place
                        // was completed first
  bool switch_pending;  // INSTALL_FAILURES: the switch began and could not finish; the
                        // next run completes it (otherwise nothing was changed)
  uint8_t damage;       // InstallDamage, with INSTALL_DAMAGED
  // INSTALL_NO_SPACE: what the run needs and what the volume has, in KiB.
  uint32_t space_needed_kb;
  uint32_t space_free_kb;
  // Files of the payload, each counted once:
  uint32_t files_written;      // moved into place complete (INSTALL_CHECK: decoded soundly)
  uint32_t files_kept;         // keep section, fresh installation: existing data kept
  uint32_t files_passed_over;  // keep section, update installation
  uint32_t files_failed;       // not written (INSTALL_RUN: the one failure that stopped the
                               // run; INSTALL_CHECK: damaged)
  uint8_t failures_kept;       // the first files_failed, at most INSTALL_FAILURES_KEPT
  InstallFailure failures[INSTALL_FAILURES_KEPT];
};

// Runs the installer in the given mode. Returns one of the statuses above;
// *report is filled in every case (all zero when nothing was done).
int16_t installer_main(const InstallOptions* options, InstallReport* report);

// The run alone (INSTALL_RUN, one file at a time), for a program entry that
// offers no other mode: the list and check modes are then not linked into it.
int16_t installer_run(const char* argv0, InstallReport* report);

// A few words for a problem and the platform error behind it ("disk full",
// "damaged", "read-only file"), for the program entry's messages.
const char* install_problem_text(uint8_t problem, uint8_t error);

// The product's title and notice lines as mkinstaller set them in this
// program (code page 437), for the entry's usage and version texts; each
// NUL-terminated within at most INSTALL_TITLE_MAX or INSTALL_NOTICE_MAX
// characters.
inline constexpr uint8_t INSTALL_TITLE_MAX = 66;
inline constexpr uint8_t INSTALL_NOTICE_MAX = 71;
const char* installer_title();
const char* installer_notice();

// For an entry whose run is ended at once by the user (a second Ctrl-C or
// Ctrl-Break while the first is being acted on) from an interrupt handler
// that then ends the program: puts the cursor where a finished run leaves
// it, at column 1 of row 24 under the display, and makes it visible again
// with the shape it had before the run. The screen is otherwise left as it
// is; what the run staged is taken back, or its switch completed, by the
// next run.
void installer_interrupted();

// ---------------------------------------------------------------------------
// The program entry's words (installer/entry_text.cpp)
// ---------------------------------------------------------------------------
//
// The command line, the help and version texts, the --list lines and the
// messages after a run, as the Linux and the Windows entries share them: a
// user reads the same words on both, and a change to one is a change to
// both. The entry supplies what differs: where the bytes go, how a product
// line's code page 437 glyphs are spelled, the program's name and a few
// manners. The MS-DOS entry has its own, shorter texts and links none of
// this.
//
// Everything is written as bytes (ASCII, and UTF-8 where the entry says it
// can show it) into a buffer per stream, handed to `write` when it fills
// and at the end of each call that prints: a UTF-8 character is never cut
// between two writes.

enum EntryStream : uint8_t {
  ENTRY_STDOUT = 0,
  ENTRY_STDERR = 1,
};

// EntryOutput::manners
enum : uint8_t {
  // Paths with backslashes, "/?" for help, options that may also begin with
  // '/', and Ctrl-C ending a run with INSTALL_INTERRUPTED (the help says so);
  // without it, the Unix manners: slashes, "-h", and a stopped run ended by
  // its signal.
  ENTRY_DOS_MANNERS = 1,
  // Text from outside the program (a word of the command line, the
  // directory's name) is valid UTF-8 that the streams can show: only control
  // characters show as '?'. Without it every byte outside printable ASCII
  // does, so that nothing can send escape sequences to a terminal.
  ENTRY_UTF8_TEXT = 2,
};

struct EntryOutput {
  // Hands `count` bytes to a stream. A failure drops them: messages are the
  // program's report, not its work.
  void (*write)(uint8_t stream, const char* bytes, uint16_t count);
  // Puts the bytes that show one code page 437 glyph of a product line into
  // `out` (at most 4) and returns their count.
  uint8_t (*glyph)(uint8_t cp437, char* out);
  const char* program;      // the name every message begins with ("setup")
  const char* kit_version;  // for --version (kit_version.h, which the core does not see)
  uint8_t manners;          // ENTRY_DOS_MANNERS, ENTRY_UTF8_TEXT
};

struct EntryCommand {
  const char* target;  // --target DIR, or 0
  InstallMode mode;
};

// Sets where the words go; before any other call below.
void entry_start(const EntryOutput* output);

// Reads the command line (argv[1] on) into *command. True when the
// installer is to run; false when the entry is done, with the exit status
// in *status: 0 after --help or --version, INSTALL_USAGE after one line
// saying what was refused.
bool entry_command_line(int argc, char** argv, EntryCommand* command, int16_t* status);

// "<program>: <before><word><after>; try '<program> --help'" on standard
// error; returns INSTALL_USAGE. `word` (from outside) may be 0.
int16_t entry_usage_error(const char* before, const char* word, const char* after);

// "<program>: <before><word><after>" on standard error, written out with
// what follows. `word` (from outside) may be 0.
void entry_warning(const char* before, const char* word, const char* after);

// "<program>: cannot create DIR: <reason>" (or "cannot enter"); returns
// INSTALL_NO_TARGET. `error` is the PlatError behind it.
int16_t entry_target_failed(bool creating, const char* dir, uint8_t error);

// The InstallListFn of --list: one line per entry on standard output.
void entry_list_line(const InstallListing* entry);

// What the entry says after installer_main returned `status` in `mode`:
// failures, the summary or what happened instead (`directory`: the
// installation directory as the user knows it), on standard error; --check's
// count on standard output. Everything is written out at the end.
void entry_print_outcome(int16_t status, const InstallReport* report, InstallMode mode,
                         const char* directory);

// Writes out what both streams hold.
void entry_flush();

#endif  // INSTALLER_INSTALLER_H
