// The packer's file layer where files are not what they were: a product
// file changed or replaced between the walk and the end of its read, an
// output path that is a link, a device or a FIFO, and a temporary file when
// a signal ends the program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "packer/error.h"
#include "packer/files.h"
#include "tests/support/product_tree.h"

namespace kit::test {
namespace {

FileIdentity identity_now(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return identity_of(st);
}

// Reads the whole file as the compressor does; returns the bytes read.
uint64_t read_to_end(InputFile& in) {
  std::vector<uint8_t> block(4096);
  uint64_t total = 0;
  while (size_t n = in.read(block)) total += n;
  return total;
}

std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ProductFile, AChangeBeforeOrDuringTheReadIsCaught) {
  using Change = std::function<void(const fs::path&)>;
  auto later_mtime = [](const fs::path& p) { set_mtime(p, 1700000000); };
  struct Case {
    const char* name;
    Change before_open;   // between the walk and the open
    Change while_read;    // after the first block was read
    const char* message;  // empty: no change, the read succeeds
  } cases[] = {
      {"unchanged", nullptr, nullptr, ""},
      {"truncated before the open", [](const fs::path& p) { fs::resize_file(p, 100); }, nullptr,
       "F.TXT changed while it was being packed"},
      {"replaced by a FIFO (the open does not wait)",
       [](const fs::path& p) {
         fs::remove(p);
         ::mkfifo(p.c_str(), 0644);
       },
       nullptr, "F.TXT changed while it was being packed (it is a FIFO now)"},
      {"replaced by a link",
       [](const fs::path& p) {
         fs::rename(p, p.string() + ".old");
         fs::create_symlink(p.string() + ".old", p);
       },
       nullptr, "F.TXT changed while it was being packed (it is a symbolic link now)"},
      {"gone", [](const fs::path& p) { fs::remove(p); }, nullptr,
       "F.TXT changed while it was being packed (it is gone)"},
      {"same size, new time", later_mtime, nullptr, "F.TXT changed while it was being packed"},
      {"truncated during the read", nullptr, [](const fs::path& p) { fs::resize_file(p, 5000); },
       "F.TXT changed while it was being packed"},
      {"grown during the read", nullptr,
       [](const fs::path& p) { std::ofstream(p, std::ios::app) << std::string(1000, 'g'); },
       "F.TXT changed while it was being packed"},
      {"rewritten in place during the read, same size", nullptr,
       [](const fs::path& p) {
         std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(10);
         f << "XYZ";
         f.close();
         set_mtime(p, 1700000000);
       },
       "F.TXT changed while it was being packed"},
      {"another file under its name during the read", nullptr,
       [](const fs::path& p) {
         write_file(p.string() + ".new", std::string(40000, 'n'));
         fs::rename(p.string() + ".new", p);
       },
       "F.TXT changed while it was being packed (another file has its name now)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp / "F.TXT";
    write_file(file, std::string(40000, 'a'), 1600000000);
    const FileIdentity walked = identity_now(file);
    if (c.before_open) c.before_open(file);
    std::string error;
    try {
      InputFile in(file, walked);
      std::vector<uint8_t> first(4096);
      uint64_t total = in.read(first);
      if (c.while_read) c.while_read(file);
      total += read_to_end(in);
      in.check_unchanged(total);
      EXPECT_EQ(total, 40000u);
    } catch (const Error& e) {
      error = e.what();
    }
    if (*c.message == 0)
      EXPECT_EQ(error, "");
    else
      EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

// Writes "new" through an OutputFile for `path` and commits it.
void write_output(const fs::path& path,
                  OutputFile::Target kind = OutputFile::Target::regular_file) {
  OutputFile out(path, kind);
  const uint8_t bytes[] = {'n', 'e', 'w'};
  out.write(bytes);
  out.commit(0644);
}

TEST(OutputPath, LinksAreFollowedToTheFileAndEverythingElseButAFileIsRefused) {
  TempDir tmp;
  fs::create_directories(tmp / "real");
  fs::create_directories(tmp / "links");

  // A link to a file: the file is replaced, the link stays a link to it.
  write_file(tmp / "real/A.EXE", "old");
  fs::create_symlink("../real/A.EXE", tmp / "links/a");
  write_output(tmp / "links/a");
  EXPECT_TRUE(fs::is_symlink(tmp / "links/a"));
  EXPECT_EQ(read_file(tmp / "real/A.EXE"), "new");

  // A chain of links, the last one dangling: the file is made where it ends.
  fs::create_symlink(tmp / "real/B.EXE", tmp / "links/b1");
  fs::create_symlink("b1", tmp / "links/b2");
  write_output(tmp / "links/b2");
  EXPECT_TRUE(fs::is_symlink(tmp / "links/b1"));
  EXPECT_TRUE(fs::is_symlink(tmp / "links/b2"));
  EXPECT_EQ(read_file(tmp / "real/B.EXE"), "new");

  // /dev/stdout redirected to a file: the file, never the link in /dev.
  {
    const fs::path redirected = tmp / "real/C.EXE";
    write_file(redirected, "old");
    const int fd = ::open(redirected.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const fs::path via_proc = "/proc/self/fd/" + std::to_string(fd);
    write_output(via_proc);
    ::close(fd);
    EXPECT_EQ(read_file(redirected), "new");
  }

  EXPECT_EQ(listing(tmp / "real"), (std::vector<std::string>{"A.EXE", "B.EXE", "C.EXE"}));
  EXPECT_EQ(listing(tmp / "links"), (std::vector<std::string>{"a", "b1", "b2"}));

  // What is not a regular file is refused for an installer, before anything
  // is made; a device takes a plain stream.
  ::mkfifo((tmp / "fifo").c_str(), 0644);
  fs::create_symlink("loop2", tmp / "loop1");
  fs::create_symlink("loop1", tmp / "loop2");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const std::string pipe_via_proc = "/proc/self/fd/" + std::to_string(pipe_fds[1]);
  const struct {
    fs::path path;
    std::string message;
  } refused[] = {
      {"/dev/null",
       "/dev/null: is a character device; an installer is written only to a regular file"},
      {tmp / "fifo", "fifo: is a FIFO"},
      {pipe_via_proc, ": is a FIFO"},
      {tmp / "real", "real: is a directory"},
      {tmp / "loop1", "loop1: cannot create: Too many levels of symbolic links"},
      {tmp / "none/X.EXE",
       "none/X.EXE: the directory " + (tmp / "none").string() + " does not exist"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.path.string());
    try {
      write_output(r.path);
      ADD_FAILURE() << "written";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
    }
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
  EXPECT_NO_THROW(write_output("/dev/null", OutputFile::Target::stream_allowed));
  EXPECT_EQ(listing(tmp.path()),
            (std::vector<std::string>{"fifo", "links", "loop1", "loop2", "real"}));
}

TEST(OutputPath, ASignalLeavesNoTemporaryBehind) {
  for (auto temporary :
       {OutputFile::Temporary::unnamed_where_possible, OutputFile::Temporary::named}) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(strsignal(sig)) +
                   (temporary == OutputFile::Temporary::named ? ", named" : ", unnamed"));
      TempDir tmp;
      write_file(tmp / "SETUP.EXE", "previous");
      std::fflush(nullptr);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        OutputFile out(tmp / "SETUP.EXE", OutputFile::Target::regular_file, temporary);
        const uint8_t bytes[1000] = {};
        out.write(bytes);
        // The temporary exists now (with a name only in the named case).
        ::raise(sig);
        ::_exit(99);  // the signal did not end the program
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
      EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"SETUP.EXE"});
      EXPECT_EQ(read_file(tmp / "SETUP.EXE"), "previous");
    }
  }
}

}  // namespace
}  // namespace kit::test
