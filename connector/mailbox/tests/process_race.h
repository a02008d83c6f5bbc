#pragma once
// Two (or more) processes racing for one file on disk: each child waits at a
// pipe until all are forked, runs `child` and exits with what it answers;
// the parent answers the exit codes in ascending order (-1 for a child that
// did not exit normally). A child never returns into the test. The caller
// must run no other thread (a journal's worker, a relay's): a lock one holds
// at the fork, the allocator's say, stays held in the children for ever.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <vector>

namespace varn::connector::mailbox_testing {

inline std::vector<int> raceInChildren(int count, const std::function<int()>& child) {
  int start[2];
  if (::pipe(start) != 0) throw std::runtime_error("pipe failed");
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::close(start[1]);
      char go;
      (void)::read(start[0], &go, 1);  // end of file once the parent lets go
      int code = 99;
      try {
        code = child();
      } catch (...) {
        code = 98;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  ::close(start[0]);
  ::close(start[1]);
  std::vector<int> codes;
  for (const pid_t pid : children) {
    int status = 0;
    const bool exited = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    codes.push_back(exited ? WEXITSTATUS(status) : -1);
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

}  // namespace varn::connector::mailbox_testing
