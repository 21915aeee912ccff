// The reasons the installer gives for a failure, one word for each platform
// error and problem, and the MS-DOS answers that stop a run before its
// commit: a name a device driver claims, a path the system cannot take.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "format/product_text.h"
#include "installer/internal.h"
#include "platform/fake/fake_platform.h"
#include "tests/support/fake_machine_test.h"
#include "tests/support/payload_builder.h"
#include "tests/support/run_installer.h"

namespace kit::test {
namespace {

using namespace installer;

// The words are one packed string per table: each index must give its own
// word, and one past the end the fallback.
TEST(Reasons, EveryErrorAndProblemHasItsWord) {
  const std::map<uint8_t, const char*> errors = {
      {PLAT_ERROR_NONE, "input/output error"},
      {PLAT_ERROR_DISK_FULL, "disk full"},
      {PLAT_ERROR_DENIED, "permission denied"},
      {PLAT_ERROR_NOT_FOUND, "no such directory"},
      {PLAT_ERROR_UNSAFE, "a link or special file is in the way"},
      {PLAT_ERROR_NO_HANDLE, "too many open files"},
      {PLAT_ERROR_IO, "input/output error"},
      {PLAT_ERROR_BUSY, "input/output error"},
      {PLAT_ERROR_TOO_LARGE, "file size limit"},
      {PLAT_ERROR_NOT_DIR, "a file is in the way"},
      {PLAT_ERROR_READ_ONLY, "the disk is write-protected or read-only"},
      {PLAT_ERROR_DIR_FULL, "the directory is full"},
      {PLAT_ERROR_PATH_TOO_LONG, "the path is too long for MS-DOS"},
      {PLAT_ERROR_LABEL, "the disk's volume label has that name"},
      {PLAT_ERROR_LABEL + 1, "input/output error"},
      {200, "input/output error"},
  };
  for (const auto& [error, word] : errors) {
    EXPECT_STREQ(install_problem_text(PROBLEM_WRITE, error), word) << int(error);
    EXPECT_STREQ(install_problem_text(PROBLEM_CREATE, error), word) << int(error);
  }
  const std::map<uint8_t, const char*> problems = {
      {PROBLEM_DAMAGED, "damaged in the installer"},
      {PROBLEM_DIR_IS_FILE, "a file, not a directory"},
      {PROBLEM_NOT_FILE, "a directory is in the way"},
      {PROBLEM_BAD_NAME, "a name the installer refuses"},
      {PROBLEM_SELF, "it is the running installer"},
      {PROBLEM_OTHER_VOLUME, "on another volume"},
      {PROBLEM_DEVICE, "a device"},
      // The platform's word for these.
      {PROBLEM_REPLACE, "disk full"},
      {PROBLEM_MAKE_DIR, "disk full"},
      {PROBLEM_SYNC, "disk full"},
      {PROBLEM_WORK_DIR, "disk full"},
      {PROBLEM_DEVICE + 1, "disk full"},
  };
  for (const auto& [problem, word] : problems)
    EXPECT_STREQ(install_problem_text(problem, PLAT_ERROR_DISK_FULL), word) << int(problem);
  EXPECT_STREQ(install_problem_text(PROBLEM_WORK_DIR, PLAT_ERROR_NONE), "holds files of others");
}

struct ReasonsTest : FakeMachineTest {
  void TearDown() override { store_le32(product_text.payload_offset, 0); }

  int16_t run(PayloadBuilder& b, InstallReport* report) {
    p.files["INSTALL.EXE"].data = b.build();
    p.files["USER.TXT"].data = {'u', 's', 'e', 'r'};
    p.events.clear();
    return run_installer(report);
  }

  // Nothing but the user's file and the installer is there, no directory
  // but the installation directory, and no call created, replaced or made
  // anything under `name`.
  void expect_untouched(const std::string& name) const {
    std::vector<std::string> files;
    for (const auto& [path, f] : p.files) files.push_back(path);
    EXPECT_EQ(files, (std::vector<std::string>{"INSTALL.EXE", "USER.TXT"}));
    EXPECT_EQ(p.dirs, std::set<std::string>{"."});
    for (const auto& e : p.events) {
      if (e.what == "create" || e.what == "replace" || e.what == "make_dir" || e.what == "write") {
        EXPECT_EQ(e.path.find(name), std::string::npos) << e.what << " " << e.path;
      }
    }
  }
};

// A name a driver claims, which no list of the name checker holds: as a
// file (with an extension, in a directory) and as a directory, the run
// stops before its commit with "NAME is a device" and nothing is sent to
// it.
TEST_F(ReasonsTest, ADeviceNameNoListKnowsStopsTheRunBeforeAnythingIsWritten) {
  struct Case {
    const char* dir;
    const char* file;
    const char* failed;
  } cases[] = {
      {"SUB", "MYDRIVER.TXT", "SUB\\MYDRIVER.TXT"},
      {".", "MYDRIVER", "MYDRIVER"},
      {"MYDRIVER", "X.TXT", "MYDRIVER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failed);
    fake::reset();
    p.devices = {"MYDRIVER"};
    PayloadBuilder b;
    b.dir(".").file("GOOD.TXT", "good").dir(c.dir).file(c.file, "for the driver");
    InstallReport report;
    EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
    ASSERT_EQ(report.failures_kept, 1);
    EXPECT_STREQ(report.failures[0].path, c.failed);
    EXPECT_EQ(report.failures[0].problem, PROBLEM_DEVICE);
    expect_untouched("MYDRIVER");
  }
}

// A target the system cannot even look at (MS-DOS: the current directory
// and the path together longer than it takes) fails that file before the
// commit, with the system's reason; the run is taken back whole.
TEST_F(ReasonsTest, ATargetThatCannotBeLookedAtFailsBeforeTheCommit) {
  p.stat_fails["ABCDEFGH\\ABCD\\ABCDEFGH.TXT"] = PLAT_ERROR_PATH_TOO_LONG;
  PayloadBuilder b;
  b.dir(".")
      .file("GOOD.TXT", "good")
      .dir("ABCDEFGH")
      .dir("ABCDEFGH\\ABCD")
      .file("ABCDEFGH.TXT", "deep");
  InstallReport report;
  EXPECT_EQ(run(b, &report), INSTALL_FAILURES);
  ASSERT_EQ(report.failures_kept, 1);
  EXPECT_STREQ(report.failures[0].path, "ABCDEFGH\\ABCD\\ABCDEFGH.TXT");
  EXPECT_EQ(report.failures[0].problem, PROBLEM_CREATE);
  EXPECT_EQ(report.failures[0].error, PLAT_ERROR_PATH_TOO_LONG);
  EXPECT_FALSE(report.switch_pending);
  expect_untouched("ABCDEFGH.TXT");
}

}  // namespace
}  // namespace kit::test
