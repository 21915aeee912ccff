// The one name checker (format/names.h) that the installers and mkinstaller
// share: every rule with the reason code and the offset it points at.

#include <gtest/gtest.h>

#include <cstring>

#include "format/names.h"

namespace {

struct Case {
  const char* text;
  uint8_t problem;
  uint16_t at;  // where the reason points (ignored for NAME_OK)
};

uint16_t length_of(const char* text) {
  return static_cast<uint16_t>(std::strlen(text));
}

TEST(Names, FileNames) {
  const Case cases[] = {
      {"A", NAME_OK, 0},
      {"README.TXT", NAME_OK, 0},
      {"12345678.123", NAME_OK, 0},
      {"A-B_C~1.$$$", NAME_OK, 0},
      {"!#$%&'()", NAME_OK, 0},
      {"-@^_`{}~", NAME_OK, 0},
      {"CONFIG.DAT", NAME_OK, 0},
      {"COM10", NAME_OK, 0},  // only COM1-COM9 are devices
      {"LPT0", NAME_OK, 0},
      {"~KITTMP1", NAME_OK, 0},  // a base that only starts like the temporary one
      {"", NAME_EMPTY, 0},
      {".", NAME_DOTS, 0},
      {"..", NAME_DOTS, 0},
      {"...", NAME_NO_BASE, 0},
      {".PROFILE", NAME_NO_BASE, 0},
      {"ABCDEFGHI", NAME_BASE_TOO_LONG, 0},
      {"TOOLONGNAME.TXT", NAME_BASE_TOO_LONG, 0},
      {"A.B.C", NAME_TWO_DOTS, 0},
      {"A..B", NAME_TWO_DOTS, 0},
      {"A.", NAME_ENDS_WITH_DOT, 0},
      {"A.TEXT", NAME_EXT_TOO_LONG, 0},
      {"readme.txt", NAME_LOWER_CASE, 0},
      {"README.txt", NAME_LOWER_CASE, 7},
      {"A/B", NAME_SEPARATOR, 1},
      {"A\\B", NAME_SEPARATOR, 1},
      {"C:X", NAME_DRIVE, 1},
      {" A", NAME_BAD_CHARACTER, 0},
      {"A ", NAME_BAD_CHARACTER, 1},
      {". .", NAME_BAD_CHARACTER, 1},
      {"A+B", NAME_BAD_CHARACTER, 1},
      {"A*", NAME_BAD_CHARACTER, 1},
      {"A\x01", NAME_BAD_CHARACTER, 1},
      {"\xE9T\xE9", NAME_BAD_CHARACTER, 0},
      {"CON", NAME_DEVICE, 0},
      {"CON.TXT", NAME_DEVICE, 0},
      {"NUL", NAME_DEVICE, 0},
      {"AUX.DAT", NAME_DEVICE, 0},
      {"PRN", NAME_DEVICE, 0},
      {"CLOCK$", NAME_DEVICE, 0},
      {"COM1", NAME_DEVICE, 0},
      {"LPT9.X", NAME_DEVICE, 0},
      {"~KITTMP.$$$", NAME_RESERVED, 0},
      {"~KITTMP.$15", NAME_RESERVED, 0},
      {"~KITTMP", NAME_RESERVED, 0},
      {"~KITCFG.$$$", NAME_RESERVED, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t at = 0xFFFF;
    EXPECT_EQ(dos_check_name(c.text, length_of(c.text), &at), c.problem);
    if (c.problem != NAME_OK) {
      EXPECT_EQ(at, c.at);
    }
  }
}

TEST(Names, DirectoryPaths) {
  const Case cases[] = {
      {".", NAME_OK, 0},
      {"DATA", NAME_OK, 0},
      {"DATA\\SUB", NAME_OK, 0},
      {"A.B", NAME_OK, 0},
      {"ABCDEFGH.XYZ", NAME_OK, 0},
      {"DATA\\TAB\\MORE", NAME_OK, 0},  // 13 characters: the longest path
      {"DATA\\TAB\\MORE1", PATH_TOO_LONG, 0},
      {"", NAME_EMPTY, 0},
      {"A/B", NAME_SEPARATOR, 1},
      {"C:", NAME_DRIVE, 1},
      {"\\A", PATH_ABSOLUTE, 0},
      {"A\\", PATH_ENDS_WITH_SEP, 2},
      {"A\\\\B", PATH_EMPTY_COMPONENT, 2},
      {"..", PATH_PARENT, 0},
      {"..\\A", PATH_PARENT, 0},
      {"A\\..", PATH_PARENT, 2},
      {"A\\..\\B", PATH_PARENT, 2},
      {".\\A", PATH_DOT_COMPONENT, 0},
      {"A\\.", PATH_DOT_COMPONENT, 2},
      {"...", NAME_NO_BASE, 0},
      {".. ", NAME_BAD_CHARACTER, 2},
      {"data", NAME_LOWER_CASE, 0},
      {"DATA\\sub", NAME_LOWER_CASE, 5},
      {"A\\NUL", NAME_DEVICE, 2},
      {"DATA\\~KITTMP", NAME_RESERVED, 5},
      {"ABCDEFGHI", NAME_BASE_TOO_LONG, 0},
      {"A\\\xE9", NAME_BAD_CHARACTER, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint16_t at = 0xFFFF;
    EXPECT_EQ(dos_check_dir_path(c.text, length_of(c.text), &at), c.problem);
    if (c.problem != NAME_OK) {
      EXPECT_EQ(at, c.at);
    }
  }
}

TEST(Names, CompareAsMsDosDoes) {
  EXPECT_TRUE(dos_names_equal("config.dat", CONFIG_NAME));
  EXPECT_TRUE(dos_names_equal("DATA\\A.TXT", "data\\a.txt"));
  EXPECT_FALSE(dos_names_equal("CONFIG.DA", CONFIG_NAME));
  EXPECT_FALSE(dos_names_equal("CONFIG.DATA", CONFIG_NAME));
}

}  // namespace
