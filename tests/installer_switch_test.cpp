// All or nothing, over the fake platform. An update (and a fresh
// installation) is run once to count its calls, then failed at every call
// that changes the disk, killed at every one, and stopped by the user at
// every point it asks; each time the directory must be the old installation
// exactly (every name, its bytes, mode and time) or, after the next run,
// the new one exactly. Then the states an earlier run can leave (a journal
// to complete, staged files to take back, a planted or damaged journal),
// the lock, the free space, and counters past 16 bits.

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "format/crc32.h"
#include "format/journal.h"
#include "installer/internal.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/fake_machine_test.h"
#include "tests/support/payload_builder.h"
#include "tests/support/run_installer.h"

namespace kit::test {
namespace {

using namespace installer;
using Bytes = std::vector<uint8_t>;

// Everything in the fake file system but the installer itself.
struct Tree {
  struct Entry {
    Bytes data;
    uint16_t date, time, mode;
    bool read_only;
    bool operator==(const Entry&) const = default;
  };
  std::map<std::string, Entry> files;
  std::set<std::string> dirs, specials;
  bool operator==(const Tree&) const = default;

  static Tree now() {
    const fake::Platform& p = fake::platform();
    Tree t;
    for (const auto& [path, f] : p.files)
      if (path != "INSTALL.EXE") t.files[path] = {f.data, f.date, f.time, f.mode, f.read_only};
    t.dirs = p.dirs;
    t.specials = p.specials;
    return t;
  }
  // Puts this tree in place of the fake file system's.
  void restore() const {
    fake::Platform& p = fake::platform();
    p.files.clear();
    for (const auto& [path, e] : files)
      p.files[path] = {e.data, e.date, e.time, e.read_only, e.mode};
    p.dirs = dirs;
    p.specials = specials;
  }
  // Without the staging directory and what is in it.
  Tree product() const {
    Tree t = *this;
    std::erase_if(t.files, [](const auto& f) { return f.first.rfind(STAGING_NAME, 0) == 0; });
    std::erase_if(t.dirs, [](const auto& d) { return d.rfind(STAGING_NAME, 0) == 0; });
    return t;
  }
};

// The first few differences between two trees, for failure messages.
std::string differences(const Tree& got, const Tree& want) {
  std::string out;
  int shown = 0;
  auto add = [&](const std::string& line) {
    if (shown++ < 6) out += "\n  " + line;
  };
  for (const auto& [path, e] : got.files)
    if (!want.files.count(path))
      add(path + ": extra");
    else if (!(want.files.at(path) == e))
      add(path + ": differs");
  for (const auto& [path, e] : want.files)
    if (!got.files.count(path)) add(path + ": missing");
  for (const auto& d : got.dirs)
    if (!want.dirs.count(d)) add(d + "\\: extra directory");
  for (const auto& d : want.dirs)
    if (!got.dirs.count(d)) add(d + "\\: missing directory");
  return out.empty() ? " (none)" : out;
}

// Two versions of a small product. The new one changes files in both
// directories, adds one in a new directory, adds and keeps files, packs
// README.TXT read-only (so that its next update has to replace a read-only
// file), drops OLD.TXT (which stays: an installer never deletes) and
// carries a keep section with CONFIG.DAT and a sample.
Bytes version(int v) {
  PayloadBuilder b;
  b.integrity(0644);
  b.keep().dir(".").file("CONFIG.DAT", fmt::format("defaults {}", v), 0x2000, 0x0100);
  b.dir("SAMPLES").file("HELLO.TXT", fmt::format("sample {}", v), 0x2000, 0x0200);
  b.replace().dir(".").file("PROG.EXE", byte_pattern(9000 + 500 * size_t(v), uint32_t(v)), 0x2000,
                            uint16_t(0x0300 + v));
  b.integrity(0444).file("README.TXT", fmt::format("read me, version {}", v)).integrity(0644);
  if (v == 1) b.file("OLD.TXT", "dropped later");
  b.dir("LANG").file("EN.MNU", fmt::format("english {}", v)).file("DE.MNU", "deutsch");
  if (v == 2) {
    b.file("FR.MNU", "francais");
    b.dir("LANG\\NEW").file("X.DAT", byte_pattern(5000, 9));
  }
  return b.build();
}

// An installer with nothing to write: a run of it only completes or takes
// back what an earlier run left.
Bytes probe() {
  PayloadBuilder b;
  b.integrity();
  return b.build();
}

struct SwitchTest : FakeMachineTest {
  int16_t run(const Bytes& installer, InstallReport* report = nullptr) {
    p.files["INSTALL.EXE"].data = installer;
    p.events.clear();
    return run_installer(report);
  }

  // The directory before an update (the old version installed, its
  // settings changed by the user) or before a fresh installation (empty).
  Tree before(bool update) {
    fake::reset();
    if (update) {
      EXPECT_EQ(run(version(1)), INSTALL_OK);
      p.files["CONFIG.DAT"].data = bytes_of("the user's settings");
    }
    return Tree::now();
  }

  // The same directory after a clean run of the new version; *counts gets
  // how often the run made each kind of call, *changes its calls that
  // change the disk, *polls how often it asked whether to stop.
  Tree after(const Tree& start, std::map<std::string, int>* counts, int* changes, int* polls) {
    fake::reset();
    start.restore();
    InstallReport report;
    EXPECT_EQ(run(version(2), &report), INSTALL_OK);
    for (const auto& e : p.events) ++(*counts)[e.what];
    *changes = p.changes;
    *polls = p.polls;
    return Tree::now();
  }
};

const char* const FAULTABLE[] = {"create",   "write",      "close", "replace",     "delete",
                                 "make_dir", "remove_dir", "sync",  "sync_volume", "sync_dir"};

// Every call of an update or fresh installation that changes the disk, made
// to fail in turn. A run that fails before its switch leaves the old
// installation exactly and says so (status 1); one that fails during its
// switch says the switch is pending, and the next run completes it; a run
// that reports success has every product file of the new version. A
// failure that changes nothing (a temporary name of older installers that
// is not there) may let the run succeed.
TEST_F(SwitchTest, AFailureAtEveryCallLeavesTheOldInstallationOrOneTheNextRunCompletes) {
  for (bool update : {true, false}) {
    const Tree old = before(update);
    std::map<std::string, int> counts;
    int changes = 0, polls = 0;
    const Tree fresh = after(old, &counts, &changes, &polls);
    ASSERT_NE(old, fresh);
    int points = 0, taken_back = 0, completed = 0;
    for (const char* kind : FAULTABLE) {
      for (int n = 0; n < counts[kind]; ++n, ++points) {
        SCOPED_TRACE(fmt::format("{}: {} #{} fails", update ? "update" : "fresh", kind, n));
        fake::reset();
        old.restore();
        p.faults.fail_call = kind;
        p.faults.fail_at = n;
        InstallReport report;
        const int16_t status = run(version(2), &report);
        const Tree now = Tree::now();
        if (status == INSTALL_OK) {
          EXPECT_EQ(now.product(), fresh) << differences(now.product(), fresh);
          EXPECT_EQ(report.files_failed, 0u);
        } else {
          EXPECT_EQ(status, INSTALL_FAILURES);
          EXPECT_EQ(report.files_failed, 1u);
          if (!report.switch_pending) {
            EXPECT_EQ(now, old) << "not taken back:" << differences(now, old);
            ++taken_back;
          }
        }
        if (now != old && now != fresh) {
          fake::start_again();
          InstallReport next;
          EXPECT_EQ(run(version(2), &next), INSTALL_OK);
          EXPECT_EQ(Tree::now(), fresh) << differences(Tree::now(), fresh);
          ++completed;
        }
      }
    }
    std::printf("%s: %d failing calls: %d taken back, %d completed by the next run\n",
                update ? "update" : "fresh", points, taken_back, completed);
    EXPECT_GT(points, 60);
    EXPECT_GT(taken_back, 30);
    EXPECT_GT(completed, 5);
  }
}

// Killed at every call that changes the disk (a SIGKILL, or a power loss
// on a disk that keeps every call it finished): a probe (an installer with
// nothing to write) then leaves the old installation or the new one, whole;
// the next run of the update leaves the new one. Where the kill came in the
// middle of a switch, the run that completes it is killed at each of its
// own steps too.
TEST_F(SwitchTest, AKillAtEveryCallThenTheNextRunCompletesOrTakesBack) {
  for (bool update : {true, false}) {
    const Tree old = before(update);
    std::map<std::string, int> counts;
    int changes = 0, polls = 0;
    const Tree fresh = after(old, &counts, &changes, &polls);
    int mid_switch = 0, second_kills = 0;
    for (int n = 0; n < changes; ++n) {
      SCOPED_TRACE(fmt::format("{}: killed at change {}", update ? "update" : "fresh", n));
      fake::reset();
      old.restore();
      p.faults.kill_at = n;
      EXPECT_THROW(run(version(2)), fake::Killed);
      fake::start_again();
      const Tree killed = Tree::now();
      InstallReport report;
      EXPECT_EQ(run(probe(), &report), INSTALL_OK);
      const Tree probed = Tree::now();
      EXPECT_TRUE(probed == old || probed == fresh) << "neither old:" << differences(probed, old)
                                                    << "\nnor new:" << differences(probed, fresh);
      if (report.recovered) {
        EXPECT_EQ(probed, fresh) << "a completed switch is the new installation";
        // The same state once more, the completing run killed at every step.
        ++mid_switch;
        for (int m = 0;; ++m) {
          SCOPED_TRACE(fmt::format("the completing run killed at change {}", m));
          fake::reset();
          killed.restore();
          p.faults.kill_at = m;
          bool died = false;
          try {
            run(probe());
          } catch (const fake::Killed&) {
            died = true;
          }
          fake::start_again();
          EXPECT_EQ(run(probe()), INSTALL_OK);
          EXPECT_EQ(Tree::now(), fresh) << differences(Tree::now(), fresh);
          if (!died) break;
          ++second_kills;
        }
      }
      fake::reset();
      killed.restore();
      EXPECT_EQ(run(version(2)), INSTALL_OK);
      EXPECT_EQ(Tree::now(), fresh) << differences(Tree::now(), fresh);
    }
    std::printf(
        "%s: killed at %d calls, %d of them in the switch; %d kills of the completing run\n",
        update ? "update" : "fresh", changes, mid_switch, second_kills);
    EXPECT_GT(mid_switch, 3);
  }
}

// Stopped by the user (Ctrl-C) at every point the run asks, the last of
// them after the commit's sync and before the journal's rename: the run
// takes everything back and says so (INSTALL_INTERRUPTED). From the rename
// on it asks no more: the switch is finished.
TEST_F(SwitchTest, AnInterruptionAtEveryPollTakesTheRunBack) {
  for (bool update : {true, false}) {
    const Tree old = before(update);
    std::map<std::string, int> counts;
    int changes = 0, polls = 0;
    const Tree fresh = after(old, &counts, &changes, &polls);
    ASSERT_GT(polls, 20);
    for (int n = 0; n < polls; ++n) {
      SCOPED_TRACE(fmt::format("{}: interrupted from poll {}", update ? "update" : "fresh", n));
      fake::reset();
      old.restore();
      p.faults.interrupt_at = n;
      InstallReport report;
      EXPECT_EQ(run(version(2), &report), INSTALL_INTERRUPTED);
      EXPECT_EQ(Tree::now(), old) << differences(Tree::now(), old);
      EXPECT_EQ(report.files_failed, 0u);
      EXPECT_EQ(p.cursor_start & 0x30, 0) << "the cursor is visible again";
      EXPECT_EQ(p.open_handles, 0);
    }
  }
}

// ---------------------------------------------------------------------------
// What an earlier run left
// ---------------------------------------------------------------------------

// A journal of the given records (each kind, ordinal, path), committed
// (JOURNAL) or not (JOURNAL.NEW, with a header of zeros).
Bytes journal_of(const std::vector<std::tuple<uint8_t, uint32_t, std::string>>& records,
                 bool committed) {
  Bytes out(JOURNAL_RECORD_BYTES, 0);
  uint32_t crc = 0;
  for (const auto& [kind, ordinal, path] : records) {
    uint8_t r[JOURNAL_RECORD_BYTES];
    journal_record(r, kind, ordinal, path.c_str());
    crc = crc32_update(crc, r, JOURNAL_RECORD_BYTES);
    out.insert(out.end(), r, r + JOURNAL_RECORD_BYTES);
  }
  if (committed) journal_header(out.data(), uint32_t(records.size()), crc);
  return out;
}

std::string staged(uint32_t ordinal) {
  char path[PAYLOAD_PATH_BYTES];
  journal_staged_path(path, ordinal);
  return path;
}

TEST_F(SwitchTest, WhatAnEarlierRunLeftIsCompletedOrTakenBack) {
  struct Case {
    const char* name;
    void (*leave)(fake::Platform&);
    std::map<std::string, std::string> files;  // afterwards, the probe's run done
    std::set<std::string> dirs;
    bool recovered;
  } cases[] = {
      {"a switch cut off after its first move",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files["A.TXT"].data = bytes_of("new a");  // moved already
         p.files["B.TXT"].data = bytes_of("old b");
         p.files[staged(1)].data = bytes_of("new b");
         p.files[staged(2)].data = bytes_of("new c");
         p.files[JOURNAL_PATH].data = journal_of({{JOURNAL_MOVE, 0, ".\\A.TXT"},
                                                  {JOURNAL_MOVE, 1, ".\\B.TXT"},
                                                  {JOURNAL_MOVE, 2, ".\\CONFIG.DAT"}},
                                                 true);
       },
       {{"A.TXT", "new a"}, {"B.TXT", "new b"}, {"CONFIG.DAT", "new c"}},
       {"."},
       true},
      {"a keep record whose name holds data by then is passed over",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files["K.TXT"].data = bytes_of("the first copy");
         p.files[staged(1)].data = bytes_of("the second copy");
         p.files[staged(2)].data = bytes_of("an empty name gets it");
         p.files["E.TXT"];
         p.files[JOURNAL_PATH].data = journal_of({{JOURNAL_MOVE, 0, ".\\K.TXT"},
                                                  {JOURNAL_KEEP, 1, ".\\K.TXT"},
                                                  {JOURNAL_KEEP, 2, ".\\E.TXT"}},
                                                 true);
       },
       {{"K.TXT", "the first copy"}, {"E.TXT", "an empty name gets it"}},
       {"."},
       true},
      {"staged files and a new directory, not committed: taken back",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.dirs.insert("NEW");
         p.dirs.insert("NEW\\SUB");
         p.dirs.insert("KEPT");  // listed, but it holds a file now
         p.files["KEPT\\MINE.TXT"].data = bytes_of("the user's");
         p.files["A.TXT"].data = bytes_of("old a");
         p.files[staged(0)].data = bytes_of("new a");
         p.files[staged(1)].data = bytes_of("new b, half");
         // Its last record was being written when the power went: cut.
         p.files[JOURNAL_NEW_PATH].data = journal_of({{JOURNAL_DIR, 0, "NEW"},
                                                      {JOURNAL_DIR, 0, "KEPT"},
                                                      {JOURNAL_MOVE, 0, ".\\A.TXT"},
                                                      {JOURNAL_DIR, 0, "NEW\\SUB"},
                                                      {JOURNAL_MOVE, 1, ".\\B.TXT"}},
                                                     false);
         p.files[JOURNAL_NEW_PATH].data.resize(p.files[JOURNAL_NEW_PATH].data.size() - 7);
       },
       {{"A.TXT", "old a"}, {"KEPT\\MINE.TXT", "the user's"}},
       {".", "KEPT"},
       false},
      {"a journal whose CRC does not match: taken back, nothing moved",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files["A.TXT"].data = bytes_of("old a");
         p.files[staged(0)].data = bytes_of("new a");
         Bytes j = journal_of({{JOURNAL_MOVE, 0, ".\\A.TXT"}}, true);
         j[JOURNAL_CRC_AT] ^= 1;
         p.files[JOURNAL_PATH].data = j;
       },
       {{"A.TXT", "old a"}},
       {"."},
       false},
      {"a planted journal that leads out of the directory: taken back, nothing moved",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files[staged(0)].data = bytes_of("planted");
         p.files[JOURNAL_PATH].data = journal_of({{JOURNAL_MOVE, 0, "..\\ETC\\PASSWD"}}, true);
       },
       {},
       {"."},
       false},
      {"a journal cut short: taken back",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files[staged(0)].data = bytes_of("new a");
         Bytes j = journal_of({{JOURNAL_MOVE, 0, ".\\A.TXT"}, {JOURNAL_MOVE, 1, ".\\B.TXT"}}, true);
         j.resize(j.size() - JOURNAL_RECORD_BYTES);
         p.files[JOURNAL_PATH].data = j;
       },
       {},
       {"."},
       false},
      {"temporary files of older installers",
       [](fake::Platform& p) {
         p.files[STAGING_NAME].data = bytes_of("a file of that name");
         p.files["~KITCFG.$$$"].data = bytes_of("x");
         p.files["~KITTMP.$07"].data = bytes_of("x");
         p.files["~KITTMP.$15"].data = bytes_of("x");
       },
       {},
       {"."},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.leave(p);
    InstallReport report;
    EXPECT_EQ(run(probe(), &report), INSTALL_OK);
    EXPECT_EQ(report.recovered, c.recovered);
    EXPECT_EQ(report.files_written, 0u) << "the earlier run's files are not this run's";
    std::map<std::string, std::string> got;
    for (const auto& [path, f] : p.files)
      if (path != "INSTALL.EXE") got[path] = std::string(f.data.begin(), f.data.end());
    EXPECT_EQ(got, c.files);
    EXPECT_EQ(p.dirs, c.dirs);
  }
}

// A switch that cannot be completed (a directory now stands where a file
// goes) stops every run before it draws or stages anything, and says why.
TEST_F(SwitchTest, ASwitchThatCannotBeCompletedStopsTheNextRun) {
  p.dirs.insert(STAGING_NAME);
  p.dirs.insert("B.TXT");
  p.files[staged(0)].data = bytes_of("new b");
  p.files[JOURNAL_PATH].data = journal_of({{JOURNAL_MOVE, 0, ".\\B.TXT"}}, true);
  InstallReport report;
  EXPECT_EQ(run(version(2), &report), INSTALL_FAILURES);
  EXPECT_FALSE(report.drawn);
  EXPECT_TRUE(report.switch_pending);
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "B.TXT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_REPLACE);
  EXPECT_TRUE(p.files.count(JOURNAL_PATH)) << "left for the run after the obstacle is gone";
  p.dirs.erase("B.TXT");
  EXPECT_EQ(run(probe(), &report), INSTALL_OK);
  EXPECT_TRUE(report.recovered);
  EXPECT_EQ(p.files["B.TXT"].data, bytes_of("new b"));
}

// The staging name taken by something no run made: the run stops before it
// draws anything and names it; nothing of it is touched.
TEST_F(SwitchTest, TheStagingNameTakenByOthers) {
  struct Case {
    const char* name;
    void (*leave)(fake::Platform&);
    uint8_t error;
  } cases[] = {
      {"a link", [](fake::Platform& p) { p.specials.insert(STAGING_NAME); }, PLAT_ERROR_UNSAFE},
      {"a directory with a file no run made",
       [](fake::Platform& p) {
         p.dirs.insert(STAGING_NAME);
         p.files[STAGING_NAME "\\NOTES.TXT"].data = bytes_of("mine");
       },
       PLAT_ERROR_NONE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    c.leave(p);
    const Tree left = Tree::now();
    InstallReport report;
    EXPECT_EQ(run(version(2), &report), INSTALL_FAILURES);
    EXPECT_FALSE(report.drawn);
    EXPECT_EQ(Tree::now(), left);
    ASSERT_EQ(report.failures_kept, 1);
    EXPECT_STREQ(report.failures[0].path, STAGING_NAME);
    EXPECT_EQ(report.failures[0].problem, PROBLEM_WORK_DIR);
    EXPECT_EQ(report.failures[0].error, c.error);
  }
}

// ---------------------------------------------------------------------------
// The lock, the free space, the counters
// ---------------------------------------------------------------------------

TEST_F(SwitchTest, AnotherRunHoldingTheDirectoryStopsThisOneBeforeAnything) {
  const Tree old = before(true);
  // An earlier run's staging is the other run's business while it holds
  // the lock: not even recovery may touch it.
  p.dirs.insert(STAGING_NAME);
  p.files[staged(0)].data = bytes_of("the other run's");
  const Tree busy = Tree::now();
  p.faults.busy = true;
  InstallReport report;
  EXPECT_EQ(run(version(2), &report), INSTALL_BUSY);
  EXPECT_FALSE(report.drawn);
  EXPECT_EQ(Tree::now(), busy);
  for (const auto& e : p.events)
    EXPECT_TRUE(e.what == "open_read" || e.what == "read" || e.what == "seek" ||
                e.what == "close" || e.what == "lock")
        << e.what << " " << e.path;
}

// The space a run needs: each staged file and the journal in whole
// allocation units, one unit per directory to be made; files a run does not
// write (passed over, kept) take none. Too little is refused before
// anything is drawn or written, with both figures; exactly enough fits.
TEST_F(SwitchTest, FreeSpaceIsCheckedBeforeTheFirstWrite) {
  PayloadBuilder b;
  b.integrity();
  b.keep().dir(".").file("CONFIG.DAT", "cfg").file("USER.DAT", Bytes(3000, 'u'));
  b.replace().dir(".").file("A.DAT", Bytes(1, 'a')).file("B.DAT", Bytes(1024, 'b'));
  b.dir("NEW").file("C.DAT", Bytes(1025, 'c'));
  const Bytes installer = b.build();
  struct Case {
    const char* name;
    bool update, user_data;
    uint32_t unit;
    uint32_t needed_kb;
  } cases[] = {
      // Fresh: CONFIG.DAT 1 + USER.DAT 6 + A 1 + B 2 + C 3 units of 512,
      // NEW 1, the journal (6 records and the header, 224 bytes) 1: 15.
      {"fresh, units of 512", false, false, 512, 8},
      // The same in units of 4096: 5 files, NEW, the journal: 7 units.
      {"fresh, units of 4096", false, false, 4096, 28},
      // USER.DAT holds the user's data: kept, no room needed: 9 units.
      {"fresh over the user's data", false, true, 512, 5},
      // An update passes over the keep section: A 1 + B 2 + C 3 + NEW 1 +
      // the journal (4 records) 1 = 8 units.
      {"update", true, false, 512, 4},
  };
  for (const auto& c : cases) {
    for (int64_t spare : {-1024, -1, 0}) {
      SCOPED_TRACE(fmt::format("{}, {} bytes to spare", c.name, spare));
      fake::reset();
      if (c.update) p.files["CONFIG.DAT"].data = bytes_of("settings");
      if (c.user_data) p.files["USER.DAT"].data = bytes_of("mine");
      const Tree old = Tree::now();
      p.faults.unit = c.unit;
      p.faults.disk_free = int64_t(c.needed_kb) * 1024 + spare;
      InstallReport report;
      const int16_t status = run(installer, &report);
      EXPECT_EQ(report.space_needed_kb, c.needed_kb);
      if (spare < 0) {
        EXPECT_EQ(status, INSTALL_NO_SPACE);
        EXPECT_EQ(report.space_free_kb, c.needed_kb - 1);
        EXPECT_FALSE(report.drawn);
        EXPECT_EQ(Tree::now(), old);
        for (const auto& e : p.events) EXPECT_NE(e.what, "create");
      } else {
        EXPECT_EQ(status, INSTALL_OK);
        EXPECT_EQ(p.files["NEW\\C.DAT"].data, Bytes(1025, 'c'));
      }
    }
  }
  // Where the volume cannot say, and for a payload without file records,
  // nothing is checked: a full disk is found by the writes.
  fake::reset();
  p.faults.free_space_unknown = true;
  p.faults.disk_free = 100;
  InstallReport report;
  EXPECT_EQ(run(installer, &report), INSTALL_FAILURES);
  EXPECT_EQ(report.failures[0].problem, PROBLEM_WRITE);
  EXPECT_EQ(report.space_needed_kb, 0u);
}

// Counts past 16 bits: 70,001 files are 70,001 files written; in the check,
// 65,537 refused names are 65,537 failures and no success.
TEST_F(SwitchTest, CountersPast16Bits) {
  p.record_events = false;
  PayloadBuilder b;
  b.dir(".");
  for (uint32_t i = 0; i < 70001; ++i) b.file_stream(fmt::format("F{:05X}.DAT", i), {});
  InstallReport report;
  EXPECT_EQ(run(b.build(), &report), INSTALL_OK)
      << report.failures[0].path << ": " << int(report.failures[0].problem);
  EXPECT_EQ(report.files_written, 70001u);
  EXPECT_EQ(p.files.count("F11170.DAT"), 1u);

  fake::reset();
  p.record_events = false;
  PayloadBuilder bad;
  bad.dir(".");
  for (uint32_t i = 0; i < 65537; ++i) bad.file_stream("A B", {});
  p.files["INSTALL.EXE"].data = bad.build();
  EXPECT_EQ(run_installer(&report, INSTALL_CHECK), INSTALL_DAMAGED);
  EXPECT_EQ(report.files_failed, 65537u);
  EXPECT_EQ(report.files_written, 0u);
}

// The same name twice in a payload is written as a run that moved each file
// into place at once would write it: a later replace-section copy wins, a
// later keep-section copy is passed over once the first gave the name data.
TEST_F(SwitchTest, TheSameNameTwiceEndsAsItAlwaysDid) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "first a").file("B.TXT", "");
  b.keep().file("A.TXT", "keep a").file("B.TXT", "keep b");
  b.replace().file("C.TXT", "first c").file("C.TXT", "second c");
  b.keep().file("CONFIG.DAT", "one").file("CONFIG.DAT", "two");
  InstallReport report;
  EXPECT_EQ(run(b.build(), &report), INSTALL_OK);
  auto text = [&](const char* path) {
    const Bytes& d = p.files[path].data;
    return std::string(d.begin(), d.end());
  };
  EXPECT_EQ(text("A.TXT"), "first a");
  EXPECT_EQ(text("B.TXT"), "keep b") << "an empty file holds no data";
  EXPECT_EQ(text("C.TXT"), "second c");
  EXPECT_EQ(text("CONFIG.DAT"), "one");
  EXPECT_EQ(report.files_written + report.files_kept, 8u);
  EXPECT_EQ(report.files_kept, 2u);
}

}  // namespace
}  // namespace kit::test
