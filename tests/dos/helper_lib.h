// What the DOS test helpers (RUNNER, DUMP, PREP, PLATTEST) share: their
// command line, the screen dump, small text output. They are DOS programs
// built like the installer stub (crt0, platform_dos.cpp), freestanding.

#ifndef TESTS_DOS_HELPER_LIB_H
#define TESTS_DOS_HELPER_LIB_H

#include <stddef.h>
#include <stdint.h>

// The command tail (PSP:80h) split at blanks into at most 8 words, upper-
// cased by nothing: DOS hands it over as typed. Returns the word count.
uint16_t helper_args(const char* words[], uint16_t max_words);

// A hexadecimal word ("9E", "0b"); false for anything else.
bool helper_parse_hex(const char* text, uint16_t* value);

// Writes PREFIX + extension (".SCR") into out (size 96); false if too long.
bool helper_path(char* out, const char* prefix, const char* extension);

// Writes the dump file of dos_dump.h: the screen as it is now, the cursor,
// the video state, and the given run facts.
void helper_dump_screen(const char* path, uint8_t exit_code, uint8_t exit_type, uint8_t run_status,
                        uint8_t run_error, uint8_t log_full);

// Length of a NUL-ended string.
uint16_t helper_strlen(const char* text);

#endif  // TESTS_DOS_HELPER_LIB_H
