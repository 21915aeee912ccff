// The one name checker (format/names.h) that the installers and mkinstaller
// share: every rule with the reason code and the offset it points at.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/names.h"
#include "packer/error.h"
#include "packer/pack.h"
#include "tests/support/product_tree.h"

namespace {

// Runs the name checkers over tables of names, then the same device rule through a whole pack, and
// last the comparison of names. Each table row gives the text, the reason code and the offset the
// reason points at, and one loop per table compares them with what dos_check_name or
// dos_check_dir_path returns. The device list is shared by the direct test and by the pack test,
// so a device added there is tried both ways.
struct Case {
  const char* text;
  uint8_t problem;
  uint16_t at;  // where the reason points (ignored for NAME_OK)
};

// The checkers take a length beside the pointer. The cast to 16 bits loses nothing for the short
// literals used here.
uint16_t length_of(const char* text) {
  return static_cast<uint16_t>(std::strlen(text));
}

// The offset is that of the first character at fault where one character is to blame, as in
// README.txt, whose first lower-case letter stands at 7, and 0 where the whole name is. A bad
// character wins over the rules about dots: ". ." is reported for its space at 1.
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
    // Starts at a value that no row expects, so a checker that refuses a name without setting the
    // offset fails the comparison.
    uint16_t at = 0xFFFF;
    EXPECT_EQ(dos_check_name(c.text, length_of(c.text), &at), c.problem);
    if (c.problem != NAME_OK) {
      EXPECT_EQ(at, c.at);
    }
  }
}

// Offsets count from the start of the path and not of the component: NUL in A\NUL is at 2. A path
// that ends with a separator points just past it, so "A\" gives 2. The length limit counts
// separators: 4 + 1 + 3 + 1 + 4 is the 13 that passes, and one letter more is refused at 0.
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

// The devices MS-DOS itself and the drivers people load with it create. A
// device's name hides a file of that name, with any extension, in every
// directory.
const char* const DRIVER_DEVICES[] = {
    "CONFIG$",  "EMMXXXX0", "EMMQXXX0", "XMSXXXX0", "SETVERXX", "IFS$HLP$",
    "SMARTAAR", "DBLSSYS$", "MSCD000",  "MSCD001",  "MSCD0001",
};

TEST(Names, DriverDevicesAreRefusedWithAndWithoutExtensionInEveryComponent) {
  for (const char* device : DRIVER_DEVICES) {
    SCOPED_TRACE(device);
    const std::string base = device;
    uint16_t at = 0xFFFF;
    for (const std::string& name : {base, base + ".TXT", base + ".EXE", base + ".SYS"})
      EXPECT_EQ(dos_check_name(name.data(), uint16_t(name.size()), &at), NAME_DEVICE) << name;
    // With the longest device names of 8 characters the path has 12, under the limit of 13, so the
    // length rule cannot answer in place of the device rule.
    const std::string under = "SUB\\" + base;
    EXPECT_EQ(dos_check_dir_path(under.data(), uint16_t(under.size()), &at), NAME_DEVICE);
    // The component starts behind the four characters of "SUB\".
    EXPECT_EQ(at, 4);
  }
  // Names that only look like them.
  for (const char* name : {"CONFIG", "CONFIG.SYS", "EMMXXXX", "EMMXXXX1", "XMSXXXX", "SETVER",
                           "SETVER.EXE", "MSCD", "MSCD.EXE", "MSCDEX.EXE", "MSCD00X", "MSCDA01"}) {
    uint16_t at = 0;
    EXPECT_EQ(dos_check_name(name, length_of(name), &at), NAME_OK) << name;
  }
}

// pack refuses a product that holds any of them, as a file (with or without
// an extension) or as a directory, and says why.
TEST(Names, PackRefusesEveryDriverDeviceWithItsReason) {
  // A fresh directory for every device and placement, so that one product holds exactly one
  // refused name.
  for (const char* device : DRIVER_DEVICES) {
    const std::string base = device;
    for (const std::string& rel : {base, "SUB/" + base + ".TXT", base + "/INNER.TXT"}) {
      SCOPED_TRACE(rel);
      kit::test::TempDir tmp;
      const auto product = tmp / "product";
      // A good file and an existing stub leave the device name as the only reason for pack to
      // refuse.
      kit::test::write_file(product / "GOOD.TXT", "good");
      kit::test::write_file(product / rel, "data");
      kit::PackOptions o;
      o.product_dir = product;
      o.output = tmp / "SETUP.EXE";
      o.stub = tmp / "stub";
      kit::test::write_file(o.stub, "#!stub\n");
      try {
        kit::pack(o, kit::PackHooks());
        ADD_FAILURE() << "packed";
      } catch (const kit::Error& e) {
        // The message names the base alone, also when the file has an extension or the device is a
        // directory.
        EXPECT_NE(std::string(e.what()).find("'" + base + "' is the name of an MS-DOS device"),
                  std::string::npos)
            << e.what();
      }
      EXPECT_FALSE(std::filesystem::exists(o.output));
    }
  }
}

// Case is ignored, but the lengths have to agree: a name one character shorter and one that is one
// character longer than CONFIG_NAME are both different.
TEST(Names, CompareAsMsDosDoes) {
  EXPECT_TRUE(dos_names_equal("config.dat", CONFIG_NAME));
  EXPECT_TRUE(dos_names_equal("DATA\\A.TXT", "data\\a.txt"));
  EXPECT_FALSE(dos_names_equal("CONFIG.DA", CONFIG_NAME));
  EXPECT_FALSE(dos_names_equal("CONFIG.DATA", CONFIG_NAME));
}

}  // namespace
