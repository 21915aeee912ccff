// The compression settings as people write them: on mkinstaller's command
// line (--level, --literals, --dictionary) and in a pack manifest (level,
// literals, dictionary). One table of words per setting, and the one parser
// of them, so that the command line and the manifest accept and list the
// same words.
//
//   level       fast | default | best       Level::fast, normal, best
//   literals    binary | ascii | auto       Literals::binary, ascii, automatic
//   dictionary  1024 | 2048 | 4096 (bytes)  dict_bits 4, 5, 6

#ifndef PACKER_COMPRESS_SETTINGS_H
#define PACKER_COMPRESS_SETTINGS_H

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "packer/compress.h"

namespace kit {

// The words, in the order in which messages and help list them. A word's
// place is its value: Level and Literals in their enum order, the
// dictionaries from DICT_BITS_MIN up (compress_settings.cpp checks both).
inline constexpr std::string_view LEVEL_WORDS[] = {"fast", "default", "best"};
inline constexpr std::string_view LITERALS_WORDS[] = {"binary", "ascii", "auto"};
inline constexpr std::string_view DICTIONARY_WORDS[] = {"1024", "2048", "4096"};

// The setting a word stands for; nothing for any other word.
std::optional<Level> parse_level(std::string_view word);
std::optional<Literals> parse_literals(std::string_view word);
std::optional<unsigned> parse_dictionary(std::string_view word);  // dict_bits

// The words joined for a message or a help text: `first` (when it is one of
// them, as a command puts its default first) in front, the others in order,
// separated by `separator` and the last by `last_separator`: "fast,
// default or best", "auto, binary or ascii", "auto|binary|ascii".
std::string join_words(std::span<const std::string_view> words, std::string_view first = {},
                       std::string_view separator = ", ", std::string_view last_separator = " or ");

// Settings that were given (on the command line, in the manifest's
// [compression] or an [[override]]); what was not given stays as it was.
struct CompressChoice {
  std::optional<Level> level;
  std::optional<Literals> literals;
  std::optional<unsigned> dict_bits;
};

// Sets in `options` what `choice` gives.
void apply_choice(CompressOptions& options, const CompressChoice& choice);

}  // namespace kit

#endif  // PACKER_COMPRESS_SETTINGS_H
