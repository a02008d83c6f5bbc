#pragma once
// What the benchmarks of the git services and of the services built on them
// share: git run bare (the floor every runner is measured against), setup
// commands, running a task to its end, and the ratio counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/task_handle.h"

namespace varn::bench_git {

namespace support = varn::support;
using Clock = std::chrono::steady_clock;

inline const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C", "GIT_TERMINAL_PROMPT=0",
                                                      "GIT_OPTIONAL_LOCKS=0", "HOME=/nonexistent"};
inline const std::vector<std::string> kPrefix = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};

// posix_spawn of git with `arguments` in `cwd`, standard output read to end of
// file, then waitpid: the least any runner must do.
inline std::string bareGit(const std::vector<std::string>& arguments, const std::string& cwd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> all{"/usr/bin/git"};
  all.insert(all.end(), kPrefix.begin(), kPrefix.end());
  all.insert(all.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = kEnvironment;
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  const int error = ::posix_spawn(&pid, "/usr/bin/git", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error != 0) throw std::runtime_error("spawn");
  std::string out;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status;
  ::waitpid(pid, &status, 0);
  return out;
}

inline void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
}

template <class T>
T runTask(boost::asio::io_context& ioc, support::Task<T> task) {
  const support::TaskHandle<T> handle = support::spawn(ioc.get_executor(), std::move(task));
  ioc.restart();
  ioc.run();
  std::optional<T> value;
  support::spawn(ioc.get_executor(), [&]() -> support::Task<void> { value = co_await handle.value(); });
  ioc.restart();
  ioc.run();
  return std::move(*value);
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline void report(benchmark::State& state, double ours, double floor) {
  state.counters["ratio"] = ours / floor;
  state.counters["floor_us"] = floor / static_cast<double>(state.iterations()) * 1e6;
}

}  // namespace varn::bench_git
