// The installer when things go wrong: integrity records, damaged and cut
// installers, failures and kills at every step of writing, CONFIG.DAT as
// the last file, the installer's own file, and the list and check modes. All
// of it runs the whole main routine over the fake platform.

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
#include "tests/support/payload_builder.h"
#include "tests/support/run_installer.h"

namespace kit::test {
namespace {

// The core's own parts, which these tests drive directly.
using namespace installer;

using Bytes = std::vector<uint8_t>;

Bytes pattern(size_t n, uint32_t seed) {
  Bytes out(n);
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t((i * 7 + seed * 13 + (i >> 5)) & 0xFF);
  return out;
}

// The files of the fake file system but the installer, as text.
std::map<std::string, std::string> files_now() {
  std::map<std::string, std::string> out;
  for (const auto& [path, f] : fake::platform().files)
    if (path != "INSTALL.EXE") out[path] = std::string(f.data.begin(), f.data.end());
  return out;
}

std::string contents_of(const std::string& path) {
  const auto& data = fake::platform().files[path].data;
  return std::string(data.begin(), data.end());
}

struct FaultsTest : testing::Test {
  fake::Platform& p = fake::platform();
  uint8_t batch = 1;  // InstallOptions::write_batch of the runs

  void SetUp() override {
    fake::reset();
    saved_cursor_start = 6;
    saved_cursor_end = 7;
  }
  void TearDown() override { store_le32(product_text.payload_offset, 0); }

  int16_t run(const Bytes& installer, InstallReport* report = nullptr,
              InstallMode mode = INSTALL_RUN, InstallListFn listed = nullptr) {
    p.files["INSTALL.EXE"].data = installer;
    p.events.clear();
    return run_installer(report, mode, listed, batch);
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
  b.keep().dir("DATA").file("USER.DAT", pattern(5000, 1)).dir(".").file("CONFIG.DAT", "cfg");
  b.replace().dir(".").file("PROG.EXE", pattern(9000, 2)).file("README.TXT", "read me");
  return b;
}

const std::map<std::string, std::string> SMALL_PRODUCT = [] {
  auto text = [](const Bytes& b) { return std::string(b.begin(), b.end()); };
  return std::map<std::string, std::string>{{"DATA\\USER.DAT", text(pattern(5000, 1))},
                                            {"CONFIG.DAT", "cfg"},
                                            {"PROG.EXE", text(pattern(9000, 2))},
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
// installs what it can, as installers always did, but the file cut short is
// not installed and the run says so.
TEST_F(FaultsTest, APlainPayloadCutShortInstallsWhatItCan) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a").file("B.DAT", pattern(6000, 3));
  Bytes file = b.build();
  file.resize(file.size() - 100);  // the trailer and the end of B.DAT's stream
  const uint32_t trailer = uint32_t(PayloadBuilder().image_bytes());
  for (int i = 0; i < 4; ++i) file.push_back(uint8_t(trailer >> (8 * i)));
  InstallReport report;
  EXPECT_EQ(run(file, &report), INSTALL_FAILURES);
  EXPECT_EQ(files_now(), (std::map<std::string, std::string>{{"A.TXT", "a"}}));
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "B.DAT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_DAMAGED);
}

// A file whose bytes decode soundly but differ from its file record (a
// payload put together wrongly, or a record and stream both changed) is not
// installed.
TEST_F(FaultsTest, AFileThatDiffersFromItsRecordIsNotInstalled) {
  const Bytes data = pattern(3000, 4);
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
    EXPECT_EQ(contents_of("G.TXT"), "g");
    if (!c.installed) {
      EXPECT_EQ(report.failures[0].problem, PROBLEM_DAMAGED);
    }
  }
}

// ---------------------------------------------------------------------------
// Failures and kills at every step
// ---------------------------------------------------------------------------

// Every final name is as it was before the run, or complete.
void expect_unchanged_or_complete(const std::map<std::string, std::string>& before,
                                  const std::map<std::string, std::string>& product) {
  for (const auto& [path, text] : files_now()) {
    if (path.find("~KIT") != std::string::npos) continue;  // a temporary name
    auto old = before.find(path);
    auto fresh = product.find(path);
    bool as_before = old != before.end() && old->second == text;
    bool complete = fresh != product.end() && fresh->second == text;
    EXPECT_TRUE(as_before || complete) << path << " holds " << text.size() << " bytes";
  }
  for (const auto& [path, text] : before) {
    if (!product.count(path)) {
      EXPECT_EQ(files_now().count(path), 1u) << path << " vanished";
    }
  }
}

// An earlier version is installed; the run of the new one fails at its
// n-th write or n-th move into place.
TEST_F(FaultsTest, AFailureAtEveryWriteAndEveryMoveLeavesNamesOldOrComplete) {
  const std::map<std::string, std::string> before = {
      {"PROG.EXE", "old program"}, {"README.TXT", "old readme"}, {"DATA\\USER.DAT", "mine"}};
  for (const auto& [fault, files_per_batch] : {std::pair{"write", 1}, std::pair{"replace", 1},
                                               std::pair{"write", 16}, std::pair{"replace", 16}}) {
    batch = uint8_t(files_per_batch);
    for (int n = 0;; ++n) {
      SCOPED_TRACE(testing::Message()
                   << "failing " << fault << " " << n << ", batches of " << files_per_batch);
      fake::reset();
      p.dirs.insert("DATA");
      for (const auto& [path, text] : before) p.files[path].data = bytes_of(text);
      if (std::string(fault) == "write")
        p.faults.fail_write_at = n;
      else
        p.faults.fail_replace_at = n;
      InstallReport report;
      int16_t status = run(small_product().build(), &report);
      expect_unchanged_or_complete(before, SMALL_PRODUCT);
      if (status == INSTALL_OK) {
        EXPECT_EQ(files_now(),
                  (std::map<std::string, std::string>{{"DATA\\USER.DAT", "mine"},
                                                      {"CONFIG.DAT", "cfg"},
                                                      {"PROG.EXE", SMALL_PRODUCT.at("PROG.EXE")},
                                                      {"README.TXT", "read me"}}));
        EXPECT_GT(n, 0) << "the first " << fault << " must have failed";
        break;  // n is past the last write or move of the run
      }
      EXPECT_EQ(status, INSTALL_FAILURES);
      EXPECT_GE(report.files_failed, 1);
      // Any failure holds CONFIG.DAT back: the next run is a fresh one.
      EXPECT_EQ(p.files.count("CONFIG.DAT"), 0u);
      for (const auto& [path, f] : p.files) EXPECT_EQ(path.find("~KIT"), std::string::npos) << path;
      ASSERT_LT(n, 100);
    }
  }
}

// The run is killed at its n-th change of the file system (a power loss or
// SIGKILL): every final name is as it was or complete, and a second run
// completes the installation.
TEST_F(FaultsTest, AKillAtEveryStepThenASecondRunCompletes) {
  for (int files_per_batch : {1, 16})
    for (int n = 0;; ++n) {
      batch = uint8_t(files_per_batch);
      SCOPED_TRACE(testing::Message()
                   << "killed at change " << n << ", batches of " << files_per_batch);
      fake::reset();
      p.files["PROG.EXE"].data = bytes_of("old program");
      p.faults.kill_at = n;
      bool killed = false;
      try {
        run(small_product().build());
      } catch (const fake::Killed&) {
        killed = true;
      }
      expect_unchanged_or_complete({{"PROG.EXE", "old program"}}, SMALL_PRODUCT);
      if (killed) {
        EXPECT_EQ(p.files.count("CONFIG.DAT"), 0u) << "a killed first run stays fresh";
      }
      fake::start_again();
      InstallReport report;
      EXPECT_EQ(run(small_product().build(), &report), INSTALL_OK);
      EXPECT_EQ(files_now(), SMALL_PRODUCT);
      if (!killed) break;
      EXPECT_FALSE(report.update_install);
      ASSERT_LT(n, 200);
    }
}

// Files written in batches (as the Linux installer does): each is on the disk
// before it gets its name; a name looked at again while its file waits (here
// by a keep entry) sees the file, as it would had the file been moved at
// once; a batch never spans a directory, whose temporary files are cleared
// when it is entered.
TEST_F(FaultsTest, ABatchIsOnTheDiskBeforeItsNamesAndSeesItsOwnFiles) {
  batch = INSTALL_WRITE_BATCH_MAX;
  PayloadBuilder b;
  b.integrity(0644);
  b.replace().dir(".").file("A.TXT", "first a").file("B.TXT", "b");
  b.keep().file("A.TXT", "second a");
  b.replace().dir("SUB").file("C.TXT", "c").file("D.TXT", "d");
  p.dirs.insert("SUB");
  p.files["SUB\\~KITTMP.$09"].data = bytes_of("left by a killed run");
  InstallReport report;
  ASSERT_EQ(run(b.build(), &report), INSTALL_OK);
  EXPECT_EQ(files_now(),
            (std::map<std::string, std::string>{
                {"A.TXT", "first a"}, {"B.TXT", "b"}, {"SUB\\C.TXT", "c"}, {"SUB\\D.TXT", "d"}}));
  EXPECT_EQ(report.files_written, 4);
  EXPECT_EQ(report.files_kept, 1);
  for (const char* name : {"A.TXT", "B.TXT", "SUB\\C.TXT", "SUB\\D.TXT"})
    EXPECT_TRUE(p.files[name].synced) << name;
  // A and B wait together and are moved after both were written; the
  // directory entry moves them before anything happens in SUB.
  std::vector<std::string> order;
  for (const auto& e : p.events)
    if (e.what == "create" || e.what == "replace") order.push_back(e.what + " " + e.path);
  EXPECT_EQ(order, (std::vector<std::string>{"create ~KITTMP.$$$", "create ~KITTMP.$01",
                                             "replace A.TXT", "replace B.TXT",
                                             "create SUB\\~KITTMP.$$$", "create SUB\\~KITTMP.$01",
                                             "replace SUB\\C.TXT", "replace SUB\\D.TXT"}));
}

// ---------------------------------------------------------------------------
// CONFIG.DAT, the installer's own file, special names
// ---------------------------------------------------------------------------

TEST_F(FaultsTest, ConfigDatWaitsForEveryOtherFile) {
  p.files["README.TXT"] = fake::File{bytes_of("read-only readme"), 1, 1, true};
  InstallReport report;
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_FAILURES);
  EXPECT_EQ(p.files.count("CONFIG.DAT"), 0u);
  ASSERT_EQ(report.failures_kept, 2);
  EXPECT_STREQ(report.failures[0].path, "README.TXT");
  EXPECT_STREQ(report.failures[1].path, "CONFIG.DAT");
  EXPECT_EQ(report.failures[1].problem, PROBLEM_HELD_BACK);
  // The user makes the file writable; the next run is a fresh one again.
  p.files["README.TXT"].read_only = false;
  EXPECT_EQ(run(small_product().build(), &report), INSTALL_OK);
  EXPECT_FALSE(report.update_install);
  EXPECT_EQ(files_now(), SMALL_PRODUCT);
}

TEST_F(FaultsTest, TheInstallerNeverReplacesItself) {
  PayloadBuilder b;
  b.dir(".").file("INSTALL.EXE", "a product file of the same name").file("A.TXT", "a");
  const Bytes installer = b.build();
  InstallReport report;
  EXPECT_EQ(run(installer, &report), INSTALL_FAILURES);
  EXPECT_EQ(p.files["INSTALL.EXE"].data, installer);
  EXPECT_EQ(contents_of("A.TXT"), "a");
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_EQ(report.failures[0].problem, PROBLEM_SELF);
}

// A link or FIFO under a product file's name is replaced by the file; a
// directory there stays and the file is reported; stale temporary files of
// an interrupted run go.
TEST_F(FaultsTest, WhatIsInTheWayOfAFile) {
  p.specials = {"LINK.TXT", "PIPE.TXT"};
  p.dirs.insert("DIR.TXT");
  p.files["~KITTMP.$$$"].data = bytes_of("left by a killed run");
  p.files["~KITCFG.$$$"].data = bytes_of("left by a killed run");
  PayloadBuilder b;
  b.dir(".").file("LINK.TXT", "l").file("DIR.TXT", "d");
  b.keep().file("PIPE.TXT", "p");
  InstallReport report;
  EXPECT_EQ(run(b.build(), &report), INSTALL_FAILURES);
  EXPECT_TRUE(p.specials.empty());
  EXPECT_EQ(files_now(),
            (std::map<std::string, std::string>{{"LINK.TXT", "l"}, {"PIPE.TXT", "p"}}));
  EXPECT_TRUE(p.dirs.count("DIR.TXT"));
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_EQ(report.failures[0].problem, PROBLEM_NOT_FILE);
}

// The report keeps the first few failures, counts all of them, and shows
// names as printable text.
TEST_F(FaultsTest, TheReportKeepsTheFirstFailures) {
  PayloadBuilder b;
  b.dir(".");
  for (int i = 0; i < 8; ++i) b.file(fmt::format("F{}.TXT", i), "x");
  b.file("\x1b[2J.TXT", "escape").file("OK.TXT", "ok");
  p.dirs.insert("F0.TXT");
  for (int i = 1; i < 8; ++i) p.files[fmt::format("F{}.TXT", i)] = fake::File{{}, 0, 0, true};
  InstallReport report;
  EXPECT_EQ(run(b.build(), &report), INSTALL_FAILURES);
  EXPECT_EQ(report.files_failed, 9);
  EXPECT_EQ(report.files_written, 1);
  ASSERT_EQ(report.failures_kept, INSTALL_FAILURES_KEPT);
  EXPECT_STREQ(report.failures[0].path, "F0.TXT");
  EXPECT_STREQ(report.failures[4].path, "F4.TXT");

  fake::reset();
  PayloadBuilder e;
  e.dir(".").file("\x1b[2J.TXT", "escape");
  EXPECT_EQ(run(e.build(), &report), INSTALL_FAILURES);
  EXPECT_STREQ(report.failures[0].path, "?[2J.TXT");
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
      b.keep().dir("DATA").file("USER.DAT", pattern(5000, 1)).dir(".").file("CONFIG.DAT", "cfg");
      b.replace().dir(".").file("PROG.EXE", pattern(9000, 2)).file("README.TXT", "read me");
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
  Bytes cut = stream_of(pattern(4000, 5));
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
