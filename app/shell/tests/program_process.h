#pragma once
// The real varn-kiv program as a child process, for its tests and its
// start-up benchmark: a temporary home, the program started offscreen (or on
// a given platform) in an environment of its own (every XDG folder and the
// home under that home), bounded waits, its stderr and its logs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/base64.h"
#include "support/json_library.h"

namespace varn::app::program_process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct TempHome {
  fs::path path;
  TempHome() {
    std::string pattern = (fs::temp_directory_path() / "varn-kiv-program-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempHome() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

struct Child {
  pid_t pid = -1;
  int stderrFd = -1;
};

// Starts the program with `arguments` in an environment of its own: offscreen,
// without a display, standard input empty, every XDG folder and the home under `home`.
// No pid (-1) when it could not be started. `extra` are further NAME=value
// entries, each in place of the one of its name; a bare NAME leaves that one
// out.
inline Child start(const std::string& program, const std::string& bundle, const TempHome& home,
                   const std::vector<std::string>& arguments, const char* platform = "offscreen",
                   const std::vector<std::string>& extra = {}) {
  std::vector<std::string> environment = {
      "HOME=" + home.path.string(),
      "XDG_CONFIG_HOME=" + (home.path / "config").string(),
      "XDG_DATA_HOME=" + (home.path / "data").string(),
      "XDG_STATE_HOME=" + (home.path / "state").string(),
      "XDG_CACHE_HOME=" + (home.path / "cache").string(),
      "XDG_RUNTIME_DIR=" + (home.path / "run").string(),
      std::string("QT_QPA_PLATFORM=") + platform,
      "VARN_UI_BUNDLE_DIR=" + bundle,
  };
  fs::create_directories(home.path / "run");
  fs::permissions(home.path / "run", fs::perms::owner_all);
  for (const char* keep : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "DISPLAY", "XAUTHORITY",
                           "QT_QUICK_BACKEND"}) {
    if (const char* value = std::getenv(keep)) environment.push_back(std::string(keep) + "=" + value);
  }
  for (const std::string& entry : extra) {
    const std::string name = entry.substr(0, entry.find('=')) + "=";
    std::erase_if(environment, [&name](const std::string& kept) { return kept.starts_with(name); });
    if (entry.find('=') != std::string::npos) environment.push_back(entry);
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC) != 0) return Child{};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  Child child;
  const int spawned = ::posix_spawn(&child.pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipes[1]);
  if (spawned != 0) {
    ::close(pipes[0]);
    return Child{};
  }
  child.stderrFd = pipes[0];
  return child;
}

// Waits for the child's end (at most `bound`); answers its exit status, or
// -1 when it did not end in time (it is killed then).
inline int wait(Child& child, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (true) {
    const pid_t done = ::waitpid(child.pid, &status, WNOHANG);
    if (done == child.pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child.pid, SIGKILL);
      ::waitpid(child.pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Waits until `done` holds (at most `bound`).
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

inline std::string logText(const fs::path& logs) {
  std::string out;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(logs, error)) {
    std::ifstream in(entry.path());
    std::ostringstream text;
    text << in.rdbuf();
    out += text.str();
  }
  return out;
}

// Runs a program found on PATH with this process's environment; its exit
// status (-1 when it could not start) and what it wrote to standard output
// and standard error.
struct CommandResult {
  int status = -1;
  std::string output;
};
inline CommandResult runCommand(const std::vector<std::string>& command) {
  std::vector<std::string> argv = command;
  std::vector<char*> argp;
  for (auto& a : argv) argp.push_back(a.data());
  argp.push_back(nullptr);
  int pipes[2];
  if (::pipe2(pipes, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipes[1], STDERR_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipes[1]);
  if (spawned != 0) {
    ::close(pipes[0]);
    return {};
  }
  CommandResult result;
  result.output = readAll(pipes[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// --- the control socket, as a local tool speaks it ---------------------------------------------------

struct ControlAnswer {
  bool answered = false;  // a line came back
  nlohmann::json response;
  nlohmann::json payload;  // the decoded "payload", null without one
};

// Sends one request line to the socket at `path` and reads the one answer
// line (the server closes the connection after it). An answer that has not
// come within a minute counts as none: the bound only catches a hang.
inline ControlAnswer controlRequest(const fs::path& path, const nlohmann::json& request) {
  ControlAnswer answer;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  const timeval hang{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &hang, sizeof hang);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() + 1 > sizeof(address.sun_path)) {
    ::close(fd);
    return answer;
  }
  text.copy(address.sun_path, text.size());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return answer;
  }
  const std::string line = request.dump() + "\n";
  std::size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t n = ::write(fd, line.data() + sent, line.size() - sent);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const std::string reply = readAll(fd);  // closes fd
  const auto end = reply.find('\n');
  if (end == std::string::npos) return answer;
  answer.response = nlohmann::json::parse(reply.substr(0, end), nullptr, false);
  if (answer.response.is_discarded()) return answer;
  answer.answered = true;
  if (answer.response.contains("payload") && answer.response["payload"].is_string()) {
    if (auto bytes = varn::support::base64Decode(answer.response["payload"].get<std::string>())) {
      answer.payload = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
    }
  }
  return answer;
}

}  // namespace varn::app::program_process
