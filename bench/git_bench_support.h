/*
 * Lets a benchmark time a service against plain git on the same repository. The repositories live
 * in one scratch folder per process, are built by shell commands on first request and are reused
 * afterwards. The bare runs start git directly with a fixed environment, while the setup commands
 * inherit the caller's. A measured task is driven to its end on the calling thread, and the
 * seconds of both sides, summed over the loop, become counters once it is over.
 */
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
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/task_handle.h"

namespace varn::bench_git {

namespace support = varn::support;
using Clock = std::chrono::steady_clock;

// This is the whole environment of a bare run, not an addition to the caller's. The missing home
// folder keeps a user's own git settings out of the timing.
inline const std::vector<std::string> kEnvironment = {"PATH=/usr/bin:/bin", "LC_ALL=C", "GIT_TERMINAL_PROMPT=0",
                                                      "GIT_OPTIONAL_LOCKS=0", "HOME=/nonexistent"};
// Git accepts `-c` settings only before the subcommand, so these must precede the arguments.
inline const std::vector<std::string> kPrefix = {"-c", "core.fsmonitor=false", "-c", "core.hooksPath=/dev/null"};

// posix_spawn of git with `arguments` in `cwd`, standard output read to end of
// file, then waitpid: the least any runner must do.
inline std::string bareGit(const std::vector<std::string>& arguments, const std::string& cwd) {
  int fds[2];
  // Close-on-exec keeps both original pipe ends out of git; the duplicate made on standard output
  // does not inherit the flag and stays open.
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
  // The pointers refer into `all`, which must not change from here until the spawn.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  // A copy is needed because `posix_spawn` takes `char*` entries and the shared list is const.
  std::vector<std::string> environment = kEnvironment;
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid;
  const int error = ::posix_spawn(&pid, "/usr/bin/git", &actions, nullptr, argv.data(), envp.data());
  // The parent's write end is closed next, before reading: while it stayed open, the read loop
  // would never see end of file.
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
  // Waiting comes after reading, since git could block on a full pipe and never exit. The status
  // is not examined, so a failing git yields whatever it printed, possibly nothing.
  int status;
  ::waitpid(pid, &status, 0);
  return out;
}

inline void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
}

// Runs the loop twice: first until the task has no work left, then to let a small coroutine fetch
// the finished result into `value`. Each run needs a `restart()`, because a context that ran out
// of work stays stopped. The task must finish in the first run without outside help.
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

// The git commands of the probe, the current branch and the branch listing.
inline const std::vector<std::string> kProbe = {"rev-parse", "--is-inside-work-tree", "--show-toplevel"};
inline const std::vector<std::string> kCurrent = {"rev-parse", "--abbrev-ref", "HEAD"};
// Prints one row per ref with four fields separated by tabs (`%09`). The third is `+` for a branch
// checked out in a worktree, the fourth is filled for symbolic refs only; for `b1` both are empty.
inline const std::vector<std::string> kListing = {
    "for-each-ref", "--format=%(refname)%09%(objectname)%09%(if)%(worktreepath)%(then)+%(end)%09%(symref:short)", "refs/heads",
    "refs/remotes"};

// A scratch folder with one repository per branch count and layout, made once.
struct Repositories {
  // `mkdtemp` overwrites the X's in `pattern` itself, so the string holds the real name
  // afterwards. `canonical` then resolves symbolic links in the path.
  Repositories() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-git-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    root = std::filesystem::canonical(pattern).string();
  }
  ~Repositories() { std::filesystem::remove_all(root); }

  // The key joins count and layout: 500 packed branches are `r500p`, loose ones `r500l`. An entry
  // is added only after all commands succeeded, and the returned reference stays valid because map
  // nodes do not move.
  const std::string& repository(int branches, bool packed) {
    const std::string name = "r" + std::to_string(branches) + (packed ? "p" : "l");
    auto it = made.find(name);
    if (it != made.end()) return it->second;
    const std::string dir = root + "/" + name;
    const std::string git = "git -c user.name=b -c user.email=b@b -C '" + dir + "' ";
    sh("git init -q -b main '" + dir + "' && echo x > '" + dir + "/f' && " + git + "add f && " + git +
       "commit -q -m x");
    std::ofstream batch(dir + "/.git/batch");
    // Starts at 1 because `main` already counts as a branch: 500 means `main` plus `b1` to `b499`.
    for (int i = 1; i < branches; ++i) batch << "create refs/heads/b" << i << " HEAD\n";
    // Closing flushes the file, which the next command reads in full.
    batch.close();
    sh(git + "update-ref --stdin < '" + dir + "/.git/batch'");
    if (packed) sh(git + "pack-refs --all");
    return made.emplace(name, dir).first->second;
  }

  std::string root;
  std::map<std::string, std::string> made;
};

// The folder is created on the first call and removed when the static is destroyed at normal
// program exit.
inline Repositories& repositories() {
  static Repositories instance;
  return instance;
}

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline void report(benchmark::State& state, double ours, double floor) {
  state.counters["ratio"] = ours / floor;
  state.counters["floor_us"] = floor / static_cast<double>(state.iterations()) * 1e6;
}

}  // namespace varn::bench_git
