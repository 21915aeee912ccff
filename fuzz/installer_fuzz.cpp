// Fuzz target: the installer's whole run over arbitrary installer files, on
// the in-memory platform. The first input byte picks the situation (mode,
// an update installation, a disk that fills up, a kill or an interruption
// part-way); the rest is the installer file. Whatever the bytes, the run
// must
//   - not crash, read out of bounds or hang (libFuzzer's time limit);
//   - create, replace, delete and make only names inside the installation
//     directory: no component that is empty, "..", a drive or a separator of
//     another system;
//   - leave no staging directory behind (unless killed) and close every file;
//   - write nothing in the list and check modes, and change nothing in a run
//     that did not succeed;
//   - end with one of its documented exit statuses.

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "installer/installer.h"
#include "platform/fake/fake_platform.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A path the fake platform was asked to change stays below the
// installation directory.
bool inside(const std::string& path) {
  if (path.empty() || path == ".") return true;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('\\', start);
    std::string part =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == ".." || part.find_first_of(":/") != std::string::npos) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// The staging directory, or a name in it.
bool staged(const std::string& path) {
  return path.rfind("~KITTMP.$$$", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t situation = data[0];
  fake::reset();
  fake::Platform& p = fake::platform();
  p.files["INSTALL.EXE"].data.assign(data + 1, data + size);
  if (situation & 0x04) p.files["CONFIG.DAT"].data = {'x'};
  if (situation & 0x08) p.faults.disk_free = (situation >> 4) * 1000;
  // The second run mode is killed part-way, or stopped by the user.
  if ((situation & 0x03) == 3 && situation >= 0x80) p.faults.kill_at = situation & 0x3F;
  if ((situation & 0x03) == 3 && situation < 0x80) p.faults.interrupt_at = situation >> 2;
  p.files["OLD.TXT"].data = {'o', 'l', 'd'};
  p.dirs.insert("OLD");
  const std::map<std::string, fake::File> files_before = p.files;
  const std::set<std::string> dirs_before = p.dirs;

  static const InstallMode MODES[4] = {INSTALL_RUN, INSTALL_LIST, INSTALL_CHECK, INSTALL_RUN};
  const InstallMode mode = MODES[situation & 0x03];
  InstallOptions options{"INSTALL.EXE", mode, [](const InstallListing* e) {
                           check(e->path != nullptr);
                           check(e->what <= LISTED_FILE && e->action <= LISTED_UNSAFE);
                         }};
  InstallReport report;
  bool killed = false;
  int16_t status = 0;
  try {
    status = installer_main(&options, &report);
  } catch (const fake::Killed&) {
    killed = true;
  }

  for (const fake::Event& e : p.events) {
    bool changes = e.what == "create" || e.what == "replace" || e.what == "delete" ||
                   e.what == "make_dir" || e.what == "write" || e.what == "set_time";
    if (!changes) continue;
    check(mode == INSTALL_RUN);
    check(inside(e.path));
  }
  for (const auto& [path, file] : p.files) {
    check(inside(path));
    if (!killed) check(!staged(path));
  }
  if (killed) return 0;
  for (const auto& dir : p.dirs) check(!staged(dir));
  check(p.open_handles == 0);
  check(status == INSTALL_OK || status == INSTALL_FAILURES || status == INSTALL_DAMAGED ||
        status == INSTALL_NO_SPACE || status == INSTALL_INTERRUPTED);
  check(report.failures_kept <= INSTALL_FAILURES_KEPT &&
        report.failures_kept <= report.files_failed);
  if (mode == INSTALL_RUN && status == INSTALL_OK) check(report.files_failed == 0);
  if (status == INSTALL_DAMAGED && mode == INSTALL_RUN) check(!report.drawn);
  // All or nothing: a run that did not succeed changed nothing (no earlier
  // run left anything to complete here).
  if (status != INSTALL_OK) {
    check(p.dirs == dirs_before && p.files.size() == files_before.size());
    for (const auto& [path, file] : files_before)
      check(p.files.count(path) && p.files.at(path).data == file.data);
  }
  return 0;
}
