// The program entry's words, shared by the Linux and the Windows entries
// (installer.h): the command line, the help and version texts, the --list
// lines, and the messages around the installer's main routine.
//
//   setup                   install into the current directory (the display,
//                           then one summary line on standard error)
//   setup --target DIR      the same in DIR, created with its parents first
//   setup --list            what a run would do, one line per entry; writes nothing
//   setup --check           decode every file; writes nothing; 0 when all are sound
//   setup --help | -h       usage on standard output (also /? with DOS manners)
//   setup --version         the product's lines and the kit's version
//
// The entries differ only where their systems do, and say so in
// EntryOutput: where the bytes go (a file descriptor; a console that takes
// UTF-16, or a file in UTF-8 with CR LF line ends), how a product line's
// glyphs are spelled (the terminal's charset; Unicode), the separator in
// paths and the help option. Nothing here knows a system: it builds lines
// of bytes and hands them over.
//
// Freestanding, in the core's dialect; the MS-DOS stub links none of it.

#include "installer/installer.h"

namespace {

// ---------------------------------------------------------------------------
// Output: a buffer per stream
// ---------------------------------------------------------------------------

const EntryOutput* output;

constexpr uint16_t BUFFER_BYTES = 2048;
struct Buffer {
  uint16_t length;
  char bytes[BUFFER_BYTES];
};
Buffer buffers[2];  // by EntryStream

void flush(uint8_t stream) {
  Buffer* b = &buffers[stream];
  if (b->length > 0) output->write(stream, b->bytes, b->length);
  b->length = 0;
}

// A UTF-8 character (up to 4 bytes) never straddles two writes: the buffer
// is written out before a character's first byte when 4 no longer fit.
void put_char(uint8_t stream, char c) {
  Buffer* b = &buffers[stream];
  if (b->length > BUFFER_BYTES - 4 && ((uint8_t)c & 0xC0) != 0x80) flush(stream);
  b->bytes[b->length++] = c;
}

void put(uint8_t stream, const char* text) {
  while (*text != '\0') put_char(stream, *text++);
}

bool dos_manners() {
  return (output->manners & ENTRY_DOS_MANNERS) != 0;
}

// Text from outside the program (a command-line word, a directory): control
// characters, and without ENTRY_UTF8_TEXT every byte outside printable
// ASCII, show as '?', so that nothing can send escape sequences to the
// user's terminal. In UTF-8, the C1 controls (U+0080 to U+009F, C2 80 to
// C2 9F) are control characters too.
void put_plain(uint8_t stream, const char* text) {
  const bool utf8 = (output->manners & ENTRY_UTF8_TEXT) != 0;
  for (; *text != '\0'; ++text) {
    const uint8_t c = (uint8_t)*text;
    if (utf8 && c == 0xC2 && (uint8_t)text[1] >= 0x80 && (uint8_t)text[1] <= 0x9F) {
      ++text;
      put_char(stream, '?');
    } else {
      put_char(stream, c < 0x20 || c == 0x7F || (!utf8 && c > 0x7F) ? '?' : (char)c);
    }
  }
}

// A payload path: backslashes become the separator of the entry's system.
void put_payload_path(uint8_t stream, const char* path) {
  for (; *path != '\0'; ++path) {
    const uint8_t c = (uint8_t)*path;
    put_char(stream, c == '\\'               ? (dos_manners() ? '\\' : '/')
                     : c < 0x20 || c >= 0x7F ? '?'
                                             : (char)c);
  }
}

// A product line (code page 437, at most `max` bytes), as the entry spells it.
void put_cp437(uint8_t stream, const char* text, uint16_t max) {
  for (uint16_t i = 0; i < max && text[i] != '\0'; ++i) {
    char bytes[4];
    const uint8_t n = output->glyph((uint8_t)text[i], bytes);
    for (uint8_t k = 0; k < n && k < sizeof bytes; ++k) put_char(stream, bytes[k]);
  }
}

// An unsigned number, right-aligned in `width` columns (0: as wide as it is),
// padded with `pad`; with `grouped`, thousands separated by commas.
void put_number(uint8_t stream, uint32_t value, uint8_t width = 0, char pad = ' ',
                bool grouped = false) {
  char digits[13];
  uint8_t count = 0;
  for (uint8_t n = 0;; ++n) {
    if (grouped && n > 0 && n % 3 == 0) digits[count++] = ',';
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
    if (value == 0) break;
  }
  for (uint8_t i = count; i < width; ++i) put_char(stream, pad);
  while (count > 0) put_char(stream, digits[--count]);
}

void put_spaces(uint8_t stream, uint8_t count) {
  while (count-- > 0) put_char(stream, ' ');
}

// "<program>: " on standard error.
uint8_t error_line() {
  put_plain(ENTRY_STDERR, output->program);
  put(ENTRY_STDERR, ": ");
  return ENTRY_STDERR;
}

// "<program>: <before><word><after>", without the line's end.
void put_line(const char* before, const char* word, const char* after) {
  const uint8_t err = error_line();
  put(err, before);
  if (word != 0) put_plain(err, word);
  put(err, after);
}

// ---------------------------------------------------------------------------
// The command line
// ---------------------------------------------------------------------------

// The length of the part of `word` that `text` begins with; -1 when it
// does not.
int8_t prefix(const char* word, const char* text) {
  int8_t n = 0;
  for (; text[n] != '\0'; ++n)
    if (word[n] != text[n]) return -1;
  return n;
}

// What the options without a value ask for; OPTION_DOS: only with DOS
// manners.
enum : uint8_t {
  OPTION_HELP = 1,
  OPTION_VERSION = 2,
  OPTION_LIST = 4,
  OPTION_CHECK = 8,
  OPTION_DOS = 16,
};
constexpr struct {
  char word[10];
  uint8_t asks;
} OPTIONS[] = {
    {"--help", OPTION_HELP},       {"-h", OPTION_HELP},     {"/?", OPTION_HELP | OPTION_DOS},
    {"--version", OPTION_VERSION}, {"--list", OPTION_LIST}, {"--check", OPTION_CHECK},
};

// The option of the word `arg` that takes no value, or 0.
uint8_t option(const char* arg) {
  for (const auto& o : OPTIONS) {
    const int8_t n = prefix(arg, o.word);
    if (n >= 0 && arg[n] == '\0' && (dos_manners() || !(o.asks & OPTION_DOS)))
      return o.asks & ~OPTION_DOS;
  }
  return 0;
}

// Fills *command and *asks (OPTION_*); returns 0, or INSTALL_USAGE after its
// message.
int16_t parse(int argc, char** argv, EntryCommand* command, uint8_t* asks) {
  *command = EntryCommand{0, INSTALL_RUN};
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (const uint8_t asked = option(arg)) {
      *asks |= asked;
    } else if (prefix(arg, "--target") > 0 && (arg[8] == '\0' || arg[8] == '=')) {
      // "--target DIR" or "--target=DIR". A separate word that looks like an
      // option ("--target --list") is a forgotten directory, not a name to
      // create; "--target=-odd" or "--target ./-odd" names such a directory.
      const bool joined = arg[8] == '=';
      const char* value = joined ? arg + 9 : (i + 1 < argc ? argv[++i] : 0);
      if (value == 0 || value[0] == '\0' || (!joined && value[0] == '-'))
        return entry_usage_error("option '--target' needs a directory", 0, "");
      if (command->target != 0) return entry_usage_error("option '--target' given twice", 0, "");
      command->target = value;
    } else if ((arg[0] == '-' || (dos_manners() && arg[0] == '/')) && arg[1] != '\0') {
      return entry_usage_error("unknown option '", arg, "'");
    } else {
      return entry_usage_error("unexpected argument '", arg,
                               "' (the installer takes options only)");
    }
  }
  if ((*asks & (OPTION_LIST | OPTION_CHECK)) == (OPTION_LIST | OPTION_CHECK))
    return entry_usage_error("options '--list' and '--check' exclude each other", 0, "");
  command->mode = *asks & OPTION_LIST    ? INSTALL_LIST
                  : *asks & OPTION_CHECK ? INSTALL_CHECK
                                         : INSTALL_RUN;
  return 0;
}

void print_help() {
  const uint8_t out = ENTRY_STDOUT;
  put(out, "Usage: ");
  put_plain(out, output->program);
  put(out, " [--target DIR] [--list | --check]\n");
  put(out, "Installs ");
  put_cp437(out, installer_title(), INSTALL_TITLE_MAX);
  put(out,
      "\ninto the current directory, or into DIR (made if missing).\n"
      "\n"
      "  --target DIR  install into DIR; with --list or --check it must exist\n"
      "  --list        list what a run would do; write nothing\n"
      "  --check       decode every file to check it; write nothing\n"
      "  ");
  put(out, dos_manners() ? "/?" : "-h");
  put(out,
      ", --help    show this help\n"
      "  --version     show the product and the installer's version\n"
      "\n"
      "With CONFIG.DAT there, a run updates: the product's files are replaced,\n"
      "the user's kept. A failed or stopped run changes nothing.\n"
      "\n"
      "Exit status: 0 done; 1 not installed (or stopped while moving files into\n"
      "place: the next run completes it); 2 bad command line; 3 damaged\n"
      "installer; 5 DIR cannot be made or entered; 6 not enough free space;\n"
      "7 another run is installing here.\n");
  if (dos_manners())
    put(out, "Ctrl-C or Ctrl-Break stops a run with status 4; it changes nothing.\n");
}

void print_version() {
  const uint8_t out = ENTRY_STDOUT;
  put_cp437(out, installer_title(), INSTALL_TITLE_MAX);
  put_char(out, '\n');
  put_cp437(out, installer_notice(), INSTALL_NOTICE_MAX);
  put(out, "\ninstaller kit ");
  put(out, output->kit_version);
  put_char(out, '\n');
}

// ---------------------------------------------------------------------------
// --list
// ---------------------------------------------------------------------------

// "1995-06-30 12:00:00" from MS-DOS packed words: the fields, and before
// each but the first its separator.
void put_date_time(uint8_t out, uint16_t date, uint16_t time) {
  const uint16_t fields[6] = {(uint16_t)(1980u + (date >> 9)), (uint16_t)((date >> 5) & 0x0F),
                              (uint16_t)(date & 0x1F),         (uint16_t)(time >> 11),
                              (uint16_t)((time >> 5) & 0x3F),  (uint16_t)((time & 0x1F) * 2u)};
  for (uint8_t i = 0; i < 6; ++i) {
    if (i > 0) put_char(out, "--- ::"[i]);
    put_number(out, fields[i], 2, '0');
  }
}

// ---------------------------------------------------------------------------
// The report
// ---------------------------------------------------------------------------

const char* damage_text(uint8_t damage) {
  switch (damage) {
    case DAMAGE_LENGTH:
      return "it is cut short or has something appended";
    case DAMAGE_CRC:
      return "its contents differ from what was packed";
    case DAMAGE_TOO_LARGE:
      return "it is 2 GiB or larger";
    case DAMAGE_VERSION:
      return "it was made by a newer version of the kit";
    case DAMAGE_STREAM:
      return "a file in it does not decode";
    default:
      return "its payload cannot be read";
  }
}

// One line per failure the report kept, then how many more there were:
//   setup: DATA/README.TXT: not written: disk full       (a run)
//   setup: DATA is a file, not a directory               (a run)
//   setup: DATA/README.TXT: damaged in the installer     (--check)
void print_failures(const InstallReport* report, InstallMode mode) {
  for (uint8_t i = 0; i < report->failures_kept && i < INSTALL_FAILURES_KEPT; ++i) {
    const InstallFailure* failure = &report->failures[i];
    const uint8_t err = error_line();
    put_payload_path(err, failure->path);  // NUL-terminated, without a leading ".\"
    // Between the path and the reason.
    const char* joint = ": not written: ";
    switch (mode == INSTALL_CHECK ? 0 : failure->problem) {
      case 0:
        joint = ": ";
        break;
      case PROBLEM_DIR_IS_FILE:  // DATA is a file, not a directory
      case PROBLEM_OTHER_VOLUME:
      case PROBLEM_DEVICE:  // DATA\EMMXXXX0.TXT is a device
        joint = " is ";
        break;
      case PROBLEM_MAKE_DIR:
        joint = ": not created: ";
        break;
      case PROBLEM_REPLACE:
        joint = ": not moved into place: ";
        break;
      case PROBLEM_SYNC:
        joint = ": not put on the disk: ";
        break;
      case PROBLEM_WORK_DIR:
        joint = ": cannot be used: ";
        break;
    }
    put(err, joint);
    put(err, install_problem_text(failure->problem, failure->error));
    put_char(err, '\n');
  }
  if (report->files_failed > report->failures_kept) {
    const uint8_t err = error_line();
    put(err, "... and ");
    put_number(err, (uint32_t)(report->files_failed - report->failures_kept));
    put(err, mode == INSTALL_CHECK ? " more damaged\n" : " more not written\n");
  }
}

// --check's result on standard output: "11 files decode soundly", or
// "10 files decode soundly, 1 damaged".
void print_checked(const InstallReport* report) {
  const uint8_t out = ENTRY_STDOUT;
  put_number(out, report->files_written);
  put(out, report->files_written == 1 ? " file decodes soundly" : " files decode soundly");
  if (report->files_failed > 0) {
    put(out, ", ");
    put_number(out, report->files_failed);
    put(out, " damaged");
  }
  put_char(out, '\n');
}

// What a run says after its display: that it completed an earlier run
// first, if it did; the failure; then the summary, or what happened instead:
//   fresh installation in /opt/prod: 11 files written, 0 kept, 0 passed over
//   fresh installation in /opt/prod: needs 4,210 KB, 1,024 KB free: nothing was written
void print_run(int16_t status, const InstallReport* report, const char* directory) {
  if (report->recovered)
    put(error_line(), "an installation that an earlier run left unfinished was completed\n");
  print_failures(report, INSTALL_RUN);
  const uint8_t err = error_line();
  // A run that found the directory busy looked no further.
  put(err, status == INSTALL_BUSY   ? "installation in "
           : report->update_install ? "update installation in "
                                    : "fresh installation in ");
  put_plain(err, directory);
  put(err, ": ");
  const char* text = "stopped; nothing was changed\n";
  switch (status) {
    case INSTALL_OK:
      put_number(err, report->files_written);
      put(err, report->files_written == 1 ? " file written, " : " files written, ");
      put_number(err, report->files_kept);
      put(err, " kept, ");
      put_number(err, report->files_passed_over);
      text = " passed over\n";
      break;
    case INSTALL_FAILURES:
      if (report->switch_pending)
        text = "stopped while moving files into place; the next run completes it\n";
      break;
    case INSTALL_INTERRUPTED:
      text = "interrupted; nothing was changed\n";
      break;
    case INSTALL_NO_SPACE:
      put(err, "needs ");
      put_number(err, report->space_needed_kb, 0, ' ', true);
      put(err, " KB, ");
      put_number(err, report->space_free_kb, 0, ' ', true);
      text = " KB free: nothing was written\n";
      break;
    case INSTALL_BUSY:
      text = "another installation is running in this directory; nothing was written\n";
      break;
  }
  put(err, text);
}

}  // namespace

// ---------------------------------------------------------------------------
// installer.h
// ---------------------------------------------------------------------------

void entry_start(const EntryOutput* entry_output) {
  output = entry_output;
  buffers[0].length = buffers[1].length = 0;
}

void entry_flush() {
  flush(ENTRY_STDOUT);
  flush(ENTRY_STDERR);
}

bool entry_command_line(int argc, char** argv, EntryCommand* command, int16_t* status) {
  uint8_t asks = 0;
  *status = parse(argc, argv, command, &asks);
  if (*status == 0 && (asks & OPTION_HELP))
    print_help();
  else if (*status == 0 && (asks & OPTION_VERSION))
    print_version();
  else
    return *status == 0;
  entry_flush();
  return false;
}

void entry_warning(const char* before, const char* word, const char* after) {
  put_line(before, word, after);
  put_char(ENTRY_STDERR, '\n');
}

int16_t entry_usage_error(const char* before, const char* word, const char* after) {
  const uint8_t err = ENTRY_STDERR;
  put_line(before, word, after);
  put(err, "; try '");
  put_plain(err, output->program);
  put(err, dos_manners() ? " /?'\n" : " --help'\n");
  flush(err);
  return INSTALL_USAGE;
}

int16_t entry_target_failed(bool creating, const char* dir, uint8_t error) {
  const uint8_t err = error_line();
  put(err, creating ? "cannot create " : "cannot enter ");
  put_plain(err, dir);
  put(err, ": ");
  put(err, install_problem_text(0, error));
  put_char(err, '\n');
  flush(err);
  return INSTALL_NO_TARGET;
}

// One line per entry:
//   -- keep section --
//   create                                  DATA/
//   write       4800  1995-06-30 12:00:00  DATA/SAMPLES/LETTER.TXT
// Actions: write (or create, for a directory), keep (an existing non-empty
// file stays), skip (passed over by an update), refuse (a name that would
// leave the directory).
void entry_list_line(const InstallListing* entry) {
  const uint8_t out = ENTRY_STDOUT;
  if (entry->what == LISTED_KEEP_SECTION || entry->what == LISTED_REPLACE_SECTION) {
    put(out,
        entry->what == LISTED_KEEP_SECTION ? "-- keep section --\n" : "-- replace section --\n");
    return;
  }
  const bool dir = entry->what == LISTED_DIRECTORY;
  // By ListedAction, each word in its 7-column field; a directory written
  // is created.
  static const char ACTIONS[4][8] = {"write  ", "keep   ", "skip   ", "refuse "};
  put(out, dir && entry->action == LISTED_WRITE ? "create " : ACTIONS[entry->action & 3]);
  if (dir) {
    put_spaces(out, 10 + 2 + 19 + 2);
  } else {
    put_number(out, entry->size, 10);
    put_spaces(out, 2);
    put_date_time(out, entry->date, entry->time);
    put_spaces(out, 2);
  }
  const char* path = entry->path;
  // A file in the installation directory itself: "README.TXT", not "./README.TXT".
  if (!dir && path[0] == '.' && path[1] == '\\') path += 2;
  put_payload_path(out, path);
  if (dir && !(path[0] == '.' && path[1] == '\0')) put_payload_path(out, "\\");
  put_char(out, '\n');
}

void entry_print_outcome(int16_t status, const InstallReport* report, InstallMode mode,
                         const char* directory) {
  switch (status) {
    case INSTALL_NO_MEMORY:
      put(error_line(), "not enough memory\n");
      break;
    case INSTALL_NO_EXECUTABLE:
      put(error_line(), "cannot open its own program file\n");
      break;
    case INSTALL_DAMAGED:
      put(error_line(), "the installer is damaged or incomplete (");
      put(ENTRY_STDERR, damage_text(report->damage));
      put(ENTRY_STDERR, mode == INSTALL_CHECK ? ")\n" : "); nothing was written\n");
      if (mode == INSTALL_CHECK && report->damage == DAMAGE_STREAM) {
        print_failures(report, mode);
        print_checked(report);
      }
      break;
    default:
      if (mode == INSTALL_RUN) {
        print_run(status, report, directory);
      } else if (mode == INSTALL_CHECK) {
        print_failures(report, mode);
        print_checked(report);
      }
      break;
  }
  entry_flush();
}
