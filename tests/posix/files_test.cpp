// The Linux file functions (platform/posix/files_posix.cpp) against a real
// file system: what a hostile or odd installation directory can hold (links
// to elsewhere, second hard links, FIFOs, devices, directories in the way,
// another user's links, loops) and what each call must then do or refuse,
// plus modes under the umask, the error words and a full disk.
//
// Every test runs in a fresh temporary directory:
//
//   <tmp>/inst/      the installation directory, the current directory
//   <tmp>/outside/   stands for the rest of the system: target.txt and
//                    dir/OLD.TXT, which links in inst/ point at; it must be
//                    exactly as it was when the test ends (checked for every
//                    test in TearDown)
//   <tmp>/mine/      a directory of the user's own elsewhere, which the
//                    user's own links may lead the installer into
//
// Calls that could hang (a FIFO opened by mistake), that need another user,
// another umask, a resource limit or a private mount run in a forked child
// with a time limit; the child reports what it saw as a line of text.

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/posix/files_posix.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

std::string error_name(PlatError error) {
  switch (error) {
    case PLAT_ERROR_NONE:
      return "NONE";
    case PLAT_ERROR_DISK_FULL:
      return "DISK_FULL";
    case PLAT_ERROR_DENIED:
      return "DENIED";
    case PLAT_ERROR_NOT_FOUND:
      return "NOT_FOUND";
    case PLAT_ERROR_UNSAFE:
      return "UNSAFE";
    case PLAT_ERROR_NO_HANDLE:
      return "NO_HANDLE";
    case PLAT_ERROR_IO:
      return "IO";
    case PLAT_ERROR_BUSY:
      return "BUSY";
    case PLAT_ERROR_TOO_LARGE:
      return "TOO_LARGE";
    case PLAT_ERROR_NOT_DIR:
      return "NOT_DIR";
    case PLAT_ERROR_READ_ONLY:
      return "READ_ONLY";
    case PLAT_ERROR_DIR_FULL:
      return "DIR_FULL";
    case PLAT_ERROR_PATH_TOO_LONG:
      return "PATH_TOO_LONG";
    case PLAT_ERROR_LABEL:
      return "LABEL";
  }
  return "error " + std::to_string(int(error));
}

// What a test reports after a call that returned its failure value.
std::string failed() {
  return "failed " + error_name(plat_last_error());
}

std::string kind_name(PlatKind kind) {
  switch (kind) {
    case PLAT_MISSING:
      return "missing";
    case PLAT_REGULAR:
      return "regular";
    case PLAT_DIRECTORY:
      return "directory";
    case PLAT_OTHER:
      return "other";
    case PLAT_DEVICE:
      return "device";
  }
  return "kind " + std::to_string(int(kind));
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// What a name is, not followed: "file <bytes>", "link -> <text>", ...
std::string describe(const fs::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return "missing";
  if (S_ISLNK(st.st_mode)) return "link -> " + fs::read_symlink(path).string();
  if (S_ISREG(st.st_mode)) return "file " + read_file(path);
  if (S_ISDIR(st.st_mode)) return "directory";
  if (S_ISFIFO(st.st_mode)) return "fifo";
  return "other";
}

// Writes all of `bytes` through the platform and closes: "ok" or why not.
std::string write_and_close(PlatFile file, const std::string& bytes) {
  int32_t n = plat_write(file, bytes.data(), uint16_t(bytes.size()));
  if (n != int32_t(bytes.size())) return "write " + failed();
  if (plat_close(file) != 0) return "close " + failed();
  return "ok";
}

// Reads a whole file through the platform and closes it.
std::string read_and_close(PlatFile file) {
  std::string bytes;
  char buffer[256];
  int32_t n;
  while ((n = plat_read(file, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(n));
  plat_close(file);
  return bytes;
}

// Runs `body` in a forked child and returns the line it reports, or what
// went wrong with the child: killed after `seconds` (a call blocked), or a
// crash. The child leaves by _exit, so nothing of the test framework runs
// twice.
std::string in_child(const std::function<std::string()>& body, int seconds = 5) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "no pipe";
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string report = body();
    ssize_t ignored = write(pipe_fds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(pipe_fds[1]);
  int status = 0;
  bool finished = false;
  for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 5) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      finished = true;
      break;
    }
    usleep(5000);
  }
  if (!finished) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    close(pipe_fds[0]);
    return "blocked: killed after " + std::to_string(seconds) + " s";
  }
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) report.append(buffer, size_t(n));
  close(pipe_fds[0]);
  if (WIFSIGNALED(status)) return "child killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

// For children that must not have root's powers: as root, become nobody;
// as anybody else, stay as we are. False when that fails.
bool drop_root() {
  if (geteuid() != 0) return true;
  return setgroups(0, nullptr) == 0 && setresgid(NOBODY, NOBODY, NOBODY) == 0 &&
         setresuid(NOBODY, NOBODY, NOBODY) == 0;
}

// Gives the calling (child) process mounts of its own: as root directly;
// as anybody else inside a user namespace of its own, where the kernel
// allows that. "" when done, else why not.
std::string enter_private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
      return "no private mount namespace (needs root or user namespaces)";
    auto put = [](const char* file, const std::string& text) {
      int fd = open(file, O_WRONLY | O_CLOEXEC);
      bool ok = fd >= 0 && write(fd, text.data(), text.size()) == ssize_t(text.size());
      if (fd >= 0) close(fd);
      return ok;
    };
    if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", "0 " + uid + " 1") ||
        !put("/proc/self/gid_map", "0 " + gid + " 1"))
      return "cannot map the user into a user namespace";
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return "cannot make the mounts private";
  return "";
}

// ---------------------------------------------------------------------------
// The fixture
// ---------------------------------------------------------------------------

struct Occupant;

class PosixFiles : public testing::Test {
 public:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "posix-files-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "inst");
    fs::create_directories(root_ / "outside" / "dir");
    fs::create_directories(root_ / "mine");
    write_file(root_ / "outside" / "target.txt", "outside bytes");
    write_file(root_ / "outside" / "dir" / "OLD.TXT", "old");
    write_file(root_ / "mine" / "OLD.TXT", "old");
    outside_before_ = snapshot(root_ / "outside");
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_cwd_, 0);
    ASSERT_EQ(chdir((root_ / "inst").c_str()), 0);
    posix_files_forget();
  }

  void TearDown() override {
    if (saved_cwd_ >= 0) {
      EXPECT_EQ(fchdir(saved_cwd_), 0);
      close(saved_cwd_);
    }
    if (root_.empty()) return;
    EXPECT_EQ(snapshot(root_ / "outside"), outside_before_)
        << "something outside the installation directory changed";
    // Directories a test made unwritable would stop the clean-up.
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.symlink_status().type() == fs::file_type::directory)
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add);
    }
    fs::remove_all(root_);
  }

  // Every name below `dir` with its type, inode, mode and contents (links
  // are not followed).
  static std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      struct stat st;
      lstat(entry.path().c_str(), &st);
      names[fs::relative(entry.path(), dir).string()] = describe(entry.path()) + " inode " +
                                                        std::to_string(st.st_ino) + " mode " +
                                                        std::to_string(st.st_mode);
    }
    return names;
  }

  // Makes a link and gives it to `owner` (as root; others can only make
  // their own).
  // The platform keeps the directory it walked to last: a test that moves
  // directories about makes it walk afresh.
  void link(const std::string& target, const fs::path& name, uid_t owner = geteuid()) {
    posix_files_forget();
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0) << name;
    if (owner != geteuid()) {
      ASSERT_EQ(lchown(name.c_str(), owner, owner), 0) << name;
    }
  }

  // Lets a child that dropped root reach and use the installation directory.
  void open_up_for_nobody() {
    for (const fs::path& dir :
         {root_, root_ / "inst", root_ / "outside", root_ / "outside" / "dir", root_ / "mine"}) {
      ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    if (geteuid() == 0) {
      ASSERT_EQ(chown((root_ / "inst").c_str(), NOBODY, NOBODY), 0);
    }
    outside_before_ = snapshot(root_ / "outside");  // these modes are the new starting point
  }

  void expect_replaced(const Occupant& occupant);

  fs::path root_;
  std::map<std::string, std::string> outside_before_;
  int saved_cwd_ = -1;
  int case_number_ = 0;
};

// ---------------------------------------------------------------------------
// The last component: replaced, never written through
// ---------------------------------------------------------------------------

// What may sit under a product file's name before the installer comes.
struct Occupant {
  const char* name;
  std::function<void(PosixFiles&, const fs::path& at)> place;
};

// Writes "new contents" as `dir`\README.TXT where `occupant` sits, both
// ways the installer may: created under the final name at once, or under a
// temporary name (occupied by the same thing) and moved over it. The name
// must end as a new regular file; whatever the occupant led to stays as it
// was (outside/ is checked for every test in TearDown).
void PosixFiles::expect_replaced(const Occupant& occupant) {
  for (bool moved : {false, true}) {
    SCOPED_TRACE(std::string(occupant.name) +
                 (moved ? ", created and moved" : ", created in place"));
    std::string dir = "C" + std::to_string(++case_number_);
    fs::create_directory(dir);
    occupant.place(*this, fs::path(dir) / "README.TXT");
    if (moved) occupant.place(*this, fs::path(dir) / "README.TMP");
    std::string final_name = dir + "\\README.TXT";
    std::string temp_name = dir + "\\README.TMP";

    PlatFile file = plat_create((moved ? temp_name : final_name).c_str());
    ASSERT_NE(file, PLAT_NO_FILE) << failed();
    EXPECT_EQ(write_and_close(file, "new contents"), "ok");
    if (moved) {
      EXPECT_EQ(plat_replace(temp_name.c_str(), final_name.c_str()), 0) << failed();
    }

    EXPECT_EQ(describe(fs::path(dir) / "README.TXT"), "file new contents");
    EXPECT_EQ(describe(fs::path(dir) / "README.TMP"), "missing");
    EXPECT_EQ(read_file(root_ / "outside" / "target.txt"), "outside bytes");
  }
}

TEST_F(PosixFiles, CreateAndReplaceReplaceWhateverHadTheName) {
  const std::vector<Occupant> occupants = {
      {"nothing", [](PosixFiles&, const fs::path&) {}},
      {"a stale file", [](PosixFiles&, const fs::path& at) { write_file(at, "stale"); }},
      {"an own link to a file elsewhere",
       [](PosixFiles& t, const fs::path& at) { t.link(t.root_ / "outside" / "target.txt", at); }},
      {"a link to a directory elsewhere",
       [](PosixFiles& t, const fs::path& at) { t.link(t.root_ / "outside" / "dir", at); }},
      {"a dangling link", [](PosixFiles& t, const fs::path& at) { t.link("nowhere/at/all", at); }},
      {"a second hard link of a file elsewhere",
       [](PosixFiles& t, const fs::path& at) {
         ASSERT_EQ(::link((t.root_ / "outside" / "target.txt").c_str(), at.c_str()), 0);
       }},
      {"a FIFO", [](PosixFiles&, const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0644), 0); }},
  };
  for (const auto& occupant : occupants) expect_replaced(occupant);
}

TEST_F(PosixFiles, AnotherUsersLinkUnderTheNameIsReplacedToo) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot make a link of another user";
  expect_replaced(
      {"another user's link to a file elsewhere", [](PosixFiles& t, const fs::path& at) {
         t.link(t.root_ / "outside" / "target.txt", at, NOBODY);
       }});
}

TEST_F(PosixFiles, ADirectoryInTheWayIsLeftAlone) {
  fs::create_directory("SUB");
  write_file("SUB/INSIDE.TXT", "inside");
  write_file("NEW.TMP", "complete");
  struct Case {
    const char* name;
    std::function<std::string()> call;
  };
  const std::vector<Case> cases = {
      {"create", [] { return plat_create("SUB") == PLAT_NO_FILE ? failed() : "created"; }},
      {"replace", [] { return plat_replace("NEW.TMP", "SUB") != 0 ? failed() : "replaced"; }},
      {"delete", [] { return plat_delete("SUB") != 0 ? failed() : "deleted"; }},
      {"open_read", [] { return plat_open_read("SUB") == PLAT_NO_FILE ? failed() : "open"; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A directory is no special file nor a missing one: the error is the
    // general one.
    EXPECT_EQ(c.call(), "failed IO");
    EXPECT_EQ(describe("SUB/INSIDE.TXT"), "file inside");
    EXPECT_EQ(describe("NEW.TMP"), "file complete");
  }
}

// ---------------------------------------------------------------------------
// Opening for reading: regular files only, and never a wait
// ---------------------------------------------------------------------------

TEST_F(PosixFiles, OpenReadTakesOnlyRegularFilesAndNeverWaits) {
  write_file("PLAIN.TXT", "plain");
  ASSERT_EQ(mkfifo("PIPE.TXT", 0644), 0);
  link("PLAIN.TXT", "OWNLINK.TXT");
  link("PIPE.TXT", "TOPIPE.TXT");
  link("/dev/zero", "DEVICE.TXT");
  link("LOOP.TXT", "LOOP.TXT");
  fs::create_directory("FOLDER");
  struct Case {
    const char* path;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"PLAIN.TXT", "read plain"},
      {"OWNLINK.TXT", "read plain"},  // the user's own link is followed for reading
      {"PIPE.TXT", "failed UNSAFE"},  // a blocking open would wait for a writer forever
      {"TOPIPE.TXT", "failed UNSAFE"},
      {"DEVICE.TXT", "failed UNSAFE"},
      {"LOOP.TXT", "failed UNSAFE"},
      {"FOLDER", "failed IO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::string got = in_child(
        [&] {
          PlatFile file = plat_open_read(c.path);
          if (file == PLAT_NO_FILE) return failed();
          // O_NONBLOCK was for the open only.
          std::string left = (fcntl(file, F_GETFL) & O_NONBLOCK) != 0 ? " (non-blocking)" : "";
          return "read " + read_and_close(file) + left;
        },
        3);
    EXPECT_EQ(got, c.expected);
  }
  if (geteuid() == 0) {
    link(root_ / "outside" / "target.txt", "FOREIGN.TXT", NOBODY);
    EXPECT_EQ(plat_open_read("FOREIGN.TXT"), PLAT_NO_FILE);
    EXPECT_EQ(plat_last_error(), PLAT_ERROR_UNSAFE);
  }
}

// What a name is, without following it; "NAME\." is what a directory
// link that a walk follows (the user's own, or root's) leads to, on its
// volume. Every field is filled.
TEST_F(PosixFiles, StatTellsWhatANameIsWithoutFollowingIt) {
  write_file("PLAIN.TXT", "twelve bytes");
  for (auto [name, mode] : {std::pair{"RO.TXT", 0444},
                            {"NONE.TXT", 0000},
                            {"OWNER_W.TXT", 0200},
                            {"OTHER_W.TXT", 0402}}) {
    write_file(name, "x");
    ASSERT_EQ(chmod(name, mode_t(mode)), 0);
  }
  fs::create_directory("FOLDER");
  link("PLAIN.TXT", "LINK.TXT");
  link("nowhere", "DANGLING.TXT");
  link("FOLDER", "DIRLINK");
  link("PIPE.TXT", "FILELINK");
  ASSERT_EQ(mkfifo("PIPE.TXT", 0644), 0);
  struct Case {
    const char* path;
    const char* expected;  // result, kind, read_only, length
  };
  PlatStat here;
  ASSERT_EQ(plat_stat(".", &here), 0);
  const std::vector<Case> cases = {
      {"PLAIN.TXT", "0 regular writable 12"},
      {"RO.TXT", "0 regular read-only 1"},
      {"NONE.TXT", "0 regular read-only 1"},
      {"OWNER_W.TXT", "0 regular writable 1"},
      {"OTHER_W.TXT", "0 regular writable 1"},  // any write bit: not an MS-DOS read-only file
      {"FOLDER", "0 directory writable 0"},
      {"LINK.TXT", "0 other writable 0"},  // never followed, even the user's own
      {"DANGLING.TXT", "0 other writable 0"},
      {"DIRLINK", "0 other writable 0"},         // never followed, even the user's own...
      {"DIRLINK\\.", "0 directory writable 0"},  // ... but looked through where asked
      {"FILELINK\\.", "0 missing writable 0"},   // a link to what is no directory
      {"PIPE.TXT", "0 other writable 0"},
      {"MISSING.TXT", "0 missing writable 0"},
      {"NODIR\\MISSING.TXT", "0 missing writable 0"},
      {"PLAIN.TXT\\MISSING.TXT", "0 missing writable 0"},
      {"DIRLINK\\MISSING.TXT", "0 missing writable 0"},
      {"FOLDER\\..\\PLAIN.TXT", "0 regular writable 12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PlatStat st;
    memset(&st, 0x5A, sizeof st);  // every field must be filled
    int16_t result = plat_stat(c.path, &st);
    std::string got = std::to_string(result) + " " + kind_name(st.kind) + " " +
                      (st.read_only ? "read-only" : "writable") + " " + std::to_string(st.length);
    EXPECT_EQ(got, c.expected);
    if (st.kind != PLAT_MISSING) {
      EXPECT_EQ(st.volume, here.volume) << "one file system";
    }
  }
  if (geteuid() == 0) {
    link(root_ / "outside" / "dir", "FOREIGN", NOBODY);
    PlatStat st;
    EXPECT_EQ(plat_stat("FOREIGN", &st), 0);
    EXPECT_EQ(kind_name(st.kind), "other");
    EXPECT_EQ(plat_stat("FOREIGN\\.", &st), -1) << "another user's link is never looked through";
    EXPECT_EQ(error_name(plat_last_error()), "UNSAFE");
  }
}

// ---------------------------------------------------------------------------
// Directory components: links of the user's own are followed, others refused
// ---------------------------------------------------------------------------

// The calls that take a path, each through the directory component DATA,
// which leads to a directory holding OLD.TXT ("old"). When DATA may be
// followed, a call reports `followed` and leaves `done` there (as `effect`
// describes it); when not, it reports `refused` and leaves `untouched`.
struct PathCall {
  const char* name;
  std::function<std::string()> call;
  std::function<std::string(const fs::path& dir)> effect;
  const char* followed;
  const char* done;
  const char* refused;
  const char* untouched;
};

const std::vector<PathCall>& path_calls() {
  static const std::vector<PathCall> calls = {
      {"create",
       [] {
         PlatFile file = plat_create("DATA\\NEW.TMP");
         return file == PLAT_NO_FILE ? failed() : write_and_close(file, "new");
       },
       [](const fs::path& dir) { return describe(dir / "NEW.TMP"); }, "ok", "file new",
       "failed UNSAFE", "missing"},
      {"replace",
       [] { return plat_replace("DATA\\OLD.TXT", "DATA\\NEW.TXT") == 0 ? "ok" : failed(); },
       [](const fs::path& dir) {
         return describe(dir / "OLD.TXT") + ", " + describe(dir / "NEW.TXT");
       },
       "ok", "missing, file old", "failed UNSAFE", "file old, missing"},
      {"delete", [] { return plat_delete("DATA\\OLD.TXT") == 0 ? "ok" : failed(); },
       [](const fs::path& dir) { return describe(dir / "OLD.TXT"); }, "ok", "missing",
       "failed UNSAFE", "file old"},
      {"make_dir", [] { return plat_make_dir("DATA\\SUB") == 0 ? "ok" : failed(); },
       [](const fs::path& dir) { return describe(dir / "SUB"); }, "ok", "directory",
       "failed UNSAFE", "missing"},
      {"open_read",
       [] {
         PlatFile file = plat_open_read("DATA\\OLD.TXT");
         return file == PLAT_NO_FILE ? failed() : "read " + read_and_close(file);
       },
       [](const fs::path& dir) { return describe(dir / "OLD.TXT"); }, "read old", "file old",
       "failed UNSAFE", "file old"},
      {"stat",
       [] {
         PlatStat st;
         int16_t result = plat_stat("DATA\\OLD.TXT", &st);
         return result != 0 ? failed() + " " + kind_name(st.kind) : kind_name(st.kind);
       },
       [](const fs::path& dir) { return describe(dir / "OLD.TXT"); }, "regular", "file old",
       "failed UNSAFE missing", "file old"},
  };
  return calls;
}

// A link to make, by its name relative to the installation directory.
struct LinkSpec {
  std::string name;
  std::string text;
  uid_t owner;
};

TEST_F(PosixFiles, TheUsersOwnDirectoryLinksAreFollowed) {
  const uid_t me = geteuid();
  // The forms a link's text can take, each of which the walk splices into
  // the rest of the path.
  const std::vector<std::pair<const char*, std::vector<LinkSpec>>> forms = {
      {"relative", {{"DATA", "../mine", me}}},
      {"absolute", {{"DATA", (root_ / "mine").string(), me}}},
      {"with a trailing slash", {{"DATA", "../mine/", me}}},
      {"through a dot-dot", {{"DATA", "../inst/../mine", me}}},
      {"a chain of two", {{"HOP", "../mine", me}, {"DATA", "HOP", me}}},
      {"to a link beside the directory", {{"../HOP", "mine", me}, {"DATA", "../HOP", me}}},
  };
  for (const auto& [form, links] : forms) {
    for (const auto& call : path_calls()) {
      SCOPED_TRACE(std::string(form) + " link, " + call.name);
      fs::remove_all(root_ / "mine");
      fs::create_directory(root_ / "mine");
      write_file(root_ / "mine" / "OLD.TXT", "old");
      for (const auto& l : links) link(l.text, l.name, l.owner);
      EXPECT_EQ(call.call(), call.followed);
      EXPECT_EQ(call.effect(root_ / "mine"), call.done);
      for (const auto& l : links) fs::remove(l.name);
    }
  }
}

TEST_F(PosixFiles, AnotherUsersDirectoryLinkIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot make a link of another user";
  // A link of another user anywhere on the way is enough to refuse.
  const std::vector<std::pair<const char*, std::vector<LinkSpec>>> forms = {
      {"another user's link", {{"DATA", "../outside/dir", NOBODY}}},
      {"an own link to another user's link",
       {{"HOP", "../outside/dir", NOBODY}, {"DATA", "HOP", 0}}},
      {"another user's link to an own link",
       {{"HOP", "../outside/dir", 0}, {"DATA", "HOP", NOBODY}}},
  };
  for (const auto& [form, links] : forms) {
    for (const auto& call : path_calls()) {
      SCOPED_TRACE(std::string(form) + ", " + call.name);
      for (const auto& l : links) link(l.text, l.name, l.owner);
      EXPECT_EQ(call.call(), call.refused);
      EXPECT_EQ(call.effect(root_ / "outside" / "dir"), call.untouched);
      for (const auto& l : links) fs::remove(l.name);
    }
  }
}

TEST_F(PosixFiles, LinksAreTrustedByOwnerAsTheRunningUserSeesIt) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot run as other users or give links away";
  open_up_for_nobody();
  struct Case {
    const char* name;
    uid_t runner;
    uid_t owner;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"a user's own link", NOBODY, NOBODY, "regular"},
      {"root's link, run by a user", NOBODY, 0, "regular"},
      {"another user's link, run by a user", NOBODY, 1000, "failed UNSAFE"},
      {"a user's link, run by root", 0, NOBODY, "failed UNSAFE"},
      {"root's own link, run by root", 0, 0, "regular"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    link("../outside/dir", "DATA", c.owner);
    std::string got = in_child([&]() -> std::string {
      if (c.runner != 0 && !drop_root()) return "could not become nobody";
      PlatStat st;
      return plat_stat("DATA\\OLD.TXT", &st) == 0 ? kind_name(st.kind) : failed();
    });
    EXPECT_EQ(got, c.expected);
    fs::remove("DATA");
  }
}

// ---------------------------------------------------------------------------
// Errors
// ---------------------------------------------------------------------------

TEST_F(PosixFiles, CallsOnNamesThatCannotBeReachedSayWhy) {
  write_file("FILE.TXT", "a file");
  link("NOWHERE", "DANGLING");
  link("LOOP", "LOOP");
  link("PING", "PONG");
  link("PONG", "PING");
  const std::vector<std::pair<std::string, const char*>> dirs = {
      {"NODIR", "failed NOT_FOUND"},          // a missing directory
      {"FILE.TXT", "failed NOT_DIR"},         // a file where a directory should be
      {"DANGLING", "failed NOT_FOUND"},       // an own link to nothing
      {"LOOP", "failed UNSAFE"},              // an own link to itself
      {"PING", "failed UNSAFE"},              // two links in a circle
      {std::string(5000, 'A'), "failed IO"},  // longer than any path
  };
  const std::vector<std::pair<const char*, std::function<std::string(const std::string&)>>> calls =
      {
          {"create",
           [](const std::string& d) {
             return plat_create((d + "\\X").c_str()) == PLAT_NO_FILE ? failed() : "created";
           }},
          {"open_read",
           [](const std::string& d) {
             return plat_open_read((d + "\\X").c_str()) == PLAT_NO_FILE ? failed() : "open";
           }},
          {"make_dir",
           [](const std::string& d) {
             return plat_make_dir((d + "\\X").c_str()) != 0 ? failed() : "made";
           }},
          {"replace",
           [](const std::string& d) {
             return plat_replace((d + "\\X").c_str(), (d + "\\Y").c_str()) != 0 ? failed()
                                                                                : "moved";
           }},
          {"delete",
           [](const std::string& d) {
             return plat_delete((d + "\\X").c_str()) != 0 ? failed() : "deleted";
           }},
      };
  for (const auto& [dir, expected] : dirs) {
    for (const auto& [call_name, call] : calls) {
      SCOPED_TRACE(dir.substr(0, 12) + ", " + call_name);
      EXPECT_EQ(call(dir), expected);
    }
  }
  EXPECT_EQ(describe("FILE.TXT"), "file a file");
  EXPECT_EQ(describe("NOWHERE"), "missing") << "a dangling link is never made real";
}

TEST_F(PosixFiles, DeniedWhereTheUserMayNotWrite) {
  open_up_for_nobody();
  fs::create_directory("LOCKED");
  write_file("LOCKED/F.TXT", "kept");
  write_file("SECRET.TXT", "secret");
  // Root's file and directory keep nobody out; a user's keep out the user
  // only without any permission.
  ASSERT_EQ(chmod("SECRET.TXT", geteuid() == 0 ? 0600 : 0000), 0);
  ASSERT_EQ(chmod("LOCKED", 0555), 0);
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"create", [] { return plat_create("LOCKED\\NEW.TMP") == PLAT_NO_FILE; }},
      {"make_dir", [] { return plat_make_dir("LOCKED\\SUB") != 0; }},
      {"delete", [] { return plat_delete("LOCKED\\F.TXT") != 0; }},
      {"replace", [] { return plat_replace("LOCKED\\F.TXT", "LOCKED\\G.TXT") != 0; }},
      {"open_read", [] { return plat_open_read("SECRET.TXT") == PLAT_NO_FILE; }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    const std::function<bool()>& failing_call = call;
    std::string got = in_child([&]() -> std::string {
      if (!drop_root()) return "could not become nobody";
      return failing_call() ? failed() : "succeeded";
    });
    EXPECT_EQ(got, "failed DENIED");
  }
  EXPECT_EQ(describe("LOCKED/F.TXT"), "file kept");
  EXPECT_EQ(describe("LOCKED/G.TXT"), "missing");
}

// A handle that is not open: every call on it fails, and says so (a close
// that fails is how a delayed write error shows).
TEST(PosixFileHandles, CallsOnAClosedHandleFail) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  close(fd);
  PlatFile file = PlatFile(fd);
  char buffer[4] = {};
  const std::vector<std::pair<const char*, std::function<int32_t()>>> calls = {
      {"close", [&] { return plat_close(file); }},
      {"sync", [&] { return plat_sync(file); }},
      {"read", [&] { return plat_read(file, buffer, sizeof buffer); }},
      {"write", [&] { return plat_write(file, buffer, sizeof buffer); }},
      {"seek", [&] { return plat_seek(file, 0, PLAT_SEEK_START); }},
      {"tell", [&] { return plat_tell(file); }},
      {"length", [&] { return plat_length(file); }},
      {"set_file_time", [&] { return plat_set_file_time(file, 0x5821, 0); }},
      {"set_mode", [&] { return plat_set_mode(file, 0644); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(error_name(plat_last_error()), "IO");
  }
  EXPECT_FALSE(plat_is_same_file(file, "."));
}

TEST(PosixFileErrors, EachErrnoMapsToItsWord) {
  struct Case {
    const char* name;
    int err;
    PlatError expected;
  };
  const std::vector<Case> cases = {
      {"ENOSPC", ENOSPC, PLAT_ERROR_DISK_FULL}, {"EDQUOT", EDQUOT, PLAT_ERROR_DISK_FULL},
      {"EACCES", EACCES, PLAT_ERROR_DENIED},    {"EPERM", EPERM, PLAT_ERROR_DENIED},
      {"EROFS", EROFS, PLAT_ERROR_READ_ONLY},   {"ETXTBSY", ETXTBSY, PLAT_ERROR_DENIED},
      {"ENOENT", ENOENT, PLAT_ERROR_NOT_FOUND}, {"ENOTDIR", ENOTDIR, PLAT_ERROR_NOT_DIR},
      {"ELOOP", ELOOP, PLAT_ERROR_UNSAFE},      {"ENXIO", ENXIO, PLAT_ERROR_UNSAFE},
      {"ENODEV", ENODEV, PLAT_ERROR_UNSAFE},    {"EMFILE", EMFILE, PLAT_ERROR_NO_HANDLE},
      {"ENFILE", ENFILE, PLAT_ERROR_NO_HANDLE}, {"EIO", EIO, PLAT_ERROR_IO},
      {"EISDIR", EISDIR, PLAT_ERROR_IO},        {"EEXIST", EEXIST, PLAT_ERROR_IO},
      {"EFBIG", EFBIG, PLAT_ERROR_TOO_LARGE},   {"ENAMETOOLONG", ENAMETOOLONG, PLAT_ERROR_IO},
      {"EXDEV", EXDEV, PLAT_ERROR_IO},          {"no errno", 0, PLAT_ERROR_IO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_name(posix_file_error(c.err)), error_name(c.expected));
  }
}

TEST_F(PosixFiles, TooManyOpenFilesIsNoHandle) {
  write_file("A.TXT", "a");
  std::string got = in_child([]() -> std::string {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 32;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "no limit";
    while (open("/dev/null", O_RDONLY) >= 0) {
    }
    std::string seen;
    seen += (plat_open_read("A.TXT") == PLAT_NO_FILE ? failed() : "opened") + ", ";
    seen += (plat_create("B.TMP") == PLAT_NO_FILE ? failed() : "created") + ", ";
    seen += plat_make_dir("D") != 0 ? failed() : "made";
    return seen;
  });
  EXPECT_EQ(got, "failed NO_HANDLE, failed NO_HANDLE, failed NO_HANDLE");
}

TEST_F(PosixFiles, DescriptorsBeyondAHandleAreRefusedAndClosed) {
  write_file("A.TXT", "a");
  constexpr int FIRST_TOO_HIGH = INT16_MAX + 1;
  std::string got = in_child([]() -> std::string {
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    rlim_t wanted = FIRST_TOO_HIGH + 64;
    if (limit.rlim_max < wanted) limit.rlim_max = wanted;
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return "skip: cannot raise the descriptor limit";
    // Every descriptor that fits a handle is taken.
    int spare = open("/dev/null", O_RDONLY);
    for (int fd = 0; fd < FIRST_TOO_HIGH; ++fd) {
      if (fcntl(fd, F_GETFD) < 0 && dup2(spare, fd) != fd) return "cannot fill descriptors";
    }
    std::string seen;
    seen += (plat_open_read("A.TXT") == PLAT_NO_FILE ? failed() : "opened") + ", ";
    seen += (plat_create("B.TMP") == PLAT_NO_FILE ? failed() : "created");
    for (int fd = FIRST_TOO_HIGH; fd < FIRST_TOO_HIGH + 64; ++fd) {
      if (fcntl(fd, F_GETFD) >= 0) seen += ", descriptor " + std::to_string(fd) + " left open";
    }
    return seen;
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
  EXPECT_EQ(got, "failed NO_HANDLE, failed NO_HANDLE");
}

TEST_F(PosixFiles, AFullDiskIsDiskFull) {
  // /dev/full fails every write with ENOSPC: no privileges needed.
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    EXPECT_EQ(plat_write(PlatFile(full), "x", 1), -1);
    EXPECT_EQ(error_name(plat_last_error()), "DISK_FULL");
    close(full);
  }

  // A real file system that fills up: a 64 KiB tmpfs mounted over FULL in
  // a private mount namespace of a child, gone with the child.
  fs::create_directory("FULL");
  std::string got = in_child([]() -> std::string {
    std::string why_not = enter_private_mount_namespace();
    if (!why_not.empty()) return "skip: " + why_not;
    if (mount("tmpfs", "FULL", "tmpfs", 0, "size=64k") != 0) return "skip: cannot mount a tmpfs";
    PlatFile file = plat_create("FULL\\BIG.TMP");
    if (file == PLAT_NO_FILE) return "create " + failed();
    static const char block[4000] = {};
    int32_t total = 0, n;
    while ((n = plat_write(file, block, sizeof block)) == int32_t(sizeof block)) total += n;
    std::string seen = n < 0 ? "write -1 " : "short write ";
    seen += error_name(plat_last_error());
    if (n > 0) total += n;
    seen += ", then " + std::to_string(plat_write(file, block, sizeof block)) + " " +
            error_name(plat_last_error());
    if (plat_length(file) != total) seen += ", length differs from the bytes written";
    if (total < 32 * 1024) seen += ", filled after only " + std::to_string(total) + " bytes";
    plat_close(file);
    return seen;
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
  // 64 KiB are not a multiple of 4000 bytes: the last write that goes in
  // is a short one.
  EXPECT_EQ(got, "short write DISK_FULL, then -1 DISK_FULL");
  EXPECT_TRUE(fs::is_empty("FULL")) << "the file system stayed private to the child";
}

// ---------------------------------------------------------------------------
// Modes, same files, times, the own executable
// ---------------------------------------------------------------------------

TEST_F(PosixFiles, ModesAreThePermissionBitsUnderTheUmask) {
  struct Case {
    mode_t umask;
    uint16_t mode;
    mode_t expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {022, 0644, 0644, "a text file"},
      {022, 0755, 0755, "a program"},
      {022, 0777, 0755, "group and others lose write"},
      {022, 0444, 0444, "read-only stays read-only"},
      {022, 0600, 0600, "private stays private"},
      {022, 04755, 0755, "setuid dropped"},
      {022, 02775, 0755, "setgid dropped"},
      {022, 01777, 0755, "sticky dropped"},
      {022, 0xFFFF, 0755, "bits above the mode dropped"},
      {077, 0644, 0600, "a private umask"},
      {077, 0755, 0700, "a private umask, a program"},
      {077, 06777, 0700, "a private umask, setuid and setgid"},
      {077, 0000, 0000, "no permission at all"},
      {000, 0777, 0777, "an empty umask"},
      {000, 07777, 0777, "an empty umask, every special bit"},
  };
  // Each case runs in a child of its own: the umask is read once per process.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    char trace[128];
    snprintf(trace, sizeof trace, "umask %03o, mode %o: %s", unsigned(c.umask), unsigned(c.mode),
             c.what);
    SCOPED_TRACE(trace);
    std::string plain = "PLAIN" + std::to_string(i), moded = "MODED" + std::to_string(i);
    std::string got = in_child([&]() -> std::string {
      umask(c.umask);
      PlatFile a = plat_create(plain.c_str());
      PlatFile b = plat_create(moded.c_str());
      if (a == PLAT_NO_FILE || b == PLAT_NO_FILE) return "create " + failed();
      if (plat_set_mode(b, c.mode) != 0) return "set_mode " + failed();
      plat_close(a);
      plat_close(b);
      return "ok";
    });
    ASSERT_EQ(got, "ok");
    struct stat st;
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666 & ~c.umask) << "a new file is an ordinary writable file";
    ASSERT_EQ(stat(moded.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.expected);
  }
}

TEST_F(PosixFiles, SameFileMeansTheSameInodeUnderThatVeryName) {
  write_file("A.TXT", "the installer");
  write_file("COPY.TXT", "the installer");
  ASSERT_EQ(::link("A.TXT", "HARD.TXT"), 0);
  link("A.TXT", "SOFT.TXT");
  link(".", "HERE");
  struct Case {
    const char* path;
    bool expected;
    const char* what;
  };
  const std::vector<Case> cases = {
      {"A.TXT", true, "the name it was opened by"},
      {"HARD.TXT", true, "a second name of the same inode"},
      {"HERE\\A.TXT", true, "through an own directory link"},
      {"HERE\\HARD.TXT", true, "a second name through a directory link"},
      {"COPY.TXT", false, "the same bytes are not the same file"},
      {"SOFT.TXT", false, "a link to it: the link can be replaced safely"},
      {"MISSING.TXT", false, "nothing"},
      {".", false, "the directory"},
  };
  PlatFile file = plat_open_read("A.TXT");
  ASSERT_NE(file, PLAT_NO_FILE) << failed();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + ": " + c.what);
    EXPECT_EQ(plat_is_same_file(file, c.path), c.expected);
  }
  plat_close(file);
}

// Sets TZ for one scope, and puts back what was there.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) saved_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(PosixFiles, FileTimesAreLocalMsDosTimes) {
  struct Case {
    const char* what;
    const char* tz;
    uint16_t date, time;
    time_t expected;
  };
  // Packed date: years since 1980 << 9 | month << 5 | day; packed time:
  // hours << 11 | minutes << 5 | seconds / 2.
  const uint16_t summer_date = uint16_t((44 << 9) | (7 << 5) | 15);    // 2024-07-15
  const uint16_t summer_time = uint16_t((13 << 11) | (45 << 5) | 15);  // 13:45:30
  const std::vector<Case> cases = {
      {"a summer day in UTC", "UTC0", summer_date, summer_time, 1721051130},
      {"the same in Central Europe, summer time", "CET-1CEST,M3.5.0,M10.5.0/3", summer_date,
       summer_time, 1721051130 - 2 * 3600},
      {"the same in New York, summer time", "EST5EDT,M3.2.0,M11.1.0", summer_date, summer_time,
       1721051130 + 4 * 3600},
      {"the first MS-DOS time", "UTC0", uint16_t((0 << 9) | (1 << 5) | 1), 0, 315532800},
      {"the last MS-DOS time", "UTC0", uint16_t((127 << 9) | (12 << 5) | 31),
       uint16_t((23 << 11) | (59 << 5) | 29), 4354819198},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedTimeZone zone(c.tz);
    PlatFile file = plat_create("STAMPED.TXT");
    ASSERT_NE(file, PLAT_NO_FILE) << failed();
    EXPECT_EQ(plat_set_file_time(file, c.date, c.time), 0) << failed();
    plat_close(file);
    struct stat st;
    ASSERT_EQ(stat("STAMPED.TXT", &st), 0);
    EXPECT_EQ(st.st_mtime, c.expected);
  }
}

// The own executable: the kernel's link first, whatever argv[0] says;
// without /proc (hidden here by an empty tmpfs in a private mount
// namespace), argv[0] as it is, a backslash in the name included.
TEST_F(PosixFiles, TheExecutableIsOpenedAsTheKernelGivesIt) {
  PlatFile self = plat_open_executable("not-the-program");
  ASSERT_NE(self, PLAT_NO_FILE) << failed();
  struct stat opened, running;
  ASSERT_EQ(fstat(self, &opened), 0);
  ASSERT_EQ(stat("/proc/self/exe", &running), 0);
  EXPECT_EQ(opened.st_ino, running.st_ino);
  EXPECT_GT(plat_length(self), 0);
  plat_close(self);

  write_file("odd\\name", "the program");
  const std::string path = (root_ / "inst" / "odd\\name").string();
  std::string got = in_child([&]() -> std::string {
    std::string why_not = enter_private_mount_namespace();
    if (!why_not.empty()) return "skip: " + why_not;
    if (mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0) return "skip: cannot hide /proc";
    PlatFile file = plat_open_executable(path.c_str());
    if (file == PLAT_NO_FILE) return "open " + failed();
    return read_and_close(file);
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
  EXPECT_EQ(got, "the program");
}

// The lock on the installation directory: one process at a time holds it,
// a second is told BUSY at once, and it goes with the process however the
// process ends.
TEST_F(PosixFiles, TheLockIsOneProcessAtATimeAndDiesWithIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    char c = plat_lock_target() == 0 ? 'y' : 'n';
    ssize_t ignored = write(ready[1], &c, 1);
    (void)ignored;
    for (;;) pause();
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(in_child([] { return plat_lock_target() == 0 ? std::string("locked") : failed(); }),
            "failed BUSY");
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  EXPECT_EQ(in_child([] { return plat_lock_target() == 0 ? std::string("locked") : failed(); }),
            "locked");
}

// Free space and volumes on a file system of a known size: a 64 KiB tmpfs
// mounted over SMALL in a private mount namespace of a child.
TEST_F(PosixFiles, FreeSpaceAndTheVolumeOfAMountedFileSystem) {
  fs::create_directory("SMALL");
  std::string got = in_child([]() -> std::string {
    std::string why_not = enter_private_mount_namespace();
    if (!why_not.empty()) return "skip: " + why_not;
    if (mount("tmpfs", "SMALL", "tmpfs", 0, "size=64k") != 0) return "skip: cannot mount a tmpfs";
    uint32_t free_kb = 0, unit = 0;
    if (plat_free_space("SMALL", &free_kb, &unit) != 0) return "free space " + failed();
    std::string seen = "free " + std::to_string(free_kb) + " KB, unit " + std::to_string(unit);
    PlatFile file = plat_create("SMALL\\A.DAT");
    static const char block[20000] = {};
    plat_write(file, block, sizeof block);
    plat_close(file);
    uint32_t after = 0;
    plat_free_space("SMALL", &after, &unit);
    seen += ", after 20000 bytes " + std::to_string(after) + " KB";
    PlatStat small, here;
    plat_stat("SMALL", &small);
    plat_stat(".", &here);
    seen += small.volume != here.volume ? ", another volume" : ", the same volume";
    return seen;
  });
  if (got.rfind("skip: ", 0) == 0) GTEST_SKIP() << got.substr(6);
  long page = sysconf(_SC_PAGESIZE);
  // 20000 bytes take 5 pages of 4096.
  EXPECT_EQ(got, "free 64 KB, unit " + std::to_string(page) + ", after 20000 bytes " +
                     std::to_string(64 - 5 * page / 1024) + " KB, another volume");
  uint32_t free_kb = 0, unit = 0;
  EXPECT_EQ(plat_free_space("NOWHERE", &free_kb, &unit), -1);
  EXPECT_EQ(error_name(plat_last_error()), "NOT_FOUND");
}

// Syncing a volume and a directory, and removing directories: only empty
// ones, and a directory made again under a removed one's name is the new
// one (the platform keeps the directory it walked to last open).
TEST_F(PosixFiles, SyncsAndDirectoryRemoval) {
  fs::create_directories("STAGE/SUB");
  write_file("STAGE/SUB/A.TXT", "a");
  PlatFile file = plat_open_read("STAGE\\SUB\\A.TXT");
  ASSERT_NE(file, PLAT_NO_FILE);
  EXPECT_EQ(plat_sync_volume(file), 0) << failed();
  plat_close(file);
  EXPECT_EQ(plat_sync_dir("."), 0) << failed();
  EXPECT_EQ(plat_sync_dir("STAGE\\SUB"), 0) << failed();
  EXPECT_EQ(plat_sync_dir("NOWHERE"), -1);

  const std::vector<std::pair<const char*, const char*>> refused = {
      {"STAGE\\SUB", "failed IO"},              // not empty
      {"STAGE\\SUB\\A.TXT", "failed NOT_DIR"},  // a file
      {"MISSING", "failed NOT_FOUND"},
  };
  for (const auto& [path, expected] : refused) {
    SCOPED_TRACE(path);
    EXPECT_EQ(plat_remove_dir(path) == 0 ? "removed" : failed(), expected);
  }
  EXPECT_EQ(plat_delete("STAGE\\SUB\\A.TXT"), 0);
  EXPECT_EQ(plat_remove_dir("STAGE\\SUB"), 0) << failed();
  EXPECT_EQ(describe("STAGE/SUB"), "missing");
  EXPECT_EQ(plat_make_dir("STAGE\\SUB"), 0) << failed();
  EXPECT_EQ(write_and_close(plat_create("STAGE\\SUB\\B.TXT"), "b"), "ok");
  EXPECT_EQ(describe("STAGE/SUB/B.TXT"), "file b");
}

// A write beyond the process's file size limit (ulimit -f), with SIGXFSZ
// ignored as the program entry ignores it: -1 and TOO_LARGE, not a short
// count that would read as a full disk.
TEST_F(PosixFiles, AWriteBeyondTheFileSizeLimitIsTooLarge) {
  std::string got = in_child([]() -> std::string {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {10000, 10000};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "no limit";
    PlatFile file = plat_create("BIG.DAT");
    static const char block[4000] = {};
    std::string seen;
    for (int i = 0; i < 3; ++i) {
      int32_t n = plat_write(file, block, sizeof block);
      seen += std::to_string(n) + (n < 0 ? " " + error_name(plat_last_error()) : "") + ", ";
    }
    plat_close(file);
    return seen;
  });
  EXPECT_EQ(got, "4000, 4000, -1 TOO_LARGE, ");
}

}  // namespace
