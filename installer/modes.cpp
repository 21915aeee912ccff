// The installer's other modes: list what a run here would do, and check
// every stream. Both walk the payload exactly as a run does (install.cpp),
// with actions of their own; neither draws or writes anything. A program
// entry that offers only the run calls installer_run, so none of this is
// linked into it (the MS-DOS stub).

#include "installer/installer.h"
#include "installer/internal.h"

namespace installer {

namespace {

void list(ListedWhat what, ListedAction action, const char* dir, const char* name, uint32_t size,
          uint16_t mode) {
  if (run.options->listed == 0) return;
  char shown[INSTALL_PATH_MAX + 1];
  copy_shown(shown, dir, name);
  InstallListing entry = {what, action, shown, size, 0, 0, mode};
  if (what == LISTED_FILE) {
    entry.date = entry_u16(&run.record, ENTRY_DATE_AT);
    entry.time = entry_u16(&run.record, ENTRY_TIME_AT);
  }
  run.options->listed(&entry);
}

void list_marker_or_dir(ListedWhat what, ListedAction action, const char* path) {
  list(what, action, path, "", 0, INSTALL_MODE_UNKNOWN);
}

// A file's size comes from its file record, or from decoding it.
void list_file(const FileEntry* e) {
  uint32_t expanded = run.info.size;
  if (!run.info.present) {
    decode_file(e->size);
    expanded = run.out_bytes;
  }
  InstallReport* r = run.report;
  ListedAction action = LISTED_WRITE;
  PlatStat st;
  if (e->pass) {
    action = LISTED_PASS_OVER;
    ++r->files_passed_over;
  } else if (!e->usable) {
    action = LISTED_UNSAFE;
    ++r->files_failed;
  } else if (!run.replace_mode && plat_stat(run.output_path, &st) == 0 && holds_data(&st)) {
    action = LISTED_KEEP_EXISTING;
    ++r->files_kept;
  } else {
    ++r->files_written;
  }
  list(LISTED_FILE, action, e->dir, e->name, expanded,
       run.info.present ? run.info.mode : INSTALL_MODE_UNKNOWN);
}

void check_file(const FileEntry* e) {
  if (!e->usable)
    fail_file(e->dir, e->name, PROBLEM_BAD_NAME, 0);
  else if (decode_file(e->size))
    ++run.report->files_written;
  else
    fail_file(e->dir, e->name, PROBLEM_DAMAGED, 0);
}

}  // namespace

}  // namespace installer

int16_t installer_main(const InstallOptions* options, InstallReport* report) {
  using namespace installer;
  static const WalkMode LIST = {INSTALL_LIST, list_file, 0, list_marker_or_dir};
  static const WalkMode CHECK = {INSTALL_CHECK, check_file, 0, 0};
  switch (options->mode) {
    case INSTALL_LIST:
      return install_walk(options, report, &LIST);
    case INSTALL_CHECK:
      return install_walk(options, report, &CHECK);
    default:
      return install_run(options, report);
  }
}
