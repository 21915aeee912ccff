// The POSIX console's signal handling (platform/posix/console_posix.cpp), in
// forked children whose ends the parent reads: the first SIGINT, SIGTERM,
// SIGHUP or SIGQUIT only asks the run to stop (plat_interrupted), a second
// ends the process at once by that signal, the entry's end after the run
// is taken back is by the first signal, without a core file; a signal that
// was ignored at start stays ignored. Standard output is no terminal here,
// so the handlers run without one, as for an installer whose output goes
// to a file.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

// How a child that runs `body` ended: "exit N" or "signal N" (with " core"
// when it dumped one).
std::string ending_of(const std::function<void()>& body) {
  pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status)) + (WCOREDUMP(status) ? " core" : "");
}

TEST(PosixSignals, TheFirstSignalAsksTheSecondEnds) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(sig));
    // The first: the run goes on, asked to stop.
    EXPECT_EQ(ending_of([sig] {
                posix_console_start();
                if (plat_interrupted()) _exit(1);
                raise(sig);
                _exit(plat_interrupted() ? 3 : 2);
              }),
              "exit 3");
    // The second, while the run takes itself back: the end, at once.
    EXPECT_EQ(ending_of([sig] {
                posix_console_start();
                raise(sig);
                raise(sig);
                _exit(2);
              }),
              "signal " + std::to_string(sig));
    // The entry's end of a run taken back: by the first signal, no core.
    EXPECT_EQ(ending_of([sig] {
                posix_console_start();
                raise(sig);
                posix_console_finish();
                _exit(posix_console_end_by_signal() == 0 ? 2 : 4);
              }),
              "signal " + std::to_string(sig));
  }
}

TEST(PosixSignals, ASignalIgnoredAtStartStaysIgnored) {
  EXPECT_EQ(ending_of([] {
              signal(SIGHUP, SIG_IGN);  // as nohup starts a program
              posix_console_start();
              raise(SIGHUP);
              _exit(plat_interrupted() ? 1 : 0);
            }),
            "exit 0");
}

}  // namespace
