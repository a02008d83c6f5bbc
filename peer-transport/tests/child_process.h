#pragma once
// A program of this build in a child process, for tests that cross processes.
//
// Its standard input and output are pipes. It dies with the test (a signal
// from the kernel when the test process ends, also when it is killed), and
// every way out of a test ends it: the destructor asks it to stop (SIGTERM),
// waits five seconds at most, then kills it.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace varn::peer_transport::testing {

struct ChildOptions {
  // A network namespace (an open descriptor of it) the child runs in.
  std::optional<int> networkNamespace;
};

class Child {
 public:
  // Starts arguments[0] (a path) with the arguments. Throws std::runtime_error.
  explicit Child(std::vector<std::string> arguments, ChildOptions options = {});
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of output, waiting 30 s at most; throws when none comes.
  std::string readLine();
  void closeInput();
  // Ends the process at once, as a crash would.
  void kill();
  // CPU time (user and system) the process has used so far.
  std::chrono::milliseconds cpuTime() const;

 private:
  void stop();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

}  // namespace varn::peer_transport::testing
