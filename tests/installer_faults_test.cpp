// The installer when things go wrong: integrity records, damaged and cut
// installers, what stands in the way of a file, the installer's own file,
// and the list and check modes. All of it runs the whole main routine over
// the fake platform. Failures, kills and interruptions at every step of a
// run are in installer_switch_test.cpp.

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/product_text.h"
#include "installer/internal.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/fake_machine_test.h"
#include "tests/support/payload_builder.h"
#include "tests/support/run_installer.h"

namespace kit::test {
namespace {

// The core's own parts, which these tests drive directly.
using namespace installer;

using Bytes = std::vector<uint8_t>;

// The files of the fake file system but the installer, as text.
std::map<std::string, std::string> files_now() {
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : fake::platform().files)
    if (path != "INSTALL.EXE") out[path] = std::string(f.data.begin(), f.data.end());
  return out;
}

struct FaultsTest : FakeMachineTest {
  void TearDown() override { store_le32(product_text.payload_offset, 0); }

  int16_t run(const Bytes& installer, InstallReport* report = nullptr,
              InstallMode mode = INSTALL_RUN, InstallListFn listed = nullptr) {
    p.files["INSTALL.EXE"].data = installer;
    p.events.clear();
    return run_installer(report, mode, listed);
  }

  int count_events(const std::string& what, const std::string& path) const {
    int n = 0;
    for (const auto& e : p.events) n += e.what == what && e.path == path;
    return n;
  }

  bool drew_anything() const {
    for (const auto& e : p.events)
      if (e.what == "clear" || e.what == "console_write" || e.what == "cursor_write") return true;
    return false;
  }
  bool changed_anything() const {
    for (const auto& e : p.events)
      if (e.what == "create" || e.what == "make_dir" || e.what == "replace" || e.what == "delete" ||
          e.what == "write")
        return true;
    return false;
  }
};

// A small product in both sections, with integrity records.
PayloadBuilder small_product() {
  PayloadBuilder b;
  b.integrity(0755);
  b.keep().dir("DATA").file("USER.DAT", byte_pattern(5000, 1)).dir(".").file("CONFIG.DAT", "cfg");
  b.replace().dir(".").file("PROG.EXE", byte_pattern(9000, 2)).file("README.TXT", "read me");
  return b;
}

const std::map<std::string, std::string> SMALL_PRODUCT = [] {
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  return std::map<std::string, std::string>{{"DATA\\USER.DAT", text(byte_pattern(5000, 1))},
                                            {"CONFIG.DAT", "cfg"},
                                            {"PROG.EXE", text(byte_pattern(9000, 2))},
                                            {"README.TXT", "read me"}};
}();

// ---------------------------------------------------------------------------
// Integrity records
// ---------------------------------------------------------------------------

TEST_F(FaultsTest, IntegrityRecordsInstallWithModesAndAreCounted) {
  InstallReport report;
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_OK);
  EXPECT_EQ(files_now(), SMALL_PRODUCT);
  EXPECT_EQ(p.files["PROG.EXE"].mode, 0755);
  EXPECT_TRUE(p.files["PROG.EXE"].synced);
  EXPECT_TRUE(report.integrity);
  EXPECT_FALSE(report.update_install);
  EXPECT_EQ(report.files_written, 4);
  EXPECT_EQ(report.files_failed, 0);
  // The second run is an update: the keep section is passed over.
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_OK);
  EXPECT_TRUE(report.update_install);
  EXPECT_EQ(report.files_written, 2);
  EXPECT_EQ(report.files_passed_over, 2);
}

// A cut, extended or damaged installer is recognised before anything is
// drawn or written.
TEST_F(FaultsTest, DamagedInstallersWriteNothing) {
  const Bytes good = small_product().build();
  const size_t image = PayloadBuilder().image_bytes();
  auto with = [&](auto change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* name;
    Bytes file;
    uint8_t damage;
    bool marked;  // the program carries the payload's offset
  } cases[] = {
      {"cut by one byte, offset in the program", Bytes(good.begin(), good.end() - 1), DAMAGE_LENGTH,
       true},
      {"cut to half, offset in the program",
       Bytes(good.begin(), good.begin() + long(good.size() / 2)), DAMAGE_LENGTH, true},
      {"cut before the record, offset in the program", Bytes(good.begin(), good.begin() + 120),
       DAMAGE_LENGTH, true},
      {"extended", with([](Bytes& b) { b.insert(b.end() - 4, 10, 0); }), DAMAGE_LENGTH, false},
      {"a byte of a stream", with([](Bytes& b) { b[b.size() / 2] ^= 0x20; }), DAMAGE_CRC, false},
      {"a byte of a record", with([&](Bytes& b) { b[image + 26 + 26 + 6] ^= 1; }), DAMAGE_CRC,
       false},
      {"the trailer", with([&](Bytes& b) { b[b.size() - 4] ^= 26; }), DAMAGE_CRC, true},
      {"the integrity record's CRC", with([&](Bytes& b) { b[image + PAYLOAD_INFO_CRC_AT] ^= 1; }),
       DAMAGE_CRC, false},
      {"a newer version", with([&](Bytes& b) { b[image + PAYLOAD_INFO_VERSION_AT] = 2; }),
       DAMAGE_VERSION, false},
      {"a flag", with([&](Bytes& b) { b[image + PAYLOAD_INFO_FLAGS_AT] = 1; }), DAMAGE_VERSION,
       false},
      {"the record's magic, offset in the program",
       with([&](Bytes& b) { b[image + PAYLOAD_INFO_MAGIC_AT] = 'X'; }), DAMAGE_CRC, true},
  };
  for (const auto& c : cases) {
    for (InstallMode mode : {INSTALL_RUN, INSTALL_LIST, INSTALL_CHECK}) {
      SCOPED_TRACE(testing::Message() << c.name << ", mode " << int(mode));
      fake::reset();
      store_le32(product_text.payload_offset, c.marked ? uint32_t(image) : 0);
      p.files["README.TXT"].data = bytes_of("old");
      InstallReport report;
      EXPECT_EQ(run(c.file, &report, mode), INSTALL_DAMAGED);
      EXPECT_EQ(report.damage, c.damage);
      EXPECT_FALSE(report.drawn);
      EXPECT_FALSE(drew_anything());
      EXPECT_FALSE(changed_anything());
      EXPECT_EQ(files_now(), (std::map<std::string, std::string>{{"README.TXT", "old"}}));
      EXPECT_EQ(p.open_handles, 0);
    }
  }
  // The same file, sound, with its offset in the program.
  fake::reset();
  store_le32(product_text.payload_offset, uint32_t(image));
  EXPECT_EQ(run(good), INSTALL_OK);
  EXPECT_EQ(files_now(), SMALL_PRODUCT);
}

// A payload without integrity records is not checked as a whole: a cut one
// installs as installers always did, file by file, until the file cut
// short, which is not installed and stops the run: nothing is written.
TEST_F(FaultsTest, APlainPayloadCutShortWritesNothing) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a").file("B.DAT", byte_pattern(6000, 3));
  Bytes file = b.build();
  file.resize(file.size() - 100);  // the trailer and the end of B.DAT's stream
  const uint32_t trailer = uint32_t(PayloadBuilder().image_bytes());
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(trailer >> (8 * i)));
  InstallReport report;
  EXPECT_EQ(run(file, &report), INSTALL_FAILURES);
  EXPECT_EQ(files_now(), (std::map<std::string, std::string>{}));
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "B.DAT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_DAMAGED);
}

// A file whose bytes decode soundly but differ from its file record (a
// payload put together wrongly, or a record and stream both changed) is not
// installed.
TEST_F(FaultsTest, AFileThatDiffersFromItsRecordIsNotInstalled) {
  const Bytes data = byte_pattern(3000, 4);
  const uint32_t crc = crc32_update(0, data.data(), uint32_t(data.size()));
  struct Case {
    const char* name;
    uint32_t size, crc;
    bool installed;
  } cases[] = {
      {"as recorded", 3000, crc, true},
      {"one byte longer recorded", 3001, crc, false},
      {"another CRC recorded", 3000, crc ^ 0x100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    PayloadBuilder b;
    b.dir(".").file_info(c.size, c.crc, 0600).file("F.DAT", data).file("G.TXT", "g");
    InstallReport report;
    EXPECT_EQ(run(b.build(), &report), c.installed ? INSTALL_OK : INSTALL_FAILURES);
    EXPECT_EQ(p.files.count("F.DAT"), c.installed ? 1u : 0u);
    EXPECT_EQ(p.files.count("G.TXT"), c.installed ? 1u : 0u);
    if (!c.installed) {
      EXPECT_EQ(report.failures[0].problem, PROBLEM_DAMAGED);
    }
  }
}

// ---------------------------------------------------------------------------
// CONFIG.DAT, the installer's own file, special names
// ---------------------------------------------------------------------------

// A failure anywhere keeps CONFIG.DAT back with everything else: the next
// run, once the obstacle is gone, is a fresh installation again.
TEST_F(FaultsTest, AFailedFirstRunStaysAFreshInstallation) {
  p.dirs.insert("README.TXT");  // a directory where a product file goes
  InstallReport report;
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_FAILURES);
  EXPECT_EQ(files_now(), (std::map<std::string, std::string>{}));
  EXPECT_EQ(p.dirs, (std::set<std::string>{".", "README.TXT"})) << "DATA taken back";
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "README.TXT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_NOT_FILE);
  p.dirs.erase("README.TXT");
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_OK);
  EXPECT_FALSE(report.update_install);
  EXPECT_EQ(files_now(), SMALL_PRODUCT);
}

TEST_F(FaultsTest, TheInstallerNeverReplacesItself) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a").file("INSTALL.EXE", "a product file of the same name");
  const Bytes installer = b.build();
  InstallReport report;
  EXPECT_EQ(run(installer, &report), INSTALL_FAILURES);
  EXPECT_EQ(p.files["INSTALL.EXE"].data, installer);
  EXPECT_EQ(p.files.count("A.TXT"), 0u);
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_EQ(report.failures[0].problem, PROBLEM_SELF);
}

// What may stand where the payload puts a file or a directory, and what a
// run does about it. A link or FIFO under a replace-section name is
// replaced; under a keep-section name it may lead to the user's data and
// counts as data: kept, in a fresh installation as in the probe for
// CONFIG.DAT (a link there makes the run an update). A directory where a
// file goes, or a file where a directory goes, stops the run, named.
TEST_F(FaultsTest, WhatStandsInTheWay) {
  struct Case {
    const char* name;
    void (*prepare)(fake::Platform&);
    void (*build)(PayloadBuilder&);
    std::map<std::string, std::string> files;  // afterwards (specials as "<special>")
    const char* failed;                        // the failure's path, or none
    uint8_t problem;
    bool update;
  } cases[] = {
      {"links and FIFOs in a replace section are replaced",
       [](fake::Platform& p) {
         p.specials = {"LINK.TXT", "PIPE.TXT"};
       },
       [](PayloadBuilder& b) { b.dir(".").file("LINK.TXT", "l").file("PIPE.TXT", "p"); },
       {{"LINK.TXT", "l"}, {"PIPE.TXT", "p"}},
       nullptr,
       0,
       false},
      {"a link in a keep section is the user's: kept",
       [](fake::Platform& p) { p.specials = {"SAMPLE.TXT"}; },
       [](PayloadBuilder& b) { b.keep().dir(".").file("SAMPLE.TXT", "s").file("OTHER.TXT", "o"); },
       {{"SAMPLE.TXT", "<special>"}, {"OTHER.TXT", "o"}},
       nullptr,
       0,
       false},
      {"CONFIG.DAT as a link: an update, the link untouched",
       [](fake::Platform& p) { p.specials = {"CONFIG.DAT"}; },
       [](PayloadBuilder& b) {
         b.keep().dir(".").file("CONFIG.DAT", "defaults").replace().file("PROG.EXE", "p");
       },
       {{"CONFIG.DAT", "<special>"}, {"PROG.EXE", "p"}},
       nullptr,
       0,
       true},
      {"a directory where a file goes",
       [](fake::Platform& p) { p.dirs.insert("DIR.TXT"); },
       [](PayloadBuilder& b) { b.dir(".").file("A.TXT", "a").file("DIR.TXT", "d"); },
       {},
       "DIR.TXT",
       PROBLEM_NOT_FILE,
       false},
      {"a file where a directory goes",
       [](fake::Platform& p) { p.files["DATA"].data = bytes_of("a file"); },
       [](PayloadBuilder& b) { b.dir(".").file("A.TXT", "a").dir("DATA").file("B.TXT", "b"); },
       {{"DATA", "a file"}},
       "DATA",
       PROBLEM_DIR_IS_FILE,
       false},
      {"a link or FIFO where a directory goes",
       [](fake::Platform& p) { p.specials = {"DATA"}; },
       [](PayloadBuilder& b) { b.dir("DATA").file("B.TXT", "b"); },
       {{"DATA", "<special>"}},
       "DATA",
       PROBLEM_MAKE_DIR,
       false},
      {"a directory on another volume",
       [](fake::Platform& p) {
         p.dirs.insert("DATA");
         p.volumes["DATA"] = 7;
       },
       [](PayloadBuilder& b) { b.dir(".").file("A.TXT", "a").dir("DATA").file("B.TXT", "b"); },
       {},
       "DATA",
       PROBLEM_OTHER_VOLUME,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.prepare(p);
    PayloadBuilder b;
    c.build(b);
    InstallReport report;
    EXPECT_EQ(run(b.build(), &report), c.failed ? INSTALL_FAILURES : INSTALL_OK);
    EXPECT_EQ(report.update_install, c.update);
    std::map<std::string, std::string> now = files_now();
    for (const auto& name : p.specials) now[name] = "<special>";
    EXPECT_EQ(now, c.files);
    if (c.failed) {
      ASSERT_EQ(report.failures_kept, 1);
      EXPECT_STREQ(report.failures[0].path, c.failed);
      EXPECT_EQ(report.failures[0].problem, c.problem);
    }
  }
  EXPECT_STREQ(install_problem_text(PROBLEM_DIR_IS_FILE, 0), "a file, not a directory");
  EXPECT_STREQ(install_problem_text(PROBLEM_MAKE_DIR, PLAT_ERROR_UNSAFE),
               "a link or special file is in the way");
}

// The first failure stops the run: nothing after it is decoded, and the
// report shows its name as printable text.
TEST_F(FaultsTest, TheFirstFailureStopsTheRun) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a").file("\x1b[2J.TXT", "escape");
  for (int i = 0; i < 8; ++i) b.file(fmt::format("F{}.TXT", i), byte_pattern(3000, uint32_t(i)));
  InstallReport report;
  EXPECT_EQ(run(b.build(), &report), INSTALL_FAILURES);
  EXPECT_EQ(report.files_failed, 1u);
  EXPECT_EQ(report.files_written, 0u);
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "?[2J.TXT");
  EXPECT_EQ(count_events("create", "~KITTMP.$$$\\00000001"), 0) << "F0.TXT is never decoded";
}

// ---------------------------------------------------------------------------
// List and check
// ---------------------------------------------------------------------------

std::vector<std::string> listed;

void record_listing(const InstallListing* e) {
  static const char* WHAT[] = {"keep", "replace", "dir", "file"};
  static const char* ACTION[] = {"write", "keep", "pass", "unsafe"};
  std::string line = fmt::format("{} {} {}", WHAT[e->what], ACTION[e->action], e->path);
  if (e->what == LISTED_FILE)
    line += fmt::format(
        " {} {:04X} {:04X} {}", e->size, e->date, e->time,
        e->mode == INSTALL_MODE_UNKNOWN ? std::string("-") : fmt::format("{:o}", e->mode));
  listed.push_back(line);
}

TEST_F(FaultsTest, ListShowsWhatARunHereWouldDoAndWritesNothing) {
  struct Case {
    const char* name;
    bool integrity;
    std::map<std::string, std::string> before;
    std::vector<std::string> lines;
  } cases[] = {
      {"fresh, records",
       true,
       {},
       {"keep write ", "dir write DATA", "file write DATA\\USER.DAT 5000 1AB4 1400 755",
        "dir write .", "file write CONFIG.DAT 3 1AB4 1400 755", "replace write ", "dir write .",
        "file write PROG.EXE 9000 1AB4 1400 755", "file write README.TXT 7 1AB4 1400 755"}},
      {"fresh over a former installation, no records",
       false,
       {{"DATA\\USER.DAT", "mine"}},
       {"keep write ", "dir write DATA", "file keep DATA\\USER.DAT 5000 1AB4 1400 -", "dir write .",
        "file write CONFIG.DAT 3 1AB4 1400 -", "replace write ", "dir write .",
        "file write PROG.EXE 9000 1AB4 1400 -", "file write README.TXT 7 1AB4 1400 -"}},
      {"update",
       true,
       {{"CONFIG.DAT", "settings"}},
       {"keep write ", "dir pass DATA", "file pass DATA\\USER.DAT 5000 1AB4 1400 755", "dir pass .",
        "file pass CONFIG.DAT 3 1AB4 1400 755", "replace write ", "dir write .",
        "file write PROG.EXE 9000 1AB4 1400 755", "file write README.TXT 7 1AB4 1400 755"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    p.dirs.insert("DATA");
    for (const auto& [path, text] : c.before) p.files[path].data = bytes_of(text);
    PayloadBuilder b = small_product();
    if (!c.integrity) {
      b = PayloadBuilder();
      b.keep()
          .dir("DATA")
          .file("USER.DAT", byte_pattern(5000, 1))
          .dir(".")
          .file("CONFIG.DAT", "cfg");
      b.replace().dir(".").file("PROG.EXE", byte_pattern(9000, 2)).file("README.TXT", "read me");
    }
    listed.clear();
    EXPECT_EQ(run(b.build(), nullptr, INSTALL_LIST, record_listing), INSTALL_OK);
    EXPECT_EQ(listed, c.lines);
    EXPECT_FALSE(drew_anything());
    EXPECT_FALSE(changed_anything());
  }
}

TEST_F(FaultsTest, CheckDecodesEveryFileOfEverySectionAndWritesNothing) {
  p.files["CONFIG.DAT"].data = bytes_of("an update would pass the keep section over");
  InstallReport report;
  EXPECT_EQ(run(small_product().build(), &report, INSTALL_CHECK), INSTALL_OK);
  EXPECT_EQ(report.files_written, 4);
  EXPECT_FALSE(drew_anything());
  EXPECT_FALSE(changed_anything());

  // A damaged stream in a payload without records, in a keep section.
  PayloadBuilder b;
  Bytes cut = stream_of(byte_pattern(4000, 5));
  cut.resize(cut.size() - 2);
  b.keep().dir("DATA").file_stream("CUT.DAT", cut).dir(".").file("GOOD.TXT", "good");
  EXPECT_EQ(run(b.build(), &report, INSTALL_CHECK), INSTALL_DAMAGED);
  EXPECT_EQ(report.damage, DAMAGE_STREAM);
  EXPECT_EQ(report.files_written, 1);
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "DATA\\CUT.DAT");
  EXPECT_FALSE(changed_anything());
}

}  // namespace
}  // namespace kit::test
