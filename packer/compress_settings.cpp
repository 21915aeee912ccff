// The words of the compression settings (see compress_settings.h).

#include "packer/compress_settings.h"

#include <cstddef>

#include "format/stream.h"

namespace kit {
namespace {

// The parsers below cast a word's index straight to its enum value, so these checks pin the enum
// side; the order of the words themselves is not checked.
static_assert(int(Level::fast) == 0 && int(Level::normal) == 1 && int(Level::best) == 2,
              "LEVEL_WORDS lists the levels in their enum order");
static_assert(int(Literals::binary) == 0 && int(Literals::ascii) == 1 &&
                  int(Literals::automatic) == 2,
              "LITERALS_WORDS lists the literal settings in their enum order");
static_assert(std::size(DICTIONARY_WORDS) == DICT_BITS_MAX - DICT_BITS_MIN + 1,
              "DICTIONARY_WORDS has one word per dictionary size, from DICT_BITS_MIN up");

// The place of `word` in `words`, or nothing.
std::optional<size_t> place_of(std::span<const std::string_view> words, std::string_view word) {
  // The match is exact, so "Fast" or "02048" finds nothing.
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i] == word) return i;
  return std::nullopt;
}

}  // namespace

std::optional<Level> parse_level(std::string_view word) {
  if (auto i = place_of(LEVEL_WORDS, word)) return Level(*i);
  return std::nullopt;
}

std::optional<Literals> parse_literals(std::string_view word) {
  if (auto i = place_of(LITERALS_WORDS, word)) return Literals(*i);
  return std::nullopt;
}

std::optional<unsigned> parse_dictionary(std::string_view word) {
  // "2048" is at index 1, which gives 4 + 1 = 5 bits.
  if (auto i = place_of(DICTIONARY_WORDS, word)) return unsigned(DICT_BITS_MIN + *i);
  return std::nullopt;
}

std::string join_words(std::span<const std::string_view> words, std::string_view first,
                       std::string_view separator, std::string_view last_separator) {
  std::string out;
  size_t joined = 0;
  auto add = [&](std::string_view w) {
    // Every word is added once, so the last one comes when joined + 1 equals the table's size;
    // this needs distinct words. With "auto" in front of three, "binary" follows ", " and "ascii"
    // follows " or ".
    if (joined > 0) out += joined + 1 == words.size() ? last_separator : separator;
    out += w;
    ++joined;
  };
  // A `first` that is not in the table is left out, which keeps that count right.
  const bool has_first = place_of(words, first).has_value();
  if (has_first) add(first);
  for (std::string_view w : words)
    if (!has_first || w != first) add(w);
  return out;
}

void apply_choice(CompressOptions& options, const CompressChoice& choice) {
  // The test is for presence, not value, so Level::fast, which is 0, still overrides.
  if (choice.level) options.level = *choice.level;
  if (choice.literals) options.literals = *choice.literals;
  if (choice.dict_bits) options.dict_bits = *choice.dict_bits;
}

}  // namespace kit
