// The installer's main routine against the in-memory platform: fresh and
// update installations, keep and replace sections, damaged payloads and
// unsafe names. Each test builds an installer file record by record, runs
// installer_main, and reads back the files, times, events and screen.

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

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

Bytes pattern(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = uint8_t("0123456789 abcdefXYZ\r\n"[rng() % 22]);
  return out;
}

struct InstallerTest : FakeMachineTest {
  int16_t run(const PayloadBuilder& b, InstallReport* report = nullptr) {
    return run(b.build(), report);
  }
  int16_t run(const Bytes& installer, InstallReport* report = nullptr) {
    p.files["INSTALL.EXE"].data = installer;
    p.events.clear();
    int16_t status = run_installer(report);
    EXPECT_EQ(p.open_handles, 0) << "every file is closed by the end of the run";
    for (const auto& [path, file] : p.files)
      EXPECT_EQ(path.find("~KIT"), std::string::npos) << "a temporary file is left: " << path;
    return status;
  }

  bool has_file(const std::string& path) const { return p.files.count(path) != 0; }
  Bytes contents(const std::string& path) { return p.files[path].data; }

  // show_progress draws from (3, 14); draw_install_screen goes there once
  // for the track.
  int progress_calls() const {
    int n = 0;
    for (const auto& e : p.events)
      if (e.what == "goto" && e.a == 3 && e.b == 14) ++n;
    return n - 1;
  }

  int count(const std::string& what, const std::string& path) const {
    return int(std::count_if(p.events.begin(), p.events.end(), [&](const fake::Event& e) {
      return e.what == what && e.path == path;
    }));
  }

  // The bar's cells on row 14 from column 3.
  int bar_length() const {
    int n = 0;
    while (n < 78 && p.cells[13][2 + n].glyph == 0xDB) ++n;
    return n;
  }

  void expect_finished_screen() {
    EXPECT_EQ(bar_length(), 76) << "a finished run shows exactly the full track";
    EXPECT_EQ(p.cells[13][78].glyph, ' ');
    expect_finished_screen_but_bar();
  }
  // A run that stopped early leaves its bar where it was.
  void expect_finished_screen_but_bar() {
    EXPECT_EQ(p.cursor_column, 1);
    EXPECT_EQ(p.cursor_row, 24);
    EXPECT_EQ(p.cursor_start & 0x30, 0) << "the cursor is visible at the end";
  }
};

struct Expected {
  const char* path;
  Bytes data;
  uint16_t date, time;
};

TEST_F(InstallerTest, FreshInstallationWritesEveryDirectoryAndFile) {
  const Expected files[] = {
      {"DATA\\SUB\\SAMPLE.TXT", pattern(3000, 1), 0x1AB4, 0x1400},
      {"DATA\\NOTES.TXT", pattern(10, 2), 0x2A43, 0x20A3},
      {"CONFIG.DAT", bytes_of("config"), 0x0021, 0x0000},
      {"PROG.EXE", pattern(70000, 3), 0xFF9F, 0xBF7D},  // 2107-12-31 23:59:58
      {"README.TXT", Bytes(9000, 'r'), 0x3C21, 0x8000},
      {"LANG\\MENU.DAT", {}, 0x1234, 0x5678},
  };
  PayloadBuilder b;
  b.keep().dir("DATA").dir("DATA\\SUB");
  b.file("SAMPLE.TXT", files[0].data, files[0].date, files[0].time);
  b.dir("DATA").file("NOTES.TXT", files[1].data, files[1].date, files[1].time);
  b.dir(".").file("CONFIG.DAT", files[2].data, files[2].date, files[2].time);
  b.replace().dir(".");
  b.file("PROG.EXE", files[3].data, files[3].date, files[3].time);
  b.file("README.TXT", files[4].data, files[4].date, files[4].time);
  b.dir("LANG").file("MENU.DAT", files[5].data, files[5].date, files[5].time);

  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(p.dirs, (std::set<std::string>{".", "DATA", "DATA\\SUB", "LANG"}));
  EXPECT_EQ(p.files.size(), std::size(files) + 1);  // and the installer itself
  for (const auto& f : files) {
    SCOPED_TRACE(f.path);
    ASSERT_TRUE(has_file(f.path));
    EXPECT_EQ(p.files[f.path].data, f.data);
    EXPECT_EQ(p.files[f.path].date, f.date);
    EXPECT_EQ(p.files[f.path].time, f.time);
    EXPECT_TRUE(p.files[f.path].synced);
  }
  // Every file is staged whole (created, written, stamped after its data,
  // closed) before the volume is put on the disk, and only then is any of
  // them moved into place; CONFIG.DAT, the mark of an installation, last.
  std::vector<std::string> order;
  for (const auto& e : p.events) {
    bool staged = e.path.rfind("~KITTMP.$$$\\0", 0) == 0;
    if ((staged && (e.what == "create" || e.what == "set_time" || e.what == "close")) ||
        e.what == "sync_volume")
      order.push_back(e.what);
    else if (e.what == "replace" && e.path.rfind("~KIT", 0) != 0)
      order.push_back("replace " + e.path);
  }
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(files); ++i)
    expected.insert(expected.end(), {"create", "set_time", "close"});
  expected.push_back("sync_volume");  // the commit
  for (const char* path : {"DATA\\SUB\\SAMPLE.TXT", "DATA\\NOTES.TXT", "PROG.EXE", "README.TXT",
                           "LANG\\MENU.DAT", "CONFIG.DAT"})
    expected.push_back(std::string("replace ") + path);
  expected.push_back("sync_volume");  // the switch
  EXPECT_EQ(order, expected);
  expect_finished_screen();
}

// Reads of the payload: records 26 bytes at a time, streams in requests
// capped at the bytes left, and no read call for a request of 0 bytes.
TEST_F(InstallerTest, PayloadIsReadInRecordsAndCappedRequests) {
  Bytes big = pattern(5000, 4);
  Bytes stream = stream_of(big);
  ASSERT_GT(stream.size(), 2048u);
  PayloadBuilder b;
  b.dir(".").file("BIG.DAT", big);
  EXPECT_EQ(run(b), INSTALL_OK);
  std::vector<int64_t> reads;  // requested counts
  for (const auto& e : p.events)
    if (e.what == "read" && e.path == "INSTALL.EXE") reads.push_back(e.a);
  // The trailer, the first record once more to see whether it is an
  // integrity record, then the "." and BIG.DAT records.
  std::vector<int64_t> expected = {4, 26, 26, 26};
  for (size_t left = stream.size(); left > 0; left -= std::min<size_t>(left, 2048))
    expected.push_back(int64_t(std::min<size_t>(left, 2048)));
  expected.push_back(26);  // meets the trailer: the end
  EXPECT_EQ(reads, expected);
  // One redraw after each of the decoder's requests, the last one delivering 0.
  EXPECT_EQ(progress_calls(), int(expected.size()) - 5 + 1);
  EXPECT_EQ(contents("BIG.DAT"), big);
}

TEST_F(InstallerTest, UpdateInstallationPassesOverKeepSections) {
  p.files["CONFIG.DAT"] = fake::File{bytes_of("user settings"), 0x1111, 0x2222};
  p.files["OLD.EXE"] = fake::File{bytes_of("old program, longer than the new one"), 1, 2};
  PayloadBuilder b;
  b.keep().dir("SAMPLES").file("S1.TXT", "sample").dir(".").file("CONFIG.DAT", "default");
  b.replace().dir(".").file("OLD.EXE", "new").file("NEW.EXE", "fresh");

  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(p.dirs, (std::set<std::string>{"."})) << "no keep-section directory is created";
  EXPECT_FALSE(has_file("SAMPLES\\S1.TXT"));
  EXPECT_EQ(contents("CONFIG.DAT"), bytes_of("user settings"));
  EXPECT_EQ(p.files["CONFIG.DAT"].date, 0x1111);
  EXPECT_EQ(count("replace", "CONFIG.DAT"), 0) << "passed over";
  EXPECT_EQ(count("create", "~KITTMP.$$$\\00000002"), 0) << "two files staged, no more";
  EXPECT_EQ(contents("OLD.EXE"), bytes_of("new"));
  EXPECT_EQ(contents("NEW.EXE"), bytes_of("fresh"));
  // Passed over: 2 directories and 2 files, one redraw each; written: 2
  // files of one block, two decoder reads each.
  EXPECT_EQ(progress_calls(), 4 + 2 * 2);
  expect_finished_screen();
}

// A passed-over ENTRY_DIR leaves the target as it was.
TEST_F(InstallerTest, PassedOverDirectoryKeepsTheTarget) {
  for (bool update : {false, true}) {
    SCOPED_TRACE(update ? "update" : "fresh");
    fake::reset();
    if (update) p.files["CONFIG.DAT"].data = bytes_of("x");
    PayloadBuilder b;
    b.dir(".")
        .file("A.TXT", "a")
        .keep()
        .dir("DATA")
        .file("K.TXT", "k")
        .replace()
        .file("B.TXT", "b");
    EXPECT_EQ(run(b), INSTALL_OK);
    EXPECT_TRUE(has_file(update ? "B.TXT" : "DATA\\B.TXT"));
  }
}

// A former installation without CONFIG.DAT: kept files that hold data stay
// with their contents and dates; empty and missing ones are written.
TEST_F(InstallerTest, FreshInstallationOverAFormerOneKeepsFilesWithData) {
  p.files["A.DAT"] = fake::File{bytes_of("mine"), 0x0101, 0x0202};
  p.files["B.DAT"] = fake::File{{}, 0x0303, 0x0404};
  p.files["R.EXE"] = fake::File{bytes_of("old"), 0x0505, 0x0606};
  PayloadBuilder b;
  b.keep().dir(".").file("A.DAT", "new a", 0x4000, 0x5000).file("B.DAT", "new b", 0x4001, 0x5001);
  b.file("C.DAT", "new c", 0x4002, 0x5002).file("CONFIG.DAT", "cfg");
  b.replace().dir(".").file("R.EXE", "new r", 0x4003, 0x5003);

  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(contents("A.DAT"), bytes_of("mine"));
  EXPECT_EQ(p.files["A.DAT"].date, 0x0101);
  EXPECT_EQ(p.files["A.DAT"].time, 0x0202);
  EXPECT_EQ(count("write", "A.DAT"), 0);
  EXPECT_EQ(count("replace", "A.DAT"), 0) << "a kept file is not written over";

  for (const char* name : {"B.DAT", "C.DAT", "R.EXE"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(contents(name), bytes_of(std::string("new ") + char(std::tolower(name[0]))));
  }
  EXPECT_EQ(p.files["C.DAT"].date, 0x4002);
  EXPECT_TRUE(has_file("CONFIG.DAT"));
}

// Whatever a replace-section name held, the new file takes it: a longer
// file leaves no byte behind, a read-only one (which the installer may well
// have made itself, for a product file packed read-only) is replaced too.
TEST_F(InstallerTest, ExistingFilesInAReplaceSection) {
  p.files["LONG.TXT"] = fake::File{Bytes(5000, 'o'), 1, 1};
  p.files["RO.TXT"] = fake::File{bytes_of("read-only"), 2, 2, true};
  PayloadBuilder b;
  b.dir(".").file("LONG.TXT", "short", 0x3000, 0x3001).file("RO.TXT", "replaced", 0x3002, 0x3003);
  b.file("AFTER.TXT", "after");
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_OK);
  EXPECT_EQ(contents("LONG.TXT"), bytes_of("short")) << "no byte of the old file remains";
  EXPECT_EQ(p.files["LONG.TXT"].date, 0x3000);
  EXPECT_EQ(contents("RO.TXT"), bytes_of("replaced"));
  EXPECT_EQ(p.files["RO.TXT"].date, 0x3002);
  EXPECT_FALSE(p.files["RO.TXT"].read_only);
  EXPECT_EQ(contents("AFTER.TXT"), bytes_of("after"));
  EXPECT_EQ(report.files_written, 3);
}

// A directory that cannot be made stops the run before anything else is
// decoded; the report names the directory and why.
TEST_F(InstallerTest, ADirectoryThatCannotBeMadeStopsTheRun) {
  p.files["GOOD.TXT"].data = bytes_of("old");
  PayloadBuilder b;
  b.dir(".").file("GOOD.TXT", "good");
  b.dir("MISSING\\SUB").file("LOST.TXT", pattern(5000, 9));
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
  EXPECT_EQ(p.dirs, (std::set<std::string>{"."}));
  EXPECT_EQ(contents("GOOD.TXT"), bytes_of("old")) << "all or nothing";
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_EQ(report.files_failed, 1u);
  EXPECT_STREQ(report.failures[0].path, "MISSING\\SUB");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_MAKE_DIR);
  EXPECT_EQ(report.failures[0].error, PLAT_ERROR_NOT_FOUND);
  EXPECT_STREQ(install_problem_text(report.failures[0].problem, report.failures[0].error),
               "no such directory");
  EXPECT_EQ(count("create", "~KITTMP.$$$\\00000001"), 0) << "LOST.TXT is never decoded";
  expect_finished_screen_but_bar();
}

// A payload that names a file and, after it, a directory of the same path
// (no packed tree can, a hostile payload may): staging made the directory,
// so the file could never be moved into place. The run finds that before
// its commit and is taken back whole, the directory it made included;
// nothing is left for a next run to complete. With the directory first,
// the file is refused as it is staged.
TEST_F(InstallerTest, AFileAndThenADirectoryOfOnePathFailBeforeTheCommit) {
  for (bool file_first : {true, false}) {
    SCOPED_TRACE(file_first ? "file first" : "directory first");
    SetUp();
    p.files["OLD.TXT"].data = bytes_of("old");
    PayloadBuilder b;
    if (file_first) b.dir(".").file("A.TXT", "file").dir("A.TXT").file("B.TXT", "in it");
    if (!file_first) b.dir("A.TXT").file("B.TXT", "in it").dir(".").file("A.TXT", "file");
    InstallReport report;
    EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
    EXPECT_EQ(p.dirs, (std::set<std::string>{"."}));
    EXPECT_EQ(p.files.size(), 2u) << "the installer and OLD.TXT, nothing staged";
    EXPECT_EQ(contents("OLD.TXT"), bytes_of("old"));
    EXPECT_FALSE(report.switch_pending);
    ASSERT_EQ(report.failures_kept, 1);
    EXPECT_STREQ(report.failures[0].path, "A.TXT");
    EXPECT_EQ(report.failures[0].problem, PROBLEM_NOT_FILE);
    EXPECT_EQ(count("replace", "~KITTMP.$$$\\JOURNAL"), 0) << "never committed";
  }
}

// A stream of 0 to 4 bytes is refused by the decoder after one read: an
// empty file with the stored time results, and the next record is read at
// the right place.
TEST_F(InstallerTest, StreamsOfZeroToFourBytesGiveEmptyFiles) {
  Bytes stream = stream_of(bytes_of("abc"));
  PayloadBuilder b;
  b.dir(".");
  for (size_t size = 0; size <= 4; ++size)
    b.file_stream(fmt::format("F{}.DAT", size), Bytes(stream.begin(), stream.begin() + size),
                  uint16_t(0x2000 + size), 0x0800);
  b.file("NEXT.TXT", "next");
  EXPECT_EQ(run(b), INSTALL_OK);
  for (size_t size = 0; size <= 4; ++size) {
    std::string name = fmt::format("F{}.DAT", size);
    SCOPED_TRACE(name);
    ASSERT_TRUE(has_file(name));
    EXPECT_TRUE(contents(name).empty());
    EXPECT_EQ(p.files[name].date, 0x2000 + size);
  }
  EXPECT_EQ(contents("NEXT.TXT"), bytes_of("next"));
}

TEST_F(InstallerTest, RecordsTheWalkPassesOver) {
  struct Case {
    const char* name;
    void (*build)(PayloadBuilder&);
    std::map<std::string, std::string> files;
    const char* failed = nullptr;  // the file that stops the run: nothing is written
  } cases[] = {
      {"unknown kinds carry no data",
       [](PayloadBuilder& b) {
         b.dir(".").record(3, "JUNK", 0, 0, 999).record(0, "").record(0xFFFF, "X");
         b.file("A.TXT", "a");
       },
       {{"A.TXT", "a"}}},
      {"two markers in a row: the second sets the mode",
       [](PayloadBuilder& b) {
         b.keep().replace().dir(".").file("OLD.TXT", "new");
         b.replace().keep().file("KEEP.TXT", "new");
       },
       {{"OLD.TXT", "new"}, {"KEEP.TXT", "kept"}}},
      {"entries before the first marker are in replace mode",
       [](PayloadBuilder& b) { b.dir(".").file("OLD.TXT", "new"); },
       {{"OLD.TXT", "new"}, {"KEEP.TXT", "kept"}}},
      {"a file before any directory goes to the installation directory",
       [](PayloadBuilder& b) { b.file("FIRST.TXT", "first").dir(".").file("A.TXT", "a"); },
       {{"FIRST.TXT", "first"}, {"A.TXT", "a"}}},
      {"a 13-character directory path",
       [](PayloadBuilder& b) { b.dir("DATA").dir("DATA\\SUBDIR12").file("ABCDEFGH.TXT", "13"); },
       {{"DATA\\SUBDIR12\\ABCDEFGH.TXT", "13"}}},
      {"a file name without a NUL in its 14 bytes is refused",
       [](PayloadBuilder& b) { b.dir(".").file("A.TXT", "a").file("ABCDEFGHIJ.TXT", "14"); },
       {},
       "."},  // the name cannot be shown: the directory is
      {"a directory name without a NUL: its files are refused",
       [](PayloadBuilder& b) {
         b.dir(".").file("A.TXT", "a").dir("ABCDEFGHIJKLMN").file("B.TXT", "b");
       },
       {},
       "\\B.TXT"},
      {"a file record before a directory entry describes nothing",
       [](PayloadBuilder& b) {
         b.file_info(99, 0, 0).dir(".").file("A.TXT", "a");
         b.file_info(1, crc32_update(0, (const uint8_t*)"b", 1), 0600).file("B.TXT", "b");
       },
       {{"A.TXT", "a"}, {"B.TXT", "b"}}},
      {"a file record is checked against the file right after it",
       [](PayloadBuilder& b) {
         b.dir(".").file("A.TXT", "a").file_info(1, 0, 0600).file("C.TXT", "c");
       },
       {},
       "C.TXT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    p.files["OLD.TXT"].data = bytes_of("old");
    p.files["KEEP.TXT"].data = bytes_of("kept");
    PayloadBuilder b;
    c.build(b);
    InstallReport report;
    EXPECT_EQ(run(b, &report), c.failed ? INSTALL_FAILURES : INSTALL_OK);
    if (c.failed) {
      ASSERT_EQ(report.failures_kept, 1);
      EXPECT_STREQ(report.failures[0].path, c.failed);
    }
    std::map<std::string, std::string> got;
    for (const auto& [path, f] : p.files)
      if (path != "INSTALL.EXE") got[path] = std::string(f.data.begin(), f.data.end());
    std::map<std::string, std::string> want = {{"OLD.TXT", "old"}, {"KEEP.TXT", "kept"}};
    for (const auto& [path, text] : c.files) want[path] = text;
    EXPECT_EQ(got, want);
  }
}

// Trailers that find no records: the screen is drawn, nothing installed,
// the cursor restored.
TEST_F(InstallerTest, TrailersWithoutRecords) {
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a");
  Bytes file = b.build();
  uint32_t length = uint32_t(file.size());
  struct Case {
    const char* name;
    uint32_t trailer;
  } cases[] = {
      {"the trailer itself", length - 4},
      {"the end of the file", length},
      {"beyond the end", length + 1000},
      {"negative as a signed offset", 0xFFFFFFF0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    EXPECT_EQ(run(b.build(c.trailer)), INSTALL_OK);
    EXPECT_FALSE(has_file("A.TXT"));
    EXPECT_EQ(count("make_dir", "."), 0);
    EXPECT_EQ(p.row_text(9).substr(29, 21), "SOFTWARE INSTALLATION");
    EXPECT_EQ(progress_calls(), 0);
    EXPECT_EQ(p.cursor_column, 1);
    EXPECT_EQ(p.cursor_row, 24);
    EXPECT_EQ(p.cursor_start, 6);
  }
  // An installer too short to hold a trailer ends the same way.
  fake::reset();
  EXPECT_EQ(run(Bytes{1, 2}), INSTALL_OK);
  EXPECT_EQ(p.cursor_row, 24);
}

// A full disk (a payload without file records, so that no free space is
// checked before): the file that does not fit stops the run, nothing more of
// it is written after the first failed write, and every name keeps what it
// held; the run says which file and why.
TEST_F(InstallerTest, AFullDiskLeavesTheOldFilesAndStopsWriting) {
  p.files["BIG.DAT"] = fake::File{bytes_of("old contents"), 0x0101, 0x0202};
  p.faults.disk_free = 4096 + 100;
  Bytes data = pattern(20000, 5);
  PayloadBuilder b;
  b.dir(".").file("NEXT.TXT", "n").file("BIG.DAT", data, 0x3333, 0x4444).file("LAST.TXT", "l");
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
  EXPECT_EQ(contents("BIG.DAT"), bytes_of("old contents"));
  EXPECT_EQ(p.files["BIG.DAT"].date, 0x0101);
  EXPECT_FALSE(has_file("NEXT.TXT")) << "a file that fitted is taken back too";
  EXPECT_FALSE(has_file("LAST.TXT"));
  EXPECT_EQ(*p.faults.disk_free, 4096 + 100) << "every staged byte given back";
  int writes = 0;
  for (const auto& e : p.events)
    if (e.what == "write" && e.path == "~KITTMP.$$$\\00000001") ++writes;
  EXPECT_EQ(writes, 2) << "one block whole, one short, then no more";
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "BIG.DAT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_WRITE);
  EXPECT_STREQ(install_problem_text(report.failures[0].problem, report.failures[0].error),
               "disk full");
  EXPECT_EQ(report.files_written, 0);
}

// Damaged streams are not installed and stop the run; sound ones of odd
// shapes (empty, bytes after the end code) cannot derail the walk: after
// every file entry it goes on at the end of that entry's data.
TEST_F(InstallerTest, DamagedStreamsStopTheRunAndOddSoundOnesDoNot) {
  std::mt19937 rng(11);
  Bytes garbage(3000);
  for (auto& x : garbage) x = uint8_t(rng());
  Bytes good = stream_of(pattern(2000, 6));
  Bytes spare = stream_of(bytes_of("spare"));
  spare.insert(spare.end(), 3000, 0xEE);  // bytes after the end code, past the first block
  Bytes bad_header = {0x07, 0x09};
  bad_header.insert(bad_header.end(), 3000, 0x55);
  Bytes aborted = StreamWriter().literals("cut").length_value(20).bytes();
  aborted.push_back(0);  // the length completes, the distance does not
  Bytes cut = stream_of(pattern(3000, 7));
  cut.resize(cut.size() - 3);
  Bytes noise = {0x00, 0x06};
  noise.insert(noise.end(), garbage.begin(), garbage.end());

  const std::pair<const char*, Bytes> damaged[] = {
      {"a header it refuses, after one block", bad_header},
      {"noise: decodes to something, stops anywhere", noise},
      {"cut inside a match", aborted},
      {"cut inside a literal", cut},
  };
  for (const auto& [what, stream] : damaged) {
    SCOPED_TRACE(what);
    fake::reset();
    p.files["BAD.DAT"].data = bytes_of("old");
    PayloadBuilder b;
    b.dir(".").file_stream("GOOD.DAT", good).file_stream("BAD.DAT", stream);
    b.file_stream("AFTER.DAT", good);
    InstallReport report;
    EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
    EXPECT_EQ(contents("BAD.DAT"), bytes_of("old")) << "a damaged file is not moved into place";
    EXPECT_FALSE(has_file("GOOD.DAT"));
    EXPECT_FALSE(has_file("AFTER.DAT"));
    ASSERT_EQ(report.failures_kept, 1);
    EXPECT_STREQ(report.failures[0].path, "BAD.DAT");
    EXPECT_EQ(report.failures[0].problem, PROBLEM_DAMAGED);
  }

  fake::reset();
  PayloadBuilder b;
  b.dir(".");
  b.file_stream("SHORT.DAT", {0x00, 0x06});  // 0 to 4 bytes: the format's empty file
  b.file_stream("SPARE.DAT", spare);         // complete; the decoder stops before the entry's end
  b.file_stream("GOOD.DAT", good);
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_OK);
  EXPECT_TRUE(has_file("SHORT.DAT"));
  EXPECT_TRUE(contents("SHORT.DAT").empty());
  EXPECT_EQ(contents("SPARE.DAT"), bytes_of("spare"));
  EXPECT_EQ(contents("GOOD.DAT"), pattern(2000, 6));
  EXPECT_EQ(p.files["GOOD.DAT"].date, 0x1AB4);
  EXPECT_EQ(report.files_written, 3);
}

TEST_F(InstallerTest, AFailingReadFailsTheFileAndTheRun) {
  // Reads: trailer, the first record (is it an integrity record?), "."
  // record, file record, then the stream's first read.
  p.faults.fail_read_at = 4;
  PayloadBuilder b;
  b.dir(".").file("A.DAT", pattern(100, 1)).file("B.DAT", "b");
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
  EXPECT_FALSE(has_file("A.DAT"));
  EXPECT_FALSE(has_file("B.DAT"));
  EXPECT_STREQ(report.failures[0].path, "A.DAT");
}

// Reads that deliver less than asked: the decoder takes blocks of any size,
// so files still install; a record read that comes back short ends the walk.
TEST_F(InstallerTest, ShortReads) {
  Bytes data = pattern(9000, 3);
  PayloadBuilder b;
  b.dir("DATA").file("A.DAT", data).file("B.DAT", "b");
  p.faults.read_limit = 100;
  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(contents("DATA\\A.DAT"), data);
  EXPECT_EQ(contents("DATA\\B.DAT"), bytes_of("b"));
  expect_finished_screen();

  fake::reset();
  p.faults.read_limit = 25;  // not even one whole record
  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(p.dirs, (std::set<std::string>{"."}));
  EXPECT_EQ(p.cursor_row, 24);
}

TEST_F(InstallerTest, AStampThatCannotBeSetIsNoFailure) {
  p.faults.fail_set_time = true;
  p.dirs.insert("DATA");  // exists already, as after an earlier installation
  PayloadBuilder b;
  b.dir(".").file("A.TXT", "a").dir("DATA").file("B.TXT", "b");
  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(contents("A.TXT"), bytes_of("a"));
  EXPECT_EQ(p.files["A.TXT"].date, 0);
  EXPECT_EQ(contents("DATA\\B.TXT"), bytes_of("b"));
  EXPECT_EQ(count("make_dir", "DATA"), 0) << "an existing directory is not made again";
}

// Names that are no plain MS-DOS 8.3 names could resolve outside the
// installation directory (MS-DOS resolves "...", ".. " and ". ." like "..")
// or into a device: nothing is created or written under them, or at all,
// and the run names the file.
TEST_F(InstallerTest, UnsafeNamesAreNeverCreatedOrWritten) {
  const char* dirs[] = {"..",   "..\\UP", "\\ROOT",    "C:",         "C:DIR", "A/B",    "A\\\\B",
                        "A\\",  "",       "X\\..\\..", "\\\\SRV\\S", "/ETC",  ".. ",    "...",
                        "....", ". .",    " A",        "A ",         "CON",   "LPT1.X", "A\\NUL"};
  const char* files[] = {"..",     "A/B.TXT", "C:X.TXT", "\\ROOT.TXT",  "",
                         "A .TXT", "CON",     "AUX.TXT", "~KITTMP.$$$", "TOOLONGNAME.TXT",
                         "A.B.C",  "*.TXT",   ".TXT"};
  auto expect_nothing_outside_the_work_directory = [&] {
    for (const auto& e : p.events) {
      if (e.what == "make_dir" || e.what == "create" || e.what == "replace" || e.what == "delete" ||
          e.what == "remove_dir") {
        EXPECT_EQ(e.path.rfind("~KIT", 0), 0u) << e.what << " " << e.path;
      }
    }
    EXPECT_FALSE(has_file("OK.TXT"));
  };
  for (const char* d : dirs) {
    SCOPED_TRACE(testing::Message() << "directory \"" << d << "\"");
    fake::reset();
    PayloadBuilder b;
    b.dir(".").file("OK.TXT", "ok").dir(d).file("EVIL.TXT", pattern(3000, 2));
    InstallReport report;
    EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
    expect_nothing_outside_the_work_directory();
    ASSERT_EQ(report.failures_kept, 1);
    EXPECT_EQ(report.failures[0].problem, PROBLEM_BAD_NAME);
  }
  for (const char* f : files) {
    SCOPED_TRACE(testing::Message() << "file \"" << f << "\"");
    fake::reset();
    PayloadBuilder b;
    b.dir(".").file("OK.TXT", "ok").file(f, pattern(3000, 2));
    InstallReport report;
    EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
    expect_nothing_outside_the_work_directory();
    EXPECT_EQ(report.failures[0].problem, PROBLEM_BAD_NAME);
  }
}

TEST_F(InstallerTest, OwnExecutableThatCannotBeOpened) {
  struct Case {
    const char* name;
    const char* executable;
    bool exists;
  } cases[] = {{"no path from the platform", nullptr, true}, {"file gone", "INSTALL.EXE", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    p.executable = c.executable;
    p.cells[0][0].glyph = 'Q';
    if (c.exists) p.files["INSTALL.EXE"].data = PayloadBuilder().dir(".").file("A", "a").build();
    EXPECT_EQ(run_installer() & 0xFF, 255);
    for (const auto& e : p.events) {
      EXPECT_NE(e.what, "make_dir");
      EXPECT_NE(e.what, "create");
      EXPECT_NE(e.what, "clear");
      EXPECT_NE(e.what, "console_write");
      EXPECT_NE(e.what, "cursor_write");
    }
    EXPECT_EQ(p.cells[0][0].glyph, 'Q') << "the screen is untouched";
    EXPECT_EQ(p.open_handles, 0);
  }
}

TEST_F(InstallerTest, NoMemoryForTheWorkAreaTouchesNothing) {
  p.faults.fail_alloc = true;
  p.files["INSTALL.EXE"].data = PayloadBuilder().dir(".").file("A", "a").build();
  EXPECT_EQ(run_installer(), INSTALL_NO_MEMORY);
  EXPECT_TRUE(p.events.empty());
}

// A second run in the same directory is an update installation, because the
// first one wrote CONFIG.DAT from its keep section.
TEST_F(InstallerTest, SecondRunIsAnUpdate) {
  PayloadBuilder b;
  b.keep().dir(".").file("CONFIG.DAT", "defaults").file("USER.DAT", "sample");
  b.replace().dir(".").file("PROG.EXE", "v1");
  EXPECT_EQ(run(b), INSTALL_OK);
  p.files["USER.DAT"].data = bytes_of("edited by the user");
  p.files.erase("CONFIG.DAT");
  p.files["CONFIG.DAT"].data = bytes_of("settings");
  p.files.erase("PROG.EXE");
  EXPECT_EQ(run(b), INSTALL_OK);
  EXPECT_EQ(contents("USER.DAT"), bytes_of("edited by the user"));
  EXPECT_EQ(contents("CONFIG.DAT"), bytes_of("settings"));
  EXPECT_EQ(contents("PROG.EXE"), bytes_of("v1"));
}

// The decoder's work area is allocated once and handed over unchanged for
// every file; history of one file never leaks into the next.
TEST_F(InstallerTest, ManyFilesShareOneWorkArea) {
  PayloadBuilder b;
  b.dir(".");
  std::vector<Bytes> data;
  for (int i = 0; i < 20; ++i) {
    data.push_back(pattern(size_t(500 * i), uint32_t(i)));
    b.file(fmt::format("F{}", i), data.back());
  }
  EXPECT_EQ(run(b), INSTALL_OK);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(contents(fmt::format("F{}", i)), data[size_t(i)]);
}

}  // namespace
}  // namespace kit::test
