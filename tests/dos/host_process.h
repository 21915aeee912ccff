// Host side of the DOS tests: running a helper process (DOSBox through
// scripts/dosbox_run.sh, mkinstaller, mtools) with its output in a log.

#ifndef TESTS_DOS_HOST_PROCESS_H
#define TESTS_DOS_HOST_PROCESS_H

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kit::dos {

// Runs argv with stdout and stderr into log; returns the exit status, or -1
// when it could not be started or died of a signal.
inline int run_process(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace kit::dos

#endif  // TESTS_DOS_HOST_PROCESS_H
