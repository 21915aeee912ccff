// The rules shared by the payload writer and reader: the messages built on
// the name checker's reasons (format/names.h), MS-DOS packed dates and
// times, record encoding.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "packer/payload_rules.h"
#include "tests/support/product_tree.h"

namespace kit::test {
namespace {

// Table-driven checks of the rules for what may go into a payload record: which names and
// directory paths are accepted, how a local time becomes a packed date and time, and which bytes a
// record holds. The name, path and stamp checkers return an optional message, empty when the input
// is accepted, so a row in their tables pairs an input with nullptr or with text the message must
// contain. The stamp tests also use the packing helpers to build impossible dates and times. The
// tests share no state and can run in any order.
struct NameCase {
  const char* name;
  const char* problem;  // nullptr: accepted; otherwise a part of the message
};

TEST(DosNames, AcceptsEightDotThreeAndRefusesTheRest) {
  // Limits are tested at their edge: 12345678.123 fills the eight and three characters exactly,
  // while TOOLONGNAME has 11 and TEXT has 4. A device name is refused with an extension too, as
  // CON.TXT shows.
  const NameCase cases[] = {
      {"A", nullptr},
      {"README.TXT", nullptr},
      {"12345678.123", nullptr},
      {"A-B_C~1.$$$", nullptr},
      {"!#$%&'()", nullptr},
      {"X.Y", nullptr},
      {"CONFIG.DAT", nullptr},
      {"COM10", nullptr},  // not a device: only COM1-COM9
      {"", "empty"},
      {"TOOLONGNAME.TXT", "base name has 11 characters"},
      {"A.TEXT", "extension has 4 characters"},
      {"A.B.C", "more than one dot"},
      {".PROFILE", "no base name"},
      {"A.", "ends with a dot"},
      {".", "not a file name"},
      {"..", "not a file name"},
      {"readme.txt", "lower-case letter 'r'"},
      {"A B", "' ' is not allowed"},
      {"A+B", "'+' is not allowed"},
      {"A\x01", "byte 0x01"},
      {"A\xE9", "byte 0xE9"},
      {"A/B", "separator"},
      {"A\\B", "separator"},
      {"C:X", "drive letter"},
      {"CON", "MS-DOS device"},
      {"CON.TXT", "MS-DOS device"},
      {"NUL", "MS-DOS device"},
      {"AUX.DAT", "MS-DOS device"},
      {"PRN", "MS-DOS device"},
      {"CLOCK$", "MS-DOS device"},
      {"COM1", "MS-DOS device"},
      {"LPT9.X", "MS-DOS device"},
      // The installer's temporary names (pack and the reader say more).
      {"~KITTMP.$$$", "installer decodes files under this name"},
      {"~KITTMP.$07", "installer decodes files under this name"},
      {"~KITCFG.$$$", "installer decodes files under this name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = dos_name_problem(c.name);
    if (!c.problem) {
      // The streamed message is evaluated only when the check fails, which is when the optional
      // holds a value, so the dereference never meets an empty one.
      EXPECT_FALSE(problem) << *problem;
    } else {
      // ASSERT leaves the test at once, so the next line cannot dereference an empty optional; the
      // remaining rows are then not run.
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(DosNames, DirectoryPaths) {
  // The total length counts as well as each component: ABCDEFGH\ABCD is 8 + 1 + 4 = 13 characters,
  // and one more letter is refused although both components are valid. A lone dot is accepted
  // here, unlike in a file name, but not as a component.
  const NameCase cases[] = {
      {".", nullptr},
      {"DATA", nullptr},
      {"DATA\\SUB", nullptr},
      {"A\\B\\C", nullptr},
      {"ABCDEFGH\\ABCD", nullptr},  // 13 characters: the most a record holds
      {"ABCDEFGH\\ABCDE", "14 characters"},
      {"", "empty"},
      {"\\DATA", "absolute"},
      {"DATA\\", "ends with"},
      {"DATA\\\\SUB", "two '\\' in a row"},
      {"..", "leads out"},
      {"..\\X", "leads out"},
      {"DATA\\..\\X", "leads out"},
      {"DATA\\.", "'.' as a component"},
      {"C:\\X", "drive letter"},
      {"C:X", "drive letter"},
      {"DATA/SUB", "'/'"},
      {"data", "lower-case"},
      {"DATA\\CON", "MS-DOS device"},
      {"TOOLONGDIR", "base name has 10"},
      {"DATA\\~KITTMP", "component '~KITTMP': the installer decodes files"},
      // Of several faults the first from the left, as the installers' checker
      // meets them.
      {"LONGNAMEX\\A/B", "component 'LONGNAMEX': the base name has 9"},
      {"\\A/B", "absolute"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = dos_dir_path_problem(c.name);
    if (!c.problem) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(DosNames, UpperCaseOnlyTouchesAsciiLetters) {
  EXPECT_EQ(dos_upper("readme.txt"), "README.TXT");
  EXPECT_EQ(dos_upper("a-b_c~1.$$$"), "A-B_C~1.$$$");
  // Bytes above 0x7F pass through unchanged, so upper-casing does not make such a name acceptable:
  // the name checker still refuses 0xE9.
  EXPECT_EQ(dos_upper("\xe9t\xe9"), "\xe9T\xe9");
}

TEST(DosStamps, PacksTheFieldsAsTheFormatSays) {
  // 20 May 1993 02:32:00 is date 0x1AB4, time 0x1400.
  bool clamped = true;
  // The flag starts as the opposite of the expected result, which proves that the call writes it
  // even when nothing is clamped.
  DosStamp s = dos_stamp_from_time(local_time(1993, 5, 20, 2, 32, 0), &clamped);
  EXPECT_FALSE(clamped);
  // The year counts from 1980: 13 << 9 is 0x1A00, month 5 << 5 is 0xA0 and day 20 is 0x14,
  // together 0x1AB4. For the time, 2 << 11 is 0x1000 and 32 << 5 is 0x400.
  EXPECT_EQ(s.date, 0x1AB4);
  EXPECT_EQ(s.time, 0x1400);
  EXPECT_EQ(format_dos_date(s.date), "1993-05-20");
  EXPECT_EQ(format_dos_time(s.time), "02:32:00");
}

TEST(DosStamps, RoundTripsInTwoSecondSteps) {
  struct Case {
    int y, mo, d, h, mi, s;
    // Seconds are stored halved and rounded down, so 59 becomes 29 and reads back as 58, and 1
    // reads back as 0.
    int stored_s;
  } cases[] = {
      {1980, 1, 1, 0, 0, 0, 0},     {1999, 12, 31, 23, 59, 58, 58}, {2000, 2, 29, 12, 0, 1, 0},
      {2024, 7, 15, 9, 30, 59, 58}, {2107, 12, 31, 23, 59, 58, 58}, {2038, 1, 19, 3, 14, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    bool clamped = true;
    DosStamp s = dos_stamp_from_time(local_time(c.y, c.mo, c.d, c.h, c.mi, c.s), &clamped);
    EXPECT_FALSE(clamped);
    EXPECT_FALSE(dos_stamp_problem(s));
    EXPECT_EQ(time_from_dos_stamp(s), local_time(c.y, c.mo, c.d, c.h, c.mi, c.stored_s));
  }
}

TEST(DosStamps, ClampsTimesOutsideTheRange) {
  bool clamped = false;
  DosStamp early = dos_stamp_from_time(local_time(1975, 6, 1, 12, 0, 0), &clamped);
  EXPECT_TRUE(clamped);
  EXPECT_EQ(format_dos_date(early.date) + " " + format_dos_time(early.time), "1980-01-01 00:00:00");
  // Reset, or the true left by the first call would hide a second call that never sets it.
  clamped = false;
  DosStamp late = dos_stamp_from_time(local_time(2200, 1, 1, 0, 0, 0), &clamped);
  EXPECT_TRUE(clamped);
  // The last time is 58 seconds, not 59, because only even seconds can be stored; 2107 is 1980 +
  // 127, the most seven bits hold.
  EXPECT_EQ(format_dos_date(late.date) + " " + format_dos_time(late.time), "2107-12-31 23:59:58");
}

TEST(DosStamps, RefusesWordsThatAreNoDateOrTime) {
  // The bit fields are wider than the valid ranges, so month 13, day 31 or hour 24 packs without
  // overflow and only the checker can refuse it. For second 60, the value 30 is put straight into
  // the empty low five bits, since seconds are stored halved.
  struct Case {
    const char* name;
    DosStamp stamp;
    const char* problem;
  } cases[] = {
      {"valid", {0x1AB4, 0x1400}, nullptr},
      {"29 Feb 1984", {dos_pack_date(1984, 2, 29), 0}, nullptr},
      {"all zero", {0, 0}, "month 0"},
      {"month 13", {dos_pack_date(1990, 13, 1), 0}, "month 13"},
      {"30 Feb", {dos_pack_date(1990, 2, 30), 0}, "day 30"},
      {"29 Feb 1985", {dos_pack_date(1985, 2, 29), 0}, "day 29"},
      {"31 Apr", {dos_pack_date(1990, 4, 31), 0}, "day 31"},
      {"day 0", {dos_pack_date(1990, 4, 0), 0}, "day 0"},
      {"hour 24", {0x1AB4, dos_pack_time(24, 0, 0)}, "24:00:00"},
      {"minute 60", {0x1AB4, dos_pack_time(1, 60, 0)}, "01:60:00"},
      {"second 60", {0x1AB4, uint16_t(dos_pack_time(1, 0, 0) | 30)}, "01:00:60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto problem = dos_stamp_problem(c.stamp);
    if (!c.problem) {
      EXPECT_FALSE(problem) << *problem;
    } else {
      ASSERT_TRUE(problem);
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(EntryRecords, EncodesEveryFieldLittleEndian) {
  // The stamp is given date first, but the record stores the time before the date.
  EntryRecord r = make_entry_record(ENTRY_FILE, "README.TXT", {0x1AB4, 0x1400}, 0x01020304);
  const uint8_t expected[ENTRY_RECORD_BYTES] = {
      0x01, 0x00,                                                        // kind
      0x00, 0x00,                                                        // reserved
      'R',  'E',  'A',  'D',  'M', 'E', '.', 'T', 'X', 'T', 0, 0, 0, 0,  // name
      0x00, 0x14,                                                        // time
      0xB4, 0x1A,                                                        // date
      0x04, 0x03, 0x02, 0x01,                                            // size
  };
  EXPECT_EQ(std::vector<uint8_t>(r.bytes, r.bytes + ENTRY_RECORD_BYTES),
            std::vector<uint8_t>(expected, expected + ENTRY_RECORD_BYTES));
  EntryRecord dir = make_entry_record(ENTRY_DIR, "ABCDEFGH\\ABCD");
  // The path has 13 characters, so its last letter is at offset 12 of the 14-byte name field and
  // one byte remains for the terminator.
  EXPECT_EQ(dir.bytes[ENTRY_NAME_AT + 12], 'D');
  EXPECT_EQ(dir.bytes[ENTRY_NAME_AT + 13], 0);  // the NUL in the last byte of the field
}

TEST(Printable, EscapesWhatATerminalWouldInterpret) {
  // Backslashes are left single, so MS-DOS paths stay readable in messages.
  EXPECT_EQ(printable("DATA\\A.TXT"), "DATA\\A.TXT");
  EXPECT_EQ(printable(std::string("A\x1b[2J\n\xff", 7)), "A\\x1B[2J\\x0A\\xFF");
}

}  // namespace
}  // namespace kit::test
