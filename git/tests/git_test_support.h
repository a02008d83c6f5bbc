#pragma once
// Temporary directories, repositories made with the real git, scripts that
// stand in for git, and running tasks on a real io_context with a wall-time
// bound.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "support/error.h"
#include "support/task_handle.h"
#include "support/tests/async_test_support.h"

namespace varn::git::testing {

// A directory under the system's temporary folder, removed with everything in
// it when the object goes away. Its path is canonical.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "varn-git-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = std::filesystem::canonical(pattern).string();
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline void writeFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// An executable shell script at `path`.
inline std::string writeScript(const std::string& path, const std::string& body) {
  writeFile(path, "#!/bin/sh\n" + body + "\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Runs a shell command for a test's setup; fails the test when it fails.
inline void sh(const std::string& command) {
  const int status = std::system(command.c_str());
  if (status != 0) throw std::runtime_error("setup command failed: " + command);
}

// The output of a shell command, without its final newline.
inline std::string shOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen");
  std::string out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Gives the test process a private home and a fixed git identity, so that
// neither the user's git configuration nor ours leaks into a test.
class GitEnvironment {
 public:
  GitEnvironment() {
    ::setenv("HOME", home_.path().c_str(), 1);
    ::setenv("GIT_AUTHOR_NAME", "Test", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Test", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_DIR");
    ::unsetenv("GIT_WORK_TREE");
    writeFile(home_ / ".gitconfig", "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
  }
  const std::string& home() const { return home_.path(); }

 private:
  TempDir home_;
};

// `git -C dir <arguments>` for setup.
inline void git(const std::string& dir, const std::string& arguments) {
  sh("git -C '" + dir + "' " + arguments + " >/dev/null 2>&1");
}
inline std::string gitOutput(const std::string& dir, const std::string& arguments) {
  return shOutput("git -C '" + dir + "' " + arguments + " 2>/dev/null");
}

// A repository with one commit of "README" on main.
inline void makeRepository(const std::string& dir) {
  std::filesystem::create_directories(dir);
  git(dir, "init -q -b main");
  writeFile(dir + "/README", "hello\n");
  git(dir, "add README");
  git(dir, "commit -q -m initial");
}

// Drives an io_context on this thread until a task ends; each run is bounded by
// generous wall time so that a fault fails the test instead of hanging it.
class Runner {
 public:
  template <class T>
  T await(support::Task<T> task) {
    const support::TaskHandle<T> handle = support::spawn(ioc.get_executor(), std::move(task));
    runUntil([&] { return handle.isDone(); });
    if (!handle.isDone()) throw std::runtime_error("task did not finish in time");
    return support::testing::finishedValue(ioc, handle);
  }

  template <class Predicate>
  void runUntil(Predicate done, std::chrono::seconds limit = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      ioc.restart();
      ioc.run_one_for(std::chrono::milliseconds(50));
    }
  }

  boost::asio::io_context ioc;
};

// The code of the `support::Error` a task threw, or "returned".
template <class T>
std::string failureOf(Runner& runner, support::Task<T> task) {
  try {
    runner.await(std::move(task));
  } catch (const support::Error& e) {
    return e.code();
  }
  return "returned";
}

}  // namespace varn::git::testing
