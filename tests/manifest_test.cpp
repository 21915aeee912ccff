// The pack manifest and the glob patterns of --keep and the manifest.

#include <gtest/gtest.h>

#include <string>

#include "packer/error.h"
#include "packer/manifest.h"

namespace kit::test {
namespace {

// Calls glob_match and parse_manifest directly on strings held in the tests, so no manifest or
// product file is read from disk. The glob tests compare a yes or no for a pattern and a path. The
// manifest tests parse one full text and one empty text and look at the resulting fields, then
// feed in broken texts and look for a piece of the error message. The name m.toml is passed in
// only so that messages can be checked for it and for the line they point at.
TEST(Glob, MatchesPathsComponentWise) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  } cases[] = {
      {"CONFIG.DAT", "CONFIG.DAT", true},
      {"config.dat", "CONFIG.DAT", true},  // case does not matter, as on MS-DOS
      {"CONFIG.DAT", "config.dat", true},
      {"CONFIG.DAT", "DATA/CONFIG.DAT", false},
      {"*.TXT", "README.TXT", true},
      {"*.TXT", "DATA/A.TXT", false},  // '*' stays within one component
      {"*", "A/B", false},
      {"?.TXT", "A.TXT", true},
      {"?.TXT", "AB.TXT", false},
      {"?", "/", false},
      {"D*/*.TXT", "DATA/X.TXT", true},
      {"**/*.TXT", "DATA/SUB/A.TXT", true},
      {"**/*.TXT", "A.TXT", true},  // '**/' also matches no directory at all
      {"DATA/**", "DATA/A/B.TXT", true},
      {"DATA/**", "DATA", false},
      {"DATA/**", "DATAX/A", false},
      {"**", "ANY/THING", true},
      {"A/**/B", "A/B", true},
      {"A/**/B", "A/X/Y/B", true},
      {"A/**/B", "A/XB", false},
      {"A**B", "A/X/B", true},
      {"*.*", "NOEXT", false},
      {"", "", true},
  };
  for (const auto& c : cases) {
    // Quotes around both strings keep the row with the empty pattern and the empty path readable
    // in a failure.
    SCOPED_TRACE(testing::Message() << "'" << c.pattern << "' on '" << c.path << "'");
    EXPECT_EQ(glob_match(c.pattern, c.path), c.match);
  }
}

TEST(Glob, ManyStarsStayFast) {
  // The matcher memoises, so a pattern of many stars against a long path
  // that fails at the very end does not take exponential time.
  std::string pattern = "**/*a*a*a*a*a*a*a*a*a*a*a*a*b";
  // The path holds no 'b', so the last letter of the pattern can never match and every way to
  // share out the stars has to be ruled out. Only the result is asserted; a matcher without the
  // memo would show itself by not finishing.
  std::string path(200, 'a');
  EXPECT_FALSE(glob_match(pattern, path));
}

// Sections and overrides are compared by index, because their order in the text has to survive
// parsing.
TEST(Manifest, ReadsEveryField) {
  Manifest m = parse_manifest(R"(
title = "Example Product 1.0"
notice = "(c) Example"
exclude = ["**/*.BAK"]

[compression]
level = "best"
literals = "binary"
dictionary = 2048

[[section]]
mode = "keep"
files = ["CONFIG.DAT", "DATA/**"]

[[section]]
mode = "replace"
files = ["**"]

[[override]]
files = ["*.TXT"]
literals = "ascii"

[[override]]
files = ["BIG.DAT"]
level = "fast"
dictionary = 1024
)",
                              "m.toml");
  EXPECT_EQ(m.title, "Example Product 1.0");
  EXPECT_EQ(m.notice, "(c) Example");
  EXPECT_EQ(m.exclude, std::vector<std::string>{"**/*.BAK"});
  EXPECT_EQ(m.compression.level, Level::best);
  EXPECT_EQ(m.compression.literals, Literals::binary);
  // dict_bits is the exponent less 6: 2048 is 2 to the 11th and gives 5, and the 1024 of the
  // second override is 2 to the 10th and gives 4.
  EXPECT_EQ(m.compression.dict_bits, 5u);
  ASSERT_EQ(m.sections.size(), 2u);
  EXPECT_TRUE(m.sections[0].keep);
  EXPECT_EQ(m.sections[0].patterns, (std::vector<std::string>{"CONFIG.DAT", "DATA/**"}));
  EXPECT_FALSE(m.sections[1].keep);
  ASSERT_EQ(m.overrides.size(), 2u);
  EXPECT_EQ(m.overrides[0].choice.literals, Literals::ascii);
  // This override names only literals, so its level has to stay unset and not turn into some
  // default.
  EXPECT_FALSE(m.overrides[0].choice.level);
  EXPECT_EQ(m.overrides[1].choice.level, Level::fast);
  EXPECT_EQ(m.overrides[1].choice.dict_bits, 4u);
}

// Absent settings come back as unset values and empty lists, not as an error.
TEST(Manifest, AnEmptyManifestMeansTheDefaults) {
  Manifest m = parse_manifest("", "m.toml");
  EXPECT_FALSE(m.title);
  EXPECT_TRUE(m.sections.empty());
  EXPECT_TRUE(m.overrides.empty());
  EXPECT_FALSE(m.compression.level);
}

TEST(Manifest, RefusesWhatItDoesNotUnderstand) {
  struct Case {
    const char* name;
    const char* text;
    // A part of the expected message. Where it begins with m.toml and a number, the line is
    // checked too: the stray key on the fourth line of its text has to give m.toml:4.
    const char* message;
  } cases[] = {
      {"syntax", "title = ", "m.toml:1:"},
      {"unknown key", "titel = \"x\"", "m.toml:1: unknown key 'titel'"},
      {"title not a string", "title = 3", "'title' must be a string"},
      {"unknown key in section", "[[section]]\nmode = \"keep\"\nfiles = [\"*\"]\nfile = [\"A\"]",
       "m.toml:4: unknown key 'file' in [[section]]"},
      {"section without mode", "[[section]]\nfiles = [\"*\"]", "needs a mode"},
      {"section without files", "[[section]]\nmode = \"keep\"", "'files' is missing"},
      {"bad mode", "[[section]]\nmode = \"kept\"\nfiles = [\"*\"]", "mode 'kept': keep or replace"},
      {"section as a table", "[section]\nmode = \"keep\"", "written as [[section]]"},
      {"files not an array", "[[section]]\nmode = \"keep\"\nfiles = \"*\"", "array of patterns"},
      {"pattern with backslash", "exclude = [\"DATA\\\\X\"]", "'\\' in a pattern"},
      {"absolute pattern", "exclude = [\"/X\"]", "starts with '/'"},
      {"empty pattern", "exclude = [\"\"]", "empty"},
      {"bad level", "[compression]\nlevel = \"max\"", "level 'max'"},
      {"bad literals", "[compression]\nliterals = \"text\"", "literals 'text'"},
      {"bad dictionary", "[compression]\ndictionary = 3000", "1024, 2048 or 4096"},
      {"dictionary as string", "[compression]\ndictionary = \"4096\"", "1024, 2048 or 4096"},
      {"override without files", "[[override]]\nlevel = \"fast\"", "'files' is missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      parse_manifest(c.text, "m.toml");
      // Reached only if the parser took the text without throwing.
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kit::test
